#include "software/PackageInformation.h"

namespace TOVIKNS2
{
PackageLocatorIFC::~PackageLocatorIFC() = default;
}  // namespace TOVIKNS2

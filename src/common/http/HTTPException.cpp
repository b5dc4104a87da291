#include "http/HTTPException.h"

namespace TOVIKNS2
{
namespace HTTP
{
BASE_DEFINE_EXCEPTION(HTTP);
}  // namespace HTTP
}  // namespace TOVIKNS2

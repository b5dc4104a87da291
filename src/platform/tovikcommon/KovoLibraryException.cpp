/*
 * Supplies the definitions behind the KovoLibraryException declaration, with base::Exception as
 * parent.
 */
#include "tovikcommon/KovoLibraryException.h"

namespace TOVIKNS2
{
BASE_DEFINE_EXCEPTION2(KovoLibrary, ::base::Exception)
}  // namespace TOVIKNS2

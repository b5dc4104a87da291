/*
 * Formats the current time as the text of a CIM datetime.
 */
#include "base/DateTime.h"
#include "text/TextConversions.h"
#include "wbem/CIMDateTime.h"

namespace TOVIKNS2
{
base::String getCurrentCIMDateTime()
{
    return wbem::CIMDateTime(base::DateTime::getCurrent()).toString();
}
}  // namespace TOVIKNS2

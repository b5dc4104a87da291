/*
 * Makes the X readers' shared logger on the first call.
 */
#include "hardware/detail/XLogText.h"

namespace TOVIKNS2::XDetail
{

const base::Logger& xLogger()
{
    static const base::Logger logger("tovik.common.X");
    return logger;
}

}  // namespace TOVIKNS2::XDetail

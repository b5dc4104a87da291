// The filter of one software inventory rule (OrvaneSoftwareInventoryFilter.h).
#include "OrvaneSoftwareInventoryFilter.h"

#include "base/Format.h"
#include "base/Logger.h"

namespace OrvaneKovo
{
namespace
{
const char* const CATEGORY = "wex.inventory.filecollectfilter";
}

FileFilter::MatchedInfo SoftwareInventoryFilter::doesItPass(FileDetails& file) const
{
    static const base::Logger logger(CATEGORY);
    MatchedInfo info;
    if (file.isRegularFile() || file.isDirectory())
    {
        BASE_LOG_DEBUG(logger,
                       base::Format("SoftwareInventoryFilter::doesItPass: Accepting file %1 "
                                    "as a match.",
                                    file.getFullFilePath()));
        info.outcome = E_MATCHED;
        return info;
    }
    BASE_LOG_DEBUG(logger, base::Format("SoftwareInventoryFilter::doesItPass: Skipping file %1, "
                                        "since it is not a regular file.",
                                        file.getFullFilePath()));
    return info;
}

FileFilter::MatchedInfo SoftwareInventoryFilter::doesDirPass(const FileDetails& dir) const
{
    static const base::Logger logger(CATEGORY);
    return skipFileVerdict(dir, m_skipFileName, logger, "SoftwareInventoryFilter::doesDirPass: ");
}
}  // namespace OrvaneKovo

// The filter of one software inventory rule (OrvaneSoftwareInventoryFilter.h).
#include "OrvaneSoftwareInventoryFilter.h"

#include "base/Format.h"
#include "base/Logger.h"

namespace OrvaneKovo
{
namespace
{
// Decides for a file search which entries count as found and which folders are entered. doesItPass
// judges the entry by its type alone, while doesDirPass leaves the decision to the shared
// skipFileVerdict, giving it the skip file name stored at construction.
const char* const CATEGORY = "wex.inventory.filecollectfilter";

const base::Logger& inventoryFilterLogger()
{
    static const base::Logger logger(CATEGORY);
    return logger;
}
}  // namespace

SoftwareInventoryFilter::SoftwareInventoryFilter(const base::String& skipFileName)
    : m_skipFileName(skipFileName), m_debug(inventoryFilterLogger().isDebugEnabled())
{
}

FileFilter::MatchedInfo SoftwareInventoryFilter::doesItPass(FileDetails& file) const
{
    // A fresh MatchedInfo is returned unchanged for a rejected entry, so its initial outcome
    // stands for "no match"; only the accepting branch sets E_MATCHED.
    MatchedInfo info;
    if (file.isRegularFile() || file.isDirectory())
    {
        // Guards the message so that the path is not fetched and formatted for every file when
        // debugging is off.
        if (m_debug)
        {
            BASE_LOG_DEBUG(inventoryFilterLogger(),
                           base::Format("SoftwareInventoryFilter::doesItPass: Accepting file %1 "
                                        "as a match.",
                                        file.getFullFilePath()));
        }
        info.outcome = E_MATCHED;
        return info;
    }
    if (m_debug)
    {
        BASE_LOG_DEBUG(inventoryFilterLogger(),
                       base::Format("SoftwareInventoryFilter::doesItPass: Skipping file %1, "
                                    "since it is not a regular file.",
                                    file.getFullFilePath()));
    }
    return info;
}

FileFilter::MatchedInfo SoftwareInventoryFilter::doesDirPass(const FileDetails& dir) const
{
    return skipFileVerdict(dir, m_skipFileName, inventoryFilterLogger(),
                           "SoftwareInventoryFilter::doesDirPass: ");
}
}  // namespace OrvaneKovo

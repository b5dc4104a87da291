// The filter of one software inventory rule (OrvaneSoftwareInventoryFilter.h).
#include "OrvaneSoftwareInventoryFilter.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "tovikcommon/FileOperations.h"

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
    const char* const PREFIX = "SoftwareInventoryFilter::doesDirPass: ";
    MatchedInfo info;
    if (m_skipFileName.empty())
    {
        BASE_LOG_DEBUG(logger, base::Format("%1SkipDir name is empty.  Directory passed.", PREFIX));
        info.outcome = E_MATCHED;
        return info;
    }
    const base::String& path = dir.getFileDir();
    base::StringArray names;
    if (!TOVIKNS2::FileOperations::getDirectoryContentsPrivileged(path, names))
    {
        BASE_LOG_INFO(logger,
                      base::Format("%1\"%2\" was not readable. Directory skipped.", PREFIX, path));
        return info;
    }
    BASE_LOG_DEBUG(logger, base::Format("%1Searching for skip file \"%2\" in %3", PREFIX,
                                        m_skipFileName, path));
    for (const base::String& name : names)
    {
        if (name.equalsIgnoreCase(m_skipFileName))
        {
            BASE_LOG_DEBUG(logger, base::Format("%1%2 was located in %3.  Directory skipped.",
                                                PREFIX, m_skipFileName, path + "/" + name));
            return info;
        }
    }
    info.outcome = E_MATCHED;
    return info;
}
}  // namespace OrvaneKovo

// The places of the X server log and the one a pass reads (XLogChoice.h).
#include "hardware/detail/XLogChoice.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "hardware/detail/XLogText.h"
#include "software/PassCache.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/StuckPaths.h"

namespace TOVIKNS2::XDetail
{
using base::Array;
using base::Format;
using base::String;
using base::StringArray;
using base::UInt32;
using base::UInt64;

std::vector<LogCandidate> logCandidates()
{
    std::vector<LogCandidate> logs;
    for (const char* path :
         {"/var/log/XFree86.0.log", "/var/log/XFree86.1.log", "/var/log/Xorg.0.log",
          "/var/X11/Xserver/logs/X0.log", "/var/X11/Xserver/logs/X1.log",
          "/var/X11/Xserver/logs/Xstartup.0.log", "/var/X11/Xserver/logs/Xstartup.1.log"})
    {
        logs.push_back({path, 0});
    }
    // A server started without root's rights (X.Org 1.16 and later) logs in
    // its user's home.
    logs.push_back({"/root/.local/share/xorg/Xorg.0.log", 0});
    // The homes are often a network file system: each read there is bounded
    // (TOVIKNS2::boundedCall), and one that does not answer fails the pass
    // naming its folder.
    const String homeFolder = base::fixedPath("/home");
    auto [listed, homes] =
        boundedCall(homeFolder,
                    [homeFolder]
                    {
                        StringArray names;
                        const bool ok = base::FileSystem::getDirectoryContents(homeFolder, names);
                        return std::make_pair(ok, std::move(names));
                    });
    if (listed)
    {
        std::sort(homes.begin(), homes.end(),
                  [](const String& a, const String& b) { return a.compareTo(b) < 0; });
        for (const String& home : homes)
        {
            if (home == "." || home == ".." || home.indexOf('/') != String::npos) continue;
            const String folder = base::fixedPath("/home/" + home);
            const auto [found, st] = boundedCall(folder,
                                                 [folder]
                                                 {
                                                     struct stat answer = {};
                                                     const bool ok =
                                                         ::stat(folder.c_str(), &answer) == 0;
                                                     return std::make_pair(ok, answer);
                                                 });
            if (!found || !S_ISDIR(st.st_mode)) continue;
            logs.push_back({"/home/" + home + "/.local/share/xorg/Xorg.0.log", st.st_uid});
        }
    }
    return logs;
}

bool readLog(const String& path, uid_t owner, StringArray& lines)
{
    // Read on a thread of the bound's, under the name of the folder that
    // holds it: a log folder that does not answer (a network mount) fails
    // the pass within the bound, naming it, and the next passes at once.
    const std::size_t slash = path.lastIndexOf('/');
    const String folder = base::fixedPath(
        slash == 0 || slash == String::npos ? String("/") : path.substring(0, slash));
    struct Read
    {
        bool ok = false;
        int error = 0;
        bool truncated = false;
        StringArray lines;
    };
    Read read = boundedCall(folder,
                            [path, owner]
                            {
                                Read r;
                                r.ok = FileUtils::readUserFileUnprivileged(
                                    path, owner, MAX_X_LOG_BYTES, r.lines, r.truncated);
                                r.error = errno;
                                return r;
                            });
    const bool truncated = read.truncated;
    if (!read.ok)
    {
        X_VIDEO_DEBUG(Format("  Unable to open log \"%1\": %2", path, std::strerror(read.error)));
        return false;
    }
    lines = std::move(read.lines);
    if (truncated)
    {
        BASE_LOG_WARNING(xLogger(), Format("x11_video_properties: \"%1\" is larger than %2 bytes; "
                                           "only its first %2 bytes were read",
                                           path, MAX_X_LOG_BYTES));
    }
    return true;
}

std::shared_ptr<const ChosenLog> chosenLog()
{
    static PassCache<std::shared_ptr<const ChosenLog>> chosen;
    return chosen.get("X server log",
                      []
                      {
                          auto log = std::make_shared<ChosenLog>();
                          for (const LogCandidate& c : logCandidates())
                          {
                              if (readLog(c.path, c.owner, log->lines))
                              {
                                  log->path = c.path;
                                  break;
                              }
                          }
                          return std::shared_ptr<const ChosenLog>(std::move(log));
                      });
}

}  // namespace TOVIKNS2::XDetail

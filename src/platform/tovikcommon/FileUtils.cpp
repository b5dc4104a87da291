/*
 * Reads, examines, removes and finds files for callers that name them by path. Reading goes
 * through an opener from FileOpen.h that yields a descriptor, whose text is then returned whole or
 * cut into lines. Privileged examining and removing first walk the path with the PathWalk.h
 * functions, then act on the descriptor of the object or folder reached, so the kernel does not
 * walk the caller's path a second time. The searches and followSymlink build candidate paths in
 * the caller's form and apply base::fixedPath only for the system call. No state is kept between
 * calls.
 */
#include "tovikcommon/FileUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/FixedPath.h"
#include "base/Logger.h"
#include "tovikcommon/detail/FileOpen.h"
#include "tovikcommon/detail/PathWalk.h"

namespace TOVIKNS2
{
namespace
{
// Bounds followSymlink: links that form a circle end its loop after 40 steps, and the path reached
// by then is returned rather than an error.
constexpr int MAX_LINKS = 40;

// Takes ownership of fd, so callers can pass an opener's result straight in: a negative value
// means the open failed, and any other is closed on return, whether or not the read succeeded.
bool readText(int fd, std::string& text)
{
    if (fd < 0)
    {
        return false;
    }
    base::AutoDescriptor owned(fd);
    return detail::readAll(fd, text);
}

// The error number comes in by value, so callers must pass errno straight after the failing call;
// building the message may then change errno without harm.
[[noreturn]] void throwFor(const base::String& path, int error)
{
    const std::string msg =
        "Unable to examine \"" + path.toStdString() + "\": " + std::strerror(error);
    throw base::FileSystemException(__FILE__, __LINE__, msg.c_str(), error);
}

// Cuts text at any single byte of separators and drops empty pieces, so callers may use back() on
// each result. "a::b" with ":" gives "a" and "b": the second cut finds stop equal to start and
// adds nothing. Empty separators leave the text as one piece.
std::vector<std::string> pieces(const std::string& text, const std::string& separators)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size())
    {
        const std::size_t end =
            separators.empty() ? std::string::npos : text.find_first_of(separators, start);
        // The end of the text stands in for npos, so that stop + 1 below passes text.size() and
        // ends the loop instead of wrapping round to 0.
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        if (stop > start)
        {
            out.emplace_back(text, start, stop - start);
        }
        start = stop + 1;
    }
    return out;
}

// The regular-file test is needed beside access, because X_OK on a folder means the right to
// search it and would let a folder pass as a program. stat follows links, so a link to a program
// counts.
bool isExecutableFile(const std::string& path)
{
    const base::String placed = base::fixedPath(base::String(path));
    struct stat st;
    return ::stat(placed.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(placed.c_str(), X_OK) == 0;
}
}  // namespace

bool FileUtils::readContentsUnprivileged(const base::String& path, base::StringArray& lines)
{
    std::string text;
    lines.clear();
    if (!readText(detail::openUnprivileged(path.toStdString(), O_RDONLY), text))
    {
        return false;
    }
    lines = detail::fileLines(text);
    return true;
}

// The text is read into a local string first, so a read that fails midway leaves the caller with
// an empty text and not a part of the file.
bool FileUtils::readContentsUnprivileged(const base::String& path, base::String& text)
{
    std::string content;
    text = base::String();
    if (!readText(detail::openUnprivileged(path.toStdString(), O_RDONLY), content))
    {
        return false;
    }
    text = base::String(std::move(content));
    return true;
}

bool FileUtils::readUserFileUnprivileged(const base::String& path, uid_t owner,
                                         std::size_t maxBytes, base::StringArray& lines,
                                         bool& truncated)
{
    lines.clear();
    truncated = false;
    // This descriptor stays owned here, unlike in readText, because readAtMost works on a borrowed
    // one and the file must close on every return.
    const base::AutoDescriptor fd(detail::openUserFileUnprivileged(path.toStdString(), owner));
    if (!fd)
    {
        return false;
    }
    std::string text;
    if (!detail::readAtMost(fd.get(), maxBytes, text, truncated))
    {
        return false;
    }
    // With maxBytes 10, a longer file starting "abc\ndefghi" is cut back to "abc\n", giving one
    // line. If the bytes read hold no newline, nothing is kept: lines is empty, truncated is true
    // and the call still succeeds.
    if (truncated)
    {
        // The line the bound cut is not a whole line of the file.
        const std::size_t end = text.rfind('\n');
        text.resize(end == std::string::npos ? 0 : end + 1);
    }
    lines = detail::fileLines(text);
    return true;
}

bool FileUtils::readContentsPrivileged(const base::String& path, base::StringArray& lines)
{
    std::string text;
    lines.clear();
    if (!readText(detail::openPrivileged(path.toStdString(), O_RDONLY), text))
    {
        return false;
    }
    lines = detail::fileLines(text);
    return true;
}

bool FileUtils::readContentsPrivileged(const base::String& path, base::String& text)
{
    std::string content;
    text = base::String();
    if (!readText(detail::openPrivileged(path.toStdString(), O_RDONLY), content))
    {
        return false;
    }
    text = base::String(std::move(content));
    return true;
}

// The whole file is read before the first line is logged, which is why a failed read writes
// nothing.
bool FileUtils::catToLogUnprivileged(const base::String& path, const base::Logger& logger,
                                     const base::String& prefix, bool debugLevel)
{
    base::StringArray lines;
    if (!readContentsUnprivileged(path, lines))
    {
        return false;
    }
    for (const base::String& line : lines)
    {
        if (debugLevel)
        {
            BASE_LOG_DEBUG(logger, prefix + line);
        }
        else
        {
            BASE_LOG_INFO(logger, prefix + line);
        }
    }
    return true;
}

base::FileSystem::FileInformation FileUtils::statFilePrivileged(const base::String& path)
{
    if (base::fixedPathRoot(path).empty())
    {
        // Without a machine root to keep links in, the walk is the kernel's
        // own (links followed, no owner checked): one call, no steps.
        struct stat st;
        if (::stat(path.c_str(), &st) != 0)
        {
            throwFor(path, errno);
        }
        return base::FileSystem::informationOf(st);
    }
    detail::WalkResult object;
    struct stat st;
    // With an empty name and AT_EMPTY_PATH, fstatat examines the descriptor itself, the very
    // object the walk ended at. The || stops at the first failing step, so errno belongs to that
    // step when it is thrown.
    if (!detail::resolveObject(path.toStdString(), true, false, object) ||
        ::fstatat(object.fd.get(), "", &st, AT_EMPTY_PATH) != 0)
    {
        throwFor(path, errno);
    }
    return base::FileSystem::informationOf(st);
}

namespace
{
// Builds the digits from the lowest three bits upwards, putting each in front of the last: mode
// 0757 gives "7", "57", "757", then the leading "0". The do loop makes sure that zero still yields
// a digit.
base::String octal(unsigned int value)
{
    base::String digits;
    do
    {
        digits = base::String(static_cast<char>('0' + (value & 7U))) + digits;
        value >>= 3U;
    } while (value != 0);
    return "0" + digits;
}
}  // namespace

// The checks run from type to owner to mode, and the first that fails supplies the reason. An
// empty result means all of them passed, so callers must read empty as success. A path that cannot
// be examined becomes a reason too, as the exception is caught here.
base::String FileUtils::whyNotTrustedToRun(const base::String& path, bool folder)
{
    using Info = base::FileSystem::FileInformation;
    Info info;
    try
    {
        info = statFileOrSymlinkPrivileged(path);
    }
    catch (const base::Exception& e)
    {
        return base::String("it cannot be examined: ") + e.getMessage();
    }
    if (info.type == Info::E_FILE_TYPE_SYMLINK)
    {
        return "it is a symbolic link";
    }
    if (info.type != (folder ? Info::E_FILE_TYPE_DIRECTORY : Info::E_FILE_TYPE_FILE))
    {
        return folder ? "it is not a directory" : "it is not a regular file";
    }
    if (info.owner != 0 && info.owner != ::geteuid())
    {
        return base::String("it is owned by user ") +
               base::String(static_cast<base::UInt32>(info.owner)) + ", not by root";
    }
    // 022 covers the write bits of group and others. Mode 0775 leaves 020 and names the group;
    // 0757 leaves 02 and names others. When both bits are set, only others are named.
    if ((info.permissions & 022) != 0)
    {
        return base::String("it is writable by ") +
               ((info.permissions & 02) != 0 ? "others" : "its group") + " (mode " +
               octal(info.permissions & 07777) + ")";
    }
    return base::String();
}

base::FileSystem::FileInformation FileUtils::statFileOrSymlinkPrivileged(const base::String& path)
{
    // The status of the object itself, a final link not followed: read
    // from the folder that holds it (one walk). A path that names no entry
    // of a folder ("/", or one ending in "." or "..") is walked to its end,
    // and so is one ending in "/", which names a folder (a final link to
    // one followed, as lstat follows it).
    const std::string& walked = path.toStdString();
    const bool folderAtEnd = walked.size() > 1 && walked.back() == '/';
    struct stat st;
    detail::WalkResult parent;
    if (!folderAtEnd && detail::resolveParent(walked, false, parent))
    {
        if (::fstatat(parent.fd.get(), parent.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        {
            throwFor(path, errno);
        }
        return base::FileSystem::informationOf(st);
    }
    // EINVAL from resolveParent is the one failure that goes on to the full walk, as it marks a
    // path that names no entry of a folder. Other errors are final. errno must be tested before
    // any further call can change it.
    if (!folderAtEnd && errno != EINVAL)
    {
        throwFor(path, errno);
    }
    detail::WalkResult object;
    if (!detail::resolveObject(walked, false, false, object) ||
        ::fstatat(object.fd.get(), "", &st, AT_EMPTY_PATH) != 0)
    {
        throwFor(path, errno);
    }
    return base::FileSystem::informationOf(st);
}

bool FileUtils::isDirectoryPrivileged(const base::String& path)
{
    detail::WalkResult object;
    struct stat st;
    return detail::resolveObject(path.toStdString(), true, false, object) &&
           ::fstatat(object.fd.get(), "", &st, AT_EMPTY_PATH) == 0 && S_ISDIR(st.st_mode);
}

bool FileUtils::pathExistsPrivileged(const base::String& path)
{
    detail::WalkResult object;
    return detail::resolveObject(path.toStdString(), true, false, object);
}

// Only the holding folder is resolved, and unlinkat then removes the name inside it, so a final
// link goes and its target stays. Flag 0 makes unlinkat refuse a folder; removeDirectoryPrivileged
// passes AT_REMOVEDIR, which accepts nothing but an empty one.
bool FileUtils::removeFilePrivileged(const base::String& path)
{
    detail::WalkResult parent;
    return detail::resolveParent(path.toStdString(), true, parent) &&
           ::unlinkat(parent.fd.get(), parent.name.c_str(), 0) == 0;
}

bool FileUtils::removeDirectoryPrivileged(const base::String& path)
{
    detail::WalkResult parent;
    return detail::resolveParent(path.toStdString(), true, parent) &&
           ::unlinkat(parent.fd.get(), parent.name.c_str(), AT_REMOVEDIR) == 0;
}

base::String FileUtils::followSymlink(const base::String& path)
{
    std::string current = path.toStdString();
    for (int i = 0; i < MAX_LINKS; ++i)
    {
        // current stays in the caller's form and is placed afresh at each step, so an absolute
        // target read from a link is also looked up below the root.
        const base::String placed = base::fixedPath(base::String(current));
        struct stat st;
        if (::lstat(placed.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        {
            break;
        }
        std::string target;
        if (!detail::readLinkAt(AT_FDCWD, placed.toStdString(), target))
        {
            break;
        }
        // A relative target counts from the link's folder: "../../sda1" read at
        // "/dev/disk/by-label/x" is joined to "/dev/disk/by-label/" and normalised to "/dev/sda1".
        if (target.empty() || target[0] != '/')
        {
            const std::size_t slash = current.rfind('/');
            const std::string folder =
                slash == std::string::npos ? std::string(".") : current.substr(0, slash + 1);
            target = std::string(folder).append("/").append(target);
        }
        current = detail::lexicalNormal(target);
    }
    return current == path.toStdString() ? path : base::String(current);
}

base::String FileUtils::locateExecutable(const base::String& name, const base::String& searchPath)
{
    if (name.empty())
    {
        return base::String();
    }
    // A name holding a slash is already a path, so the search path is not consulted, even when the
    // file turns out not to be executable.
    if (name.indexOf('/') != base::String::npos)
    {
        return isExecutableFile(name.toStdString()) ? name : base::String();
    }
    for (const std::string& folder : pieces(searchPath.toStdString(), ":"))
    {
        std::string candidate = folder;
        if (candidate.back() != '/')
        {
            candidate += '/';
        }
        candidate += name.toStdString();
        if (isExecutableFile(candidate))
        {
            return base::String(candidate);
        }
    }
    return base::String();
}

base::String FileUtils::searchPathForFile(const base::String& folders, const base::String& file,
                                          const base::String& notFound,
                                          const base::String& separators)
{
    for (const std::string& folder : pieces(folders.toStdString(), separators.toStdString()))
    {
        std::string candidate = folder;
        if (candidate.back() != '/')
        {
            candidate += '/';
        }
        candidate += file.toStdString();
        struct stat st;
        // Existence is the only test, so a folder of that name matches as well, while a dangling
        // link does not, since stat follows it.
        if (::stat(base::fixedPath(base::String(candidate)).c_str(), &st) == 0)
        {
            return base::String(candidate);
        }
    }
    return notFound;
}

bool FileUtils::linkIsAcceptableForRecursion(const base::String& dir, const base::String& linkPath,
                                             base::String* real)
{
    (void)dir;  // the circle test looks at the link's own folders, which include dir
    // One walk gives both where the link leads and the folder holding it.
    detail::WalkResult target;
    std::string from;
    if (!detail::resolveWithParent(linkPath.toStdString(), true, target, from))
    {
        return false;
    }
    // The link's folder and every folder above it are the walk's way down:
    // a link back to any of them is a circle.
    const std::string& to = target.path;
    // The root needs its own test: it is above every folder, yet the prefix test below would miss
    // it, as for "/a/b" the byte after "/" is "a" and not a slash.
    if (to == "/")
    {
        return false;
    }
    // The byte after the prefix must be a slash so that only whole names match. With the link in
    // "/a/b/c", a target "/a/b" is refused; with the link in "/a/bc" the same target is accepted,
    // because the next byte is "c".
    if (from == to || (from.compare(0, to.size(), to) == 0 && from[to.size()] == '/'))
    {
        return false;
    }
    if (real != nullptr)
    {
        *real = base::String(to);
    }
    return true;
}
}  // namespace TOVIKNS2

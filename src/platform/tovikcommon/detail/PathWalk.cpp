#include "tovikcommon/detail/PathWalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include "base/FixedPath.h"

namespace TOVIKNS2
{
namespace detail
{
namespace
{
constexpr int MAX_LINKS = 40;

std::deque<std::string> components(const std::string& path)
{
    std::deque<std::string> parts;
    std::size_t i = 0;
    while (i < path.size())
    {
        const std::size_t j = path.find('/', i);
        const std::size_t end = j == std::string::npos ? path.size() : j;
        if (end > i)
        {
            parts.emplace_back(path, i, end - i);
        }
        i = end + 1;
    }
    return parts;
}

// The root folder of an absolute path: the system's root for the system's own
// files, the host's for the machine's (see base/FixedPath.h).
int openRoot(const std::string& absolute)
{
    const base::String root = base::fixedPathRoot(base::String(absolute));
    const char* where = root.empty() ? "/" : root.c_str();
    return ::open(where, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The position of the walk: a stack of folders from the root down.
class Walker
{
public:
    explicit Walker(bool checkLinkOwner) : m_checkLinkOwner(checkLinkOwner) {}

    bool start(const std::string& path)
    {
        std::string absolute = path;
        if (!path.empty() && path[0] != '/')
        {
            // A relative path starts at the working folder, as seen below
            // the root.
            char cwd[4096];
            if (::getcwd(cwd, sizeof(cwd)) == nullptr)
            {
                return false;
            }
            absolute = base::unfixedPath(base::String(cwd)).toStdString() + "/" + path;
        }
        base::AutoDescriptor root(openRoot(absolute));
        if (!root)
        {
            return false;
        }
        m_dirs.clear();
        m_names.clear();
        m_dirs.push_back(std::move(root));
        m_pending = components(absolute);
        return true;
    }

    // Walks until one component is left (returned in last) or, with
    // consumeLast, to the end. A final link is followed when followFinal.
    bool run(bool followFinal, bool consumeLast, std::string& last)
    {
        while (!m_pending.empty())
        {
            std::string name = std::move(m_pending.front());
            m_pending.pop_front();
            const bool isLast = m_pending.empty();
            if (name == ".")
            {
                if (isLast && !consumeLast)
                {
                    errno = EINVAL;
                    return false;
                }
                continue;
            }
            if (name == "..")
            {
                if (isLast && !consumeLast)
                {
                    errno = EINVAL;
                    return false;
                }
                if (m_dirs.size() > 1)
                {
                    m_dirs.pop_back();
                    m_names.pop_back();
                }
                continue;
            }
            if (isLast && !consumeLast)
            {
                last = name;
                return true;
            }
            if (!isLast)
            {
                // A folder on the way: one open, which fails with ENOTDIR
                // for a link (O_NOFOLLOW opens the link itself, no folder)
                // and for anything else that is no folder; only then is its
                // status read.
                base::AutoDescriptor fd(::openat(current(), name.c_str(),
                                                 O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
                if (fd)
                {
                    m_dirs.push_back(std::move(fd));
                    m_names.push_back(std::move(name));
                    continue;
                }
                if (errno != ENOTDIR)
                {
                    return false;
                }
            }
            struct stat st;
            if (::fstatat(current(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            {
                return false;
            }
            if (S_ISLNK(st.st_mode) && (!isLast || followFinal))
            {
                if (!followLink(name, st))
                {
                    return false;
                }
                continue;
            }
            if (!isLast)
            {
                // No folder (or, changed since the open, no longer a link):
                // the path leads nowhere.
                errno = ENOTDIR;
                return false;
            }
            base::AutoDescriptor fd(
                ::openat(current(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!fd)
            {
                return false;
            }
            m_dirs.push_back(std::move(fd));
            m_names.push_back(name);
        }
        if (!consumeLast)
        {
            errno = EINVAL;  // the path named the root or ended in "/", "." or ".."
            return false;
        }
        return true;
    }

    // Puts name back in front of what is left to walk.
    void pushFront(const std::string& name) { m_pending.push_front(name); }

    int current() const { return m_dirs.back().get(); }

    base::AutoDescriptor takeCurrent()
    {
        base::AutoDescriptor fd = std::move(m_dirs.back());
        m_dirs.pop_back();
        return fd;
    }

    std::string currentPath() const
    {
        std::string p;
        for (const std::string& n : m_names)
        {
            p += '/';
            p += n;
        }
        return p.empty() ? std::string("/") : p;
    }

private:
    bool followLink(const std::string& name, const struct stat& linkStat)
    {
        if (++m_links > MAX_LINKS)
        {
            errno = ELOOP;
            return false;
        }
        std::string target;
        if (!readLinkAt(current(), name, target))
        {
            return false;
        }
        if (m_checkLinkOwner && linkStat.st_uid != 0)
        {
            // Resolve the target on its own to learn who owns it.
            Walker probe(true);
            probe.m_links = m_links;
            if (!probe.startAt(*this, target))
            {
                return false;
            }
            std::string unused;
            if (!probe.run(true, true, unused))
            {
                return false;
            }
            struct stat targetStat;
            if (::fstatat(probe.current(), "", &targetStat, AT_EMPTY_PATH) != 0)
            {
                return false;
            }
            if (targetStat.st_uid != linkStat.st_uid)
            {
                errno = EACCES;
                return false;
            }
        }
        std::deque<std::string> parts = components(target);
        if (!target.empty() && target[0] == '/')
        {
            while (m_dirs.size() > 1)
            {
                m_dirs.pop_back();
                m_names.pop_back();
            }
        }
        m_pending.insert(m_pending.begin(), parts.begin(), parts.end());
        return true;
    }

    // Starts a walk of target from the folder where other currently stands.
    bool startAt(const Walker& other, const std::string& target)
    {
        m_dirs.clear();
        m_names = other.m_names;
        for (const base::AutoDescriptor& d : other.m_dirs)
        {
            base::AutoDescriptor copy(::fcntl(d.get(), F_DUPFD_CLOEXEC, 0));
            if (!copy)
            {
                return false;
            }
            m_dirs.push_back(std::move(copy));
        }
        if (!target.empty() && target[0] == '/')
        {
            while (m_dirs.size() > 1)
            {
                m_dirs.pop_back();
                m_names.pop_back();
            }
        }
        m_pending = components(target);
        return true;
    }

    bool m_checkLinkOwner;
    int m_links = 0;
    std::vector<base::AutoDescriptor> m_dirs;
    std::vector<std::string> m_names;
    std::deque<std::string> m_pending;
};
}  // namespace

bool resolveObject(const std::string& path, bool followFinal, bool checkLinkOwner,
                   WalkResult& result)
{
    if (path.empty())
    {
        errno = ENOENT;
        return false;
    }
    // A trailing "/" asks for a folder, as the kernel reads a path: a final
    // link is followed, and what is no folder fails with ENOTDIR.
    const bool folderAtEnd = path.size() > 1 && path.back() == '/';
    Walker w(checkLinkOwner);
    std::string unused;
    if (!w.start(path) || !w.run(followFinal || folderAtEnd, true, unused))
    {
        return false;
    }
    if (folderAtEnd)
    {
        struct stat st;
        if (::fstatat(w.current(), "", &st, AT_EMPTY_PATH) != 0)
        {
            return false;
        }
        if (!S_ISDIR(st.st_mode))
        {
            errno = ENOTDIR;
            return false;
        }
    }
    result.path = w.currentPath();
    result.name.clear();
    result.fd = w.takeCurrent();
    return true;
}

namespace
{
// The walk to the folder that holds path's final component, whose name is
// left in last: what resolveParent and resolveWithParent share.
bool walkToParent(Walker& w, const std::string& path, std::string& last)
{
    if (path.empty())
    {
        errno = ENOENT;
        return false;
    }
    return w.start(path) && w.run(false, false, last);
}
}  // namespace

bool resolveParent(const std::string& path, bool checkLinkOwner, WalkResult& result)
{
    Walker w(checkLinkOwner);
    std::string last;
    if (!walkToParent(w, path, last))
    {
        return false;
    }
    result.path = w.currentPath();
    result.name = last;
    result.fd = w.takeCurrent();
    return true;
}

bool resolveWithParent(const std::string& path, bool checkLinkOwner, WalkResult& result,
                       std::string& parentPath)
{
    Walker w(checkLinkOwner);
    std::string last;
    if (!walkToParent(w, path, last))
    {
        return false;
    }
    parentPath = w.currentPath();
    w.pushFront(last);
    std::string unused;
    if (!w.run(true, true, unused))
    {
        return false;
    }
    result.path = w.currentPath();
    result.name.clear();
    result.fd = w.takeCurrent();
    return true;
}

bool readLinkAt(int dirFd, const std::string& name, std::string& target)
{
    // The size that lstat reports is 0 for the kernel's own links in /proc,
    // so grow the buffer until the target fits.
    std::vector<char> buf(256);
    for (;;)
    {
        const ssize_t n = ::readlinkat(dirFd, name.c_str(), buf.data(), buf.size());
        if (n < 0)
        {
            return false;
        }
        if (static_cast<std::size_t>(n) < buf.size())
        {
            target.assign(buf.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buf.size() >= 65536)
        {
            errno = ENAMETOOLONG;
            return false;
        }
        buf.resize(buf.size() * 4);
    }
}

std::string procPath(int fd, const std::string& name)
{
    std::string p = "/proc/self/fd/" + std::to_string(fd);
    if (!name.empty())
    {
        p += '/';
        p += name;
    }
    return p;
}

int reopen(int pathFd, int flags) { return ::open(procPath(pathFd).c_str(), flags | O_CLOEXEC); }

std::string lexicalNormal(const std::string& path)
{
    const bool absolute = !path.empty() && path[0] == '/';
    std::vector<std::string> out;
    for (const std::string& part : components(path))
    {
        if (part == ".")
        {
            continue;
        }
        if (part == "..")
        {
            if (!out.empty() && out.back() != "..")
            {
                out.pop_back();
            }
            else if (!absolute)
            {
                out.push_back(part);
            }
            continue;
        }
        out.push_back(part);
    }
    std::string p = absolute ? "/" : "";
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        if (i > 0)
        {
            p += '/';
        }
        p += out[i];
    }
    return p.empty() ? std::string(".") : p;
}
}  // namespace detail
}  // namespace TOVIKNS2

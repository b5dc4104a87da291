#include "wbem/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "wbem/detail/Text.h"

namespace wbem
{

BASE_DEFINE_EXCEPTION(Config);

namespace ConfigFile
{

using base::String;

namespace
{

// The white space trimView drops (a line's CR included) is blank space
// within a line too.
bool isBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The value of a "key = value" line from what follows the '=' (blanks at its
// end already dropped): a quoted value without its quotes, kept as written;
// an unquoted one up to a trailing comment (a '#' or ';' after blank space,
// also right after the '=' and its blanks), trimmed. Throws ConfigException
// naming source for a quote that is not closed or is followed by more than a
// comment.
std::string configValue(std::string_view raw, const String& source)
{
    std::size_t start = 0;
    while (start < raw.size() && isBlankChar(raw[start])) ++start;
    const std::string_view v = raw.substr(start);
    if (!v.empty() && v.front() == '"')
    {
        const std::size_t close = v.find('"', 1);
        if (close == std::string_view::npos)
            BASE_THROW(ConfigException, source + ": the value's opening \" is not closed");
        const std::string_view rest = detail::trimView(v.substr(close + 1));
        if (!rest.empty() && rest.front() != '#' && rest.front() != ';')
            BASE_THROW(ConfigException,
                       source + ": only a comment may follow the value's closing \"");
        return std::string(v.substr(1, close - 1));
    }
    for (std::size_t i = start; i < raw.size(); ++i)
    {
        if ((raw[i] == '#' || raw[i] == ';') && i > 0 && isBlankChar(raw[i - 1]))
            return std::string(detail::trimView(raw.substr(start, i - start)));
    }
    return std::string(v);
}

// Reads every line of in; a bad line throws, or goes to onSkipped when one
// is given. A UTF-8 byte-order mark before the first line is skipped.
void readLines(std::istream& in, const String& sourceName, ConfigMap& map,
               const SkippedLineHandler* onSkipped)
{
    std::string line;
    unsigned lineNo = 0;
    while (std::getline(in, line))
    {
        ++lineNo;
        if (lineNo == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
        const std::string_view t = detail::trimView(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        const String source = sourceName + ":" + String(static_cast<base::UInt32>(lineNo));
        const std::size_t eq = t.find('=');
        const std::string_view key =
            eq == std::string_view::npos ? std::string_view() : detail::trimView(t.substr(0, eq));
        if (key.empty())
        {
            if (onSkipped == nullptr)
                BASE_THROW(ConfigException, source + ": a \"key = value\" line is expected");
            if (*onSkipped) (*onSkipped)(source, String(std::string(t)));
            continue;
        }
        std::string value;
        try
        {
            value = configValue(t.substr(eq + 1), source);
        }
        catch (const ConfigException&)
        {
            if (onSkipped == nullptr) throw;
            if (*onSkipped) (*onSkipped)(source, String(std::string(t)));
            continue;
        }
        map[String(std::string(key))].push_back(ItemData(source, String(value)));
    }
}

bool isSticky(const struct stat& st) { return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0; }

std::string modeText(mode_t mode)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// What of st lets a user other than root and this process's user change
// it: an owner outside them, a group other than root's with write
// permission, write permission for others (a folder with the sticky bit
// excepted, where others cannot replace what they do not own). Empty when
// nothing does.
std::string otherWriter(const struct stat& st)
{
    const uid_t owner = st.st_uid;
    if (owner != 0 && owner != ::geteuid()) return "owned by uid " + std::to_string(owner);
    if (isSticky(st)) return std::string();
    if ((st.st_mode & S_IWOTH) != 0) return "writable by every user";
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0)
        return "writable by the group " + std::to_string(st.st_gid);
    return std::string();
}

// What of the access ACL (the "system.posix_acl_access" attribute, read
// through the open descriptor fd) lets another user or group write: a named
// user other than root and this process's user, or a named group other than
// root's, with write permission that the mask leaves. Empty when nothing
// does, also for a file system without ACLs.
std::string aclWriter(int fd, const struct stat& st)
{
    if (isSticky(st)) return std::string();
    unsigned char buf[4096];
    ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", buf, sizeof buf);
    if (n < 0 && errno == EBADF)
    {
        // A folder open only as a path (no read permission for this user).
        const std::string procPath = "/proc/self/fd/" + std::to_string(fd);
        n = ::getxattr(procPath.c_str(), "system.posix_acl_access", buf, sizeof buf);
    }
    if (n < 0)
    {
        if (errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) return std::string();
        if (errno == ERANGE) return "an access ACL too large to check";
        return "an access ACL that cannot be read (" + std::string(std::strerror(errno)) + ")";
    }
    const std::size_t size = static_cast<std::size_t>(n);
    const auto u16 = [&](std::size_t at) { return unsigned(buf[at]) | unsigned(buf[at + 1]) << 8; };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (size < 4 || (size - 4) % 8 != 0 || u32(0) != 2) return "an access ACL of unknown form";
    unsigned mask = 07;
    for (std::size_t at = 4; at < size; at += 8)
        if (u16(at) == 0x10) mask = u16(at + 2);
    for (std::size_t at = 4; at < size; at += 8)
    {
        const unsigned tag = u16(at);
        const unsigned perm = u16(at + 2) & mask;
        const unsigned id = u32(at + 4);
        if ((perm & 02) == 0) continue;
        if (tag == 0x02 && id != 0 && id != ::geteuid())
            return "writable by uid " + std::to_string(id) + " (an ACL entry)";
        if (tag == 0x08 && id != 0)
            return "writable by the group " + std::to_string(id) + " (an ACL entry)";
    }
    return std::string();
}

const char* const CONFIG_FILE = "configuration file";

// What is opened, as messages name it.
struct Subject
{
    String name;
    String kind;  // CONFIG_FILE, or what else follows the rule
    bool folder = false;
};

[[noreturn]] void refuse(const Subject& filename, const std::string& what, const struct stat& st,
                         const std::string& why)
{
    BASE_THROW(ConfigException,
               String("refusing the " + filename.kind + " " + filename.name + ": " + String(what) +
                      " (mode " + String(modeText(st.st_mode)) + ") is " + String(why) +
                      "; only root may write it"));
}

struct Descriptor
{
    int fd = -1;
    explicit Descriptor(int f) : fd(f) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~Descriptor()
    {
        if (fd >= 0) ::close(fd);
    }
};

[[noreturn]] void unreadable(const Subject& filename, const std::string& why, int err)
{
    const String text =
        filename.kind == CONFIG_FILE
            ? "Unable to read config file: " + filename.name + ": " + String(why)
            : "cannot read the " + filename.kind + " " + filename.name + ": " + String(why);
    BASE_THROW_ERR(ConfigException, text.c_str(), err);
}

// The folder name below at, not followed if a link: open for reading where
// this user may (so that its ACL can be read through it), else as a path.
int openFolder(int at, const char* name)
{
    const int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 || errno != EACCES) return fd;
    return ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Checks a folder met while resolving the name (through its descriptor).
void checkFolder(const Subject& filename, int fd, const std::string& path)
{
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) unreadable(filename, path + ": " + std::strerror(errno), errno);
    std::string why = otherWriter(st);
    if (why.empty()) why = aclWriter(fd, st);
    if (!why.empty()) refuse(filename, "its folder " + path, st, why);
}

// The file filename, opened for reading by resolving its name one component
// at a time below descriptors that were checked: every folder met (those a
// link leads through included) must be one that only root and this
// process's user can change, and a link met in a folder others may write
// (one with the sticky bit) must be theirs too; the file itself likewise.
// What is read is then what was checked: no name is looked up again.
int openChecked(const Subject& filename)
{
    std::string name = filename.name.toStdString();
    if (name.empty()) unreadable(filename, std::strerror(ENOENT), ENOENT);
    if (name[0] != '/')
    {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd == nullptr) unreadable(filename, std::strerror(errno), errno);
        name = std::string(cwd) + "/" + name;
        std::free(cwd);
    }
    Descriptor dir(openFolder(AT_FDCWD, "/"));
    if (dir.fd < 0) unreadable(filename, std::strerror(errno), errno);
    std::string dirPath = "/";
    checkFolder(filename, dir.fd, dirPath);
    std::vector<std::string> pending;  // components still to resolve, last first
    const auto push = [&](const std::string& path)
    {
        std::vector<std::string> parts;
        std::size_t at = 0;
        while (at <= path.size())
        {
            const std::size_t slash = std::min(path.find('/', at), path.size());
            if (slash > at) parts.push_back(path.substr(at, slash - at));
            at = slash + 1;
        }
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    push(name);
    int links = 0;
    while (!pending.empty())
    {
        const std::string part = pending.back();
        pending.pop_back();
        if (part == ".") continue;
        const bool last = pending.empty();
        struct stat st
        {
        };
        if (::fstatat(dir.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            unreadable(filename, std::strerror(errno), errno);
        std::string path = dirPath == "/" ? std::string("/") : dirPath + "/";
        path += part;
        if (S_ISLNK(st.st_mode))
        {
            struct stat ds
            {
            };
            // A link's own mode means nothing: its owner may replace it.
            if (::fstat(dir.fd, &ds) == 0 && isSticky(ds) && st.st_uid != 0 &&
                st.st_uid != ::geteuid())
                refuse(
                    filename, "the link " + path, st,
                    "owned by uid " + std::to_string(st.st_uid) + " in a folder others may write");
            if (++links > 40) unreadable(filename, std::strerror(ELOOP), ELOOP);
            std::vector<char> target(4096);
            const ssize_t n = ::readlinkat(dir.fd, part.c_str(), target.data(), target.size());
            if (n < 0 || static_cast<std::size_t>(n) >= target.size())
                unreadable(filename, std::strerror(n < 0 ? errno : ENAMETOOLONG),
                           n < 0 ? errno : ENAMETOOLONG);
            const std::string to(target.data(), static_cast<std::size_t>(n));
            if (!to.empty() && to[0] == '/')
            {
                dir = Descriptor(openFolder(AT_FDCWD, "/"));
                if (dir.fd < 0) unreadable(filename, std::strerror(errno), errno);
                dirPath = "/";
            }
            push(to);
            continue;
        }
        if (last)
        {
            const char* notOfKind = filename.folder ? "not a folder" : "not a regular file";
            if (filename.folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
                unreadable(filename, notOfKind, 0);
            Descriptor file(::openat(dir.fd, part.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC |
                                         (filename.folder ? O_DIRECTORY : 0)));
            if (file.fd < 0) unreadable(filename, std::strerror(errno), errno);
            struct stat fs
            {
            };
            if (::fstat(file.fd, &fs) != 0 ||
                (filename.folder ? !S_ISDIR(fs.st_mode) : !S_ISREG(fs.st_mode)))
                unreadable(filename, notOfKind, 0);
            std::string why = otherWriter(fs);
            if (why.empty()) why = aclWriter(file.fd, fs);
            if (!why.empty())
                BASE_THROW(ConfigException,
                           String("refusing the " + filename.kind + " " + filename.name +
                                  " (mode " + String(modeText(fs.st_mode)) + "): " + String(why) +
                                  "; only root may write it"));
            const int fd = file.fd;
            file.fd = -1;
            return fd;
        }
        Descriptor next(openFolder(dir.fd, part.c_str()));
        if (next.fd < 0) unreadable(filename, std::strerror(errno), errno);
        std::string nextPath = path;
        if (part == "..")
        {
            const std::size_t up = dirPath.rfind('/');
            nextPath = up == 0 ? std::string("/") : dirPath.substr(0, up);
        }
        checkFolder(filename, next.fd, nextPath);
        dir = std::move(next);
        dirPath = nextPath;
    }
    // The name ended in a folder ("/", "." or a link to a folder): checked.
    if (!filename.folder) unreadable(filename, "not a regular file", 0);
    const int fd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) unreadable(filename, std::strerror(errno), errno);
    return fd;
}

// A stream buffer reading a descriptor it owns.
class DescriptorBuf : public std::streambuf
{
public:
    explicit DescriptorBuf(int fd) : m_fd(fd) {}
    DescriptorBuf(const DescriptorBuf&) = delete;
    DescriptorBuf& operator=(const DescriptorBuf&) = delete;
    ~DescriptorBuf() override { ::close(m_fd); }
    bool failed() const { return m_failed; }

protected:
    int_type underflow() override
    {
        for (;;)
        {
            const ssize_t n = ::read(m_fd, m_buf, sizeof m_buf);
            if (n > 0)
            {
                setg(m_buf, m_buf, m_buf + n);
                return traits_type::to_int_type(m_buf[0]);
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) m_failed = true;
            return traits_type::eof();
        }
    }

private:
    int m_fd;
    bool m_failed = false;
    char m_buf[8192];
};

void readFile(const String& filename, ConfigMap& map, const SkippedLineHandler* onSkipped)
{
    DescriptorBuf buf(openChecked(Subject{filename, CONFIG_FILE}));
    std::istream in(&buf);
    readLines(in, filename, map, onSkipped);
    if (buf.failed() || in.bad())
        BASE_THROW(ConfigException, String("Error while reading config file: " + filename));
}

}  // namespace

int openChecked(const String& path, const String& kind, bool folder)
{
    return openChecked(Subject{path, kind, folder});
}

void loadConfigFile(const String& filename, ConfigMap& map) { readFile(filename, map, nullptr); }

void loadConfigFile(const String& filename, ConfigMap& map, const SkippedLineHandler& onSkipped)
{
    readFile(filename, map, &onSkipped);
}

void refuseReadableByOthers(const String& filename, const String& secretKey)
{
    struct stat st
    {
    };
    if (::stat(filename.c_str(), &st) != 0) return;
    if ((st.st_mode & S_IROTH) != 0 || ((st.st_mode & S_IRGRP) != 0 && st.st_gid != 0))
        BASE_THROW(ConfigException,
                   String("refusing the configuration file " + filename + " (mode " +
                          String(modeText(st.st_mode)) + "): it holds " + secretKey +
                          ", yet users other than root can read it (chmod 600)"));
}

String absolutePath(const String& key, const ItemData& item)
{
    if (!item.value.startsWith("/"))
        BASE_THROW(ConfigException, describeItem(key, item) + ": not an absolute path");
    return item.value;
}

void loadConfigFile(std::istream& in, const String& sourceName, ConfigMap& map)
{
    readLines(in, sourceName, map, nullptr);
}

const ItemData* findConfigItem(const ConfigMap& map, const String& key)
{
    const auto it = map.find(key);
    if (it == map.end() || it->second.empty()) return nullptr;
    return &it->second.back();
}

String describeItem(const String& key, const ItemData& item)
{
    return item.source + ": " + key + " = \"" + item.value + "\"";
}

base::StringArray unknownKeys(const ConfigMap& map, const base::StringArray& known,
                              const String& whose)
{
    base::StringArray out;
    for (const auto& entry : map)
    {
        const String& key = entry.first;
        const auto& items = entry.second;
        if (items.empty() || items.front().source == "set") continue;
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        const auto sameLetters = std::find_if(
            known.begin(), known.end(), [&](const String& k) { return k.equalsIgnoreCase(key); });
        if (sameLetters != known.end())
            out.push_back(describeItem(key, items.front()) + ": not a setting of " + whose +
                          ": keys are compared exactly, and the setting is \"" + *sameLetters +
                          "\" (the letter case differs); ignored");
        else
            out.push_back(describeItem(key, items.front()) + ": not a setting of " + whose +
                          " (mistyped?); ignored");
    }
    return out;
}

String getConfigItem(const ConfigMap& map, const String& key, const String& defaultValue)
{
    const auto it = map.find(key);
    if (it == map.end() || it->second.empty()) return defaultValue;
    return it->second.back().value;
}

void setConfigItem(ConfigMap& map, const String& key, const String& value,
                   EOverwritePreviousFlag flag)
{
    const auto it = map.find(key);
    if (it != map.end() && !it->second.empty() && flag == E_PRESERVE_PREVIOUS) return;
    ItemDataArray items;
    items.push_back(ItemData("set", value));
    map[key] = items;
}

}  // namespace ConfigFile
}  // namespace wbem

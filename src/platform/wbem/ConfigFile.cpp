#include "wbem/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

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

std::string modeText(mode_t mode)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// What of st lets a user other than root, this process's user and writers
// change it: an owner outside them, a group other than root's with write
// permission, write permission for others (a folder with the sticky bit
// excepted, where others cannot replace what they do not own). Empty when
// nothing does.
std::string otherWriter(const struct stat& st, const std::vector<uid_t>& writers)
{
    const uid_t owner = st.st_uid;
    if (owner != 0 && owner != ::geteuid() &&
        std::find(writers.begin(), writers.end(), owner) == writers.end())
        return "owned by uid " + std::to_string(owner);
    const bool sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    if (sticky) return std::string();
    if ((st.st_mode & S_IWOTH) != 0) return "writable by every user";
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != 0)
        return "writable by the group " + std::to_string(st.st_gid);
    return std::string();
}

// Refuses a file that others may change: the file itself (st) and every
// folder above it, both where it is named and where it really lies.
void checkWriters(const String& filename, const struct stat& st, const std::vector<uid_t>& writers)
{
    std::string why = otherWriter(st, writers);
    if (!why.empty())
        BASE_THROW(ConfigException,
                   String("refusing the configuration file " + filename + " (mode " +
                          String(modeText(st.st_mode)) + "): " + String(why) +
                          "; only root (and its owner) may write it"));
    std::vector<std::string> folders;
    const std::string& given = filename.toStdString();
    const std::size_t slash = given.rfind('/');
    const std::string parent =
        slash == std::string::npos ? std::string(".") : given.substr(0, slash == 0 ? 1 : slash);
    for (int resolved = 0; resolved < 2; ++resolved)
    {
        char* real = ::realpath(resolved != 0 ? given.c_str() : parent.c_str(), nullptr);
        if (real == nullptr) continue;
        std::string dir(real);
        std::free(real);
        if (resolved != 0) dir = dir.substr(0, std::max<std::size_t>(dir.rfind('/'), 1));
        for (;;)
        {
            if (std::find(folders.begin(), folders.end(), dir) == folders.end())
                folders.push_back(dir);
            if (dir == "/") break;
            const std::size_t up = dir.rfind('/');
            dir = up == 0 ? std::string("/") : dir.substr(0, up);
        }
    }
    for (const std::string& dir : folders)
    {
        struct stat ds
        {
        };
        if (::stat(dir.c_str(), &ds) != 0) continue;
        why = otherWriter(ds, writers);
        if (!why.empty())
            BASE_THROW(ConfigException,
                       String("refusing the configuration file " + filename + ": its folder " +
                              String(dir) + " (mode " + String(modeText(ds.st_mode)) + ") is " +
                              String(why) + "; only root (and its owner) may write it"));
    }
}

void readFile(const String& filename, ConfigMap& map, const SkippedLineHandler* onSkipped,
              const std::vector<uid_t>& writers)
{
    std::ifstream in;
    const int fd = ::open(filename.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
    {
        const int err = errno;
        BASE_THROW_ERR(
            ConfigException,
            String("Unable to read config file: " + filename + ": " + String(std::strerror(err)))
                .c_str(),
            err);
    }
    struct stat st
    {
    };
    const bool statted = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!statted || !S_ISREG(st.st_mode))
        BASE_THROW(ConfigException,
                   String("Unable to read config file: " + filename + ": not a regular file"));
    checkWriters(filename, st, writers);
    in.open(filename.c_str(), std::ios::binary);
    if (!in) BASE_THROW(ConfigException, String("Unable to read config file: " + filename));
    readLines(in, filename, map, onSkipped);
    if (in.bad())
        BASE_THROW(ConfigException, String("Error while reading config file: " + filename));
}

}  // namespace

void loadConfigFile(const String& filename, ConfigMap& map, const std::vector<uid_t>& writers)
{
    readFile(filename, map, nullptr, writers);
}

void loadConfigFile(const String& filename, ConfigMap& map, const SkippedLineHandler& onSkipped)
{
    readFile(filename, map, &onSkipped, {});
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
    for (const auto& [key, items] : map)
    {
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

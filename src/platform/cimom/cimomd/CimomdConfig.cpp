// CimomdConfig.cpp - cimomd's settings; see CimomdConfig.h.
#include "cimom/cimomd/CimomdConfig.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "base/AsciiText.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/LogAppender.h"
#include "base/UserUtils.h"
#include "wbem/ConfigFile.h"
#include "wbem/LocalPaths.h"

namespace cimomd
{

// Turns the configuration file into a checked CimomdConfig and prepares the folders that it names.
// loadCimomdConfig first copies the file's items and their sources into two maps; the helpers then
// read each setting from those maps, so they work only once the maps are filled. A value that
// cannot be used ends the load with a CimomdConfigException, while an unknown key only adds a
// warning. The daemon then calls makeFolders and checkProviderDir on the result, both before it
// detaches, so a refusal still reaches the terminal.
BASE_DEFINE_EXCEPTION(CimomdConfig);

namespace
{
// A path of the configuration as it meets the system (base/FixedPath.h).
std::string ownPath(const std::string& path) { return base::fixedPath(path).toStdString(); }
}  // namespace

std::string configFilePath(const std::string& given)
{
    return given.empty() ? ownPath(DEFAULT_CONFIG_FILE) : given;
}

// Works by recursion: it climbs until a folder exists, then creates the missing ones on the way
// back down. For "/a/b/c.pid" with only "/a" present, it looks at "/a/b", then at "/a", and then
// makes "/a/b". The last component is taken as the file and is not created. A path without a
// slash, or directly below the root, needs nothing.
void makeParentFolders(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string dir = path.substr(0, slash);
    struct stat st
    {
    };
    if (::stat(dir.c_str(), &st) == 0)
    {
        if (!S_ISDIR(st.st_mode))
            BASE_THROW(CimomdConfigException, "cannot create the folder " + dir + ": not a folder");
        return;
    }
    makeParentFolders(dir);
    // A failed creation is forgiven when the folder exists by now, as when another process made it
    // after the first stat.
    if (!base::FileSystem::makeDirectory(dir.c_str(), 0755) && ::stat(dir.c_str(), &st) != 0)
        BASE_THROW_ERRNO_MSG(CimomdConfigException, "cannot create the folder " + dir);
}

void makeFolders(const CimomdConfig& c)
{
    // The repository may hold credentials from policy: a folder of its own
    // is made for the daemon's user alone (the socket's folder, which
    // clients must reach, keeps its mode).
    const auto folderOf = [](const std::string& p) { return p.substr(0, p.rfind('/') + 1); };
    // folderOf keeps the trailing slash, so "/x/y/repository.db" gives "/x/y/". A path without a
    // slash gives "", because npos + 1 wraps to 0.
    if (!c.repositoryFile.empty() && folderOf(c.repositoryFile) != folderOf(c.socketPath))
    {
        const std::string dir = folderOf(c.repositoryFile);
        struct stat st
        {
        };
        // The size test leaves out "/" and the empty folder name. A folder that exists already
        // keeps the mode it has.
        if (dir.size() > 1 && ::stat(dir.c_str(), &st) != 0)
        {
            // The trailing slash is cut off so that only the folders above DIR are made here.
            // Given "/x/y/", makeParentFolders would create "/x/y" itself with mode 0755, and the
            // private mode below would not be applied.
            makeParentFolders(dir.substr(0, dir.size() - 1));
            if (!base::FileSystem::makeDirectory(dir.c_str(), 0700) &&
                ::stat(dir.c_str(), &st) != 0)
                BASE_THROW_ERRNO_MSG(CimomdConfigException, "cannot create the folder " + dir);
        }
    }
    // This has to follow the block above: a private repository folder exists by now, so
    // makeParentFolders finds it and leaves its mode alone.
    for (const std::string* path : {&c.pidFile, &c.repositoryFile, &c.socketPath, &c.logFile})
        if (!path->empty()) makeParentFolders(*path);
}

void checkProviderDir(const CimomdConfig& c)
{
    // Opening the folder only proves that it can be read, so the handle is closed at once. The
    // descriptor that openChecked returns below is closed the same way, since only its check
    // matters.
    DIR* d = ::opendir(c.providerDir.c_str());
    if (d == nullptr)
        BASE_THROW_ERRNO_MSG(CimomdConfigException,
                             "cimomd.provider_dir: cannot read the folder " + c.providerDir);
    ::closedir(d);
    // The code root loads is judged as its configuration is.
    try
    {
        ::close(wbem::ConfigFile::openChecked(base::String(c.providerDir.c_str()),
                                              "provider folder", true));
    }
    catch (const wbem::ConfigException& e)
    {
        BASE_THROW(CimomdConfigException, std::string("cimomd.provider_dir: ") + e.getMessage());
    }
}

namespace
{

// Every cimomd.* item this file reads.
const char* const SETTINGS[] = {
    "cimomd.client_user_rights",
    "cimomd.client_users",
    "cimomd.handler_destinations",
    "cimomd.http_password",
    "cimomd.http_port",
    "cimomd.http_user",
    "cimomd.max_connections",
    "cimomd.max_request_bytes",
    "cimomd.max_tcp_connections",
    "cimomd.pid_file",
    "cimomd.provider_dir",
    "cimomd.read_timeout",
    "cimomd.repository",
    "cimomd.secret_properties",
    "cimomd.socket_group",
    "cimomd.socket_path",
    "cimomd.tcp_user_rights",
    "cimomd.unprivileged_user",
    "log.main.type",
    "log.main.location",
    "log.main.level",
    "log.main.format",
    "log.main.identity",
    "log.main.facility",
    // read by the plug-ins through their environment
    "METERING_POLL_INTERVAL",
};

// The levels base's loggers know (base/LogAppender.h getLogLevelFromName),
// as a refusal names them.
const char* const LOG_LEVELS = "none, fatal, error, warning, info, debug, debug2, debug3 or all";
const char* const LOG_TYPES[] = {"syslog", "file", "stderr", "cerr", "null"};

// The default stands in only for an absent key. An item that the file gives with an empty value
// comes back as "", and the callers decide what that means.
std::string item(const CimomdConfig& c, const std::string& key, const std::string& dflt)
{
    auto it = c.items.find(key);
    return it == c.items.end() ? dflt : it->second;
}

// How a refusal names the item: with its file and line when the file gave it.
std::string named(const CimomdConfig& c, const std::string& key)
{
    auto it = c.sources.find(key);
    if (it == c.sources.end()) return key;
    // The value is quoted in the message, so this must not be used for cimomd.http_password; the
    // refusals about that item name the key alone.
    return it->second + ": " + key + " = \"" + item(c, key, "") + "\"";
}

// An item that is absent or empty gives DFLT, which is not checked against the range. Any other
// text must parse to a value from MIN to MAX, both included, so the cast back to long loses
// nothing.
long number(const CimomdConfig& c, const std::string& key, long dflt, long min, long max)
{
    std::string text = item(c, key, "");
    if (text.empty()) return dflt;
    base::Int128 v = 0;
    if (!base::parseInteger(text, min, max, v))
        BASE_THROW(CimomdConfigException, named(c, key) + ": not a number from " +
                                              std::to_string(min) + " to " + std::to_string(max));
    return static_cast<long>(v);
}

// A path setting: the default when the file does not give it, else an
// absolute path (a relative one would be made below cimomd's working folder).
std::string pathItem(const CimomdConfig& c, const std::string& key, const std::string& dflt)
{
    const std::string text = item(c, key, dflt);
    // The test asks whether the file gave the item, not whether the text is empty: an item given
    // as "" is refused instead of falling back to the default, and a default is not checked.
    if (c.items.count(key) != 0 && (text.empty() || text[0] != '/'))
        BASE_THROW(CimomdConfigException, named(c, key) + ": not an absolute path");
    return ownPath(text);
}

// An empty string does not count as a number, and neither does one with a sign or a blank, so "-1"
// cannot become a huge id in the conversions below.
bool allDigits(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// The account name is looked up first and digits are read as an id only after that, so an account
// whose name is all digits wins over the number.
uid_t userId(const CimomdConfig& c, const std::string& key, const std::string& name)
{
    bool valid = false;
    uid_t uid = base::UserUtils::getUserId(base::String(name), valid);
    if (valid) return uid;
    if (allDigits(name)) return static_cast<uid_t>(base::String(name).toUInt32());
    BASE_THROW(CimomdConfigException, named(c, key) + ": unknown user " + name);
}

gid_t groupId(const CimomdConfig& c, const std::string& key, const std::string& name)
{
    std::vector<char> buf(16384);
    group gr{};
    group* res = nullptr;
    // getgrnam_r returns 0 with a null result for a group that does not exist, so both are tested.
    // A lookup that fails goes on to the numeric reading as well. The strings in GR point into
    // BUF, but only the number leaves this function.
    if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &res) == 0 && res != nullptr)
        return gr.gr_gid;
    if (allDigits(name)) return static_cast<gid_t>(base::String(name).toUInt32());
    BASE_THROW(CimomdConfigException, named(c, key) + ": unknown group " + name);
}

// The access policy's items; each entry that does not parse is refused with
// its item's name.
void readAccessPolicy(CimomdConfig& c)
{
    using wbem::AccessPolicy;
    // The result type follows from the parser passed in, so one wrapper serves both grants and
    // secrets. It turns the policy's exception into one that names the item and its place in the
    // file.
    const auto parsed = [&](const char* key, const char* dflt, auto parse)
    {
        try
        {
            return parse(base::String(item(c, key, dflt)));
        }
        catch (const wbem::AccessPolicyException& e)
        {
            BASE_THROW(CimomdConfigException, named(c, key) + ": " + e.getMessage());
        }
    };
    c.access.clientUsers =
        parsed("cimomd.client_user_rights", AccessPolicy::DEFAULT_CLIENT_USER_GRANTS,
               AccessPolicy::parseGrants);
    c.access.tcpUser = parsed("cimomd.tcp_user_rights", AccessPolicy::DEFAULT_TCP_USER_GRANTS,
                              AccessPolicy::parseGrants);
    // Secrets are appended to those that CimomdConfig::access starts with, while the grants above
    // replace theirs. The file can therefore add a secret property but not take a built-in one
    // away.
    for (const auto& s : parsed("cimomd.secret_properties", "", AccessPolicy::parseSecrets))
        c.access.secrets.push_back(s);
    // No exception is translated here because the prefixes are only split, at commas, blanks and
    // tabs, and not checked.
    c.access.handlerDestinations = base::String(item(c, "cimomd.handler_destinations",
                                                     AccessPolicy::DEFAULT_HANDLER_DESTINATIONS))
                                       .tokenize(" ,\t");
}

// The log settings cimomd's appender is made from: a level or a type it
// does not know is refused here, naming the item and what it takes.
void checkLogItems(const CimomdConfig& c)
{
    // An empty level passes as not given; makeAppender in main.cpp likewise falls back to its
    // default for it.
    const std::string level = item(c, "log.main.level", "");
    if (!level.empty())
    {
        try
        {
            (void)base::getLogLevelFromName(base::String(level.c_str()));
        }
        catch (const base::LoggerException&)
        {
            BASE_THROW(CimomdConfigException,
                       named(c, "log.main.level") + ": not a log level (" + LOG_LEVELS + ")");
        }
    }
    const std::string type = item(c, "log.main.type", "");
    if (!type.empty() &&
        std::none_of(std::begin(LOG_TYPES), std::end(LOG_TYPES),
                     [&](const char* t) { return base::equalsIgnoreCase(type, t); }))
        BASE_THROW(CimomdConfigException,
                   named(c, "log.main.type") + ": not a log type (syslog, file, stderr or null)");
}

}  // namespace

CimomdConfig loadCimomdConfig(const std::string& file, bool allowMissing)
{
    CimomdConfig c;
    c.configFile = file;
    struct stat st
    {
    };
    // When the file is absent and ALLOWMISSING is set, both maps stay empty and the settings below
    // take their defaults. The daemon sets it only without -c, so a file named by the user has to
    // exist.
    if (::stat(file.c_str(), &st) == 0 || !allowMissing)
    {
        wbem::ConfigFile::ConfigMap map;
        try
        {
            wbem::ConfigFile::loadConfigFile(base::String(file.c_str()), map);
        }
        catch (const base::Exception& e)
        {
            BASE_THROW(CimomdConfigException, "cannot read " + file + ": " + e.getMessage());
        }
        for (const auto& [key, values] : map)
        {
            // A key without values is skipped, as size() - 1 would wrap around below. Value and
            // source come from the same last entry, so a refusal points at the line that took
            // effect.
            if (values.empty()) continue;
            c.items[key.c_str()] = values[values.size() - 1].value.c_str();
            c.sources[key.c_str()] = values[values.size() - 1].source.c_str();
        }
        static const base::StringArray known(std::begin(SETTINGS), std::end(SETTINGS));
        for (const base::String& item : wbem::ConfigFile::unknownKeys(map, known, "cimomd"))
            c.warnings.push_back(item.toStdString());
    }
    checkLogItems(c);
    c.socketPath = pathItem(c, "cimomd.socket_path", wbem::DEFAULT_CIMOM_SOCKET);
    std::string group = item(c, "cimomd.socket_group", "");
    // Without a group socketGroup keeps its initial (gid_t)-1, which stands for none chosen.
    if (!group.empty()) c.socketGroup = groupId(c, "cimomd.socket_group", group);
    std::string users = item(c, "cimomd.client_users", "wexsms");
    std::size_t pos = 0;
    // Splits at each separator and drops the empty pieces. For "a, b" the turns give "a", then ""
    // between the comma and the blank, then "b", after which POS is the length and the loop ends.
    // A user named twice is stored once, since clientUids is a set.
    while (pos < users.size())
    {
        std::size_t end = users.find_first_of(", \t", pos);
        std::string name =
            users.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? users.size() : end + 1;
        if (name.empty()) continue;
        try
        {
            // In the handler below an empty item means that the built-in default is in use,
            // because an item given as empty leaves USERS empty and the loop does not run.
            c.clientUids.insert(userId(c, "cimomd.client_users", name));
        }
        catch (const CimomdConfigException&)
        {
            // A client user that does not exist (yet) cannot connect anyway.
            if (item(c, "cimomd.client_users", "").empty()) continue;
            throw;
        }
    }
    c.providerDir = pathItem(c, "cimomd.provider_dir", "/opt/brindle/wexcm/lib/cimom/providers");
    c.repositoryFile =
        pathItem(c, "cimomd.repository", "/var/opt/brindle/wexcm/cimomd/repository.db");
    c.unprivilegedUser = item(c, "cimomd.unprivileged_user", "nobody");
    // The lookup only tells whether the account exists; the uid is dropped and the name is kept. A
    // host without the default account is accepted, but an unknown name from the file is refused.
    bool knownUser = false;
    (void)base::UserUtils::getUserId(base::String(c.unprivilegedUser), knownUser);
    if (!knownUser && !item(c, "cimomd.unprivileged_user", "").empty())
        BASE_THROW(CimomdConfigException,
                   named(c, "cimomd.unprivileged_user") + ": unknown user " + c.unprivilegedUser);
    c.pidFile = pathItem(c, "cimomd.pid_file", "/var/opt/brindle/wexcm/cimomd/cimomd.pid");
    // For another type logFile stays empty, and makeFolders then skips it.
    if (item(c, "log.main.type", "") == "file") c.logFile = pathItem(c, "log.main.location", "");
    c.httpPort = static_cast<int>(number(c, "cimomd.http_port", -1, -1, 65535));
    // The range above has to admit -1 for no port, which lets 0 through as well, so 0 is refused
    // on its own.
    if (c.httpPort == 0)
        BASE_THROW(CimomdConfigException,
                   named(c, "cimomd.http_port") + ": -1 for none, or a port from 1 to 65535");
    c.httpUser = item(c, "cimomd.http_user", "");
    c.httpPassword = item(c, "cimomd.http_password", "");
    if (c.httpPort >= 0 && (c.httpUser.empty() || c.httpPassword.empty()))
        BASE_THROW(CimomdConfigException,
                   "cimomd.http_port needs cimomd.http_user and cimomd.http_password");
    // Applies whenever a password is set, even with the port off, because the file holds the
    // secret either way.
    if (!c.httpPassword.empty())
    {
        try
        {
            wbem::ConfigFile::refuseReadableByOthers(base::String(file.c_str()),
                                                     "cimomd.http_password");
        }
        catch (const base::Exception& e)
        {
            BASE_THROW(CimomdConfigException, e.getMessage());
        }
    }
    // The default is 16 << 20 = 16777216 bytes. The upper bound is shifted as a long because 1 <<
    // 31 does not fit a 32-bit int.
    c.maxRequestBytes =
        static_cast<std::size_t>(number(c, "cimomd.max_request_bytes", 16 << 20, 1024, 1L << 31));
    // The item is in seconds and the field in milliseconds: 30 becomes 30000, and the largest
    // value, 3600, becomes 3600000.
    c.readTimeout = std::chrono::milliseconds(1000 * number(c, "cimomd.read_timeout", 30, 1, 3600));
    c.maxConnections = static_cast<std::size_t>(number(c, "cimomd.max_connections", 64, 1, 4096));
    c.maxTCPConnections =
        static_cast<std::size_t>(number(c, "cimomd.max_tcp_connections", 32, 1, 4096));
    readAccessPolicy(c);
    return c;
}

}  // namespace cimomd

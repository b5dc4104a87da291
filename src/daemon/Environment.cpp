#include "daemon/Environment.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/CerrAppender.h"
#include "base/FileAppender.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LogAppender.h"
#include "base/Logger.h"
#include "base/MultiAppender.h"
#include "base/Secure.h"
#include "daemon/IndicationListener.h"
#include "wbem/ConfigOpts.h"

BASE_DEFINE_EXCEPTION(Environment);

namespace
{
const char* const COMPONENT = "wexcmd";
const char* const DEBUG_FORMAT = "%d [%t] %-5p %c - %m";
const char* const DEFAULT_FORMAT = "[%t]%m";
const char* const ITEM_PREFIX = "log.wexcmd";

base::String opt(const char* pattern) { return base::Format(pattern, COMPONENT).toString(); }

// The service user's ids; throws EnvironmentException when it is unknown.
void serviceUserIds(uid_t& uid, gid_t& gid)
{
    const base::String user = serviceUserName();
    errno = 0;
    const struct passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr)
    {
        const int err = errno;
        BASE_THROW_ERR(EnvironmentException,
                       base::Format("getpwnam(%1) failed: %2", user,
                                    err != 0 ? std::strerror(err) : "no such user")
                           .c_str(),
                       err);
    }
    uid = pw->pw_uid;
    gid = pw->pw_gid;
}

// Makes the missing folders of dir (mode 0755), as cimomd makes its own; run
// by root, dir itself (when own and when this made it) goes to the service
// user, who writes there after root is dropped; the folders above stay
// root's. A folder that was there is not changed.
void makeDaemonFolder(const std::string& dir, bool own = true)
{
    struct stat st
    {
    };
    if (::stat(dir.c_str(), &st) == 0)
    {
        if (!S_ISDIR(st.st_mode))
            BASE_THROW(EnvironmentException,
                       ("cannot create the folder " + dir + ": not a folder").c_str());
        return;
    }
    const std::size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0) makeDaemonFolder(dir.substr(0, slash), false);
    if (::mkdir(dir.c_str(), 0755) != 0)
    {
        if (errno == EEXIST) return;
        BASE_THROW_ERRNO_MSG(EnvironmentException, ("cannot create the folder " + dir).c_str());
    }
    if (!own || ::geteuid() != 0) return;
    uid_t uid = 0;
    gid_t gid = 0;
    serviceUserIds(uid, gid);
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fchown(fd, uid, gid) != 0)
    {
        const int err = errno;
        if (fd >= 0) ::close(fd);
        errno = err;
        BASE_THROW_ERRNO_MSG(EnvironmentException,
                             ("cannot give the folder " + dir + " to the service user").c_str());
    }
    ::close(fd);
}

// The folder of path ("" for none).
std::string folderOf(const base::String& path)
{
    const std::size_t slash = path.lastIndexOf('/');
    if (slash == base::String::npos || slash == 0) return std::string();
    return path.substring(0, slash).toStdString();
}

// The folders of the daemon's fixed layout (placed): its default pid file's
// (where its log lies too) and its listener socket's. Only these are made
// by root and handed to the service user.
std::vector<std::string> fixedFolders()
{
    return {folderOf(base::fixedPath(DEFAULT_PID_FILE)),
            folderOf(OrvaneKovo::IndicationListener::socketPath())};
}

bool isFixedFolder(const std::string& dir)
{
    const std::vector<std::string> fixed = fixedFolders();
    return std::find(fixed.begin(), fixed.end(), dir) != fixed.end();
}

// Makes the missing folders of dir as the service user, in a child that
// has dropped root: a folder a configuration names outside the fixed layout
// is made with that user's rights alone, wherever its name leads. Throws
// EnvironmentException naming the folder and the reason.
void makeFolderAsServiceUser(const std::string& dir)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        BASE_THROW_ERRNO_MSG(EnvironmentException, ("cannot create the folder " + dir).c_str());
    const pid_t child = ::fork();
    if (child < 0)
    {
        const int err = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        errno = err;
        BASE_THROW_ERRNO_MSG(EnvironmentException, ("cannot create the folder " + dir).c_str());
    }
    if (child == 0)
    {
        ::close(pipeFds[0]);
        std::string failure;
        try
        {
            base::Secure::runAs(serviceUserName(), base::Secure::E_SOURCE_EXTENDED_GROUPS);
            for (std::size_t at = 1; at <= dir.size(); ++at)
            {
                if (at != dir.size() && dir[at] != '/') continue;
                const std::string part = dir.substr(0, at);
                if (::mkdir(part.c_str(), 0755) == 0 || errno == EEXIST) continue;
                failure = part + ": " + std::strerror(errno);
                break;
            }
            struct stat st
            {
            };
            if (failure.empty() && (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
                failure = dir + ": not a folder";
        }
        catch (const std::exception& e)
        {
            failure = e.what();
        }
        if (!failure.empty()) (void)!::write(pipeFds[1], failure.data(), failure.size());
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(pipeFds[1]);
    std::string failure;
    char buf[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) != 0;)
    {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        failure.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        BASE_THROW(EnvironmentException,
                   ("cannot create the folder " + dir + " as the service account " +
                    serviceUserName().toStdString() + ": " +
                    (failure.empty() ? std::string("the child failed") : failure))
                       .c_str());
}

class EnvironmentImpl : public Environment
{
public:
    bool debug_mode() const override { return flag("wexcmd.debugflag", false); }
    base::String get_config_item(const base::String& key,
                                 const base::String& defaultValue) const override
    {
        return wbem::ConfigFile::getConfigItem(m_map, key, defaultValue);
    }
    bool restart_on_error() const override { return flag("wexcmd.restart_on_error", true); }

    void set_config_item(const base::String& key, const base::String& value, bool overwrite)
    {
        wbem::ConfigFile::setConfigItem(m_map, key, value,
                                        overwrite ? wbem::ConfigFile::E_OVERWRITE_PREVIOUS
                                                  : wbem::ConfigFile::E_PRESERVE_PREVIOUS);
    }

    void load()
    {
        read_config_file(
            get_config_item("wexcmd.config_file", base::fixedPath(DEFAULT_CONFIG_FILE)));
        check_items();
        check_paths();
        make_own_folders();
        setup_logging();
    }

    base::StringArray config_warnings() const override { return m_warnings; }

private:
    // The client's one reading of a flag; the default for a key that is
    // missing or empty and, with a warning (check_items), for a value that
    // is no flag.
    bool flag(const char* key, bool byDefault) const
    {
        return OrvaneKovo::configFlagValue(get_config_item(key, "")).value_or(byDefault);
    }

    void read_config_file(const base::String& path)
    {
        // The actions' rule: root alone may change the file.
        const struct passwd* pw = ::getpwnam(serviceUserName().c_str());
        const bool known = pw != nullptr;
        const uid_t serviceUid = known ? pw->pw_uid : 0;
        try
        {
            wbem::ConfigFile::loadConfigFile(path, m_map);
        }
        catch (const wbem::ConfigException& e)
        {
            // After root is dropped the file is read again: say by whom.
            if (::geteuid() == 0 || !known || ::geteuid() != serviceUid) throw;
            BASE_THROW_ERR(
                wbem::ConfigException,
                base::Format("%1 (as the service account %2)", e.getMessage(), serviceUserName())
                    .c_str(),
                e.getErrorCode());
        }
        base::Logger logger(COMPONENT);
        BASE_LOG_DEBUG(logger, "Using config file: " + path);
    }

    // What the file says that the daemon cannot use as written: a mistyped
    // key of its own, a value that is no flag, a level it does not know.
    void check_items()
    {
        for (const base::String& item :
             wbem::ConfigFile::unknownKeys(m_map, OrvaneKovo::configFileKeys(), "the daemon"))
            m_warnings.push_back(item);
        for (const auto& [key, used] :
             {std::pair<const char*, const char*>{"wexcmd.debugflag", "false"},
              {"wexcmd.restart_on_error", "true"}})
        {
            const wbem::ConfigFile::ItemData* item = wbem::ConfigFile::findConfigItem(m_map, key);
            if (item != nullptr && item->source != "set" && !item->value.empty() &&
                !OrvaneKovo::configFlagValue(item->value))
                m_warnings.push_back(wbem::ConfigFile::describeItem(key, *item) + ": " +
                                     OrvaneKovo::FLAG_EXPECTED + "; " + used + " is used");
        }
        const wbem::ConfigFile::ItemData* level =
            wbem::ConfigFile::findConfigItem(m_map, "wexcmd.log_level");
        if (level != nullptr && level->source != "set" && !level->value.empty() &&
            !level->value.equalsIgnoreCase("fatalerror") &&
            categoriesForLevel(level->value).empty())
            m_warnings.push_back(wbem::ConfigFile::describeItem("wexcmd.log_level", *level) +
                                 ": not a level (fatalerror, error, info or debug); nothing "
                                 "is logged");
    }

    // The daemon's path settings must be absolute (a relative one would be
    // made in whatever folder the daemon was started from).
    void check_paths() const
    {
        const wbem::ConfigFile::ItemData* location =
            wbem::ConfigFile::findConfigItem(m_map, "wexcmd.log_location");
        if (location != nullptr && !location->value.empty() &&
            !location->value.equalsIgnoreCase("syslog") &&
            !location->value.equalsIgnoreCase("null"))
            (void)wbem::ConfigFile::absolutePath("wexcmd.log_location", *location);
        for (const char* key : {"wexcmd.pidfile", "log.wexcmd.location"})
        {
            const wbem::ConfigFile::ItemData* item = wbem::ConfigFile::findConfigItem(m_map, key);
            if (item != nullptr && item->source != "set" && !item->value.empty())
                (void)wbem::ConfigFile::absolutePath(key, *item);
        }
    }

    // The fixed layout's folders are made (by root: and handed to the
    // service user); a folder the file names elsewhere (of the pid file or
    // the log file) is made, by root, as the service user only.
    void make_own_folders() const
    {
        for (const std::string& dir : fixedFolders())
            if (!dir.empty()) makeDaemonFolder(dir);
        wbem::ConfigFile::ConfigMap copy = m_map;
        const base::String paths[] = {
            get_config_item("wexcmd.pidfile", base::fixedPath(DEFAULT_PID_FILE)),
            describeConfiguredAppender(copy).location};
        for (const base::String& path : paths)
        {
            const std::string dir = folderOf(path);
            if (dir.empty() || isFixedFolder(dir)) continue;
            if (::geteuid() == 0)
                makeFolderAsServiceUser(dir);
            else
                makeDaemonFolder(dir, false);
        }
    }

    void setup_logging()
    {
        base::Array<base::LogAppenderRef> appenders;
        if (debug_mode())
        {
            appenders.push_back(base::LogAppenderRef(new base::CerrAppender(
                base::StringArray{base::LogAppender::ALL_COMPONENTS},
                base::StringArray{base::LogAppender::ALL_CATEGORIES}, DEBUG_FORMAT)));
        }
        const AppenderSetup setup = describeConfiguredAppender(m_map);
        // Root opens (and may create) only a log file of the fixed layout;
        // one the file names elsewhere is opened once root is dropped, as
        // the service user, and the log goes to the one already installed
        // until then.
        if (::geteuid() == 0 && setup.type == base::LogAppender::TYPE_FILE &&
            !isFixedFolder(folderOf(setup.location)))
        {
            if (appenders.empty()) return;
        }
        else
        {
            base::LogAppenderRef configured =
                base::LogAppender::createLogAppender(COMPONENT, setup.components, setup.categories,
                                                     setup.format, setup.type, setup.items);
            if (setup.type == base::LogAppender::TYPE_FILE) chown_log_file(configured);
            appenders.push_back(configured);
        }
        base::LogAppender::setDefaultLogAppender(
            base::LogAppenderRef(new base::MultiAppender(appenders)));
    }

    // Run by root: the log folder is the service user's, so what lies at the
    // log file's name may be anything that user planted. The open file (the
    // appender never follows a symbolic link) is used only when it is a
    // regular file with one link, owned by root or the service user; only a
    // file this open created is given to the service user, so that the daemon
    // can still write it after dropping root. A hard link to another file is
    // refused, never handed over.
    static void chown_log_file(const base::LogAppenderRef& appender)
    {
        auto* file = dynamic_cast<base::FileAppender*>(appender.getPtr());
        if (::geteuid() != 0 || file == nullptr || file->getFileName().empty()) return;
        uid_t uid = 0;
        gid_t gid = 0;
        serviceUserIds(uid, gid);
        struct stat st
        {
        };
        file->fileStatus(st);
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_uid != 0 && st.st_uid != uid))
        {
            BASE_THROW(EnvironmentException,
                       base::Format("refusing the log file %1: not a regular file with one link "
                                    "owned by root or %2",
                                    file->getFileName(), serviceUserName())
                           .c_str());
        }
        if (!file->created()) return;
        try
        {
            file->setOwner(uid, gid);
        }
        catch (const base::Exception& e)
        {
            BASE_THROW_ERR(EnvironmentException,
                           base::Format("chown(%1, %2, %3) failed: %4", file->getFileName(), uid,
                                        gid, e.getMessage())
                               .c_str(),
                           e.getErrorCode());
        }
    }

    wbem::ConfigFile::ConfigMap m_map;
    base::StringArray m_warnings;
};

}  // namespace

Environment::~Environment() = default;

base::String serviceUserName()
{
    const char* user = std::getenv(SERVICE_USER_VARIABLE);
    return user != nullptr && *user != '\0' ? base::String(user) : base::String(SERVICE_USER);
}

base::String categoriesForLevel(const base::String& level)
{
    // The daemon's four names; base's level table orders the categories
    // (a warning lies between error and info).
    bool known = false;
    for (const char* name : {"debug", "info", "error", "fatal"})
        known = known || level.equalsIgnoreCase(name);
    if (!known) return base::String();
    // "error", the default, keeps the warnings too: a warning (a mistyped
    // key, the client's own key in doubt) is what an administrator must see,
    // and the daemon has no level of its own for it.
    if (level.equalsIgnoreCase("error")) return "WARNING ERROR FATAL";
    base::String out;  // the widest first: "INFO WARNING ERROR FATAL"
    for (const base::String& category :
         base::getCategoriesForLevel(base::String(level).toLowerCase()))
        out = category + (out.empty() ? "" : " ") + out;
    return out;
}

AppenderSetup describeConfiguredAppender(wbem::ConfigFile::ConfigMap& map)
{
    using wbem::ConfigFile::getConfigItem;
    using wbem::ConfigFile::setConfigItem;
    namespace O = wbem::ConfigOpts;
    AppenderSetup s;
    s.type = getConfigItem(map, opt(O::LOG_1_TYPE_opt), "");
    const base::String components = getConfigItem(map, opt(O::LOG_1_COMPONENTS_opt), "*");
    base::String categories = getConfigItem(map, opt(O::LOG_1_CATEGORIES_opt), "");
    const base::String level = getConfigItem(map, opt(O::LOG_1_LEVEL_opt), "");
    s.format = getConfigItem(map, opt(O::LOG_1_FORMAT_opt), DEFAULT_FORMAT);

    if (s.type.empty())
    {
        const base::String location = getConfigItem(map, "wexcmd.log_location", "syslog");
        if (location.empty() || location.equalsIgnoreCase("syslog"))
        {
            s.type = base::LogAppender::TYPE_SYSLOG;
        }
        else if (location.equalsIgnoreCase("null"))
        {
            s.type = base::LogAppender::TYPE_NULL;
        }
        else
        {
            s.type = base::LogAppender::TYPE_FILE;
            setConfigItem(map, opt(O::LOG_1_LOCATION_opt), location);
        }
    }
    if (categories.empty() && level.empty())
    {
        base::String wanted = getConfigItem(map, "wexcmd.log_level", "");
        if (wanted.empty())
            wanted = "error";
        else if (wanted.equalsIgnoreCase("fatalerror"))
            wanted = base::Logger::STR_FATAL_CATEGORY;
        setConfigItem(map, opt(O::LOG_1_LEVEL_opt), wanted.toUpperCase());
    }
    if (categories.empty())
        categories = categoriesForLevel(getConfigItem(map, opt(O::LOG_1_LEVEL_opt), "error"));

    for (const auto& [key, values] : map)
    {
        if (key.startsWith(ITEM_PREFIX) && !values.empty()) s.items[key] = values.back().value;
    }
    // The file is a fixed path like every other one: placed under the
    // system's root when it lies in the system's folders.
    if (s.type == base::LogAppender::TYPE_FILE)
    {
        const auto it = s.items.find(opt(O::LOG_1_LOCATION_opt));
        if (it != s.items.end() && !it->second.empty())
        {
            it->second = base::fixedPath(it->second);
            s.location = it->second;
        }
    }
    s.categories = categories.tokenize();
    s.components = components.tokenize();
    return s;
}

EnvironmentRef create_environment(bool debugFlag, const base::String& configPath)
{
    base::IntrusiveReference<EnvironmentImpl> env(new EnvironmentImpl);
    if (debugFlag)
    {
        env->set_config_item("wexcmd.debugflag", "true", false);
        env->set_config_item("wexcmd.log_level", "debug", true);
    }
    env->set_config_item("wexcmd.config_file", configPath, true);
    env->load();
    return EnvironmentRef(env.getPtr());
}

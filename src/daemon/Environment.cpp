#include "daemon/Environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/CerrAppender.h"
#include "base/FileAppender.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LogAppender.h"
#include "base/Logger.h"
#include "base/MultiAppender.h"
#include "wbem/ConfigOpts.h"

BASE_DEFINE_EXCEPTION(Environment);

namespace
{
const char* const COMPONENT = "wexcmd";
const char* const DEBUG_FORMAT = "%d [%t] %-5p %c - %m";
const char* const DEFAULT_FORMAT = "[%t]%m";
const char* const ITEM_PREFIX = "log.wexcmd";

base::String opt(const char* pattern) { return base::Format(pattern, COMPONENT).toString(); }

class EnvironmentImpl : public Environment
{
public:
    bool debug_mode() const override
    {
        return get_config_item("wexcmd.debugflag", "false").equalsIgnoreCase("true");
    }
    base::String get_config_item(const base::String& key,
                                 const base::String& defaultValue) const override
    {
        return wbem::ConfigFile::getConfigItem(m_map, key, defaultValue);
    }
    bool restart_on_error() const override
    {
        return get_config_item("wexcmd.restart_on_error", "true").equalsIgnoreCase("true");
    }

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
        setup_logging();
    }

private:
    void read_config_file(const base::String& path)
    {
        wbem::ConfigFile::loadConfigFile(path, m_map);
        base::Logger logger(COMPONENT);
        BASE_LOG_DEBUG(logger, "Using config file: " + path);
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
        base::LogAppenderRef configured = base::LogAppender::createLogAppender(
            COMPONENT, setup.components, setup.categories, setup.format, setup.type, setup.items);
        if (setup.type == base::LogAppender::TYPE_FILE) chown_log_file(configured);
        appenders.push_back(configured);
        base::LogAppender::setDefaultLogAppender(
            base::LogAppenderRef(new base::MultiAppender(appenders)));
    }

    // Gives the open log file to the service user when running as root. The
    // descriptor is changed, never the name, so a link planted where the log
    // file should be cannot hand another file to the service user.
    static void chown_log_file(const base::LogAppenderRef& appender)
    {
        auto* file = dynamic_cast<base::FileAppender*>(appender.getPtr());
        if (::geteuid() != 0 || file == nullptr || file->getFileName().empty()) return;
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
        try
        {
            file->setOwner(pw->pw_uid, pw->pw_gid);
        }
        catch (const base::Exception& e)
        {
            BASE_THROW_ERR(EnvironmentException,
                           base::Format("chown(%1, %2, %3) failed: %4", file->getFileName(),
                                        pw->pw_uid, pw->pw_gid, e.getMessage())
                               .c_str(),
                           e.getErrorCode());
        }
    }

    wbem::ConfigFile::ConfigMap m_map;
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
    using L = base::Logger;
    if (level.equalsIgnoreCase(L::STR_DEBUG_CATEGORY))
        return base::Format("%1 %2 %3 %4", L::STR_DEBUG_CATEGORY, L::STR_INFO_CATEGORY,
                            L::STR_ERROR_CATEGORY, L::STR_FATAL_CATEGORY)
            .toString();
    if (level.equalsIgnoreCase(L::STR_INFO_CATEGORY))
        return base::Format("%1 %2 %3", L::STR_INFO_CATEGORY, L::STR_ERROR_CATEGORY,
                            L::STR_FATAL_CATEGORY)
            .toString();
    if (level.equalsIgnoreCase(L::STR_ERROR_CATEGORY))
        return base::Format("%1 %2", L::STR_ERROR_CATEGORY, L::STR_FATAL_CATEGORY).toString();
    if (level.equalsIgnoreCase(L::STR_FATAL_CATEGORY)) return L::STR_FATAL_CATEGORY;
    return base::String();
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

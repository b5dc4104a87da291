#include "client-common/KovoConfig.h"

#include <mutex>
#include <string>

#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/ConfigFile.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "ConfigFile: ";

struct ConfigState
{
    std::mutex mutex;
    base::String overridePath;        // guarded by mutex; empty: CLIENT_CONFIG_FILE
    wbem::ConfigFile::ConfigMap map;  // guarded by mutex
};

ConfigState& state()
{
    static ConfigState* s = new ConfigState;  // never destroyed: usable during exit
    return *s;
}

const base::Logger& logger()
{
    static const base::Logger l("wex.common");
    return l;
}

void loadLocked(ConfigState& s)
{
    BASE_LOG_DEBUG(logger(), base::String(PREFIX) + "Reloading KOVO config file.");
    s.map.clear();
    const base::String path =
        s.overridePath.empty() ? base::fixedPath(CLIENT_CONFIG_FILE) : s.overridePath;
    wbem::ConfigFile::loadConfigFile(path, s.map,
                                     [](const base::String& source, const base::String& line)
                                     {
                                         BASE_LOG_DEBUG(logger(),
                                                        base::Format("%1%2: ignoring the line "
                                                                     "\"%3\" (no \"=\")",
                                                                     PREFIX, source, line));
                                     });
    for (const auto& [key, items] : s.map)
    {
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1%2=%3", PREFIX, key,
                                    items.empty() ? base::String("empty") : items.back().value));
    }
}
}  // namespace

void setConfigFilePath(const base::String& path)
{
    ConfigState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    s.overridePath = path;
}

void loadConfigFile()
{
    ConfigState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    try
    {
        loadLocked(s);
    }
    catch (...)
    {
        s.map.clear();  // never a half-read map: the next lookup reads again
        throw;
    }
}

base::String getConfigItem(const char* key)
{
    const base::String name(key ? key : "");
    ConfigState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    if (s.map.empty())
    {
        try
        {
            loadLocked(s);
        }
        catch (...)
        {
            s.map.clear();
            throw;
        }
    }
    const auto it = s.map.find(name);
    if (it == s.map.end() || it->second.empty())
    {
        const std::string msg = "Unable to get config item " + name.toStdString();
        BASE_THROW(TOVIKNS2::KovoLibraryException, msg);
    }
    return it->second.back().value;
}

TOVIKNS2::PackageInfoCacheTypes getPackageCacheTypeFromConfigFile()
{
    try
    {
        base::String value = getConfigItem("wexcm.package_cache");
        value.trim();
        value = TOVIKNS2::remove_quotes(value);
        return value.equalsIgnoreCase("enabled") ? TOVIKNS2::E_CACHE_ENABLED
                                                 : TOVIKNS2::E_CACHE_DISABLED;
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        BASE_LOG_DEBUG(logger(), base::Format("Not enabling the package cache.  Could not obtain "
                                              "config file option: %1",
                                              e));
    }
    catch (const wbem::ConfigException& e)
    {
        BASE_LOG_DEBUG(logger(), base::Format("Not enabling the package cache.  Could not obtain "
                                              "config file option: %1",
                                              e));
    }
    return TOVIKNS2::E_CACHE_DISABLED;
}
namespace
{
// The key's value trimmed and unquoted; false when there is none.
bool configText(const char* key, base::String& value)
{
    try
    {
        value = getConfigItem(key);
    }
    catch (const TOVIKNS2::KovoLibraryException&)
    {
        return false;
    }
    catch (const wbem::ConfigException&)
    {
        return false;
    }
    value.trim();
    value = TOVIKNS2::remove_quotes(value);
    value.trim();
    return true;
}
}  // namespace

bool getConfigFlag(const char* key)
{
    base::String value;
    if (!configText(key, value)) return false;
    return value.equalsIgnoreCase("true") || value.equalsIgnoreCase("yes") ||
           value.equalsIgnoreCase("on") || value == "1";
}

base::Int64 getConfigSeconds(const char* key, base::Int64 fallback, base::Int64 minimum,
                             base::Int64 maximum)
{
    base::String value;
    if (!configText(key, value)) return fallback;
    try
    {
        const base::Int64 seconds = value.toInt64(10);
        if (seconds >= minimum && seconds <= maximum) return seconds;
    }
    catch (const base::StringConversionException&)
    {
    }
    BASE_LOG_ERROR(logger(), base::Format("%1The value \"%2\" of %3 is not a number of seconds "
                                          "from %4 to %5; %6 is used.",
                                          PREFIX, value, key, minimum, maximum, fallback));
    return fallback;
}
}  // namespace OrvaneKovo

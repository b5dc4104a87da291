/*
 * Reads the library's configuration file into one process-wide map and answers lookups from it.
 * loadTovikConfigFile reads the file on each call, getTovikConfigItem just until a load has
 * succeeded. Both hold the state's mutex throughout, file reading included, so a lookup waits for
 * a load under way.
 */
#include "tovikcommon/TovikConfig.h"

#include <map>
#include <mutex>
#include <string>

#include "base/FixedPath.h"
#include "tovikcommon/KovoLibraryException.h"
#include "tovikcommon/TovikConstants.h"
#include "tovikcommon/detail/Log.h"
#include "wbem/ConfigFile.h"

namespace TOVIKNS2
{
namespace
{
struct ConfigState
{
    std::mutex mutex;
    bool loaded = false;                       // guarded by mutex
    std::map<std::string, std::string> items;  // guarded by mutex
};

ConfigState& state()
{
    static ConfigState* s = new ConfigState;  // never destroyed: usable during exit
    return *s;
}

// The caller must hold s.mutex, which is not taken here.
void loadLocked(ConfigState& s)
{
    const base::String path = base::fixedPath(TovikConstants::TOVIK_CONFIG_FILE);
    wbem::ConfigFile::ConfigMap map;
    try
    {
        wbem::ConfigFile::loadConfigFile(path, map,
                                         [](const base::String& source, const base::String& line)
                                         {
                                             detail::log(base::E_WARNING_LEVEL,
                                                         source.toStdString() +
                                                             ": ignoring a line that is no \"key = "
                                                             "value\" item: " +
                                                             line.toStdString());
                                         });
    }
    catch (const wbem::ConfigException&)
    {
        const std::string msg = "Unable to read config file " + path.toStdString();
        BASE_THROW(KovoLibraryException, msg);
    }
    // Filled aside and swapped in at the end, so an exception on the way leaves both the earlier
    // items and loaded as they were.
    std::map<std::string, std::string> items;
    for (const auto& [key, values] : map)
    {
        items[key.toStdString()] = wbem::ConfigFile::getConfigItem(map, key).toStdString();
    }
    s.items.swap(items);
    s.loaded = true;
}
}  // namespace

void loadTovikConfigFile()
{
    ConfigState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    loadLocked(s);
}

base::String getTovikConfigItem(const char* name)
{
    // A null name is looked up as an empty key, because building a std::string from a null pointer
    // is undefined.
    const std::string key = name ? name : "";
    ConfigState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // A failed load leaves loaded false, so the next lookup tries the file again; after a success,
    // changes to the file are seen only through loadTovikConfigFile.
    if (!s.loaded)
    {
        loadLocked(s);
    }
    const auto it = s.items.find(key);
    if (it == s.items.end())
    {
        const std::string msg = "Unable to get config item " + key;
        BASE_THROW(KovoLibraryException, msg);
    }
    return base::String(it->second);
}
}  // namespace TOVIKNS2

#include "tovikcommon/TovikConfig.h"

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "base/FixedPath.h"
#include "tovikcommon/KovoLibraryException.h"
#include "tovikcommon/TovikConstants.h"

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

std::string trimmed(const std::string& s)
{
    const char* blanks = " \t\r\n\v\f";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos)
    {
        return std::string();
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Reads the file into items; false when it cannot be opened.
bool readItems(const std::string& path, std::map<std::string, std::string>& items)
{
    std::ifstream in(path);
    if (!in)
    {
        return false;
    }
    std::string line;
    while (std::getline(in, line))
    {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#' || text[0] == ';')
        {
            continue;
        }
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos)
        {
            continue;
        }
        items[trimmed(text.substr(0, eq))] = trimmed(text.substr(eq + 1));
    }
    return true;
}

void loadLocked(ConfigState& s)
{
    const base::String path = base::fixedPath(TovikConstants::TOVIK_CONFIG_FILE);
    std::map<std::string, std::string> items;
    if (!readItems(path.toStdString(), items))
    {
        const std::string msg = "Unable to read config file " + path.toStdString();
        BASE_THROW(KovoLibraryException, msg);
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
    const std::string key = name ? name : "";
    ConfigState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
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

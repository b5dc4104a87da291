#include "wbem/ConfigFile.h"

#include <fstream>
#include <string>

#include "wbem/detail/Text.h"

namespace wbem
{

BASE_DEFINE_EXCEPTION(Config);

namespace ConfigFile
{

using base::String;

void loadConfigFile(const String& filename, ConfigMap& map)
{
    std::ifstream in(filename.c_str(), std::ios::binary);
    if (!in) BASE_THROW(ConfigException, String("Unable to read config file: " + filename));
    loadConfigFile(in, filename, map);
    if (in.bad())
        BASE_THROW(ConfigException, String("Error while reading config file: " + filename));
}

void loadConfigFile(std::istream& in, const String& sourceName, ConfigMap& map)
{
    std::string line;
    unsigned lineNo = 0;
    while (std::getline(in, line))
    {
        ++lineNo;
        const std::string_view t = detail::trimView(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        const std::size_t eq = t.find('=');
        const std::string_view key =
            eq == std::string_view::npos ? std::string_view() : detail::trimView(t.substr(0, eq));
        if (key.empty())
            BASE_THROW(ConfigException,
                       String(sourceName + ":" + String(static_cast<base::UInt32>(lineNo)) +
                              ": a \"key = value\" line is expected"));
        map[String(std::string(key))].push_back(
            ItemData(sourceName + ":" + String(static_cast<base::UInt32>(lineNo)),
                     String(std::string(detail::trimView(t.substr(eq + 1))))));
    }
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

#include "wbem/ConfigFile.h"

#include <algorithm>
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

// Reads every line of in; a bad line throws, or goes to onSkipped when one
// is given.
void readLines(std::istream& in, const String& sourceName, ConfigMap& map,
               const SkippedLineHandler* onSkipped)
{
    std::string line;
    unsigned lineNo = 0;
    while (std::getline(in, line))
    {
        ++lineNo;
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
        map[String(std::string(key))].push_back(
            ItemData(source, String(std::string(detail::trimView(t.substr(eq + 1))))));
    }
}

void readFile(const String& filename, ConfigMap& map, const SkippedLineHandler* onSkipped)
{
    std::ifstream in(filename.c_str(), std::ios::binary);
    if (!in) BASE_THROW(ConfigException, String("Unable to read config file: " + filename));
    readLines(in, filename, map, onSkipped);
    if (in.bad())
        BASE_THROW(ConfigException, String("Error while reading config file: " + filename));
}

}  // namespace

void loadConfigFile(const String& filename, ConfigMap& map) { readFile(filename, map, nullptr); }

void loadConfigFile(const String& filename, ConfigMap& map, const SkippedLineHandler& onSkipped)
{
    readFile(filename, map, &onSkipped);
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

base::StringArray unknownKeys(const ConfigMap& map, const String& prefix,
                              const base::StringArray& known)
{
    base::StringArray out;
    for (const auto& [key, items] : map)
    {
        if (items.empty() || !key.startsWith(prefix) || items.front().source == "set") continue;
        if (std::find(known.begin(), known.end(), key) != known.end()) continue;
        out.push_back(describeItem(key, items.front()));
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

// A configuration file's text as the reader takes it; every item it read is
// then looked up and set again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "wbem/ConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    wbem::ConfigFile::ConfigMap map;
    try
    {
        std::istringstream in(text);
        wbem::ConfigFile::loadConfigFile(in, "fuzz.conf", map);
    }
    catch (const wbem::ConfigException&)
    {
    }
    std::vector<base::String> keys;
    for (const auto& item : map) keys.push_back(item.first);
    for (const base::String& key : keys)
    {
        (void)wbem::ConfigFile::getConfigItem(map, key, "");
        wbem::ConfigFile::setConfigItem(map, key, "v", wbem::ConfigFile::E_PRESERVE_PREVIOUS);
    }
    return 0;
}

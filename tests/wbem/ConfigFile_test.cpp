#include "wbem/ConfigFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/Format.h"
#include "support/TempDir.h"
#include "wbem/ConfigOpts.h"

using namespace wbem;
using base::String;

TEST(ConfigFile, LoadsItemsWithSourcesAndLastWins)
{
    testsupport::TempDir dir("wbem_config");
    const std::string path = dir.file("wexcm.conf");
    {
        std::ofstream f(path);
        f << "# comment\n\n  ; other comment\nwexcmd.log_level = error\r\n"
             "wexcm.url=http://mp/a?b=c\nempty =\nwexcmd.log_level =  debug  \n";
    }
    ConfigFile::ConfigMap map;
    ConfigFile::loadConfigFile(path.c_str(), map);
    ASSERT_EQ(map.size(), 3u);
    const ConfigFile::ItemDataArray& items = map.find("wexcmd.log_level")->second;
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].value, "error");
    EXPECT_EQ(items[0].source, String(path + ":4"));
    EXPECT_EQ(items[1].value, "debug");
    EXPECT_EQ(ConfigFile::getConfigItem(map, "wexcmd.log_level", "x"), "debug");
    EXPECT_EQ(ConfigFile::getConfigItem(map, "wexcm.url"),
              "http://mp/a?b=c");  // '=' inside the value
    EXPECT_EQ(ConfigFile::getConfigItem(map, "empty", "dflt"), "");
    EXPECT_EQ(ConfigFile::getConfigItem(map, "absent", "dflt"), "dflt");
    EXPECT_EQ(map.begin()->first, "empty");  // sorted bytewise

    ConfigFile::setConfigItem(map, "wexcmd.log_level", "info", ConfigFile::E_PRESERVE_PREVIOUS);
    EXPECT_EQ(ConfigFile::getConfigItem(map, "wexcmd.log_level"), "debug");
    ConfigFile::setConfigItem(map, "wexcmd.log_level", "info", ConfigFile::E_OVERWRITE_PREVIOUS);
    EXPECT_EQ(ConfigFile::getConfigItem(map, "wexcmd.log_level"), "info");
    EXPECT_EQ(map.find("wexcmd.log_level")->second.size(), 1u);
    ConfigFile::setConfigItem(map, "new.key", "v", ConfigFile::E_PRESERVE_PREVIOUS);
    EXPECT_EQ(ConfigFile::getConfigItem(map, "new.key"), "v");
}

TEST(ConfigFile, ErrorsNameTheFileAndLine)
{
    ConfigFile::ConfigMap map;
    EXPECT_THROW(ConfigFile::loadConfigFile("/nonexistent/wexcm.conf", map), ConfigException);
    std::istringstream bad("a = 1\njust words\n");
    try
    {
        ConfigFile::loadConfigFile(bad, "test.conf", map);
        FAIL() << "no exception";
    }
    catch (const ConfigException& e)
    {
        EXPECT_NE(std::string(e.getMessage()).find("test.conf:2"), std::string::npos)
            << e.getMessage();
    }
    EXPECT_EQ(ConfigFile::getConfigItem(map, "a"), "1");  // items before the bad line are kept
    std::istringstream noKey(" = value\n");
    EXPECT_THROW(ConfigFile::loadConfigFile(noKey, "k.conf", map), ConfigException);
}

TEST(ConfigOpts, LogNamesTakeTheComponent)
{
    EXPECT_EQ(base::Format(ConfigOpts::LOG_1_LEVEL_opt, "wexcmd").toString(), "log.wexcmd.level");
    EXPECT_EQ(base::Format(ConfigOpts::LOG_1_LOCATION_opt, "wexcmd").toString(),
              "log.wexcmd.location");
}

// The lenient form skips a line whose value cannot be read (a quote not
// closed, text after the closing quote) and keeps every other item; the
// strict form refuses it. A CR, FF or VT before a value is blank space like
// a tab: the quotes after it are taken off.
TEST(ConfigFile, TheLenientFormSkipsABadValueAndBlankSpaceIsAnyWhiteSpace)
{
    testsupport::TempDir dir("wbem_config");
    const std::string path = dir.file("tovikcommon.conf");
    {
        std::ofstream f(path);
        f << "A = 1\nB = \"open\nC = \"x\" y\nD =\v\"d\"\nE =\f\"e\" ;c\nF =\r\"f\"\nG = g\v# c\n"
             "H = 2\n";
    }
    ConfigFile::ConfigMap map;
    std::vector<std::string> skipped;
    ConfigFile::loadConfigFile(path.c_str(), map,
                               [&](const String& source, const String& line)
                               { skipped.push_back((source + " " + line).toStdString()); });
    EXPECT_EQ(skipped, (std::vector<std::string>{path + ":2 B = \"open", path + ":3 C = \"x\" y"}));
    const struct
    {
        const char* key;
        const char* value;
    } items[] = {{"A", "1"}, {"D", "d"}, {"E", "e"}, {"F", "f"}, {"G", "g"}, {"H", "2"}};
    for (const auto& i : items)
        EXPECT_EQ(ConfigFile::getConfigItem(map, i.key, "<absent>"), i.value) << i.key;
    EXPECT_EQ(ConfigFile::getConfigItem(map, "B", "<absent>"), "<absent>");

    ConfigFile::ConfigMap strict;
    EXPECT_THROW(ConfigFile::loadConfigFile(path.c_str(), strict), ConfigException);
}

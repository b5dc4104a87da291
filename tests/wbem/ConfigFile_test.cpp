#include "wbem/ConfigFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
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

namespace
{
// An access ACL giving uid write (with a mask that leaves it), as setfacl
// -m u:<uid>:rw writes it.
void grantWrite(const std::string& path, unsigned uid)
{
    std::string acl;
    const auto put = [&](unsigned v, int bytes)
    {
        for (int i = 0; i < bytes; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : {std::tuple<unsigned, unsigned, unsigned>{0x01, 7, ~0u},
                                        {0x02, 6, uid},
                                        {0x04, 5, ~0u},
                                        {0x10, 7, ~0u},
                                        {0x20, 5, ~0u}})
    {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    ASSERT_EQ(0, ::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0))
        << path << ": " << std::strerror(errno);
}

std::string refusal(const std::string& path)
{
    ConfigFile::ConfigMap map;
    try
    {
        ConfigFile::loadConfigFile(path.c_str(), map);
    }
    catch (const ConfigException& e)
    {
        return e.getMessage();
    }
    return "read";
}
}  // namespace

// Who else can write the file is judged on everything its name leads
// through: an ACL entry that lets another user write the file or a folder
// counts as much as the mode; a link in a folder every user may write
// (sticky) must be root's; a link that stays within root's folders is
// followed.
TEST(ConfigFile, WritersAreJudgedByACLsAndOnEveryFolderAndLinkMet)
{
    if (::geteuid() != 0) GTEST_SKIP() << "files of another owner need root";
    testsupport::TempDir dir("wbem_config", 0755);
    const std::string file = dir.write("etc/wexcm.conf", "a = 1\n", 0644);
    EXPECT_EQ("read", refusal(file));
    dir.symlink("etc/alias.conf", "wexcm.conf");
    dir.symlink("link-to-etc", dir.file("etc"));
    EXPECT_EQ("read", refusal(dir.file("link-to-etc/alias.conf"))) << "links within root's";
    EXPECT_EQ("read", refusal(dir.file("etc/../etc/./wexcm.conf")));

    grantWrite(file, 65534);
    EXPECT_EQ("refusing the configuration file " + file +
                  " (mode 0775): writable by uid 65534 (an ACL entry); only root may write it",
              refusal(file));
    ASSERT_EQ(0, ::removexattr(file.c_str(), "system.posix_acl_access"));
    ASSERT_EQ(0, ::chmod(file.c_str(), 0644));

    grantWrite(dir.file("etc"), 65534);
    EXPECT_NE(std::string::npos, refusal(dir.file("link-to-etc/alias.conf"))
                                     .find(": its folder " + dir.file("etc") +
                                           " (mode 0775) is writable by uid 65534 (an ACL entry)"))
        << refusal(dir.file("link-to-etc/alias.conf"));
    ASSERT_EQ(0, ::removexattr(dir.file("etc").c_str(), "system.posix_acl_access"));
    ASSERT_EQ(0, ::chmod(dir.file("etc").c_str(), 0755));

    // A sticky folder every user may write: root's link in it is followed,
    // another user's link is refused.
    const std::string shared = dir.mkdir("shared");
    ASSERT_EQ(0, ::chmod(shared.c_str(), 01777));
    dir.symlink("shared/root.conf", file);
    EXPECT_EQ("read", refusal(dir.file("shared/root.conf")));
    dir.symlink("shared/other.conf", file);
    ASSERT_EQ(0, ::lchown(dir.file("shared/other.conf").c_str(), 65534, 65534));
    EXPECT_NE(std::string::npos,
              refusal(dir.file("shared/other.conf"))
                  .find(": the link " + dir.file("shared/other.conf") +
                        " (mode 0777) is owned by uid 65534 in a folder others may write"))
        << refusal(dir.file("shared/other.conf"));
}

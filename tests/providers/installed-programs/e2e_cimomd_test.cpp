// The plug-in in the real cimomd, as the standard client sees it: the class
// compiled into "kovo/provider" with mofcomp, the plug-in folder of the build,
// and "wbemcli ei" over the object manager's loopback HTTP listener.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "e2e_cimomd_helper.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/TestPaths.h"
#include "support/Wbemcli.h"

namespace
{
// One test sends a request through the real object manager: it compiles the class into a
// repository, adds one custom script, starts the daemon, and compares what wbemcli prints with the
// host's own package list. Repository, configuration and script folder are all prepared before the
// start. The helper counts lines by prefix, which gives the number of instances on one side and,
// with an empty prefix, the number of packages on the other.
std::size_t countLines(const std::string& text, const std::string& prefix)
{
    std::istringstream in(text);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);)
    {
        // Searching backwards from position 0 can match at the start of the line alone; an empty
        // prefix matches every line.
        n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

TEST(AddRemoveProgramsInCimomd, WbemcliEnumeratesThePackagesAndScripts)
{
    if (e2e::cimomdBinary().empty())
    {
        GTEST_SKIP() << "cimomd is not built";
    }
    if (testsupport::runOutput("command -v wbemcli").empty() ||
        testsupport::runOutput("command -v dpkg-query").empty())
    {
        GTEST_SKIP() << "wbemcli or dpkg-query is not installed";
    }
    e2e::CimomdProcess daemon;
    // The plug-in then looks for the scripts folder below the daemon's root and not on the host.
    daemon.systemRoot = daemon.root();
    const int port = testsupport::freeLoopbackPort();
    const std::string password = testsupport::randomPassword();
    daemon.config["cimomd.http_port"] = std::to_string(port);
    daemon.config["cimomd.http_user"] = "admin";
    daemon.config["cimomd.http_password"] = password;

    const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
    // The qualifiers come first because the class declaration in the second file uses them.
    const testsupport::CommandResult mof = testsupport::runCommand(
        std::string("'") + testsupport::testPath("CIMOM_MOFCOMP") + "' -r '" +
        daemon.repositoryPath() + "' -n kovo/provider '" + schema + "cim/qualifiers.mof' '" +
        schema + "installed-programs.mof'");
    ASSERT_TRUE(mof.ok()) << mof.output << mof.errorOutput;

    // One custom script; the folders must let the unprivileged user in.
    namespace fs = std::filesystem;
    const fs::path scripts = fs::path(daemon.root()) / "var/opt/brindle/wexcm/sinv_scripts";
    fs::create_directories(scripts);
    std::ofstream(scripts / "tool")
        << "#!/bin/sh\necho 'Tool|2024-01-01|TOOL-1|Example Corp|1.0'\n";
    ::chmod((scripts / "tool").c_str(), 0755);
    // Climbs from the scripts folder up to and including the daemon's root, stopping once the path
    // is shorter. Mode 0755 lets other users in and also removes write access for group and
    // others, for which the inventory would refuse the folder.
    for (fs::path p = scripts; p.string().size() >= daemon.root().size(); p = p.parent_path())
    {
        ::chmod(p.c_str(), 0755);
    }
    ASSERT_TRUE(daemon.start()) << daemon.lastError;

    const testsupport::Wbemcli wbemcli(port, "admin", password, daemon.root());
    // Taken before the request and compared with a second listing after it: if a package came or
    // went in between, the counts could not be compared, and the test is skipped.
    const std::string packages = testsupport::runOutput("dpkg-query -W");
    const std::string out = wbemcli.output({"ei", "cimomd/kovo/provider:Orvane_AddRemovePrograms"},
                                           std::chrono::seconds(60));
    if (testsupport::runOutput("dpkg-query -W") != packages)
    {
        GTEST_SKIP() << "the package database changed during the test";
    }
    // The final dot separates the class name from the properties, so a class whose name merely
    // begins the same is not counted.
    const std::string prefix =
        "127.0.0.1:" + std::to_string(port) + "/kovo/provider:Orvane_AddRemovePrograms.";
    // With 300 packages, 301 lines are expected.
    EXPECT_EQ(countLines(out, prefix), countLines(packages, "") + 1)
        << "every package and the script's line\n"
        << out.substr(0, 2000);
    EXPECT_NE(out.find("Name=\"dpkg\""), std::string::npos);
    EXPECT_NE(out.find(",FileName=\"dpkg-"), std::string::npos);
    EXPECT_NE(out.find("Name=\"Tool\""), std::string::npos);
    EXPECT_NE(out.find("ProdID=\"TOOL-1\""), std::string::npos);
    // No CIM error reported by the client may be in the output.
    EXPECT_EQ(out.find("wbemcli: Cim"), std::string::npos);
}
}  // namespace

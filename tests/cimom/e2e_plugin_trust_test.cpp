// cimomd for real, run as root, with plug-ins that root must not load: one
// another user can change (its own, or reached through a link in its
// folder), one whose tail is zeros or garbage (a crash after an extending
// write), and a provider folder another user owns. Each is refused by name
// before the loader runs any of it; the others serve.
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "TestSchema.h"
#include "base/Exec.h"
#include "e2e_cimomd_helper.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "wbem/CIMParamValue.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

namespace
{
const std::string GOOD_PLUGIN =
    testsupport::testPath("CIMOM_TEST_PLUGIN_DIR") + "/libcimomtest_provider.so";

// A copy of the test plug-in of the same size whose tail, from its last
// loaded segment (its data and dynamic section) on, is zeros or garbage.
void writeSpoiledPluginTail(const std::string& to, bool zeros)
{
    std::ifstream in(GOOD_PLUGIN, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ElfW(Ehdr) eh{};
    ASSERT_GT(bytes.size(), sizeof eh);
    std::memcpy(&eh, bytes.data(), sizeof eh);
    std::size_t from = bytes.size();
    for (unsigned i = 0; i < eh.e_phnum; ++i)
    {
        ElfW(Phdr) ph{};
        std::memcpy(&ph, bytes.data() + eh.e_phoff + i * sizeof ph, sizeof ph);
        if (ph.p_type == PT_LOAD) from = ph.p_offset;
    }
    ASSERT_LT(from, bytes.size());
    for (std::size_t i = from; i < bytes.size(); ++i)
        bytes[i] = zeros ? '\0' : static_cast<char>((i * 2654435761u) >> 13);
    testsupport::writeFile(to, bytes, 0755);
}

class CimomdPluginTrust : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        if (::geteuid() != 0) GTEST_SKIP() << "root's loading is what is checked";
        const struct passwd* pw = ::getpwnam("nobody");
        if (pw == nullptr) GTEST_SKIP() << "no user nobody to stand for the service account";
        other = pw->pw_uid;
        ASSERT_EQ(0, ::chown(svc.path().c_str(), other, pw->pw_gid));
    }

    // Adds the plug-in at the end of the folder, starts cimomd on it and
    // checks that the working plug-in serves; returns the log.
    std::string startWith(const std::string& folder)
    {
        std::filesystem::copy_file(GOOD_PLUGIN, folder + "/libcimomtest_provider.so");
        daemon.config["cimomd.provider_dir"] = folder;
        EXPECT_TRUE(daemon.start()) << daemon.lastError;
        if (!daemon.running()) return daemon.lastError;
        ClientCIMOMHandle client(("unix:" + daemon.socketPath()).c_str());
        cimomtest::installTestSchema(client, "root/cimv2");
        CIMParamValueArray out;
        client.invokeMethod(
            "root/cimv2", CIMObjectPath("Test_Calculator", "root/cimv2"), "Add",
            {CIMParamValue("A", CIMValue(UInt32(20))), CIMParamValue("B", CIMValue(UInt32(22)))},
            out);
        EXPECT_EQ(getParamValue(out, "Sum").toString(), "42") << "the good plug-in serves";
        const std::string log = daemon.logText();
        EXPECT_EQ(daemon.stop(), 0) << "no crash";
        return log;
    }

    uid_t other = 0;
    testsupport::TempDir plugins{"trust-plugins", 0755};
    testsupport::TempDir svc{"trust-svc", 0755};  // the service account's folder
    e2e::CimomdProcess daemon;
};

TEST_F(CimomdPluginTrust, APluginOthersCanChangeOrThatDoesNotCheckOutIsRefusedByName)
{
    const std::string uid = std::to_string(other);
    const struct
    {
        const char* file;
        std::string reason;
        const char* why;
    } cases[] = {
        {"libaaa_owned.so",
         "refusing the plug-in " + plugins.file("libaaa_owned.so") + " (mode 0755): owned by uid " +
             uid,
         "a plug-in the service account owns"},
        {"libaab_linked.so",
         "refusing the plug-in " + plugins.file("libaab_linked.so") + ": its folder " + svc.path() +
             " (mode 0755) is owned by uid " + uid,
         "a plug-in linked from the service account's folder"},
        {"libaac_zeros.so", "not a whole shared object: its dynamic section names no symbol table",
         "a tail of zeros"},
        {"libaad_garbage.so", "not a whole shared object: ", "a tail of garbage"},
    };
    daemon.createNameSpace("root/cimv2");
    std::filesystem::copy_file(GOOD_PLUGIN, plugins.file("libaaa_owned.so"));
    ASSERT_EQ(0, ::chown(plugins.file("libaaa_owned.so").c_str(), other, 0));
    std::filesystem::copy_file(GOOD_PLUGIN, svc.file("libaab_linked.so"));
    (void)plugins.symlink("libaab_linked.so", svc.file("libaab_linked.so"));
    writeSpoiledPluginTail(plugins.file("libaac_zeros.so"), true);
    writeSpoiledPluginTail(plugins.file("libaad_garbage.so"), false);
    const std::string log = startWith(plugins.path());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string path = plugins.file(c.file);
        const std::size_t skipped = log.find("skipping plug-in " + path + ": ");
        ASSERT_NE(skipped, std::string::npos) << log;
        EXPECT_NE(log.find(c.reason, skipped), std::string::npos) << log;
        const std::string name = std::string(c.file).substr(3, std::string(c.file).size() - 6);
        EXPECT_EQ(log.find("loaded plug-in " + name), std::string::npos) << log;
    }
    EXPECT_NE(log.find("loaded plug-in cimomtest_provider"), std::string::npos) << log;
}

// A provider folder the service account owns: cimomd does not start,
// naming the setting and the folder.
TEST_F(CimomdPluginTrust, AProviderFolderOthersCanChangeEndsTheStart)
{
    std::filesystem::copy_file(GOOD_PLUGIN, svc.file("libcimomtest_provider.so"));
    daemon.config["cimomd.provider_dir"] = svc.path();
    EXPECT_FALSE(daemon.start());
    EXPECT_NE(
        daemon.lastError.find("cimomd.provider_dir: refusing the provider folder " + svc.path() +
                              " (mode 0755): owned by uid " + std::to_string(other)),
        std::string::npos)
        << daemon.lastError;
}
}  // namespace

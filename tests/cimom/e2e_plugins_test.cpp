// cimomd for real with broken plug-ins in its folder: a file that is not a
// whole shared object (cut short, empty, garbage) is named in the log and
// skipped before the dynamic loader maps it, and the others serve; without a
// plug-in serving the class of the client's actions, held by its repository,
// cimomd does not start at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "TestSchema.h"
#include "base/Exec.h"
#include "cimom/CIMOMEngine.h"
#include "e2e_cimomd_helper.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "wbem/CIMClass.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CentralProvider.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

namespace
{

const std::string TEST_PLUGIN =
    testsupport::testPath("CIMOM_TEST_PLUGIN_DIR") + "/libcimomtest_provider.so";

// The first SIZE bytes of FROM in a new file TO: a copy cut short.
void writeCut(const std::string& from, const std::string& to, std::size_t size)
{
    std::ifstream in(from, std::ios::binary);
    std::string bytes(size, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    ASSERT_EQ(static_cast<std::size_t>(in.gcount()), size) << from << " is smaller";
    testsupport::writeFile(to, bytes, 0755);
}

// What "broken" stands for in a provider folder.
enum class Broken
{
    cut,      // the first 20,000 bytes of a working plug-in
    empty,    // 0 bytes
    garbage,  // text that is no ELF file at all
};

void writeBroken(Broken kind, const std::string& path)
{
    switch (kind)
    {
        case Broken::cut:
            writeCut(TEST_PLUGIN, path, 20000);
            break;
        case Broken::empty:
            testsupport::writeFile(path, "", 0755);
            break;
        case Broken::garbage:
            testsupport::writeFile(path, std::string(4096, 'x') + "\n", 0755);
            break;
    }
}

// Each broken file sorts before the working plug-in, so that it is the first
// the daemon loads: it is skipped with its name and the reason, and the
// plug-in after it serves.
TEST(CimomdPlugins, AFileThatIsNoWholeSharedObjectIsSkippedWithItsNameAndTheOthersServe)
{
    if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
    struct Case
    {
        Broken kind;
        const char* reason;  // in the log line that skips it
        const char* why;
    } cases[] = {
        {Broken::cut, "past its end (20000 bytes)", "a plug-in cut short by a full disk"},
        {Broken::empty, "the file is empty", "a 0-byte plug-in"},
        {Broken::garbage, "no ELF header", "a file of garbage"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        e2e::CimomdProcess daemon;
        daemon.createNameSpace("root/cimv2");
        testsupport::TempDir plugins("broken-plugins");
        const std::string broken = plugins.file("libaaa_broken.so");
        writeBroken(c.kind, broken);
        std::filesystem::copy_file(TEST_PLUGIN, plugins.file("libcimomtest_provider.so"));
        daemon.config["cimomd.provider_dir"] = plugins.path();
        ASSERT_TRUE(daemon.start()) << daemon.lastError;

        ClientCIMOMHandle client(("unix:" + daemon.socketPath()).c_str());
        cimomtest::installTestSchema(client, "root/cimv2");
        CIMParamValueArray out;
        client.invokeMethod(
            "root/cimv2", CIMObjectPath("Test_Calculator", "root/cimv2"), "Add",
            {CIMParamValue("A", CIMValue(UInt32(20))), CIMParamValue("B", CIMValue(UInt32(22)))},
            out);
        EXPECT_EQ(getParamValue(out, "Sum").toString(), "42") << "the plug-in after it serves";

        const std::string log = daemon.logText();
        const std::size_t named = log.find("loading plug-in aaa_broken from " + broken);
        const std::size_t skipped =
            log.find("skipping plug-in " + broken + ": not a whole shared object: ");
        ASSERT_NE(named, std::string::npos) << log;
        ASSERT_NE(skipped, std::string::npos) << log;
        EXPECT_LT(named, skipped) << "named before it is looked at";
        EXPECT_NE(log.find(c.reason, skipped), std::string::npos) << log;
        EXPECT_NE(log.find("loaded plug-in cimomtest_provider"), std::string::npos) << log;
        EXPECT_EQ(daemon.stop(), 0);
    }
}

class CimomdWithoutCentralProvider : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        m_dir.mkdir("providers");
        m_dir.mkdir("run");
        // The class of the client's actions, as an installation compiles it
        // into the repository before the first start.
        CIMOMEngine::Options o;
        o.repositoryPath = repository();
        CIMOMEngineRef engine(new CIMOMEngine(o));
        engine->createNameSpace(CENTRAL_PROVIDER_NAMESPACE);
        engine->createClass(CENTRAL_PROVIDER_NAMESPACE, CIMClass(CIMName(CENTRAL_PROVIDER_CLASS)));
        engine->shutdown();
    }
    // cimomd (-f unless detached) on the provider folder; its log on
    // standard error.
    base::Exec::Result run(bool detached = false)
    {
        const std::string conf = m_dir.write(
            "cimomd.conf",
            "cimomd.socket_path = " + socketPath() + "\ncimomd.repository = " + repository() +
                "\ncimomd.pid_file = " + pidFile() + "\ncimomd.provider_dir = " + providers() +
                "\ncimomd.client_users = root\n"
                "log.main.type = stderr\n",
            0600);
        base::Exec::Options o;
        o.environment = base::StringArray{"PATH=/usr/bin:/bin"};
        o.timeLimit = std::chrono::seconds(20);
        base::StringArray argv{e2e::cimomdBinary().c_str(), "-c", conf.c_str()};
        if (!detached) argv.push_back("-f");
        return base::Exec::run(argv, o);
    }
    std::string providers() const { return m_root + "/providers"; }
    std::string central() const { return providers() + "/lib" + CENTRAL_PROVIDER_PLUGIN + ".so"; }
    std::string repository() const { return m_root + "/repository.db"; }
    std::string socketPath() const { return m_root + "/run/cimomd.socket"; }
    std::string pidFile() const { return m_root + "/run/cimomd.pid"; }

    testsupport::TempDir m_dir{"cimomd-central"};
    const std::string m_root = m_dir.path();
};

// An empty folder, a central provider of 0 bytes or cut short, or a folder
// whose plug-ins serve other classes: the start ends with status 1 and the
// reason on standard error, detached too, and leaves no socket or pid file.
TEST_F(CimomdWithoutCentralProvider, TheStartIsRefusedWithTheReasonOnTheTerminal)
{
    struct Case
    {
        std::function<void()> prepare;
        bool detached;
        const char* why;
    } cases[] = {
        {[] {}, false, "an empty provider folder"},
        {[this] { writeBroken(Broken::empty, central()); }, false, "a 0-byte central provider"},
        {[this] { writeBroken(Broken::cut, central()); }, true,
         "a central provider cut short, detaching"},
        {[this]
         { std::filesystem::copy_file(TEST_PLUGIN, providers() + "/libcimomtest_provider.so"); },
         false, "only plug-ins of other classes"},
    };
    const std::string message = std::string("cimomd: no plug-in serves ") + CENTRAL_PROVIDER_CLASS +
                                ", the class of the client's actions: the central provider " +
                                central() + " is missing or did not load";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::filesystem::remove_all(providers());
        std::filesystem::create_directory(providers());
        c.prepare();
        const base::Exec::Result r = run(c.detached);
        EXPECT_FALSE(r.timedOut) << "it did not serve";
        EXPECT_EQ(r.status.exitStatus(), 1);
        EXPECT_NE(r.errorOutput.toStdString().find(message), std::string::npos) << r.errorOutput;
        EXPECT_NE(::access(socketPath().c_str(), F_OK), 0) << "no socket";
        EXPECT_NE(::access(pidFile().c_str(), F_OK), 0) << "no pid file";
    }
}

}  // namespace

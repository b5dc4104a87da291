// The indication listener on a unix socket: export requests sent with curl
// reach the callback with their listener path, malformed ones get HTTP
// errors, foreign users are turned away, and nothing reaches the callback
// after shutdownHttpServer.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/Socket.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMXML.h"
#include "wbem/CIMXMLListener.h"
#include "wbem/ConfigOpts.h"

using namespace wbem;

namespace
{

// Stands in for a real indication consumer: each delivery is kept as a class name and path pair.
// The mutex guards the vector because deliveries run on the listener's side while the test body
// runs on its own thread.
class Recorder : public CIMListenerCallback
{
public:
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> seen;  // class, path
    std::atomic<bool> fail{false};

protected:
    void doIndicationOccurred(CIMInstance& indication, const String& listenerPath) override
    {
        // Thrown before anything is recorded, so a refused indication leaves no entry in seen.
        if (fail) throw std::runtime_error("callback refuses");
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace_back(indication.getClassName().c_str(), listenerPath.c_str());
    }
};

struct ListenerFixture : ::testing::Test
{
    // Declared first because dir is initialised from it, and because members are destroyed in
    // reverse order, so the directory outlives the listener.
    testsupport::TempDir tmp{"wexcm-listener"};
    std::string dir = tmp.path();
    std::string socket;
    // Raw pointer kept only so tests can reach seen and fail; callback is built from it and must
    // therefore follow it.
    Recorder* recorder = new Recorder;
    CIMListenerCallbackRef callback{recorder};
    std::unique_ptr<CIMXMLListener> listener;

    void SetUp() override
    {
        socket = dir + "/listenersocket";
        ConfigFile::ConfigMap items;
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_HTTP_PORT_opt, "-1");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_HTTPS_PORT_opt, "-1");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_MAX_CONNECTIONS_opt, "10");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt, socket.c_str());
        ConfigFile::setConfigItem(items, ConfigOpts::ALLOW_ANONYMOUS_opt, "true");
        // The authenticator reference is empty and anonymous access is switched on above, since
        // the curl calls send no credentials.
        listener = std::make_unique<CIMXMLListener>(items, callback, AuthenticatorIFCRef());
    }
    void TearDown() override { listener.reset(); }
    // Writes an encoded export request to a file named after the class, for example
    // CIM_InstCreation.xml, and returns its path. A second call with the same class overwrites the
    // file.
    std::string exportBody(const char* cls)
    {
        CIMXMLRequest req;
        req.operation = CIMXMLRequest::EXPORT_INDICATION;
        CIMInstance ind{CIMName(cls)};
        ind.setProperty("IndicationIdentifier", CIMValue(String("1")));
        req.instance = ind;
        std::string file = dir + "/" + cls + ".xml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before curl reads it.
        std::ofstream(file) << req.encode().c_str();
        return file;
    }
    // Posts FILE to PATH; returns the HTTP status code.
    std::string post(const std::string& file, const std::string& path, const std::string& headers)
    {
        // The body is discarded and only the status code is printed; curl prints 000 when no HTTP
        // answer arrives. The pieces go into a shell command unquoted, so headers must bring their
        // own quoting and the paths must hold no spaces.
        return testsupport::runOutput(
            "timeout 20 curl -s -o /dev/null -w '%{http_code}' --unix-socket " + socket + " " +
            headers + " --data-binary @" + file + " http://localhost" + path);
    }
};

const std::string kExportHeaders =
    "-H 'Content-Type: application/xml; charset=\"utf-8\"' -H 'CIMExport: MethodRequest' "
    "-H 'CIMExportMethod: ExportIndication'";

}  // namespace

TEST_F(ListenerFixture, ExportsReachTheCallbackWithTheirListenerPath)
{
    // Each post waits for its answer before the next starts, which fixes the order of the entries
    // checked below.
    EXPECT_EQ(post(exportBody("CIM_InstCreation"), "/software", kExportHeaders), "200");
    EXPECT_EQ(post(exportBody("CIM_InstDeletion"), "/policy", kExportHeaders), "200");
    std::lock_guard<std::mutex> lock(recorder->mutex);
    ASSERT_EQ(recorder->seen.size(), 2u);
    EXPECT_EQ(recorder->seen[0],
              (std::pair<std::string, std::string>{"CIM_InstCreation", "/software"}));
    EXPECT_EQ(recorder->seen[1],
              (std::pair<std::string, std::string>{"CIM_InstDeletion", "/policy"}));

    struct stat st
    {
    };
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    // The mask drops the file type bits, so a socket mode of 0140600 compares as 0600: read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ListenerFixture, MalformedRequestsGetHTTPErrorsAndTheListenerKeepsServing)
{
    std::string good = exportBody("CIM_InstCreation");
    std::string junk = dir + "/junk.xml";
    std::ofstream(junk) << "<CIM><MESSAGE";
    std::string notExport = dir + "/op.xml";
    {
        // Well-formed CIM-XML sent with correct export headers, so the body's operation is the
        // only reason left to refuse it.
        CIMXMLRequest op;
        op.operation = CIMXMLRequest::ENUMERATE_CLASS_NAMES;
        op.nameSpace = "root/cimv2";
        std::ofstream(notExport) << op.encode().c_str();
    }
    struct Case
    {
        std::string file, headers, status;
        const char* why;
    } cases[] = {
        {junk, kExportHeaders, "400", "not XML"},
        {notExport, kExportHeaders, "400", "an operation, not an export"},
        {good,
         "-H 'Content-Type: text/plain' -H 'CIMExport: MethodRequest' -H 'CIMExportMethod: "
         "ExportIndication'",
         "415", "content type"},
        {good, "-H 'Content-Type: application/xml' -H 'CIMExportMethod: ExportIndication'", "400",
         "no CIMExport"},
        {good,
         "-H 'Content-Type: application/xml' -H 'CIMExport: MethodRequest' -H 'CIMExportMethod: "
         "Other'",
         "400", "method header mismatch"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(post(c.file, "/software", c.headers), c.status);
    }
    EXPECT_TRUE(recorder->seen.empty());
    recorder->fail = true;
    EXPECT_EQ(post(good, "/software", kExportHeaders), "200")
        << "a failing callback is a CIM error answer";
    recorder->fail = false;
    EXPECT_EQ(post(good, "/software", kExportHeaders), "200");
    // Only the last post counts: the five cases never reached the callback, and the failing call
    // threw before recording.
    EXPECT_EQ(recorder->seen.size(), 1u);
}

TEST_F(ListenerFixture, OtherUsersAreRefusedAndShutdownEndsDelivery)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ::chmod(dir.c_str(), 0755);
    ::chmod(socket.c_str(), 0666);  // so that only the peer check can refuse
    std::string body = exportBody("CIM_InstCreation");
    ::chmod(body.c_str(), 0644);
    // The child gives up root while the parent keeps it. Its exit status carries the result: 0 for
    // refused, 1 for any other answer, 3 if the user could not be changed.
    pid_t pid = ::fork();
    if (pid == 0)
    {
        if (::setuid(65534) != 0) ::_exit(3);
        std::string code = post(body, "/software", kExportHeaders);
        ::_exit(code == "000" ? 0 : 1);  // closed without an answer
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Both checks are needed, because the exit code means nothing if a signal ended the child.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // This looks at the parent's recorder, the one the listener delivers to; the child only had a
    // copy.
    EXPECT_TRUE(recorder->seen.empty());

    listener->shutdownHttpServer();
    EXPECT_EQ(post(body, "/software", kExportHeaders), "000");
    EXPECT_TRUE(recorder->seen.empty());
    listener->shutdownHttpServer();  // idempotent
}

TEST(CIMXMLListenerSettings, InvalidSettingsAreRefused)
{
    CIMListenerCallbackRef cb(new Recorder);
    struct Case
    {
        const char* key;
        const char* value;
        const char* why;
    } cases[] = {
        {ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt, "", "unix socket without a name"},
        {ConfigOpts::HTTP_SERVER_HTTPS_PORT_opt, "5989", "TLS port"},
        {ConfigOpts::HTTP_SERVER_HTTP_PORT_opt, "port", "port not a number"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        ConfigFile::ConfigMap items;
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt,
                                  "/tmp/wexcm-listener-unused.sock");
        // Applied last, over otherwise usable settings, so each case spoils one thing. The first
        // case reuses the filename key set just above and relies on the later value winning.
        ConfigFile::setConfigItem(items, c.key, c.value);
        EXPECT_THROW(CIMXMLListener(items, cb), CIMException);
    }
}

// Slow peers on the listener's TCP port (a byte a second) fill its places
// there only: exports over the unix socket are still delivered.
TEST_F(ListenerFixture, SlowTCPPeersNeverTakeTheUnixSocketsPlaces)
{
    // The listener from SetUp uses the same socket path, so it must go before its replacement is
    // built.
    listener.reset();
    ConfigFile::ConfigMap items;
    // Port 0 lets the system pick a free port, which getTCPPort reports afterwards.
    ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_HTTP_PORT_opt, "0");
    // A limit of two is exactly what the two slow threads use up.
    ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_MAX_CONNECTIONS_opt, "2");
    ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt, socket.c_str());
    listener = std::make_unique<CIMXMLListener>(items, callback, AuthenticatorIFCRef());
    const base::UInt16 port = static_cast<base::UInt16>(listener->getTCPPort());
    const std::string head = "POST / HTTP/1.1\r\nHost: h\r\n";
    std::atomic<bool> stop{false};
    std::vector<std::thread> slow;
    slow.reserve(2);
    for (int i = 0; i < 2; ++i)
        slow.emplace_back(
            [&]
            {
                base::Socket s;
                s.connect(base::SocketAddress::getByName("127.0.0.1", port));
                // The head is 26 bytes and lacks the final blank line, so at a byte a second each
                // connection stays busy for about 26 seconds without completing a request.
                for (std::size_t b = 0; b < head.size() && !stop; ++b)
                {
                    s.write(&head[b], 1);
                    // Ten short sleeps instead of one long one let the thread notice stop within
                    // about a tenth of a second.
                    for (int t = 0; t < 10 && !stop; ++t)
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            });
    // The third TCP peer finds the port full (503) once both slow ones are in.
    std::string status;
    // Early probes may arrive before both slow peers are connected and get another answer, hence
    // up to 100 tries.
    for (int i = 0; i < 100 && status != "503"; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status = testsupport::runOutput("timeout 20 curl -s -o /dev/null -w '%{http_code}' " +
                                        kExportHeaders + " --data-binary @" +
                                        exportBody("CIM_InstModification") +
                                        " http://127.0.0.1:" + std::to_string(port) + "/tcp");
    }
    // EXPECT rather than ASSERT: returning here would destroy threads that are still joinable,
    // which terminates the program.
    EXPECT_EQ(status, "503");
    EXPECT_EQ(post(exportBody("CIM_InstCreation"), "/software", kExportHeaders), "200");
    // Set before joining, or the joins would wait for the rest of the slow heads.
    stop = true;
    for (auto& t : slow) t.join();
    std::lock_guard<std::mutex> lock(recorder->mutex);
    ASSERT_FALSE(recorder->seen.empty());
    // Only the last entry is checked, since an early TCP probe may have been delivered as
    // CIM_InstModification.
    EXPECT_EQ(recorder->seen.back(),
              (std::pair<std::string, std::string>{"CIM_InstCreation", "/software"}));
}

// cimomd for real delivering indications to listeners on unix sockets whose
// path changes under it: an indication goes only to the socket of the
// receiver it was shaped for, never through a link, and never to a socket
// that changed hands between its raise and its delivery.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "e2e_cimomd_helper.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "wbem/CIMXMLListener.h"
#include "wbem/ClientCIMOMHandle.h"
#include "wbem/ConfigOpts.h"

using namespace wbem;
using namespace std::chrono_literals;

namespace
{

const String NS("root/cimv2");
constexpr uid_t SERVICE_UID = 65534;  // the account whose folder holds the socket
constexpr uid_t OTHER_UID = 1000;     // someone else

// A CIM-XML listener on a unix socket at PATH recording the Id of each
// indication's source instance. With holdFirst its answer to the first one
// waits until release(), so that the daemon's next delivery to it waits too.
class Listener : public CIMListenerCallback
{
public:
    Listener(const std::string& path, bool holdFirst) : m_hold(holdFirst)
    {
        ConfigFile::ConfigMap items;
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_HTTP_PORT_opt, "-1");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true");
        ConfigFile::setConfigItem(items, ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt, path.c_str());
        m_listener = CIMXMLListenerRef(new CIMXMLListener(items, CIMListenerCallbackRef(this)));
    }
    void stop()
    {
        release();
        m_listener->shutdownHttpServer();
        m_listener = CIMXMLListenerRef();
    }
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_ids;
    }
    // Waits (bounded) until an indication about ID arrived.
    bool waitFor(const std::string& id)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(
            lock, 60s, [&] { return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end(); });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = false;
        m_cond.notify_all();
    }

protected:
    void doIndicationOccurred(CIMInstance& indication, const String&) override
    {
        CIMInstance source;
        indication.getPropertyValue("SourceInstance").get(source);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_ids.emplace_back(source.getPropertyValue("Id").toString().c_str());
        m_cond.notify_all();
        m_cond.wait_for(lock, 60s, [&] { return !m_hold; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_hold;
    std::vector<std::string> m_ids;
    CIMXMLListenerRef m_listener;
};

class CimomdDelivery : public ::testing::Test
{
protected:
    e2e::CimomdProcess daemon;
    ClientCIMOMHandleRef client;
    testsupport::TempDir shared{"delivery", 0755};  // every account reaches below it

    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give sockets to other accounts";
        daemon.createNameSpace(NS.c_str());
        // What an account other than root receives: what it may read.
        daemon.config["cimomd.client_user_rights"] = "read:root/cimv2";
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        client =
            ClientCIMOMHandleRef(new ClientCIMOMHandle(("unix:" + daemon.socketPath()).c_str()));
        cimomtest::installTestSchema(*client, NS);
    }
    // A handler root installs (no Owner: its receiver is the account owning
    // the socket at DESTINATION) for every creation of a Test_Base.
    void subscribe(const std::string& socket)
    {
        cimomtest::subscribe(*client, NS, "listener",
                             "SELECT * FROM CIM_InstCreation WHERE SourceInstance ISA Test_Base",
                             "CIM_IndicationHandlerCIMXML", ("unix:" + socket + ":/x").c_str());
    }
    void create(const std::string& id)
    {
        CIMInstance i{CIMName("Test_Base")};
        i.setProperty("Id", CIMValue(String(id.c_str())));
        i.setProperty("Count", CIMValue(UInt32(1)));
        client->createInstance(NS, i);
    }
};

// The socket changes hands between the raise of an indication and its
// delivery (the delivery before it holds the queue): the indication shaped
// for the first owner is dropped with the reason, not sent to the second;
// what is raised after the change goes to the second.
TEST_F(CimomdDelivery, AnIndicationGoesOnlyToTheReceiverItWasShapedFor)
{
    const std::string socket = shared.file("listenersocket");
    auto* first = new Listener(socket, true);
    CIMListenerCallbackRef keepFirst(first);
    ASSERT_EQ(::chown(socket.c_str(), SERVICE_UID, SERVICE_UID), 0);
    subscribe(socket);

    create("held");  // its delivery waits in the first listener
    ASSERT_TRUE(first->waitFor("held")) << daemon.logText();
    create("shaped-for-the-first");  // queued behind it, for the first owner

    const std::string spare = shared.file("spare");
    auto* second = new Listener(spare, false);
    CIMListenerCallbackRef keepSecond(second);
    ASSERT_EQ(::chown(spare.c_str(), OTHER_UID, OTHER_UID), 0);
    ASSERT_EQ(::rename(spare.c_str(), socket.c_str()), 0) << "the socket changes hands";
    first->release();

    ASSERT_TRUE(testsupport::waitFor(
        [&]
        {
            return daemon.logText().find("the socket is not its receiver's (it belongs to uid " +
                                         std::to_string(OTHER_UID) +
                                         ", the indication to unix uid " +
                                         std::to_string(SERVICE_UID) + ")") != std::string::npos;
        },
        60))
        << daemon.logText();
    create("shaped-for-the-second");
    EXPECT_TRUE(second->waitFor("shaped-for-the-second")) << daemon.logText();
    EXPECT_EQ(second->received(), std::vector<std::string>{"shaped-for-the-second"});
    EXPECT_EQ(first->received(), std::vector<std::string>{"held"});
    first->stop();
    second->stop();
}

// The service account swaps its socket for a link to another user's socket
// and back, as fast as it can, while indications are raised for it: each
// one reaches the account's own socket or is dropped, none the other's.
TEST_F(CimomdDelivery, ASocketSwappedForALinkNeverLeadsToAnotherUsersSocket)
{
    const std::string folder = shared.mkdir("wexcmd");
    ASSERT_EQ(::chown(folder.c_str(), SERVICE_UID, SERVICE_UID), 0);
    const std::string socket = folder + "/listenersocket";
    const std::string own = folder + "/own";
    auto* account = new Listener(own, false);
    CIMListenerCallbackRef keepAccount(account);
    ASSERT_EQ(::chown(own.c_str(), SERVICE_UID, SERVICE_UID), 0);
    const std::string otherFolder = shared.mkdir("other");
    const std::string otherSocket = otherFolder + "/socket";
    auto* other = new Listener(otherSocket, false);
    CIMListenerCallbackRef keepOther(other);
    ASSERT_EQ(::chown(otherSocket.c_str(), OTHER_UID, OTHER_UID), 0);
    ASSERT_EQ(::chmod(otherSocket.c_str(), 0666), 0) << "anyone may connect to it";
    ASSERT_EQ(::link(own.c_str(), socket.c_str()), 0);
    subscribe(socket);

    // The account's swapper: a link, then its own socket again, in place of
    // the socket, until told to stop (bounded to 2 minutes).
    const std::string stop = shared.file("stop");
    std::string swapped;
    std::thread swapper(
        [&]
        {
            swapped = testsupport::asUser(
                SERVICE_UID, SERVICE_UID,
                [&]
                {
                    const std::string link = folder + "/link";
                    const std::string again = folder + "/again";
                    const auto end = std::chrono::steady_clock::now() + 120s;
                    long rounds = 0;
                    while (::access(stop.c_str(), F_OK) != 0 &&
                           std::chrono::steady_clock::now() < end)
                    {
                        if (::symlink(otherSocket.c_str(), link.c_str()) != 0 ||
                            ::rename(link.c_str(), socket.c_str()) != 0 ||
                            ::link(own.c_str(), again.c_str()) != 0 ||
                            ::rename(again.c_str(), socket.c_str()) != 0)
                            return std::string("swap failed: ") + std::strerror(errno);
                        ++rounds;
                    }
                    return std::string(rounds > 0 ? "swapped" : "never swapped");
                });
        });
    for (int i = 0; i < 200; ++i) create("swap" + std::to_string(i));
    testsupport::writeFile(stop, "", 0644);
    swapper.join();
    EXPECT_EQ(swapped, "swapped");

    // Once the socket is the account's again, one more: when it arrives every
    // delivery before it (in order, one handler) has been made or dropped.
    create("last");
    EXPECT_TRUE(account->waitFor("last")) << daemon.logText();
    EXPECT_EQ(other->received(), std::vector<std::string>{}) << "nothing through the link";
    account->stop();
    other->stop();
}

}  // namespace

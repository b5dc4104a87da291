// cimomd for real, asked by a hostile local user or TCP client: the TCP user
// (read grant everywhere) and a client user on the socket try other
// spellings of a namespace, requests refused on their headers and large
// refused bodies; the secrets stay in, the memory stays bounded and the
// daemon answers the next request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "CimomTestUtil.h"
#include "e2e_cimomd_helper.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

namespace
{

const char* const KEY_NS = "kovo/ccm/LocationServices";
const char* const KEY_TEXT = "-----BEGIN PRIVATE KEY----- e2e secret";

int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    return bound ? ntohs(a.sin_port) : -1;
}

// A cimomd with a client user (nobody) and a TCP user, both with their
// default rights unless a test changes them before start().
class HostileCallers : public ::testing::Test
{
protected:
    e2e::CimomdProcess daemon;
    int port = -1;
    std::string tcpUrl;
    std::string socketUrl;

    void SetUp() override
    {
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        port = freePort();
        daemon.config["cimomd.client_users"] = "nobody";
        daemon.config["cimomd.socket_group"] = "nogroup";
        daemon.config["cimomd.http_port"] = std::to_string(port);
        daemon.config["cimomd.http_user"] = "tools";
        daemon.config["cimomd.http_password"] = "Tools-pass1";
        tcpUrl = "http://tools:Tools-pass1@127.0.0.1:" + std::to_string(port);
        socketUrl = "unix:" + daemon.socketPath();
    }
    void start()
    {
        ASSERT_TRUE(daemon.start()) << daemon.lastError;
        ::chmod(daemon.root().c_str(), 0755);
        ::chmod((daemon.root() + "/run").c_str(), 0755);
    }
    ClientCIMOMHandleRef root() const
    {
        return ClientCIMOMHandleRef(new ClientCIMOMHandle(socketUrl.c_str()));
    }
    // BODY run by the TCP user (TCP) or by nobody on the socket.
    std::string as(bool tcp, const std::function<std::string(CIMOMHandleIFC&)>& body) const
    {
        auto run = [&]
        {
            ClientCIMOMHandle h((tcp ? tcpUrl : socketUrl).c_str());
            h.getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
            return body(h);
        };
        return tcp ? e2e::asUser(0, 0, run) : e2e::asUser(65534, 65534, run);
    }
    // True when root still gets an answer.
    bool answers() const
    {
        try
        {
            return !root()->enumClassNamesA("root/cimv2", "").empty();
        }
        catch (const std::exception&)
        {
            return false;
        }
    }
};

// What a reader got of the client's certificate: "cert" once per instance
// with its certificate, "KEY" for each private key value; "none" for none.
std::string seen(const CIMInstanceArray& found)
{
    std::string text;
    for (const CIMInstance& i : found)
    {
        if (!i.getPropertyValue("Certificate").isNull()) text += "cert ";
        if (!i.getPropertyValue("PrivateKey").isNull()) text += "KEY ";
    }
    return text.empty() ? std::string("none") : text;
}

}  // namespace

TEST_F(HostileCallers, NoSpellingOfTheKeysNamespaceReadsThePrivateKey)
{
    daemon.config["cimomd.client_user_rights"] = std::string("read:") + KEY_NS;
    daemon.createNameSpace(KEY_NS);
    daemon.createNameSpace("root/cimv2");
    start();
    // The class as an older schema declares it: without the Secret
    // qualifier, so only the configured secret rule keeps the key in.
    root()->createClass(
        KEY_NS,
        cimomtest::makeClass("ClientSelfSignedCert", "",
                             {cimomtest::prop("Certificate", CIMDataType::STRING, false, true),
                              cimomtest::prop("PrivateKey", CIMDataType::STRING)}));
    root()->createClass("root/cimv2", cimomtest::makeClass("Test_Any", "", {}));
    CIMInstance cert{CIMName("ClientSelfSignedCert")};
    cert.setProperty("Certificate", CIMValue(String("3082AB")));
    cert.setProperty("PrivateKey", CIMValue(String(KEY_TEXT)));
    root()->createInstance(KEY_NS, cert);

    const char* const spellings[] = {
        "kovo/ccm/LocationServices",       "kovo/ccm/LocationServices/",
        "kovo//ccm/LocationServices",      "kovo\\ccm\\LocationServices",
        "\\kovo\\ccm\\LocationServices\\", "KOVO/CCM/locationservices/",
        "/kovo/ccm//LocationServices",
    };
    using Read = std::function<CIMInstanceArray(CIMOMHandleIFC&, const String&)>;
    const std::pair<const char*, Read> reads[] = {
        {"enumerate", [](CIMOMHandleIFC& h, const String& ns)
         { return h.enumInstancesA(ns, "ClientSelfSignedCert"); }},
        {"get",
         [](CIMOMHandleIFC& h, const String& ns)
         {
             CIMObjectPath p("ClientSelfSignedCert", ns);
             p.setKeyValue("Certificate", CIMValue(String("3082AB")));
             return CIMInstanceArray{h.getInstance(ns, p)};
         }},
        {"query", [](CIMOMHandleIFC& h, const String& ns)
         { return h.execQueryA(ns, "select * from ClientSelfSignedCert", "wql"); }},
        {"query on the key",
         [](CIMOMHandleIFC& h, const String& ns)
         {
             return h.execQueryA(
                 ns, "select * from ClientSelfSignedCert where PrivateKey IS NOT NULL", "wql");
         }},
    };
    for (const char* ns : spellings)
    {
        SCOPED_TRACE(ns);
        for (const auto& [what, read] : reads)
        {
            SCOPED_TRACE(what);
            for (const bool tcp : {true, false})
            {
                SCOPED_TRACE(tcp ? "the TCP user" : "a client user on the socket");
                const std::string got =
                    as(tcp, [&, &read = read](CIMOMHandleIFC& h) { return seen(read(h, ns)); });
                const bool onKey = std::string(what) == "query on the key";
                EXPECT_EQ(got, onKey ? "none" : "cert ") << "the certificate, never the key";
            }
        }
    }
    EXPECT_TRUE(answers());
    EXPECT_EQ(seen(root()->enumInstancesA(KEY_NS, "ClientSelfSignedCert")), "cert KEY ")
        << "root reads the key";
    EXPECT_EQ(daemon.logText().find(KEY_TEXT), std::string::npos);
}

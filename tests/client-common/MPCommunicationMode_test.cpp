// How the management point is reached, found by probing the test management
// point: direct, proxy over TLS, plain proxy; the proxy's root CA, trusted on
// first use and kept; the rule that TLS, once used, is never left.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "../http/LoopbackServer.h"
#include "MPTestSite.h"
#include "base/Clock.h"
#include "base/FileSystem.h"
#include "base/Time.h"
#include "client-common/CertificateOperations.h"
#include "client-common/MPExceptions.h"
#include "client-common/MPParameters.h"
#include "client-common/detail/ProxyRootCA.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "text/CIMPropertyHelpers.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/XMLNode.h"

using base::String;
using namespace OrvaneKovo;
using Targets = std::vector<std::string>;

namespace
{
const std::string SSL_PROBE = "HEAD https /WEXCM_MP_Proxy/mp_proxy.aspx";
const std::string PLAIN_PROBE = "HEAD http /WEXCM_MP_Proxy/mp_proxy.aspx";
const std::string MP_PROBE = "GET http /sms_mp/.sms_aut?mplist";
const std::string CHAIN = "GET https /WEXCM_MP_Proxy/get_proxy_cert_chain.aspx";

class Detection : public clienttest::MPTestSite
{
protected:
    MPParametersRef detect() { return getMPParameters(handle); }
    String storedRoot() { return detail::loadRootCACertFromRepository(handle); }
};
}  // namespace

TEST_F(Detection, DirectMP)
{
    const MPParametersRef p = detect();
    EXPECT_EQ(p->m_commMode, E_MP_DIRECT);
    EXPECT_FALSE(p->m_sslCtx);
    EXPECT_EQ(p->m_address.getPort(), mp.httpPort());
    EXPECT_EQ(p->m_host, testsupport::TestManagementPoint::LOOPBACK_FQDN);
    // The chain download runs a detection of its own first; its page is not
    // there, so the TLS probe runs without a trusted root and its handshake
    // fails before any request; with the secure port configured, that
    // failure never leads to the plain proxy.
    EXPECT_EQ(targets(), (Targets{SSL_PROBE, PLAIN_PROBE, MP_PROBE,
                                  "GET http /WEXCM_MP_Proxy/get_proxy_cert_chain.aspx", MP_PROBE}));
    EXPECT_TRUE(storedRoot().empty());
    EXPECT_EQ(getProxyMode(p), E_PROXY_ERROR);
    EXPECT_TRUE(targets().empty()) << "direct parameters ask nothing";
}

TEST_F(Detection, PlainProxyIsFoundAndReportedAsUnprotected)
{
    mp.set("mode", "proxy");
    const MPParametersRef p = detect();
    EXPECT_EQ(p->m_commMode, E_MP_PROXY);
    EXPECT_FALSE(p->m_sslCtx);
    EXPECT_EQ(p->m_address.getPort(), mp.httpPort());
    EXPECT_TRUE(log->hasMessage("is reached over plain HTTP", base::E_ERROR_LEVEL));
    EXPECT_TRUE(storedRoot().empty()) << "the root is kept only after TLS worked";
}

// First contact: the chain is downloaded, the TLS probe verified with its
// root succeeds, and the root is stored; the next call uses the stored root
// and downloads nothing.
TEST_F(Detection, ProxyOverTLSTrustsTheDownloadedRootOnceItWorked)
{
    mp.set("mode", "proxy-ssl");
    const MPParametersRef p = detect();
    EXPECT_EQ(p->m_commMode, E_MP_PROXY_SSL);
    ASSERT_TRUE(p->m_sslCtx);
    EXPECT_EQ(p->m_address.getPort(), mp.httpsPort());
    EXPECT_EQ(targets(), (Targets{SSL_PROBE, CHAIN, SSL_PROBE}));
    const String rootPem = storedRoot();
    X509* stored = detail::pemStringToX509(rootPem);
    X509* ca = detail::pemStringToX509(base::FileSystem::getFileContents(mp.file("tls_ca.pem")));
    EXPECT_EQ(X509_cmp(stored, ca), 0) << "the last certificate of the chain is the root";
    X509_free(stored);
    X509_free(ca);
    EXPECT_TRUE(log->hasMessage("getMPParameters() done: Have certs=0"));

    log->clear();
    EXPECT_EQ(detect()->m_commMode, E_MP_PROXY_SSL);
    EXPECT_EQ(targets(), (Targets{SSL_PROBE}));
    EXPECT_TRUE(log->hasMessage("getMPParameters() done: Have certs=1"));
    EXPECT_EQ(getProxyMode(p), E_PROXY_MIXED);
}

// Once a root is stored, every failure of the TLS probe is a refusal: a
// broken handshake, a certificate of another CA or name, any status but 200.
TEST_F(Detection, AfterTLSWorkedNoFailureFallsBackToPlainHTTP)
{
    mp.set("mode", "proxy-ssl");
    ASSERT_EQ(detect()->m_commMode, E_MP_PROXY_SSL);
    for (const char* fault : {"tls-untrusted", "tls-other-name", "ssl-probe-503", "ssl-probe-204"})
    {
        SCOPED_TRACE(fault);
        mp.setFault(fault);
        targets();
        EXPECT_THROW(detect(), MPProxyException);
        // No plain probe follows (the TLS ones look for a renewed root).
        for (const std::string& t : targets())
        {
            EXPECT_NE(t.find(" https "), std::string::npos) << t;
        }
    }
}

// The detected mode is kept for the configured time: later calls send
// nothing until it runs out, a changed configuration or a failed exchange
// detects again.
// Guards against: the full detection (and its chain download) before every
// action, two connect time-outs each time the secure port drops packets.
TEST_F(Detection, TheDetectedModeIsKeptForAWhile)
{
    base::TestClock clock(base::getClock().now());
    base::ClockScope clockScope(clock);
    configure("wexcm.mpe.mode_cache_seconds = 60\n");
    const MPParametersRef first = detect();
    EXPECT_EQ(first->m_commMode, E_MP_DIRECT);
    EXPECT_FALSE(targets().empty());
    clock.step(base::Time::TimeDuration::seconds(59));
    EXPECT_EQ(detect().getPtr(), first.getPtr());
    EXPECT_TRUE(targets().empty()) << "kept: nothing sent";
    clock.step(base::Time::TimeDuration::seconds(1));
    EXPECT_NE(detect().getPtr(), first.getPtr());
    EXPECT_FALSE(targets().empty()) << "run out: detected again";

    const MPParametersRef kept = detect();
    forgetMPParameters();  // what a failed exchange or action does
    EXPECT_NE(detect().getPtr(), kept.getPtr());
    EXPECT_FALSE(targets().empty());

    configure("wexcm.mpe.mode_cache_seconds = 60\nwexcm.mpe.allow_http_fallback = true\n");
    targets();
    detect();
    EXPECT_FALSE(targets().empty()) << "another configuration";
    configure("wexcm.mpe.mode_cache_seconds = 0\n");
    detect();
    EXPECT_FALSE(targets().empty()) << "0 keeps nothing";
}

// Before TLS has worked, a proxy whose certificate does not check out is
// not used over TLS, and detection goes on.
// Without the fallback setting a failed TLS probe never leads to the plain
// proxy while a secure port is configured (a peer on the path can always
// make the probe fail): only the management point itself, whose replies
// are signed, is tried. The setting restores the plain proxy.
TEST_F(Detection, BeforeTLSWorkedABadProxyCertificateIsNotUsed)
{
    struct Case
    {
        const char* fault;
        std::string host;
        const char* extra;
        MPCommunicationMode mode;
        const char* why;
    };
    const std::string fqdn = testsupport::TestManagementPoint::LOOPBACK_FQDN;
    const Case cases[] = {
        {"tls-other-name", fqdn, "", E_MP_DIRECT, "names another host"},
        {"", "127.0.0.1", "", E_MP_DIRECT, "the configured host is not fully qualified"},
        {"tls-other-name", fqdn, "wexcm.mpe.allow_http_fallback = true\n", E_MP_PROXY,
         "names another host, fallback allowed"},
        {"", "127.0.0.1", "wexcm.mpe.allow_http_fallback = yes\n", E_MP_PROXY,
         "not fully qualified, fallback allowed"},
    };
    mp.set("mode", "proxy-ssl");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        mp.setFault(c.fault);
        configure(c.extra, c.host);
        log->clear();
        EXPECT_EQ(detect()->m_commMode, c.mode);
        EXPECT_TRUE(storedRoot().empty());
        // Said (once for a host and port), not an error: a site without an SSL
        // proxy looks the same, and the management point itself is used.
        EXPECT_EQ(log->hasMessage("the MP proxy over insecure HTTP is not used (the setting "
                                  "wexcm.mpe.allow_http_fallback allows it)."),
                  c.mode == E_MP_DIRECT);
        EXPECT_FALSE(
            log->hasMessage("the MP proxy over insecure HTTP is not used", base::E_ERROR_LEVEL));
    }
    EXPECT_TRUE(log->hasMessage("must contain a FQDN in order to use SSL with the MP Proxy"));
    // At info level once for a host and port (the last said was another
    // host's), at debug level when it repeats.
    const char* const notUsed = "the MP proxy over insecure HTTP is not used";
    mp.setFault("tls-other-name");
    configure("", fqdn);
    for (const base::ELogLevel level : {base::E_INFO_LEVEL, base::E_DEBUG_LEVEL})
    {
        SCOPED_TRACE(level);
        forgetMPParameters();
        log->clear();
        EXPECT_EQ(detect()->m_commMode, E_MP_DIRECT);
        EXPECT_TRUE(log->hasMessage(notUsed, level));
        EXPECT_EQ(log->hasMessage(notUsed, base::E_INFO_LEVEL), level == base::E_INFO_LEVEL);
    }
}

namespace
{
// A TCP peer on loopback that accepts connections and hangs up at once,
// before any TLS: the handshake is broken off by the peer.
class HangingUpListener
{
public:
    HangingUpListener() : m_port(testsupport::freeLoopbackPort())
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(m_port));
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_fd, 8) != 0)
            ADD_FAILURE() << "listen: " << std::strerror(errno);
        m_thread = std::thread(
            [this]
            {
                for (;;)
                {
                    const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (c < 0) return;  // shut down
                    ::close(c);
                }
            });
    }
    ~HangingUpListener()
    {
        ::shutdown(m_fd, SHUT_RDWR);  // ends the accept
        m_thread.join();
        ::close(m_fd);
    }
    HangingUpListener(const HangingUpListener&) = delete;
    HangingUpListener& operator=(const HangingUpListener&) = delete;
    int port() const { return m_port; }

private:
    int m_port;
    int m_fd = -1;
    std::thread m_thread;
};
}  // namespace

// A TLS way that fails says why in the line that says it failed: the
// certificate's verify error, a peer that hung up in the handshake; nothing
// listening (no TLS proxy there) reads differently from a peer that refused
// TLS. When the management point cannot be reached either, the action's
// error names the TLS failure as well, not the plain port alone.
TEST_F(Detection, AFailedTLSWaySaysWhy)
{
    const httptest::LoopbackServer selfSigned({httptest::Step::close()}, 8, "selfsigned");
    const HangingUpListener hangsUp;
    const int closed = testsupport::freeLoopbackPort();
    struct Case
    {
        int securePort;
        const char* said;  // after "MPParameters: ", up to the port
        // What the line says of the cause; a peer that hangs up in the
        // handshake reads as a close, or as a reset when the client's hello
        // reached it before it closed (the kernel then answers with RST).
        std::vector<const char*> reasons;
        bool refused;  // nothing listens
        const char* why;
    };
    const Case cases[] = {
        {selfSigned.port(),
         "The TLS connection to the configured secure port ",
         {"certificate verification: self-signed certificate"},
         false,
         "a self-signed certificate"},
        {hangsUp.port(),
         "The TLS connection to the configured secure port ",
         {"failed: the peer closed the connection", "failed: Connection reset by peer"},
         false,
         "a peer that hangs up in the handshake"},
        {closed,
         "Nothing listens on the configured secure port ",
         {"Connection refused"},
         true,
         "a closed port"},
    };
    const int plainClosed = testsupport::freeLoopbackPort();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string port = std::to_string(c.securePort);
        configure("wexcm.mpe.secureport = " + port + "\n");
        log->clear();
        EXPECT_EQ(detect()->m_commMode, E_MP_DIRECT);
        const std::string line = std::string("MPParameters: ") + c.said + port;
        EXPECT_TRUE(log->hasMessage(line, base::E_INFO_LEVEL)) << line;
        const auto saysWhy = [&](const std::function<bool(const char*)>& says)
        { return std::any_of(c.reasons.begin(), c.reasons.end(), says); };
        EXPECT_TRUE(saysWhy([&](const char* r) { return log->hasMessage(r, base::E_INFO_LEVEL); }))
            << c.reasons.front();
        EXPECT_EQ(log->hasMessage("no TLS proxy there"), c.refused);

        // The management point's port closed as well.
        configure("wexcm.mpe.secureport = " + port +
                  "\nwexcm.mpe.port = " + std::to_string(plainClosed) + "\n");
        try
        {
            detect();
            ADD_FAILURE() << "connected";
        }
        catch (const base::Exception& e)
        {
            const std::string cause = base::causeOf(e);
            EXPECT_NE(
                cause.find("[127.0.0.1]:" + std::to_string(plainClosed) + ": Connection refused"),
                std::string::npos)
                << cause;
            if (!c.refused)
            {
                EXPECT_TRUE(
                    saysWhy([&](const char* r) { return cause.find(r) != std::string::npos; }))
                    << cause;
                EXPECT_NE(cause.find("secure port " + port), std::string::npos) << cause;
            }
        }
    }
}

TEST_F(Detection, NoMPReachableOrConfigured)
{
    mp.setFault("mplist-500");
    try
    {
        detect();
        ADD_FAILURE() << "no exception";
    }
    catch (const MPCommunicationException& e)
    {
        const String url = "http://0x7f.0.0.1:" + String(std::to_string(mp.httpPort()).c_str()) +
                           "/sms_mp/.sms_aut?mplist";
        EXPECT_EQ(String(e.getMessage()),
                  "Unable to connect to the Management Point URL: " + url +
                      "; the management point answered 500 Internal Server Error to GET " + url);
    }
    config("wexcm.site_code = S01\n");
    targets();
    EXPECT_THROW(detect(), TOVIKNS2::KovoLibraryException);
    EXPECT_TRUE(targets().empty()) << "no probe without a host";
}

// Port and time-out texts of the configuration.
TEST_F(Detection, ConfigurationTexts)
{
    struct Case
    {
        std::string extra;
        const char* logged;
        const char* why;
    };
    char hexPort[16];
    std::snprintf(hexPort, sizeof hexPort, "0x%X", mp.httpsPort());
    const Case cases[] = {
        {"wexcm.connect_timeout = abc\n", "connect timeout=60", "no number: 60 s"},
        {"wexcm.connect_timeout = abc\n",
         "wexcm.connect_timeout = \"abc\": not a whole number from 1 to 86400; 60 is used",
         "and the warning says so"},
        {"wexcm.connect_timeout = 0x1E\n", "connect timeout=30", "hexadecimal"},
        {"wexcm.connect_timeout = 45s\n", "connect timeout=60", "not a number as a whole: 60 s"},
        {"wexcm.mpe.secureport = 70000\n",
         "wexcm.mpe.secureport = \"70000\": not a port number from 1 to 65535; 443 is used",
         "out of range"},
        {std::string("wexcm.mpe.secureport = ") + hexPort + "\n",
         "Using communication mode E_MP_PROXY_SSL", "a hexadecimal port"},
    };
    mp.set("mode", "proxy-ssl");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Later lines win: the extra line overrides the usual one.
        configure(c.extra);
        log->clear();
        detail::removeRootCACertFromRepository(handle);
        detect();
        EXPECT_TRUE(log->hasMessage(c.logged)) << c.logged;
    }
}

namespace
{
// A network of the test's own: the calling thread enters a new network
// namespace with its loopback up, so that the test MP can listen on the
// fixed port 443 whatever else runs on the machine; the destructor goes
// back. Threads and processes started in between are in the new network.
class OwnNetwork
{
public:
    OwnNetwork() : m_original(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC))
    {
        if (m_original < 0 || ::unshare(CLONE_NEWNET) != 0)
        {
            m_reason = std::string("no network namespace of its own: ") + std::strerror(errno);
            return;
        }
        m_entered = true;
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &lo) == 0;
        if (up)
        {
            lo.ifr_flags = static_cast<short>(lo.ifr_flags | IFF_UP);
            up = ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
        }
        if (!up) m_reason = std::string("loopback not up: ") + std::strerror(errno);
        if (s >= 0) ::close(s);
    }
    ~OwnNetwork()
    {
        if (m_entered && ::setns(m_original, CLONE_NEWNET) != 0)
            ADD_FAILURE() << "still in the test's network: " << std::strerror(errno);
        if (m_original >= 0) ::close(m_original);
    }
    OwnNetwork(const OwnNetwork&) = delete;
    OwnNetwork& operator=(const OwnNetwork&) = delete;
    // reason: why the network is not usable; "" when it is.
    const std::string& reason() const { return m_reason; }

private:
    int m_original;
    bool m_entered = false;
    std::string m_reason;
};

class SecurePort : public clienttest::TrustRepository
{
};
}  // namespace

// A secure port that is no port gives 443, the TLS port, and not the plain
// port 80: the fault was a proxy listening on 443 never being probed over
// TLS, so the client fell to plain HTTP. The result must be TLS on 443.
TEST_F(SecurePort, ABadValueFallsBackTo443)
{
    const OwnNetwork network;
    if (!network.reason().empty()) GTEST_SKIP() << network.reason();
    testsupport::TestManagementPoint::Options options;
    options.settings = {"mode=proxy-ssl"};
    options.httpsPort = 443;
    testsupport::TestManagementPoint mp(options);
    struct Case
    {
        const char* value;  // nullptr: no line at all
        const char* logged;
        const char* why;
    };
    const Case cases[] = {
        {nullptr, "", "not configured"},
        {"https", "\"https\": not a port number from 1 to 65535; 443 is used", "no number"},
        {"0xZZ", "\"0xZZ\": not a port", "a number that does not convert"},
        {"99999999999", "\"99999999999\": not a port", "too large for a number"},
        {"0", "\"0\": not a port", "below the range"},
        {"70000", "\"70000\": not a port", "above the range"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        config(std::string("wexcm.mpe = ") + testsupport::TestManagementPoint::LOOPBACK_FQDN +
               "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
               "\nwexcm.site_code = S01\nwexcm.connect_timeout = 10\n" +
               (c.value ? std::string("wexcm.mpe.secureport = ") + c.value + "\n" : ""));
        detail::removeRootCACertFromRepository(handle);
        log->clear();
        const MPParametersRef p = getMPParameters(handle);
        EXPECT_EQ(p->m_commMode, E_MP_PROXY_SSL);
        EXPECT_EQ(p->m_address.getPort(), 443);
        if (*c.logged)
        {
            EXPECT_TRUE(log->hasMessage(std::string("wexcm.mpe.secureport = ") + c.logged,
                                        base::E_WARNING_LEVEL))
                << c.logged;
        }
    }
    EXPECT_FALSE(mp.requests().empty());
    for (const testsupport::RecordedRequest& r : mp.requests())
        EXPECT_EQ(r.scheme, "https") << r.target << ": no plain probe";
}

TEST_F(Detection, TheProxysSecurityMode)
{
    struct Case
    {
        const char* answer;
        MPProxyMode mode;
    };
    const Case cases[] = {{"native", E_PROXY_NATIVE},   {"NATIVE", E_PROXY_NATIVE},
                          {"mixed", E_PROXY_MIXED},     {"Unknown", E_PROXY_UNKNOWN},
                          {"native%0A", E_PROXY_ERROR}, {"other", E_PROXY_ERROR}};
    mp.set("mode", "proxy");
    const MPParametersRef p = detect();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.answer);
        mp.set("security_mode", c.answer);
        EXPECT_EQ(getProxyMode(p), c.mode);
        EXPECT_EQ(isNativeModeProxy(p), c.mode == E_PROXY_NATIVE);
    }
    mp.set("mode", "direct");  // the page answers 404
    EXPECT_EQ(getProxyMode(p), E_PROXY_ERROR);
}

// The proxy's root CA from the site (a fingerprint or a CA file) instead of
// trust on first use; a first use is logged at warning level with the
// fingerprint.
// Guards against: the root that checks the proxy being taken, unchecked,
// from the very peer it is meant to check.
TEST_F(Detection, TheSiteNamesTheProxysRoot)
{
    mp.set("mode", "proxy-ssl");
    const std::string printed =
        testsupport::runCommand("openssl x509 -noout -fingerprint -sha256 -in " +
                                mp.file("tls_ca.pem"))
            .output;
    const std::string fingerprint = printed.substr(printed.find('=') + 1, 95);
    ASSERT_EQ(fingerprint.size(), 95u) << printed;

    const MPParametersRef first = detect();
    EXPECT_EQ(first->m_commMode, E_MP_PROXY_SSL);
    EXPECT_TRUE(
        log->hasMessage("Trusting the MP proxy's root CA on first use (SHA-256 "
                        "fingerprint " +
                            fingerprint + ")",
                        base::E_WARNING_LEVEL));
    detail::removeRootCACertFromRepository(handle);

    struct Case
    {
        std::string extra;
        MPCommunicationMode mode;  // E_MP_PROXY: refused with MPProxyException
        bool stored;
        const char* why;
    } cases[] = {
        {"wexcm.mpe.proxy_ca_sha256 = " + fingerprint + "\n", E_MP_PROXY_SSL, true,
         "the downloaded root has the configured fingerprint"},
        {"wexcm.mpe.proxy_ca_sha256 = \"SHA256 Fingerprint=" + fingerprint + "\"\n", E_MP_PROXY_SSL,
         true, "openssl's own spelling of the right fingerprint"},
        {"wexcm.mpe.proxy_ca_sha256 = " + std::string(64, 'a') + "\n", E_MP_DIRECT, false,
         "another fingerprint: the downloaded root is refused"},
        {"wexcm.mpe.proxy_ca_file = " + mp.file("tls_ca.pem") + "\n", E_MP_PROXY_SSL, false,
         "the configured CA file: nothing downloaded or stored"},
        {"wexcm.mpe.proxy_ca_file = " + mp.file("tls_selfsigned.pem") + "\n", E_MP_PROXY, false,
         "a CA file that does not sign the proxy: refused, never plain HTTP"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        configure(c.extra);
        detail::removeRootCACertFromRepository(handle);
        log->clear();
        targets();
        if (c.mode == E_MP_PROXY)
        {
            EXPECT_THROW(detect(), MPProxyException);
        }
        else
        {
            EXPECT_EQ(detect()->m_commMode, c.mode);
        }
        EXPECT_EQ(!storedRoot().empty(), c.stored);
        EXPECT_FALSE(log->hasMessage("on first use"));
        if (c.extra.find("proxy_ca_file") != std::string::npos)
        {
            for (const std::string& t : targets())
            {
                EXPECT_EQ(t.find("get_proxy_cert_chain"), std::string::npos) << t;
            }
        }
    }
}

// A trust setting whose value is refused fails the connection with the
// setting's name, in every mode the management point offers; it never reads
// as a setting that is not there (the proxy's root then taken on first use).
TEST_F(Detection, ARefusedTrustSettingFailsTheConnection)
{
    const struct
    {
        std::string extra;
        const char* named;
    } cases[] = {
        {"wexcm.mpe.proxy_ca_file = tls_ca.pem\n", "wexcm.mpe.proxy_ca_file = \"tls_ca.pem\""},
        {"wexcm.mpe.proxy_ca_file = " + mp.file("absent.pem") + "\n", "absent.pem"},
        {"wexcm.mpe.proxy_ca_sha256 = 1234abcd\n", "wexcm.mpe.proxy_ca_sha256 = \"1234abcd\""},
        {"wexcm.mpe.proxy_ca_sha256 = MD5 Fingerprint=" + std::string(64, 'a') + "\n",
         "wexcm.mpe.proxy_ca_sha256"},
    };
    for (const char* mode : {"proxy-ssl", "proxy", "direct"})
    {
        mp.set("mode", mode);
        for (const auto& c : cases)
        {
            SCOPED_TRACE(std::string(mode) + ": " + c.extra);
            configure(c.extra);
            detail::removeRootCACertFromRepository(handle);
            targets();
            try
            {
                const MPParametersRef p = detect();
                ADD_FAILURE() << "connected: " << toString(p->m_commMode);
            }
            catch (const base::Exception& e)
            {
                EXPECT_NE(std::string(e.getMessage()).find(c.named), std::string::npos)
                    << e.getMessage();
            }
            EXPECT_TRUE(storedRoot().empty());
            for (const std::string& t : targets())
                EXPECT_EQ(t.find("get_proxy_cert_chain"), std::string::npos) << t;
        }
    }
}

// A site that renews its proxy CA: the new root is taken when the stored
// root's key signed it or the stored one has expired; an unrelated root is
// not.
// Guards against: a renewed proxy CA leaving the client refusing the proxy
// for ever.
TEST_F(Detection, ARenewedProxyRootIsTakenOnlyWhenTheStoredOneVouchesForIt)
{
    mp.set("mode", "proxy-ssl");
    // An older root of the same key, and an expired root of another key.
    const std::string sameKey = mp.file("old_ca.pem");
    const std::string expired = mp.file("expired_ca.pem");
    const testsupport::CommandResult made = testsupport::runCommand(
        "/usr/bin/python3 -c 'import datetime, sys\n"
        "from cryptography import x509\n"
        "from cryptography.hazmat.primitives import hashes, serialization\n"
        "from cryptography.hazmat.primitives.asymmetric import rsa\n"
        "def cert(key, name, start, days, path):\n"
        "    n = x509.Name([x509.NameAttribute(x509.oid.NameOID.COMMON_NAME, name)])\n"
        "    c = x509.CertificateBuilder().subject_name(n).issuer_name(n)"
        ".public_key(key.public_key()).serial_number(7).not_valid_before(start)"
        ".not_valid_after(start + datetime.timedelta(days=days)).add_extension("
        "x509.BasicConstraints(ca=True, path_length=None), critical=True)"
        ".sign(key, hashes.SHA256())\n"
        "    open(path, \"wb\").write(c.public_bytes(serialization.Encoding.PEM))\n"
        "ca = serialization.load_pem_private_key(open(sys.argv[1], \"rb\").read(), None)\n"
        "cert(ca, \"Old CA\", datetime.datetime(2024, 1, 1), 36500, sys.argv[2])\n"
        "other = rsa.generate_private_key(public_exponent=65537, key_size=2048)\n"
        "cert(other, \"Expired CA\", datetime.datetime(2020, 1, 1), 1, sys.argv[3])' " +
        mp.file("tls_ca.key") + " " + sameKey + " " + expired);
    ASSERT_TRUE(made.ok()) << made.errorOutput;
    struct Case
    {
        std::string stored;
        bool renewed;
        const char* why;
    } cases[] = {
        {sameKey, true, "the stored root's key signed the new one"},
        {expired, true, "the stored one has expired"},
        {mp.file("tls_selfsigned.pem"), false, "an unrelated stored root"},
    };
    const String ca = base::FileSystem::getFileContents(mp.file("tls_ca.pem"));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const String before = base::FileSystem::getFileContents(c.stored.c_str());
        detail::saveRootCACertToRepository(before, handle);
        if (c.renewed)
        {
            EXPECT_EQ(detect()->m_commMode, E_MP_PROXY_SSL);
            X509* now = detail::pemStringToX509(storedRoot());
            X509* want = detail::pemStringToX509(ca);
            EXPECT_EQ(X509_cmp(now, want), 0);
            X509_free(now);
            X509_free(want);
        }
        else
        {
            EXPECT_THROW(detect(), MPProxyException);
            EXPECT_EQ(storedRoot(), before);
        }
    }
}

// A stored root that no longer reads is removed and the chain fetched
// again, instead of refusing every connection from then on.
TEST_F(Detection, AnUnreadableStoredRootIsReplaced)
{
    mp.set("mode", "proxy-ssl");
    detail::saveRootCACertToRepository(
        "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", handle);
    EXPECT_EQ(detect()->m_commMode, E_MP_PROXY_SSL);
    EXPECT_TRUE(log->hasMessage("The stored root CA certificate cannot be read and is removed",
                                base::E_ERROR_LEVEL));
    X509_free(detail::pemStringToX509(storedRoot()));
    EXPECT_EQ(stored(TRUSTED_PROXY_CERT_SIGNER_CLASS).size(), 1u);
}

TEST(ProxyChain, Base64IsCutIntoPEMLinesOf64)
{
    struct Case
    {
        std::size_t length;
        const char* lines;  // the line lengths between header and footer
    };
    const Case cases[] = {{128, "64,64"}, {65, "64,1"}, {64, "64"}, {0, ""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.length);
        const String pem =
            MPParametersImpl::base64ToPEMFormat(String(std::string(c.length, 'Q').c_str()));
        ASSERT_TRUE(pem.startsWith("-----BEGIN CERTIFICATE-----\n"));
        base::StringArray lines = pem.tokenize("\n", false, true);
        ASSERT_TRUE(lines.back().empty()) << "every line ends in a line feed";
        lines.pop_back();
        std::string got;
        for (std::size_t i = 1; i + 1 < lines.size(); ++i)
            got += (got.empty() ? "" : ",") + std::to_string(lines[i].length());
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(lines.back(), String("-----END CERTIFICATE-----"));
    }
}

TEST(ProxyChain, TheChainReplyIsReadStrictly)
{
    const base::StringArray three = MPParametersImpl::parseProxyResponse(
        "<CertChain><Cert>AAAA</Cert><Cert>BBBB</Cert><Cert>CCCC</Cert></CertChain>");
    ASSERT_EQ(three.size(), 3u);
    EXPECT_NE(three[2].indexOf("\nCCCC\n"), String::npos) << "the last one is the root";
    EXPECT_TRUE(MPParametersImpl::parseProxyResponse("<CertChain/>").empty());

    struct Case
    {
        const char* reply;
        const char* message;
    };
    const Case cases[] = {
        {"", "The response is empty."},
        {"<Chain><Cert>AAAA</Cert></Chain>", "it's missing the CertChain tags."},
        {"<CertChain><Cert>AAAA</Cert><Certificate>B</Certificate></CertChain>",
         "it's missing the Cert tags."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reply);
        try
        {
            MPParametersImpl::parseProxyResponse(c.reply);
            ADD_FAILURE() << "accepted";
        }
        catch (const MPCertChainException& e)
        {
            EXPECT_NE(String(e.getMessage()).indexOf(c.message), String::npos) << e.getMessage();
            EXPECT_TRUE(String(e.getMessage())
                            .startsWith("Retrieval of the MP Proxy certificate chain failed: "));
        }
    }
    EXPECT_THROW(MPParametersImpl::parseProxyResponse("<CertChain>"), wbem::DOMException);
    EXPECT_THROW(detail::pemStringToX509(three[0]), MPCertChainException);
}

// The TLS security level is a setting: an old proxy with a 1024-bit key is
// refused at level 2 and reached at level 1, never silently either way.
TEST_F(Detection, TheSecurityLevelIsASetting)
{
    mp.set("mode", "proxy-ssl");
    mp.setFault("tls-weak-key");
    configure("wexcm.mpe.ssl_security_level = 2\nwexcm.mpe.allow_http_fallback = true\n");
    EXPECT_EQ(detect()->m_commMode, E_MP_PROXY);
    EXPECT_TRUE(storedRoot().empty());
    configure("wexcm.mpe.ssl_security_level = 1\n");
    EXPECT_EQ(detect()->m_commMode, E_MP_PROXY_SSL);
    // Not a level: the system's own applies (whatever it is, the result is
    // that level's; only the report is checked here).
    configure("wexcm.mpe.ssl_security_level = 9\n");
    try
    {
        detect();
    }
    catch (const base::Exception&)
    {
    }
    EXPECT_TRUE(
        log->hasMessage("wexcm.mpe.ssl_security_level = \"9\": not a whole number from "
                        "-1 to 5; -1 is used",
                        base::E_WARNING_LEVEL));
}

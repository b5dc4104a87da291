#include "support/TestManagementPoint.h"

#include <gtest/gtest.h>

#include <string>

#include "base/Exception.h"
#include "base/SSLCtx.h"
#include "base/Socket.h"
#include "base/SocketAddress.h"
#include "base/Timeout.h"

using testsupport::TestManagementPoint;

namespace
{
// One raw exchange; the whole reply, or "error: <text>" when the connection
// or the handshake fails.
std::string exchange(const std::string& host, int port, const std::string& request,
                     const base::SSLClientCtxRef& ctx = base::SSLClientCtxRef())
{
    std::string reply;
    try
    {
        base::Socket s(ctx);
        s.setConnectTimeout(base::Timeout::relative(10));
        s.setReadTimeout(base::Timeout::relative(10));
        s.connect(base::SocketAddress::getByName(host, static_cast<base::UInt16>(port)));
        s.write(request.data(), request.size());
        char buf[4096];
        for (int n; (n = s.read(buf, sizeof buf)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
    }
    catch (const base::Exception& e)
    {
        return std::string("error: ") + e.getMessage();
    }
    return reply;
}

std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: mp\r\nConnection: Close\r\n\r\n";
}
}  // namespace

// The server comes up on two ports with its key material, records each
// request with its bytes, and switches settings and faults while it runs.
TEST(TestManagementPoint, ServesRecordsAndSwitches)
{
    TestManagementPoint mp;
    ASSERT_GT(mp.httpPort(), 0);
    ASSERT_GT(mp.httpsPort(), 0);
    for (const char* f : {"site.key", "site.blob.hex", "mp_signing.pem", "mp_signing.key",
                          "mp_encryption.pem", "mp_encryption.key", "tls_ca.pem", "tls_server.pem"})
        EXPECT_FALSE(mp.readFile(f).empty()) << f;

    const std::string body("a\0b\xff\r\n", 6);
    const std::string post =
        "CCM_POST /ccm_system/unknown HTTP/1.1\r\nHost: mp\r\nContent-Length: 6\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        body;
    EXPECT_EQ(exchange("127.0.0.1", mp.httpPort(), post).substr(0, 12), "HTTP/1.1 404");
    const std::string certs = exchange("127.0.0.1", mp.httpPort(), get("/SMS_MP/.sms_aut?MPCERT1"));
    EXPECT_EQ(certs.substr(0, 12), "HTTP/1.1 200");
    EXPECT_NE(certs.find("<MPCertificates><Certificate1 Signature=\""), std::string::npos);

    // TLS under the loopback FQDN, checked against the server's CA by name.
    base::SSLOpts opts;
    opts.caCertFile = mp.file("tls_ca.pem");
    const base::SSLClientCtxRef tls(new base::SSLClientCtx(opts));
    const std::string probe = "HEAD /WEXCM_MP_Proxy/mp_proxy.aspx HTTP/1.1\r\nHost: mp\r\n\r\n";
    EXPECT_EQ(
        exchange(TestManagementPoint::LOOPBACK_FQDN, mp.httpsPort(), probe, tls).substr(0, 12),
        "HTTP/1.1 404")
        << "direct mode: no proxy";
    mp.set("mode", "proxy-ssl");
    EXPECT_EQ(
        exchange(TestManagementPoint::LOOPBACK_FQDN, mp.httpsPort(), probe, tls).substr(0, 12),
        "HTTP/1.1 200");
    mp.setFault("tls-untrusted");
    EXPECT_EQ(exchange(TestManagementPoint::LOOPBACK_FQDN, mp.httpsPort(), probe, tls).substr(0, 6),
              "error:");
    mp.setFault("");

    const auto requests = mp.requests();
    ASSERT_EQ(requests.size(), 4u) << "control requests and failed handshakes are not listed";
    EXPECT_EQ(requests[0].method, "CCM_POST");
    EXPECT_EQ(requests[0].target, "/ccm_system/unknown");
    EXPECT_EQ(requests[0].body, body);
    EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
    EXPECT_EQ(requests[0].status, 404);
    EXPECT_EQ(requests[1].query, "MPCERT1");
    EXPECT_EQ(requests[2].scheme, "https");
    EXPECT_EQ(requests[3].status, 200);

    const testsupport::CommandResult& run = mp.stop();
    EXPECT_TRUE(run.ok()) << run.errorOutput;
    EXPECT_TRUE(run.errorOutput.empty()) << run.errorOutput;
}

/*
 * Drives the test management point over raw sockets and compares the replies with the records it
 * keeps. exchange sends one hand-written HTTP request and collects the reply until the connection
 * ends; get and inventoryPost build request texts for it. A failed connection or handshake comes
 * back as text that starts with "error:", so the tests check reply prefixes for success and
 * failure alike. The indexes into requests() follow the order of the exchanges, so adding or
 * moving one shifts the assertions after it.
 */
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
        // With the default, empty ctx this is a plain connection; the TLS exchanges pass a client
        // context through the same code.
        base::Socket s(ctx);
        s.setConnectTimeout(base::Timeout::relative(10));
        s.setReadTimeout(base::Timeout::relative(10));
        s.connect(base::SocketAddress::getByName(host, static_cast<base::UInt16>(port)));
        s.write(request.data(), request.size());
        char buf[4096];
        // Reading goes on until read returns 0 or less, so the reply is complete when the server
        // closes the connection. A connection left open would hold this loop until the read
        // timeout.
        for (int n; (n = s.read(buf, sizeof buf)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
    }
    catch (const base::Exception& e)
    {
        // An exception after part of the reply has arrived drops that part: the caller gets the
        // error text alone, not a mixture.
        return std::string("error: ") + e.getMessage();
    }
    return reply;
}

std::string get(const std::string& target)
{
    // Connection: Close asks the server to end the connection after its reply, which is what ends
    // the read loop in exchange.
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

    // The explicit length keeps the bytes after the embedded NUL; without it the string would be
    // just "a". The six bytes are a, NUL, b, 0xff, CR and LF, matching the Content-Length of 6
    // below.
    const std::string body("a\0b\xff\r\n", 6);
    const std::string post =
        "CCM_POST /ccm_system/unknown HTTP/1.1\r\nHost: mp\r\nContent-Length: 6\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        body;
    // The first 12 characters are the 8 of "HTTP/1.1", a space and the three-digit status, so the
    // reason phrase does not matter.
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
    // The same probe got 404 just before; the setting has to change the answer without a restart
    // of the server.
    mp.set("mode", "proxy-ssl");
    EXPECT_EQ(
        exchange(TestManagementPoint::LOOPBACK_FQDN, mp.httpsPort(), probe, tls).substr(0, 12),
        "HTTP/1.1 200");
    // This makes the handshake fail on the client's side, so exchange returns its "error:" text
    // and no HTTP request reaches the log.
    mp.setFault("tls-untrusted");
    EXPECT_EQ(exchange(TestManagementPoint::LOOPBACK_FQDN, mp.httpsPort(), probe, tls).substr(0, 6),
              "error:");
    mp.setFault("");

    const auto requests = mp.requests();
    // The four are the CCM_POST, the MPCERT1 query and the two HEAD probes that got an HTTP
    // answer.
    ASSERT_EQ(requests.size(), 4u) << "control requests and failed handshakes are not listed";
    EXPECT_EQ(requests[0].method, "CCM_POST");
    EXPECT_EQ(requests[0].target, "/ccm_system/unknown");
    EXPECT_EQ(requests[0].body, body);
    // The name was sent as "Content-Type"; asking in lower case checks that the lookup ignores
    // case.
    EXPECT_EQ(requests[0].header("content-type"), "application/octet-stream");
    EXPECT_EQ(requests[0].status, 404);
    EXPECT_EQ(requests[1].query, "MPCERT1");
    EXPECT_EQ(requests[2].scheme, "https");
    EXPECT_EQ(requests[3].status, 200);

    const testsupport::CommandResult& run = mp.stop();
    EXPECT_TRUE(run.ok()) << run.errorOutput;
    EXPECT_TRUE(run.errorOutput.empty()) << run.errorOutput;
}

namespace
{
// Widens text to UTF-16LE by putting a zero byte after each character: "<R" becomes 3C 00 52 00.
// This holds for ASCII input, and the result has twice as many bytes as the input.
std::string utf16le(const std::string& ascii)
{
    std::string out;
    out.reserve(ascii.size() * 2);
    for (char c : ascii)
    {
        out += c;
        out += '\0';
    }
    return out;
}

// A hardware inventory message of `devices` instances, unsigned, framed as
// the site takes it; the attach part is large enough that reading it takes
// longer than answering it.
std::string inventoryPost(int devices, std::string* attachOut)
{
    // Used twice, alone as the request part and again at the start of the report, so that both
    // carry the same text.
    const std::string header =
        "<ReportHeader><Identification><Machine><ClientID>GUID:T</ClientID>"
        "<NetBIOSName>t</NetBIOSName></Machine></Identification><InventoryAction "
        "ActionType=\"Predefined\"><InventoryActionID>{A}</InventoryActionID>"
        "<Description>Hardware</Description></InventoryAction></ReportHeader>";
    std::string report = "<Report>" + header + "<ReportBody>";
    // The device numbers run from 0 to devices - 1. The "|" inside the Note value is also the
    // separator in the server's report_instances note, so it tests the escaping there.
    for (int i = 0; i < devices; ++i)
        report +=
            "<Instance ParentClass=\"Win32_TestDevice\" Class=\"Win32_TestDevice\" "
            "Content=\"New\"><Win32_TestDevice><DeviceID>d" +
            std::to_string(i) + "</DeviceID><Note>a|b</Note></Win32_TestDevice></Instance>";
    report += "</ReportBody></Report>";
    // The two zero bytes are a UTF-16 terminator and count in the length: a header of 10
    // characters would give a request of 22 bytes.
    const std::string request = utf16le(header) + std::string(2, '\0');
    // The bytes FF FE are the UTF-16LE byte order mark; they belong to the attachment, so
    // attach.size() counts them.
    const std::string attach =
        "\xff\xfe" + utf16le("<?xml version='1.0' encoding='UTF-16'?>" + report);
    *attachOut = attach;
    // Offsets and lengths are in bytes within the second part, where request and attach lie back
    // to back. With a request of 22 bytes the attachment starts at offset 22. Any change to either
    // text must therefore happen before the envelope is built.
    const std::string envelope =
        "\xff\xfe" +
        utf16le(
            "<Msg><ID>{1}</ID><SourceID>GUID:T</SourceID><TargetEndpoint>MP_HinvEndpoint"
            "</TargetEndpoint><Body Type=\"ByteRange\" Offset=\"0\" Length=\"" +
            std::to_string(request.size()) +
            "\"/><Attachment Name=\"{00000000-0000-0000-0000-000000000001}\" Offset=\"" +
            std::to_string(request.size()) + "\" Length=\"" + std::to_string(attach.size()) +
            "\"/></Msg>") +
        std::string(2, '\0');
    const std::string boundary = "ZzYyXxV0987654321vDdCcBbAa_endpoint_hinv";
    // The line break before a delimiter belongs to the delimiter and not to the part, so the
    // lengths in the envelope leave it out. The closing delimiter carries two more dashes.
    const std::string body =
        "--" + boundary + "\r\ncontent-type: text/plain; charset=UTF-16\r\n\r\n" + envelope +
        "\r\n--" + boundary + "\r\ncontent-type: application/octet-stream\r\n\r\n" + request +
        attach + "\r\n--" + boundary + "--";
    return "CCM_POST /ccm_system/request HTTP/1.1\r\nHost: mp\r\nContent-Type: multipart/mixed; "
           "boundary=" +
           boundary + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}
}  // namespace

// A report is answered before it is read: its record, with what the reading
// found, is there for requests() as soon as the reply is, keeps its place
// before the requests answered after it, and is written before the server
// ends, even when the server is told to stop while it reads.
TEST(TestManagementPoint, AReportIsReadAfterItsReplyAndRecordedInAnswerOrder)
{
    TestManagementPoint mp;
    std::string attach;
    const std::string post = inventoryPost(50000, &attach);
    EXPECT_EQ(exchange("127.0.0.1", mp.httpPort(), post).substr(0, 12), "HTTP/1.1 200");
    // Sent as soon as the report has its reply, so it can be answered while the server is still
    // reading the report.
    EXPECT_EQ(exchange("127.0.0.1", mp.httpPort(), get("/after")).substr(0, 12), "HTTP/1.1 404");

    auto requests = mp.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The notes are read with operator[], which needs a non-const map: a note that is missing
    // reads as "" and fails its check instead of throwing.
    auto& n = requests[0].notes;
    EXPECT_EQ(n["endpoint"], "MP_HinvEndpoint");
    EXPECT_EQ(n["report"], "ok");
    EXPECT_EQ(n["report_header"], "ok");
    EXPECT_EQ(n["report_classes"], "Win32_TestDevice=50000");
    EXPECT_EQ(n["report_size"], std::to_string(attach.size()));
    const std::string& lines = n["report_instances"];
    // The first line has 38 characters, the line break is the 39th, and the 6 of "Win32_" show
    // that a second line follows: 45 together.
    EXPECT_EQ(lines.substr(0, 45), "Win32_TestDevice|DeviceID=d0|Note=a\\|b\nWin32_");
    // The last device is 49999, as the count starts at 0. Its line has 42 characters and ends the
    // text, with no line break after it.
    EXPECT_EQ(lines.substr(lines.size() - 42), "Win32_TestDevice|DeviceID=d49999|Note=a\\|b");
    EXPECT_FALSE(n["payload_sha256"].empty());
    EXPECT_EQ(requests[1].target, "/after");

    // One instance more than the first report, so that the class count tells the two records
    // apart. stop() follows at once, to catch the server while it reads.
    EXPECT_EQ(exchange("127.0.0.1", mp.httpPort(), inventoryPost(50001, &attach)).substr(0, 12),
              "HTTP/1.1 200");
    const testsupport::CommandResult& run = mp.stop();
    EXPECT_TRUE(run.ok()) << run.errorOutput;
    EXPECT_TRUE(run.errorOutput.empty()) << run.errorOutput;
    // Asked again after the server has ended: the third record has to be in the log by then,
    // complete with its notes.
    requests = mp.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].notes["report"], "ok");
    EXPECT_EQ(requests[2].notes["report_classes"], "Win32_TestDevice=50001");
}

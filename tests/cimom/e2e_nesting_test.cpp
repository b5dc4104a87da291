// A real cimomd under requests nested 100,000 levels deep, from the TCP user
// and from a client user on the socket: each is answered with its CIM error,
// and the daemon answers the next request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "e2e_cimomd_helper.h"
#include "support/RunCommand.h"
#include "wbem/CIMInstance.h"
#include "wbem/ClientCIMOMHandle.h"

using namespace wbem;

namespace
{

const String NS("root/cimv2");
constexpr int kLevels = 100000;

std::string repeat(const std::string& s, int n)
{
    std::string out;
    // The final size is known up front, so the repeated appends never reallocate, even for strings
    // of several megabytes.
    out.reserve(s.size() * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A GetInstance request whose instance name has a reference key nested
// kLevels deep (about 11 MB, under the request bound).
std::string nestedGetInstance()
{
    // Each level adds 75 characters of opening tags and 46 of closing ones, so 100,000 levels make
    // 12.1 million. The tags balance and the innermost name is an ordinary key, w1, which leaves
    // depth as the only thing to refuse. The ID 77 is looked for again in the answer.
    return "<?xml version=\"1.0\"?><CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE "
           "ID=\"77\" PROTOCOLVERSION=\"1.0\"><SIMPLEREQ><IMETHODCALL NAME=\"GetInstance\">"
           "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"cimv2\"/>"
           "</LOCALNAMESPACEPATH><IPARAMVALUE NAME=\"InstanceName\">" +
           repeat("<INSTANCENAME CLASSNAME=\"Test_Base\"><KEYBINDING NAME=\"Id\"><VALUE.REFERENCE>",
                  kLevels) +
           "<INSTANCENAME CLASSNAME=\"Test_Base\"><KEYBINDING NAME=\"Id\"><KEYVALUE>w1</KEYVALUE>"
           "</KEYBINDING></INSTANCENAME>" +
           repeat("</VALUE.REFERENCE></KEYBINDING></INSTANCENAME>", kLevels) +
           "</IPARAMVALUE></IMETHODCALL></SIMPLEREQ></MESSAGE></CIM>";
}

}  // namespace

TEST(CimomdNesting, DeepRequestsGetTheirErrorFromEveryCallerAndTheDaemonServesOn)
{
    if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    if (testsupport::runOutput("command -v curl").empty()) GTEST_SKIP() << "curl is missing";
    e2e::CimomdProcess daemon;
    const std::string tcpUrl = daemon.openToOthers();
    // Read rights are enough for the client user: the requests in the loop only read, while the
    // schema and the instance are created beforehand through root's handle.
    daemon.config["cimomd.client_user_rights"] = "read:root/cimv2";
    daemon.createNameSpace(NS.c_str());
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    daemon.letOthersIn();
    const std::string rootUrl = "unix:" + daemon.socketPath();
    ClientCIMOMHandleRef root(new ClientCIMOMHandle(rootUrl.c_str()));
    cimomtest::installTestSchema(*root, NS);
    CIMInstance w1{CIMName("Test_Base")};
    w1.setProperty("Id", CIMValue(String("w1")));
    w1.setProperty("Count", CIMValue(UInt32(1)));
    // This stays the only instance of the class, which is why the enumeration at the end of each
    // round expects 1.
    root->createInstance(NS, w1);

    const std::string bodyFile = daemon.root() + "/nested.xml";
    {
        // The temporary stream is destroyed at the end of this statement, so the body is flushed
        // and closed before curl reads it.
        std::ofstream(bodyFile) << nestedGetInstance();
    }
    ::chmod(bodyFile.c_str(), 0644);
    // Two ways to nest a condition: a chain of prefix operators that nothing closes, and bracket
    // pairs that must match.
    const std::string nots =
        "select * from Test_Base where " + repeat("NOT ", kLevels) + "Id = 'x'";
    const std::string parens =
        "select * from Test_Base where " + repeat("(", kLevels) + "Id = 'x'" + repeat(")", kLevels);

    // Both rounds use the same daemon, so the second also runs against a process that has already
    // refused the first round's requests.
    for (const bool tcp : {false, true})
    {
        SCOPED_TRACE(tcp ? "the TCP user" : "a client user on the socket");
        auto as = [&](const std::function<std::string()>& body)
        { return tcp ? e2e::asUser(0, 0, body) : e2e::asUser(65534, 65534, body); };
        for (const std::string* q : {&nots, &parens})
        {
            const std::string result = as(
                [&]
                {
                    // The handle is made inside the body, so that the connection is opened under
                    // the user the body runs as.
                    ClientCIMOMHandle h((tcp ? tcpUrl : rootUrl).c_str());
                    (void)h.execQueryA(NS, String(*q), "WQL");
                    return std::string("answered");
                });
            // Error 15 is CIM's invalid query. The body itself returns only "answered", so this
            // prefix shows that the call threw.
            EXPECT_EQ(result.rfind("CIM error 15: ", 0), 0u) << result.substr(0, 200);
            EXPECT_NE(result.find("nested deeper than"), std::string::npos)
                << result.substr(0, 200);
        }
        // The body goes through a file because it is far too long for a command line. With
        // --unix-socket the host x in the URL is only a filler. If the daemon hangs, timeout ends
        // curl after 60 seconds and the checks on the answer fail.
        const std::string curl =
            "timeout 60 curl -s -H 'Content-Type: application/xml; charset=utf-8' "
            "-H 'CIMOperation: MethodCall' -H 'CIMMethod: GetInstance' "
            "-H 'CIMObject: root%2Fcimv2' --data-binary @" +
            bodyFile + " " +
            (tcp ? tcpUrl + "/cimom" : "--unix-socket " + daemon.socketPath() + " http://x/cimom");
        const std::string answer = as([&] { return testsupport::runOutput(curl); });
        // Error 4 is CIM's invalid parameter, here the InstanceName.
        EXPECT_NE(answer.find("<ERROR CODE=\"4\""), std::string::npos) << answer.substr(0, 300);
        EXPECT_NE(answer.find("MESSAGE ID=\"77\""), std::string::npos) << answer.substr(0, 300);
        EXPECT_TRUE(daemon.running());
        const std::string next = as(
            [&]
            {
                ClientCIMOMHandle h((tcp ? tcpUrl : rootUrl).c_str());
                return std::to_string(h.enumInstancesA(NS, "Test_Base").size());
            });
        EXPECT_EQ(next, "1") << "the daemon answers the next request";
    }
}

// The whole transport in one process: the client handle talks CIM-XML over a
// unix socket to the CIM-XML server, which runs each call on the real engine
// with the test plug-ins. What a client sees must be what the engine does:
// results, CIM error codes, method parameters, flags and property lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>

#include "CimomTestUtil.h"
#include "TestSchema.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "base/UnixSocket.h"
#include "cimom/CIMOMEngine.h"
#include "cimom/server/CIMOperationDispatcher.h"
#include "cimom/server/CIMXMLServer.h"
#include "support/RunCommand.h"
#include "support/TestPaths.h"
#include "wbem/ClientCIMOMHandle.h"
#include "wbem/ClientCIMOMHandleConnectionPool.h"
#include "wbem/CppReadOnlyInstanceProviderIFC.h"

using namespace wbem;
using cimomtest::cimErrorOf;

namespace
{

// The raw requests further down spell this namespace out by hand, in kTransportNs and in their
// CIMObject headers, so a change here must be made there too.
const String NS("root/transport");

// Gives each test its own directory, engine, server and client. Tests use the client to go over
// the socket and the engine to go round it, for example to store data the client should not touch
// first, or to compare what the client got with what is held.
class TransportFixture : public ::testing::Test
{
protected:
    cimomtest::TempDir dir;
    CIMOMEngineRef engine;
    std::unique_ptr<CIMXMLServer> server;
    ClientCIMOMHandleRef client;

    void SetUp() override
    {
        CIMOMEngine::Options o;
        o.repositoryPath = dir.file("repository.db");
        o.providerDir = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
        engine = CIMOMEngineRef(new CIMOMEngine(o));
        engine->loadProviders();
        engine->createNameSpace(NS);  // a request cannot create one
        CIMXMLServer::Options so;
        so.socketPath = dir.file("cimomd.socket");
        // The server is handed the engine as a plain CIMOMHandleIFC, the same interface the tests
        // call directly, so both routes end in the same object.
        server = std::make_unique<CIMXMLServer>(
            so, makeCIMOperationDispatcher(CIMOMHandleIFCRef(engine)));
        // The server must be listening before the client is used, since the schema below is
        // already installed through the socket.
        server->start();
        // The pool is a temporary and is gone at the end of this statement; only the reference
        // kept in client holds the handle from then on.
        client =
            ClientCIMOMHandleConnectionPool(3).getConnection(("unix:" + so.socketPath).c_str());
        // Without this a slow run could end in a timeout instead of the result under test. The
        // price is that a call that gets no answer blocks the test.
        client->getWBEMProtocolHandler()->setTimeouts(base::Timeout::infinite);
        cimomtest::installTestSchema(*client, NS);  // classes created over the wire
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp: the client first, then the server that calls
        // into the engine, and the engine last, when no request can reach it any more.
        client = ClientCIMOMHandleRef();
        // One test stops the server itself, so this can be the second stop of the same server and
        // has to be harmless then.
        server->stop();
        engine->shutdown();
    }

    // Fills the three properties the tests compare. It also serves for Test_Sub, where the caller
    // adds Extra itself.
    CIMInstance base(const char* cls, const char* id, UInt32 count, const char* note)
    {
        // The braces matter: with round brackets the line would declare a function named i that
        // takes a CIMName, not an instance.
        CIMInstance i{CIMName(cls)};
        i.setProperty("Id", CIMValue(String(id)));
        i.setProperty("Count", CIMValue(count));
        i.setProperty("Note", CIMValue(String(note)));
        return i;
    }
};

// Sorts the ids so that the tests do not depend on the order in which an enumeration delivers. The
// order is that of text, so "10" would come before "2".
StringArray sortedIds(const CIMInstanceArray& a)
{
    StringArray ids;
    for (const auto& i : a) ids.push_back(i.getPropertyValue("Id").toString());
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace

TEST_F(TransportFixture, InstancesRoundTripWithDeepEnumerationQueriesAndPropertyLists)
{
    // The returned path is kept, because the later reads and the delete address the instance
    // through it.
    CIMObjectPath p1 = client->createInstance(NS, base("Test_Base", "a", 1, "first"));
    CIMInstance sub = base("Test_Sub", "b", 2, "second");
    sub.setProperty("Extra", CIMValue(String("x")));
    client->createInstance(NS, sub);
    EXPECT_EQ(p1.getClassName().equalsIgnoreCase("Test_Base"), true);

    // Without a flag the enumeration is deep: asking for Test_Base also gives the Test_Sub
    // instance "b". With E_SHALLOW only "a" is left.
    EXPECT_EQ(sortedIds(client->enumInstancesA(NS, "Test_Base")), (StringArray{"a", "b"}));
    EXPECT_EQ(sortedIds(client->enumInstancesA(NS, "Test_Base", WBEMFlags::E_SHALLOW)),
              (StringArray{"a"}));
    EXPECT_EQ(client->enumInstanceNamesA(NS, "Test_Base").size(), 2u);

    // The counts are 1 for "a" and 2 for "b", so the condition picks just the instance of the
    // subclass.
    CIMInstanceArray q = client->execQueryA(NS, "select * from Test_Base where Count > 1", "wql");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_TRUE(q[0].getClassName().equalsIgnoreCase("Test_Sub"))
        << "deep query keeps the real class";
    // Extra exists only on the subclass, so its value shows that the query on Test_Base did not
    // cut the instance down to the base class.
    EXPECT_EQ(q[0].getPropertyValue("Extra").toString(), "x");

    // Only the listed property changes.
    CIMInstance change = base("Test_Base", "a", 7, "changed");
    // The change carries a new Count and a new Note, but the list names Count alone. Note must
    // therefore still read "first" afterwards, while Count goes from 1 to 7.
    StringArray only{"Count"};
    client->modifyInstance(NS, change, WBEMFlags::E_INCLUDE_QUALIFIERS, &only);
    CIMInstance back = client->getInstance(NS, p1);
    EXPECT_EQ(back.getPropertyValue("Count").toString(), "7");
    EXPECT_EQ(back.getPropertyValue("Note").toString(), "first");
    // Reads the same path straight from the engine, so a property lost or altered on the wire
    // would show up as a difference.
    EXPECT_TRUE(back.propertiesAreEqualTo(engine->getInstance(NS, p1)))
        << "the client sees what is stored";

    client->deleteInstance(NS, p1);
    EXPECT_EQ(cimErrorOf([&] { client->getInstance(NS, p1); }), CIMException::NOT_FOUND);
}

TEST_F(TransportFixture, CIMErrorsArriveWithTheirCodes)
{
    client->createInstance(NS, base("Test_Base", "dup", 1, ""));
    struct Case
    {
        // Each call is a lambda that runs later, in the loop, and in the order listed. The first
        // relies on the "dup" instance created above.
        std::function<void()> call;
        // Holds the plain number of the CIM error, the form in which cimErrorOf returns it.
        int code;
        const char* why;
    } cases[] = {
        {[&] { client->createInstance(NS, base("Test_Base", "dup", 1, "")); },
         CIMException::ALREADY_EXISTS, "duplicate"},
        {[&] { client->getClass(NS, "No_Such_Class"); }, CIMException::NOT_FOUND, "unknown class"},
        {[&] { client->enumInstancesA("no/such/ns", "Test_Base"); },
         CIMException::INVALID_NAMESPACE, "namespace"},
        {[&] { client->execQueryA(NS, "select from where", "wql"); }, CIMException::INVALID_QUERY,
         "bad WQL"},
        {[&] { client->execQueryA(NS, "select * from Test_Base", "sql"); },
         CIMException::QUERY_LANGUAGE_NOT_SUPPORTED, "language"},
        {[&]
         {
             CIMParamValueArray out;
             client->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), "NoSuchMethod", {},
                                  out);
         },
         CIMException::METHOD_NOT_FOUND, "unknown method"},
        {[&]
         {
             CIMParamValueArray out;
             client->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), "FailCIM", {}, out);
         },
         CIMException::ACCESS_DENIED, "a provider's own CIM error"},
        {[&]
         {
             CIMParamValueArray out;
             client->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), "Fail", {}, out);
         },
         CIMException::FAILED, "a provider throwing something else"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(cimErrorOf(c.call), c.code);
    }
    // Exactly one instance also shows that the refused duplicate left nothing behind.
    EXPECT_EQ(client->enumInstancesA(NS, "Test_Base").size(), 1u)
        << "still serving after the failures";
}

TEST_F(TransportFixture, MethodsCarryInAndOutParametersAndPluginsCallBack)
{
    CIMParamValueArray out;
    CIMValue rv = client->invokeMethod(
        NS, CIMObjectPath("Test_Calculator", NS), "Add",
        {CIMParamValue("A", CIMValue(UInt32(2))), CIMParamValue("B", CIMValue(UInt32(3)))}, out);
    // Starts at -1 so that a return value that could not be read as an Int32 does not pass for the
    // 0 that Add returns.
    Int32 code = -1;
    rv.get(code);
    EXPECT_EQ(code, 0);
    // The plug-in adds A and B, here 2 + 3, and hands the sum back as an out parameter, apart from
    // the return value.
    EXPECT_EQ(getParamValue(out, "Sum").toString(), "5");
    EXPECT_EQ(getParamValue(out, "Message").toString(), "added");

    // The plug-in writes, reads, enumerates and calls a method through the
    // object manager while the client's call is running.
    CIMParamValueArray out2;
    // CallBack answers "<Id>/<number of processes>/<Sum>". The Id is the one passed in, and the
    // sum comes from its own nested Add of 1 and 2, so the text has to start with "cb1/" and end
    // with "/3".
    CIMValue nested = client->invokeMethod(NS, CIMObjectPath("Test_Calculator", NS), "CallBack",
                                           {CIMParamValue("Id", CIMValue(String("cb1")))}, out2);
    std::string text = nested.toString().c_str();
    EXPECT_EQ(text.substr(0, 4), "cb1/");
    // The process count in the middle is not compared, because that list is shared state of the
    // plug-in and not set up by this test.
    EXPECT_EQ(text.substr(text.size() - 2), "/3");
    // The instance the plug-in stored through its own handle is visible to the client, so both
    // work on the same repository.
    EXPECT_EQ(client->enumInstancesA(NS, "Test_Stored").size(), 1u);
}

TEST_F(TransportFixture, ClassesAndQualifierTypesOverTheWire)
{
    CIMClass cls = client->getClass(NS, "Test_Sub");
    EXPECT_TRUE(cls.getSuperClass().equalsIgnoreCase("Test_Base"));
    // The list holds the subclasses of the named class and not the class itself, hence one name.
    StringArray names = client->enumClassNamesA(NS, "Test_Base");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].equalsIgnoreCase("Test_Sub"));
    // Here -1 means that the call threw nothing; the getClass after it proves that the class is
    // really gone.
    EXPECT_EQ(cimErrorOf([&] { client->deleteClass(NS, "Test_Sub"); }), -1);
    EXPECT_EQ(cimErrorOf([&] { client->getClass(NS, "Test_Sub"); }), CIMException::NOT_FOUND);
}

TEST_F(TransportFixture, TransportFaultsAreFailedCIMErrorsNamingThePeer)
{
    // The client was connected and used in SetUp, so this is the loss of a peer that had been
    // answering.
    server->stop();
    try
    {
        client->enumInstancesA(NS, "Test_Base");
        FAIL() << "no error with the server gone";
    }
    catch (const CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), CIMException::FAILED);
        // The socket's file name must be part of the message, so that a reader of the error can
        // tell which server did not answer.
        EXPECT_NE(String(e.what()).indexOf("cimomd.socket"), String::npos) << e.what();
    }
    // The scheme is refused by the constructor itself, before any call is made.
    EXPECT_THROW(ClientCIMOMHandle("ftp://x"), CIMException);
    // No call goes through this handle. It is only asked for the timeout it starts with, which the
    // fixture replaces on its own client.
    ClientCIMOMHandleRef h(new ClientCIMOMHandle("localhost:owipc"));
    EXPECT_TRUE(h->getWBEMProtocolHandler()->getTimeouts() ==
                base::Timeout::relative(CIMProtocolIFC::DEFAULT_TIMEOUT_SECONDS));
}

namespace
{

// Produces Test_Stream instances; fails with ACCESS_DENIED after failAfter
// of them (never when negative).
class StreamProvider : public CppReadOnlyInstanceProviderIFC
{
public:
    // Both values are atomic because the test changes them between calls, while the provider reads
    // them wherever the server runs the call.
    std::atomic<int> count{0};
    std::atomic<int> failAfter{-1};

    void getInstanceProviderInfo(InstanceProviderInfo& info) override
    {
        info.addInstrumentedClass("Test_Stream");
    }
    // Delivers no names; the test that uses this provider enumerates whole instances only.
    void enumInstanceNames(const ProviderEnvironmentIFCRef&, const String&, const String&,
                           CIMObjectPathResultHandlerIFC&, const CIMClass&) override
    {
    }
    void enumInstances(const ProviderEnvironmentIFCRef&, const String&, const String&,
                       CIMInstanceResultHandlerIFC& result, WBEMFlags::ELocalOnlyFlag,
                       WBEMFlags::EDeepFlag, WBEMFlags::EIncludeQualifiersFlag,
                       WBEMFlags::EIncludeClassOriginFlag, const StringArray*, const CIMClass&,
                       const CIMClass&) override
    {
        for (int i = 0; i < count; ++i)
        {
            // The check comes before the instance is made, so failAfter is the number delivered:
            // with 2, the instances 0 and 1 go out and the third turn throws. A negative value
            // never equals i, and one of count or more is never reached.
            if (i == failAfter) WBEM_THROWCIMMSG(CIMException::ACCESS_DENIED, "stopped midway");
            CIMInstance inst("Test_Stream");
            inst.setProperty("Id", CIMValue(String(static_cast<Int32>(i))));
            // The padding gives the answer its size: 3000 instances carry 600,000 bytes of Note
            // alone, while 3 stay small.
            inst.setProperty("Note", CIMValue(String(std::string(200, 'n'))));
            result.handle(inst);
        }
    }
    CIMInstance getInstance(const ProviderEnvironmentIFCRef&, const String&, const CIMObjectPath&,
                            WBEMFlags::ELocalOnlyFlag, WBEMFlags::EIncludeQualifiersFlag,
                            WBEMFlags::EIncludeClassOriginFlag, const StringArray*,
                            const CIMClass&) override
    {
        WBEM_THROWCIMMSG(CIMException::NOT_FOUND, "none");
    }
};

}  // namespace

// Large answers leave the server as the engine delivers them; an operation
// that fails after part of its answer has gone out still reaches the client
// as the CIM error it is, and the connection serves on.
TEST_F(TransportFixture, EnumerationsStreamAndAFailureMidwayArrivesAsItsCIMError)
{
    engine->createClass(
        NS, cimomtest::makeClass("Test_Stream", "",
                                 {cimomtest::prop("Id", CIMDataType::STRING, false, true),
                                  cimomtest::prop("Note", CIMDataType::STRING)}));
    // The test keeps its own reference next to the engine's, so it can set count and failAfter on
    // the provider that is already registered.
    base::IntrusiveReference<StreamProvider> provider(new StreamProvider);
    engine->addProvider("stream", provider);
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    // Collects the log while the cases run, for the check after the loop.
    base::LogAppenderScope scope(log);
    struct Case
    {
        int count;
        int failAfter;
        CIMException::ErrNoType error;  // SUCCESS: all instances arrive
        const char* why;
    } cases[] = {
        {3, -1, CIMException::SUCCESS, "a small answer"},
        {3000, -1, CIMException::SUCCESS, "an answer of many chunks"},
        {3000, 2, CIMException::ACCESS_DENIED, "a failure before anything was sent"},
        {3000, 2500, CIMException::ACCESS_DENIED, "a failure after chunks went out"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        provider->count = c.count;
        provider->failAfter = c.failAfter;
        // Made anew for each case. When the call throws, the assignment never happens and the
        // array stays empty.
        CIMInstanceArray got;
        const int error = cimErrorOf([&] { got = client->enumInstancesA(NS, "Test_Stream"); });
        // cimErrorOf gives -1 when nothing is thrown, so SUCCESS has to be translated before the
        // comparison.
        EXPECT_EQ(error, c.error == CIMException::SUCCESS ? -1 : static_cast<int>(c.error));
        if (c.error != CIMException::SUCCESS) continue;
        // Has to stop the test on a mismatch, because back() on an empty array is undefined.
        ASSERT_EQ(got.size(), static_cast<std::size_t>(c.count));
        // Ids count up from 0, so the last of 3000 must be "2999"; together with the size this
        // shows that the end of the answer arrived.
        EXPECT_EQ(got.back().getPropertyValue("Id").toString(),
                  String(static_cast<Int32>(c.count - 1)));
    }
    // The client sees ACCESS_DENIED in both failing cases, so only the log tells whether part of
    // the answer was already out.
    EXPECT_TRUE(log->hasMessage("failed after its answer had started", base::E_ERROR_LEVEL))
        << "the last failure came after the answer had started";
    EXPECT_EQ(client->enumInstanceNamesA(NS, "Test_Base").size(), 0u) << "still serving";
}

// The CIMObject header must name what the body addresses.
TEST_F(TransportFixture, ACIMObjectHeaderThatDoesNotMatchTheBodyIsRefused)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") +
                     "/wbemcli/EnumerateClassNames.xml");
    std::stringstream body;
    body << in.rdbuf();
    struct Case
    {
        std::string object;
        // The HTTP status, a space and the CIMError header, which is empty on success; hence the
        // space at the end of "200 ". A CIM error inside a 200 answer is not looked at here.
        std::string expected;
        const char* why;
    } cases[] = {
        {"root%2Fcimv2", "200 ", "the body's namespace, escaped as the mapping writes it"},
        {"root/cimv2", "200 ", "the body's namespace"},
        {"root/other", "400 header-mismatch", "another namespace"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Written by hand because the header has to be able to disagree with the body.
        // "Connection: close" makes the server end the connection after its answer, which is what
        // ends the read loop below.
        const std::string rq =
            "POST /cimom HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: "
            "application/xml\r\nCIMOperation: MethodCall\r\nCIMMethod: EnumerateClassNames\r\n"
            "CIMObject: " +
            c.object + "\r\nContent-Length: " + std::to_string(body.str().size()) + "\r\n\r\n" +
            body.str();
        base::UnixSocket s;
        s.connect(dir.file("cimomd.socket").c_str());
        s.write(rq.data(), rq.size());
        std::string raw;
        char buf[4096];
        for (int n; (n = s.read(buf, sizeof buf)) > 0;)
            raw.append(buf, static_cast<std::size_t>(n));
        std::string error;
        const std::size_t at = raw.find("CIMError: ");
        // The marker "CIMError: " is 10 characters long; the value runs from there to the end of
        // the header line.
        if (at != std::string::npos) error = raw.substr(at + 10, raw.find("\r\n", at) - at - 10);
        // "HTTP/1.1 " takes up the first 9 characters, so the three status digits start at index
        // 9.
        EXPECT_EQ(raw.substr(9, 3) + " " + error, c.expected) << raw.substr(0, 300);
    }
    // The client handle names a method call's instance, keys and all, as the
    // server compares them: whatever the key holds, the call reaches the
    // engine (which finds no such method) instead of being refused.
    CIMObjectPath target("Test_Base", NS);
    // The key mixes characters that mean something in an object path or in percent escaping with a
    // two-byte UTF-8 letter, so a missing or doubled escape would make header and body differ.
    target.setKeyValue("Id", CIMValue(String("a b\"%+,=.\xc3\xbc:\\")));
    CIMParamValueArray out;
    try
    {
        client->invokeMethod(NS, target, "Add", {}, out);
        ADD_FAILURE() << "Test_Base has no method Add";
    }
    catch (const CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), CIMException::METHOD_NOT_FOUND) << e.getMessage();
    }
}

namespace
{

// One request on a new connection of the unix socket SOCKET; the whole raw
// answer (the server closes the connection).
std::string exchange(const std::string& socket, const std::string& method,
                     const std::string& object, const std::string& body)
{
    // Method and object go into the headers exactly as given, without escaping, so a caller
    // decides whether they agree with the body. Content-Length counts the bytes of the body, not
    // its characters.
    const std::string rq =
        "POST /cimom HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
        "Content-Type: application/xml; charset=\"utf-8\"\r\n"
        "CIMOperation: MethodCall\r\nCIMMethod: " +
        method + "\r\nCIMObject: " + object + "\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    base::UnixSocket s;
    s.connect(socket.c_str());
    s.write(rq.data(), rq.size());
    std::string raw;
    char buf[4096];
    for (int n; (n = s.read(buf, sizeof buf)) > 0;) raw.append(buf, static_cast<std::size_t>(n));
    return raw;
}

// "<status> <CIMError header> <ERROR CODE>" of a raw answer ("-" for none).
std::string outcome(const std::string& raw)
{
    auto between = [&](const std::string& from, const std::string& to)
    {
        const std::size_t at = raw.find(from);
        if (at == std::string::npos) return std::string("-");
        // The second search starts behind the first marker, because "<ERROR CODE=\"" itself ends
        // in the quote that is searched for. If the end marker is missing, the rest of the answer
        // is returned.
        return raw.substr(at + from.size(), raw.find(to, at + from.size()) - at - from.size());
    };
    // An answer with status 200 and an ERROR element with code 17 gives "200 - 17"; one refused by
    // its headers gives "400 header-mismatch -".
    return raw.substr(9, 3) + " " + between("CIMError: ", "\r\n") + " " +
           between("<ERROR CODE=\"", "\"");
}

// Leaves CIM, MESSAGE and SIMPLEREQ open; kMessageTail closes them in reverse order. What a test
// puts between the two must be one complete call element.
const char* const kMessageHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n"
    "  <MESSAGE ID=\"7\" PROTOCOLVERSION=\"1.0\">\n"
    "    <SIMPLEREQ>\n";
const char* const kMessageTail = "    </SIMPLEREQ>\n  </MESSAGE>\n</CIM>\n";
const char* const kTransportNs =
    "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"transport\"/>"
    "</LOCALNAMESPACEPATH>";

}  // namespace

// A provider or a stored instance may hold any bytes. They used to be
// copied into the reply, so a conforming client (xmllint, Python's parser)
// refused the whole answer and every instance in it was lost. The reply is
// now well-formed XML 1.0 that both read, with U+FFFD where the bytes were.
TEST_F(TransportFixture, RepliesAreWellFormedXMLWhateverTheStoredBytes)
{
    // Stored through the engine, so the bytes do not first pass through a request of the client.
    engine->createInstance(NS, base("Test_Base", "bad", 1, "\xFF\xFE\x01x\x1Fy\xC3"));
    // Valid UTF-8 that has to come through unchanged, as a check that not every byte above 127 is
    // replaced.
    engine->createInstance(NS, base("Test_Base", "good", 2, "caf\xC3\xA9"));
    const std::string body = std::string(kMessageHead) +
                             "<IMETHODCALL NAME=\"EnumerateInstances\">" + kTransportNs +
                             "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"Test_Base\"/>"
                             "</IPARAMVALUE></IMETHODCALL>\n" +
                             kMessageTail;
    const std::string raw =
        exchange(dir.file("cimomd.socket"), "EnumerateInstances", "root/transport", body);
    ASSERT_EQ(outcome(raw), "200 - -") << raw.substr(0, 400);
    // Takes what follows the blank line after the headers, just as it came. Chunk sizes in the
    // body would not be removed and would make the parsers fail.
    const std::string reply = raw.substr(raw.find("\r\n\r\n") + 4);
    const std::string file = dir.file("reply.xml");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the commands below open it.
    std::ofstream(file) << reply;
    // Error output is joined to the normal output, so "rc=0" alone means that xmllint accepted the
    // file and had nothing to say.
    EXPECT_EQ(testsupport::runOutput("xmllint --noout '" + file + "' 2>&1; echo rc=$?"), "rc=0\n");
    // Python prints the notes as ASCII escapes and sorted, so neither locale nor order matters. In
    // the first, FF, FE and 01 become three U+FFFD, x stays, 1F becomes one, y stays, and the
    // unfinished C3 becomes the last.
    EXPECT_EQ(testsupport::runOutput(
                  "/usr/bin/python3 -c \"import sys, xml.etree.ElementTree as E; print(' '.join("
                  "sorted(ascii(p.find('VALUE').text) for p in E.parse(sys.argv[1]).iter("
                  "'PROPERTY') if p.get('NAME') == 'Note')))\" '" +
                  file + "' 2>&1"),
              "'\\ufffd\\ufffd\\ufffdx\\ufffdy\\ufffd' 'caf\\xe9'\n");
}

// Clients that write their requests pretty-printed (the peer's own request
// corpus does) put white space around a string key's text. The CIMObject
// header names the key without it, and such a request used to be refused
// as a header mismatch; a header naming another key still is.
TEST_F(TransportFixture, ACIMObjectHeaderMatchesAKeyWithWhiteSpaceAroundIt)
{
    const std::string body = std::string(kMessageHead) +
                             "      <METHODCALL NAME=\"Add\">\n"
                             "        <LOCALINSTANCEPATH>" +
                             kTransportNs +
                             "\n          <INSTANCENAME CLASSNAME=\"Test_Base\">\n"
                             "            <KEYBINDING NAME=\"Id\">\n"
                             "              <KEYVALUE VALUETYPE=\"string\">\n"
                             "                a b&quot;\\\n"
                             "              </KEYVALUE>\n"
                             "            </KEYBINDING>\n"
                             "          </INSTANCENAME>\n"
                             "        </LOCALINSTANCEPATH>\n"
                             "      </METHODCALL>\n" +
                             kMessageTail;
    const struct
    {
        std::string object;
        // Code 17 is CIM_ERR_METHOD_NOT_FOUND, which shows that the header check was passed and
        // the call itself was tried.
        std::string expected;
        const char* why;
    } cases[] = {
        {"root%2Ftransport%3ATest_Base.Id%3D%22a%20b%5C%22%5C%5C%22", "200 - 17",
         "the key as the body names it: the call reaches the engine (no method Add)"},
        {"root/transport:Test_Base.Id=\"a b\\\"\\\\\"", "200 - 17", "the same, not escaped"},
        {"root/transport:Test_Base.Id=\"a b\"", "400 header-mismatch -", "another key"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(outcome(exchange(dir.file("cimomd.socket"), "Add", c.object, body)), c.expected);
    }
}

// A parameter given twice used to be taken from its last copy, silently;
// the operations mapping has the server refuse such a request with
// CIM_ERR_INVALID_PARAMETER.
TEST_F(TransportFixture, AnIntrinsicParameterGivenTwiceIsAnInvalidParameter)
{
    client->createInstance(NS, base("Test_Base", "one", 1, ""));
    const std::string className =
        "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"Test_Base\"/></IPARAMVALUE>";
    const struct
    {
        // Used for the CIMMethod header as well as the body, so the two agree and only the
        // parameters can be the cause of a refusal.
        const char* method;
        std::string params;
        // The refusal travels as a CIM error inside an ordinary answer, so the status stays 200,
        // there is no CIMError header, and the code is 4.
        std::string expected;
        const char* why;
    } cases[] = {
        {"EnumerateInstanceNames", className, "200 - -", "each parameter once"},
        {"EnumerateInstanceNames", className + className, "200 - 4", "the same value twice"},
        {"EnumerateInstanceNames",
         className + "<IPARAMVALUE NAME=\"classname\"><CLASSNAME NAME=\"Test_Sub\"/></IPARAMVALUE>",
         "200 - 4", "names are compared without case"},
        {"EnumerateInstances",
         className + "<IPARAMVALUE NAME=\"DeepInheritance\"><VALUE>TRUE</VALUE></IPARAMVALUE>"
                     "<IPARAMVALUE NAME=\"DeepInheritance\"><VALUE>FALSE</VALUE></IPARAMVALUE>",
         "200 - 4", "a flag given twice"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string body = std::string(kMessageHead) + "<IMETHODCALL NAME=\"" + c.method +
                                 "\">" + kTransportNs + c.params + "</IMETHODCALL>\n" +
                                 kMessageTail;
        const std::string raw =
            exchange(dir.file("cimomd.socket"), c.method, "root%2Ftransport", body);
        EXPECT_EQ(outcome(raw), c.expected) << raw.substr(0, 600);
    }
}

// The envelope XML of a message and the body built from named parts.
#include "client-common/detail/MessageEnvelope.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/TestLogAppender.h"
#include "client-common/MPExceptions.h"
#include "client-common/PolicyQuery.h"
#include "client-common/detail/MessageBody.h"
#include "http/MIMEContentIStream.h"
#include "support/ScopedEnv.h"
#include "text/OrvaneXMLOperations.h"
#include "tovikcommon/HostInfo.h"
#include "tovikcommon/KovoLibraryException.h"

using base::String;
using namespace OrvaneKovo;
namespace MIME = TOVIKNS2::MIME;

namespace
{
// The envelope with its two UUIDs replaced by U1 and U2 and the local host
// name by HOST, so that whole texts can be compared.
std::string normalised(const String& xml)
{
    std::string s = xml.toStdString();
    // Static, so the expression is compiled once. It accepts lower-case digits only, so a UUID
    // written in capitals would stay in the text and fail the comparison.
    static const std::regex uuid(
        "\\{[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\\}");
    std::smatch m;
    int n = 0;
    std::string out;
    while (std::regex_search(s, m, uuid))
    {
        // Names that are zero up to the last group are fixed by the protocol. They stay as they
        // are and do not use up a number, so a wrong one is still noticed.
        const bool protocolGUID = m.str().rfind("{00000000-0000-0000-0000-", 0) == 0;
        // Numbers follow the order of appearance, so the message ID is U1 and a correlation ID
        // after it U2. The match points into s, so this line must come before s is replaced.
        out += m.prefix().str() + (protocolGUID ? m.str() : "U" + std::to_string(++n));
        s = m.suffix().str();
    }
    out += s;
    const std::string host = TOVIKNS2::getMyHostname().toStdString();
    // The host name is replaced only between these surroundings, with % marking its place.
    // Replaced everywhere, a short name could also hit other words of the envelope.
    for (const std::string& around : {std::string("<SourceHost>%</SourceHost>"),
                                      std::string("\"AuthSenderMachine\">%</Property>")})
    {
        const std::size_t mark = around.find('%');
        const std::string from = around.substr(0, mark) + host + around.substr(mark + 1);
        const std::string to = around.substr(0, mark) + "HOST" + around.substr(mark + 1);
        for (std::size_t p; (p = out.find(from)) != std::string::npos;)
        {
            out.replace(p, from.size(), to);
        }
    }
    return out;
}

// Common start of the envelopes that are compared as whole texts. The first three bytes are the
// UTF-8 byte order mark.
const std::string HEAD =
    "\xEF\xBB\xBF<Msg SchemaVersion=\"1.1\" ReplyCompression=\"none\">\r\n"
    "\t<ID>U1</ID>\r\n";

// Stops the clock and sets a zone that differs from UTC, so the expected SentTime of 05:07:08Z
// proves that UTC is written and not the local hour.
struct EnvelopeFixture : ::testing::Test
{
    // 06:07:08 in Berlin is 05:07:08 UTC on this date.
    base::TestClock clock{base::DateTime(2026, 3, 4, 5, 7, 8, 0, base::DateTime::E_UTC_TIME)};
    // Refers to the clock above and therefore has to be declared after it; it is also destroyed
    // first.
    base::ClockScope scope{clock};
    testsupport::ScopedTimeZone zone{"Europe/Berlin"};
};

// Reads the content to its end. The string is built from iterators, so the NUL bytes of UTF-16
// text are kept.
std::string bytesOf(const MIME::ContentRef& c)
{
    const base::Array<char> b = MIME::getContentData(c, MIME::END_OF_DATA);
    return std::string(b.begin(), b.end());
}
}  // namespace

TEST_F(EnvelopeFixture, SignedHardwareInventory)
{
    // The fields left unset, such as the target address, must not appear in the envelope. The
    // comparison covers the whole text and so would show them.
    HeaderInfo h;
    h.sourceID = "GUID:1234";
    h.replyTo = "mp:MP_HinvEndpoint";
    h.priority = "3";
    h.timeout = "4838400";
    h.targetHost = "192.0.2.7";
    h.targetEndpoint = "MP_HinvEndpoint";
    h.replyMode = "Async";
    h.payloadSignature = "PS";
    h.publicKey = "PK";
    h.clientIDSignature = "CS";
    h.encrypt = true;
    // The sizes also give the offsets. The body is the range from 0 with 120 bytes, and the
    // attachment starts where it ends, at 120, with 4000 bytes.
    const String xml = BuildMessageXML(h, {{"request", 120}, {"attach", 4000}});
    // The order of the elements and the mixture of lines with and without a line end are part of
    // the expected text. The signing hook comes before the encryption hook.
    EXPECT_EQ(normalised(xml),
              HEAD +
                  "\t<SourceID>GUID:1234</SourceID>\r\n\t<SourceHost>HOST</SourceHost>\r\n"
                  "<ReplyTo>mp:MP_HinvEndpoint</ReplyTo>\r\n<Priority>3</Priority>\r\n"
                  "<Timeout>4838400</Timeout>\r\n<SentTime>2026-03-04T05:07:08Z</SentTime>\r\n"
                  "<Body Type=\"ByteRange\" Offset=\"0\" Length=\"120\"/>\r\n"
                  "<Attachment Name=\"{00000000-0000-0000-0000-000000000001}\" "
                  "Type=\"ByteRange\" Offset=\"120\" Length=\"4000\"/>\r\n"
                  "<Payload Type=\"inline\"/><TargetHost>192.0.2.7</TargetHost>"
                  "<TargetEndpoint>MP_HinvEndpoint</TargetEndpoint><ReplyMode>Async</ReplyMode>"
                  "<Hooks><Hook2 Name=\"clientauth\"><Property Name=\"PublicKey\">PK</Property>"
                  "<Property Name=\"ClientIDSignature\">CS</Property>"
                  "<Property Name=\"PayloadSignature\">PS</Property></Hook2>"
                  "<Hook Name=\"encrypt\"/></Hooks></Msg>");
    // The attachment name is a GUID of the protocol, not a generated UUID.
    EXPECT_NE(xml.indexOf("{00000000-0000-0000-0000-000000000001}"), String::npos);
}

TEST_F(EnvelopeFixture, PolicyRequestHasACorrelationIDAndNoHooks)
{
    // No signature and no encryption are set, so the whole Hooks element must be missing. The
    // source ID is not set either, but its element is written all the same, empty.
    HeaderInfo h;
    h.targetAddress = "mp:[http]MP_PolicyManager";
    h.replyTo = "direct:pc:PolicyAgent_ReplyAssignments";
    h.priority = "3";
    h.timeout = "3900";
    h.targetEndpoint = "MP_PolicyManager";
    h.replyMode = "Sync";
    const String xml = BuildMessageXML(h, {{"request", 10}});
    EXPECT_EQ(normalised(xml),
              HEAD +
                  "\t<SourceID></SourceID>\r\n\t<SourceHost>HOST</SourceHost>\r\n"
                  "<TargetAddress>mp:[http]MP_PolicyManager</TargetAddress>\r\n"
                  "<ReplyTo>direct:pc:PolicyAgent_ReplyAssignments</ReplyTo>\r\n"
                  "<CorrelationID>U2</CorrelationID>\r\n<Priority>3</Priority>\r\n"
                  "<Timeout>3900</Timeout>\r\n<SentTime>2026-03-04T05:07:08Z</SentTime>\r\n"
                  "<Body Type=\"ByteRange\" Offset=\"0\" Length=\"10\"/>\r\n"
                  "<Payload Type=\"inline\"/><TargetEndpoint>MP_PolicyManager</TargetEndpoint>"
                  "<ReplyMode>Sync</ReplyMode></Msg>");
    const std::string& raw = xml.toStdString();
    EXPECT_NE(raw.substr(raw.find("<ID>"), 44), raw.substr(raw.find("<CorrelationID>") + 11, 44))
        << "two different UUIDs";
}

TEST_F(EnvelopeFixture, AttachmentsAndHooksByEndpoint)
{
    // One row sets the endpoint, file type and part sizes, and names the two pieces of the
    // envelope that depend on them. A null hook means that the message is not signed.
    struct Case
    {
        const char* endpoint;
        const char* fileType;
        PartSizeArray sizes;
        const char* attachments;  // the text between the Body line and <Payload
        const char* hook;         // the signature hook, with PS, PK, CS, HOST
        const char* why;
    };
    const char* authenticate =
        "<Hook Name=\"authenticate\"><Property Name=\"Signature\">PS"
        "</Property><Property Name=\"AuthSenderMachine\">HOST</Property>"
        "</Hook>";
    // In the first case the ranges follow each other: the first file is the body, b starts at 500,
    // c at 500 + 10 = 510, and d at 510 too because c is empty. The names count from 0, beginning
    // with the second entry. The two relay cases share an endpoint and differ in file type, which
    // changes the hook.
    const Case cases[] = {
        {"MP_SinvCollFileEndpoint",
         "FILECOLL",
         {{"a", 500}, {"b", 10}, {"c", 0}, {"d", 30}},
         "<Attachment Name=\"0\" Type=\"ByteRange\" Offset=\"500\" Length=\"10\"/>\r\n"
         "<Attachment Name=\"1\" Type=\"ByteRange\" Offset=\"510\" Length=\"0\"/>\r\n"
         "<Attachment Name=\"2\" Type=\"ByteRange\" Offset=\"510\" Length=\"30\"/>\r\n",
         "<Hook2 Name=\"clientauth\"><Property Name=\"PublicKey\">PK</Property><Property "
         "Name=\"ClientIDSignature\">CS</Property><Property Name=\"PayloadSignature\">PS"
         "</Property></Hook2>",
         "file collection: one range per file after the first, a zero size included"},
        {"MP_SinvCollFileEndpoint",
         "FILECOLL",
         {{"a", 500}},
         "",
         nullptr,
         "one file: no attachment"},
        {"MP_RelayEndpoint",
         "SWM",
         {{"request", 7}},
         "",
         authenticate,
         "relay with one entry: none; SWM signs with the authenticate hook"},
        {"MP_RelayEndpoint",
         "SMX",
         {{"request", 7}, {"x", 3}},
         "<Attachment Name=\"NotUsed\" Type=\"ByteRange\" Offset=\"7\" Length=\"3\"/>\r\n",
         "<Hook2 Name=\"clientauth\"><Property Name=\"AuthSenderMachine\">HOST</Property>"
         "<Property Name=\"PublicKey\">PK</Property><Property Name=\"ClientIDSignature\">CS"
         "</Property><Property Name=\"PayloadSignature\">PS</Property></Hook2>",
         "state messages: NotUsed range with two entries; Hook2 led by the sender"},
        {"MP_DdrEndpoint",
         "",
         {{"request", 1}, {"attach", 2}},
         "<Attachment Name=\"{00000000-0000-0000-0000-000000000003}\" Type=\"ByteRange\" "
         "Offset=\"1\" Length=\"2\"/>\r\n",
         nullptr,
         "discovery"},
        {"StatusReceiver",
         "",
         {{"request", 4}, {"x", 4}},
         "",
         authenticate,
         "other endpoints: no attachment, the authenticate hook"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        HeaderInfo h;
        h.targetEndpoint = c.endpoint;
        h.fileType = c.fileType;
        // All three values are set even where the authenticate hook is expected. That hook carries
        // only the signature and the sender, so the comparison also shows that the public key is
        // left out.
        if (c.hook != nullptr)
        {
            h.payloadSignature = "PS";
            h.publicKey = "PK";
            h.clientIDSignature = "CS";
        }
        const std::string xml = normalised(BuildMessageXML(h, c.sizes));
        const std::size_t body = xml.find("<Body ");
        // Skips the line end after the Body element. If no attachment follows, the text up to
        // Payload is empty, as in the rows with "".
        const std::size_t afterBody = xml.find("\r\n", body) + 2;
        EXPECT_EQ(xml.substr(afterBody, xml.find("<Payload") - afterBody), c.attachments);
        if (c.hook != nullptr)
        {
            // With the closing tags on both sides of the hook in the search text, the hook must be
            // the only one and the last thing in the message.
            EXPECT_NE(xml.find(std::string("<Hooks>") + c.hook + "</Hooks></Msg>"),
                      std::string::npos)
                << xml;
        }
        else
        {
            EXPECT_EQ(xml.find("<Hooks>"), std::string::npos);
            EXPECT_EQ(xml.substr(xml.size() - 6), "</Msg>");
        }
        // The file type is written as a property directly before SentTime, and is looked for only
        // where the case sets one.
        if (*c.fileType != '\0')
        {
            EXPECT_NE(xml.find(std::string("<Property Name=\"FileType\" Value=\"") + c.fileType +
                               "\"/>\r\n<SentTime>"),
                      std::string::npos);
        }
    }
}

TEST_F(EnvelopeFixture, ValuesFromOutsideAreEscaped)
{
    // The cleanup id comes from the management point's reply: a crafted one
    // must stay a value and not add markup to the clean-up message.
    HeaderInfo h;
    h.targetEndpoint = "UploadProtocol";
    // Unescaped, this value would close its own attribute and element and then open a second
    // Property named Evil.
    h.cleanup = "x\"/><Property Name=\"Evil\" Value=\"&";
    h.sourceID = "a<b";
    const String xml = BuildMessageXML(h, {{"request", 20}});
    // The quote, both angle brackets and the ampersand must all be replaced inside the attribute.
    // The source ID below shows the same for the text of an element.
    EXPECT_NE(xml.indexOf("<Property Name=\"Cleanup\" Value=\"x&quot;/&gt;&lt;Property "
                          "Name=&quot;Evil&quot; Value=&quot;&amp;\"/>\r\n"),
              String::npos)
        << xml;
    EXPECT_NE(xml.indexOf("<SourceID>a&lt;b</SourceID>"), String::npos);
    String message;
    // Parsing the result proves that the escaped message is well formed. substring(3) takes off
    // the byte order mark, which is three bytes in UTF-8.
    EXPECT_TRUE(TOVIKNS2::validateXML(xml.substring(3), message)) << message;

    // Unlike fields such as the target host, which vanish when empty, the cleanup property must be
    // there for this endpoint even without a value.
    h.cleanup = "";
    EXPECT_NE(
        BuildMessageXML(h, {{"request", 20}}).indexOf("<Property Name=\"Cleanup\" Value=\"\"/>"),
        String::npos)
        << "an empty cleanup value is still written";
}

TEST_F(EnvelopeFixture, MissingSizesThrow)
{
    HeaderInfo h;
    h.targetEndpoint = "MP_HinvEndpoint";
    // This endpoint needs two sizes, one for the body and one for the attachment. With none or
    // only the first, a range would be missing, so the call throws. For file collection a single
    // size is enough.
    EXPECT_THROW((void)BuildMessageXML(h, {}), KovoMPException);
    EXPECT_THROW((void)BuildMessageXML(h, {{"request", 1}}), KovoMPException);
}

TEST(MessageBody, PartsSizesAndTheRequestTerminator)
{
    // The entry already in the array shows that buildBody appends and does not replace. Whoever
    // reuses an array has to clear it first.
    PartSizeArray sizes{{"earlier", 9}};
    const MIME::ContentRef body =
        buildBody(hinv, sizes, {{"Request", "<a>\x01</a>"}, {"extra", "x\xC3\xA9y"}});
    // <a>, U+FFFD for the control character, </a>, NUL; then x, e-acute, y.
    const std::string expected =
        std::string("<\0a\0>\0\xFD\xFF<\0/\0a\0>\0\0\0", 18) + std::string("x\0\xE9\0y\0", 6);
    // The text becomes UTF-16 with the low byte first and without a byte order mark. Only the
    // request part gets a terminating NUL, and it gets it here although its name is spelled with a
    // capital letter.
    EXPECT_EQ(bytesOf(body), expected);
    ASSERT_EQ(sizes.size(), 3u);
    EXPECT_EQ(sizes[0], (std::pair<String, base::UInt64>("earlier", 9)));
    // Sizes are counted in bytes: nine units with the terminator make 18. The offsets in the
    // envelope are built from them, so they must match the bytes exactly.
    EXPECT_EQ(sizes[1], (std::pair<String, base::UInt64>("Request", 18)));
    EXPECT_EQ(sizes[2], (std::pair<String, base::UInt64>("extra", 6)));
    EXPECT_EQ(toString(body->getContentType()), "application/octet-stream");
}

TEST(MessageBody, MalformedRequestIsRefusedExceptForTheCleanup)
{
    // Catches the log, because the refused request and the reason are expected there as well as in
    // the exception.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    PartSizeArray sizes;
    try
    {
        (void)buildBody(status, sizes, {{"request", "<a>"}});
        FAIL() << "a malformed request was accepted";
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        EXPECT_NE(String(e.getMessage())
                      .indexOf("Internal Error: Generated request failed to "
                               "parse: "),
                  String::npos);
    }
    EXPECT_TRUE(log->hasMessage("MPOperations: Invalid request for endpoint \"status\": <a>",
                                base::E_ERROR_LEVEL));
    EXPECT_TRUE(log->hasMessage("MPOperations: Request is bad because: ", base::E_ERROR_LEVEL));
    // A refused request leaves no size behind, so the array can go on being used for the next
    // body.
    EXPECT_TRUE(sizes.empty());

    // The clean-up message carries plain text that is no XML and must pass for this endpoint. Nine
    // characters and the terminator make ten units, which is 20 bytes.
    const MIME::ContentRef body = buildBody(UploadProtocol, sizes, {{"request", "DummyData"}});
    EXPECT_EQ(bytesOf(body).size(), 20u);
    EXPECT_EQ(sizes[0].second, 20u);
    EXPECT_TRUE(log->hasMessage("Request for endpoint \"UploadProtocol\" appears to be valid."));
}

namespace
{
// What the report actions sent before the body was written from the tree:
// the header and the prefixed, cleaned document as two text parts.
std::string reportBytesAsParts(EEndpoint endpoint, const String& prefix,
                               const wbem::XMLNode& report, PartSizeArray& sizes)
{
    // The simple way to the same bytes: the whole document as one string, cleaned in one go. The
    // tests below take its result as the measure for the body written piece by piece.
    String attach = prefix + report.toString();
    // Changes the text in place, and must run before the body is built from it. The prefix goes
    // through the cleaning together with the report.
    cleanupXMLForMP(attach);
    // The first child of the report serves as the request, so the report needs its header in front
    // of the body.
    return bytesOf(buildBody(endpoint, sizes,
                             {{"request", report.mustGetChild().toString()}, {"attach", attach}}));
}

// Builds a small inventory report with one instance for each text. The header is added first,
// because the request is taken from the first child.
wbem::XMLNode reportOfTexts(const std::vector<std::string>& texts)
{
    wbem::XMLNode report("Report");
    wbem::XMLNode header("ReportHeader");
    header.addChild(wbem::XMLNode("Machine"));
    report.addChild(header);
    wbem::XMLNode body("ReportBody");
    for (const std::string& t : texts)
    {
        // The same text goes into an attribute here and into an element below, so both ways of
        // escaping are tested with each input.
        wbem::XMLNode instance("Instance", {{"Class", "FileSystemFile"}, {"Path", t}});
        wbem::XMLNode file("FileSystemFile");
        wbem::XMLNode name("Name");
        name.setText(String(t));
        file.addChild(name);
        instance.addChild(file);
        body.addChild(instance);
    }
    report.addChild(body);
    return report;
}
}  // namespace

TEST(MessageBody, ReportWrittenFromTheTreeIsTheBytesOfItsText)
{
    // The mark in front is the UTF-8 form, as the prefix is still a UTF-8 string, while the
    // declaration names UTF-16, the encoding of the finished bytes.
    const String prefix("\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-16'?>");
    const std::string longText(200000, 'x');  // one text longer than a piece
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i) many.push_back("file\\u00" + std::to_string(i % 100) + ".dat");
    // The inputs are chosen for places where writing in pieces could differ from cleaning the
    // whole text: escapes, broken or cut-off characters, and texts longer than one piece.
    const struct
    {
        std::vector<std::string> texts;
        const char* why;
    } cases[] = {
        {{}, "an empty body"},
        {{"plain.dat", "a<b&c\"d'e>"}, "the escaped characters"},
        {{"C:\\u00e9\\uZZZZ\\u12", "\\u0041\\\\u0042"}, "escapes rewritten, others kept"},
        {{"bad\xC3(\xFF\xE2\x82", "ctl\x01\x1F\ttab"}, "broken UTF-8 and control characters"},
        {{std::string("nul\0byte", 8), "\xEF\xBF\xBE\xEF\xBF\xBF"}, "NUL, U+FFFE, U+FFFF"},
        {{"\xF0\x9F\x98\x80 \xE2\x82\xAC"}, "a character above U+FFFF and the euro sign"},
        {{longText + "\\u0041", "after"}, "an escape at the end of a long text"},
        {many, "thousands of instances: many pieces"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const wbem::XMLNode report = reportOfTexts(c.texts);
        PartSizeArray before;
        const std::string expected = reportBytesAsParts(sinv, prefix, report, before);
        PartSizeArray sizes;
        // The bound of 2^32 bytes is far above these reports, so it plays no part here.
        const MIME::ContentRef body = buildReportBody(sinv, sizes, report.mustGetChild().toString(),
                                                      prefix, report, base::UInt64(1) << 32);
        EXPECT_EQ(bytesOf(body), expected);
        // The length is announced separately from the bytes, so the two must agree.
        EXPECT_EQ(body->getContentLength(), expected.size());
        // Both ways have to record the same sizes for the request and the report, or the envelope
        // would point at the wrong ranges.
        EXPECT_EQ(sizes, before);
        EXPECT_EQ(toString(body->getContentType()), "application/octet-stream");
    }
}

TEST(MessageBody, ReportLargerThanTheBoundIsRefusedBeforeItIsMade)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    std::vector<std::string> many;  // many pieces: the bound is passed in any of them
    // The accented letter is two bytes in UTF-8 and also one two-byte unit in UTF-16, while each
    // plain letter grows from one byte to two. The bound must count the finished bytes.
    for (int i = 0; i < 3000; ++i) many.push_back("caf\xC3\xA9\\u00" + std::to_string(i) + ".dat");
    for (const std::vector<std::string>& texts : {std::vector<std::string>{"a.dat", "b.dat"}, many})
    {
        const wbem::XMLNode report = reportOfTexts(texts);
        const String request = report.mustGetChild().toString();
        PartSizeArray before;
        const std::string whole = reportBytesAsParts(sinv, "", report, before);
        const std::size_t size = whole.size();
        PartSizeArray sizes;
        // The bound is inclusive: a body of exactly that size is still built.
        EXPECT_EQ(bytesOf(buildReportBody(sinv, sizes, request, "", report, size)), whole);
        EXPECT_EQ(sizes, before);
        // Just over, halfway through the report, and the request alone over.
        for (const std::size_t bound : {size - 1, size / 2, std::size_t(before[0].second - 1)})
        {
            SCOPED_TRACE(testing::Message() << texts.size() << " texts, bound " << bound);
            // The successful call above has filled the array, so it is cleared to give the check
            // at the end of the round a meaning.
            sizes.clear();
            try
            {
                (void)buildReportBody(sinv, sizes, request, "", report, bound);
                ADD_FAILURE() << "a report above the bound was built";
            }
            catch (const KovoMPException& e)
            {
                // The message names the full size of the body even if the bound is passed early.
                // Counting must therefore go on to the end of the report after that point.
                const String expected = base::Format(
                    "The report for the %1 endpoint would make a message body of %2 bytes; the "
                    "management point takes at most %3 bytes (wexcm.mpe.max_message_bytes)",
                    sinv, size, bound);
                EXPECT_EQ(String(e.getMessage()), expected);
                EXPECT_TRUE(log->hasMessage("MPOperations: " + expected, base::E_ERROR_LEVEL));
            }
            // As with a malformed request, a refusal must not leave a size for the request or the
            // report.
            EXPECT_TRUE(sizes.empty());
        }
    }
}

// A bound no address space can hold is refused as such, not as a failed
// allocation without a word.
TEST(MessageBody, ABodyThatCannotBeReservedIsRefusedWithTheReason)
{
    // The report itself is tiny. The call fails because the space is reserved by the bound, here
    // 2^62 bytes, and not by the size of the report.
    const wbem::XMLNode report = reportOfTexts({"a.dat"});
    PartSizeArray sizes;
    try
    {
        (void)buildReportBody(sinv, sizes, report.mustGetChild().toString(), "", report,
                              base::UInt64(1) << 62);
        ADD_FAILURE() << "a body of 2^62 bytes was reserved";
    }
    catch (const KovoMPException& e)
    {
        const std::string message = e.getMessage();
        const std::string head = "Cannot reserve 4611686018427387904 bytes for a report body";
        // Only the start is compared, because the system's reason follows it. The next check looks
        // for the Linux text of a failed memory request.
        EXPECT_EQ(message.substr(0, head.size()), head);
        EXPECT_NE(message.find("Cannot allocate memory"), std::string::npos) << message;
    }
    EXPECT_TRUE(sizes.empty());
}

// Reading replies: the status rule, the size limits, error pages and types,
// the validator, and the texts of every part.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "LoopbackServer.h"
#include "client-common/OrvaneMPOperations.h"
#include "tovikcommon/KovoLibraryException.h"

using base::String;
using httptest::LoopbackServer;
using httptest::Step;
using namespace OrvaneKovo;
namespace HTTP = TOVIKNS2::HTTP;
namespace MIME = TOVIKNS2::MIME;

namespace
{
// Reads a reply from text without a socket, which suits the cases where the way the body arrives
// does not matter.
HTTP::Response parse(const std::string& wire)
{
    std::istringstream in(wire);
    HTTP::Response r;
    in >> r;
    return r;
}

// The length is taken from the body itself, so a body with NUL bytes is announced correctly and an
// empty one gives Content-Length: 0.
std::string reply(const std::string& type, const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A reply read from a live connection, so that a body without a length is
// streamed as the client meets it.
struct Live
{
    // The server is declared before the response, so it is listening when the request is made and
    // is destroyed after the response. It sends the given bytes whatever the request says and then
    // closes.
    explicit Live(const std::string& wire) : srv({Step::send(wire), Step::close()})
    {
        MPParametersRef mp(new MPParameters);
        mp->m_host = "127.0.0.1";
        // The address is set by hand because the server's port is known only once it runs.
        mp->m_address = base::SocketAddress::getByName("127.0.0.1", srv.port());
        response = makeMPRequest(mp, "GET", "/x", MIME::ContentRef(), base::Timeout::relative(5));
    }
    LoopbackServer srv;
    HTTP::Response response;
};

// Makes a body of n bytes without announcing its length. 8192 bytes become eight chunks of 1000,
// written 3e8, and one of 192, written c0.
std::string chunked(std::size_t n)
{
    std::ostringstream os;
    os << "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
          "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t left = n; left > 0;)
    {
        const std::size_t k = std::min<std::size_t>(left, 1000);
        os << std::hex << k << "\r\n" << std::string(k, 'a') << "\r\n";
        left -= k;
    }
    // The chunk of size zero ends the body. For n = 0 the loop does not run and this is all that
    // is sent.
    os << "0\r\n\r\n";
    return os.str();
}

// Counts its calls and keeps a copy of the bytes it was given, so a test can tell whether it ran
// and what it saw.
struct CountingValidator : MPResponseValidator
{
    void validate(base::Array<char>& body) override
    {
        ++calls;
        seen.assign(body.begin(), body.end());
        // Emptying the body is part of the test: the expected texts must still come back, so the
        // result may not depend on what a validator leaves in its array.
        body.clear();
    }
    int calls = 0;
    std::string seen;
};
}  // namespace

TEST(MPReply, StatusIsGood)
{
    // The codes sit on both sides of each edge. From 200 to 299 is good, and 100 is good by
    // itself, as 101 and 199 are not.
    const struct
    {
        int code;
        bool good;
    } cases[] = {{100, true}, {101, false}, {199, false}, {200, true},
                 {299, true}, {300, false}, {404, false}, {500, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        HTTP::Response r;
        // The getter gives only a const reference. The response itself is not const, so the cast
        // can set the code without a wire text for each one.
        const_cast<HTTP::StatusLine&>(r.getStatusLine()).code = static_cast<base::UInt16>(c.code);
        EXPECT_EQ(statusIsGood(r), c.good);
    }
}

TEST(MPReply, TypesErrorPagesAndTheValidator)
{
    struct Case
    {
        std::string wire;
        const char* text;   // the result, or nullptr when it throws
        const char* error;  // part of the message
        int validatorCalls;
        const char* why;
    };
    // The length is given because of the NULs: two bytes of byte order mark and two for each of
    // the two letters make 6.
    const std::string utf16 = std::string("\xFF\xFEh\0i\0", 6);
    // The error page shows the order of the steps: its validator count is 0, so the marker is
    // found before the validator is asked.
    const Case cases[] = {
        {reply("text/xml", "<a/>"), "<a/>", nullptr, 1, "text passes"},
        {reply("text/html", "<HTML><TITLE>ERROR</TITLE></HTML>"), nullptr,
         "MP Response was an error page: <HTML><TITLE>ERROR</TITLE></HTML>", 0, "an error page"},
        {reply("text/html", "<title>error</title>"), "<title>error</title>", nullptr, 1,
         "the marker is case-sensitive"},
        {reply("application/octet-stream", "<TITLE>ERROR</TITLE>"), "<TITLE>ERROR</TITLE>", nullptr,
         1, "application bodies are not searched"},
        {reply("image/png", ""), "", nullptr, 0, "length 0: empty, no type check, no validator"},
        {reply("text/plain; charset=UTF-16", utf16), "hi", nullptr, 1, "UTF-16 becomes UTF-8"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        HTTP::Response r = parse(c.wire);
        // A new validator for each case, so its count starts at 0.
        base::IntrusiveReference<CountingValidator> v(new CountingValidator);
        try
        {
            const String text = getSimpleMPResponse(r, MPResponseValidatorRef(v));
            // A null text means that the case should have thrown, so arriving here is the failure.
            // The catch block tests the opposite with the error text.
            ASSERT_NE(c.text, nullptr) << "accepted: " << text;
            EXPECT_EQ(text, c.text);
        }
        catch (const MPCommunicationException& e)
        {
            ASSERT_NE(c.error, nullptr) << e.getMessage();
            EXPECT_NE(String(e.getMessage()).indexOf(c.error), String::npos) << e.getMessage();
        }
        EXPECT_EQ(v->calls, c.validatorCalls);
        // The result is the two letters "hi", but the validator must have had all six bytes, so it
        // runs on the body before the conversion.
        if (c.validatorCalls == 1 && c.wire.find("UTF-16") != std::string::npos)
        {
            EXPECT_EQ(v->seen, utf16) << "the validator sees the bytes as received";
        }
    }
    // Taking the only part first leaves the reply with none, which is a different thing from a
    // part of length 0: that one gives an empty text.
    HTTP::Response none = parse("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    (void)none.getNextPart();
    EXPECT_THROW((void)getSimpleMPResponse(none, MPResponseValidatorRef()),
                 base::NULLReferenceException);
}

TEST(MPReply, TheTypeIsComparedAsReceived)
{
    // A streamed body keeps the type as the server wrote it.
    Live live(reply("Text/plain", "x"));
    try
    {
        (void)getSimpleMPResponse(live.response, MPResponseValidatorRef());
        FAIL() << "a type in other letter case was accepted";
    }
    catch (const MPCommunicationException& e)
    {
        EXPECT_NE(String(e.getMessage()).indexOf("Unhandled content type: "), String::npos);
    }
}

TEST(MPReply, BodiesWithoutALengthAreCapped)
{
    // The constant is 5,242,880, the figure in the message below, but a streamed body is already
    // refused 4,096 bytes earlier. So 5,238,784 bytes pass and one more does not.
    const std::size_t limit = MAX_UNANNOUNCED_BODY - 4096;  // 5,238,784
    {
        Live live(chunked(limit));
        EXPECT_EQ(getSimpleMPResponse(live.response, MPResponseValidatorRef()).length(), limit);
    }
    {
        Live live(chunked(limit + 1));
        // The handler for the more special exception has to stand first. Behind the base class it
        // would not be reached, and a change of the thrown type would go unseen.
        try
        {
            (void)getSimpleMPResponse(live.response, MPResponseValidatorRef());
            FAIL() << "one byte over the cap was accepted";
        }
        catch (const MPCommunicationException&)
        {
            FAIL() << "the cap is the library's base exception";
        }
        catch (const TOVIKNS2::KovoLibraryException& e)
        {
            EXPECT_NE(String(e.getMessage()).indexOf("Reached maximum response size of 5242880"),
                      String::npos);
        }
    }
    {
        Live live(chunked(8192));
        EXPECT_EQ(getSimpleMPResponse(live.response, MPResponseValidatorRef()),
                  String(std::string(8192, 'a')))
            << "a multiple of the step, with no trailing zero bytes";
    }
}

TEST(MPReply, AnnouncedLengthsAreBoundedAndChecked)
{
    // A server announcing more than the client will hold is refused before
    // any buffer of that size is made.
    Live big("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
             std::to_string(MAX_REPLY_BODY + 1) + "\r\n\r\nabc");
    // Only three bytes follow the huge announced length, so it is the header that has to cause
    // this exception type.
    EXPECT_THROW((void)getSimpleMPResponse(big.response, MPResponseValidatorRef()),
                 MPCommunicationException);
    // Ten announced, seven sent: never a short body taken as whole.
    Live shortBody(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 10\r\n\r\n"
        "1234567");
    // The test asks for the common base class only: what matters is that the call throws, not
    // which error it reports.
    EXPECT_THROW((void)getSimpleMPResponse(shortBody.response, MPResponseValidatorRef()),
                 base::Exception);
}

TEST(MPReply, ExtractTextsOfTheRemainingParts)
{
    // The second part is UTF-16 with a byte order mark, 8 bytes for "two", so its length has to be
    // given. The closing boundary has no line end after it and must still be recognised.
    const std::string multipart =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
        "--B\r\ncontent-type: text/plain\r\n\r\none\r\n"
        "--B\r\ncontent-type: text/plain; charset=UTF-16\r\n\r\n" +
        std::string("\xFF\xFEt\0w\0o\0", 8) +
        "\r\n--B\r\ncontent-type: application/octet-stream\r\n\r\nthree\r\n--B--";
    HTTP::Response r = parse(multipart);
    // Each call uses up the parts it reads. This one takes the first, the next takes both others,
    // and the last finds none left.
    EXPECT_EQ(getSimpleMPResponse(r, MPResponseValidatorRef()), "one");
    EXPECT_EQ(extractHTTPResponseText(r), (base::StringArray{"two", "three"}));
    EXPECT_TRUE(extractHTTPResponseText(r).empty());
}

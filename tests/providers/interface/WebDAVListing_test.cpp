// The WebDAV listing of a package: the hrefs of a reply mapped to the entries
// of the package, with their sizes, and the replies that refuse the package.
#include "distribution/WebDAVListing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/Array.h"
#include "distribution/SoftwareDistribution.h"
#include "support/ThreadCpu.h"

namespace kovotest
{
namespace
{
using base::String;

// Three tables drive the test: replies that map to entries, replies too long to accept, and
// replies refused for one stated reason. The last two look for a fragment of the exception's
// message, so a refusal for some other reason fails the row too.
TEST(WebDAVListing, HrefsMapToEntriesOfThePackage)
{
    const char* const DP = "http://dp.example/share/PKG1/";
    // The prefix is both declared and used here, so the responses passed in must be built with the
    // same one. With "D" the text before the first response is 51 bytes: 21 of XML declaration and
    // 30 of start tag.
    auto listing = [](const std::string& responses, const char* prefix = "D")
    {
        return std::string("<?xml version=\"1.0\"?><") + prefix + ":multistatus xmlns:" + prefix +
               "=\"DAV:\">" + responses + "</" + prefix + ":multistatus>";
    };
    // length: the getcontentlength text, none when null.
    auto response = [](const std::string& href, const char* p = "D", const char* length = nullptr)
    {
        // A std::string, because the + chains below cannot join two plain character pointers.
        const std::string P(p);
        const std::string size =
            length ? "<" + P + ":getcontentlength>" + length + "</" + P + ":getcontentlength>"
                   : std::string();
        return "<" + P + ":response><" + P + ":href>" + href + "</" + P + ":href><" + P +
               ":propstat><" + P + ":prop><" + P + ":iscollection>0</" + P + ":iscollection>" +
               size + "</" + P + ":prop></" + P + ":propstat></" + P + ":response>";
    };
    // Differs from a stated size of zero: a missing or unreadable length gives this value, while "
    // 0 " gives 0 with its blanks ignored.
    const base::UInt64 none = OrvaneKovo::UNKNOWN_ENTRY_SIZE;
    // In the first row five responses give four entries, since the href equal to dp is dropped.
    // What follows /share/PKG1/ is kept as written: "a%20b.txt" stays escaped and "bin/" keeps its
    // slash. The length 18446744073709551616 is 2 to the power 64, one more than a UInt64 holds.
    const struct
    {
        std::string dp;
        std::string reply;
        std::vector<std::string> entries;
        std::vector<base::UInt64> sizes;
        const char* why;
    } cases[] = {
        {DP,
         listing(response(DP) + response("http://dp.example/share/PKG1/bin/setup.sh", "D", "42") +
                 response("/share/PKG1/a%20b.txt") +
                 response("http://dp2/share/PKG1/c.txt", "D", "x") +
                 response("http://dp.example/share/PKG1/bin/", "D", " 0 ")),
         {"bin/setup.sh", "a%20b.txt", "c.txt", "bin/"},
         {42, none, none, 0},
         "the folder itself is skipped; absolute, path-only and other-host hrefs map; sizes "
         "that are no number are unknown"},
        {"http://dp.example/share/PKG1",
         listing(response("http://dp.example/share/PKG1/x")),
         {"/x"},
         {none},
         "without a final slash entries start with one"},
        {DP,
         listing(response("http://dp.example/share/PKG1/y", "a", "18446744073709551616"), "a"),
         {"y"},
         {none},
         "any prefix bound to DAV:; a size beyond 64 bits is unknown"},
        {DP,
         "<multistatus xmlns=\"DAV:\"><response><href>x</href></response></multistatus>",
         {},
         {},
         "DAV: as the default namespace: nothing is found"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Filled through the optional third argument, which the refusal checks below leave out.
        base::Array<base::UInt64> sizes;
        const base::StringArray got = OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(
            c.dp.c_str(), c.reply.c_str(), &sizes);
        std::vector<std::string> entries;
        for (const String& e : got) entries.push_back(e.c_str());
        EXPECT_EQ(entries, c.entries);
        // Comparing whole vectors also checks order and count: each size must stand at the index
        // of its entry, and the skipped folder must leave no size behind, or the later ones would
        // shift.
        EXPECT_EQ(std::vector<base::UInt64>(sizes.begin(), sizes.end()), c.sizes);
    }
    // The cuts are counted in bytes. One response for /share/PKG1/a takes 131, so the first entry
    // spans bytes 51 to 181 and a cut at 150 falls in its closing prop tag. The other cut, 51 + 2
    // * 131 = 313, keeps both entries whole and drops just the closing multistatus tag. The https
    // row has no entries, so only its URL can be the cause.
    const struct
    {
        std::string dp;
        std::string reply;
        const char* message;
        const char* why;
    } refused[] = {
        {DP, listing(response("/share/PKG1/../../etc/passwd")), "leads outside the package",
         "a .. segment"},
        {DP, listing(response("/share/PKG1/%2e%2e/x")), "leads outside the package",
         "an escaped .. segment"},
        {DP, listing(response("http://dp.example/other/file")), "DP URL differs greatly",
         "an href outside the package"},
        {"https://dp.example/share/PKG1/", listing(""), "Malformed DP URL", "https"},
        {DP, listing(response("/share/PKG1/" + std::string(2100, 'a'))),
         "an element of it has more than 2048 bytes", "one entry past the element bound"},
        {DP, listing(response("/share/PKG1/a")).substr(0, 150),
         "it ends before its \"D:multistatus\" element does", "a listing cut inside an entry"},
        {DP,
         listing(response("/share/PKG1/a") + response("/share/PKG1/b"))
             .substr(0, 51 + 2 * response("/share/PKG1/a").size()),
         "it ends before its \"D:multistatus\" element does",
         "a listing cut between entries: the rest of the package is unknown"},
    };
    // Entries past the bound are counted as the text is read: the listing is
    // refused for its length before anything is parsed (the rest of this one
    // is not even a document).
    std::string many;
    // The inclusive condition carries the text past the bound; the entries hold nothing but an
    // href, which keeps the text small.
    for (std::size_t i = 0; i <= OrvaneKovo::MAX_LISTING_ENTRIES + 1; ++i)
        many += "<D:response><D:href>/share/PKG1/f</D:href></D:response>";
    const std::string head = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\">";
    const std::string unprefixed = "<?xml version=\"1.0\"?><multistatus xmlns=\"DAV:\">";
    std::string manyUnprefixed;
    for (std::size_t i = 0; i <= OrvaneKovo::MAX_LISTING_ENTRIES + 1; ++i)
        manyUnprefixed += "<response><href>/share/PKG1/f</href></response>";
    const struct
    {
        std::string reply;
        const char* why;
    } tooLong[] = {
        {head + many + "<D:response><", "one entry past the bound, then a torn end"},
        {unprefixed + manyUnprefixed + "<<<", "the same in the default namespace"},
    };
    // Handlers are tried in order, so the general one gets only what is not an
    // SWDDownloadException. An error from parsing the torn end would land there and show that the
    // count came too late.
    for (const auto& c : tooLong)
    {
        SCOPED_TRACE(c.why);
        try
        {
            (void)OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(DP, c.reply.c_str());
            ADD_FAILURE() << "accepted";
        }
        catch (const OrvaneKovo::SWDDownloadException& e)
        {
            EXPECT_NE(std::string(e.getMessage()).find("it has more than 65536 entries"),
                      std::string::npos)
                << e.getMessage();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "parsed before it was counted: " << e.what();
        }
    }
    // There is no general handler here: an exception of another type leaves the test body, fails
    // the test and skips the remaining rows.
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.why);
        try
        {
            (void)OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(c.dp.c_str(), c.reply.c_str());
            ADD_FAILURE() << "accepted";
        }
        catch (const OrvaneKovo::SWDDownloadException& e)
        {
            EXPECT_NE(std::string(e.getMessage()).find(c.message), std::string::npos)
                << e.getMessage();
        }
    }
    // Only the throw matters here; its type and text are left open.
    EXPECT_ANY_THROW(OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(DP, "not xml"));
}
}  // namespace
}  // namespace kovotest

// The root's start tag is bounded whole (bytes and attributes), and each
// entry is parsed without it, inside its namespace declarations alone: a
// listing of many entries under a root of many attributes costs what its
// entries cost.
TEST(WebDAVListing, TheRootTagIsBoundedAndNotParsedAgainForEachEntry)
{
    const char* const DP = "http://dp.example/share/PKG1/";
    auto root = [](int attributes)
    {
        // The prefix b is declared on the root alone, yet the attributes here and b:dt in each
        // entry use it. An entry parsed without that declaration would have an unbound prefix.
        std::string tag = "<D:multistatus xmlns:D=\"DAV:\" xmlns:b=\"urn:b\"";
        for (int i = 0; i < attributes; ++i) tag += " b:a" + std::to_string(i) + "=\"v\"";
        return tag + ">";
    };
    auto entry = [](int i)
    {
        return "<D:response><D:href>/share/PKG1/f" + std::to_string(i) +
               "</D:href><D:propstat><D:prop><D:iscollection b:dt=\"boolean\">0</D:iscollection>"
               "</D:prop></D:propstat></D:response>";
    };
    // Gives the refusal's message, or an empty string when the reply is accepted. No fragment is
    // found in an empty string, so an accepted reply fails the checks below.
    auto refusal = [&](const std::string& reply) -> std::string
    {
        try
        {
            (void)OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(base::String(DP),
                                                                    base::String(reply));
            return "";
        }
        catch (const OrvaneKovo::SWDDownloadException& e)
        {
            return e.getMessage();
        }
    };
    // With 100 attributes the tag is 1,036 bytes, well under the byte bound, so only the attribute
    // count can refuse it.
    EXPECT_NE(refusal(root(100) + entry(1) + "</D:multistatus>").find("more than 64 attributes"),
              std::string::npos);
    // 200 attributes of 20 bytes: 4 KB, whole within one read.
    std::string longTag = "<D:multistatus xmlns:D=\"DAV:\"";
    // Each attribute takes 66 or 67 bytes, which makes a tag of 4,040 bytes. With the namespace
    // declaration it has 61 attributes, under the bound of 64, so only the byte bound can refuse
    // it.
    for (int i = 0; i < 60; ++i)
        longTag += " b" + std::to_string(i) + "=\"" + std::string(60, 'v') + "\"";
    EXPECT_NE(refusal(longTag + ">" + entry(1) + "</D:multistatus>").find("more than 2048 bytes"),
              std::string::npos);
    // 60 attributes, 65,536 entries: taken in about the time of the entries.
    std::string reply = root(60);
    for (int i = 0; i < 65536; ++i) reply += entry(i);
    reply += "</D:multistatus>";
    // Read after the reply is built, so that building it does not count.
    const auto started = testsupport::threadCpu();
    const base::StringArray entries =
        OrvaneKovo::getRelativeFileURLsFromWebDAVResponse(base::String(DP), base::String(reply));
    EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(30));
    // An ASSERT, because the next line indexes the last entry and must not run on a shorter array.
    ASSERT_EQ(entries.size(), 65536u);
    EXPECT_EQ(entries[65535], base::String("f65535"));
}

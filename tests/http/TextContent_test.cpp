/*
 * Checks how text contents turn text into bytes and how they are read. UTF-16 units are laid out
 * in a chosen byte order, while other text goes out as UTF-8 bytes. The reading position lives in
 * a state object apart from the content, so several readers can share one content.
 */
#include "http/TextContent.h"

#include <gtest/gtest.h>

#include <vector>

#include "ContentTestUtil.h"

using namespace TOVIKNS2::MIME;
using httptest::readAll;

TEST(TextContent, EncodesUnitsInTheRequestedByteOrder)
{
    const base::Array<base::UInt16> units{0x0041, 0x00E9};
    // The first byte of 1 in memory is 1 on a little-endian host and 0 on a big-endian one.
    const base::UInt16 probe = 1;
    const bool littleEndianHost = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    struct Case
    {
        int order;
        std::string bytes;
        const char* why;
    };
    // The explicit length 4 is needed because the bytes include zeros; without it the string would
    // end at the first one.
    const Case cases[] = {
        {0, std::string("\x41\x00\xE9\x00", 4), "low byte first"},
        {1, std::string("\x00\x41\x00\xE9", 4), "high byte first"},
        {2,
         littleEndianHost ? std::string("\x41\x00\xE9\x00", 4) : std::string("\x00\x41\x00\xE9", 4),
         "any other value: as the unit lies in memory"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        ContentRef t(
            new TextPlainContent(units, static_cast<TextContent::EByteOrderingFlag>(c.order)));
        EXPECT_EQ(t->getContentLength(), 4u);
        EXPECT_EQ(readAll(t, 100).bytes, c.bytes);
        EXPECT_EQ(toString(t->getContentType()), "text/plain; charset=UTF-16");
    }
}

TEST(TextContent, ReadsInPiecesWithIndependentStates)
{
    ContentRef xml(new TextXMLContent("0123456789"));
    EXPECT_EQ(toString(xml->getContentType()), "text/xml; charset=UTF-8");
    EXPECT_TRUE(xml->hasContentLength());
    ContentStreamStateRef a = xml->createInitialStreamState();
    ContentStreamStateRef b = xml->createInitialStreamState();
    char buf[4];
    ASSERT_EQ(xml->getData(buf, 4, a), 4u);
    httptest::ReadLog rest = readAll(xml, 4, a);
    // Four of ten bytes are already gone from this state, so 4, 2 and the end remain.
    EXPECT_EQ(rest.results, (std::vector<long long>{4, 2, -1}));
    EXPECT_EQ(rest.bytes, "456789");
    EXPECT_EQ(readAll(xml, 4, b).bytes, "0123456789") << "the second state starts at 0";

    ContentRef empty(new TextPlainContent(base::String()));
    EXPECT_EQ(empty->getContentLength(), 0u);
    EXPECT_EQ(readAll(empty, 4).results, (std::vector<long long>{-1}));

    ContentRef utf8(new TextPlainContent("\xC3\xA9t\xC3\xA9"));
    // Each accented letter takes two bytes: 2 + 1 + 2 = 5.
    EXPECT_EQ(utf8->getContentLength(), 5u) << "bytes, not characters";
    EXPECT_EQ(readAll(utf8, 100).bytes, "\xC3\xA9t\xC3\xA9");
}

TEST(TextContent, AStateOfAnotherContentClassIsANullReference)
{
    ContentRef t(new TextPlainContent("abc"));
    char buf[4];
    // A bare base-class state is refused with the same exception as a null one, so callers must
    // pass a state that fits the content.
    EXPECT_THROW(t->getData(buf, 4, ContentStreamStateRef(new ContentStreamState)),
                 base::NULLReferenceException);
    EXPECT_THROW(t->getData(buf, 4, ContentStreamStateRef()), base::NULLReferenceException);
}

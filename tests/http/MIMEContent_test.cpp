/*
 * Pins down both directions of ContentTypeHeader: a header line parsed into type, subtype and
 * parameters, and those parts written back as text. Both are driven by tables whose last column
 * goes into the failure trace. In these cases parsing is lenient: a parameter without '=' logs an
 * error and keeps what came before, while a line without a colon throws.
 */
#include "http/MIMEContent.h"

#include <gtest/gtest.h>

#include "base/TestLogAppender.h"

using TOVIKNS2::HTTP::Parameter;
using TOVIKNS2::HTTP::Parameters;
using TOVIKNS2::MIME::ContentException;
using TOVIKNS2::MIME::ContentTypeHeader;

namespace
{
// Joins the parameters in their stored order. The brackets make blanks and empty values visible,
// as in "[boundary= abc]" or "[x=1][y=]".
std::string paramsText(const ContentTypeHeader& h)
{
    std::string s;
    for (const Parameter& p : h.getParameters())
    {
        s += "[" + p.name.toStdString() + "=" + p.value.toStdString() + "]";
    }
    return s;
}
}  // namespace

TEST(ContentTypeHeader, ParsesHeaderLinesLiterally)
{
    struct Case
    {
        const char* line;
        const char* type;
        const char* subtype;
        const char* params;
        // Whether the "No equals sign" error is expected. It does not mean that parsing failed:
        // type, subtype and earlier parameters are still compared.
        bool errorLogged;
        const char* why;
    };
    // In the quoted case, the ';' within "2;3" splits the value: y comes out empty, and the rest,
    // 3", has no '=', which accounts for the logged error. A lone trailing ';' logs the same
    // error, with no parameter added.
    const Case cases[] = {
        {"Content-Type: text/xml; charset=\"utf-8\"", "text", "xml", "[charset=utf-8]", false,
         "quotes around a value are removed"},
        {"Content-Type: multipart/mixed;boundary=abc", "multipart", "mixed", "[boundary=abc]",
         false, "no blank after ';'"},
        {"Content-Type: multipart/mixed; boundary= abc", "multipart", "mixed", "[boundary= abc]",
         false, "a value is not trimmed"},
        {"Content-Type: text/plain;", "text", "plain", "", true, "';' with nothing after it"},
        {"Content-Type: foo", " foo", "", "", false, "no '/': the type keeps its blank"},
        {"Content-Type: foo; a=b", " foo", "", "[a=b]", false, "no '/', one parameter"},
        {"Content-Type:  text / html ", "text", "html", "", false, "type and subtype trimmed"},
        {"Content-Type: a/b; x=1; y=\"2;3\"", "a", "b", "[x=1][y=]", true,
         "quoting is not honoured: a ';' inside quotes ends the value"},
        {"Content-Type: text/plain; a=1; b", "text", "plain", "[a=1]", true,
         "a parameter without '=' ends parsing; earlier ones stay"},
        {"Content-Type: foo; boundary=a/b", " foo", "", "[boundary=a/b]", false,
         "a '/' in a parameter value is not the type's"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // A new appender for each case, so a message logged by an earlier line cannot satisfy a
        // later check.
        base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
        base::ThreadLogAppenderScope scope(log);
        ContentTypeHeader h;
        h.setContentTypeString(c.line);
        // The line is kept whole, field name and blanks included, whatever trimming the type and
        // subtype get.
        EXPECT_EQ(h.getHeaderText(), c.line);
        EXPECT_EQ(h.getType(), c.type);
        EXPECT_EQ(h.getSubType(), c.subtype);
        EXPECT_EQ(paramsText(h), c.params);
        EXPECT_EQ(log->hasMessage("HTTP Content: Huh?  No equals sign after the semi-colon in "
                                  "Content-type parse",
                                  base::E_ERROR_LEVEL),
                  c.errorLogged);
    }
}

TEST(ContentTypeHeader, RejectsALineWithoutColonAndMatchesParameterNamesExactly)
{
    ContentTypeHeader h;
    try
    {
        h.setContentTypeString("text/plain");
        FAIL() << "no exception";
    }
    catch (const ContentException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Malformed content-type header: text/plain");
        EXPECT_EQ(e.getErrorCode(), -1);
        EXPECT_STREQ(e.type(), "ContentException");
    }
    // The same object is used again after the exception, so a rejected line must not keep it from
    // parsing the next one.
    h.setContentTypeString("Content-Type: text/plain; charset=UTF-8");
    EXPECT_EQ(h.getParameterValue("charset"), "UTF-8");
    // An unknown name yields an empty string rather than an exception, so a caller cannot tell a
    // missing parameter from an empty one this way.
    EXPECT_EQ(h.getParameterValue("Charset"), "");
}

TEST(ContentTypeHeader, TextFormQuotesValuesWithSeparators)
{
    struct Case
    {
        Parameters params;
        const char* text;
        const char* why;
    };
    // The texts are C++ literals: the second case expects say \"hi\" between quotes on the wire.
    // "tab\there" is "tab", a tab character and "here". In the UTF-8 case 't' is no hex digit, so
    // it ends the \xA9 escape before it.
    const Case cases[] = {
        {{{"boundary", "a b"}}, "multipart/mixed; boundary=\"a b\"", "a blank needs quotes"},
        {{{"boundary", "say \"hi\""}},
         "multipart/mixed; boundary=\"say \\\"hi\\\"\"",
         "a double quote gets a backslash"},
        {{{"boundary", "aZ09-._"}}, "multipart/mixed; boundary=aZ09-._", "token characters bare"},
        {{{"boundary", "a/b"}}, "multipart/mixed; boundary=\"a/b\"", "'/' is a separator"},
        {{{"boundary", "back\\slash"}},
         "multipart/mixed; boundary=\"back\\slash\"",
         "a backslash is written as it is, inside quotes"},
        {{{"b", "\xC3\xA9t\xC3\xA9"}},
         "multipart/mixed; b=\xC3\xA9t\xC3\xA9",
         "bytes of 128 and above are token characters"},
        {{{"b", "tab\there"}}, "multipart/mixed; b=\"tab\there\"", "a control character"},
        {{{"e", ""}, {"f", "1"}}, "multipart/mixed; e=; f=1", "an empty value is nothing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Built from the parts without any parsing, so this covers the writing side alone.
        EXPECT_EQ(toString(ContentTypeHeader("multipart", "mixed", c.params)), c.text);
    }
    ContentTypeHeader parsed;
    parsed.setContentTypeString("Content-Type: text/html");
    EXPECT_EQ(toString(parsed), "text/html") << "the header text is never shown";
}

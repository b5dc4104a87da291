/*
 * Turns content-type lines into a type, a subtype and parameters, prints them back as text, and
 * supplies the default way of copying a content to a stream. Parsing works by positions in the
 * original line, each step starting from the separator found before it. Printing decides for each
 * value whether it needs quotes. A content that overrides neither heldBytes nor writeTo is copied
 * by reading it with a fresh state until END_OF_DATA.
 */
#include "http/MIMEContent.h"

#include <cstring>
#include <ostream>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "base/OStringStream.h"
#include "http/detail/Log.h"

namespace TOVIKNS2
{
namespace MIME
{
BASE_DEFINE_EXCEPTION(Content);

namespace
{
const char* const PREFIX = "HTTP Content: ";

bool needsQuoting(const base::String& value)
{
    for (char ch : value.view())
    {
        // Where char is signed, bytes from 128 up would be negative without the cast, pass the c <
        // 32 test and be quoted.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127 || c == ' ' || std::strchr("()<>@,;:\\\"/[]?={}", c) != nullptr)
        {
            return true;
        }
    }
    return false;
}
}  // namespace

ContentTypeHeader::ContentTypeHeader() = default;

ContentTypeHeader::ContentTypeHeader(const base::String& type, const base::String& subtype,
                                     const HTTP::Parameters& parameters)
    : m_type(type), m_subtype(subtype), m_parameters(parameters)
{
}

// Type and subtype are replaced on each successful call, but parameters are added to those already
// held, so an object used for two lines keeps the parameters of both.
void ContentTypeHeader::setContentTypeString(const base::String& headerLine)
{
    base::Logger logger(HTTPLog::CONTENT);
    m_headerText = headerLine;
    const std::size_t colon = headerLine.indexOf(':');
    if (colon == base::String::npos)
    {
        BASE_THROW(ContentException, base::Format("Malformed content-type header: %1", headerLine));
    }
    const std::size_t semi = headerLine.indexOf(';', colon + 1);
    std::size_t slash = headerLine.indexOf('/', colon + 1);
    // A '/' after the first ';' belongs to a parameter value, not the type.
    if (semi != base::String::npos && slash != base::String::npos && slash > semi)
    {
        slash = base::String::npos;
    }
    const std::size_t typeEnd = semi == base::String::npos ? headerLine.length() : semi;
    if (slash != base::String::npos)
    {
        // For "Content-Type: text/xml; charset=..." the colon is at 12, the slash at 18 and the
        // semicolon at 22: five characters from 13 give " text", trimmed to "text", and three from
        // 19 give "xml".
        m_type = headerLine.substring(colon + 1, slash - colon - 1);
        m_type.trim();
        m_subtype = headerLine.substring(slash + 1, typeEnd - slash - 1);
        m_subtype.trim();
    }
    else
    {
        m_type = headerLine.substring(colon + 1, typeEnd - colon - 1);
        m_subtype = base::String();
        BASE_LOG_DEBUG3(logger,
                        base::Format("%1No '/' found in content type: %2", PREFIX, headerLine));
    }
    BASE_LOG_DEBUG3(logger,
                    base::Format("%1content type: %2, sub type: %3", PREFIX, m_type, m_subtype));
    if (semi == base::String::npos)
    {
        return;
    }
    // pos stands on the semicolon before the current parameter. The loop ends after the last
    // value, or when no '=' follows.
    std::size_t pos = semi;
    for (int index = 0;; ++index)
    {
        const std::size_t eq = headerLine.indexOf('=', pos + 1);
        if (eq == base::String::npos)
        {
            // A trailing semicolon, as in "text/xml;", ends here. It is logged and not thrown, and
            // the type and the parameters found so far stay set.
            BASE_LOG_ERROR(logger,
                           base::String(PREFIX) +
                               "Huh?  No equals sign after the semi-colon in Content-type parse");
            return;
        }
        base::String name = headerLine.substring(pos + 1, eq - pos - 1);
        name.trim();
        const std::size_t next = headerLine.indexOf(';', eq + 1);
        base::String value = headerLine.substring(
            eq + 1, next == base::String::npos ? base::String::npos : next - eq - 1);
        BASE_LOG_DEBUG3(logger, base::Format("%1content-type param[%2]: name = %3, value = %4",
                                             PREFIX, index, name, value));
        if (value.startsWith('"'))
        {
            // A quoted utf-8 is seven characters long, so substring(1, 5) leaves utf-8. A lone
            // quote asks for zero characters and gives an empty value.
            value = value.substring(1, value.length() >= 2 ? value.length() - 2 : 0);
        }
        m_parameters.push_back(HTTP::Parameter{name, value});
        if (next == base::String::npos)
        {
            return;
        }
        pos = next;
    }
}

base::String ContentTypeHeader::getParameterValue(const base::String& name) const
{
    for (const HTTP::Parameter& p : m_parameters)
    {
        if (p.name == name)
        {
            return p.value;
        }
    }
    // The result is the same for a missing parameter and for one whose value is empty.
    return base::String();
}

// MultipartMixedContent counts the length of this text in getContentLength and later sends the
// text itself, so an unchanged header must print the same each time.
std::ostream& operator<<(std::ostream& os, const ContentTypeHeader& type)
{
    os << type.getType() << '/' << type.getSubType();
    for (const HTTP::Parameter& p : type.getParameters())
    {
        os << "; " << p.name << '=';
        if (!needsQuoting(p.value))
        {
            os << p.value;
            continue;
        }
        os << '"';
        for (char c : p.value.view())
        {
            if (c == '"')
            {
                os << '\\';
            }
            os << c;
        }
        os << '"';
    }
    return os;
}

base::String toString(const ContentTypeHeader& type)
{
    base::OStringStream os(256);
    os << type;
    return os.releaseString();
}

ContentStreamState::~ContentStreamState() = default;
Content::~Content() = default;

// An empty view means "not held" and sends writeTo down the reading path. A content that is held
// but has no bytes takes that path too.
std::string_view Content::heldBytes() const { return {}; }

void Content::writeTo(std::ostream& os)
{
    const std::string_view held = heldBytes();
    if (!held.empty())
    {
        os.write(held.data(), static_cast<std::streamsize>(held.size()));
        return;
    }
    // A piece this large goes from the stream to its device as it is.
    std::vector<char> buffer(std::size_t{256} * 1024);
    const ContentStreamStateRef state = createInitialStreamState();
    for (;;)
    {
        const std::size_t got = getData(buffer.data(), buffer.size(), state);
        // Tested before the write, since END_OF_DATA is not a byte count. A count of 0 writes
        // nothing and the loop asks again.
        if (got == END_OF_DATA)
        {
            break;
        }
        os.write(buffer.data(), static_cast<std::streamsize>(got));
    }
}

}  // namespace MIME
}  // namespace TOVIKNS2

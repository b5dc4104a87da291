// WebDAVListing.cpp - the WebDAV listing of a package on its distribution
// point, read as it arrives within its bounds (WebDAVListing.h).
#include "distribution/WebDAVListing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/Format.h"
#include "base/HeapTrim.h"
#include "base/ThreadCancelledException.h"
#include "base/Timeout.h"
#include "base/UTF8Utils.h"
#include "client-common/OrvaneMPOperations.h"
#include "distribution/DistributionExceptions.h"
#include "distribution/DistributionLog.h"
#include "distribution/DistributionPoint.h"
#include "http/TextContent.h"
#include "text/OrvaneTextOperations.h"
#include "text/OrvaneXMLOperations.h"
#include "text/TextConversions.h"
#include "text/TextEncodings.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/HTTPUtils.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
using distribution::detail::debug;
using distribution::detail::directParameters;
using distribution::detail::entryStaysInside;
using distribution::detail::READ_SIZE;
using distribution::detail::splitURL;
using distribution::detail::swdLogger;
using distribution::detail::text;
}  // namespace

namespace
{
String propfindBody()
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n"
           "<d:propfind xmlns:d=\"DAV:\">\r\n"
           "  <d:prop><d:displayname/></d:prop>\r\n"
           "  <d:prop><d:iscollection/></d:prop>\r\n"
           "  <d:prop><d:getcontentlength/></d:prop>\r\n"
           "</d:propfind>\r\n"
           "\r\n";
}

// The size a listing entry gives (its getcontentlength); UNKNOWN_ENTRY_SIZE
// when it gives none that reads as a number.
base::UInt64 listedSize(const wbem::XMLNode& length)
{
    if (!length) return UNKNOWN_ENTRY_SIZE;
    try
    {
        return length.getText().toUInt64(10);
    }
    catch (const base::StringConversionException&)
    {
        return UNKNOWN_ENTRY_SIZE;
    }
}
}  // namespace

String getDAVNamespace(const wbem::XMLNode& element)
{
    for (const wbem::XMLAttribute& a : element.getAttrs())
    {
        if (a.getName().startsWith("xmlns:") && a.getValue() == "DAV:")
        {
            return a.getName().substring(6);
        }
    }
    return String();
}

String getDAVNamespace(const String& reply)
{
    // The root element's start tag: the first "<" that opens an element.
    std::size_t open = reply.indexOf('<');
    while (open != String::npos && open + 1 < reply.length() &&
           (reply[open + 1] == '?' || reply[open + 1] == '!'))
    {
        open = reply.indexOf('<', open + 1);
    }
    if (open == String::npos) return String();
    const std::size_t close = reply.indexOf('>', open);
    const String tag = reply.substring(open, close == String::npos ? String::npos : close - open);
    for (std::size_t at = tag.indexOf("xmlns:"); at != String::npos;
         at = tag.indexOf("xmlns:", at + 6))
    {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        const std::size_t eq = tag.indexOf('=', at);
        if (eq == String::npos) break;
        String name = tag.substring(at + 6, eq - at - 6);
        name.trim();
        std::size_t q = eq + 1;
        while (q < tag.length() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
        if (q >= tag.length() || (tag[q] != '"' && tag[q] != '\'')) continue;
        const std::size_t end = tag.indexOf(tag[q], q + 1);
        if (end == String::npos) break;
        if (tag.substring(q + 1, end - q - 1) == "DAV:") return name;
    }
    return String();
}

namespace
{
// The namespace declarations (xmlns="..." and xmlns:p="...") of a start tag,
// each with a space before it.
std::string namespaceDeclarations(const std::string& tag)
{
    std::string out;
    for (std::size_t at = tag.find("xmlns"); at != std::string::npos;
         at = tag.find("xmlns", at + 5))
    {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
        const std::size_t eq = tag.find('=', at);
        if (eq == std::string::npos) break;
        std::size_t q = eq + 1;
        while (q < tag.size() && std::isspace(static_cast<unsigned char>(tag[q]))) ++q;
        if (q >= tag.size() || (tag[q] != '"' && tag[q] != '\'')) continue;
        const std::size_t end = tag.find(tag[q], q + 1);
        if (end == std::string::npos) break;
        out += ' ';
        out.append(tag, at, end + 1 - at);
        at = end;
    }
    return out;
}

[[noreturn]] void tooManyEntries()
{
    BASE_THROW(
        SWDDownloadException,
        Format("Refusing the package listing: it has more than %1 entries", MAX_LISTING_ENTRIES));
}

bool isNameEnd(char c)
{
    return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

// A start tag's name is a listing entry's: "response" or "<prefix>:response".
bool isResponseName(std::string_view name)
{
    constexpr std::string_view RESPONSE = "response";
    if (name.size() < RESPONSE.size() || name.substr(name.size() - RESPONSE.size()) != RESPONSE)
        return false;
    return name.size() == RESPONSE.size() || name[name.size() - RESPONSE.size() - 1] == ':';
}

// A listing's text, fed as it arrives: the root element's start tag, then
// one response element after another. Entries are counted as they come, and
// the listing is refused at the first past MAX_LISTING_ENTRIES, at an element
// of more than MAX_LISTING_ENTRY_BYTES and at a text of more than
// MAX_LISTING_BYTES; of the text only the response elements are kept, packed
// in blocks. Reading is a scan of the text, so a peer that sends fast is never
// kept waiting; once the text has ended (finish), each element is parsed
// alone, inside a root of the root's namespace declarations only (which bind
// the prefixes); the root's own start tag is parsed once.
class ListingReader
{
public:
    ListingReader(const String& dpURL, StringArray& entries, base::Array<base::UInt64>* sizes)
        : m_entries(entries), m_sizes(sizes)
    {
        m_escapedURL = escapeURL(dpURL);
        // The package's base: "http://host/"; any other scheme is refused.
        String base;
        if (m_escapedURL.startsWith("http://"))
        {
            const std::size_t slash = m_escapedURL.indexOf('/', 7);
            if (slash != String::npos && slash > 7) base = m_escapedURL.substring(0, slash + 1);
        }
        if (base.empty())
        {
            BASE_THROW(SWDDownloadException, Format("Malformed DP URL: \"%1\"", dpURL));
        }
        m_dpPath = m_escapedURL.substring(m_escapedURL.indexOf(base) + base.length());
    }

    void feed(const char* data, std::size_t length)
    {
        m_total += length;
        if (m_total > MAX_LISTING_BYTES)
        {
            BASE_THROW(SWDDownloadException,
                       Format("Refusing the package listing: it has more than %1 bytes",
                              MAX_LISTING_BYTES));
        }
        m_text.append(data, length);
        scan();
        m_text.erase(0, m_keep);
        m_at -= m_keep;
        m_keep = 0;
    }

    // The end of the text: a listing that stops inside an element or before
    // its root's end tag lost entries; then the entries of the elements kept.
    void finish()
    {
        if (m_rootName.empty())
        {
            BASE_THROW(SWDDownloadException,
                       "Refusing the package listing: it is not an XML document");
        }
        if (!m_closed)
        {
            BASE_THROW(SWDDownloadException,
                       Format("Refusing the package listing: it ends before its \"%1\" element "
                              "does (%2 bytes read)",
                              m_rootName, m_total));
        }
        m_debug = swdLogger().isDebugEnabled();
        for (const Element& e : m_elements)
        {
            take(std::string_view(m_blocks[e.block].data() + e.offset, e.length));
        }
        m_blocks.clear();
        m_elements.clear();
    }

private:
    // Reads tags from m_at; m_keep is where the construct not yet complete
    // starts (everything before it is done with).
    void scan()
    {
        while (!m_closed)
        {
            const std::size_t open = m_text.find('<', m_at);
            if (open == std::string::npos)
            {
                m_at = m_keep = m_text.size();
                return;
            }
            m_keep = open;
            std::size_t end = open + 1;
            while (end < m_text.size() && !isNameEnd(m_text[end])) ++end;
            if (end == m_text.size())
            {
                tooLong(open);
                m_at = open;
                return;
            }
            const std::string_view name(m_text.data() + open + 1, end - open - 1);
            if (!name.empty() && (name[0] == '?' || name[0] == '!'))
            {
                m_at = open + 1;
                continue;
            }
            if (m_rootName.empty())
            {
                if (!rootStart(open, name)) return;
                continue;
            }
            if (name.empty() && m_text[end] == '/')
            {
                // An end tag: the root's closes the listing.
                const std::size_t nameEnd = m_text.find_first_of("> \t\r\n", end + 1);
                if (nameEnd == std::string::npos)
                {
                    tooLong(open);
                    m_at = open;
                    return;
                }
                if (std::string_view(m_text.data() + end + 1, nameEnd - end - 1) == m_rootName)
                {
                    m_closed = true;
                }
                m_at = nameEnd;
                continue;
            }
            if (!isResponseName(name))
            {
                m_at = end;
                continue;
            }
            if (!element(open, end, std::string(name))) return;
        }
        m_at = m_keep = m_text.size();  // what follows the root is not read
    }

    // An element past the bound is refused before the rest of it is read.
    void tooLong(std::size_t open) const
    {
        if (m_text.size() - open > MAX_LISTING_ENTRY_BYTES)
        {
            BASE_THROW(SWDDownloadException,
                       Format("Refusing the package listing: an element of it has more than "
                              "%1 bytes",
                              MAX_LISTING_ENTRY_BYTES));
        }
    }

    bool rootStart(std::size_t open, std::string_view name)
    {
        const std::size_t close = m_text.find('>', open);
        if (close == std::string::npos)
        {
            tooLong(open);
            m_at = open;
            return false;
        }
        // The root's start tag is bounded as an element is, whole or not.
        if (close + 1 - open > MAX_LISTING_ENTRY_BYTES) tooLong(open);
        std::string tag = m_text.substr(open, close + 1 - open);
        if (static_cast<std::size_t>(std::count(tag.begin(), tag.end(), '=')) >
            MAX_LISTING_ROOT_ATTRIBUTES)
        {
            BASE_THROW(SWDDownloadException,
                       Format("Refusing the package listing: its root element has more than "
                              "%1 attributes",
                              MAX_LISTING_ROOT_ATTRIBUTES));
        }
        m_rootName = std::string(name);
        m_closed = close > open && tag[close - 1 - open] == '/';
        if (m_closed) tag.erase(tag.size() - 2, 1);  // "<a/>" -> "<a>"
        m_prefix = getDAVNamespace(String(tag.c_str()));
        if (m_prefix.empty())
        {
            debug("The WebDAV reply binds no prefix to DAV: on its root element.");
        }
        else
        {
            // The root is parsed once (its name tells how the parser names the
            // entries' elements); each entry is parsed later inside a root of
            // the same namespace declarations and nothing else.
            const wbem::XMLNode root =
                wbem::XMLParserDOM::parse(String((tag + "</" + m_rootName + ">").c_str()));
            m_prefixed = root.getName().indexOf(':') != String::npos;
            m_wrapOpen = "<r" + namespaceDeclarations(tag) + ">";
        }
        m_at = close + 1;
        return true;
    }

    // One response element from its start tag at open (name ends at
    // nameEnd); false while the rest of it has not arrived.
    bool element(std::size_t open, std::size_t nameEnd, const std::string& name)
    {
        const std::size_t tagClose = m_text.find('>', nameEnd);
        std::size_t last = std::string::npos;  // its final '>'
        if (tagClose != std::string::npos && m_text[tagClose - 1] == '/')
        {
            last = tagClose;
        }
        else if (tagClose != std::string::npos)
        {
            const std::string endTag = "</" + name;
            for (std::size_t at = m_text.find(endTag, tagClose); at != std::string::npos;
                 at = m_text.find(endTag, at + 1))
            {
                const std::size_t after = at + endTag.size();
                if (after >= m_text.size()) break;
                if (m_text[after] != '>' &&
                    !std::isspace(static_cast<unsigned char>(m_text[after])))
                    continue;
                last = m_text.find('>', after);
                break;
            }
        }
        if (last == std::string::npos)
        {
            tooLong(open);
            m_at = open;
            return false;
        }
        if (last + 1 - open > MAX_LISTING_ENTRY_BYTES) tooLong(open);
        // The collection's own entry is not one of the package's.
        if (++m_responses > MAX_LISTING_ENTRIES + 1) tooManyEntries();
        if (!m_prefix.empty()) keep(open, last + 1 - open);
        m_at = m_keep = last + 1;
        return true;
    }

    // One element's text, into the last block or a new one.
    void keep(std::size_t at, std::size_t length)
    {
        constexpr std::size_t BLOCK = std::size_t(1) << 20;
        if (m_blocks.empty() || m_blocks.back().size() + length > BLOCK)
        {
            m_blocks.emplace_back();
            m_blocks.back().reserve(BLOCK);
        }
        std::string& block = m_blocks.back();
        m_elements.push_back(Element{m_blocks.size() - 1, block.size(), length});
        block.append(m_text, at, length);
    }

    // The entry of one response element.
    void take(std::string_view element)
    {
        std::string document = m_wrapOpen;
        document.append(element);
        document.append("</r>");
        const wbem::XMLNode root = wbem::XMLParserDOM::parse(String(document.c_str()));
        // The parser keeps local names only where the document's names carry
        // no prefix; the elements are found by the names it keeps.
        const bool prefixed = m_prefixed;
        const wbem::XMLNode child = root.getChild();
        if (!child) return;
        if (m_debug) debug("Examining current node: " + child.toString());
        const wbem::XMLNode href = TOVIKNS2::XMLNodeSearch(child, query(prefixed, E_HREF));
        if (!href)
        {
            debug("No href node.");
            return;
        }
        const wbem::XMLNode coll = TOVIKNS2::XMLNodeSearch(child, query(prefixed, E_COLLECTION));
        if (!coll)
        {
            debug("No iscollection node");
            return;
        }
        if (m_debug) debug("iscollection=" + coll.toString());
        String hrefText = href.getText();
        const String escapedHref = escapeURL(hrefText.trim());
        const std::size_t i = TOVIKNS2::non_matching_index(escapedHref, m_escapedURL);
        String entry;
        if (i == String::npos)
        {
            debug(
                "The webdav response had a file location that exactly matched the DP URL.  "
                "Ignoring.");
            return;
        }
        if (i == m_escapedURL.length())
        {
            entry = escapedHref.substring(m_escapedURL.length());
            if (m_debug) debug("Adding relative path to file: " + entry);
        }
        else
        {
            const std::size_t j = m_dpPath.empty() ? String::npos : escapedHref.indexOf(m_dpPath);
            if (j == String::npos)
            {
                const String message =
                    Format(
                        "DP URL differs greatly from returned address.  Cannot determine "
                        "relative path for this file.  DP URL=\"%1\" HREF=\"%2\"",
                        m_escapedURL, escapedHref)
                        .toString();
                debug(message);
                // An entry that cannot be placed in the package refuses the
                // package: it would run without all of its files.
                BASE_THROW(SWDDownloadException, "Refusing the package listing: " + message);
            }
            entry = escapedHref.substring(j + m_dpPath.length());
            debug(
                Format("The base URLs differ.  Assuming file path is \"%1\"  dpURL=\"%2\" "
                       "href=\"%3\"",
                       entry, m_escapedURL, escapedHref));
        }
        if (!entryStaysInside(entry))
        {
            const String message =
                Format("Refusing the package listing: the entry \"%1\" leads outside the package",
                       entry)
                    .toString();
            debug(message);
            BASE_THROW(SWDDownloadException, message);
        }
        if (m_entries.size() >= MAX_LISTING_ENTRIES) tooManyEntries();
        m_entries.push_back(entry);
        if (m_sizes)
        {
            m_sizes->push_back(
                listedSize(TOVIKNS2::XMLNodeSearch(child, query(prefixed, E_LENGTH))));
        }
    }

    enum EQuery
    {
        E_HREF,
        E_COLLECTION,
        E_LENGTH
    };
    // The search of a property of a response element, with or without the
    // prefix (the parser keeps it only where the names carry one).
    const String& query(bool prefixed, EQuery which)
    {
        String& q = m_queries[prefixed ? 1 : 0][which];
        if (q.empty())
        {
            static constexpr std::array<const char*, 3> paths = {
                "%1response.%1href", "%1response.%1propstat.%1prop.%1iscollection",
                "%1response.%1propstat.%1prop.%1getcontentlength"};
            q = Format(paths[which], prefixed ? m_prefix + ":" : String()).toString();
        }
        return q;
    }

    struct Element
    {
        std::size_t block;
        std::size_t offset;
        std::size_t length;
    };

    StringArray& m_entries;
    base::Array<base::UInt64>* m_sizes;
    String m_escapedURL;
    String m_dpPath;
    std::string m_text;      // what is not done with yet
    std::size_t m_at = 0;    // where the next tag is looked for in m_text
    std::size_t m_keep = 0;  // what of m_text is done with
    std::size_t m_total = 0;
    std::size_t m_responses = 0;
    std::string m_rootName;
    std::string m_wrapOpen;  // the root each entry is parsed in
    bool m_prefixed = false;
    String m_prefix;
    bool m_closed = false;
    bool m_debug = false;
    std::vector<std::string> m_blocks;  // the response elements' text
    std::vector<Element> m_elements;
    std::array<std::array<String, 3>, 2> m_queries;
};
}  // namespace

namespace
{
// A UTF-16 listing converted to UTF-8 as it arrives, into the reader: the
// byte order as convertToUTF8 tells it (a byte order mark, else the zero
// bytes of the first ten), a byte or a high surrogate left at the end of
// one piece completed by the next. Only one piece is held at a time.
class WideListing
{
public:
    explicit WideListing(ListingReader& reader) : m_reader(reader) {}

    void feed(const char* data, std::size_t length)
    {
        if (!m_decided)
        {
            m_head.append(data, length);
            if (m_head.size() <= 10) return;
            decide();
            return;
        }
        convert(data, length);
    }

    void finish()
    {
        if (!m_decided) decide();
        if (m_order == TOVIKNS2::E_BOM_UNKNOWN) return;
        if (m_odd)
        {
            // The message convertToUTF8 gives for a whole body.
            throw TOVIKNS2::KovoLibraryException(
                __FILE__, __LINE__,
                Format("An odd character (0x%1) was left after regrouping UTF16 bytes.",
                       TOVIKNS2::Hexify(base::Int32(static_cast<signed char>(m_oddByte)), true))
                    .c_str(),
                -1);
        }
        if (m_high != 0) base::UTF8Utils::UCS4toUTF8(REPLACEMENT, m_out);
        flush();
    }

private:
    static constexpr base::UInt32 REPLACEMENT = 0xFFFD;

    void decide()
    {
        m_decided = true;
        m_order = TOVIKNS2::autodetectByteOrder(base::Array<char>(m_head.begin(), m_head.end()));
        std::string head;
        head.swap(m_head);
        if (m_order == TOVIKNS2::E_BOM_UNKNOWN)
        {
            // Not UTF-16 after all: the bytes as they are.
            m_reader.feed(head.data(), head.size());
            return;
        }
        convert(head.data(), head.size());
    }

    void convert(const char* data, std::size_t length)
    {
        if (m_order == TOVIKNS2::E_BOM_UNKNOWN)
        {
            m_reader.feed(data, length);
            return;
        }
        std::size_t i = 0;
        if (m_odd && length > 0)
        {
            unit(pair(m_oddByte, data[0]));
            m_odd = false;
            i = 1;
        }
        for (; i + 1 < length; i += 2) unit(pair(data[i], data[i + 1]));
        if (i < length)
        {
            m_odd = true;
            m_oddByte = data[i];
        }
        flush();
    }

    base::UInt16 pair(char a, char b) const
    {
        const auto first = static_cast<unsigned char>(a);
        const auto second = static_cast<unsigned char>(b);
        return m_order == TOVIKNS2::E_BOM_LITTLE_ENDIAN ? base::UInt16(second << 8 | first)
                                                        : base::UInt16(first << 8 | second);
    }

    void unit(base::UInt16 u)
    {
        const bool first = m_first;
        m_first = false;
        if (first && u == 0xFEFF) return;
        if (m_high != 0)
        {
            const base::UInt32 high = m_high;
            m_high = 0;
            if (u >= 0xDC00 && u <= 0xDFFF)
            {
                base::UTF8Utils::UCS4toUTF8(0x10000 + ((high & 0x3FF) << 10) + (u & 0x3FF), m_out);
                return;
            }
            base::UTF8Utils::UCS4toUTF8(REPLACEMENT, m_out);
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            m_high = u;
        else if (u >= 0xDC00 && u <= 0xDFFF)
            base::UTF8Utils::UCS4toUTF8(REPLACEMENT, m_out);
        else
            base::UTF8Utils::UCS4toUTF8(u, m_out);
    }

    void flush()
    {
        if (m_out.empty()) return;
        m_reader.feed(m_out.data(), m_out.size());
        m_out.clear();
    }

    ListingReader& m_reader;
    std::string m_head;  // the first bytes, until the order is told
    std::string m_out;
    bool m_decided = false;
    bool m_first = true;
    bool m_odd = false;
    char m_oddByte = 0;
    base::UInt16 m_high = 0;
    TOVIKNS2::BOMTypes m_order = TOVIKNS2::E_BOM_UNKNOWN;
};
}  // namespace

StringArray getRelativeFileURLsFromWebDAVResponse(const String& dpURL, const String& reply,
                                                  base::Array<base::UInt64>* sizes)
{
    StringArray entries;
    ListingReader reader(dpURL, entries, sizes);
    reader.feed(reply.c_str(), reply.length());
    reader.finish();
    return entries;
}

namespace
{
// The listing from the reply's body as it arrives (see ListingReader); a
// UTF-16 body is converted as it arrives (WideListing), within the same
// bound on its bytes.
void readListing(TOVIKNS2::HTTP::Response& response, const String& dpURL, StringArray& entries,
                 base::Array<base::UInt64>* sizes)
{
    if (!statusIsGood(response))
    {
        BASE_THROW(MPCommunicationException,
                   Format("HTTP request failed.  Status: : %1", response.getStatusLine().toString())
                       .c_str());
    }
    const TOVIKNS2::MIME::ContentRef part = response.getNextPart();
    if (!part)
    {
        BASE_THROW(SWDDownloadException, "Refusing the package listing: the reply has no body");
    }
    const TOVIKNS2::MIME::ContentTypeHeader type = part->getContentType();
    if (!type.getType().equals("text") && !type.getType().equals("application"))
    {
        BASE_THROW(MPCommunicationException,
                   Format("Unhandled content type: %1", type.getHeaderText()).c_str());
    }
    const bool announced = part->hasContentLength();
    const std::size_t length = announced ? part->getContentLength() : 0;
    if (announced && length > MAX_LISTING_BYTES)
    {
        BASE_THROW(SWDDownloadException,
                   Format("Refusing the package listing: it announces %1 bytes, more than "
                          "the %2 a listing may have",
                          length, MAX_LISTING_BYTES));
    }
    ListingReader reader(dpURL, entries, sizes);
    WideListing wide(reader);
    const TOVIKNS2::MIME::ContentStreamStateRef state = part->createInitialStreamState();
    bool first = true;
    bool isWide = false;
    std::size_t total = 0;
    char buffer[READ_SIZE];
    for (;;)
    {
        const std::size_t n = part->getData(buffer, sizeof buffer, state);
        if (n == TOVIKNS2::MIME::END_OF_DATA) break;
        if (n == 0) continue;
        total += n;
        if (first)
        {
            const auto b0 = static_cast<unsigned char>(buffer[0]);
            const auto b1 = n > 1 ? static_cast<unsigned char>(buffer[1]) : 1;
            isWide = (b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF) || b0 == 0 || b1 == 0;
            first = false;
        }
        if (!isWide)
        {
            reader.feed(buffer, n);
            continue;
        }
        if (total > MAX_LISTING_BYTES)
        {
            BASE_THROW(SWDDownloadException,
                       Format("Refusing the package listing: it has more than %1 bytes",
                              MAX_LISTING_BYTES));
        }
        wide.feed(buffer, n);
    }
    if (announced && total != length)
    {
        BASE_THROW(
            SWDDownloadException,
            Format("Refusing the package listing: %1 of its %2 bytes arrived", total, length));
    }
    if (isWide) wide.finish();
    reader.finish();
}
}  // namespace

StringArray getListofFilesViaWebDAV(const String& dpURL, const MPParametersRef& mp,
                                    base::Array<base::UInt64>* sizes)
{
    debug("getListofFilesViaWebDAV dpURL = " + dpURL);
    String protocol;
    String host;
    String port;
    String path;
    splitURL(dpURL, protocol, host, port, path);
    MPParametersRef params = mp;
    String verb;
    String requestPath;
    TOVIKNS2::HTTP::Headers extra;
    if (mp->m_commMode == E_MP_DIRECT)
    {
        params = directParameters(dpURL, protocol, host, port);
        verb = "PROPFIND";
        requestPath = escapeURL(path);
        extra.addHeader("Depth", "infinity");
    }
    else
    {
        verb = "GET";
        requestPath = Format("/WEXCM_MP_Proxy/list_swd_files.aspx?dp=%1&package=%2",
                             wbem::HTTPUtils::escapeAllButUnreserved(host),
                             wbem::HTTPUtils::escapeAllButUnreserved(path))
                          .toString();
    }
    StringArray entries;
    // Once a listing's text and tree are gone (refused or not), their memory
    // goes back to the system instead of staying with the allocator for the
    // life of the object manager.
    struct ListingMemoryReturn
    {
        ~ListingMemoryReturn() { base::trimHeap(); }
    } giveBack;
    try
    {
        debug(Format("path: \"%1\" host: \"%2\"", path, host));
        const TOVIKNS2::MIME::ContentRef body(new TOVIKNS2::MIME::TextXMLContent(propfindBody()));
        TOVIKNS2::HTTP::Response response =
            makeMPRequest(params, verb, requestPath, extra, body, base::Timeout::relative(60));
        readListing(response, dpURL, entries, sizes);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const MPCommunicationException& e)
    {
        debug("getListofFilesViaWebDAV failed: " + text(e));
        throw;
    }
    catch (const SWDDownloadException& e)
    {
        debug("getListofFilesViaWebDAV failed: " + text(e));
        throw;
    }
    catch (const base::Exception& e)
    {
        debug("getListofFilesViaWebDAV failed: " + text(e));
        BASE_THROW(SWDDownloadException, text(e));
    }
    catch (const std::exception& e)
    {
        debug(String("getListofFilesViaWebDAV caught std exception: ") + e.what());
        BASE_THROW(SWDDownloadException, e.what());
    }
    debug(Format("getListofFilesViaWebDAV done.  Have %1 files to download", entries.size()));
    return entries;
}
}  // namespace OrvaneKovo

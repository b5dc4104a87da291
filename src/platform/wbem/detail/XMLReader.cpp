// detail/XMLReader.cpp - see XMLReader.h.
#include "wbem/detail/XMLReader.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <string.h>  // memmem

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "wbem/XMLNode.h"

namespace wbem::detail
{

namespace
{

void initParser()
{
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The units of a text: bytes of UTF-8, or code units of UTF-16 (only those
// below 0x80 are told apart: every delimiter the scan looks for is one).
class Units
{
public:
    Units(std::string_view text, int utf16)
        : m_data(reinterpret_cast<const unsigned char*>(text.data())),
          m_width(utf16 != 0 ? 2 : 1),
          m_big(utf16 == 2),
          m_size(text.size() / m_width)
    {
    }
    std::size_t size() const { return m_size; }
    int width() const { return static_cast<int>(m_width); }
    // The next '<' at or after i, or size().
    std::size_t nextOpen(std::size_t i) const
    {
        if (m_width == 1)
        {
            const void* at = i < m_size ? std::memchr(m_data + i, '<', m_size - i) : nullptr;
            return at == nullptr ? m_size : static_cast<const unsigned char*>(at) - m_data;
        }
        while (i < m_size && (*this)[i] != '<') ++i;
        return i;
    }
    char32_t operator[](std::size_t i) const
    {
        if (m_width == 1) return m_data[i];
        const unsigned char a = m_data[2 * i];
        const unsigned char b = m_data[2 * i + 1];
        return m_big ? char32_t(a) << 8 | b : char32_t(b) << 8 | a;
    }
    bool startsWith(std::size_t i, std::string_view s) const
    {
        if (i + s.size() > m_size) return false;
        for (std::size_t k = 0; k < s.size(); ++k)
            if ((*this)[i + k] != static_cast<unsigned char>(s[k])) return false;
        return true;
    }
    // The first unit at or after i that ends s (the index past it), or size().
    std::size_t after(std::size_t i, std::string_view s) const
    {
        for (; i + s.size() <= m_size; ++i)
            if ((*this)[i] == static_cast<unsigned char>(s[0]) && startsWith(i, s))
                return i + s.size();
        return m_size;
    }
    std::size_t lineOf(std::size_t i) const
    {
        std::size_t line = 1;
        for (std::size_t k = 0; k < i && k < m_size; ++k)
            if ((*this)[k] == '\n') ++line;
        return line;
    }

private:
    const unsigned char* m_data;
    std::size_t m_width;
    bool m_big;
    std::size_t m_size;
};

bool containsEntityDeclaration(const Units& u, std::string_view text)
{
    static constexpr std::string_view kDecl = "<!ENTITY";
    // memmem skips ahead; a first-character search would stop at every '<'.
    if (u.width() == 1)
        return memmem(text.data(), text.size(), kDecl.data(), kDecl.size()) != nullptr;
    for (std::size_t i = u.nextOpen(0); i < u.size(); i = u.nextOpen(i + 1))
        if (u.startsWith(i, kDecl)) return true;
    return false;
}

[[noreturn]] void shapeError(const Units& u, std::size_t at, const std::string& why)
{
    BASE_THROW(DOMException, base::String("XML parse error at line " +
                                          std::to_string(u.lineOf(at)) + ": " + why));
}

}  // namespace

namespace
{

// The index past the literal whose quote is at i (a quoted literal is one
// unit: nothing in it is markup), or size() when it does not end.
std::size_t afterLiteral(const Units& u, std::size_t i)
{
    const char32_t quote = u[i];
    for (std::size_t j = i + 1; j < u.size(); ++j)
        if (u[j] == quote) return j + 1;
    return u.size();
}

// The index past the markup declaration of an internal subset whose "<!" is
// at i, read as libxml2 reads it: its quoted literals are units, its ">" ends
// it. Throws for an entity declaration, and for an attribute list declaring
// a default value (the parser would add that attribute to every element of
// the name, past the bounds this scan applies to the tags it sees).
std::size_t afterMarkupDeclaration(const Units& u, std::size_t i)
{
    if (u.startsWith(i, "<!ENTITY")) shapeError(u, i, "entity declarations are not accepted");
    const bool attributeList = u.startsWith(i, "<!ATTLIST");
    for (std::size_t j = i + 2; j < u.size();)
    {
        const char32_t c = u[j];
        if (c == '>') return j + 1;
        if (c == '"' || c == '\'')
        {
            if (attributeList)
                shapeError(u, j,
                           "attribute defaults in a document type declaration are not accepted");
            j = afterLiteral(u, j);
            continue;
        }
        ++j;
    }
    shapeError(u, i, "a markup declaration that does not end");
}

// The index past the document type declaration whose "<!DOCTYPE" is at i, read
// as libxml2 reads it: its name and external identifier, whose quoted
// literals are units, then an internal subset in brackets (markup
// declarations, comments and processing instructions, each to its own end,
// parameter entity references and blanks) up to its "]" outside them, blanks
// and ">". Throws for what does not read so (the parser refuses such a text
// too), so that nothing after the declaration escapes the scan.
std::size_t afterDocumentType(const Units& u, std::size_t i)
{
    const std::size_t n = u.size();
    std::size_t j = i + 9;
    while (j < n && u[j] != '>' && u[j] != '[')
        j = u[j] == '"' || u[j] == '\'' ? afterLiteral(u, j) : j + 1;
    if (j < n && u[j] == '[')
    {
        ++j;
        while (true)
        {
            if (j >= n) shapeError(u, i, "a document type declaration that does not end");
            const char32_t c = u[j];
            if (c == ']') break;
            if (u.startsWith(j, "<!--"))
                j = u.after(j + 4, "-->");
            else if (u.startsWith(j, "<?"))
                j = u.after(j + 2, "?>");
            else if (u.startsWith(j, "<!"))
                j = afterMarkupDeclaration(u, j);
            else if (c == '<' || c == '"' || c == '\'' || c == '>')
                shapeError(u, j, "markup in a document type declaration that is none");
            else
                ++j;  // blanks and parameter entity references
        }
        ++j;
        while (j < n && (u[j] == ' ' || u[j] == '\t' || u[j] == '\r' || u[j] == '\n')) ++j;
        if (j >= n || u[j] != '>')
            shapeError(u, i,
                       "a document type declaration that does not end after its internal subset");
    }
    if (j >= n) shapeError(u, i, "a document type declaration that does not end");
    return j + 1;
}

}  // namespace

// The scan reads the text as libxml2 reads a well-formed text: where the
// parser meets an error it stops (it is run as a push parser, which takes no
// step after a fatal error), so a scan that agrees with it up to the first
// error bounds every element the parser sees.
void checkXMLShape(std::string_view text, int utf16, const XMLLimits& limits)
{
    const Units u(text, utf16);
    const std::size_t n = u.size();
    std::size_t elements = 0;
    bool prolog = true;  // before the document type declaration and the document element
    std::size_t i = 0;
    while (i < n)
    {
        i = u.nextOpen(i);
        if (i >= n) break;
        if (u.startsWith(i, "<!--"))
        {
            i = u.after(i + 4, "-->");
            continue;
        }
        if (u.startsWith(i, "<![CDATA["))
        {
            i = u.after(i + 9, "]]>");
            continue;
        }
        if (u.startsWith(i, "<?"))
        {
            i = u.after(i + 2, "?>");
            continue;
        }
        if (u.startsWith(i, "<!"))
        {
            // One document type declaration, before the document element;
            // any other declaration is not well-formed.
            if (!prolog || !u.startsWith(i, "<!DOCTYPE"))
                shapeError(u, i, "a declaration where none may be");
            prolog = false;
            i = afterDocumentType(u, i);
            continue;
        }
        if (u.startsWith(i, "</"))
        {
            i = u.after(i + 2, ">");
            continue;
        }
        // A start tag: its attributes are its '=' outside the quoted values.
        prolog = false;
        if (++elements > limits.maxElements)
            shapeError(u, i, "more than " + std::to_string(limits.maxElements) + " elements");
        const std::size_t maxUnits = limits.maxStartTagBytes / static_cast<std::size_t>(u.width());
        std::size_t attributes = 0;
        char32_t quote = 0;
        std::size_t j = i + 1;
        for (; j < n; ++j)
        {
            if (j - i >= maxUnits)
                shapeError(u, i,
                           "a start tag of more than " + std::to_string(limits.maxStartTagBytes) +
                               " bytes");
            const char32_t c = u[j];
            if (quote != 0)
            {
                if (c == quote) quote = 0;
            }
            else if (c == '"' || c == '\'')
            {
                quote = c;
            }
            else if (c == '=')
            {
                if (++attributes > limits.maxAttributes)
                    shapeError(u, i,
                               "a start tag of more than " + std::to_string(limits.maxAttributes) +
                                   " attributes");
            }
            else if (c == '>')
            {
                ++j;
                break;
            }
            else if (c == '<')
            {
                break;  // not well-formed; the '<' is read again
            }
        }
        i = j;
    }
}

XMLInput prepareXMLInput(std::string_view text, const XMLLimits& limits)
{
    XMLInput in;
    in.data = text.data();
    in.length = text.size();
    if (in.length >= 3 && std::memcmp(in.data, "\xEF\xBB\xBF", 3) == 0)
    {
        in.data += 3;
        in.length -= 3;
    }
    else if (in.length >= 2 && ((static_cast<unsigned char>(in.data[0]) == 0xFF &&
                                 static_cast<unsigned char>(in.data[1]) == 0xFE) ||
                                (static_cast<unsigned char>(in.data[0]) == 0xFE &&
                                 static_cast<unsigned char>(in.data[1]) == 0xFF)))
    {
        in.utf16 = true;
    }
    // libxml2's parser takes a NUL byte for the end of a text in memory; the
    // text ends there for every reader.
    if (!in.utf16)
        if (const void* nul = std::memchr(in.data, '\0', in.length))
            in.length = static_cast<std::size_t>(static_cast<const char*>(nul) - in.data);
    if (in.length > static_cast<std::size_t>(INT32_MAX))
        BASE_THROW(DOMException, "XML parse error: document too large");
    const int byteOrder = !in.utf16 ? 0 : static_cast<unsigned char>(in.data[0]) == 0xFF ? 1 : 2;
    const std::string_view body(in.data, in.length);
    // Entity declarations are declined before libxml2 sees them, in every
    // encoding, so no text can make the parser expand entities.
    if (containsEntityDeclaration(Units(body, byteOrder), body))
        BASE_THROW(DOMException, "XML parse error: entity declarations are not accepted");
    checkXMLShape(body, byteOrder, limits);
    in.options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOWARNING | XML_PARSE_NOERROR |
                 (in.utf16 ? 0 : XML_PARSE_IGNORE_ENC);
    in.encoding = in.utf16 ? nullptr : "UTF-8";
    return in;
}

bool onlyXMLProlog(std::string_view t)
{
    std::size_t i = 0;
    while (true)
    {
        while (i < t.size() && isBlank(t[i])) ++i;
        if (i == t.size()) return true;
        std::size_t end = 0;
        if (t.compare(i, 2, "<?") == 0)
        {
            end = t.find("?>", i + 2);
            if (end == std::string_view::npos) return false;
            i = end + 2;
        }
        else if (t.compare(i, 4, "<!--") == 0)
        {
            end = t.find("-->", i + 4);
            if (end == std::string_view::npos) return false;
            i = end + 3;
        }
        else
        {
            return false;
        }
    }
}

namespace
{

// libxml2 hands an attribute value to SAX with every '&' still written
// "&#38;" (for a tree builder to split out entity references); the rest is
// decoded.
void appendAttributeValue(std::string& out, std::string_view v)
{
    std::size_t at = 0;
    while (true)
    {
        const std::size_t amp = v.find("&#38;", at);
        if (amp == std::string_view::npos) break;
        out.append(v.substr(at, amp - at));
        out += '&';
        at = amp + 5;
    }
    out.append(v.substr(at));
}

}  // namespace

// The SAX callbacks: each queues an event (and copies what it points to,
// which the parser reuses).
struct XMLReader::SAX
{
    static void startElement(void* ctx, const xmlChar* localname, const xmlChar*, const xmlChar*,
                             int, const xmlChar**, int nbAttributes, int,
                             const xmlChar** attributes)
    {
        auto* r = static_cast<XMLReader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        if (r->m_open >= XML_MAX_DEPTH)
        {
            // The events before this one are still read; the error comes
            // where this element would.
            r->m_tooDeep = true;
            r->m_tooDeepLine = xmlSAX2GetLineNumber(ctx);
            xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
            return;
        }
        Event e{Event::START, r->m_open++, reinterpret_cast<const char*>(localname),
                r->m_eventAttrs.size(), static_cast<std::size_t>(nbAttributes)};
        // Five pointers an attribute: local name, prefix, URI, value, end.
        for (int i = 0; i < nbAttributes; ++i)
        {
            const xmlChar* const* a = attributes + static_cast<std::ptrdiff_t>(5) * i;
            const auto* value = reinterpret_cast<const char*>(a[3]);
            const auto length = static_cast<std::size_t>(a[4] - a[3]);
            const std::size_t begin = r->m_chars.size();
            appendAttributeValue(r->m_chars, std::string_view(value, length));
            r->m_eventAttrs.push_back(
                Attr{reinterpret_cast<const char*>(a[0]), begin, r->m_chars.size() - begin});
        }
        r->m_events.push_back(e);
    }

    static void endElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*)
    {
        auto* r = static_cast<XMLReader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        r->m_events.push_back(Event{Event::END, --r->m_open, nullptr, 0, 0});
    }

    static void characters(void* ctx, const xmlChar* ch, int len)
    {
        auto* r = static_cast<XMLReader*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
        if (r->m_open == r->m_base || len <= 0) return;  // outside the document element
        const auto n = static_cast<std::size_t>(len);
        if (!r->m_events.empty() && r->m_events.back().kind == Event::TEXT &&
            r->m_events.back().begin + r->m_events.back().count == r->m_chars.size())
            r->m_events.back().count += n;
        else
            r->m_events.push_back(Event{Event::TEXT, r->m_open, nullptr, r->m_chars.size(), n});
        r->m_chars.append(reinterpret_cast<const char*>(ch), n);
    }

    static void ignoreError(void*, xmlErrorPtr) {}
};

namespace
{

// The slice of the text the parser is given at a time.
constexpr std::size_t kSlice = std::size_t{64} * 1024;

}  // namespace

XMLReader::XMLReader(std::string_view text, int baseDepth, int embedded)
    : m_source(text), m_open(baseDepth), m_base(baseDepth), m_embedded(embedded)
{
    // The reader builds no tree: its elements are not counted.
    XMLLimits limits;
    limits.maxElements = static_cast<std::size_t>(-1);
    const XMLInput in = prepareXMLInput(text, limits);
    m_source = std::string_view(in.data, in.length);
    m_utf16 = in.utf16;
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = SAX::startElement;
    sax.endElementNs = SAX::endElement;
    sax.characters = SAX::characters;
    sax.cdataBlock = SAX::characters;
    sax.serror = SAX::ignoreError;
    m_input = in;
    m_input.options &= ~XML_PARSE_NOCDATA;
    m_ctxt = createXMLPushParser(m_input, &sax, this, m_fed);
}

xmlParserCtxtPtr createXMLPushParser(const XMLInput& in, xmlSAXHandler* sax, void* user,
                                     std::size_t& fed)
{
    initParser();
    // The first bytes let libxml2 see a UTF-16 byte order mark.
    fed = std::min<std::size_t>(4, in.length);
    xmlParserCtxtPtr ctxt =
        xmlCreatePushParserCtxt(sax, nullptr, in.data, static_cast<int>(fed), nullptr);
    if (ctxt == nullptr) BASE_THROW(DOMException, "XML parse error: out of memory");
    ctxt->_private = user;
    // The encoding is forced (UTF-8 unless a UTF-16 byte order mark), so
    // every reader reads the declaration alike.
    if (in.encoding != nullptr &&
        xmlCtxtResetPush(ctxt, in.data, static_cast<int>(fed), nullptr, in.encoding) != 0)
    {
        xmlFreeParserCtxt(ctxt);
        BASE_THROW(DOMException, "XML parse error: out of memory");
    }
    ctxt->_private = user;
    xmlCtxtUseOptions(ctxt, in.options);
    return ctxt;
}

bool feedXMLPushParser(xmlParserCtxtPtr ctxt, const XMLInput& in, std::size_t& fed)
{
    const std::size_t n = std::min(kSlice, in.length - fed);
    const bool last = fed + n == in.length;
    xmlParseChunk(ctxt, in.data + fed, static_cast<int>(n), last ? 1 : 0);
    fed += n;
    return last;
}

XMLReader::~XMLReader()
{
    if (m_ctxt != nullptr) xmlFreeParserCtxt(m_ctxt);
}

void XMLReader::fail()
{
    const xmlError* err = xmlCtxtGetLastError(m_ctxt);
    std::string message =
        err != nullptr && err->message != nullptr ? err->message : "not well-formed";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    const int line = err != nullptr ? err->line : 0;
    BASE_THROW(DOMException,
               base::String("XML parse error at line " + std::to_string(line) + ": " + message));
}

void XMLReader::feed()
{
    m_ended = feedXMLPushParser(m_ctxt, m_input, m_fed);
    if (!m_tooDeep && m_ctxt->wellFormed == 0) fail();
}

const XMLReader::Event* XMLReader::next()
{
    while (m_nextEvent == m_events.size())
    {
        if (m_tooDeep)
            BASE_THROW(DOMException,
                       base::String("XML parse error at line " + std::to_string(m_tooDeepLine) +
                                    ": elements nested deeper than " +
                                    std::to_string(XML_MAX_DEPTH) + " levels"));
        if (m_ended) return nullptr;
        // The queue is spent: what the current element pointed to is no
        // longer needed.
        m_events.clear();
        m_eventAttrs.clear();
        m_chars.clear();
        m_nextEvent = 0;
        feed();
    }
    return &m_events[m_nextEvent++];
}

void XMLReader::enterElement(const Event& e)
{
    m_depth = e.depth;
    m_finished = false;
    m_name = e.name;
    m_text.clear();
    m_attrs.clear();
    for (std::size_t i = 0; i < e.count; ++i)
    {
        const Attr& a = m_eventAttrs[e.begin + i];
        m_attrs.push_back(View{a.name, std::string_view(m_chars).substr(a.begin, a.length)});
    }
}

bool XMLReader::start()
{
    try
    {
        while (const Event* e = next())
        {
            if (e->kind == Event::START)
            {
                enterElement(*e);
                return true;
            }
        }
    }
    catch (const DOMException&)
    {
        // A text of white space, declarations, comments and processing
        // instructions only holds no element; it is not malformed (as in
        // XMLParserDOM).
        const xmlError* err = xmlCtxtGetLastError(m_ctxt);
        // (The push parser reports such a text as empty or as ending early.)
        if (err != nullptr &&
            (err->code == XML_ERR_DOCUMENT_EMPTY || err->code == XML_ERR_DOCUMENT_END) &&
            !m_utf16 && onlyXMLProlog(m_source))
            return false;
        throw;
    }
    return false;
}

bool XMLReader::nextChild(int parentDepth)
{
    if (m_depth == parentDepth && m_finished) return false;
    if (m_depth < parentDepth)
        BASE_THROW(DOMException, "XML reader: the element was already finished");
    if (m_depth == parentDepth) m_text.clear();
    while (const Event* e = next())
    {
        switch (e->kind)
        {
            case Event::START:
                if (e->depth == parentDepth + 1)
                {
                    enterElement(*e);
                    return true;
                }
                if (e->depth <= parentDepth)
                    BASE_THROW(DOMException, "XML reader: the element was already finished");
                break;  // inside a child the caller left unread
            case Event::END:
                if (e->depth == parentDepth)
                {
                    m_depth = parentDepth;
                    m_finished = true;
                    return false;
                }
                break;
            case Event::TEXT:
                if (e->depth == parentDepth + 1) m_text.append(m_chars, e->begin, e->count);
                break;
        }
    }
    // The parser reports a text ending inside an element as not well-formed,
    // so this is reached only when it did not.
    BASE_THROW(DOMException, "XML parse error: the text ends inside an element");
}

void XMLReader::finish()
{
    if (m_tooDeep) return;
    while (next() != nullptr)
    {
    }
}

std::string_view XMLReader::attr(std::string_view attrName) const
{
    for (const View& a : m_attrs)
        if (a.name == attrName) return a.value;
    return {};
}

bool XMLReader::hasAttr(std::string_view attrName) const
{
    for (const View& a : m_attrs)
        if (a.name == attrName) return true;
    return false;
}

}  // namespace wbem::detail

// detail/XMLReader.cpp - see XMLReader.h.
#include "wbem/detail/XMLReader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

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

}  // namespace

XMLInput prepareXMLInput(std::string_view text)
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
    // Entity declarations are declined before libxml2 sees them, so no text can
    // make the parser expand entities.
    if (!in.utf16 &&
        std::string_view(in.data, in.length).find("<!ENTITY") != std::string_view::npos)
        BASE_THROW(DOMException, "XML parse error: entity declarations are not accepted");
    if (in.length > static_cast<std::size_t>(INT32_MAX))
        BASE_THROW(DOMException, "XML parse error: document too large");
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

XMLReader::XMLReader(std::string_view text) : m_source(text)
{
    initParser();
    const XMLInput in = prepareXMLInput(text);
    m_source = std::string_view(in.data, in.length);
    if (!in.utf16 && onlyXMLProlog(m_source)) return;  // start() finds no element
    m_reader =
        xmlReaderForMemory(in.data, static_cast<int>(in.length), nullptr, in.encoding, in.options);
    if (m_reader == nullptr) BASE_THROW(DOMException, "XML parse error: out of memory");
    xmlSetStructuredErrorFunc(nullptr, [](void*, xmlErrorPtr) {});
    xmlTextReaderSetStructuredErrorHandler(
        m_reader,
        [](void* self, xmlErrorPtr err)
        {
            auto* r = static_cast<XMLReader*>(self);
            // Namespace errors leave a text well-formed, as the DOM parser has it.
            if (err == nullptr || !r->m_error.empty() || err->level < XML_ERR_ERROR ||
                err->domain == XML_FROM_NAMESPACE)
                return;
            r->m_error = err->message != nullptr ? err->message : "not well-formed";
            while (!r->m_error.empty() && (r->m_error.back() == '\n' || r->m_error.back() == ' '))
                r->m_error.pop_back();
            r->m_errorLine = err->line;
        },
        this);
}

XMLReader::~XMLReader()
{
    if (m_reader != nullptr) xmlFreeTextReader(m_reader);
}

void XMLReader::fail()
{
    if (m_error.empty()) m_error = "not well-formed";
    BASE_THROW(DOMException, base::String("XML parse error at line " + std::to_string(m_errorLine) +
                                          ": " + m_error));
}

bool XMLReader::read()
{
    const int rc = xmlTextReaderRead(m_reader);
    if (rc < 0 || !m_error.empty()) fail();
    return rc == 1;
}

int XMLReader::line() const
{
    return m_reader != nullptr ? xmlTextReaderGetParserLineNumber(m_reader) : 0;
}

void XMLReader::enterElement()
{
    m_depth = xmlTextReaderDepth(m_reader);
    m_empty = xmlTextReaderIsEmptyElement(m_reader) == 1;
    m_consumed = false;
    m_name = reinterpret_cast<const char*>(xmlTextReaderConstName(m_reader));
    m_text.clear();
    m_attrCount = 0;
    if (xmlTextReaderHasAttributes(m_reader) != 1) return;
    while (xmlTextReaderMoveToNextAttribute(m_reader) == 1)
    {
        if (m_attrCount == m_attrs.size()) m_attrs.emplace_back();
        Attr& a = m_attrs[m_attrCount++];
        // The name is the reader's interned copy; the value is copied, as
        // libxml2 may build it in a buffer the next call reuses.
        a.name = reinterpret_cast<const char*>(xmlTextReaderConstName(m_reader));
        const xmlChar* v = xmlTextReaderConstValue(m_reader);
        if (v != nullptr)
            a.value.assign(reinterpret_cast<const char*>(v));
        else
            a.value.clear();
    }
    xmlTextReaderMoveToElement(m_reader);
}

bool XMLReader::start()
{
    if (m_reader == nullptr) return false;
    while (true)
    {
        bool more = false;
        try
        {
            more = read();
        }
        catch (const DOMException&)
        {
            // A text of prolog only is no element rather than an error.
            if (onlyXMLProlog(m_source)) return false;
            throw;
        }
        if (!more) return false;
        if (xmlTextReaderNodeType(m_reader) == XML_READER_TYPE_ELEMENT)
        {
            enterElement();
            return true;
        }
    }
}

bool XMLReader::nextChild(int parentDepth)
{
    if (m_depth == parentDepth && (m_empty || m_consumed))
    {
        // The open element is <X/>: no children, no text.
        if (!m_consumed) m_text.clear();
        m_consumed = true;
        return false;
    }
    if (m_depth < parentDepth)
        BASE_THROW(DOMException, "XML reader: the element was already finished");
    if (m_depth == parentDepth) m_text.clear();
    while (read())
    {
        const int type = xmlTextReaderNodeType(m_reader);
        switch (type)
        {
            case XML_READER_TYPE_ELEMENT:
            {
                const int d = xmlTextReaderDepth(m_reader);
                if (d == parentDepth + 1)
                {
                    enterElement();
                    return true;
                }
                if (d <= parentDepth)
                    BASE_THROW(DOMException, "XML reader: the element was already finished");
                break;  // inside a child the caller left unread
            }
            case XML_READER_TYPE_END_ELEMENT:
                if (xmlTextReaderDepth(m_reader) == parentDepth)
                {
                    m_depth = parentDepth;
                    m_consumed = true;
                    return false;
                }
                break;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
            case XML_READER_TYPE_WHITESPACE:
                if (xmlTextReaderDepth(m_reader) == parentDepth + 1)
                {
                    const xmlChar* v = xmlTextReaderConstValue(m_reader);
                    if (v != nullptr) m_text += reinterpret_cast<const char*>(v);
                }
                break;
            default:
                break;
        }
    }
    // The text ended inside the element: libxml2 reports that as an error,
    // so this is reached only when it did not.
    BASE_THROW(DOMException, "XML parse error: the text ends inside an element");
}

void XMLReader::finish()
{
    if (m_reader == nullptr) return;
    while (read())
    {
    }
}

std::string_view XMLReader::attr(std::string_view attrName) const
{
    for (std::size_t i = 0; i < m_attrCount; ++i)
        if (m_attrs[i].name == attrName) return m_attrs[i].value;
    return {};
}

bool XMLReader::hasAttr(std::string_view attrName) const
{
    for (std::size_t i = 0; i < m_attrCount; ++i)
        if (m_attrs[i].name == attrName) return true;
    return false;
}

}  // namespace wbem::detail

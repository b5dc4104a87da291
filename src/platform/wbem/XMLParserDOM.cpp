#include "wbem/XMLParserDOM.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <mutex>

#include "wbem/detail/XMLNodeImpl.h"
#include "wbem/detail/XMLTree.h"

namespace wbem
{

using base::String;

namespace
{

void ignoreErrors(void*, xmlErrorPtr) {}

bool allBlank(const String& s)
{
    for (char c : s.view())
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// True when text holds nothing but white space, declarations, processing
// instructions and comments.
bool onlyProlog(std::string_view t)
{
    std::size_t i = 0;
    while (true)
    {
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n')) ++i;
        if (i == t.size()) return true;
        std::size_t end;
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

std::shared_ptr<XMLNode::Impl> convert(xmlNodePtr el)
{
    auto n = std::make_shared<XMLNode::Impl>();
    n->name = String(reinterpret_cast<const char*>(el->name));
    for (xmlAttrPtr a = el->properties; a; a = a->next)
    {
        std::string value;
        for (xmlNodePtr t = a->children; t; t = t->next)
            if (t->content) value += reinterpret_cast<const char*>(t->content);
        n->attrs.emplace_back(String(reinterpret_cast<const char*>(a->name)),
                              String(std::move(value)));
    }
    bool hasElements = false;
    for (xmlNodePtr c = el->children; c; c = c->next)
    {
        if (c->type == XML_ELEMENT_NODE)
        {
            hasElements = true;
            n->append(convert(c));
        }
        else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
        {
            n->text += reinterpret_cast<const char*>(c->content);
        }
    }
    if (hasElements && allBlank(n->text)) n->text = String();
    return n;
}

}  // namespace

namespace detail
{

XMLDoc::XMLDoc(const String& text)
{
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    const char* data = text.c_str();
    std::size_t len = text.length();
    bool utf16 = false;
    if (len >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
    {
        data += 3;
        len -= 3;
    }
    else if (len >= 2 && ((static_cast<unsigned char>(data[0]) == 0xFF &&
                           static_cast<unsigned char>(data[1]) == 0xFE) ||
                          (static_cast<unsigned char>(data[0]) == 0xFE &&
                           static_cast<unsigned char>(data[1]) == 0xFF)))
    {
        utf16 = true;
    }
    // Entity declarations are declined before libxml2 sees them, so no text can
    // make the parser expand entities.
    if (!utf16 && std::string_view(data, len).find("<!ENTITY") != std::string_view::npos)
        BASE_THROW(DOMException, "XML parse error: entity declarations are not accepted");
    if (len > static_cast<std::size_t>(INT32_MAX))
        BASE_THROW(DOMException, "XML parse error: document too large");

    xmlSetStructuredErrorFunc(nullptr, ignoreErrors);
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (!ctxt) BASE_THROW(DOMException, "XML parse error: out of memory");
    const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOWARNING |
                        XML_PARSE_NOERROR | (utf16 ? 0 : XML_PARSE_IGNORE_ENC);
    m_doc = xmlCtxtReadMemory(ctxt, data, static_cast<int>(len), nullptr, utf16 ? nullptr : "UTF-8",
                              options);
    const bool wellFormed = ctxt->wellFormed != 0;
    xmlErrorPtr err = xmlCtxtGetLastError(ctxt);
    const int code = err ? err->code : 0;
    std::string message = err && err->message ? err->message : "not well-formed";
    const int line = err ? err->line : 0;
    xmlFreeParserCtxt(ctxt);
    if (m_doc && wellFormed) return;
    if (m_doc)
    {
        xmlFreeDoc(m_doc);
        m_doc = nullptr;
    }
    if (code == XML_ERR_DOCUMENT_EMPTY && !utf16 && onlyProlog(std::string_view(data, len)))
        return;  // no element
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    BASE_THROW(DOMException,
               String("XML parse error at line " + std::to_string(line) + ": " + message));
}

XMLDoc::~XMLDoc()
{
    if (m_doc) xmlFreeDoc(m_doc);
}

xmlNodePtr XMLDoc::root() const { return m_doc ? xmlDocGetRootElement(m_doc) : nullptr; }

}  // namespace detail

XMLNode XMLParserDOM::parse(const String& text)
{
    const detail::XMLDoc doc(text);
    xmlNodePtr root = doc.root();
    if (!root) return XMLNode();
    return XMLNode(convert(root));
}

}  // namespace wbem

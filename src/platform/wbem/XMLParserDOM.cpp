/*
 * Turns an XML text into a tree of XMLNode elements by way of a temporary libxml2 document.
 * parse() makes an XMLDoc, whose constructor prepares the text under the given limits and feeds it
 * to a push parser. It then holds a finished document, holds none when the text had no element, or
 * throws. convert() walks that document with a stack of its own and copies names, attributes and
 * text, so the result does not depend on the libxml2 document, which is freed when parse()
 * returns.
 */
#include "wbem/XMLParserDOM.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <vector>

#include "wbem/detail/XMLNodeImpl.h"
#include "wbem/detail/XMLReader.h"
#include "wbem/detail/XMLTree.h"

namespace wbem
{

using base::String;

namespace
{

// Keeps libxml2 from printing its messages; the XMLDoc constructor reads the last error from the
// parser context instead.
void ignoreErrors(void*, xmlErrorPtr) {}

// True for an empty string too.
bool allBlank(const String& s)
{
    for (char c : s.view())
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Copies the name and attributes only; convert() adds the text and children. An attribute value
// may be spread over several libxml2 nodes, so their contents are joined.
std::shared_ptr<XMLNode::Impl> element(xmlNodePtr el)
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
    return n;
}

// The tree of root, built without recursion; elements nest at most
// XML_MAX_DEPTH deep.
std::shared_ptr<XMLNode::Impl> convert(xmlNodePtr root)
{
    struct Open
    {
        // Not owning: the element is held by its parent, or by top for the root, for as long as it
        // is on the stack.
        XMLNode::Impl* node;
        xmlNodePtr nextChild;
        bool hasElements;
    };
    std::shared_ptr<XMLNode::Impl> top = element(root);
    std::vector<Open> open{{top.get(), root->children, false}};
    while (!open.empty())
    {
        Open& o = open.back();
        xmlNodePtr c = o.nextChild;
        if (!c)
        {
            // Blank text goes only when there are child elements: <a> <b/> </a> ends with "",
            // while <a> </a> keeps its blank.
            if (o.hasElements && allBlank(o.node->text)) o.node->text = String();
            open.pop_back();
            continue;
        }
        // Must come before the push_back below, which may move the stack's storage and leave o
        // dangling.
        o.nextChild = c->next;
        if (c->type == XML_ELEMENT_NODE)
        {
            o.hasElements = true;
            // The root counts as level one, so a full stack means this child would be one level
            // too deep.
            if (open.size() >= static_cast<std::size_t>(detail::XML_MAX_DEPTH))
                BASE_THROW(DOMException,
                           String("XML parse error at line " + std::to_string(c->line) +
                                  ": elements nested deeper than " +
                                  std::to_string(detail::XML_MAX_DEPTH) + " levels"));
            std::shared_ptr<XMLNode::Impl> child = element(c);
            XMLNode::Impl* raw = child.get();
            o.node->append(std::move(child));
            open.push_back({raw, c->children, false});
        }
        else if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
        {
            o.node->text += reinterpret_cast<const char*>(c->content);
        }
    }
    return top;
}

}  // namespace

namespace detail
{

XMLDoc::XMLDoc(const String& text, const XMLLimits& limits)
{
    const XMLInput in = prepareXMLInput(text.view(), limits);
    const char* data = in.data;
    const std::size_t len = in.length;
    const bool utf16 = in.utf16;
    xmlSetStructuredErrorFunc(nullptr, ignoreErrors);
    std::size_t fed = 0;
    xmlParserCtxtPtr ctxt = createXMLPushParser(in, nullptr, nullptr, fed);
    // Fed a slice at a time, as the pull reader is: the parser holds what it
    // has not read yet, never the whole text; it stops at its first error.
    while (!feedXMLPushParser(ctxt, in, fed) && ctxt->wellFormed != 0)
    {
    }
    // Taken out of the context, since freeing a context does not free its document.
    m_doc = ctxt->myDoc;
    ctxt->myDoc = nullptr;
    const bool wellFormed = ctxt->wellFormed != 0;
    xmlErrorPtr err = xmlCtxtGetLastError(ctxt);
    const int code = err ? err->code : 0;
    // The message is copied because err points into the context, which is freed below.
    std::string message = err && err->message ? err->message : "not well-formed";
    const int line = err ? err->line : 0;
    xmlFreeParserCtxt(ctxt);
    if (m_doc && wellFormed) return;
    // A failed parse can leave a partial tree. It is freed here because the destructor does not
    // run when a constructor throws.
    if (m_doc)
    {
        xmlFreeDoc(m_doc);
        m_doc = nullptr;
    }
    // (The push parser reports a text without an element as empty or as
    // ending early.)
    if ((code == XML_ERR_DOCUMENT_EMPTY || code == XML_ERR_DOCUMENT_END) && !utf16 &&
        onlyXMLProlog(std::string_view(data, len)))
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

XMLNode XMLParserDOM::parse(const String& text) { return parse(text, XMLLimits()); }

XMLNode XMLParserDOM::parse(const String& text, const XMLLimits& limits)
{
    const detail::XMLDoc doc(text, limits);
    xmlNodePtr root = doc.root();
    if (!root) return XMLNode();
    return XMLNode(convert(root));
}

}  // namespace wbem

// XMLNode.h - an element of an XML document: name, attributes in document
// order, text and child elements.
//
// XMLNode is a handle: copies share one element, so a change made through one
// copy is seen through every other. The default-made node is the null node
// (isNull()); getChild(), getNext() and findElement() return it when there is
// nothing to return.
//
//   wbem::XMLNode root = wbem::XMLParserDOM::parse(text);
//   for (wbem::XMLNode n = root.getChild(); !n.isNull(); n = n.getNext())
//     use(n.getName(), n.getAttribute("PolicyID"), n.getText());
//   wbem::XMLNode dict = root.mustChildFindElement("dict");   // throws DOMException
//
// Text: getText() gives the element's own character data (text and CDATA
// sections joined in document order, entities decoded); white space between
// child elements is dropped, other text is kept as it is (callers trim).
// toString() gives the element as compact XML without a declaration: the
// text first, then the children; '&', '<', '>', '"' and '\'' escaped.
//
// Building: XMLNode("name") or XMLNode("name", attrs), setText/appendText,
// setAttribute, addChild (appends; add a child once it is complete).
// Thread-safety: nodes sharing an element must not be changed from two
// threads; reading from several threads is safe. Errors: only the must...
// functions throw (DOMException with the missing name).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string_view>

#include "base/Array.h"
#include "base/Exception.h"
#include "base/String.h"
#include "wbem/Export.h"

namespace wbem
{

// A document that is not well-formed XML, or a required element missing.
BASE_DECLARE_EXCEPTION(DOM);
// A malformed XML text met by a reader other than the DOM parser.
BASE_DECLARE_EXCEPTION(XMLParse);

class WBEM_API XMLAttribute
{
public:
    XMLAttribute() = default;
    XMLAttribute(const base::String& name, const base::String& value) : m_name(name), m_value(value)
    {
    }
    const base::String& getName() const { return m_name; }
    const base::String& getValue() const { return m_value; }
    void setValue(const base::String& value) { m_value = value; }
    friend bool operator==(const XMLAttribute& a, const XMLAttribute& b)
    {
        return a.m_name == b.m_name && a.m_value == b.m_value;
    }

private:
    base::String m_name;
    base::String m_value;
};

using XMLAttributeArray = base::Array<XMLAttribute>;

class XMLNode;
using XMLNodeArray = base::Array<XMLNode>;

class WBEM_API XMLNode
{
public:
    // The null node.
    XMLNode() = default;
    explicit XMLNode(const base::String& name);
    XMLNode(const base::String& name, const XMLAttributeArray& attrs);

    [[nodiscard]] bool isNull() const { return !m_impl; }
    explicit operator bool() const { return !isNull(); }

    // Name, text and attributes; "" on the null node.
    const base::String& getName() const;
    void setName(const base::String& name);
    base::String getText() const;
    // The same without a copy (valid while the element lives).
    const base::String& getTextRef() const;
    void setText(const base::String& text);
    void appendText(const base::String& text);

    // The attribute's value; "" when absent.
    base::String getAttribute(const base::String& name) const;
    // The same without a copy (valid while the element lives).
    const base::String& getAttributeRef(const char* name) const;
    [[nodiscard]] bool hasAttribute(const base::String& name) const;
    // The value; throws DOMException when the attribute is absent.
    base::String mustGetAttribute(const base::String& name) const;
    XMLAttributeArray getAttrs() const;
    // Replaces the same-named attribute's value or appends it.
    void setAttribute(const base::String& name, const base::String& value);

    // First child element / next sibling element; the null node when none.
    XMLNode getChild() const;
    XMLNode getNext() const;
    // All child elements in order.
    XMLNodeArray getChildren() const;
    // Appends child (its element is shared, not copied; a node that is already
    // some element's child is copied first). No effect on the null node.
    void addChild(const XMLNode& child);

    // This node or the first following sibling named name; null when none.
    XMLNode findElement(const base::String& name) const;
    // The same, throwing DOMException when none.
    XMLNode mustFindElement(const base::String& name) const;
    // The first child element named name (of the children), throwing
    // DOMException when none.
    XMLNode mustChildFindElement(const base::String& name) const;
    // The first child element; throws DOMException when there is none.
    XMLNode mustGetChild() const;
    // Throws DOMException unless this node is named name.
    void mustElement(const base::String& name) const;

    // Compact XML ("" for the null node).
    base::String toString() const;
    // The same text handed to sink in pieces, in order, without the whole
    // text ever being held: a piece is handed on once it holds pieceBytes or
    // more, where a tag or an element's text ends (so no character, entity
    // or tag is cut: every piece after the first begins with '<'); the last
    // piece may be shorter, and a long text makes a longer piece.
    // A piece is valid only during the call. Nothing for the null node.
    void writePieces(std::size_t pieceBytes,
                     const std::function<void(std::string_view)>& sink) const;

    // True when both handles share one element.
    friend bool operator==(const XMLNode& a, const XMLNode& b) { return a.m_impl == b.m_impl; }
    friend bool operator!=(const XMLNode& a, const XMLNode& b) { return a.m_impl != b.m_impl; }

    struct Impl;
    explicit XMLNode(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}

private:
    std::shared_ptr<Impl> m_impl;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const XMLNode& node);

}  // namespace wbem

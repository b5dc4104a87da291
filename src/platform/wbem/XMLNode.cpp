/*
 * Implements an XML element tree as light handles over shared nodes, each node linking to its
 * first child and its next sibling. A null handle reads as empty and ignores changes, while the
 * must... methods turn absence into a DOMException. Lookups walk one sibling list at a time and
 * return further handles, so a change made through a result shows in the tree. Output goes through
 * one loop with its own stack, which feeds either a single string or a sink that takes pieces.
 */
#include "wbem/XMLNode.h"

#include <ostream>
#include <utility>
#include <vector>

#include "wbem/XMLEscape.h"
#include "wbem/detail/XMLNodeImpl.h"

namespace wbem
{

BASE_DEFINE_EXCEPTION(DOM);
BASE_DEFINE_EXCEPTION(XMLParse);

using base::String;

namespace
{

// Leaves out the child and sibling links, so that the copy can join another tree without dragging
// the old one along.
std::shared_ptr<XMLNode::Impl> shallowCopy(const XMLNode::Impl& src)
{
    auto r = std::make_shared<XMLNode::Impl>();
    r->name = src.name;
    r->attrs = src.attrs;
    r->text = src.text;
    return r;
}

// The copy of src and all below it, made without recursion.
std::shared_ptr<XMLNode::Impl> deepCopy(const XMLNode::Impl& src)
{
    std::shared_ptr<XMLNode::Impl> root = shallowCopy(src);
    std::vector<std::pair<const XMLNode::Impl*, XMLNode::Impl*>> todo{{&src, root.get()}};
    while (!todo.empty())
    {
        // Copied out by value, because the pop and the later emplace_back invalidate references
        // into the stack.
        const auto [from, to] = todo.back();
        todo.pop_back();
        for (const XMLNode::Impl* c = from->firstChild.get(); c; c = c->next.get())
        {
            std::shared_ptr<XMLNode::Impl> copy = shallowCopy(*c);
            // The raw pointer must be taken before the move empties copy; the node stays alive
            // because the tree under root then owns it.
            todo.emplace_back(c, copy.get());
            to->append(std::move(copy));
        }
    }
    return root;
}

// Writes n's start tag and text; false when n is empty (written "<n/>").
bool writeOpen(std::string& out, const XMLNode::Impl& n)
{
    out += '<';
    out += n.name.view();
    for (const XMLAttribute& a : n.attrs)
    {
        out += ' ';
        out += a.getName().view();
        out += "=\"";
        detail::appendXMLEscaped(out, a.getValue().view());
        out += '"';
    }
    // Text comes before all children: text "x" with an empty child b in a gives "<a>x<b/></a>",
    // and a node with neither gives "<a/>".
    if (n.text.empty() && !n.firstChild)
    {
        out += "/>";
        return false;
    }
    out += '>';
    detail::appendXMLEscaped(out, n.text.view());
    return true;
}

// Writes n and all below it, without recursion; with a sink, hands out on
// (and empties it) whenever it holds pieceBytes or more after a tag.
void write(std::string& out, const XMLNode::Impl& n,
           const std::function<void(std::string_view)>* sink = nullptr, std::size_t pieceBytes = 0)
{
    // The size is tested between tags only, so a piece never splits a tag but can be larger than
    // pieceBytes.
    const auto handOn = [&]
    {
        if (sink && out.size() >= pieceBytes)
        {
            (*sink)(out);
            out.clear();
        }
    };
    struct Open
    {
        const XMLNode::Impl* node;
        const XMLNode::Impl* nextChild;
    };
    // An empty root is already complete here and stays in out for the caller to pass on.
    if (!writeOpen(out, n)) return;
    std::vector<Open> open{{&n, n.firstChild.get()}};
    while (!open.empty())
    {
        Open& top = open.back();
        if (const XMLNode::Impl* c = top.nextChild)
        {
            // Advance before the push_back below, which may reallocate the stack and leave top
            // dangling.
            top.nextChild = c->next.get();
            // An empty child has closed itself, so it is not pushed and gets no end tag.
            if (writeOpen(out, *c)) open.push_back({c, c->firstChild.get()});
            handOn();
            continue;
        }
        out += "</";
        out += top.node->name.view();
        out += '>';
        open.pop_back();
        handOn();
    }
}

[[noreturn]] void missing(const char* what, const String& name, const String& where)
{
    const String msg = String(what) + " \"" + name + "\" not found" +
                       (where.empty() ? String() : " in \"" + where + "\"");
    BASE_THROW(DOMException, msg);
}

}  // namespace

XMLNode::XMLNode(const String& name) : m_impl(std::make_shared<Impl>()) { m_impl->name = name; }

XMLNode::XMLNode(const String& name, const XMLAttributeArray& attrs) : XMLNode(name)
{
    m_impl->attrs.assign(attrs.begin(), attrs.end());
}

namespace
{
// Gives the getters that return a reference something that outlives the call when the handle is
// null.
const String& emptyString()
{
    static const String e;
    return e;
}
}  // namespace

const String& XMLNode::getName() const { return m_impl ? m_impl->name : emptyString(); }
void XMLNode::setName(const String& name)
{
    if (m_impl) m_impl->name = name;
}
const String& XMLNode::getTextRef() const { return m_impl ? m_impl->text : emptyString(); }
String XMLNode::getText() const { return getTextRef(); }
void XMLNode::setText(const String& text)
{
    if (m_impl) m_impl->text = text;
}
void XMLNode::appendText(const String& text)
{
    if (m_impl) m_impl->text += text;
}

// An absent attribute and one with an empty value look the same here; hasAttribute() tells them
// apart.
const String& XMLNode::getAttributeRef(const char* name) const
{
    if (m_impl)
        for (const XMLAttribute& a : m_impl->attrs)
            if (a.getName() == name) return a.getValue();
    return emptyString();
}

String XMLNode::getAttribute(const String& name) const
{
    if (m_impl)
        for (const XMLAttribute& a : m_impl->attrs)
            if (a.getName() == name) return a.getValue();
    return String();
}

bool XMLNode::hasAttribute(const String& name) const
{
    if (m_impl)
        for (const XMLAttribute& a : m_impl->attrs)
            if (a.getName() == name) return true;
    return false;
}

String XMLNode::mustGetAttribute(const String& name) const
{
    // Tests presence, not the value, so an attribute set to "" is returned instead of throwing.
    if (!hasAttribute(name)) missing("Attribute", name, getName());
    return getAttribute(name);
}

XMLAttributeArray XMLNode::getAttrs() const
{
    return m_impl ? XMLAttributeArray(m_impl->attrs.begin(), m_impl->attrs.end())
                  : XMLAttributeArray();
}

// An existing attribute keeps its position and gets the new value; a new one goes to the end,
// which is also the order of output.
void XMLNode::setAttribute(const String& name, const String& value)
{
    if (!m_impl) return;
    for (XMLAttribute& a : m_impl->attrs)
        if (a.getName() == name)
        {
            a.setValue(value);
            return;
        }
    m_impl->attrs.emplace_back(name, value);
}

XMLNode XMLNode::getChild() const { return m_impl ? XMLNode(m_impl->firstChild) : XMLNode(); }
XMLNode XMLNode::getNext() const { return m_impl ? XMLNode(m_impl->next) : XMLNode(); }

XMLNodeArray XMLNode::getChildren() const
{
    XMLNodeArray r;
    for (XMLNode c = getChild(); !c.isNull(); c = c.getNext()) r.push_back(c);
    return r;
}

void XMLNode::addChild(const XMLNode& child)
{
    if (!m_impl || !child.m_impl) return;
    // A node has a single sibling link and so fits in one child list only: one already linked, or
    // this node itself, is added as a deep copy. Otherwise the node itself is shared, and later
    // changes through child show in this tree.
    if (child.m_impl->linked || child.m_impl == m_impl)
        m_impl->append(deepCopy(*child.m_impl));
    else
        m_impl->append(child.m_impl);
}

// Looks at this node and the siblings after it, not at earlier siblings or descendants.
XMLNode XMLNode::findElement(const String& name) const
{
    for (std::shared_ptr<Impl> p = m_impl; p; p = p->next)
        if (name == p->name) return XMLNode(p);
    return XMLNode();
}

XMLNode XMLNode::mustFindElement(const String& name) const
{
    XMLNode n = findElement(name);
    if (n.isNull()) missing("Element", name, getName());
    return n;
}

XMLNode XMLNode::mustChildFindElement(const String& name) const
{
    // Searches direct children only; without children the null handle finds nothing, which ends in
    // the same exception.
    XMLNode n = getChild().findElement(name);
    if (n.isNull()) missing("Element", name, getName());
    return n;
}

XMLNode XMLNode::mustGetChild() const
{
    XMLNode n = getChild();
    if (n.isNull())
        BASE_THROW(DOMException, String("Element \"" + getName() + "\" has no child element"));
    return n;
}

void XMLNode::mustElement(const String& name) const
{
    // A null handle fails as well, reported as found "".
    if (isNull() || getName() != name)
        BASE_THROW(DOMException,
                   String("Element \"" + name + "\" expected, found \"" + getName() + "\""));
}

String XMLNode::toString() const
{
    if (!m_impl) return String();
    std::string out;
    write(out, *m_impl);
    return String(std::move(out));
}

// The view given to sink points into a buffer that is cleared and reused, so sink must copy what
// it wants to keep.
void XMLNode::writePieces(std::size_t pieceBytes,
                          const std::function<void(std::string_view)>& sink) const
{
    if (!m_impl) return;
    std::string out;
    out.reserve(pieceBytes + pieceBytes / 4);
    write(out, *m_impl, &sink, pieceBytes);
    // Passes on the rest that stayed below pieceBytes, or an empty root, which the loop never
    // hands out.
    if (!out.empty()) sink(out);
}

std::ostream& operator<<(std::ostream& os, const XMLNode& node) { return os << node.toString(); }

}  // namespace wbem

/*
 * Renders an XML text with indentation by parsing it into a tree and writing that tree back depth
 * first. A text without an element, one that fails to parse, or a lack of memory gives back the
 * input as it came.
 */
#include "wbem/XMLPrettyPrint.h"

#include "wbem/XMLEscape.h"
#include "wbem/XMLParserDOM.h"

namespace wbem
{

namespace
{

// Recursion is bounded by the parser's limit on nesting. In mixed content the element's joined
// text comes first, then the children on their own lines.
void write(std::string& out, const XMLNode& n, int depth)
{
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += '<';
    out += n.getName().view();
    for (const XMLAttribute& a : n.getAttrs())
    {
        out += ' ';
        out += a.getName().view();
        out += "=\"";
        detail::appendXMLEscaped(out, a.getValue().view());
        out += '"';
    }
    const base::String text = n.getText();
    XMLNode child = n.getChild();
    // An element written as <a></a> therefore comes out as <a/>.
    if (text.empty() && child.isNull())
    {
        out += "/>\n";
        return;
    }
    out += '>';
    detail::appendXMLEscaped(out, text.view());
    if (child.isNull())
    {
        out += "</" + n.getName().toStdString() + ">\n";
        return;
    }
    out += '\n';
    for (; !child.isNull(); child = child.getNext()) write(out, child, depth + 1);
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += "</" + n.getName().toStdString() + ">\n";
}

}  // namespace

base::String XMLPrettyPrint(const base::String& text)
{
    try
    {
        const XMLNode root = XMLParserDOM::parse(text);
        if (root.isNull()) return text;
        std::string out;
        write(out, root, 0);
        return base::String(std::move(out));
    }
    catch (const base::Exception&)
    {
        return text;
    }
    catch (const std::bad_alloc&)
    {
        return text;
    }
}

}  // namespace wbem

// XMLParserDOM.h - parses an XML text into XMLNode elements (over libxml2).
//
//   wbem::XMLNode root = wbem::XMLParserDOM::parse(body);   // the document element
//   if (root.isNull()) ...                                  // the text held no element
//
// The parser is strict: a text that is not well-formed XML throws
// DOMException whose message names the line and libxml2's reason. It never
// reads the network or files, declines documents that declare entities (no
// entity expansion), and decodes only the five predefined entities and
// character references. A text that is empty, white space, or only a
// declaration, comments and processing instructions yields the null node.
// Elements nest at most 256 deep (as for every reader of XML text here); a
// deeper one throws DOMException. The trees it gives are copied, written
// and freed without recursion.
//
// Encoding: the text is taken as UTF-8. A leading UTF-8 byte order mark is
// skipped, and the encoding declaration is ignored, so a UTF-8 text declared
// as encoding="UTF-16" parses. (A text starting with a UTF-16 byte order mark
// is decoded as UTF-16.)
//
// Bounds (XMLLimits), checked by a scan of the text before any tree is
// built, and by every reader of XML text (the CIM-XML reader too): a start
// tag has at most maxAttributes attributes (256) and maxStartTagBytes bytes
// (1 MiB), and the text at most maxElements elements (the DOM's default:
// 1,048,576, a tree of about 300 MB at most; a caller that knows its
// document's shape passes a tighter bound). Past one, DOMException ("XML
// parse error at line N: ...") and nothing is built. The scan reads a
// document type declaration as the parser does (quoted literals, an internal
// subset with its declarations, comments and processing instructions); it
// declines one it cannot read so, an internal subset declaring attribute
// defaults (the parser would add them to every element of the name), and a
// declaration anywhere else. The parser stops at its first error, so it
// never reads past what the scan has seen.
//
// Thread-safety: parse may run on several threads at once.
#pragma once

#include <cstddef>

#include "base/String.h"
#include "wbem/Export.h"
#include "wbem/XMLNode.h"

namespace wbem
{

// The bounds on the shape of an XML text (see above).
struct WBEM_API XMLLimits
{
    // Attributes of one start tag (the parser's duplicate check costs their
    // square).
    std::size_t maxAttributes = 256;
    // Bytes of one start tag, from its "<" to its ">".
    std::size_t maxStartTagBytes = std::size_t(1) << 20;
    // Elements of the whole text.
    std::size_t maxElements = std::size_t(1) << 20;
};

class WBEM_API XMLParserDOM
{
public:
    // The document element of text, or the null node; throws DOMException.
    static XMLNode parse(const base::String& text);
    static XMLNode parse(const base::String& text, const XMLLimits& limits);
};

}  // namespace wbem

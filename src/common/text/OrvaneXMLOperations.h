// OrvaneXMLOperations.h - XML well-formedness check and the dotted node query.
//
// validateXML parses a text with the CIM library's DOM parser and tells
// whether it is well-formed. XMLNodeSearch finds one element below a parsed
// node with a small dotted path language:
//
//   XMLNode hook = TOVIKNS2::XMLNodeSearch(root, "Msg.Hooks.Hook[Name=Authenticate]");
//   XMLNode url  = TOVIKNS2::XMLNodeSearch(root, "Reply.Sites.Site.URL[Name]");
//
// Query syntax: steps separated by "."; each step is an element name
// (empty: any element) followed by attribute requirements in "[...]", split
// at "[", "]" and "," (brackets need not balance): "name=value" requires the
// attribute with that value, "name" or "name=" only its presence. Names and
// values are compared ignoring ASCII case; double quotes protect a dot, "=",
// "," or a bracket inside a name or value ("Item[Path=\"a.b\"]"). Blanks
// around a step or a requirement are ignored; blanks inside belong to the
// name or value.
//
// Search: the first step is tried on the start node and its following
// siblings, each further step on the children of the node that matched the
// step before, depth first with backtracking; the first complete path wins.
//
// Errors: XMLNodeSearch throws OrvaneXMLException "Too many attribute values
// in attribute specifier (<n>): <specifier>" for a requirement with two
// unquoted "="; no match is the empty node. validateXML(text, message) returns
// false with the parser's description; validateXML(text) throws
// OrvaneXMLException "Invalid XML: <description>". Other exceptions pass.
// Threads: no state; log category "tovik.common".
#pragma once

#include "base/Exception.h"
#include "base/String.h"
#include "text/Export.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/XMLNode.h"

namespace TOVIKNS2
{
// OrvaneXMLException: a malformed query or invalid XML.
BASE_DECLARE_EXCEPTION2(OrvaneXML, ::TOVIKNS2::KovoLibraryException);

// validateXML: true when text parses; otherwise false with the parser's
// description in message (left as it was on success).
[[nodiscard]] TEXT_API bool validateXML(const base::String& text, base::String& message);
// validateXML: throws OrvaneXMLException "Invalid XML: <description>" unless
// text parses.
TEXT_API void validateXML(const base::String& text);

// XMLNodeSearch: the node the query finds from node; node itself for a query
// without steps; the empty node when nothing matches.
TEXT_API wbem::XMLNode XMLNodeSearch(const wbem::XMLNode& node, const base::String& query);

}  // namespace TOVIKNS2

/*
 * Checks whether a text parses as XML, and finds one node of a parsed tree by a dotted path. A
 * query is first turned into a list of steps: it is split at the dots, each step into a name and
 * its requirements, each requirement into a name and a value. A recursive walk then compares nodes
 * with the steps, moving along siblings for one step and down to the children for the next.
 * Parsing ends before the walk begins, so a malformed requirement throws before a node is
 * compared. The walk holds only iterators into the step list, which the search call owns.
 */
#include "text/OrvaneXMLOperations.h"

#include <utility>

#include "base/Format.h"
#include "base/Logger.h"
#include "text/OrvaneTextOperations.h"
#include "wbem/XMLParserDOM.h"

namespace TOVIKNS2
{
BASE_DEFINE_EXCEPTION2(OrvaneXML, ::TOVIKNS2::KovoLibraryException);

namespace
{
using base::Format;
using base::String;
using base::StringArray;
using wbem::XMLNode;

// One parsed step. The strings are stored without their enclosing quotes, and a node has to meet
// the whole attribute list to match.
struct XMLQueryEntry
{
    String name;                                        // empty: any element
    base::Array<std::pair<String, String>> attributes;  // empty value: presence only
};
typedef base::Array<XMLQueryEntry> XMLQuery;
typedef XMLQuery::const_iterator XMLQueryIterator;

base::Logger& logger()
{
    // Built on the first call; the language runs the initialisation of a local static once, even
    // when several threads arrive together.
    static base::Logger theLogger("tovik.common");
    return theLogger;
}

// Text for the log only: a step Hook with the requirement Name=A prints as "Name=Hook[Name=A]".
String printEntry(const XMLQueryEntry& entry)
{
    String text = Format("Name=%1", entry.name);
    if (entry.attributes.empty())
    {
        return text;
    }
    StringArray pieces;
    for (const auto& attribute : entry.attributes)
    {
        pieces.push_back(Format("%1=%2", attribute.first, attribute.second));
    }
    return Format("%1[%2]", text, untokenize(pieces, ","));
}

// Splits one requirement at "=" outside quotes: Path="a=b" gives the tokens Path and "a=b", and
// the quotes come off afterwards. A single token leaves the second string empty, which the matcher
// reads as presence only.
std::pair<String, String> XMLQuery_parse_attribute_specifier(const String& specifier)
{
    String trimmed = specifier;
    trimmed.trim();
    BASE_LOG_DEBUG(logger(),
                   Format("XMLQueryParser: Parsing attribute specifier from \"%1\"", trimmed));
    if (trimmed.empty())
    {
        BASE_LOG_DEBUG(logger(), "XMLQueryParser: parse_attribute_specifier: Query empty.");
        return std::pair<String, String>();
    }
    StringArray parts = quoted_string_tokenization(trimmed, "=");
    // a=b=c gives three tokens and throws; the exception ends the whole search, not just this
    // step.
    if (parts.size() > 2)
    {
        BASE_THROW(OrvaneXMLException,
                   Format("Too many attribute values in attribute specifier (%1): %2", parts.size(),
                          trimmed));
    }
    std::pair<String, String> result;
    if (!parts.empty())
    {
        result.first = remove_quotes(parts[0]);
    }
    if (parts.size() == 2)
    {
        result.second = remove_quotes(parts[1]);
    }
    return result;
}

// Brackets and commas are plain split points: Hook[Name=A,Id] becomes Hook, Name=A and Id. The
// first token is the element name, the later ones are requirements.
XMLQueryEntry XMLQuery_parse_node_specifier(const String& specifier)
{
    String trimmed = specifier;
    trimmed.trim();
    BASE_LOG_DEBUG(logger(), Format("XMLQueryParser: Parsing node specifier from \"%1\"", trimmed));
    XMLQueryEntry entry;
    StringArray parts = quoted_string_tokenization(trimmed, "[],");
    // Reached for blanks or bare split points such as "[]". The caller drops the empty entry,
    // which as a step would accept any element.
    if (parts.empty())
    {
        return entry;
    }
    // A name written as a bare pair of quotes becomes empty here and so stands for any element.
    entry.name = remove_quotes(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i)
    {
        std::pair<String, String> attribute = XMLQuery_parse_attribute_specifier(parts[i]);
        // A blank between two commas parses to an empty pair. Kept in the list, it would be a
        // requirement that no attribute name can meet.
        if (!attribute.first.empty() || !attribute.second.empty())
        {
            entry.attributes.push_back(attribute);
        }
    }
    return entry;
}

XMLQuery parseXMLQuery(const String& query)
{
    BASE_LOG_DEBUG(logger(), Format("XMLQueryParser: Parsing the XML query: \"%1\"", query));
    XMLQuery steps;
    for (const String& part : quoted_string_tokenization(query, "."))
    {
        XMLQueryEntry entry = XMLQuery_parse_node_specifier(part);
        // A blank piece adds no step: "a. .b" searches for a, then b.
        if (!entry.name.empty() || !entry.attributes.empty())
        {
            steps.push_back(entry);
        }
    }
    return steps;
}

bool XMLQueryEntryMatches(const XMLNode& node, const XMLQueryEntry& entry)
{
    BASE_LOG_DEBUG2(
        logger(), Format("XMLNodeSearch: Comparing %1 to %2", printEntry(entry), node.toString()));
    if (!entry.name.empty() && !node.getName().equalsIgnoreCase(entry.name))
    {
        return false;
    }
    // Counts met requirements. For Name=A and Id, a node with Name="a" and Id="7" reaches 2 of 2
    // and matches; with Name="b" it stops at 1 and is refused.
    size_t count = 0;
    const base::Array<wbem::XMLAttribute> nodeAttributes = node.getAttrs();
    for (const auto& required : entry.attributes)
    {
        for (const wbem::XMLAttribute& attribute : nodeAttributes)
        {
            if (!attribute.getName().equalsIgnoreCase(required.first))
            {
                continue;
            }
            if (required.second.empty())
            {
                BASE_LOG_DEBUG2(logger(),
                                Format("XMLNodeSearch: XML attribute matched required name (%1)",
                                       required.first));
                ++count;
            }
            else if (attribute.getValue().equalsIgnoreCase(required.second))
            {
                BASE_LOG_DEBUG2(
                    logger(),
                    Format("XMLNodeSearch: XML attribute matched required name (%1) and value (%2)",
                           required.first, required.second));
                ++count;
            }
        }
    }
    if (count != entry.attributes.size())
    {
        BASE_LOG_DEBUG2(
            logger(),
            Format("XMLNodeSearch: Not a match: only matched %1 of %2 required attributes.", count,
                   entry.attributes.size()));
        return false;
    }
    BASE_LOG_DEBUG2(
        logger(),
        "XMLNodeSearch: Node matched.  The node name and all required attributes are match.");
    return true;
}

// The loop covers the siblings for one step and the recursion covers the further steps, so the
// call depth never exceeds the number of steps.
bool RecursiveNodeSearch(const XMLNode& start, XMLQueryIterator step, XMLQueryIterator end,
                         XMLNode& found)
{
    BASE_LOG_DEBUG(logger(), Format("XMLNodeSearch: Querying node: %1", start.toString()));
    // Keeps *step and step + 1 below valid; an empty range matches nothing.
    if (step == end)
    {
        return false;
    }
    for (XMLNode node = start; node; node = node.getNext())
    {
        if (!XMLQueryEntryMatches(node, *step))
        {
            continue;
        }
        BASE_LOG_DEBUG(
            logger(),
            Format("XMLNodeSearch: Node matches query entry... Recursing for further checks: %1",
                   node.toString()));
        if (step + 1 == end)
        {
            BASE_LOG_DEBUG(
                logger(),
                Format("XMLNodeSearch: Ran out of query... Must be a match: %1", node.toString()));
            // Written only at the last step, so a branch that fails leaves found untouched.
            found = node;
            return true;
        }
        XMLNode child = node.getChild();
        if (!child)
        {
            BASE_LOG_DEBUG(logger(), Format("XMLNodeSearch: Have more query than children for node "
                                            "\"%1\".  Checking next sibling.",
                                            node.getName()));
            continue;
        }
        // On false the loop goes on with the next sibling. With two Hooks elements and the wanted
        // Hook under the second, the first is given up here and the second is tried.
        if (RecursiveNodeSearch(child, step + 1, end, found))
        {
            BASE_LOG_DEBUG(logger(), "XMLNodeSearch: Recursive checks found a match...");
            return true;
        }
    }
    return false;
}
}  // namespace

bool validateXML(const base::String& text, base::String& message)
{
    try
    {
        // The parser gives the null node for a text without a document
        // element (empty, blanks, only a declaration or comments); that is
        // not a well-formed document, so it must not pass as one.
        if (wbem::XMLParserDOM::parse(text).isNull())
        {
            message = "no document element";
            return false;
        }
        return true;
    }
    catch (const wbem::DOMException& e)
    {
        message = e.what();
        return false;
    }
}

// Uses the two-argument form, so both apply the same rule: an empty text throws "Invalid XML: no
// document element".
void validateXML(const base::String& text)
{
    base::String message;
    if (!validateXML(text, message))
    {
        BASE_THROW(OrvaneXMLException, Format("Invalid XML: %1", message));
    }
}

wbem::XMLNode XMLNodeSearch(const wbem::XMLNode& node, const base::String& query)
{
    BASE_LOG_DEBUG(logger(), Format("XMLNodeSearch: Using xml query \"%1\" on node: %2", query,
                                    node.toString()));
    XMLQuery steps = parseXMLQuery(query);
    // A query such as "" or "." has no steps and gives the start node, whereas a search without a
    // match gives the empty node.
    if (steps.empty())
    {
        return node;
    }
    XMLNode found;
    if (RecursiveNodeSearch(node, steps.cbegin(), steps.cend(), found))
    {
        BASE_LOG_DEBUG(logger(), Format("XMLNodeSearch: Found desired node: %1", found.toString()));
        return found;
    }
    BASE_LOG_DEBUG(logger(), "XMLNodeSearch: XML query found no results.");
    return XMLNode();
}

}  // namespace TOVIKNS2

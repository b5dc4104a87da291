// HostileXMLPrefixes.h - what may come before a document element and must
// not hide it from the scan that bounds a text's shape before libxml2 reads
// it: document type declarations whose literals hold the characters that end
// a declaration, a real internal subset, a processing instruction and a
// comment that hold a declaration. For the tests of every reader of outside
// XML, each with its own bounds.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport
{

struct XMLPrefix
{
    std::string text;
    const char* why;
};

inline std::vector<XMLPrefix> hostileXMLPrefixes()
{
    return {
        {"<!DOCTYPE r SYSTEM \"[\">", "a '[' in a double-quoted system literal"},
        {"<!DOCTYPE r SYSTEM '['>", "a '[' in a single-quoted system literal"},
        {"<!DOCTYPE r SYSTEM \"]\">", "a ']' in a double-quoted system literal"},
        {"<!DOCTYPE r PUBLIC '-//x//' ']'>", "a ']' in a single-quoted system literal"},
        {"<!DOCTYPE r SYSTEM \"a>b\">", "a '>' in a double-quoted system literal"},
        {"<!DOCTYPE r PUBLIC \"p\" 'a>[b'>", "a '>' and a '[' in a single-quoted literal"},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE r SYSTEM \"r.dtd\" [\n  <!-- a ] and ]> in a "
         "comment -->\n  <!ELEMENT r ANY>\n  <!NOTATION n SYSTEM \"]>\">\n  <?pi ]> ?>\n  "
         "<!ATTLIST r a CDATA #IMPLIED>\n  %pe;\n]>\n",
         "an internal subset: a comment, a PI and a literal holding ']>'"},
        {"<?pi <!DOCTYPE r [ ?>", "a PI holding the start of a declaration"},
        {"<!-- <!DOCTYPE r [ -->", "a comment holding the start of a declaration"},
    };
}

// text (ASCII) in UTF-16LE after a byte order mark.
inline std::string utf16le(std::string_view text)
{
    std::string out = "\xFF\xFE";
    for (const char c : text) out += std::string{c, '\0'};
    return out;
}

// n attributes, each with a blank before it.
inline std::string xmlAttributes(std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += " a" + std::to_string(i) + "=\"\"";
    return s;
}

}  // namespace testsupport

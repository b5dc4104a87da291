// detail/CIMXMLDecoder.h - reads CIM objects from CIM-XML elements (DSP0201)
// while the text is read (XMLReader), without a tree. Private to the CIM
// library; the public forms are in CIMXML.h.
//
// Each decode function starts on the element's start (r.name() is the
// element) and returns after its end, having read all of it. Errors:
// CIMXMLException(NOT_VALID) for an element that is not what the function
// reads; DOMException from the reader for a text that is not well-formed
// (the message layer turns it into CIMXMLException(NOT_WELL_FORMED)).
#pragma once

#include <string>
#include <string_view>

#include "wbem/CIMXML.h"
#include "wbem/XMLNode.h"
#include "wbem/detail/XMLReader.h"

namespace wbem::detail
{

// Throws CIMXMLException(NOT_VALID, msg).
[[noreturn]] void xmlInvalid(const String& msg);

// True for "true" in any letter case, white space around it ignored.
[[nodiscard]] bool isTrueText(std::string_view s);
// A boolean text ("true"/"false", case and surrounding white space
// ignored); throws CIMXMLException(NOT_VALID) naming what for another text.
[[nodiscard]] bool boolFromText(std::string_view text, std::string_view what);
// True when s is a CIM name (DSP0004: a letter, '_' or a character beyond
// ASCII first, then those or digits).
[[nodiscard]] bool isCIMName(std::string_view s);
// The value of a name attribute (NAME, CLASSNAME) of the current element;
// throws CIMXMLException(NOT_VALID) when it is absent, empty or blank.
String nameAttr(const XMLReader& r, const char* attrName);

CIMInstance decodeInstance(XMLReader& r);
CIMClass decodeClass(XMLReader& r);
CIMQualifierType decodeQualifierType(XMLReader& r);
// Any of INSTANCEPATH, LOCALINSTANCEPATH, INSTANCENAME, CLASSPATH,
// LOCALCLASSPATH, CLASSNAME, VALUE.REFERENCE.
CIMObjectPath decodeObjectPath(XMLReader& r);
// VALUE, VALUE.ARRAY, VALUE.REFERENCE or VALUE.REFARRAY read as type t (the
// null type reads text as string).
CIMValue decodeValue(XMLReader& r, CIMDataType::Type t);
// PARAMVALUE (or another element of that form).
CIMParamValue decodeParamValue(XMLReader& r);
// LOCALNAMESPACEPATH as "a/b".
String decodeLocalNamespace(XMLReader& r);
// The type the attribute attrName (TYPE, PARAMTYPE) and EmbeddedObject give;
// the null type when neither is there.
CIMDataType::Type typeFromAttr(const XMLReader& r, const char* attrName);
// Reads the rest of the current element (at depth d), refusing any child
// element: "Unexpected <X> in <el>".
void noChildren(XMLReader& r, int d, std::string_view el);

// Reads the one element of text with decode (a function of XMLReader&);
// CIMXMLException(NOT_VALID) for a text without an element,
// CIMXMLException(NOT_WELL_FORMED) for a text that is not XML. A text held
// in an element of another text is read from that element's depth and
// embedding level (see XMLReader), so that every bound counts across both.
template <class F>
auto decodeText(std::string_view text, F decode, int baseDepth = 0, int embedded = 0)
{
    try
    {
        XMLReader r(text, baseDepth, embedded);
        if (!r.start()) xmlInvalid("Empty CIM-XML text");
        auto result = decode(r);
        r.finish();
        return result;
    }
    catch (const DOMException& e)
    {
        throw CIMXMLException(__FILE__, __LINE__, CIMXMLException::NOT_WELL_FORMED, e.getMessage());
    }
}

}  // namespace wbem::detail

// CIMXML.cpp - the CIM-XML error and the object-level functions of CIMXML.h.
// The parts: detail/CIMXMLEncoder (objects to text), detail/CIMXMLDecoder
// (text to objects, while it is read), detail/CIMXMLOperations (the table of
// operations), CIMXMLRequest.cpp and CIMXMLResponse.cpp (the messages).
#include "wbem/CIMXML.h"

#include <new>
#include <string>

#include "wbem/detail/CIMXMLDecoder.h"
#include "wbem/detail/CIMXMLEncoder.h"

namespace wbem
{

// ---------------------------------------------------------------------------
// CIMXMLException

CIMXMLException::CIMXMLException(const char* file, int line, EKind kind, const String& msg)
    : CIMException(file, line, CIMException::FAILED, msg), m_kind(kind)
{
}

// The result points to a string literal, so it stays valid after the exception is destroyed and
// the caller must not free it.
const char* CIMXMLException::getCIMErrorHeader() const
{
    switch (m_kind)
    {
        case NOT_WELL_FORMED:
            return "request-not-well-formed";
        case NOT_VALID:
            return "request-not-valid";
        case UNSUPPORTED_OPERATION:
            return "unsupported-operation";
        case UNSUPPORTED_CIM_VERSION:
            return "unsupported-cim-version";
        case MULTIPLE_REQUESTS:
            return "multiple-requests-unsupported";
        case UNSUPPORTED_DTD_VERSION:
            return "unsupported-dtd-version";
        case UNSUPPORTED_PROTOCOL_VERSION:
            return "unsupported-protocol-version";
    }
    // The switch has no default, so a kind added to EKind without a case of its own ends up here,
    // while getHTTPStatus would give that same kind 501. Extend both functions together.
    return "request-not-valid";
}

int CIMXMLException::getHTTPStatus() const
{
    // The || binds tighter than the ?:, so both kinds share the 400: NOT_VALID gives 400,
    // MULTIPLE_REQUESTS gives 501.
    return m_kind == NOT_WELL_FORMED || m_kind == NOT_VALID ? 400 : 501;
}

const char* CIMXMLException::type() const { return "CIMXMLException"; }

// Returns a heap copy that the caller owns, or null. The nothrow new turns a failed allocation
// into null, and the catch does the same for an exception from copying the members, which would
// otherwise end the program because the function is noexcept.
CIMXMLException* CIMXMLException::clone() const noexcept
{
    try
    {
        return new (std::nothrow) CIMXMLException(*this);
    }
    catch (...)
    {
        return nullptr;
    }
}

// A throw uses the static type of its operand, so this override is needed for a handler to receive
// a CIMXMLException with its kind; thrown from the base class, the copy would be cut down to
// CIMException.
void CIMXMLException::rethrow() const { throw *this; }

// ---------------------------------------------------------------------------
// Objects

namespace CIMXML
{

String encodeInstance(const CIMInstance& inst)
{
    std::string out;
    detail::encodeInstanceTo(out, inst);
    return String(std::move(out));
}

String encodeClass(const CIMClass& cls)
{
    std::string out;
    detail::encodeClassTo(out, cls);
    return String(std::move(out));
}

String encodeQualifierType(const CIMQualifierType& qt)
{
    std::string out;
    detail::encodeQualifierTypeTo(out, qt);
    return String(std::move(out));
}

String encodeObjectPath(const CIMObjectPath& path)
{
    std::string out;
    // The last argument is true for a path without a host, the case that calls for the LOCAL...
    // forms when there is a namespace.
    detail::encodePathTo(out, path, path.getHost().empty());
    return String(std::move(out));
}

String encodeValue(const CIMValue& value)
{
    std::string out;
    detail::encodeValueTo(out, value);
    return String(std::move(out));
}

CIMInstance parseInstance(const String& xml)
{
    return detail::decodeText(xml.view(),
                              [](detail::XMLReader& r) { return detail::decodeInstance(r); });
}

CIMClass parseClass(const String& xml)
{
    return detail::decodeText(xml.view(),
                              [](detail::XMLReader& r) { return detail::decodeClass(r); });
}

CIMQualifierType parseQualifierType(const String& xml)
{
    return detail::decodeText(xml.view(),
                              [](detail::XMLReader& r) { return detail::decodeQualifierType(r); });
}

CIMObjectPath parseObjectPath(const String& xml)
{
    return detail::decodeText(xml.view(),
                              [](detail::XMLReader& r) { return detail::decodeObjectPath(r); });
}

// An element already in a tree is read from its text, by the one decoder.
CIMInstance decodeInstance(const XMLNode& node) { return parseInstance(node.toString()); }
CIMClass decodeClass(const XMLNode& node) { return parseClass(node.toString()); }
CIMQualifierType decodeQualifierType(const XMLNode& node)
{
    return parseQualifierType(node.toString());
}
CIMObjectPath decodeObjectPath(const XMLNode& node)
{
    // Tested before the node is turned into text, so that an absent element is reported as missing
    // and not as a parse error.
    if (node.isNull()) detail::xmlInvalid("An object path element is missing");
    return parseObjectPath(node.toString());
}
CIMValue decodeValue(const XMLNode& node, const CIMDataType& type)
{
    // Owns the characters that the view below refers to, so it must live until decodeText returns.
    const String text = node.toString();
    // Only the element type is handed on: uint32 and an array of uint32 give the decoder the same
    // argument, so the arrayness in type has no influence here.
    return detail::decodeText(text.view(), [&type](detail::XMLReader& r)
                              { return detail::decodeValue(r, type.getType()); });
}

}  // namespace CIMXML

}  // namespace wbem

/*
 * Represents a CIM type as an element type, an array size and, for references, a shared class
 * name. The constructors bring odd input into range, so the name table can be indexed by the
 * stored type. Names are turned into types by a search of that same table, which ties the parser
 * and the printer together.
 */
#include "wbem/CIMDataType.h"

#include <ostream>

#include "wbem/detail/Text.h"

namespace wbem
{

namespace
{
// Indexed by CIMDataType::Type, so the order and number of entries must follow the enum. Names are
// lower case because strToSimpleType() lowers its input before comparing.
const char* const kNames[] = {"",       "uint8",    "sint8",  "uint16",    "sint16",  "uint32",
                              "sint32", "uint64",   "sint64", "string",    "boolean", "real32",
                              "real64", "datetime", "char16", "reference", "object",  "instance"};
}  // namespace

CIMDataType::CIMDataType(Type type, Int32 arraySize)
    : m_type(type), m_size(arraySize < 0 ? SIZE_SINGLE : arraySize)
{
    // An out-of-range type becomes the null type, while the array size given with it is kept.
    if (type < NULLTYPE || type >= MAXDATATYPE) m_type = NULLTYPE;
}

CIMDataType::CIMDataType(const CIMName& refClassName, Int32 arraySize)
    : m_type(REFERENCE),
      m_size(arraySize < 0 ? SIZE_SINGLE : arraySize),
      m_refClassName(
          refClassName.isNull() ? nullptr : std::make_shared<const String>(refClassName.toString()))
{
}

const String& CIMDataType::getRefClassName() const
{
    static const String empty;
    return m_refClassName ? *m_refClassName : empty;
}

CIMDataType CIMDataType::scalar() const
{
    CIMDataType t(*this);
    t.m_size = SIZE_SINGLE;
    return t;
}

CIMDataType CIMDataType::asArray() const
{
    CIMDataType t(*this);
    // A fixed size stays: 5 remains 5, and just a scalar turns into SIZE_UNLIMITED.
    if (t.m_size == SIZE_SINGLE) t.m_size = SIZE_UNLIMITED;
    return t;
}

bool CIMDataType::isNumericType() const
{
    return isIntegerType() || m_type == REAL32 || m_type == REAL64;
}
// Relies on the enum keeping the integer types together from UINT8 to SINT64.
bool CIMDataType::isIntegerType() const { return m_type >= UINT8 && m_type <= SINT64; }

const char* CIMDataType::typeName(Type type)
{
    if (type < NULLTYPE || type >= MAXDATATYPE) return "";
    return kNames[type];
}

String CIMDataType::toString() const { return typeName(m_type); }

String CIMDataType::toMOF() const
{
    if (m_type == REFERENCE) return getRefClassName() + " REF";
    return typeName(m_type);
}

CIMDataType::Type CIMDataType::strToSimpleType(const String& name)
{
    const std::string n = detail::lower(detail::trimView(name.view()));
    if (n.empty()) return NULLTYPE;
    // Starts at 1 because entry 0 is the null type's empty name. " UINT32 " is trimmed and lowered
    // to "uint32" and matches at 5.
    for (int i = 1; i < MAXDATATYPE; ++i)
        if (n == kNames[i]) return static_cast<Type>(i);
    if (n == "ref") return REFERENCE;
    return NULLTYPE;
}

CIMDataType CIMDataType::getDataType(const String& name)
{
    return CIMDataType(strToSimpleType(name));
}

bool operator==(const CIMDataType& a, const CIMDataType& b)
{
    // The size counts too, so an unbounded array differs from one of fixed size 5.
    return a.m_type == b.m_type && a.m_size == b.m_size &&
           detail::iequals(a.getRefClassName().view(), b.getRefClassName().view());
}

std::ostream& operator<<(std::ostream& os, const CIMDataType& type)
{
    // toMOF() leaves out the array part, so it is added here: "uint32[]" when unbounded,
    // "uint32[5]" for size 5.
    os << type.toMOF();
    if (type.isArray())
    {
        os << '[';
        if (type.getSize() > 0) os << type.getSize();
        os << ']';
    }
    return os;
}

}  // namespace wbem

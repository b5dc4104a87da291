// CIMDataType.h - the type of a CIM property, parameter, qualifier or value.
//
// A type is one of the CIM intrinsic types, optionally as an array (unbounded
// or of a fixed size), or a reference to a class. The null type (NULLTYPE)
// marks "no type known yet".
//
//   wbem::CIMDataType t(wbem::CIMDataType::UINT32, wbem::CIMDataType::SIZE_UNLIMITED);
//   t.toString();                                   // "uint32"
//   t.isArray();                                    // true
//   wbem::CIMDataType::getDataType("datetime").getType()  // DATETIME
//
// Names are the DMTF names: "uint8".."sint64", "real32", "real64", "char16",
// "string", "boolean", "datetime", "reference"; embedded objects are
// "object"/"instance" here. Thread-safety: a value type. Nothing throws except
// allocation.
#pragma once

#include <iosfwd>
#include <memory>

#include "wbem/CIMFwd.h"
#include "wbem/CIMName.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMDataType
{
public:
    // The numbers are stable: they are the numeric type getType() reports.
    enum Type
    {
        NULLTYPE = 0,
        UINT8 = 1,
        SINT8 = 2,
        UINT16 = 3,
        SINT16 = 4,
        UINT32 = 5,
        SINT32 = 6,
        UINT64 = 7,
        SINT64 = 8,
        STRING = 9,
        BOOLEAN = 10,
        REAL32 = 11,
        REAL64 = 12,
        DATETIME = 13,
        CHAR16 = 14,
        REFERENCE = 15,
        EMBEDDEDCLASS = 16,
        EMBEDDEDINSTANCE = 17,
        MAXDATATYPE = 18
    };
    // Array sizes: a scalar, an array without a fixed size, or a fixed size > 0.
    enum
    {
        SIZE_SINGLE = -1,
        SIZE_UNLIMITED = 0
    };

    // The null type.
    CIMDataType() = default;
    CIMDataType(Type type, Int32 arraySize = SIZE_SINGLE);
    // A reference to refClassName (scalar or array).
    explicit CIMDataType(const CIMName& refClassName, Int32 arraySize = SIZE_SINGLE);

    Type getType() const { return m_type; }
    [[nodiscard]] bool isNull() const { return m_type == NULLTYPE; }
    [[nodiscard]] bool isArray() const { return m_size != SIZE_SINGLE; }
    // SIZE_SINGLE, SIZE_UNLIMITED or the fixed size.
    Int32 getSize() const { return m_size; }
    // The same type as a scalar / as an unbounded array.
    CIMDataType scalar() const;
    CIMDataType asArray() const;
    [[nodiscard]] bool isReferenceType() const { return m_type == REFERENCE; }
    [[nodiscard]] bool isNumericType() const;
    [[nodiscard]] bool isIntegerType() const;
    // The referenced class ("" unless a reference).
    const String& getRefClassName() const;

    // The DMTF name of the element type ("uint32"; "reference" for a reference).
    String toString() const;
    // The MOF form of the element type ("uint32", "CIM_Foo REF").
    String toMOF() const;

    // The type named name ("uint8", "STRING", ...; ASCII case ignored); the null
    // type when name is not a type name.
    static CIMDataType getDataType(const String& name);
    static Type strToSimpleType(const String& name);
    static const char* typeName(Type type);

    friend WBEM_API bool operator==(const CIMDataType& a, const CIMDataType& b);
    friend bool operator!=(const CIMDataType& a, const CIMDataType& b) { return !(a == b); }

private:
    Type m_type = NULLTYPE;
    Int32 m_size = SIZE_SINGLE;
    // Only a reference has a class name: the others, nearly every type, hold
    // a null pointer and no string.
    std::shared_ptr<const String> m_refClassName;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMDataType& type);

}  // namespace wbem

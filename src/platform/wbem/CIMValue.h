// CIMValue.h - a typed CIM value: one of the CIM types, an array of one, or
// null.
//
// A value is a scalar or an array of: string, boolean, uint8..sint64, real32,
// real64, char16, datetime, reference (CIMObjectPath), embedded instance
// (CIMInstance) or embedded class (CIMClass). The null value has no type;
// make it with CIMValue(CIMNULL) (or the default constructor).
//
//   wbem::CIMValue v(wbem::UInt32(5));
//   wbem::UInt32 n; v.get(n);            // n == 5
//   wbem::Int32 i;  v.get(i);            // throws ValueCastException
//   v.toString();                        // "5"
//   wbem::CIMValue::createSimpleValue("boolean", "TRUE").toString()   // "true"
//
// Text forms (toString): strings as they are; booleans "true"/"false";
// integers in decimal; reals in the shortest form that reads back; char16 as
// its UTF-8 character; datetime in its 25-character form; references as the
// path's canonical text; embedded objects as their MOF; arrays as their
// elements' texts joined with ","; null as "(null)". toMOF() gives the MOF
// literal (quoted and escaped strings, "{a, b}" arrays, NULL).
//
// Errors: get(T&) throws ValueCastException when the value's type and
// arrayness are not T's (a null value casts to nothing). createSimpleValue and
// the to...() conversions throw ValueCastException for a text or value that
// does not convert. Thread-safety: a value type with shared immutable contents;
// copies may be used from different threads.
#pragma once

#include <iosfwd>
#include <memory>

#include "base/Exception.h"
#include "wbem/CIMDataType.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMFwd.h"
#include "wbem/Char16.h"
#include "wbem/Export.h"

namespace wbem
{

using BoolArray = Array<bool>;
using UInt8Array = Array<UInt8>;
using Int8Array = Array<Int8>;
using UInt16Array = Array<UInt16>;
using Int16Array = Array<Int16>;
using UInt32Array = Array<UInt32>;
using Int32Array = Array<Int32>;
using UInt64Array = Array<UInt64>;
using Int64Array = Array<Int64>;
using Real32Array = Array<Real32>;
using Real64Array = Array<Real64>;
using Char16Array = Array<Char16>;

// A value read as a type it does not hold, or a text that does not convert.
BASE_DECLARE_EXCEPTION(ValueCast);

class WBEM_API CIMValue
{
public:
    // The null value.
    CIMValue() = default;
    CIMValue(ECIMNULL) {}

    CIMValue(const String& x);
    CIMValue(const char* x);
    CIMValue(bool x);
    CIMValue(base::Bool x) : CIMValue(static_cast<bool>(x)) {}
    CIMValue(UInt8 x);
    CIMValue(Int8 x);
    CIMValue(UInt16 x);
    CIMValue(Int16 x);
    CIMValue(UInt32 x);
    CIMValue(Int32 x);
    CIMValue(UInt64 x);
    CIMValue(Int64 x);
    CIMValue(Real32 x);
    CIMValue(Real64 x);
    CIMValue(const Char16& x);
    CIMValue(const CIMDateTime& x);
    CIMValue(const CIMObjectPath& x);
    CIMValue(const CIMInstance& x);
    CIMValue(const CIMClass& x);

    CIMValue(const StringArray& x);
    CIMValue(const BoolArray& x);
    CIMValue(const UInt8Array& x);
    CIMValue(const Int8Array& x);
    CIMValue(const UInt16Array& x);
    CIMValue(const Int16Array& x);
    CIMValue(const UInt32Array& x);
    CIMValue(const Int32Array& x);
    CIMValue(const UInt64Array& x);
    CIMValue(const Int64Array& x);
    CIMValue(const Real32Array& x);
    CIMValue(const Real64Array& x);
    CIMValue(const Char16Array& x);
    CIMValue(const CIMDateTimeArray& x);
    CIMValue(const CIMObjectPathArray& x);
    CIMValue(const CIMInstanceArray& x);
    CIMValue(const CIMClassArray& x);

    [[nodiscard]] bool isNull() const { return !m_impl; }
    explicit operator bool() const { return !isNull(); }
    // The element type (NULLTYPE for the null value).
    CIMDataType::Type getType() const;
    // The full type: element type, arrayness (SIZE_UNLIMITED), reference class.
    CIMDataType getCIMDataType() const;
    [[nodiscard]] bool isArray() const;
    // Number of elements of an array; 1 for a scalar, 0 for null.
    UInt32 getArraySize() const;

    // Reads the value; throws ValueCastException on a type or arrayness mismatch
    // (also for the null value).
    void get(String& x) const;
    void get(bool& x) const;
    void get(base::Bool& x) const;
    void get(UInt8& x) const;
    void get(Int8& x) const;
    void get(UInt16& x) const;
    void get(Int16& x) const;
    void get(UInt32& x) const;
    void get(Int32& x) const;
    void get(UInt64& x) const;
    void get(Int64& x) const;
    void get(Real32& x) const;
    void get(Real64& x) const;
    void get(Char16& x) const;
    void get(CIMDateTime& x) const;
    void get(CIMObjectPath& x) const;
    void get(CIMInstance& x) const;
    void get(CIMClass& x) const;
    void get(StringArray& x) const;
    void get(BoolArray& x) const;
    void get(UInt8Array& x) const;
    void get(Int8Array& x) const;
    void get(UInt16Array& x) const;
    void get(Int16Array& x) const;
    void get(UInt32Array& x) const;
    void get(Int32Array& x) const;
    void get(UInt64Array& x) const;
    void get(Int64Array& x) const;
    void get(Real32Array& x) const;
    void get(Real64Array& x) const;
    void get(Char16Array& x) const;
    void get(CIMDateTimeArray& x) const;
    void get(CIMObjectPathArray& x) const;
    void get(CIMInstanceArray& x) const;
    void get(CIMClassArray& x) const;
    // The text of a string scalar where the value holds it (valid while the
    // value lives); null for the null value and every other type, an array of
    // strings too. Never throws.
    const String* stringIf() const;

    // Numeric and boolean conversions of a scalar: integers of any width (range
    // checked), reals, booleans and strings holding such a text convert;
    // anything else, null or out of range throws ValueCastException.
    bool toBool() const;
    UInt8 toUInt8() const;
    Int8 toInt8() const;
    UInt16 toUInt16() const;
    Int16 toInt16() const;
    UInt32 toUInt32() const;
    Int32 toInt32() const;
    UInt64 toUInt64() const;
    Int64 toInt64() const;
    Real64 toReal64() const;

    String toString() const;
    String toMOF() const;

    // Equality: same type, arrayness and elements (null equals null). Ordering
    // is a total order over all values (by type, then by content).
    friend WBEM_API bool operator==(const CIMValue& a, const CIMValue& b);
    friend bool operator!=(const CIMValue& a, const CIMValue& b) { return !(a == b); }
    friend WBEM_API bool operator<(const CIMValue& a, const CIMValue& b);

    // The value of type typeName ("uint32", "boolean", "datetime", "string",
    // "reference", ...) read from text: integers in decimal (a "0x" prefix reads
    // hexadecimal), booleans "true"/"false" (case ignored), reals, a datetime in
    // its text form, a reference as an object path text. Throws
    // ValueCastException for an unknown type name or a text that does not
    // convert.
    static CIMValue createSimpleValue(const String& typeName, const String& text);
    // The same with a type; an array type reads a comma-separated list.
    static CIMValue createSimpleValue(const CIMDataType& type, const String& text);
    // This value converted to type (element-wise for arrays; a scalar becomes a
    // one-element array, a one-element array a scalar). Null stays null. Throws
    // ValueCastException when a value does not convert.
    CIMValue castTo(const CIMDataType& type) const;

    // Internal: the contents (null for the null value).
    struct Impl;
    const Impl* getImpl() const { return m_impl.get(); }

private:
    explicit CIMValue(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;
};

WBEM_API std::ostream& operator<<(std::ostream& os, const CIMValue& value);

}  // namespace wbem

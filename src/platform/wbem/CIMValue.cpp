/*
 * Holds a CIM value as a shared, constant variant and converts it between types, plain text and
 * MOF. A null pointer to the contents is the null value, so the methods test it before they visit
 * the variant. The get family reads just the exact stored type, while the toX methods and castTo
 * convert and check ranges. Conversions from text meet in simpleFromText, and castTo itself goes
 * through text for most pairs of types. Arrays are filled in a fresh Impl before it becomes
 * constant, and failures leave through castError as a ValueCastException.
 */
#include "wbem/CIMValue.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <type_traits>
#include <variant>

#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/detail/Text.h"
#include "wbem/detail/ValueImpl.h"

namespace wbem
{

// Supplies the ValueCastException that castError throws.
BASE_DEFINE_EXCEPTION(ValueCast);

using detail::Variant;
using T = CIMDataType;

namespace
{

// Maps a C++ type to its CIM type and to whether it is an array. The general template has no body,
// so a variant alternative without an entry below does not compile.
template <class X>
struct Traits;
// X names a type: it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define WBEM_VALUE_TRAITS(X, TYPE)                                   \
    template <>                                                      \
    struct Traits<X>                                                 \
    {                                                                \
        static constexpr CIMDataType::Type type = CIMDataType::TYPE; \
        static constexpr bool array = false;                         \
    };                                                               \
    template <>                                                      \
    struct Traits<Array<X>>                                          \
    {                                                                \
        static constexpr CIMDataType::Type type = CIMDataType::TYPE; \
        static constexpr bool array = true;                          \
    };
// NOLINTEND(bugprone-macro-parentheses)
WBEM_VALUE_TRAITS(String, STRING)
WBEM_VALUE_TRAITS(bool, BOOLEAN)
WBEM_VALUE_TRAITS(UInt8, UINT8)
WBEM_VALUE_TRAITS(Int8, SINT8)
WBEM_VALUE_TRAITS(UInt16, UINT16)
WBEM_VALUE_TRAITS(Int16, SINT16)
WBEM_VALUE_TRAITS(UInt32, UINT32)
WBEM_VALUE_TRAITS(Int32, SINT32)
WBEM_VALUE_TRAITS(UInt64, UINT64)
WBEM_VALUE_TRAITS(Int64, SINT64)
WBEM_VALUE_TRAITS(Real32, REAL32)
WBEM_VALUE_TRAITS(Real64, REAL64)
WBEM_VALUE_TRAITS(Char16, CHAR16)
WBEM_VALUE_TRAITS(CIMDateTime, DATETIME)
WBEM_VALUE_TRAITS(CIMObjectPath, REFERENCE)
WBEM_VALUE_TRAITS(CIMInstance, EMBEDDEDINSTANCE)
WBEM_VALUE_TRAITS(CIMClass, EMBEDDEDCLASS)
#undef WBEM_VALUE_TRAITS
template <>
struct Traits<detail::BoxedPath> : Traits<CIMObjectPath>
{
};

// The alternative of the contents that holds an X.
template <class X>
using Stored = std::conditional_t<std::is_same_v<X, CIMObjectPath>, detail::BoxedPath, X>;

// The element of an alternative as the caller knows it.
template <class X>
const X& unbox(const X& x)
{
    return x;
}
// Object paths are stored inside a BoxedPath. This overload hides that from the visitors, which
// can then treat a path like the other scalars.
const CIMObjectPath& unbox(const detail::BoxedPath& x) { return x.get(); }

// The argument is taken by value and moved into the alternative that Stored names. emplace with an
// explicit type leaves no room for an implicit conversion to pick another alternative.
template <class X>
std::shared_ptr<const CIMValue::Impl> make(X x)
{
    auto p = std::make_shared<CIMValue::Impl>();
    p->v.template emplace<Stored<X>>(std::move(x));
    return p;
}

// The contents are never changed once made: every true value shares one, and
// every false value another. Never freed, so that a value made while static
// objects are destroyed still finds them.
std::shared_ptr<const CIMValue::Impl> make(bool x)
{
    // The explicit <bool> selects the template above. A plain make(true) would choose this
    // overload again and recurse.
    static const auto* const yes = new std::shared_ptr<const CIMValue::Impl>(make<bool>(true));
    static const auto* const no = new std::shared_ptr<const CIMValue::Impl>(make<bool>(false));
    return x ? *yes : *no;
}

// Being noreturn, it may end a function or a case that otherwise has to give a result, as in
// parseBool.
[[noreturn]] void castError(const std::string& what)
{
    BASE_THROW(ValueCastException, what.c_str());
}

// Type name for error texts: "null", "uint8" or "uint8[]".
std::string describe(const CIMValue& v)
{
    if (v.isNull()) return "null";
    std::string s = CIMDataType::typeName(v.getType());
    if (v.isArray()) s += "[]";
    return s;
}

// Reads without any conversion: a value holding a UInt8 cannot be read as UInt32, nor an array as
// a scalar. A null value fails too. When it throws, out has not been touched.
template <class X>
void getAs(const std::shared_ptr<const CIMValue::Impl>& impl, const CIMValue& self, X& out)
{
    if (impl)
    {
        if (const Stored<X>* p = std::get_if<Stored<X>>(&impl->v))
        {
            out = unbox(*p);
            return;
        }
    }
    std::string want = CIMDataType::typeName(Traits<X>::type);
    if (Traits<X>::array) want += "[]";
    castError("Cannot read a CIM value of type " + describe(self) + " as " + want);
}

std::string realText(double d, bool single)
{
    char buf[64];
    // to_chars without a precision gives the shortest text that reads back to the same number. A
    // Real32 has to be formatted as float: 0.1f gives "0.1", but as a double it would give
    // "0.10000000149011612". No terminator is written, so r.ptr marks the end.
    std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                                    : std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Text of one element (toString form).
template <class X>
std::string elemText(const X& x)
{
    if constexpr (std::is_same_v<X, String>)
    {
        return x.toStdString();
    }
    else if constexpr (std::is_same_v<X, bool>)
    {
        // Has to come before the integral branch, since bool is an integral type and would print
        // as 1 or 0 there.
        return x ? "true" : "false";
    }
    else if constexpr (std::is_same_v<X, Real32>)
    {
        return realText(x, true);
    }
    else if constexpr (std::is_same_v<X, Real64>)
    {
        return realText(x, false);
    }
    else if constexpr (std::is_integral_v<X>)
    {
        // Widening to the 64-bit type of the same signedness lets one branch serve all widths: an
        // Int8 of -1 stays "-1" and the largest UInt64 is not turned negative.
        return std::to_string(
            static_cast<std::conditional_t<std::is_signed_v<X>, long long, unsigned long long>>(x));
    }
    else if constexpr (std::is_same_v<X, CIMInstance> || std::is_same_v<X, CIMClass>)
    {
        return x.toMOF().toStdString();
    }
    else
    {
        return x.toString().toStdString();
    }
}

// MOF literal of one element.
template <class X>
std::string elemMOF(const X& x)
{
    // Unlike elemText, a string is quoted here, which keeps a comma inside an element apart from
    // the commas between elements.
    if constexpr (std::is_same_v<X, String>)
    {
        return detail::quoteMOF(x.view());
    }
    else if constexpr (std::is_same_v<X, Char16>)
    {
        const std::string s = x.toString().toStdString();
        // A lone quote would close the literal, so it is written with a backslash.
        if (s == "'") return "'\\''";
        return "'" + escapeMOFString(s, E_EVERY_CONTROL) + "'";
    }
    else if constexpr (std::is_same_v<X, Real32> || std::is_same_v<X, Real64>)
    {
        std::string s = elemText(x);
        // A whole number such as 3 comes back from elemText as "3" and becomes "3.0", so that the
        // literal still reads as a real. A text such as "1e+20" already shows it, and infinity and
        // NaN must not get a suffix.
        if (std::isfinite(static_cast<double>(x)) && s.find_first_of(".eE") == std::string::npos)
            s += ".0";
        return s;
    }
    else if constexpr (std::is_same_v<X, CIMDateTime> || std::is_same_v<X, CIMObjectPath>)
    {
        return detail::quoteMOF(x.toString().view());
    }
    else if constexpr (std::is_same_v<X, CIMInstance>)
    {
        return detail::instanceMOFValue(x);
    }
    else if constexpr (std::is_same_v<X, CIMClass>)
    {
        return detail::quoteMOF(x.toMOF().view());
    }
    else
    {
        return elemText(x);
    }
}

// Lets the visitors below choose their array or scalar branch at compile time. Both branches could
// not compile for the same alternative.
template <class X>
struct IsArray : std::false_type
{
};
template <class X>
struct IsArray<Array<X>> : std::true_type
{
};

// Three-way comparison of one element: negative, zero or positive. operator< of CIMValue needs the
// zero to know when to go on to the next array element.
template <class X>
int cmp3(const X& a, const X& b)
{
    if constexpr (std::is_same_v<X, CIMInstance> || std::is_same_v<X, CIMClass>)
    {
        // Instances and classes are ordered by their MOF text, which is built anew for each
        // comparison.
        const std::string x = a.toMOF().toStdString(), y = b.toMOF().toStdString();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    else if constexpr (std::is_same_v<X, bool>)
    {
        return static_cast<int>(a) - static_cast<int>(b);
    }
    else
    {
        return a < b ? -1 : (b < a ? 1 : 0);
    }
}

// An integer text (decimal, "0x" hexadecimal, optional sign, white space
// around it) in [lo, hi]; false when it does not convert.
bool parseInteger(std::string_view s, __int128 lo, __int128 hi, __int128& out)
{
    // __int128 holds the limits of both Int64 and UInt64, so a single signed type serves for all
    // ranges.
    return base::parseInteger(base::trimView(s), lo, hi, out);
}

template <class X>
X parseInt(std::string_view s, const char* typeName)
{
    __int128 v;
    // The range comes from X itself: "255" converts to UInt8, while "256" and "-1" throw. The
    // final cast therefore cannot lose digits.
    if (!parseInteger(s, static_cast<__int128>(std::numeric_limits<X>::min()),
                      static_cast<__int128>(std::numeric_limits<X>::max()), v))
        castError("Cannot convert \"" + std::string(s) + "\" to " + typeName);
    return static_cast<X>(v);
}

double parseReal(std::string_view s0, const char* typeName)
{
    // strtod needs a terminated text, which a string_view does not promise, hence the copy.
    const std::string s(detail::trimView(s0));
    // Without this test an empty text would pass as 0: strtod would stop at the start, which is
    // also the end.
    if (s.empty()) castError(std::string("Cannot convert an empty text to ") + typeName);
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // The whole text has to be consumed, so "1.5x" throws instead of giving 1.5.
    if (end != s.c_str() + s.size()) castError("Cannot convert \"" + s + "\" to " + typeName);
    return d;
}

bool parseBool(std::string_view s0)
{
    const std::string_view s = detail::trimView(s0);
    if (detail::iequals(s, "true")) return true;
    if (detail::iequals(s, "false")) return false;
    // Just the two words are accepted; "1" and "0" throw.
    castError("Cannot convert \"" + std::string(s0) + "\" to boolean");
}

// Decodes one UTF-8 character of one to three bytes, the lengths whose code points fit in 16 bits.
// The text is not trimmed, so a single space is a valid character.
Char16 parseChar16(std::string_view s)
{
    if (s.empty()) castError("Cannot convert an empty text to char16");
    const unsigned char c0 = static_cast<unsigned char>(s[0]);
    unsigned long cp = c0;
    std::size_t n = 1;
    if (c0 >= 0xC0 && c0 < 0xE0 && s.size() >= 2)
    {
        // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9.
        cp = ((c0 & 0x1F) << 6) | (static_cast<unsigned char>(s[1]) & 0x3F);
        n = 2;
    }
    else if (c0 >= 0xE0 && c0 < 0xF0 && s.size() >= 3)
    {
        cp = ((c0 & 0x0F) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3F) << 6) |
             (static_cast<unsigned char>(s[2]) & 0x3F);
        n = 3;
    }
    else if (c0 >= 0x80)
    {
        // Reached by a stray continuation byte, a sequence cut short or a lead byte from 0xF0 up,
        // whose code point would need more than 16 bits.
        castError("Cannot convert \"" + std::string(s) + "\" to char16");
    }
    // n is the length of the decoded character, so anything after it is an error: "ab" has n = 1
    // but size 2.
    if (n != s.size())
        castError("Cannot convert \"" + std::string(s) + "\" to char16: one character expected");
    return Char16(static_cast<UInt16>(cp));
}

// Makes a scalar from its text. Numbers, booleans and datetimes ignore surrounding white space;
// strings, char16 and references receive the text as it is.
CIMValue simpleFromText(CIMDataType::Type t, std::string_view s)
{
    switch (t)
    {
        case T::STRING:
            return CIMValue(String(std::string(s)));
        case T::BOOLEAN:
            return CIMValue(parseBool(s));
        case T::UINT8:
            return CIMValue(parseInt<UInt8>(s, "uint8"));
        case T::SINT8:
            return CIMValue(parseInt<Int8>(s, "sint8"));
        case T::UINT16:
            return CIMValue(parseInt<UInt16>(s, "uint16"));
        case T::SINT16:
            return CIMValue(parseInt<Int16>(s, "sint16"));
        case T::UINT32:
            return CIMValue(parseInt<UInt32>(s, "uint32"));
        case T::SINT32:
            return CIMValue(parseInt<Int32>(s, "sint32"));
        case T::UINT64:
            return CIMValue(parseInt<UInt64>(s, "uint64"));
        case T::SINT64:
            return CIMValue(parseInt<Int64>(s, "sint64"));
        case T::REAL32:
            return CIMValue(static_cast<Real32>(parseReal(s, "real32")));
        case T::REAL64:
            return CIMValue(parseReal(s, "real64"));
        case T::CHAR16:
            return CIMValue(parseChar16(s));
        case T::DATETIME:
            try
            {
                return CIMValue(CIMDateTime(String(std::string(detail::trimView(s)))));
            }
            catch (const CIMException& e)
            {
                // The parser's own exception is turned into a ValueCastException, so callers see
                // the same type as for a bad number. castError does not return, so control does
                // not run on into the next case.
                castError(e.getMessage());
            }
        case T::REFERENCE:
            try
            {
                return CIMValue(CIMObjectPath::parse(String(std::string(s))));
            }
            catch (const CIMException& e)
            {
                castError(e.getMessage());
            }
        // Embedded instances and classes end up here too: they cannot be made from a text.
        default:
            break;
    }
    castError(std::string("Cannot create a CIM value of type \"") + CIMDataType::typeName(t) +
              "\" from a text");
}

// An empty array of element type t in a variant.
Variant emptyArray(CIMDataType::Type t)
{
    // The alternative chosen here fixes the element type that appendScalar later demands.
    switch (t)
    {
        case T::STRING:
            return StringArray();
        case T::BOOLEAN:
            return BoolArray();
        case T::UINT8:
            return UInt8Array();
        case T::SINT8:
            return Int8Array();
        case T::UINT16:
            return UInt16Array();
        case T::SINT16:
            return Int16Array();
        case T::UINT32:
            return UInt32Array();
        case T::SINT32:
            return Int32Array();
        case T::UINT64:
            return UInt64Array();
        case T::SINT64:
            return Int64Array();
        case T::REAL32:
            return Real32Array();
        case T::REAL64:
            return Real64Array();
        case T::CHAR16:
            return Char16Array();
        case T::DATETIME:
            return CIMDateTimeArray();
        case T::REFERENCE:
            return CIMObjectPathArray();
        case T::EMBEDDEDINSTANCE:
            return CIMInstanceArray();
        case T::EMBEDDEDCLASS:
            return CIMClassArray();
        default:
            break;
    }
    castError(std::string("No array of type \"") + CIMDataType::typeName(t) + "\"");
}

void appendScalar(Variant& target, const CIMValue& v)
{
    std::visit(
        [&](auto& arr)
        {
            using A = std::decay_t<decltype(arr)>;
            // The target has to hold an array already; with a scalar in it, nothing is appended.
            if constexpr (IsArray<A>::value)
            {
                typename A::value_type x;
                // get does not convert, so v must have exactly the element type of the array, or
                // this throws.
                v.get(x);
                arr.push_back(x);
            }
        },
        target);
}

// Each element of a value as a scalar value.
CIMValueArray elements(const CIMValue::Impl& impl)
{
    // An array of n elements gives n values and a scalar gives one, so castTo can treat both
    // alike. An empty array gives an empty list.
    CIMValueArray out;
    std::visit(
        [&](const auto& x)
        {
            using X = std::decay_t<decltype(x)>;
            if constexpr (IsArray<X>::value)
            {
                // The cast turns whatever the iterator yields into the element type, so the
                // CIMValue constructor is chosen by that type.
                for (auto it = x.cbegin(); it != x.cend(); ++it)
                    out.push_back(CIMValue(static_cast<typename X::value_type>(*it)));
            }
            else
            {
                out.push_back(CIMValue(unbox(x)));
            }
        },
        impl.v);
    return out;
}

CIMValue castScalar(const CIMValue& v, const CIMDataType& type)
{
    if (v.getType() == type.getType()) return v;
    // Stands before the test for embedded objects, so that an instance or class can still become a
    // string, namely its MOF text.
    if (type.getType() == T::STRING) return CIMValue(v.toString());
    if (v.getType() == T::EMBEDDEDINSTANCE || v.getType() == T::EMBEDDEDCLASS ||
        type.getType() == T::EMBEDDEDINSTANCE || type.getType() == T::EMBEDDEDCLASS)
        castError("Cannot convert a CIM value of type " + describe(v) + " to " +
                  CIMDataType::typeName(type.getType()));
    // Needs its own case, because a text such as "5" is not accepted by parseBool.
    if (type.getType() == T::BOOLEAN && v.getCIMDataType().isIntegerType())
        return CIMValue(v.toInt64() != 0);
    // Remaining pairs go through text, which brings the checks of the target type with it: uint16
    // 300 becomes "300" and throws for uint8. A real64 of 3.0 becomes "3" and converts to an
    // integer.
    return simpleFromText(type.getType(), v.toString().view());
}

// Reads a scalar as a 128-bit integer; false when it is not integral.
bool asInteger(const CIMValue& v, __int128& out)
{
    if (v.isNull() || v.isArray()) return false;
    switch (v.getType())
    {
        case T::BOOLEAN:
        {
            bool b;
            v.get(b);
            out = b ? 1 : 0;
            return true;
        }
        case T::STRING:
        {
            String s;
            v.get(s);
            // Wider than any integer target, so a large text is still read here and toInt then
            // applies the limits of its own type.
            return parseInteger(s.view(), -(static_cast<__int128>(1) << 64),
                                static_cast<__int128>(1) << 64, out);
        }
        case T::REAL32:
        case T::REAL64:
        {
            const double d = v.toReal64();
            // Fractions are refused, not rounded: 2.0 passes and 2.5 does not. Infinity and NaN
            // are ruled out first, and the size limit keeps the cast to __int128 in range.
            if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 1.8e19) return false;
            out = static_cast<__int128>(d);
            return true;
        }
        default:
            break;
    }
    if (!v.getCIMDataType().isIntegerType()) return false;
    // The visitor has to compile for all alternatives, hence the if constexpr: one that is not an
    // integer leaves out as it was.
    std::visit(
        [&](const auto& x)
        {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_integral_v<X> && !std::is_same_v<X, bool>)
                // SINT8 is signed: its value is sign-extended on purpose.
                // NOLINTNEXTLINE(bugprone-signed-char-misuse)
                out = static_cast<__int128>(x);
        },
        v.getImpl()->v);
    return true;
}

template <class X>
X toInt(const CIMValue& v, const char* name)
{
    __int128 n;
    // n is read just after asInteger has succeeded, since it is unset otherwise. For uint8, the
    // text "0x10" gives 16 and a real 200.0 gives 200, while 300 or a null value throws.
    if (!asInteger(v, n) || n < static_cast<__int128>(std::numeric_limits<X>::min()) ||
        n > static_cast<__int128>(std::numeric_limits<X>::max()))
        castError("Cannot convert the CIM value " + v.toString().toStdString() + " of type " +
                  describe(v) + " to " + name);
    return static_cast<X>(n);
}

}  // namespace

// The constructors leave the work to make, which derives the variant alternative from the static
// type of the argument. A UInt8 and a UInt32 with the same number are therefore different values.
CIMValue::CIMValue(const String& x) : m_impl(make(x)) {}
// Without this overload a string literal would convert to bool, a standard conversion that C++
// prefers to one through the String class.
CIMValue::CIMValue(const char* x) : m_impl(make(String(x))) {}
CIMValue::CIMValue(bool x) : m_impl(make(x)) {}
CIMValue::CIMValue(UInt8 x) : m_impl(make(x)) {}
CIMValue::CIMValue(Int8 x) : m_impl(make(x)) {}
CIMValue::CIMValue(UInt16 x) : m_impl(make(x)) {}
CIMValue::CIMValue(Int16 x) : m_impl(make(x)) {}
CIMValue::CIMValue(UInt32 x) : m_impl(make(x)) {}
CIMValue::CIMValue(Int32 x) : m_impl(make(x)) {}
CIMValue::CIMValue(UInt64 x) : m_impl(make(x)) {}
CIMValue::CIMValue(Int64 x) : m_impl(make(x)) {}
CIMValue::CIMValue(Real32 x) : m_impl(make(x)) {}
CIMValue::CIMValue(Real64 x) : m_impl(make(x)) {}
CIMValue::CIMValue(const Char16& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const CIMDateTime& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const CIMObjectPath& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const CIMInstance& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const CIMClass& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const StringArray& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const BoolArray& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const UInt8Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const Int8Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const UInt16Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const Int16Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const UInt32Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const Int32Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const UInt64Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const Int64Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const Real32Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const Real64Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const Char16Array& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const CIMDateTimeArray& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const CIMObjectPathArray& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const CIMInstanceArray& x) : m_impl(make(x)) {}
CIMValue::CIMValue(const CIMClassArray& x) : m_impl(make(x)) {}

const String* CIMValue::stringIf() const
{
    // The pointer leads into the shared contents and is valid just as long as some CIMValue still
    // holds them. Null means a null value, an array or another type, so no exception is needed to
    // find out.
    return m_impl ? std::get_if<String>(&m_impl->v) : nullptr;
}

// For an array this is the type of the elements; isArray tells the two apart.
CIMDataType::Type CIMValue::getType() const
{
    if (!m_impl) return T::NULLTYPE;
    return std::visit([](const auto& x) { return Traits<std::decay_t<decltype(x)>>::type; },
                      m_impl->v);
}

bool CIMValue::isArray() const
{
    if (!m_impl) return false;
    return std::visit([](const auto& x) { return Traits<std::decay_t<decltype(x)>>::array; },
                      m_impl->v);
}

CIMDataType CIMValue::getCIMDataType() const
{
    if (!m_impl) return CIMDataType();
    const bool arr = isArray();
    if (getType() == T::REFERENCE)
    {
        // A reference type also carries a class name. It is taken from the path, or for an array
        // from the first path; an empty array leaves it empty.
        String cls;
        if (!arr)
        {
            cls = std::get<detail::BoxedPath>(m_impl->v).get().getClassName();
        }
        else
        {
            const CIMObjectPathArray& a = std::get<CIMObjectPathArray>(m_impl->v);
            if (!a.empty()) cls = a[0].getClassName();
        }
        return CIMDataType(CIMName(cls),
                           arr ? CIMDataType::SIZE_UNLIMITED : CIMDataType::SIZE_SINGLE);
    }
    // An array is reported as unlimited whatever its present length.
    return CIMDataType(getType(), arr ? CIMDataType::SIZE_UNLIMITED : CIMDataType::SIZE_SINGLE);
}

UInt32 CIMValue::getArraySize() const
{
    // Null counts as 0 and a scalar as 1, so a result of 1 does not prove an array.
    if (!m_impl) return 0;
    return std::visit(
        [](const auto& x) -> UInt32
        {
            if constexpr (IsArray<std::decay_t<decltype(x)>>::value)
                return static_cast<UInt32>(x.size());
            else
                return 1;
        },
        m_impl->v);
}

// X names a type: it cannot stand in parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define WBEM_VALUE_GET(X) \
    void CIMValue::get(X& x) const { getAs(m_impl, *this, x); }
// NOLINTEND(bugprone-macro-parentheses)
WBEM_VALUE_GET(String)
WBEM_VALUE_GET(bool)
WBEM_VALUE_GET(UInt8)
WBEM_VALUE_GET(Int8)
WBEM_VALUE_GET(UInt16)
WBEM_VALUE_GET(Int16)
WBEM_VALUE_GET(UInt32)
WBEM_VALUE_GET(Int32)
WBEM_VALUE_GET(UInt64)
WBEM_VALUE_GET(Int64)
WBEM_VALUE_GET(Real32)
WBEM_VALUE_GET(Real64)
WBEM_VALUE_GET(Char16)
WBEM_VALUE_GET(CIMDateTime)
WBEM_VALUE_GET(CIMObjectPath)
WBEM_VALUE_GET(CIMInstance)
WBEM_VALUE_GET(CIMClass)
WBEM_VALUE_GET(StringArray)
WBEM_VALUE_GET(BoolArray)
WBEM_VALUE_GET(UInt8Array)
WBEM_VALUE_GET(Int8Array)
WBEM_VALUE_GET(UInt16Array)
WBEM_VALUE_GET(Int16Array)
WBEM_VALUE_GET(UInt32Array)
WBEM_VALUE_GET(Int32Array)
WBEM_VALUE_GET(UInt64Array)
WBEM_VALUE_GET(Int64Array)
WBEM_VALUE_GET(Real32Array)
WBEM_VALUE_GET(Real64Array)
WBEM_VALUE_GET(Char16Array)
WBEM_VALUE_GET(CIMDateTimeArray)
WBEM_VALUE_GET(CIMObjectPathArray)
WBEM_VALUE_GET(CIMInstanceArray)
WBEM_VALUE_GET(CIMClassArray)
#undef WBEM_VALUE_GET

void CIMValue::get(base::Bool& x) const
{
    // Reads through the bool overload first, so x keeps its old value if that throws.
    bool b = false;
    get(b);
    x = b;
}

bool CIMValue::toBool() const
{
    if (!m_impl || isArray())
        castError("Cannot convert a CIM value of type " + describe(*this) + " to boolean");
    if (getType() == T::BOOLEAN) return std::get<bool>(m_impl->v);
    // Has to precede asInteger, which also reads texts: here "1" throws, and just "true" or
    // "false" convert.
    if (getType() == T::STRING) return parseBool(std::get<String>(m_impl->v).view());
    __int128 n;
    // A real counts when it is whole: 2.0 is true, 0.0 is false and 0.5 throws.
    if (asInteger(*this, n)) return n != 0;
    castError("Cannot convert a CIM value of type " + describe(*this) + " to boolean");
}

// These seven differ in just the range and the type name shown in the error; the conversion is in
// toInt.
UInt8 CIMValue::toUInt8() const { return toInt<UInt8>(*this, "uint8"); }
Int8 CIMValue::toInt8() const { return toInt<Int8>(*this, "sint8"); }
UInt16 CIMValue::toUInt16() const { return toInt<UInt16>(*this, "uint16"); }
Int16 CIMValue::toInt16() const { return toInt<Int16>(*this, "sint16"); }
UInt32 CIMValue::toUInt32() const { return toInt<UInt32>(*this, "uint32"); }
Int32 CIMValue::toInt32() const { return toInt<Int32>(*this, "sint32"); }
UInt64 CIMValue::toUInt64() const { return toInt<UInt64>(*this, "uint64"); }
Int64 CIMValue::toInt64() const { return toInt<Int64>(*this, "sint64"); }

Real64 CIMValue::toReal64() const
{
    if (!m_impl || isArray())
        castError("Cannot convert a CIM value of type " + describe(*this) + " to real64");
    if (getType() == T::REAL32) return std::get<Real32>(m_impl->v);
    if (getType() == T::REAL64) return std::get<Real64>(m_impl->v);
    if (getType() == T::STRING) return parseReal(std::get<String>(m_impl->v).view(), "real64");
    __int128 n;
    // Above 2^53 a double cannot hold each integer exactly, so a large 64-bit value may be
    // rounded.
    if (getCIMDataType().isIntegerType() && asInteger(*this, n)) return static_cast<Real64>(n);
    castError("Cannot convert a CIM value of type " + describe(*this) + " to real64");
}

String CIMValue::toString() const
{
    if (!m_impl) return "(null)";
    return std::visit(
        [](const auto& x) -> String
        {
            using X = std::decay_t<decltype(x)>;
            if constexpr (IsArray<X>::value)
            {
                // Elements are joined by commas without quotes: the one string "a,b" and the two
                // strings "a" and "b" give the same text. toMOF keeps them apart.
                std::string s;
                bool first = true;
                for (auto it = x.cbegin(); it != x.cend(); ++it)
                {
                    if (!first) s += ',';
                    first = false;
                    s += elemText(static_cast<typename X::value_type>(*it));
                }
                return String(std::move(s));
            }
            else
            {
                return String(elemText(unbox(x)));
            }
        },
        m_impl->v);
}

String CIMValue::toMOF() const
{
    if (!m_impl) return "NULL";
    return std::visit(
        [](const auto& x) -> String
        {
            using X = std::decay_t<decltype(x)>;
            if constexpr (IsArray<X>::value)
            {
                // An empty array gives "{}", which differs from the "NULL" of a null value.
                std::string s = "{";
                bool first = true;
                for (auto it = x.cbegin(); it != x.cend(); ++it)
                {
                    if (!first) s += ", ";
                    first = false;
                    s += elemMOF(static_cast<typename X::value_type>(*it));
                }
                s += "}";
                return String(std::move(s));
            }
            else
            {
                return String(elemMOF(unbox(x)));
            }
        },
        m_impl->v);
}

bool operator==(const CIMValue& a, const CIMValue& b)
{
    // Copies that share their contents are equal without comparing an element. Two null values
    // also end here, as both pointers are null.
    if (a.m_impl == b.m_impl) return true;
    if (!a.m_impl || !b.m_impl) return false;
    // Variants are equal just when they hold the same alternative, so a UInt8 5 differs from a
    // UInt32 5.
    return a.m_impl->v == b.m_impl->v;
}

bool operator<(const CIMValue& a, const CIMValue& b)
{
    // Null sorts before other values, and two nulls are not less than each other.
    if (!a.m_impl || !b.m_impl) return !a.m_impl && b.m_impl;
    // Different types are ordered by their place in the variant, without looking at the contents.
    // Changing the order of the alternatives changes this sort order.
    if (a.m_impl->v.index() != b.m_impl->v.index())
        return a.m_impl->v.index() < b.m_impl->v.index();
    return std::visit(
        [&](const auto& x) -> bool
        {
            using X = std::decay_t<decltype(x)>;
            // The indexes are equal at this point, so this get cannot throw.
            const X& y = std::get<X>(b.m_impl->v);
            if constexpr (IsArray<X>::value)
            {
                // Arrays compare like words in a dictionary: {1, 2, 9} is less than {1, 3},
                // because the second element decides.
                auto i = x.cbegin(), j = y.cbegin();
                for (; i != x.cend() && j != y.cend(); ++i, ++j)
                {
                    const int c = cmp3<typename X::value_type>(*i, *j);
                    if (c != 0) return c < 0;
                }
                // With no difference found, the shorter array comes first: {1, 2} is less than {1,
                // 2, 3}. Equal lengths give false.
                return i == x.cend() && j != y.cend();
            }
            else
            {
                return cmp3(unbox(x), unbox(y)) < 0;
            }
        },
        a.m_impl->v);
}

CIMValue CIMValue::createSimpleValue(const String& typeName, const String& text)
{
    // The lookup reports an unknown name as NULLTYPE, which is turned into an error here so that
    // the message can show the name.
    const CIMDataType::Type t = CIMDataType::strToSimpleType(typeName);
    if (t == T::NULLTYPE) castError("Unknown CIM type name \"" + typeName.toStdString() + "\"");
    return simpleFromText(t, text.view());
}

CIMValue CIMValue::createSimpleValue(const CIMDataType& type, const String& text)
{
    if (!type.isArray()) return simpleFromText(type.getType(), text.view());
    auto impl = std::make_shared<Impl>();
    impl->v = emptyArray(type.getType());
    const std::string_view s = text.view();
    // A blank text means an empty array. Without this test the loop would see one empty element,
    // which a number type refuses.
    if (!detail::trimView(s).empty())
    {
        std::size_t start = 0;
        while (true)
        {
            // Splits at each comma; there is no way to escape one. The loop handles the part
            // before it looks for the end, so a last part without a comma is included and "a,"
            // gives "a" and an empty string.
            const std::size_t comma = s.find(',', start);
            const std::string_view part = s.substr(
                start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            // String elements keep their spaces, other types lose them: "1, 2" gives 1 and 2 as
            // uint8, but "1" and " 2" as strings.
            appendScalar(impl->v, simpleFromText(type.getType(), type.getType() == T::STRING
                                                                     ? part
                                                                     : detail::trimView(part)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    // The contents become constant here. Until now this function held the sole pointer, so filling
    // them changed no other value.
    return CIMValue(std::shared_ptr<const Impl>(std::move(impl)));
}

CIMValue CIMValue::castTo(const CIMDataType& type) const
{
    // A null value stays null in whatever type is asked for, and a null type asks for no
    // conversion.
    if (!m_impl || type.isNull()) return *this;
    // Just the type and the array form are compared, so the class name of a reference type is not
    // looked at. The result shares its contents with this value.
    if (getType() == type.getType() && isArray() == type.isArray()) return *this;
    const CIMValueArray elems = elements(*m_impl);
    if (!type.isArray())
    {
        // An array converts to a scalar when it holds exactly one element; an empty one throws as
        // well.
        if (elems.size() != 1)
            castError("Cannot convert a CIM array of " + std::to_string(elems.size()) +
                      " elements to a scalar");
        return castScalar(elems[0], type.scalar());
    }
    auto impl = std::make_shared<Impl>();
    impl->v = emptyArray(type.getType());
    // castScalar first gives the exact element type that appendScalar requires. A scalar uint8 7
    // cast to a uint32 array becomes {7}. If one element fails, the exception drops the partly
    // filled array and this value is unchanged.
    for (const CIMValue& e : elems) appendScalar(impl->v, castScalar(e, type.scalar()));
    return CIMValue(std::shared_ptr<const Impl>(std::move(impl)));
}

// Writes the plain form, not MOF: strings are unquoted and null shows as "(null)".
std::ostream& operator<<(std::ostream& os, const CIMValue& value) { return os << value.toString(); }

}  // namespace wbem

/*
 * Turns CIM instances, classes, qualifier types and instance names into one string and back: a
 * Writer appends fields, and a Reader walks the text with a single position. Fields carry no
 * names, so a get function has to read in exactly the order its put twin writes, and the skip
 * functions depend on that order too. Values, properties, paths, instances and classes can hold
 * one another, so their functions recurse. Decoding checks a leading version tag, builds the
 * object and then requires that no text is left. decodeInstanceName walks a whole instance record
 * but keeps just the key values.
 */
#include "cimom/detail/ObjectCodec.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "wbem/CIMClass.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMQualifier.h"
#include "wbem/CIMQualifierType.h"
#include "wbem/CIMValue.h"

namespace wbem::cimom_detail
{

// Pairs with BASE_DECLARE_EXCEPTION(Codec) in the header; the functions below throw it as
// CodecException.
BASE_DEFINE_EXCEPTION(Codec);

namespace
{

// Opens the records of instances, classes and qualifier types alike, as 2:c1, so the tag does not
// tell these apart and the caller has to pick the matching decode function. checkVersion accepts
// nothing but an exact match; a changed field layout needs a new tag, or old rows would be read in
// the wrong order.
constexpr char kVersion[] = "c1";
constexpr char kNameVersion[] = "n1";  // the keys-only form of a name

// Appends fields to one string without names or nesting marks: a number ends in ';' and a string
// is preceded by its byte length and ':'. Writing -5 and then ab gives -5;2:ab.
class Writer
{
public:
    void num(long long n)
    {
        m_out += std::to_string(n);
        m_out += ';';
    }
    void unum(unsigned long long n)
    {
        m_out += std::to_string(n);
        m_out += ';';
    }
    // The length lets the bytes go in unescaped: a string holding ';', ':' or a zero byte is read
    // back by count, not by searching for an end mark.
    void str(std::string_view s)
    {
        m_out += std::to_string(s.size());
        m_out += ':';
        m_out.append(s.data(), s.size());
    }
    void str(const String& s) { str(s.view()); }
    // The %a form gives a double's binary value exactly, where a short decimal form could round
    // it. 3.0 is typically written as 0x1.8p+1 and so stored as 8:0x1.8p+1.
    void real(double d)
    {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%a", d);
        str(std::string_view(buf));
    }
    // Moves the text out, so this has to be the last call on a writer; the content of m_out
    // afterwards is unspecified.
    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

// Reads fields in the order Writer put them, moving m_pos past each one it accepts and throwing
// CodecException on malformed text. It keeps a reference to the input, so that string has to
// outlive the reader.
class Reader
{
public:
    explicit Reader(const std::string& in) : m_in(in) {}

    // Decimal integers are read by hand: strtoll's locale and errno handling
    // cost more than the rest of a record's decoding.
    long long num()
    {
        const bool negative = m_pos < m_in.size() && m_in[m_pos] == '-';
        // A negative magnitude may be one larger than a positive one: 9223372036854775808 is
        // accepted after '-' but not without it.
        const unsigned long long limit =
            negative ? static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1
                     : static_cast<unsigned long long>(std::numeric_limits<long long>::max());
        const unsigned long long n = digits(negative ? m_pos + 1 : m_pos, limit);
        if (!negative) return static_cast<long long>(n);
        // That largest magnitude does not fit in a long long, so it cannot be cast and negated
        // like the others; min is returned directly.
        return n == limit ? std::numeric_limits<long long>::min() : -static_cast<long long>(n);
    }
    unsigned long long unum()
    {
        return digits(m_pos, std::numeric_limits<unsigned long long>::max());
    }
    // An element takes at least one byte of text, so a count above the size of the whole record
    // must be damage. Refusing it here keeps the element loops from starting on a huge number.
    size_t count()
    {
        long long n = num();
        if (n < 0 || static_cast<unsigned long long>(n) > m_in.size())
        {
            BASE_THROW(CodecException, "damaged repository record: bad count");
        }
        return static_cast<size_t>(n);
    }
    // For 5:hello read from position 0, the colon is at 1, len becomes 5, the bytes from position
    // 2 are copied and m_pos ends at 7. A colon right at m_pos means that the length is missing.
    std::string str()
    {
        size_t colon = m_in.find(':', m_pos);
        if (colon == std::string::npos || colon == m_pos)
        {
            BASE_THROW(CodecException, "damaged repository record: string expected");
        }
        size_t len = 0;
        for (size_t i = m_pos; i < colon; ++i)
        {
            char c = m_in[i];
            // The test of len comes before the multiplication, so a long run of digits is refused
            // once len has passed the record's size, instead of wrapping round to a small length.
            if (c < '0' || c > '9' || len > m_in.size())
            {
                BASE_THROW(CodecException, "damaged repository record: bad string length");
            }
            len = len * 10 + static_cast<size_t>(c - '0');
        }
        // substr would quietly shorten a string that runs past the end, so the length is first
        // compared with the bytes left after the colon.
        if (len > m_in.size() - colon - 1)
        {
            BASE_THROW(CodecException, "damaged repository record: string past the end");
        }
        std::string s = m_in.substr(colon + 1, len);
        m_pos = colon + 1 + len;
        return s;
    }
    String sstr() { return String(str()); }
    double real()
    {
        std::string s = str();
        char* stop = nullptr;
        double d = std::strtod(s.c_str(), &stop);
        // strtod stops at the first character it cannot use, so requiring stop to be at the
        // string's end rejects trailing junk and an embedded zero byte. An empty string needs its
        // own test, because there stop equals the end although no number was read.
        if (s.empty() || stop != s.c_str() + s.size())
        {
            BASE_THROW(CodecException, "damaged repository record: bad real");
        }
        return d;
    }
    bool atEnd() const { return m_pos == m_in.size(); }
    size_t pos() const { return m_pos; }
    // Takes positions obtained from pos(). There is no bounds check, and digits() does pointer
    // arithmetic from m_pos.
    void seek(size_t pos) { m_pos = pos; }
    // Moves past a number or a string without making it.
    void skipNum()
    {
        (void)digits(m_pos < m_in.size() && m_in[m_pos] == '-' ? m_pos + 1 : m_pos,
                     std::numeric_limits<unsigned long long>::max());
    }
    // Makes the same checks as str() but no copy. The string format is thus parsed in two places,
    // and a change to it belongs in both.
    void skipStr()
    {
        size_t colon = m_in.find(':', m_pos);
        if (colon == std::string::npos || colon == m_pos)
        {
            BASE_THROW(CodecException, "damaged repository record: string expected");
        }
        size_t len = 0;
        for (size_t i = m_pos; i < colon; ++i)
        {
            char c = m_in[i];
            if (c < '0' || c > '9' || len > m_in.size())
            {
                BASE_THROW(CodecException, "damaged repository record: bad string length");
            }
            len = len * 10 + static_cast<size_t>(c - '0');
        }
        if (len > m_in.size() - colon - 1)
        {
            BASE_THROW(CodecException, "damaged repository record: string past the end");
        }
        m_pos = colon + 1 + len;
    }
    // The next string, compared without making it (ASCII case ignored).
    bool strIs(std::string_view word)
    {
        // The string is skipped before it is compared, so the reader stands past it whether or not
        // it matches; callers rely on this to go on with the next field.
        const size_t start = m_pos;
        skipStr();
        // skipStr has already found a colon after start, so this second search cannot fail.
        const size_t colon = m_in.find(':', start);
        const std::string_view s(m_in.data() + colon + 1, m_pos - colon - 1);
        if (s.size() != word.size()) return false;
        for (size_t i = 0; i < s.size(); ++i)
        {
            auto lower = [](char c)
            { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
            if (lower(s[i]) != lower(word[i])) return false;
        }
        return true;
    }

private:
    // The digits from `from` up to the next ';' (at most limit), the reader
    // moved past the ';'.
    unsigned long long digits(size_t from, unsigned long long limit)
    {
        const char* const begin = m_in.data() + from;
        const char* const end = m_in.data() + m_in.size();
        const char* p = begin;
        while (p < end && *p >= '0' && *p <= '9')
        {
            ++p;
        }
        // At least one digit is required, and so is the ';': digits that run up to the end of the
        // text mean a record cut short.
        if (p == begin || p == end || *p != ';')
        {
            BASE_THROW(CodecException, "damaged repository record: number expected");
        }
        // Up to 18 digits cannot pass any limit; longer ones are checked.
        const bool check = p - begin > 18;
        unsigned long long n = 0;
        for (const char* q = begin; q < p; ++q)
        {
            const auto d = static_cast<unsigned long long>(*q - '0');
            // Tests before multiplying, so n can neither pass limit nor wrap. With limit
            // 9223372036854775807 and n at 922337203685477580, a next digit 7 passes, because
            // (limit - 7) / 10 equals n, while 8 gives 922337203685477579 and throws.
            if (check && n > (limit - d) / 10)
            {
                BASE_THROW(CodecException, "damaged repository record: bad number");
            }
            n = n * 10 + d;
        }
        m_pos = static_cast<size_t>(p - m_in.data()) + 1;
        return n;
    }

    const std::string& m_in;
    size_t m_pos = 0;
};

// Declared ahead because the functions are mutually recursive: a value can hold a path, instance
// or class, these hold properties, and a property holds a value.
void putInstance(Writer& w, const CIMInstance& inst);
CIMInstance getInstance(Reader& r);
void putClass(Writer& w, const CIMClass& cls);
CIMClass getClass(Reader& r);
void putValue(Writer& w, const CIMValue& v);
CIMValue getValue(Reader& r);
void putProperty(Writer& w, const CIMProperty& p);
CIMProperty getProperty(Reader& r);

// The reference class name is written whatever the type, which keeps the layout fixed:
// getInstanceName steps over a type as two numbers and a string.
void putType(Writer& w, const CIMDataType& t)
{
    w.num(t.getType());
    w.num(t.getSize());
    w.str(t.getRefClassName());
}

// Reads the three fields in separate statements, because the order in which arguments of one call
// are evaluated is not fixed. The class name is consumed even where the type does not use it, or
// the next field would be misread.
CIMDataType getType(Reader& r)
{
    long long type = r.num();
    long long size = r.num();
    String ref = r.sstr();
    // Checked before the cast below, so that a number outside the range never becomes a
    // CIMDataType::Type.
    if (type < 0 || type >= CIMDataType::MAXDATATYPE)
    {
        BASE_THROW(CodecException, "damaged repository record: bad type");
    }
    if (type == CIMDataType::REFERENCE)
    {
        return CIMDataType(CIMName(ref), static_cast<Int32>(size));
    }
    return CIMDataType(static_cast<CIMDataType::Type>(type), static_cast<Int32>(size));
}

// Keys are stored here as whole properties, with type, qualifiers and origin class, unlike the
// name and value pairs of encodeName.
void putPath(Writer& w, const CIMObjectPath& p)
{
    w.str(p.getHost());
    w.str(p.getNameSpace());
    w.str(p.getClassName());
    const CIMPropertyArray& keys = p.getKeys();
    w.num(static_cast<long long>(keys.size()));
    for (const auto& k : keys)
    {
        putProperty(w, k);
    }
}

CIMObjectPath getPath(Reader& r)
{
    String host = r.sstr();
    String ns = r.sstr();
    String cls = r.sstr();
    CIMObjectPath p{CIMName(cls), ns};
    p.setHost(host);
    size_t n = r.count();
    CIMPropertyArray keys;
    for (size_t i = 0; i < n; ++i)
    {
        keys.push_back(getProperty(r));
    }
    p.setKeys(keys);
    return p;
}

// Element writers and readers, one per element type.
void putElem(Writer& w, const String& s) { w.str(s); }
// The element type T of the templates below selects the overload, and signedness decides between
// num and unum. An Int8 or UInt8 is therefore written as a decimal number, not as a character.
// Each overload needs a getElem that reads the same kind of field.
void putElem(Writer& w, bool b) { w.num(b ? 1 : 0); }
void putElem(Writer& w, Int8 n) { w.num(n); }
void putElem(Writer& w, Int16 n) { w.num(n); }
void putElem(Writer& w, Int32 n) { w.num(n); }
void putElem(Writer& w, Int64 n) { w.num(n); }
void putElem(Writer& w, UInt8 n) { w.unum(n); }
void putElem(Writer& w, UInt16 n) { w.unum(n); }
void putElem(Writer& w, UInt32 n) { w.unum(n); }
void putElem(Writer& w, UInt64 n) { w.unum(n); }
// Widening to double is exact, so the narrowing in the matching getElem gives back the same
// number.
void putElem(Writer& w, Real32 d) { w.real(d); }
void putElem(Writer& w, Real64 d) { w.real(d); }
void putElem(Writer& w, const Char16& c) { w.unum(c.getValue()); }
void putElem(Writer& w, const CIMDateTime& d) { w.str(d.toString()); }
void putElem(Writer& w, const CIMObjectPath& p) { putPath(w, p); }
void putElem(Writer& w, const CIMInstance& i) { putInstance(w, i); }
void putElem(Writer& w, const CIMClass& c) { putClass(w, c); }

// Narrows only after the range test, so damage shows as an error and not as a different number:
// 200 read for an Int8 is above 127 and throws.
template <class T>
T checkedInt(long long n)
{
    if (n < static_cast<long long>(std::numeric_limits<T>::min()) ||
        n > static_cast<long long>(std::numeric_limits<T>::max()))
    {
        BASE_THROW(CodecException, "damaged repository record: integer out of range");
    }
    return static_cast<T>(n);
}

// Needs no lower test, since n is unsigned: for a UInt8, 255 passes and 256 throws.
template <class T>
T checkedUInt(unsigned long long n)
{
    if (n > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
    {
        BASE_THROW(CodecException, "damaged repository record: integer out of range");
    }
    return static_cast<T>(n);
}

void getElem(Reader& r, String& s) { s = r.sstr(); }
// Any nonzero number reads as true, although putElem writes just 0 and 1.
void getElem(Reader& r, bool& b) { b = r.num() != 0; }
void getElem(Reader& r, Int8& n) { n = checkedInt<Int8>(r.num()); }
void getElem(Reader& r, Int16& n) { n = checkedInt<Int16>(r.num()); }
void getElem(Reader& r, Int32& n) { n = checkedInt<Int32>(r.num()); }
void getElem(Reader& r, Int64& n) { n = r.num(); }
void getElem(Reader& r, UInt8& n) { n = checkedUInt<UInt8>(r.unum()); }
void getElem(Reader& r, UInt16& n) { n = checkedUInt<UInt16>(r.unum()); }
void getElem(Reader& r, UInt32& n) { n = checkedUInt<UInt32>(r.unum()); }
void getElem(Reader& r, UInt64& n) { n = r.unum(); }
void getElem(Reader& r, Real32& d) { d = static_cast<Real32>(r.real()); }
void getElem(Reader& r, Real64& d) { d = r.real(); }
void getElem(Reader& r, Char16& c) { c = Char16(checkedUInt<UInt16>(r.unum())); }
void getElem(Reader& r, CIMDateTime& d)
{
    // Text that the CIMDateTime constructor rejects is damage to the record, so its exception is
    // turned into a CodecException and callers of decode have one type to catch.
    try
    {
        d = CIMDateTime(r.sstr());
    }
    catch (const std::exception& e)
    {
        BASE_THROW(CodecException, std::string("damaged repository record: ") + e.what());
    }
}
void getElem(Reader& r, CIMObjectPath& p) { p = getPath(r); }
void getElem(Reader& r, CIMInstance& i) { i = getInstance(r); }
void getElem(Reader& r, CIMClass& c) { c = getClass(r); }

// T has to be the C++ type that belongs to the value's CIM type; the switch in putValue makes that
// match.
template <class T>
void putScalar(Writer& w, const CIMValue& v)
{
    T x{};
    v.get(x);
    putElem(w, x);
}

// The element count comes first, so an empty array is stored as 0; and stays distinct from a null
// value, which has no array flag.
template <class T>
void putArray(Writer& w, const CIMValue& v)
{
    Array<T> a;
    v.get(a);
    w.num(static_cast<long long>(a.size()));
    for (const auto& x : a)
    {
        putElem(w, x);
    }
}

template <class T>
CIMValue getScalar(Reader& r)
{
    T x{};
    getElem(r, x);
    return CIMValue(x);
}

template <class T>
CIMValue getArray(Reader& r)
{
    size_t n = r.count();
    Array<T> a;
    for (size_t i = 0; i < n; ++i)
    {
        T x{};
        getElem(r, x);
        a.push_back(x);
    }
    return CIMValue(a);
}

template <class T>
void putEither(Writer& w, const CIMValue& v)
{
    if (v.isArray())
    {
        putArray<T>(w, v);
    }
    else
    {
        putScalar<T>(w, v);
    }
}

template <class T>
CIMValue getEither(Reader& r, bool array)
{
    return array ? getArray<T>(r) : getScalar<T>(r);
}

// Writes the type number, an array flag and the data. A single UInt8 7 gives its type number and
// then 0;7; while an array of 1 and 2 gives 1;2;1;2; after the type number. The numbers of
// CIMDataType::Type are stored as they are, so renumbering that enumeration would change the
// meaning of existing records.
void putValue(Writer& w, const CIMValue& v)
{
    if (v.isNull())
    {
        // Null is the lone field 0; so the value's type is not kept here. putProperty stores the
        // declared type separately for that reason.
        w.num(0);
        return;
    }
    const CIMDataType::Type t = v.getType();
    w.num(t);
    w.num(v.isArray() ? 1 : 0);
    // Has to agree with the switch in getValue. Giving a type from the default case its own case
    // changes its stored form, so both switches must change together, and records already written
    // hold the old form.
    switch (t)
    {
        case CIMDataType::UINT8:
            putEither<UInt8>(w, v);
            break;
        case CIMDataType::SINT8:
            putEither<Int8>(w, v);
            break;
        case CIMDataType::UINT16:
            putEither<UInt16>(w, v);
            break;
        case CIMDataType::SINT16:
            putEither<Int16>(w, v);
            break;
        case CIMDataType::UINT32:
            putEither<UInt32>(w, v);
            break;
        case CIMDataType::SINT32:
            putEither<Int32>(w, v);
            break;
        case CIMDataType::UINT64:
            putEither<UInt64>(w, v);
            break;
        case CIMDataType::SINT64:
            putEither<Int64>(w, v);
            break;
        case CIMDataType::STRING:
            putEither<String>(w, v);
            break;
        case CIMDataType::BOOLEAN:
            putEither<bool>(w, v);
            break;
        case CIMDataType::REAL32:
            putEither<Real32>(w, v);
            break;
        case CIMDataType::REAL64:
            putEither<Real64>(w, v);
            break;
        case CIMDataType::CHAR16:
            putEither<Char16>(w, v);
            break;
        case CIMDataType::DATETIME:
            putEither<CIMDateTime>(w, v);
            break;
        case CIMDataType::REFERENCE:
            putEither<CIMObjectPath>(w, v);
            break;
        case CIMDataType::EMBEDDEDINSTANCE:
            putEither<CIMInstance>(w, v);
            break;
        case CIMDataType::EMBEDDEDCLASS:
            putEither<CIMClass>(w, v);
            break;
        default:
            // a future type: the value's text, read back by type.
            w.str(v.toString());
            break;
    }
}

CIMValue getValue(Reader& r)
{
    long long t = r.num();
    // No array flag follows a null, so returning here leaves the reader at the field after the
    // value.
    if (t == 0)
    {
        return CIMValue(CIMNULL);
    }
    bool array = r.num() != 0;
    switch (t)
    {
        case CIMDataType::UINT8:
            return getEither<UInt8>(r, array);
        case CIMDataType::SINT8:
            return getEither<Int8>(r, array);
        case CIMDataType::UINT16:
            return getEither<UInt16>(r, array);
        case CIMDataType::SINT16:
            return getEither<Int16>(r, array);
        case CIMDataType::UINT32:
            return getEither<UInt32>(r, array);
        case CIMDataType::SINT32:
            return getEither<Int32>(r, array);
        case CIMDataType::UINT64:
            return getEither<UInt64>(r, array);
        case CIMDataType::SINT64:
            return getEither<Int64>(r, array);
        case CIMDataType::STRING:
            return getEither<String>(r, array);
        case CIMDataType::BOOLEAN:
            return getEither<bool>(r, array);
        case CIMDataType::REAL32:
            return getEither<Real32>(r, array);
        case CIMDataType::REAL64:
            return getEither<Real64>(r, array);
        case CIMDataType::CHAR16:
            return getEither<Char16>(r, array);
        case CIMDataType::DATETIME:
            return getEither<CIMDateTime>(r, array);
        case CIMDataType::REFERENCE:
            return getEither<CIMObjectPath>(r, array);
        case CIMDataType::EMBEDDEDINSTANCE:
            return getEither<CIMInstance>(r, array);
        case CIMDataType::EMBEDDEDCLASS:
            return getEither<CIMClass>(r, array);
        default:
            break;
    }
    // Types without a case of their own arrive here, and the number has to be within the
    // enumeration before it is cast.
    if (t < 0 || t >= CIMDataType::MAXDATATYPE)
    {
        BASE_THROW(CodecException, "damaged repository record: bad value type");
    }
    String text = r.sstr();
    // The stored flag tells only single from array, so an array type is rebuilt with unlimited
    // size. A property's declared size comes from getType instead.
    CIMDataType type(static_cast<CIMDataType::Type>(t),
                     array ? CIMDataType::SIZE_UNLIMITED : CIMDataType::SIZE_SINGLE);
    try
    {
        return CIMValue::createSimpleValue(type, text);
    }
    catch (const std::exception& e)
    {
        BASE_THROW(CodecException, std::string("damaged repository record: ") + e.what());
    }
}

void putFlavors(Writer& w, const CIMFlavorArray& flavors)
{
    w.num(static_cast<long long>(flavors.size()));
    for (const auto& f : flavors)
    {
        w.num(f.getFlavor());
    }
}

CIMFlavorArray getFlavors(Reader& r)
{
    size_t n = r.count();
    CIMFlavorArray out;
    for (size_t i = 0; i < n; ++i)
    {
        // checkedInt runs before the cast, so a number too large for an int throws instead of
        // turning into another flavor.
        out.push_back(CIMFlavor(static_cast<CIMFlavor::Flavor>(checkedInt<int>(r.num()))));
    }
    return out;
}

// skipQualifiersFindingKey and the first loop of getInstanceName step over these four fields by
// hand, so a new field or another order has to be carried over to both.
void putQualifiers(Writer& w, const CIMQualifierArray& qs)
{
    w.num(static_cast<long long>(qs.size()));
    for (const auto& q : qs)
    {
        w.str(q.getName().toString());
        putValue(w, q.getValue());
        putFlavors(w, q.getFlavors());
        w.num(q.getPropagated() ? 1 : 0);
    }
}

CIMQualifierArray getQualifiers(Reader& r)
{
    size_t n = r.count();
    CIMQualifierArray out;
    for (size_t i = 0; i < n; ++i)
    {
        CIMQualifier q{CIMName(r.sstr())};
        q.setValue(getValue(r));
        q.setFlavors(getFlavors(r));
        q.setPropagated(r.num() != 0);
        out.push_back(q);
    }
    return out;
}

// The type is stored beside the value because a null value carries none. getInstanceName walks
// this layout field by field and has to change with it.
void putProperty(Writer& w, const CIMProperty& p)
{
    w.str(p.getName().toString());
    putType(w, p.getDataType());
    putValue(w, p.getValue());
    putQualifiers(w, p.getQualifiers());
    w.str(p.getOriginClass().toString());
    w.num(p.getPropagated() ? 1 : 0);
}

CIMProperty getProperty(Reader& r)
{
    CIMProperty p{CIMName(r.sstr())};
    // Kept in a local because it is applied twice, before and after setValue.
    CIMDataType type = getType(r);
    CIMValue value = getValue(r);
    p.setDataType(type);
    p.setValue(value);
    p.setDataType(type);  // setValue may have typed an untyped property
    p.setQualifiers(getQualifiers(r));
    p.setOriginClass(CIMName(r.sstr()));
    p.setPropagated(r.num() != 0);
    return p;
}

// A leading 1 or 0 tells a real instance from a null one, for which nothing more is written.
// getInstance and getInstanceName both read this mark first.
void putInstance(Writer& w, const CIMInstance& inst)
{
    if (inst.isNull())
    {
        w.num(0);
        return;
    }
    w.num(1);
    w.str(inst.getClassName());
    putQualifiers(w, inst.getQualifiers());
    CIMPropertyArray props = inst.getProperties();
    w.num(static_cast<long long>(props.size()));
    for (const auto& p : props)
    {
        putProperty(w, p);
    }
}

CIMInstance getInstance(Reader& r)
{
    if (r.num() == 0)
    {
        return CIMInstance(CIMNULL);
    }
    CIMInstance inst{CIMName(r.sstr())};
    inst.setQualifiers(getQualifiers(r));
    size_t n = r.count();
    CIMPropertyArray props;
    for (size_t i = 0; i < n; ++i)
    {
        props.push_back(getProperty(r));
    }
    inst.setProperties(props);
    return inst;
}

// A parameter has no value, origin class or propagated mark in its record, so getProperty cannot
// be used to read one.
void putParameters(Writer& w, const CIMParameterArray& ps)
{
    w.num(static_cast<long long>(ps.size()));
    for (const auto& p : ps)
    {
        w.str(p.getName().toString());
        putType(w, p.getDataType());
        putQualifiers(w, p.getQualifiers());
    }
}

CIMParameterArray getParameters(Reader& r)
{
    size_t n = r.count();
    CIMParameterArray out;
    for (size_t i = 0; i < n; ++i)
    {
        CIMParameter p{CIMName(r.sstr())};
        p.setDataType(getType(r));
        p.setQualifiers(getQualifiers(r));
        out.push_back(p);
    }
    return out;
}

// Properties and methods carry their own origin class and propagated mark, so a class is decoded
// without looking at its superclass. The null mark works as in putInstance.
void putClass(Writer& w, const CIMClass& cls)
{
    if (cls.isNull())
    {
        w.num(0);
        return;
    }
    w.num(1);
    w.str(cls.getName());
    w.str(cls.getSuperClass());
    putQualifiers(w, cls.getQualifiers());
    CIMPropertyArray props = cls.getAllProperties();
    w.num(static_cast<long long>(props.size()));
    for (const auto& p : props)
    {
        putProperty(w, p);
    }
    CIMMethodArray methods = cls.getAllMethods();
    w.num(static_cast<long long>(methods.size()));
    for (const auto& m : methods)
    {
        w.str(m.getName().toString());
        putType(w, m.getReturnType());
        putParameters(w, m.getParameters());
        putQualifiers(w, m.getQualifiers());
        w.str(m.getOriginClass().toString());
        w.num(m.getPropagated() ? 1 : 0);
    }
}

CIMClass getClass(Reader& r)
{
    if (r.num() == 0)
    {
        return CIMClass(CIMNULL);
    }
    CIMClass cls{CIMName(r.sstr())};
    String super = r.sstr();
    // An empty name stands for a class without a superclass, and the setter is then left uncalled.
    if (!super.empty())
    {
        cls.setSuperClass(CIMName(super));
    }
    cls.setQualifiers(getQualifiers(r));
    size_t n = r.count();
    CIMPropertyArray props;
    for (size_t i = 0; i < n; ++i)
    {
        props.push_back(getProperty(r));
    }
    cls.setProperties(props);
    // The method count lies directly after the last property, so this can be read only once the
    // property loop has consumed all of its elements.
    size_t m = r.count();
    CIMMethodArray methods;
    for (size_t i = 0; i < m; ++i)
    {
        CIMMethod meth{CIMName(r.sstr())};
        meth.setReturnType(getType(r));
        meth.setParameters(getParameters(r));
        meth.setQualifiers(getQualifiers(r));
        meth.setOriginClass(CIMName(r.sstr()));
        meth.setPropagated(r.num() != 0);
        methods.push_back(meth);
    }
    cls.setMethods(methods);
    return cls;
}

void checkVersion(Reader& r)
{
    if (r.str() != kVersion)
    {
        BASE_THROW(CodecException, "repository record of an unknown format");
    }
}

// Moves past a value without making it; values holding objects (references,
// embedded objects, types this build does not know) are read and dropped.
void skipValue(Reader& r)
{
    // Kept so that the default case can return to the type number, which getValue has to read
    // itself.
    const size_t start = r.pos();
    const long long t = r.num();
    if (t == 0)
    {
        return;
    }
    const bool array = r.num() != 0;
    bool text = false;
    switch (t)
    {
        case CIMDataType::UINT8:
        case CIMDataType::SINT8:
        case CIMDataType::UINT16:
        case CIMDataType::SINT16:
        case CIMDataType::UINT32:
        case CIMDataType::SINT32:
        case CIMDataType::UINT64:
        case CIMDataType::SINT64:
        case CIMDataType::BOOLEAN:
        case CIMDataType::CHAR16:
            break;
        // These are stored as length-prefixed strings, the reals included. The two groups have to
        // match the putElem overloads: a type in the wrong group would make the loop below step
        // over the wrong kind of field.
        case CIMDataType::STRING:
        case CIMDataType::REAL32:
        case CIMDataType::REAL64:
        case CIMDataType::DATETIME:
            text = true;
            break;
        default:
            r.seek(start);
            (void)getValue(r);
            return;
    }
    // A single value has no count field, so it is treated as one element; reading a count there
    // would swallow the value itself.
    const size_t n = array ? r.count() : 1;
    for (size_t i = 0; i < n; ++i)
    {
        if (text)
        {
            r.skipStr();
        }
        else
        {
            r.skipNum();
        }
    }
}

// Moves past a property's qualifiers; true when one is a true Key.
bool skipQualifiersFindingKey(Reader& r)
{
    size_t n = r.count();
    bool key = false;
    bool seen = false;  // the first Key qualifier decides, as CIMProperty::isKey
    for (size_t i = 0; i < n; ++i)
    {
        // strIs has to stand first: it also moves the reader past the name. With the operands
        // swapped, the name would stay unread once a Key was seen, and skipValue would start on
        // it.
        if (r.strIs("Key") && !seen)
        {
            seen = true;
            // getValue moves past the value just as skipValue does in the other branch, so the
            // flavors come next either way.
            key = CIMQualifier(CIMName("Key"), getValue(r)).isTrue();
        }
        else
        {
            skipValue(r);
        }
        for (size_t f = r.count(); f > 0; --f)
        {
            r.skipNum();
        }
        r.skipNum();  // propagated
    }
    return key;
}

// The instance name of a stored instance: only its key properties are made.
CIMObjectPath getInstanceName(Reader& r, const String& ns)
{
    // A null instance has no class or keys to be named by, so this throws where getInstance
    // returns a null object.
    if (r.num() == 0)
    {
        BASE_THROW(CodecException, "damaged repository record: no instance");
    }
    const CIMName cls(r.sstr());
    // count() runs once, in the loop's initializer, and leaves the reader at the first qualifier.
    for (size_t n = r.count(); n > 0; --n)  // the instance's own qualifiers
    {
        r.skipStr();
        skipValue(r);
        for (size_t f = r.count(); f > 0; --f)
        {
            r.skipNum();
        }
        r.skipNum();
    }
    CIMObjectPath path{cls, ns};
    for (size_t n = r.count(); n > 0; --n)
    {
        // Whether a property is a key is known only from its qualifiers, which follow the value.
        // The property is therefore skipped whole, and a key is read again from the positions kept
        // in start and value.
        const size_t start = r.pos();
        r.skipStr();  // name
        r.skipNum();  // type
        r.skipNum();  // array size
        r.skipStr();  // reference class
        const size_t value = r.pos();
        skipValue(r);
        const bool key = skipQualifiersFindingKey(r);
        r.skipStr();  // origin class
        r.skipNum();  // propagated
        if (key)
        {
            const size_t end = r.pos();
            r.seek(start);
            const CIMName name(r.sstr());
            // Jumps over the three type fields that lie between the name and the value.
            r.seek(value);
            path.setKeyValue(name, getValue(r));
            // getValue stops in front of the qualifiers; returning to end puts the reader at the
            // next property.
            r.seek(end);
        }
    }
    return path;
}

// Text left over means that the record and the reading functions disagree on the layout, even if
// each field read so far was well formed.
void checkEnd(const Reader& r)
{
    if (!r.atEnd())
    {
        BASE_THROW(CodecException, "damaged repository record: trailing data");
    }
}

}  // namespace

// A null instance encodes as 2:c10; which is the tag 2:c1 followed by the null mark 0; and the
// length 2 keeps the two apart.
std::string encodeInstance(const CIMInstance& inst)
{
    Writer w;
    w.str(std::string_view(kVersion));
    putInstance(w, inst);
    return w.take();
}

CIMInstance decodeInstance(const std::string& text)
{
    Reader r(text);
    checkVersion(r);
    CIMInstance inst = getInstance(r);
    checkEnd(r);
    return inst;
}

// An instance record holds no namespace, so the caller supplies the one the name is to have.
CIMObjectPath decodeInstanceName(const std::string& text, const String& ns)
{
    Reader r(text);
    checkVersion(r);
    CIMObjectPath path = getInstanceName(r, ns);
    checkEnd(r);
    return path;
}

// Keeps a key's name and value but not its qualifiers, origin class or declared type; the type
// number inside the value is what restores its type. A name without keys ends in 0; after the
// class name.
std::string encodeName(const CIMObjectPath& name)
{
    Writer w;
    w.str(std::string_view(kNameVersion));
    w.str(name.getClassName());
    const CIMPropertyArray& keys = name.getKeys();
    w.num(static_cast<long long>(keys.size()));
    for (const auto& k : keys)
    {
        w.str(k.getName().toString());
        putValue(w, k.getValue());
    }
    return w.take();
}

CIMObjectPath decodeName(const std::string& text, const String& ns)
{
    Reader r(text);
    // Also moves past the tag. A full record, tagged c1, is refused here, just as checkVersion
    // refuses a name.
    if (!r.strIs(kNameVersion))
    {
        BASE_THROW(CodecException, "repository name of an unknown format");
    }
    CIMObjectPath path{CIMName(r.sstr()), ns};
    for (size_t n = r.count(); n > 0; --n)
    {
        // Read in its own statement so that the name is consumed before the value; as arguments of
        // one call, the two reads could run in either order.
        const CIMName key(r.sstr());
        path.setKeyValue(key, getValue(r));
    }
    checkEnd(r);
    return path;
}

std::string encodeClass(const CIMClass& cls)
{
    Writer w;
    w.str(std::string_view(kVersion));
    putClass(w, cls);
    return w.take();
}

CIMClass decodeClass(const std::string& text)
{
    Reader r(text);
    checkVersion(r);
    CIMClass cls = getClass(r);
    checkEnd(r);
    return cls;
}

// Scopes, like flavors, are stored as their enumeration numbers, so renumbering CIMScope::Scope
// would change the meaning of existing records.
std::string encodeQualifierType(const CIMQualifierType& qt)
{
    Writer w;
    w.str(std::string_view(kVersion));
    w.str(qt.getName().toString());
    putType(w, qt.getDataType());
    putValue(w, qt.getDefaultValue());
    w.num(static_cast<long long>(qt.getScopes().size()));
    for (const auto& s : qt.getScopes())
    {
        w.num(s.getScope());
    }
    putFlavors(w, qt.getFlavors());
    return w.take();
}

CIMQualifierType decodeQualifierType(const std::string& text)
{
    Reader r(text);
    checkVersion(r);
    CIMQualifierType qt{CIMName(r.sstr())};
    // The type is applied before the default value, in the order encodeQualifierType writes them.
    qt.setDataType(getType(r));
    qt.setDefaultValue(getValue(r));
    size_t n = r.count();
    for (size_t i = 0; i < n; ++i)
    {
        qt.addScope(CIMScope(static_cast<CIMScope::Scope>(checkedInt<int>(r.num()))));
    }
    for (const auto& f : getFlavors(r))
    {
        qt.addFlavor(f);
    }
    checkEnd(r);
    return qt;
}

}  // namespace wbem::cimom_detail

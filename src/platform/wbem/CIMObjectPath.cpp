/*
 * Names CIM classes and instances by host, namespace, class and keys, and turns such names into
 * text and back. Namespaces are stored through setNameSpace() and keys through setKeyValue(), also
 * by the constructors and parse(), so a stored namespace has no outer slashes and no two keys
 * share a name. Printing, comparison and identityText() all rest on sortedKeys() and keyText(),
 * which makes them agree on key order and value text. A change to keyText() or quoted() therefore
 * alters equality as well as output, and parse() must still be able to read the result.
 */
#include "wbem/CIMObjectPath.h"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <vector>

#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/detail/Qualifiers.h"
#include "wbem/detail/Text.h"

namespace wbem
{

namespace
{

// Puts a backslash before each double quote and backslash, which parse() takes off again: a"b
// becomes "a\"b". A single quote needs none, since the text is closed by a double quote.
std::string quoted(std::string_view s)
{
    std::string r = "\"";
    for (char c : s)
    {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

// The canonical text of a key value.
std::string keyText(const CIMValue& v)
{
    // Null is written without quotes, so it stays distinct from the string "NULL", which keeps its
    // quotes.
    if (v.isNull()) return "NULL";
    switch (v.getType())
    {
        case CIMDataType::BOOLEAN:
            // Arrays leave the switch here and below and end up quoted, because the commas in a
            // bare list would read as key separators.
            if (!v.isArray()) return v.toBool() ? "TRUE" : "FALSE";
            break;
        case CIMDataType::UINT8:
        case CIMDataType::SINT8:
        case CIMDataType::UINT16:
        case CIMDataType::SINT16:
        case CIMDataType::UINT32:
        case CIMDataType::SINT32:
        case CIMDataType::UINT64:
        case CIMDataType::SINT64:
        case CIMDataType::REAL32:
        case CIMDataType::REAL64:
            if (!v.isArray()) return v.toString().toStdString();
            break;
        default:
            break;
    }
    return quoted(v.toString().view());
}

// Points into the array given to sortedKeys(), so it is valid only while that array lives
// unchanged.
struct SortedKey
{
    std::string name;  // lower case
    const CIMProperty* prop;
};

std::vector<SortedKey> sortedKeys(const CIMPropertyArray& keys)
{
    std::vector<SortedKey> r;
    r.reserve(keys.size());
    for (const CIMProperty& p : keys)
        r.push_back({detail::lower(p.getName().toString().view()), &p});
    // The names are already lower case, so a plain comparison orders them without regard to case.
    std::stable_sort(r.begin(), r.end(),
                     [](const SortedKey& a, const SortedKey& b) { return a.name < b.name; });
    return r;
}

// Strips slashes at both ends and keeps inner ones: "/root/cimv2/" becomes "root/cimv2", and "//"
// becomes empty.
std::string normalizeNs(std::string_view ns)
{
    while (!ns.empty() && ns.front() == '/') ns.remove_prefix(1);
    while (!ns.empty() && ns.back() == '/') ns.remove_suffix(1);
    return std::string(ns);
}

// Orders by key count first, then by the first differing name or value in name order. Values
// compare as text, not as numbers: 10 sorts before 9, and the number 5 differs from the string "5"
// by its quotes.
int compareKeys(const CIMPropertyArray& a, const CIMPropertyArray& b)
{
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const std::vector<SortedKey> x = sortedKeys(a), y = sortedKeys(b);
    // The counts are equal at this point, so one index serves both lists.
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (x[i].name != y[i].name) return x[i].name < y[i].name ? -1 : 1;
        const std::string vx = keyText(x[i].prop->getValue()), vy = keyText(y[i].prop->getValue());
        if (vx != vy) return vx < vy ? -1 : 1;
    }
    return 0;
}

// The first part that differs decides. Keys come last, as they must be sorted and turned into text
// for each comparison.
int comparePaths(const CIMObjectPath& a, const CIMObjectPath& b)
{
    int c = detail::icompare(a.getHost().view(), b.getHost().view());
    if (c) return c;
    c = detail::icompare(a.getNameSpace().view(), b.getNameSpace().view());
    if (c) return c;
    c = detail::icompare(a.getClassName().view(), b.getClassName().view());
    if (c) return c;
    return compareKeys(a.getKeys(), b.getKeys());
}

[[noreturn]] void badPath(std::string_view text, const std::string& why)
{
    WBEM_THROWCIMMSG(CIMException::INVALID_PARAMETER,
                     String("Invalid object path \"" + std::string(text) + "\": " + why));
}

// Accepts ASCII letters, digits, underscores and any byte from 0x80 up, which lets UTF-8 names
// through. The cast to unsigned char is needed because isalnum() is undefined for negative values.
bool validName(std::string_view n)
{
    if (n.empty()) return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
              static_cast<unsigned char>(c) >= 0x80))
            return false;
    return true;
}

}  // namespace

CIMObjectPath::CIMObjectPath(const CIMName& className, const String& nameSpace)
    : m_className(className)
{
    setNameSpace(nameSpace);
}

CIMObjectPath::CIMObjectPath(const char* className, const String& nameSpace)
    : CIMObjectPath(CIMName(className), nameSpace)
{
}

CIMObjectPath::CIMObjectPath(const String& nameSpace, const CIMInstance& inst)
    : m_className(inst.getClassName())
{
    setNameSpace(nameSpace);
    setKeys(inst);
}

CIMObjectPath::CIMObjectPath(const CIMName& className, const CIMPropertyArray& keys)
    : m_className(className)
{
    setKeys(keys);
}

void CIMObjectPath::setNameSpace(const String& ns) { m_nameSpace = String(normalizeNs(ns.view())); }

// Builds each key anew from its name and value, so other qualifiers and origin are not carried
// over. When names repeat, the last value wins but keeps the place of the first.
void CIMObjectPath::setKeys(const CIMPropertyArray& keys)
{
    m_keys = CIMPropertyArray();
    for (const CIMProperty& k : keys) setKeyValue(k.getName(), k.getValue());
}

void CIMObjectPath::setKeys(const CIMInstance& inst) { setKeys(inst.getKeyValuePairs()); }

CIMObjectPath& CIMObjectPath::setKeyValue(const CIMName& name, const CIMValue& value)
{
    CIMProperty key(name, value);
    // The one shared Key qualifier array: naming a key allocates none.
    key.setQualifiers(detail::keyOnlyQualifiers());
    for (std::size_t i = 0; i < m_keys.size(); ++i)
    {
        // Searches through const access, so only the key being replaced is reached by the mutable
        // operator.
        if (std::as_const(m_keys)[i].getName() == name)
        {
            // The whole property is replaced: the key keeps its position but takes the new
            // spelling of the name and the type of the new value.
            m_keys[i] = std::move(key);
            return *this;
        }
    }
    m_keys.push_back(std::move(key));
    return *this;
}

CIMProperty CIMObjectPath::getKey(const CIMName& name) const
{
    for (const CIMProperty& k : m_keys)
        if (k.getName() == name) return k;
    return CIMProperty();
}

CIMValue CIMObjectPath::getKeyValue(const CIMName& name) const { return getKey(name).getValue(); }

String CIMObjectPath::modelPath() const
{
    std::string s = m_className.toString().toStdString();
    bool first = true;
    for (const SortedKey& k : sortedKeys(m_keys))
    {
        // A dot sets off the first key and commas the rest; without keys the result is the bare
        // class name.
        s += first ? '.' : ',';
        first = false;
        s += k.prop->getName().toString().toStdString();
        s += '=';
        s += keyText(k.prop->getValue());
    }
    return String(std::move(s));
}

std::string CIMObjectPath::identityText() const
{
    std::string s = detail::lower(m_host.view());
    // The separator is written even after an empty part, so host "a" with no namespace cannot give
    // the same text as namespace "a" with no host.
    s += '\x01';
    s += detail::lower(m_nameSpace.view());
    s += '\x01';
    s += detail::lower(m_className.toString().view());
    bool first = true;
    for (const SortedKey& k : sortedKeys(m_keys))
    {
        s += first ? '\x01' : ',';
        first = false;
        // Uses the lower-case name, where modelPath() keeps the spelling that was set.
        s += k.name;
        s += '=';
        s += keyText(k.prop->getValue());
    }
    return s;
}

String CIMObjectPath::toString() const
{
    std::string s;
    if (!m_host.empty()) s += "//" + m_host.toStdString() + "/";
    if (!m_nameSpace.empty()) s += m_nameSpace.toStdString() + ":";
    s += modelPath().toStdString();
    return String(std::move(s));
}

CIMObjectPath CIMObjectPath::parse(const String& text)
{
    std::string_view s = detail::trimView(text.view());
    // Keeps the whole trimmed text for error messages, as s is cut down from here on.
    const std::string_view all = s;
    CIMObjectPath path;
    if (s.substr(0, 2) == "//")
    {
        s.remove_prefix(2);
        const std::size_t slash = s.find('/');
        if (slash == std::string_view::npos) badPath(all, "a '/' must follow the host");
        path.m_host = String(std::string(s.substr(0, slash)));
        s.remove_prefix(slash + 1);
    }
    // The class ends at the first dot, and the colon is looked for only before it, so dots and
    // colons inside key values do not disturb the split. For root/cimv2:A.k="x:y" the head is
    // root/cimv2:A.
    const std::size_t dot = s.find('.');
    std::string_view head = s.substr(0, dot);
    const std::size_t colon = head.rfind(':');
    if (colon != std::string_view::npos)
    {
        path.setNameSpace(String(std::string(head.substr(0, colon))));
        head.remove_prefix(colon + 1);
    }
    if (!validName(head)) badPath(all, "a class name is expected");
    path.m_className = CIMName(String(std::string(head)));
    // No dot means a class path, which is complete without keys.
    if (dot == std::string_view::npos) return path;
    std::string_view rest = s.substr(dot + 1);
    while (true)
    {
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) badPath(all, "'=' expected after a key name");
        const std::string_view name = detail::trimView(rest.substr(0, eq));
        if (!validName(name)) badPath(all, "a key name is expected");
        rest.remove_prefix(eq + 1);
        CIMValue value;
        if (!rest.empty() && (rest[0] == '"' || rest[0] == '\''))
        {
            const char q = rest[0];
            std::string v;
            std::size_t i = 1;
            bool closed = false;
            for (; i < rest.size(); ++i)
            {
                const char c = rest[i];
                // A backslash makes the next character literal, whatever it is, so an escaped
                // quote does not end the value. A backslash at the very end has nothing to escape
                // and the value counts as unterminated.
                if (c == '\\' && i + 1 < rest.size())
                {
                    v += rest[++i];
                }
                else if (c == q)
                {
                    closed = true;
                    break;
                }
                else
                {
                    v += c;
                }
            }
            if (!closed) badPath(all, "unterminated quoted key value");
            // Quoted values become strings whatever type was written; a datetime key still
            // compares equal because its canonical text is the same.
            value = CIMValue(String(std::move(v)));
            // i stands on the closing quote, so i + 1 characters go: from "ab",k=1 four are
            // dropped and ,k=1 remains.
            rest.remove_prefix(i + 1);
        }
        else
        {
            const std::size_t comma = rest.find(',');
            const std::string_view tok = detail::trimView(rest.substr(0, comma));
            // Leaves the comma in place, since the check after the key expects to find it.
            rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma);
            if (detail::iequals(tok, "TRUE"))
                value = CIMValue(true);
            else if (detail::iequals(tok, "FALSE"))
                value = CIMValue(false);
            else if (detail::iequals(tok, "NULL"))
                value = CIMValue();
            else
            {
                // A failed conversion is reported as a CIMException, like every other syntax error
                // here.
                try
                {
                    // A point or an exponent makes a real, signed or not; the
                    // letters of a hexadecimal integer do not.
                    const bool real = tok.find_first_of(".eE") != std::string_view::npos &&
                                      tok.find_first_of("xX") == std::string_view::npos;
                    // A leading minus selects sint64, other integers uint64: -5 is signed, 5 and
                    // 0x1E unsigned, while 1e3 is real64.
                    if (!real && !tok.empty() && tok[0] == '-')
                        value = CIMValue::createSimpleValue("sint64", String(std::string(tok)));
                    else if (!real)
                        value = CIMValue::createSimpleValue("uint64", String(std::string(tok)));
                    else
                        value = CIMValue::createSimpleValue("real64", String(std::string(tok)));
                }
                catch (const ValueCastException&)
                {
                    badPath(all, "bad key value \"" + std::string(tok) + "\"");
                }
            }
        }
        // A name given twice, in any case, leaves one key: A.k=1,K=2 yields K=2.
        path.setKeyValue(CIMName(String(std::string(name))), value);
        rest = detail::trimView(rest);
        if (rest.empty()) break;
        if (rest[0] != ',') badPath(all, "',' expected between keys");
        // Another key must follow the comma, so A.k=1, fails at the missing '='.
        rest.remove_prefix(1);
    }
    return path;
}

bool operator==(const CIMObjectPath& a, const CIMObjectPath& b) { return comparePaths(a, b) == 0; }
bool operator<(const CIMObjectPath& a, const CIMObjectPath& b) { return comparePaths(a, b) < 0; }

std::ostream& operator<<(std::ostream& os, const CIMObjectPath& path)
{
    return os << path.toString();
}

}  // namespace wbem

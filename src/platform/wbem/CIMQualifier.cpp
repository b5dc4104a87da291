/*
 * Reads, edits and prints lists of qualifiers, and implements the value behaviour of a single
 * qualifier. The list functions walk the array in order and match by CIMName, so a replaced entry
 * keeps its place and a new one goes to the end. After a list has grown or been merged it passes
 * through shareCommon, which swaps a list holding just a plain true Key for one common array.
 * Printing runs from qualifiersToMOF through the toMOF of each qualifier to that of its value.
 */
#include "wbem/CIMQualifier.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "wbem/detail/Qualifiers.h"

namespace wbem
{

namespace detail
{

// Tests flavors and the propagated flag as well, because operator== ignores both and the swap in
// shareCommon would otherwise lose them. The name is compared as text, not as a CIMName.
bool isPlainKey(const CIMQualifier& q)
{
    return q.getName().toString() == "Key" && q.isTrue() && q.getFlavors().empty() &&
           !q.getPropagated();
}

const CIMQualifierArray& keyOnlyQualifiers()
{
    // Never freed, so that a property made while static objects are
    // destroyed still finds it.
    static const auto* const keyOnly = new CIMQualifierArray{CIMQualifier("Key", CIMValue(true))};
    return *keyOnly;
}

void shareCommon(CIMQualifierArray& qualifiers)
{
    const CIMQualifierArray& keyOnly = keyOnlyQualifiers();
    // The size test comes first, so that element 0 exists when it is read. A list already sharing
    // the common array is left alone.
    if (qualifiers.size() == 1 && !qualifiers.sharesWith(keyOnly) &&
        isPlainKey(std::as_const(qualifiers)[0]))
        qualifiers = keyOnly;
}

}  // namespace detail

CIMQualifier::CIMQualifier(const CIMName& name) : m_name(name) {}
CIMQualifier::CIMQualifier(const CIMName& name, const CIMValue& value)
    : m_name(name), m_value(value)
{
}

bool CIMQualifier::isTrue() const
{
    // The type is checked before the read because get throws on a null value, an array or another
    // type.
    if (m_value.getType() != CIMDataType::BOOLEAN || m_value.isArray()) return false;
    bool b = false;
    m_value.get(b);
    return b;
}

void CIMQualifier::addFlavor(const CIMFlavor& flavor)
{
    // An invalid flavor or one already present changes nothing, not even the order.
    if (!flavor.isValid() || hasFlavor(flavor.getFlavor())) return;
    // A flavor excludes its opposite.
    CIMFlavor::Flavor opposite = CIMFlavor::INVALID;
    switch (flavor.getFlavor())
    {
        case CIMFlavor::ENABLEOVERRIDE:
            opposite = CIMFlavor::DISABLEOVERRIDE;
            break;
        case CIMFlavor::DISABLEOVERRIDE:
            opposite = CIMFlavor::ENABLEOVERRIDE;
            break;
        case CIMFlavor::RESTRICTED:
            opposite = CIMFlavor::TOSUBCLASS;
            break;
        case CIMFlavor::TOSUBCLASS:
            opposite = CIMFlavor::RESTRICTED;
            break;
        default:
            break;
    }
    // The list is rebuilt without the opposite: ENABLEOVERRIDE, TOSUBCLASS plus DISABLEOVERRIDE
    // gives TOSUBCLASS, DISABLEOVERRIDE.
    CIMFlavorArray kept;
    for (const CIMFlavor& f : m_flavors)
        if (f.getFlavor() != opposite) kept.push_back(f);
    kept.push_back(flavor);
    m_flavors = kept;
}

bool CIMQualifier::hasFlavor(CIMFlavor::Flavor flavor) const
{
    for (const CIMFlavor& f : m_flavors)
        if (f.getFlavor() == flavor) return true;
    return false;
}

String CIMQualifier::toMOF() const
{
    String s = m_name.toString();
    if (isTrue()) return s;
    // A qualifier made from a name alone has a null value and so prints as "Name(NULL)".
    if (m_value.isNull()) return s + "(NULL)";
    // The braces of an array literal take the place of the parentheses.
    if (m_value.isArray()) return s + m_value.toMOF();
    return s + "(" + m_value.toMOF() + ")";
}

bool operator==(const CIMQualifier& a, const CIMQualifier& b)
{
    return a.m_name == b.m_name && a.m_value == b.m_value;
}

CIMQualifier findQualifier(const CIMQualifierArray& qualifiers, const CIMName& name)
{
    for (const CIMQualifier& q : qualifiers)
        if (q.getName() == name) return q;
    return CIMQualifier();
}

void setQualifier(CIMQualifierArray& qualifiers, const CIMQualifier& q)
{
    for (std::size_t i = 0; i < qualifiers.size(); ++i)
    {
        // std::as_const picks the const operator[] for the search; the writable one is used just
        // for the element that is replaced.
        if (std::as_const(qualifiers)[i].getName() == q.getName())
        {
            qualifiers[i] = q;
            return;
        }
    }
    qualifiers.push_back(q);
    detail::shareCommon(qualifiers);
}

void setQualifiers(CIMQualifierArray& qualifiers, const CIMQualifierArray& more)
{
    if (more.empty()) return;
    std::vector<CIMQualifier> out(qualifiers.begin(), qualifiers.end());
    std::unordered_map<std::string, std::size_t> at;
    at.reserve(out.size() + more.size());
    // The keys are lower case so that lookup ignores case. emplace keeps the first index of a
    // repeated name, the one setQualifier would replace.
    for (std::size_t i = 0; i < out.size(); ++i)
        at.emplace(out[i].getName().toLowerCase().toStdString(), i);
    for (const CIMQualifier& q : more)
    {
        // out.size() is the index q takes if it is appended. With Key, Max in the list and max,
        // Min, MIN in more, max replaces entry 1, Min becomes entry 2 and MIN then replaces it.
        const auto [it, added] = at.emplace(q.getName().toLowerCase().toStdString(), out.size());
        if (added)
            out.push_back(q);
        else
            out[it->second] = q;
    }
    qualifiers = CIMQualifierArray(std::move(out));
    detail::shareCommon(qualifiers);
}

bool removeQualifier(CIMQualifierArray& qualifiers, const CIMName& name)
{
    for (std::size_t i = 0; i < qualifiers.size(); ++i)
    {
        if (std::as_const(qualifiers)[i].getName() == name)
        {
            // The removal shifts later elements, so the loop ends here; just the first match goes.
            qualifiers.remove(i);
            return true;
        }
    }
    return false;
}

String qualifiersToMOF(const CIMQualifierArray& qualifiers)
{
    if (qualifiers.empty()) return String();
    String s = "[";
    bool first = true;
    for (const CIMQualifier& q : qualifiers)
    {
        if (!first) s += ", ";
        first = false;
        s += q.toMOF();
    }
    return s + "]";
}

}  // namespace wbem

// CIMEnumeration.h - a sequence of CIM results read one at a time.
//
// The `...E` forms of CIMOMHandleIFC return an enumeration: the results of
// the operation in arrival order, taken with nextElement() until
// hasMoreElements() is false.
//
//   wbem::CIMInstanceEnumeration e = handle->enumInstancesE(ns, "CCM_Policy");
//   while (e.hasMoreElements()) use(e.nextElement());
//
// The elements are held in memory. nextElement() on an exhausted enumeration
// throws CIMException(FAILED). Copies share nothing once made (value
// semantics over base::Array). Thread-safety: one object is not guarded.
#pragma once

#include <deque>

#include "wbem/CIMException.h"
#include "wbem/CIMFwd.h"
#include "wbem/ResultHandlerIFC.h"

namespace wbem
{
template <class T>
class Enumeration
{
public:
    Enumeration() = default;

    [[nodiscard]] bool hasMoreElements() const { return !m_items.empty(); }
    // Elements not read yet.
    std::size_t numberOfElements() const { return m_items.size(); }

    // The next element; throws CIMException(FAILED) when none is left.
    T nextElement()
    {
        if (m_items.empty())
            WBEM_THROWCIMMSG(CIMException::FAILED, "No more elements in the enumeration");
        T x = std::move(m_items.front());
        m_items.pop_front();
        return x;
    }

    void addElement(const T& x) { m_items.push_back(x); }
    void clear() { m_items.clear(); }

private:
    std::deque<T> m_items;
};

// Appends each result to an enumeration the caller owns.
template <class T>
class EnumerationBuilder : public ResultHandlerIFC<T>
{
public:
    explicit EnumerationBuilder(Enumeration<T>& out) : m_out(out) {}

protected:
    void doHandle(const T& x) override { m_out.addElement(x); }

private:
    Enumeration<T>& m_out;
};

using CIMInstanceEnumeration = Enumeration<CIMInstance>;
using CIMObjectPathEnumeration = Enumeration<CIMObjectPath>;
using CIMClassEnumeration = Enumeration<CIMClass>;
using CIMQualifierTypeEnumeration = Enumeration<CIMQualifierType>;
using StringEnumeration = Enumeration<String>;

}  // namespace wbem

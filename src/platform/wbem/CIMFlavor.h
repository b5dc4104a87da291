// CIMFlavor.h - a qualifier flavor (how a qualifier propagates and may be
// overridden).
//
//   wbem::CIMFlavor f(wbem::CIMFlavor::TOSUBCLASS);
//   f.toMOF();    // "ToSubclass"
//
// Thread-safety: a value type. Nothing throws.
#pragma once

#include "wbem/CIMFwd.h"
#include "wbem/Export.h"

namespace wbem
{

class WBEM_API CIMFlavor
{
public:
    enum Flavor
    {
        INVALID = 0,
        ENABLEOVERRIDE = 1,
        DISABLEOVERRIDE = 2,
        RESTRICTED = 3,
        TOSUBCLASS = 4,
        TRANSLATE = 5
    };
    CIMFlavor() = default;
    CIMFlavor(Flavor f) : m_flavor(f) {}
    Flavor getFlavor() const { return m_flavor; }
    [[nodiscard]] bool isValid() const { return m_flavor != INVALID; }
    // "EnableOverride", "DisableOverride", "Restricted", "ToSubclass",
    // "Translatable"; "" for INVALID.
    String toMOF() const;
    String toString() const { return toMOF(); }
    // The flavor named by its MOF word (case ignored), INVALID otherwise.
    static CIMFlavor fromMOF(const String& word);
    friend bool operator==(const CIMFlavor& a, const CIMFlavor& b)
    {
        return a.m_flavor == b.m_flavor;
    }
    friend bool operator!=(const CIMFlavor& a, const CIMFlavor& b)
    {
        return a.m_flavor != b.m_flavor;
    }

private:
    Flavor m_flavor = INVALID;
};

}  // namespace wbem

/*
 * Converts qualifier flavors to and from MOF words through one table indexed by the Flavor value.
 */
#include "wbem/CIMFlavor.h"

#include "wbem/detail/Text.h"

namespace wbem
{

namespace
{
const char* const kFlavors[] = {"",           "EnableOverride", "DisableOverride",
                                "Restricted", "ToSubclass",     "Translatable"};
}

String CIMFlavor::toMOF() const { return kFlavors[m_flavor]; }

CIMFlavor CIMFlavor::fromMOF(const String& word)
{
    // Starts at 1, because entry 0 is INVALID's empty text.
    for (int i = 1; i <= TRANSLATE; ++i)
        if (detail::iequals(word.view(), kFlavors[i])) return CIMFlavor(static_cast<Flavor>(i));
    // Accepted on input only; toMOF() writes "Translatable".
    if (detail::iequals(word.view(), "Translate")) return CIMFlavor(TRANSLATE);
    return CIMFlavor();
}

}  // namespace wbem

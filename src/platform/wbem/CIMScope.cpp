/*
 * Converts scopes to MOF words and back through one table.
 */
#include "wbem/CIMScope.h"

#include "wbem/detail/Text.h"

namespace wbem
{

namespace
{
// Indexed by the Scope value, so the order and number of words must follow the enum.
const char* const kScopes[] = {"",           "schema",    "class",     "association",
                               "indication", "property",  "reference", "method",
                               "parameter",  "qualifier", "any"};
}

String CIMScope::toMOF() const { return kScopes[m_scope]; }

CIMScope CIMScope::fromMOF(const String& word)
{
    // Starts past BAD, which is the result when no word matches.
    for (int i = 1; i <= ANY; ++i)
        if (detail::iequals(word.view(), kScopes[i])) return CIMScope(static_cast<Scope>(i));
    return CIMScope();
}

}  // namespace wbem

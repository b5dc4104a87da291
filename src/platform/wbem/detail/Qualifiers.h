// detail/Qualifiers.h - qualifier arrays shared between elements (private to
// the library).
#pragma once

#include "wbem/CIMQualifier.h"

namespace wbem::detail
{

// The qualifier a key property carries and nothing more: "Key", spelled so,
// true, without flavors, not propagated.
bool isPlainKey(const CIMQualifier& q);

// Makes an array that holds only the plain Key qualifier share the one such
// array of the program: every key property of every instance and path would
// otherwise hold its own copy. The array stays copy-on-write: a change made
// through it gives it its own elements first.
void shareCommon(CIMQualifierArray& qualifiers);
// That one array (never freed).
const CIMQualifierArray& keyOnlyQualifiers();

}  // namespace wbem::detail

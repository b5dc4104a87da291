// ClassResolution.h - a class as the repository serves it (resolved: merged
// with its superclass) and as it stores it (its declaration alone).
//
//   CIMClass served = resolveClass(declared, resolvedSuperclass);
//   CIMClass stored = declaredPart(served);   // resolveClass(stored, ...) == served
//
// resolveClass: the declaration merged with its resolved superclass (a null
// class for a root): the superclass's properties and methods come first,
// marked propagated, with the qualifiers that propagate; the declaration's
// own elements follow or take the place of the inherited ones of the same
// name, their origin the class itself, their qualifiers the local ones plus
// those the inherited element propagates ("Abstract" never propagates).
// Elements the declaration marks propagated are inherited copies and are
// taken from the superclass instead.
// declaredPart: the elements and qualifiers the resolved class does not
// inherit: what the repository stores, so that resolving it again gives the
// resolved class.
// Errors: none of their own. Thread-safety: pure functions.
#pragma once

#include "wbem/CIMClass.h"

namespace wbem::cimom_detail
{

CIMClass resolveClass(const CIMClass& cls, const CIMClass& parent);

CIMClass declaredPart(const CIMClass& resolved);

}  // namespace wbem::cimom_detail

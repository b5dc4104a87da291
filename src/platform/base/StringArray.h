// StringArray.h - StringArray, the copy-on-write Array<String>.
//
// Defined beside String (base/String.h); this header exists so that code can
// include what it names.
//
//   base::StringArray words = base::String("a b").tokenize();
// Thread-safety: as String (a value type).
#pragma once

#include "base/Array.h"
#include "base/String.h"

// MOFPreprocessor.h - makes site MOF text acceptable to the MOF compiler.
//
// Policy MOF from the site is written for another platform's compiler.
// preprocessMOF rewrites exactly these things and leaves every other byte as
// it is (string and character literals and comments are never changed):
//
//  1. A UTF-8 byte-order mark at the start is removed.
//  2. Line ends: CR LF and a lone CR become LF.
//  3. NUL bytes are removed.
//  4. A "#pragma" directive that the compiler does not know is turned into a
//     line comment by putting "// " before it. Known, and kept: namespace,
//     include, locale, instancelocale, nonlocal, nonlocaltype, source,
//     sourcetype. So "#pragma autorecover", "#pragma deleteinstance(...)",
//     "#pragma deleteclass(...)", "#pragma classflags(...)" and
//     "#pragma instanceflags(...)" become comments. A directive counts only
//     at the start of a line (after blanks), outside literals and comments.
//
//   String mof = TOVIKNS2::preprocessMOF(policyText);
//
// The number of lines is kept, so compiler messages name the same lines.
// "#pragma namespace" lines are kept as they are (the policy code cuts the
// text at the first of them).
// Error mode: none; any text is accepted (an unterminated literal or comment
// simply runs to the end). Thread-safety: a pure function.
#pragma once

#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
TOVIKCOMMON_API base::String preprocessMOF(const base::String& mof);
}  // namespace TOVIKNS2

// OrvaneCommonRegex.h - a sed-style line editor over RegularExpression.
//
// realSed applies one sed command to every line of a text:
//   s/re/replacement/    replace the first match on each line
//   s/re/replacement/g   replace every match on each line
//   /re/d                delete every line that matches
//   /re1/,/re2/d         delete each range from a line matching re1 to the
//                        next later line matching re2
// Any character after "s" is the delimiter ("s|a|b|"). In the replacement
// "\0".."\9" are the whole match and the subexpressions, "\\" is one
// backslash, "%" is a percent sign; any other escaped character keeps its
// backslash. The delete forms allow no "/" inside an expression.
//
//   String clean = TOVIKNS2::realSed(report, "s/\\\\u([0-9a-fA-F]{4})/\\\\x\\1/g");
//
// Lines: the text is cut at every newline and joined again with one newline
// between lines, so a leading or trailing newline survives.
//
// Errors: a command that is not recognised is logged and the text comes back
// unchanged. An expression carried by a recognised command that does not
// compile throws RegularExpressionException. unprivilegedSed throws
// base::FileSystemException (see there).
//
// Empty matches: in global mode an empty match moves the scan one character
// on, and an empty match right where the previous match ended is not
// replaced, so "s/b*/-/g" on "abc" gives "-a-c-" and every command ends.
//
// Threads: any thread may call these at any time. Log category
// "tovik.common.regex".
#pragma once

#include "base/String.h"
#include "text/Export.h"
#include "text/RegularExpression.h"

namespace TOVIKNS2
{
// realSed: the command applied to every line of text; the options compile the
// expressions the command carries (the command itself is always read the
// same way). Throws RegularExpressionException for such an expression that
// does not compile.
TEXT_API String
realSed(const String& text, const String& command,
        RegularExpression::CompilationOptions options = RegularExpression::E_EXTENDED);

// sed: replaces the first match in the whole text (not line by line).
// replacement is a format: "%0" the whole match, "%1".."%9" the
// subexpressions, "%%" a percent sign. No match: the text unchanged.
TEXT_API String sed(const String& text, const RegularExpression& re, const String& replacement);
// The same with the pattern compiled with options 0; throws
// RegularExpressionException when it does not compile.
TEXT_API String sed(const String& text, const String& pattern, const String& replacement);

// unprivilegedSed: replaces the first match on each line of a file (as sed()
// above) and rewrites the file with the rights of the calling process. The new
// contents go to a temporary file in the same folder, which then replaces the
// file (its mode kept), so a failure never leaves the file cut short. A
// symbolic link is followed and its target rewritten. Throws
// base::FileSystemException: "File is not a regular file: <path>", "File
// cannot be written file: <path>", or the file-system layer's error when the
// file cannot be read or the new contents cannot be written (the file is then
// unchanged and no temporary file is left).
TEXT_API void unprivilegedSed(const String& path, const RegularExpression& re,
                              const String& replacement);
// The same with the pattern compiled with options 0.
TEXT_API void unprivilegedSed(const String& path, const String& pattern, const String& replacement);

}  // namespace TOVIKNS2

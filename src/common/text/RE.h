// RE.h - the older, minimal regular expression class and wild2re.
//
// RE compiles a POSIX extended expression in its constructor and keeps it
// until it is destroyed; it offers nothing but the original text. New code
// uses RegularExpression (text/RegularExpression.h).
//
//   TOVIKNS2::RE re(TOVIKNS2::wild2re("v#.*").c_str(), REG_ICASE);
//
// Errors: the constructor throws BadRegexException with the engine's own
// message and the regcomp error code. RE is neither copied nor assigned.
// wild2re never fails.
// Thread-safety: an RE is not changed after it is built; wild2re is a pure
// function.
#pragma once

#include <regex.h>

#include "base/Exception.h"
#include "base/String.h"
#include "text/Export.h"

namespace TOVIKNS2
{
// BadRegexException: a pattern of RE did not compile.
BASE_DECLARE_EXCEPTION(BadRegex);

class TEXT_API RE
{
public:
    // Compiles the pattern with the given regcomp flags plus REG_EXTENDED.
    // REQUIRES: pattern is not null.
    RE(const char* pattern, int flags = 0);
    ~RE();
    RE(const RE&) = delete;
    RE& operator=(const RE&) = delete;

    base::String getOriginalExpression() const;

private:
    base::String m_pattern;
    regex_t m_compiled;
};

// wild2re: an anchored extended pattern for a wildcard. "#" is one decimal
// digit, "*" any text, "?" one character; a backslash keeps the character
// after it as it is ("\*" matches a star), a trailing backslash is doubled;
// each of $()+.[]^{|} is escaped; everything else is copied.
TEXT_API base::String wild2re(const base::String& wildcard);

}  // namespace TOVIKNS2

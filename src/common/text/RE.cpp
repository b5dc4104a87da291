/*
 * Compiles a POSIX extended expression for the lifetime of an object, and separately turns
 * wildcards into anchored patterns that such an object can compile.
 */
#include "text/RE.h"

#include <string_view>

namespace TOVIKNS2
{
BASE_DEFINE_EXCEPTION(BadRegex);

// When this throws, the destructor does not run, so regfree is called only for an expression that
// compiled.
RE::RE(const char* pattern, int flags) : m_pattern(pattern)
{
    int rc = regcomp(&m_compiled, pattern, flags | REG_EXTENDED);
    if (rc != 0)
    {
        char message[1024];
        regerror(rc, &m_compiled, message, sizeof(message));
        BASE_THROW_ERR(BadRegexException, message, rc);
    }
}

RE::~RE() { regfree(&m_compiled); }

base::String RE::getOriginalExpression() const { return m_pattern; }

// Works byte by byte; "v#.*" becomes "^v[[:digit:]]\..*$".
base::String wild2re(const base::String& wildcard)
{
    static const std::string_view SPECIAL = "$()+.[]^{|}";
    std::string_view in(wildcard.c_str(), wildcard.length());
    base::String result = "^";
    for (size_t i = 0; i < in.size(); ++i)
    {
        char c = in[i];
        switch (c)
        {
            case '#':
                result += "[[:digit:]]";
                break;
            case '*':
                result += ".*";
                break;
            case '?':
                result += '.';
                break;
            case '\\':
                if (i + 1 < in.size())
                {
                    // Copies the pair and steps over its second byte, so the star in "\*" does not
                    // reach the '*' case.
                    result += '\\';
                    result += in[++i];
                }
                else
                {
                    // A single trailing backslash would escape the closing "$" and remove the end
                    // anchor.
                    result += "\\\\";
                }
                break;
            default:
                if (SPECIAL.find(c) != std::string_view::npos)
                {
                    result += '\\';
                }
                result += c;
        }
    }
    result += '$';
    return result;
}

}  // namespace TOVIKNS2

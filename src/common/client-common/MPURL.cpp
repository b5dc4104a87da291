// The URL operations of the messaging code: parseURL, escapeURL,
// escapeForURL, regexSubstring and the staged-location split.
#include "base/Format.h"
#include "base/StringBuffer.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/detail/MPOperationsLog.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/HTTPUtils.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;
using TOVIKNS2::RegularExpression;

namespace
{
#define HOST_ALTERNATIVES                                                  \
    "[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}|"                   \
    "\\[[A-Fa-f0-9]{0,4}(:[A-Fa-f0-9]{0,4}){2,7}\\]|"                      \
    "((([0-9A-Za-z][0-9A-Za-z-]+[0-9A-Za-z])|[0-9A-Za-z]+)\\.)+[A-Za-z]+|" \
    "((([0-9A-Za-z][0-9A-Za-z-]+[0-9A-Za-z])|[0-9A-Za-z]+))"

// These four patterns are applied in this order by parseURL, each to what the one before it left
// over. Each starts with ^ because takeFront cuts by match length from the front of the text.
const char* const PROTOCOL_PATTERN = "^((https?|ftp|gopher|telnet|file|notes|ms-help)://)";
const char* const HOST_PATTERN = "^(" HOST_ALTERNATIVES ")";
const char* const PORT_PATTERN = "^:[0-9]+";
const char* const PATH_PATTERN = "^[^?]*";

// Matches from the protocol up to and including the slash after the host or port, or up to the end
// of the text. The function-local static compiles the expression once, on the first call.
const RegularExpression& protocolAndDomain()
{
    static const RegularExpression re(
        String("(https?|ftp|gopher|telnet|file|notes|ms-help)://(" HOST_ALTERNATIVES
               ")(:([0-9]+))?(/|$)"),
        RegularExpression::E_EXTENDED);
    return re;
}

// Matches what has to be escaped: a character outside the listed set, or a percent sign not
// followed by two hex digits. A well-formed "%20" does not match, so text that is already escaped
// is not escaped twice. Slash and question mark are outside the set, which is why callers split on
// them first.
const RegularExpression& invalidURIChar()
{
    static const RegularExpression re(
        String("(([^A-Za-z0-9_.!~&%=\\()-])|(%[^0-9A-Fa-f])|(%[0-9A-Fa-f][^0-9A-Fa-f]))"),
        RegularExpression::E_EXTENDED);
    return re;
}
#undef HOST_ALTERNATIVES

// Cuts the match of pattern at the start of rest off rest; "" when none.
String takeFront(const char* pattern, String& rest)
{
    // The pattern must be anchored: a match further in would still remove its length from the
    // front and so cut the wrong characters.
    const RegularExpression re{String(pattern), RegularExpression::E_EXTENDED};
    String match = re.matching_substring(rest);
    if (!match.empty())
    {
        rest = rest.substring(match.length());
    }
    return match;
}

// Copies the stretches between the matches unchanged and escapes only the matches, so "a b%20c"
// becomes "a%20b%20c".
String escapeURLStringFragments(const String& text)
{
    const auto matches = invalidURIChar().all_unique_matches(text);
    if (matches.empty())
    {
        BASE_LOG_DEBUG(mpLogger(),
                       mpLine(Format("Nothing wrong with source string fragment: \"%1\"", text)));
        return text;
    }
    base::StringBuffer out(128);
    std::size_t previousEnd = 0;
    for (const auto& m : matches)
    {
        const auto start = static_cast<std::size_t>(m.first);
        const auto end = static_cast<std::size_t>(m.second);
        // Needs the matches in ascending order without overlap; otherwise the unsigned difference
        // would wrap round.
        out += text.substring(previousEnd, start - previousEnd);
        const String fragment = text.substring(start, end - start);
        BASE_LOG_DEBUG(mpLogger(),
                       mpLine(Format("Have a bad match at offset %1: \"%2\"", start, fragment)));
        out += wbem::HTTPUtils::escapeAllButUnreserved(fragment);
        previousEnd = end;
    }
    // The tail after the last match has no match of its own and would be lost without this step.
    out += text.substring(previousEnd);
    return out.toString();
}

// Escapes piece by piece so that the separating slashes survive: "/a b/c" becomes "/a%20b/c". The
// leading slash is set aside first and put back at the end.
String escapeURLPath(const String& path)
{
    const bool rooted = path.startsWith('/');
    const String rest = rooted ? path.substring(1) : path;
    base::StringArray pieces = rest.tokenize("/", false, true);
    for (String& piece : pieces)
    {
        piece = escapeURLStringFragments(piece);
    }
    String result = TOVIKNS2::untokenize(pieces, "/");
    return rooted ? "/" + result : result;
}
}  // namespace

namespace MPOperationsImpl
{
void splitUrl(const String& url, String& serverName, String& path)
{
    if (!url.startsWith("http://"))
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("Unable to parse the staged URL: %1", url).c_str());
    }
    const String rest = url.substring(7);
    const std::size_t slash = rest.indexOf('/');
    if (slash == String::npos)
    {
        serverName = rest;
        path = String();
    }
    else
    {
        serverName = rest.substring(0, slash);
        path = rest.substring(slash);
    }
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("SplitUrl - serverName: %1", serverName)));
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("SplitUrl - path: %1", path)));
}
}  // namespace MPOperationsImpl

bool parseURL(const String& url, String& protocol, String& host, String& port, String& path,
              String& query)
{
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Parsing url: %1", url)));
    String rest = url;
    protocol = takeFront(PROTOCOL_PATTERN, rest);
    if (!protocol.empty())
    {
        // Drops the "://" that the pattern matched along with the name.
        protocol = protocol.substring(0, protocol.length() - 3);
    }
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Protocol: \"%1\"  Remainder of url: \"%2\"", protocol, rest)));
    host = takeFront(HOST_PATTERN, rest);
    const bool found = !host.empty();
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Host: \"%1\"  Remainder of url: \"%2\"", host, rest)));
    port = takeFront(PORT_PATTERN, rest);
    if (!port.empty())
    {
        port = port.substring(1);
    }
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Port: \"%1\"  Remainder of url: \"%2\"", port, rest)));
    path = takeFront(PATH_PATTERN, rest);
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Path: \"%1\"  Remainder of url: \"%2\"", path, rest)));
    query = rest.startsWith('?') ? rest.substring(1) : rest;
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Query: \"%1\"", query)));
    return found;
}

String escapeForURL(const String& text) { return escapeURLStringFragments(text); }

String escapeURL(const String& url)
{
    const auto match = protocolAndDomain().first_match(url.c_str());
    String prefix;
    String path = url;
    if (match.first != RegularExpression::NO_MATCH)
    {
        const auto end = static_cast<std::size_t>(match.second);
        prefix = url.substring(0, end);
        path = url.substring(end);
    }
    String result = prefix;
    // Only the first question mark separates path from query; a later one is escaped as part of
    // the query.
    const std::size_t question = path.indexOf('?');
    if (question == String::npos)
    {
        result += escapeURLPath(path);
    }
    else
    {
        result += escapeURLPath(path.substring(0, question));
        result += "?";
        result += escapeURLStringFragments(path.substring(question + 1));
    }
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Transformed URL \"%1\" into \"%2\"", url, result)));
    return result;
}

// The range holds a start offset and an end offset that is not included: (2, 5) of "abcdef" gives
// "cde". An empty or reversed range gives "", which also keeps the unsigned subtraction from
// wrapping.
String regexSubstring(const String& text, const std::pair<base::UInt64, base::UInt64>& range)
{
    if (range.second <= range.first)
    {
        return String();
    }
    return text.substring(static_cast<std::size_t>(range.first),
                          static_cast<std::size_t>(range.second - range.first));
}
}  // namespace OrvaneKovo

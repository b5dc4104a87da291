// CIMHTTPProtocol.cpp - CIM-XML over HTTP; see CIMHTTPProtocol.h.
#include "wbem/CIMHTTPProtocol.h"

#include <cctype>
#include <cstdio>

#include "base/AsciiText.h"
#include "wbem/CIMException.h"
#include "wbem/HTTPUtils.h"
#include "wbem/detail/Text.h"

namespace wbem
{

namespace
{

using detail::iequals;

std::string trimmed(const std::string& s) { return std::string(base::trimView(s)); }

// The "NN-" prefix of an M-POST whose Man header names the CIM mapping;
// empty when it does not.
std::string mappingPrefix(const std::string& man)
{
    // Only the search uses the lower-case copy. It has the same length as the original, so offsets
    // found here also fit man. The match works only while CIM_MAPPING_URI itself is all lower
    // case.
    const std::string lower = base::toLowerAscii(man);
    std::size_t at = lower.find(CIM_MAPPING_URI);
    if (at == std::string::npos) return std::string();
    // Searching from the URI onwards skips an "ns=" that belongs to an extension named earlier in
    // the header.
    std::size_t ns = lower.find("ns=", at);
    if (ns == std::string::npos) return std::string();
    std::size_t end = ns + 3;
    while (end < man.size() && std::isdigit(static_cast<unsigned char>(man[end]))) ++end;
    // "ns=73" gives "73-". Without a digit right after "ns=" there is no usable prefix, and the
    // caller answers 400.
    if (end == ns + 3) return std::string();
    return man.substr(ns + 3, end - ns - 3) + "-";
}

bool isXMLContentType(const std::string& value)
{
    // Parameters are cut off at the first semicolon; without one, find() gives npos and substr()
    // keeps the whole value.
    std::string type = trimmed(value.substr(0, value.find(';')));
    return iequals(type, "application/xml") || iequals(type, "text/xml");
}

}  // namespace

HTTPResponse cimHTTPFault(int status, const std::string& cimError, const std::string& text,
                          const std::string& prefix)
{
    HTTPResponse r;
    r.status = status;
    // With prefix "73-" the header is named "73-CIMError", matching the numbering the client
    // chose.
    if (!cimError.empty()) r.headers.set(prefix + "CIMError", cimError);
    if (!prefix.empty()) r.headers.set("Ext", "");
    r.headers.set("Content-Type", "text/plain; charset=\"utf-8\"");
    r.body = text + "\n";
    return r;
}

// The checks run in a fixed order and the first failure decides the answer: method, content type,
// version, batch, kind header, method header. The prefix has to be known first, because the later
// header lookups and faults use it. After a false return, call holds at most the prefix; method
// and object are filled only once everything has passed.
bool checkCIMHTTPRequest(const HTTPRequest& request, CIMHTTPKind kind, CIMHTTPCall& call,
                         HTTPResponse& fault)
{
    call = CIMHTTPCall();
    if (request.method == "M-POST")
    {
        call.prefix = mappingPrefix(request.headers.get("Man"));
        if (call.prefix.empty())
        {
            fault = cimHTTPFault(400, "", "M-POST without the CIM mapping in its Man header");
            return false;
        }
    }
    else if (request.method != "POST")
    {
        // A method HTTP defines is not allowed here; one it does not define
        // is not implemented.
        static const char* const kHTTPMethods[] = {"GET",     "HEAD",  "PUT",     "DELETE",
                                                   "OPTIONS", "TRACE", "CONNECT", "PATCH"};
        bool known = false;
        // The comparison is case-sensitive, so "GET" is answered with 405 but "get" with 501.
        for (const char* m : kHTTPMethods) known = known || request.method == m;
        if (!known)
        {
            fault = cimHTTPFault(501, "", "method " + request.method + " not implemented");
            return false;
        }
        fault = cimHTTPFault(405, "", "method " + request.method + " not allowed");
        fault.headers.set("Allow", "POST, M-POST");
        return false;
    }
    const std::string& p = call.prefix;
    if (!isXMLContentType(request.headers.get("Content-Type")))
    {
        fault = cimHTTPFault(415, "",
                             "content type must be application/xml or text/xml, not \"" +
                                 request.headers.get("Content-Type") + "\"",
                             p);
        return false;
    }
    std::string version = trimmed(request.headers.get(p + "CIMProtocolVersion", "1.0"));
    // Accepts "1" and anything starting with "1.", such as "1.2". The test of the second character
    // refuses "10", and a header that is present but blank is refused too.
    if (version.empty() || version[0] != '1' || (version.size() > 1 && version[1] != '.'))
    {
        fault =
            cimHTTPFault(501, "unsupported-protocol-version", "CIM protocol version " + version, p);
        return false;
    }
    bool op = kind == CIMHTTPKind::operation;
    // The header's presence is enough; its value is not read.
    if (request.headers.find(p + (op ? "CIMBatch" : "CIMExportBatch")) != nullptr)
    {
        fault = cimHTTPFault(501, "multiple-requests-unsupported",
                             "batched requests are not supported", p);
        return false;
    }
    const char* kindHeader = op ? "CIMOperation" : "CIMExport";
    const char* kindValue = op ? "MethodCall" : "MethodRequest";
    const std::string* k = request.headers.find(p + kindHeader);
    // An absent header and one with another value get different CIMError codes, so the two cases
    // are tested separately.
    if (k == nullptr)
    {
        fault = cimHTTPFault(400, CIMERROR_HEADER_MISMATCH,
                             std::string(kindHeader) + ": " + kindValue + " required", p);
        return false;
    }
    if (!iequals(trimmed(*k), kindValue))
    {
        fault = cimHTTPFault(
            400, CIMERROR_UNSUPPORTED_OPERATION,
            std::string(kindHeader) + ": " + kindValue + " required, not \"" + trimmed(*k) + "\"",
            p);
        return false;
    }
    const char* methodHeader = op ? "CIMMethod" : "CIMExportMethod";
    const std::string* m = request.headers.find(p + methodHeader);
    // A blank method name counts as a missing header.
    if (m == nullptr || trimmed(*m).empty())
    {
        fault = cimHTTPFault(400, CIMERROR_HEADER_MISMATCH,
                             std::string(methodHeader) + " header required", p);
        return false;
    }
    // The values are only trimmed here; percent escapes made by escapeCIMHeaderValue() are not
    // undone. CIMObject is not checked, so a request without it still passes.
    call.method = trimmed(*m);
    call.object = trimmed(request.headers.get(p + "CIMObject"));
    return true;
}

bool checkBasicCredentials(const HTTPRequest& request, const std::string& user,
                           const std::string& password, HTTPResponse& fault)
{
    std::string u, pw;
    const std::string* auth = request.headers.find("Authorization");
    // Without an Authorization header the parser is not called and u and pw stay empty; ok then
    // keeps the result false whatever the comparisons say.
    bool ok = auth != nullptr && parseBasicAuthorization(*auth, u, pw);
    // Both comparisons always run, so the time taken tells nothing.
    bool userOk = constantTimeEquals(u, user);
    bool passwordOk = constantTimeEquals(pw, password);
    // An empty configured user refuses everyone. Otherwise a request with an empty user name could
    // match it.
    if (ok && userOk && passwordOk && !user.empty()) return true;
    fault = cimHTTPFault(401, "", auth == nullptr ? "credentials required" : "wrong credentials");
    fault.headers.set("WWW-Authenticate", "Basic realm=\"cimom\"");
    return false;
}

// The status is not set here, so the answer keeps the one HTTPResponse starts with.
HTTPResponse cimHTTPResponse(std::string body, CIMHTTPKind kind, const std::string& prefix)
{
    HTTPResponse r;
    if (!prefix.empty()) r.headers.set("Ext", "");
    r.headers.set("Content-Type", "application/xml; charset=\"utf-8\"");
    r.headers.set(prefix + (kind == CIMHTTPKind::operation ? "CIMOperation" : "CIMExport"),
                  "MethodResponse");
    r.body = std::move(body);
    return r;
}

// The request is a plain POST, so its CIM headers carry no numeric prefix. For an export, object
// is not used.
HTTPRequest cimHTTPRequest(std::string body, CIMHTTPKind kind, const std::string& method,
                           const std::string& object, const std::string& target)
{
    HTTPRequest r;
    r.method = "POST";
    r.target = target;
    r.headers.set("Content-Type", "application/xml; charset=\"utf-8\"");
    r.headers.set("CIMProtocolVersion", "1.0");
    if (kind == CIMHTTPKind::operation)
    {
        r.headers.set("CIMOperation", "MethodCall");
        // Escaping keeps line breaks and non-ASCII bytes out of the header line; a name such as
        // "root/cimv2" passes unchanged.
        r.headers.set("CIMMethod", escapeCIMHeaderValue(method));
        r.headers.set("CIMObject", escapeCIMHeaderValue(object));
    }
    else
    {
        r.headers.set("CIMExport", "MethodRequest");
        r.headers.set("CIMExportMethod", escapeCIMHeaderValue(method));
    }
    r.body = std::move(body);
    return r;
}

// Returns only for a 200 answer with the right kind header and no status trailer. A CIM failure
// becomes a CIMException, anything else an HTTPException.
void checkCIMHTTPResponse(const HTTPResponse& response, CIMHTTPKind kind)
{
    if (response.status == 200)
    {
        // Looked at before the headers, because an operation that fails midway has already sent
        // its 200 status and normal headers.
        if (const std::string* code = response.trailers.find(CIM_STATUS_CODE_TRAILER))
        {
            base::Int128 n = 0;
            // The upper limit keeps the later cast to Int32 in range. A trailer of "6" becomes
            // NOT_FOUND; "0", text that is not a number, and "99", which fromNumber() does not
            // know, become FAILED.
            if (!base::parseInteger(base::trimView(*code), 1, 0x7fffffff, n))
            {
                n = static_cast<int>(CIMException::FAILED);
            }
            WBEM_THROWCIMMSG(CIMException::fromNumber(static_cast<Int32>(n)),
                             HTTPUtils::unescapeForURL(
                                 response.trailers.get(CIM_STATUS_DESCRIPTION_TRAILER).c_str()));
        }
        const char* header = kind == CIMHTTPKind::operation ? "CIMOperation" : "CIMExport";
        bool found = false;
        for (const auto& [name, value] : response.headers.items())
        {
            // Drops a numeric prefix only: "73-CIMOperation" becomes "CIMOperation", while
            // "Content-Type" stays whole because the text before its dash is not all digits.
            std::size_t dash = name.find('-');
            std::string bare = dash != std::string::npos && dash > 0 &&
                                       name.find_first_not_of("0123456789") == dash
                                   ? name.substr(dash + 1)
                                   : name;
            if (iequals(bare, header) && iequals(value, "MethodResponse")) found = true;
        }
        if (found) return;
        BASE_THROW_ERR(HTTPException, std::string("answer without ") + header + ": MethodResponse",
                       200);
    }
    std::string text = "HTTP " + std::to_string(response.status);
    std::string cimError;
    for (const auto& [name, value] : response.headers.items())
        if (name.size() >= 8 && iequals(std::string_view(name).substr(name.size() - 8), "CIMError"))
            cimError = value;
    if (!cimError.empty()) text += " (" + cimError + ")";
    // A body without a line break is taken whole; the cut to 300 bytes below keeps a long error
    // page out of the message.
    std::string first = response.body.substr(0, response.body.find('\n'));
    if (!first.empty()) text += ": " + first.substr(0, 300);
    BASE_THROW_ERR(HTTPException, text, response.status);
}

std::string escapeCIMHeaderValue(const std::string& value)
{
    std::string out;
    for (unsigned char c : value)
    {
        // Space is below 0x21 and so is escaped as "%20". "%" itself must be escaped too, or a
        // literal "%41" in a name would decode to "A".
        if (c < 0x21 || c > 0x7e || c == '%')
        {
            // Exactly enough for "%", two hex digits and the terminating null. c must be unsigned,
            // or a byte such as 0xE9 could print as a longer negative value and be cut short.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
        else
        {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace wbem

// CIMHTTPProtocol.h - the HTTP side of CIM operations and CIM exports
// (CIM-XML over HTTP): which requests are accepted, how faults are answered,
// and the headers of a CIM-XML request and response. Shared by the object
// manager's server, the indication listener and the client handle.
//
//   CIMHTTPCall call;
//   HTTPResponse fault;
//   if (!checkCIMHTTPRequest(request, CIMHTTPKind::operation, call, fault))
//     return fault;                       // 4xx/5xx with CIMError header
//   return cimHTTPResponse(run(call), CIMHTTPKind::operation, call.prefix);
//
// Accepted: POST, and M-POST whose Man header names the CIM mapping
// (CIM_MAPPING_URI, "http://www.dmtf.org/cim/mapping/http/v1.0; ns=NN"; its
// CIM headers then carry the "NN-" prefix and so does the answer, with an
// "Ext:" header).
// Content-Type application/xml or text/xml (any parameters). A missing
// CIMProtocolVersion means 1.0; another major version is refused.
//   operation: CIMOperation: MethodCall, CIMMethod: <name>, CIMObject
//   export:    CIMExport: MethodRequest, CIMExportMethod: <name>
// Faults, with the CIMError header where the mapping names one:
//   405 (Allow: POST, M-POST)            another method HTTP defines
//   501                                  a method HTTP does not define
//   400                                  M-POST without the mapping
//   415                                  another content type
//   501 unsupported-protocol-version     CIMProtocolVersion not 1.x
//   501 multiple-requests-unsupported    CIMBatch / CIMExportBatch
//   400 header-mismatch                  CIMOperation/CIMExport or the
//                                        method header missing
//   400 unsupported-operation            CIMOperation/CIMExport with
//                                        another value
// The body is not looked at here; see the XML faults below.
//
// Thread-safety: stateless functions.
#pragma once

#include <string>

#include "wbem/HTTPMessage.h"

namespace wbem
{

// The extension URI of the CIM mapping an M-POST names in its Man header.
inline constexpr const char* CIM_MAPPING_URI = "http://www.dmtf.org/cim/mapping/http/v1.0";

// The trailers of a chunked answer whose operation failed after the answer
// had started, and the Trailer header announcing them.
inline constexpr const char* CIM_STATUS_CODE_TRAILER = "CIMStatusCode";
inline constexpr const char* CIM_STATUS_DESCRIPTION_TRAILER = "CIMStatusCodeDescription";

enum class CIMHTTPKind
{
    operation,
    exportRequest
};

struct WBEM_API CIMHTTPCall
{
    std::string prefix;  // "NN-" for M-POST, else empty
    std::string method;  // CIMMethod / CIMExportMethod header value
    std::string object;  // CIMObject header value (operations)
};

// checkCIMHTTPRequest: true when REQUEST is a CIM request of KIND (CALL
// filled); false with FAULT set to the answer otherwise.
[[nodiscard]] WBEM_API bool checkCIMHTTPRequest(const HTTPRequest& request, CIMHTTPKind kind,
                                                CIMHTTPCall& call, HTTPResponse& fault);

// checkBasicCredentials: true when REQUEST carries Basic credentials equal
// to USER and PASSWORD (compared in constant time); false with FAULT set to
// "401" and a WWW-Authenticate challenge otherwise.
[[nodiscard]] WBEM_API bool checkBasicCredentials(const HTTPRequest& request,
                                                  const std::string& user,
                                                  const std::string& password, HTTPResponse& fault);

// cimHTTPFault: a fault answer with STATUS, an optional CIMError value
// (prefixed for M-POST) and TEXT as a plain-text body.
WBEM_API HTTPResponse cimHTTPFault(int status, const std::string& cimError, const std::string& text,
                                   const std::string& prefix = std::string());

// The CIMError values of a body that is not XML, or XML that is not a CIM
// message; both answered with 400.
inline constexpr const char* CIMERROR_NOT_WELL_FORMED = "request-not-well-formed";
inline constexpr const char* CIMERROR_NOT_VALID = "request-not-valid";
inline constexpr const char* CIMERROR_HEADER_MISMATCH = "header-mismatch";
inline constexpr const char* CIMERROR_UNSUPPORTED_OPERATION = "unsupported-operation";

// cimHTTPResponse: "200 OK" with the CIM-XML BODY and the response header
// of KIND (CIMOperation: MethodResponse / CIMExport: MethodResponse).
WBEM_API HTTPResponse cimHTTPResponse(std::string body, CIMHTTPKind kind,
                                      const std::string& prefix = std::string());

// cimHTTPRequest: a POST of the CIM-XML BODY with the headers of KIND:
// operation: CIMOperation: MethodCall, CIMMethod: METHOD, CIMObject: OBJECT;
// export: CIMExport: MethodRequest, CIMExportMethod: METHOD.
WBEM_API HTTPRequest cimHTTPRequest(std::string body, CIMHTTPKind kind, const std::string& method,
                                    const std::string& object, const std::string& target);

// checkCIMHTTPResponse: throws HTTPException(STATUS) carrying the status,
// the CIMError header and the body's first line when RESPONSE is not a "200"
// CIM response of KIND. A chunked answer that failed after it had started
// carries the CIM error in its trailers (CIMStatusCode,
// CIMStatusCodeDescription): that throws CIMException with that code.
WBEM_API void checkCIMHTTPResponse(const HTTPResponse& response, CIMHTTPKind kind);

// escapeCIMObjectHeader: the CIMObject/CIMMethod header form of a
// namespace or name: bytes outside printable ASCII and "%" percent-escaped.
WBEM_API std::string escapeCIMHeaderValue(const std::string& value);

}  // namespace wbem

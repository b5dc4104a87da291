// CIMOperationDispatcher.h - runs CIM-XML operation requests against a CIM
// handle (the engine): the CIM side of the object manager's server.
//
//   wbem::CIMXMLServer server(options, wbem::makeCIMOperationDispatcher(engineHandle));
//
// Each call's body is parsed as one CIM-XML SIMPLEREQ; the operation runs on
// the handle with the request's namespace, flags and property list; the
// result or the handle's CIMException (any other exception becomes
// CIM_ERR_FAILED with its text) is encoded as the CIM-XML response.
// Enumerations and queries are answered as they run: each result is encoded
// into the answer when the handle delivers it, nothing is collected. When
// the handle fails after part of such an answer has gone out, the answer
// ends with the error in its trailers (see CIMXMLServer.h).
// HTTP-level faults:
//   400 request-not-well-formed  the body is not XML
//   400 request-not-valid        XML, but not a CIM-XML operation request
//                                (an export request included)
//   400 header-mismatch          CIMMethod names another operation, or
//                                CIMObject another namespace or class
//   501 unsupported-...          what the codec names "unsupported-" (a
//                                CIMVERSION, DTDVERSION or protocol version
//                                we do not speak, a name that is no method)
// Thread-safety: the dispatcher may run on several threads at once when the
// handle may (the engine's may).
#pragma once

#include "cimom/Export.h"
#include "cimom/server/CIMXMLServer.h"
#include "wbem/CIMOMHandleIFC.h"

namespace wbem
{

CIMOM_API CIMXMLServer::Dispatcher makeCIMOperationDispatcher(const CIMOMHandleIFCRef& handle);

}  // namespace wbem

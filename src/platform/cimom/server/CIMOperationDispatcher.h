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
// when the handle delivers it and written out in pieces of about 32 KB;
// nothing is collected. When
// the handle fails after part of such an answer has gone out, the answer
// ends with the error in its trailers (see CIMXMLServer.h).
// CreateClass and SetQualifier into a namespace that does not exist, and an
// intrinsic method not served here in one, answer CIM_ERR_INVALID_NAMESPACE:
// a request never makes a namespace (mofcomp, the installer's path, does).
// HTTP-level faults:
//   400 request-not-well-formed  the body is not XML
//   400 request-not-valid        XML, but not a CIM-XML operation request
//                                (an export request included; an empty CIM
//                                name)
//   400 header-mismatch          CIMMethod names another operation, or
//                                CIMObject is missing or names another
//                                namespace, class or instance (keys compared
//                                as values)
//   501 unsupported-...          what the codec names "unsupported-" (a
//                                CIMVERSION, DTDVERSION or PROTOCOLVERSION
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

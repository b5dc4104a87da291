// HeaderRights.h - the CIM-XML server's callers and the rights their
// requests' headers alone settle (CIMXMLServer.h, Rights on the headers).
// Thread-safety: plain functions of their arguments.
#pragma once

#include <string>

#include "cimom/AccessPolicy.h"
#include "wbem/HTTPServer.h"

namespace wbem::cimom_detail
{

// The caller a request of PEER is made by.
CallerIdentity callerOf(const PeerInfo& peer, const std::string& tcpUser);

// True, with REFUSAL set to the CIM-XML answer CIM_ERR_ACCESS_DENIED, when
// the headers of HEAD alone settle that CALLER may not make the request.
// A request whose headers are not a CIM operation's passes (its fault is
// answered once it is read).
bool refusedOnHeaders(const AccessPolicy& access, const CallerIdentity& caller,
                      const HTTPRequest& head, HTTPResponse& refusal);

}  // namespace wbem::cimom_detail

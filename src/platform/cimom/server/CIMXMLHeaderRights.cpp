// CIMXMLHeaderRights.cpp - the server's callers and the refusals their
// requests' headers settle; see detail/HeaderRights.h.
#include <optional>

#include "cimom/NameSpaceName.h"
#include "cimom/server/detail/HeaderRights.h"
#include "wbem/CIMHTTPProtocol.h"
#include "wbem/CIMXML.h"
#include "wbem/HTTPUtils.h"

namespace wbem::cimom_detail
{

// Maps a connection to the identity the access policy judges: the peer's uid on a Unix socket, the
// user name on TCP. tcpUser is ignored for a Unix peer.
CallerIdentity callerOf(const PeerInfo& peer, const std::string& tcpUser)
{
    CallerIdentity caller;
    if (peer.isUnix)
    {
        caller.channel = CallerIdentity::Channel::unixSocket;
        caller.uid = static_cast<Int64>(peer.uid);
    }
    else
    {
        caller.channel = CallerIdentity::Channel::tcp;
        caller.userName = tcpUser;  // the one user checkBasicCredentials admits
    }
    return caller;
}

// Returns true only with a complete answer in refusal. False means the headers settle nothing and
// the request goes on, so it is not a grant: an intrinsic method passes when the caller holds the
// right on some class of the namespace, whichever class the body names.
bool refusedOnHeaders(const AccessPolicy& access, const CallerIdentity& caller,
                      const HTTPRequest& head, HTTPResponse& refusal)
{
    if (AccessPolicy::roleOf(caller) == AccessPolicy::Role::full) return false;
    HTTPResponse fault;
    CIMHTTPCall call;
    // Malformed headers are not answered here; the fault is dropped and the request goes on.
    if (!checkCIMHTTPRequest(head, CIMHTTPKind::operation, call, fault)) return false;
    const String object = HTTPUtils::unescapeForURL(call.object.c_str());
    const String method(call.method.c_str());
    CIMXMLRequest req;
    String why;
    if (CIMXMLRequest::operationFromName(method, req.operation))
    {
        const std::optional<AccessRight> right = requiredRight(req.operation);
        if (!right) return false;  // not served: answered so once read
        const String ns = normalizeNameSpace(object);
        // A query passes on either of two rights: the one its operation requires, or write on some
        // class of the namespace.
        if (access.allowsSomeClass(caller, *right, ns) ||
            (req.operation == CIMXMLRequest::EXEC_QUERY &&
             access.allowsSomeClass(caller, AccessRight::write, ns)))
            return false;
        why = String("access denied: ") + caller.toString() + " may not " + method + " in " + ns +
              " (no " + accessRightName(*right) + " right there)";
    }
    else
    {
        // An extrinsic method: CIMObject names its class (and instance).
        CIMObjectPath path;
        try
        {
            path = CIMObjectPath::parse(object);
        }
        catch (const std::exception&)
        {
            return false;  // header-mismatch, once the body is read
        }
        const String ns = normalizeNameSpace(path.getNameSpace());
        if (access.allows(caller, AccessRight::invoke, ns, path.getClassName(), method))
            return false;
        // The response is built from the request, so it needs the operation and method name the
        // unread body would have supplied.
        req.operation = CIMXMLRequest::INVOKE_METHOD;
        req.methodName = method;
        why = String("access denied: ") + caller.toString() + " may not invoke " + ns + ":" +
              path.getClassName() + "." + method;
    }
    logAccessRefusal(caller, why);
    CIMXMLResponse rsp = CIMXMLResponse::forRequest(req);
    rsp.setError(CIMException::ACCESS_DENIED, why);
    refusal = cimHTTPResponse(rsp.encode().toStdString(), CIMHTTPKind::operation, call.prefix);
    // The refusal is settled from the head alone, so body bytes may still be coming on this
    // connection; closing it keeps them from being taken for the next request.
    refusal.closeConnection = true;
    return true;
}

}  // namespace wbem::cimom_detail

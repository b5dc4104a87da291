// ClientCIMOMHandle.cpp - CIM-XML client handle; see ClientCIMOMHandle.h.
#include "wbem/ClientCIMOMHandle.h"

#include "wbem/CIMHTTPProtocol.h"
#include "wbem/CIMXML.h"
#include "wbem/HTTPClient.h"
#include "wbem/LocalPaths.h"

namespace wbem
{

// ---- protocol handler ----

namespace
{

// The local URL and "owipc" go to the object manager's Unix socket, and everything else is parsed
// as an HTTP target. A parse failure is rethrown as a CIMException, so users of the handle need
// not know HTTPException.
HTTPTarget targetOf(const String& url)
{
    std::string u = url.c_str();
    if (u == ClientCIMOMHandle::LOCAL_URL || u == "owipc")
        return HTTPTarget::unixSocket(localCIMOMSocketPath(), "/cimom");
    try
    {
        HTTPTarget t = parseHTTPTarget(u);
        // A bare "/" is replaced by the object manager's path, while a longer path in the URL is
        // respected. Unix targets keep the path the parser gave them.
        if (t.path == "/" && !t.isUnix) t.path = "/cimom";
        return t;
    }
    catch (const HTTPException& e)
    {
        WBEM_THROWCIMMSG(CIMException::FAILED,
                         String("cannot use object manager URL: ") + e.what());
    }
}

}  // namespace

// The connection is created in the initializer list because setTimeouts in the body already uses
// it. A URL that cannot be parsed therefore throws from the constructor.
CIMProtocolIFC::CIMProtocolIFC(const String& url)
    : m_connection(std::make_unique<HTTPClientConnection>(targetOf(url)))
{
    setTimeouts(base::Timeout::relative(DEFAULT_TIMEOUT_SECONDS));
}

CIMProtocolIFC::~CIMProtocolIFC() = default;

// Takes the lock that roundTrip holds for its whole exchange, so a new timeout waits for a running
// call to finish and applies from the next one.
void CIMProtocolIFC::setTimeouts(const base::Timeout& timeout)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_timeout = timeout;
    if (timeout.isInfinite())
    {
        // A negative duration is how no limit is passed to the connection.
        m_connection->setTimeout(std::chrono::milliseconds(-1));
    }
    else
    {
        double s = timeout.remainingSeconds();
        // Written as a negated comparison so that NaN becomes 0 as well as negative values. With
        // the cap below, the product is at most 1e12 milliseconds, which fits a long long; 2.5
        // seconds gives 2500.
        if (!(s > 0)) s = 0;
        if (s > 1e9) s = 1e9;
        m_connection->setTimeout(std::chrono::milliseconds(static_cast<long long>(s * 1000)));
    }
}

base::Timeout CIMProtocolIFC::getTimeouts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_timeout;
}

// Locks m_mutex, which is not recursive, so it must not be called from code that already holds it.
// This is why the error path of roundTrip asks the connection directly.
String CIMProtocolIFC::getPeerDisplay() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connection->target().display().c_str();
}

// Sends one request and returns the body of its answer. The lock is held from sending to
// receiving, so threads sharing the handle take turns and cannot get each other's answers.
std::string CIMProtocolIFC::roundTrip(const std::string& body, bool exportRequest,
                                      const std::string& method, const std::string& object)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    CIMHTTPKind kind = exportRequest ? CIMHTTPKind::exportRequest : CIMHTTPKind::operation;
    try
    {
        HTTPResponse r =
            m_connection->roundTrip(cimHTTPRequest(body, kind, method, object, std::string()));
        // Runs before the body is handed out, so the XML parser sees only answers that passed the
        // HTTP checks.
        checkCIMHTTPResponse(r, kind);
        return std::move(r.body);
    }
    catch (const HTTPException& e)
    {
        // After a failure the state of the exchange is unknown. Dropping the connection keeps the
        // rest of a broken answer from being read as the answer to the next request.
        m_connection->close();
        WBEM_THROWCIMMSG(CIMException::FAILED, String(method.c_str()) + " to " +
                                                   m_connection->target().display().c_str() +
                                                   " failed: " + e.what());
    }
}

// Waits for a running exchange, since it needs the same lock.
void CIMProtocolIFC::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connection->close();
}

// ---- the handle ----

namespace
{

using Req = CIMXMLRequest;
namespace F = WBEMFlags;

// Starts a request with the two fields the operations here share; the callers add their own.
Req request(Req::EOperation op, const String& ns)
{
    Req r;
    r.operation = op;
    r.nameSpace = ns;
    return r;
}

void setFlags(Req& r, F::ELocalOnlyFlag lo, F::EIncludeQualifiersFlag iq,
              F::EIncludeClassOriginFlag ico, const StringArray* props)
{
    r.localOnly = lo == F::E_LOCAL_ONLY;
    r.includeQualifiers = iq == F::E_INCLUDE_QUALIFIERS;
    r.includeClassOrigin = ico == F::E_INCLUDE_CLASS_ORIGIN;
    // Null and empty differ: null leaves hasPropertyList alone, so no list is sent, while an empty
    // array sets it and sends a list that names no property.
    if (props != nullptr)
    {
        r.hasPropertyList = true;
        r.propertyList = *props;
    }
}

}  // namespace

// One call: encode, send, parse, raise the server's CIM error. With
// onInstance, each instance of the answer goes to it as it is read.
static CIMXMLResponse call(CIMProtocolIFC& protocol, const Req& req,
                           const CIMXMLResponse::InstanceHandler* onInstance = nullptr)
{
    // CIMObject: the namespace, or for a method call the object path in it.
    std::string object = req.nameSpace.c_str();
    if (req.operation == Req::INVOKE_METHOD)
    {
        // Works on a copy, so the path encoded in the body stays as the caller gave it. The host
        // is removed and the namespace of the call replaces that of the path, which makes the
        // CIMObject text agree with the namespace the request is sent to.
        CIMObjectPath target = req.objectPath;
        target.setHost(String());
        target.setNameSpace(req.nameSpace);
        object = target.toString().c_str();
    }
    // The lock inside roundTrip is released when it returns, before anything is parsed. An
    // instance handler may therefore use the same handle again without a deadlock.
    std::string body =
        protocol.roundTrip(req.encode().c_str(), false, req.operationName().c_str(), object);
    CIMXMLResponse rsp;
    try
    {
        rsp = onInstance != nullptr ? CIMXMLResponse::parse(body, *onInstance)
                                    : CIMXMLResponse::parse(std::string_view(body));
    }
    catch (const CIMXMLException& e)
    {
        // Decoding errors become a CIMException that names the peer.
        WBEM_THROWCIMMSG(CIMException::FAILED, String("malformed answer from ") +
                                                   protocol.getPeerDisplay() + ": " +
                                                   e.getDescription());
    }
    // Raised here for all operations, so the methods below can use the result, or ignore it,
    // without testing isError.
    rsp.throwIfError();
    return rsp;
}

ClientCIMOMHandle::ClientCIMOMHandle(const String& url) : m_protocol(new CIMProtocolIFC(url)) {}

ClientCIMOMHandle::~ClientCIMOMHandle() = default;

CIMClass ClientCIMOMHandle::getClass(const String& ns, const String& className,
                                     F::ELocalOnlyFlag localOnly,
                                     F::EIncludeQualifiersFlag includeQualifiers,
                                     F::EIncludeClassOriginFlag includeClassOrigin,
                                     const StringArray* propertyList)
{
    Req r = request(Req::GET_CLASS, ns);
    r.className = className;
    setFlags(r, localOnly, includeQualifiers, includeClassOrigin, propertyList);
    return call(*m_protocol, r).cimClass;
}

// The whole answer is parsed and checked before the first class reaches the handler, so a failed
// call delivers none.
void ClientCIMOMHandle::enumClass(const String& ns, const String& className,
                                  CIMClassResultHandlerIFC& result, F::EDeepFlag deep,
                                  F::ELocalOnlyFlag localOnly,
                                  F::EIncludeQualifiersFlag includeQualifiers,
                                  F::EIncludeClassOriginFlag includeClassOrigin)
{
    Req r = request(Req::ENUMERATE_CLASSES, ns);
    r.className = className;
    r.deepInheritance = deep == F::E_DEEP;
    setFlags(r, localOnly, includeQualifiers, includeClassOrigin, nullptr);
    CIMXMLResponse rsp = call(*m_protocol, r);
    for (const auto& c : rsp.classes) result.handle(c);
}

void ClientCIMOMHandle::enumClassNames(const String& ns, const String& className,
                                       StringResultHandlerIFC& result, F::EDeepFlag deep)
{
    Req r = request(Req::ENUMERATE_CLASS_NAMES, ns);
    r.className = className;
    r.deepInheritance = deep == F::E_DEEP;
    CIMXMLResponse rsp = call(*m_protocol, r);
    for (const auto& n : rsp.classNames) result.handle(n);
}

void ClientCIMOMHandle::createClass(const String& ns, const CIMClass& cls)
{
    Req r = request(Req::CREATE_CLASS, ns);
    r.cimClass = cls;
    // The answer has no result to keep, but call() still throws if the server refused.
    call(*m_protocol, r);
}

void ClientCIMOMHandle::modifyClass(const String& ns, const CIMClass& cls)
{
    Req r = request(Req::MODIFY_CLASS, ns);
    r.cimClass = cls;
    call(*m_protocol, r);
}

void ClientCIMOMHandle::deleteClass(const String& ns, const String& className)
{
    Req r = request(Req::DELETE_CLASS, ns);
    r.className = className;
    call(*m_protocol, r);
}

void ClientCIMOMHandle::enumInstances(const String& ns, const String& className,
                                      CIMInstanceResultHandlerIFC& result, F::EDeepFlag deep,
                                      F::ELocalOnlyFlag localOnly,
                                      F::EIncludeQualifiersFlag includeQualifiers,
                                      F::EIncludeClassOriginFlag includeClassOrigin,
                                      const StringArray* propertyList)
{
    Req r = request(Req::ENUMERATE_INSTANCES, ns);
    r.className = className;
    r.deepInheritance = deep == F::E_DEEP;
    setFlags(r, localOnly, includeQualifiers, includeClassOrigin, propertyList);
    // Delivers each instance while the answer is being parsed and drops its path. The handler may
    // already have received some instances when a malformed rest makes the call throw, unlike in
    // enumClass.
    const CIMXMLResponse::InstanceHandler each =
        [&result](const CIMObjectPath&, const CIMInstance& i) { result.handle(i); };
    call(*m_protocol, r, &each);
}

void ClientCIMOMHandle::enumInstanceNames(const String& ns, const String& className,
                                          CIMObjectPathResultHandlerIFC& result)
{
    Req r = request(Req::ENUMERATE_INSTANCE_NAMES, ns);
    r.className = className;
    CIMXMLResponse rsp = call(*m_protocol, r);
    // Each path is copied because the loop may change it.
    for (auto p : rsp.instanceNames)
    {
        // An INSTANCENAME carries no namespace, so the one that was asked is filled in and the
        // path can be used on its own. A namespace already present is kept.
        if (p.getNameSpace().empty()) p.setNameSpace(ns);
        result.handle(p);
    }
}

CIMInstance ClientCIMOMHandle::getInstance(const String& ns, const CIMObjectPath& path,
                                           F::ELocalOnlyFlag localOnly,
                                           F::EIncludeQualifiersFlag includeQualifiers,
                                           F::EIncludeClassOriginFlag includeClassOrigin,
                                           const StringArray* propertyList)
{
    Req r = request(Req::GET_INSTANCE, ns);
    r.instanceName = path;
    setFlags(r, localOnly, includeQualifiers, includeClassOrigin, propertyList);
    return call(*m_protocol, r).instance;
}

CIMObjectPath ClientCIMOMHandle::createInstance(const String& ns, const CIMInstance& instance)
{
    Req r = request(Req::CREATE_INSTANCE, ns);
    r.instance = instance;
    CIMObjectPath p = call(*m_protocol, r).objectPath;
    // Completes the returned path in the same way as enumInstanceNames.
    if (p.getNameSpace().empty()) p.setNameSpace(ns);
    return p;
}

void ClientCIMOMHandle::modifyInstance(const String& ns, const CIMInstance& modifiedInstance,
                                       F::EIncludeQualifiersFlag includeQualifiers,
                                       const StringArray* propertyList)
{
    Req r = request(Req::MODIFY_INSTANCE, ns);
    r.instance = modifiedInstance;
    // setFlags is not used because this operation has no local-only or class-origin choice; those
    // two fields keep the request's defaults.
    r.includeQualifiers = includeQualifiers == F::E_INCLUDE_QUALIFIERS;
    // As in setFlags, null means no list, and an empty array is a list without names.
    if (propertyList != nullptr)
    {
        r.hasPropertyList = true;
        r.propertyList = *propertyList;
    }
    call(*m_protocol, r);
}

void ClientCIMOMHandle::deleteInstance(const String& ns, const CIMObjectPath& path)
{
    Req r = request(Req::DELETE_INSTANCE, ns);
    r.instanceName = path;
    call(*m_protocol, r);
}

void ClientCIMOMHandle::execQuery(const String& ns, CIMInstanceResultHandlerIFC& result,
                                  const String& query, const String& queryLanguage)
{
    Req r = request(Req::EXEC_QUERY, ns);
    r.query = query;
    r.queryLanguage = queryLanguage;
    // Streams the instances as enumInstances does, with the same chance of a partial delivery
    // before an exception.
    const CIMXMLResponse::InstanceHandler each =
        [&result](const CIMObjectPath&, const CIMInstance& i) { result.handle(i); };
    call(*m_protocol, r, &each);
}

CIMValue ClientCIMOMHandle::invokeMethod(const String& ns, const CIMObjectPath& path,
                                         const String& methodName,
                                         const CIMParamValueArray& inParams,
                                         CIMParamValueArray& outParams)
{
    Req r = request(Req::INVOKE_METHOD, ns);
    // Goes into objectPath, not instanceName, since call() builds the CIMObject text for a method
    // call from that field.
    r.objectPath = path;
    r.methodName = methodName;
    r.params = inParams;
    CIMXMLResponse rsp = call(*m_protocol, r);
    // Replaces what the caller had in outParams. If the call throws, this line is not reached and
    // the array stays as it was.
    outParams = rsp.outParams;
    return rsp.returnValue;
}

// Throws at once for any arguments, without contacting the server.
void ClientCIMOMHandle::exportIndication(const CIMInstance&, const String&)
{
    WBEM_THROWCIMMSG(
        CIMException::NOT_SUPPORTED,
        "exportIndication runs inside the object manager; a client handle cannot export");
}

CIMQualifierType ClientCIMOMHandle::getQualifierType(const String& ns, const String& name)
{
    Req r = request(Req::GET_QUALIFIER, ns);
    r.qualifierName = name;
    return call(*m_protocol, r).qualifierType;
}

void ClientCIMOMHandle::setQualifierType(const String& ns, const CIMQualifierType& qualifierType)
{
    Req r = request(Req::SET_QUALIFIER, ns);
    r.qualifierType = qualifierType;
    call(*m_protocol, r);
}

void ClientCIMOMHandle::deleteQualifierType(const String& ns, const String& name)
{
    Req r = request(Req::DELETE_QUALIFIER, ns);
    r.qualifierName = name;
    call(*m_protocol, r);
}

void ClientCIMOMHandle::enumQualifierTypes(const String& ns,
                                           CIMQualifierTypeResultHandlerIFC& result)
{
    // The namespace is the only input, so the bare request is complete.
    CIMXMLResponse rsp = call(*m_protocol, request(Req::ENUMERATE_QUALIFIERS, ns));
    for (const auto& q : rsp.qualifierTypes) result.handle(q);
}

// Blocks while another thread's exchange is running, because CIMProtocolIFC::close takes the same
// lock.
void ClientCIMOMHandle::close() { m_protocol->close(); }

}  // namespace wbem

// CIMOperationDispatcher.cpp - see CIMOperationDispatcher.h.
#include "cimom/server/CIMOperationDispatcher.h"

#include "wbem/CIMXML.h"
#include "wbem/ResultHandlerIFC.h"

namespace wbem
{

namespace
{

using Req = CIMXMLRequest;
namespace F = WBEMFlags;

template <class T>
struct Collect : public ResultHandlerIFC<T>
{
    explicit Collect(Array<T>& out) : m_out(out) {}
    void doHandle(const T& x) override { m_out.push_back(x); }
    Array<T>& m_out;
};

// Runs REQ on H and fills RSP.
void run(CIMOMHandleIFC& h, const Req& req, CIMXMLResponse& rsp)
{
    const String& ns = req.nameSpace;
    const StringArray* props = req.hasPropertyList ? &req.propertyList : nullptr;
    F::ELocalOnlyFlag lo = req.localOnly ? F::E_LOCAL_ONLY : F::E_NOT_LOCAL_ONLY;
    F::EIncludeQualifiersFlag iq =
        req.includeQualifiers ? F::E_INCLUDE_QUALIFIERS : F::E_EXCLUDE_QUALIFIERS;
    F::EIncludeClassOriginFlag ico =
        req.includeClassOrigin ? F::E_INCLUDE_CLASS_ORIGIN : F::E_EXCLUDE_CLASS_ORIGIN;
    F::EDeepFlag deep = req.deepInheritance ? F::E_DEEP : F::E_SHALLOW;
    switch (req.operation)
    {
        case Req::GET_CLASS:
            rsp.cimClass = h.getClass(ns, req.className, lo, iq, ico, props);
            break;
        case Req::ENUMERATE_CLASSES:
        {
            Collect<CIMClass> c(rsp.classes);
            h.enumClass(ns, req.className, c, deep, lo, iq, ico);
            break;
        }
        case Req::ENUMERATE_CLASS_NAMES:
        {
            Collect<String> c(rsp.classNames);
            h.enumClassNames(ns, req.className, c, deep);
            break;
        }
        case Req::GET_INSTANCE:
            rsp.instance = h.getInstance(ns, req.instanceName, lo, iq, ico, props);
            break;
        case Req::ENUMERATE_INSTANCES:
        {
            Collect<CIMInstance> c(rsp.instances);
            h.enumInstances(ns, req.className, c, deep, lo, iq, ico, props);
            break;
        }
        case Req::ENUMERATE_INSTANCE_NAMES:
        {
            Collect<CIMObjectPath> c(rsp.instanceNames);
            h.enumInstanceNames(ns, req.className, c);
            break;
        }
        case Req::CREATE_INSTANCE:
            rsp.objectPath = h.createInstance(ns, req.instance);
            break;
        case Req::MODIFY_INSTANCE:
            h.modifyInstance(ns, req.instance, iq, props);
            break;
        case Req::DELETE_INSTANCE:
            h.deleteInstance(ns, req.instanceName);
            break;
        case Req::EXEC_QUERY:
        {
            Collect<CIMInstance> c(rsp.instances);
            h.execQuery(ns, c, req.query, req.queryLanguage);
            break;
        }
        case Req::CREATE_CLASS:
            h.createClass(ns, req.cimClass);
            break;
        case Req::MODIFY_CLASS:
            h.modifyClass(ns, req.cimClass);
            break;
        case Req::DELETE_CLASS:
            h.deleteClass(ns, req.className);
            break;
        case Req::GET_QUALIFIER:
            rsp.qualifierType = h.getQualifierType(ns, req.qualifierName);
            break;
        case Req::SET_QUALIFIER:
            h.setQualifierType(ns, req.qualifierType);
            break;
        case Req::DELETE_QUALIFIER:
            h.deleteQualifierType(ns, req.qualifierName);
            break;
        case Req::ENUMERATE_QUALIFIERS:
        {
            Collect<CIMQualifierType> c(rsp.qualifierTypes);
            h.enumQualifierTypes(ns, c);
            break;
        }
        case Req::INVOKE_METHOD:
            rsp.returnValue =
                h.invokeMethod(ns, req.objectPath, req.methodName, req.params, rsp.outParams);
            break;
        case Req::EXPORT_INDICATION:
            WBEM_THROWCIMMSG(CIMException::NOT_SUPPORTED, "export requests go to a listener");
        case Req::UNSUPPORTED_INTRINSIC:
            WBEM_THROWCIMMSG(CIMException::NOT_SUPPORTED,
                             req.methodName + " is not supported by this object manager");
    }
}

}  // namespace

CIMXMLServer::Dispatcher makeCIMOperationDispatcher(const CIMOMHandleIFCRef& handle)
{
    return [handle](const CIMXMLServer::Call& call)
    {
        CIMXMLServer::Answer answer;
        Req req;
        try
        {
            req = Req::parse(call.body.c_str());
        }
        catch (const CIMXMLException& e)
        {
            answer.status = e.getHTTPStatus();
            answer.cimError = e.getCIMErrorHeader();
            answer.body = e.getDescription().c_str();
            return answer;
        }
        if (req.isExport())
        {
            answer.status = 400;
            answer.cimError = "request-not-valid";
            answer.body = "an export request is not an operation";
            return answer;
        }
        if (!req.operationName().equalsIgnoreCase(call.cimMethod.c_str()))
        {
            answer.status = 400;
            answer.cimError = "header-mismatch";
            answer.body = "CIMMethod " + call.cimMethod + " but the body calls " +
                          req.operationName().c_str();
            return answer;
        }
        CIMXMLResponse rsp = CIMXMLResponse::forRequest(req);
        try
        {
            run(*handle, req, rsp);
        }
        catch (const CIMException& e)
        {
            rsp = CIMXMLResponse::forRequest(req);
            rsp.setError(e);
        }
        catch (const std::exception& e)
        {
            rsp = CIMXMLResponse::forRequest(req);
            rsp.setError(CIMException::FAILED, e.what());
        }
        answer.body = rsp.encode().c_str();
        return answer;
    };
}

}  // namespace wbem

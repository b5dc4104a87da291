// CIMOperationDispatcher.cpp - see CIMOperationDispatcher.h.
#include "cimom/server/CIMOperationDispatcher.h"

#include <optional>
#include <type_traits>

#include "base/AsciiText.h"
#include "cimom/NameSpaceName.h"
#include "wbem/CIMXML.h"
#include "wbem/ResultHandlerIFC.h"

namespace wbem
{

namespace
{

using Req = CIMXMLRequest;
namespace F = WBEMFlags;

// Writes the results of an enumeration into the answer as they arrive,
// gathered into pieces of about kPiece bytes so the answer is not written a
// result at a time.
constexpr std::size_t kPiece = std::size_t{32} * 1024;

template <class T>
class StreamedResults : public ResultHandlerIFC<T>
{
public:
    StreamedResults(const Req& req, CIMXMLServer::Answer& answer) : m_answer(answer), m_writer(req)
    {
        m_writer.writeHead(m_out);
    }
    void end()
    {
        m_writer.writeTail(m_out);
        m_answer.write(m_out);
    }

protected:
    void doHandle(const T& x) override
    {
        if constexpr (std::is_same_v<T, CIMInstance>)
            m_writer.writeInstance(m_out, CIMObjectPath(), x);
        else if constexpr (std::is_same_v<T, CIMObjectPath>)
            m_writer.writeInstanceName(m_out, x);
        else if constexpr (std::is_same_v<T, CIMClass>)
            m_writer.writeClass(m_out, x);
        else
            m_writer.writeClassName(m_out, x);
        if (m_out.size() >= kPiece)
        {
            m_answer.write(m_out);
            m_out.clear();
        }
    }

private:
    CIMXMLServer::Answer& m_answer;
    const CIMXMLResponseWriter m_writer;
    std::string m_out;
};

// Runs the enumerations and queries of REQ on H straight into ANSWER; false
// for the other operations.
bool stream(CIMOMHandleIFC& h, const Req& req, CIMXMLServer::Answer& answer)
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
        case Req::ENUMERATE_INSTANCES:
        {
            StreamedResults<CIMInstance> out(req, answer);
            h.enumInstances(ns, req.className, out, deep, lo, iq, ico, props);
            out.end();
            return true;
        }
        case Req::EXEC_QUERY:
        {
            StreamedResults<CIMInstance> out(req, answer);
            h.execQuery(ns, out, req.query, req.queryLanguage);
            out.end();
            return true;
        }
        case Req::ENUMERATE_INSTANCE_NAMES:
        {
            StreamedResults<CIMObjectPath> out(req, answer);
            h.enumInstanceNames(ns, req.className, out);
            out.end();
            return true;
        }
        case Req::ENUMERATE_CLASSES:
        {
            StreamedResults<CIMClass> out(req, answer);
            h.enumClass(ns, req.className, out, deep, lo, iq, ico);
            out.end();
            return true;
        }
        case Req::ENUMERATE_CLASS_NAMES:
        {
            StreamedResults<String> out(req, answer);
            h.enumClassNames(ns, req.className, out, deep);
            out.end();
            return true;
        }
        default:
            return false;
    }
}

// A request must not create a namespace: CreateClass and SetQualifier into
// one that does not exist are refused (namespaces are made by the installer
// through mofcomp). The check asks the handle for the namespace's first top
// class name, which fails with CIM_ERR_INVALID_NAMESPACE when it is missing.
class FirstName : public ResultHandlerIFC<String>
{
public:
    struct Found
    {
    };

protected:
    void doHandle(const String&) override { throw Found(); }
};

void requireNameSpace(CIMOMHandleIFC& h, const String& ns)
{
    FirstName first;
    try
    {
        h.enumClassNames(ns, String(), first, WBEMFlags::E_SHALLOW);
    }
    catch (const FirstName::Found&)
    {
    }
}

// Runs the other operations of REQ on H and fills RSP.
void run(CIMOMHandleIFC& h, const Req& req, CIMXMLResponse& rsp)
{
    const String& ns = req.nameSpace;
    const StringArray* props = req.hasPropertyList ? &req.propertyList : nullptr;
    F::ELocalOnlyFlag lo = req.localOnly ? F::E_LOCAL_ONLY : F::E_NOT_LOCAL_ONLY;
    F::EIncludeQualifiersFlag iq =
        req.includeQualifiers ? F::E_INCLUDE_QUALIFIERS : F::E_EXCLUDE_QUALIFIERS;
    F::EIncludeClassOriginFlag ico =
        req.includeClassOrigin ? F::E_INCLUDE_CLASS_ORIGIN : F::E_EXCLUDE_CLASS_ORIGIN;
    switch (req.operation)
    {
        case Req::GET_CLASS:
            rsp.cimClass = h.getClass(ns, req.className, lo, iq, ico, props);
            break;
        case Req::GET_INSTANCE:
            rsp.instance = h.getInstance(ns, req.instanceName, lo, iq, ico, props);
            break;
        case Req::CREATE_INSTANCE:
            rsp.objectPath = h.createInstance(ns, req.instance);
            break;
        case Req::MODIFY_INSTANCE:
            h.modifyInstance(ns, req.instance, iq, props);
            break;
        case Req::DELETE_INSTANCE:
            h.deleteInstance(ns, req.instanceName);
            break;
        case Req::CREATE_CLASS:
            requireNameSpace(h, ns);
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
            requireNameSpace(h, ns);
            h.setQualifierType(ns, req.qualifierType);
            break;
        case Req::DELETE_QUALIFIER:
            h.deleteQualifierType(ns, req.qualifierName);
            break;
        case Req::ENUMERATE_QUALIFIERS:
        {
            ResultArrayBuilder<CIMQualifierType> c(rsp.qualifierTypes);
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
            // The namespace is the first thing a server checks.
            requireNameSpace(h, ns);
            WBEM_THROWCIMMSG(CIMException::NOT_SUPPORTED,
                             req.methodName + " is not supported by this object manager");
        case Req::ENUMERATE_CLASSES:
        case Req::ENUMERATE_CLASS_NAMES:
        case Req::ENUMERATE_INSTANCES:
        case Req::ENUMERATE_INSTANCE_NAMES:
        case Req::EXEC_QUERY:
            break;  // streamed, see stream()
    }
}

// The path with white space around its string keys' text removed: a body
// written with indentation has it around a key value's text, which the
// CIMObject header does not carry.
CIMObjectPath withTrimmedStringKeys(const CIMObjectPath& path)
{
    CIMObjectPath out = path;
    for (const CIMProperty& key : path.getKeys())
    {
        const CIMValue& v = key.getValue();
        if (v.isNull() || v.isArray() || v.getType() != CIMDataType::STRING) continue;
        const String text = v.toString();
        const std::string_view trimmed = base::trimView(text.view());
        if (trimmed.size() != text.length())
            out.setKeyValue(key.getName(), CIMValue(String(std::string(trimmed))));
    }
    return out;
}

// Whether the CIMObject header names what the body addresses: the namespace
// of an intrinsic method; for a method call the object path in its
// namespace (namespace ":" class, with the keys of an instance), compared as
// paths are (names without case, key values by their text, a string key's
// without the white space around it). A request without the header names
// nothing and never matches.
bool objectHeaderMatches(const std::string& header, const Req& req)
{
    std::string_view h = base::trimView(header);
    if (h.empty()) return false;
    if (req.operation != Req::INVOKE_METHOD)
        return normalizeNameSpace(String(std::string(h)))
            .equalsIgnoreCase(normalizeNameSpace(req.nameSpace));
    CIMObjectPath named;
    try
    {
        named = CIMObjectPath::parse(String(std::string(h)));
    }
    catch (const CIMException&)
    {
        return false;
    }
    CIMObjectPath addressed = req.objectPath;
    addressed.setHost(String());
    addressed.setNameSpace(req.nameSpace);
    named.setHost(String());
    return withTrimmedStringKeys(named) == withTrimmedStringKeys(addressed);
}

void answerWhole(CIMXMLServer::Answer& answer, const CIMXMLResponse& rsp)
{
    answer.write(rsp.encode().view());
}

}  // namespace

CIMXMLServer::Dispatcher makeCIMOperationDispatcher(const CIMOMHandleIFCRef& handle)
{
    return [handle](CIMXMLServer::Call& call, CIMXMLServer::Answer& answer)
    {
        // What the headers said, held against the request as it is read:
        // the first element that contradicts them ends the reading.
        struct HeaderFault
        {
            const char* cimError;
            std::string text;
        };
        auto contradiction = [&call](const Req& r, bool addressed) -> std::optional<HeaderFault>
        {
            if (r.isExport())
                return HeaderFault{"request-not-valid", "an export request is not an operation"};
            if (!r.operationName().equalsIgnoreCase(call.cimMethod.c_str()))
                return HeaderFault{"header-mismatch", "CIMMethod " + call.cimMethod +
                                                          " but the body calls " +
                                                          r.operationName().c_str()};
            if (addressed && !objectHeaderMatches(call.cimObject, r))
                return HeaderFault{"header-mismatch",
                                   "CIMObject " + call.cimObject + " but the body addresses " +
                                       (r.operation == Req::INVOKE_METHOD
                                            ? std::string(r.objectPath.toString().c_str())
                                            : std::string(r.nameSpace.c_str()))};
            return std::nullopt;
        };
        Req req;
        try
        {
            String body(std::move(call.body));
            call.body = std::string();
            req = Req::parse(body.view(),
                             [&contradiction](const Req& soFar, bool addressed)
                             {
                                 if (auto fault = contradiction(soFar, addressed)) throw *fault;
                             });
            if (auto fault = contradiction(req, true)) throw *fault;
        }
        catch (const CIMXMLException& e)
        {
            if (call.decoded) call.decoded();
            answer.fault(e.getHTTPStatus(), e.getCIMErrorHeader(), e.getDescription().c_str());
            return;
        }
        catch (const HeaderFault& fault)
        {
            if (call.decoded) call.decoded();
            answer.fault(400, fault.cimError, fault.text);
            return;
        }
        // The body's text is gone; what it decoded to is the request's.
        if (call.decoded) call.decoded();
        CIMXMLResponse rsp = CIMXMLResponse::forRequest(req);
        auto failed = [&](CIMException::ErrNoType code, const String& text)
        {
            if (!answer.restart())
            {
                answer.abort(code, text.c_str());
                return;
            }
            rsp = CIMXMLResponse::forRequest(req);
            rsp.setError(code, text);
            answerWhole(answer, rsp);
        };
        try
        {
            if (!req.invalidParameter.empty())
                WBEM_THROWCIMMSG(CIMException::INVALID_PARAMETER, req.invalidParameter);
            if (stream(*handle, req, answer)) return;
            run(*handle, req, rsp);
        }
        catch (const CIMException& e)
        {
            failed(e.getErrNo(), e.getMessage());
            return;
        }
        catch (const std::exception& e)
        {
            failed(CIMException::FAILED, e.what());
            return;
        }
        answerWhole(answer, rsp);
    };
}

}  // namespace wbem

/*
 * Runs a CIM method call through the provider registered for it. The call is admitted, the class
 * and its method declaration are looked up, and a provider is found. For a declared method, the
 * input is checked by checkInParameters and cast to the declared types before the provider runs. A
 * method the class does not declare can still be served, with its parameters passed on as given.
 * The caller's output array is replaced only after the provider has returned.
 */
#include "cimom/CIMOMEngine.h"
#include "cimom/detail/EngineImpl.h"
#include "cimom/detail/ProviderCalls.h"

namespace wbem
{

using E = CIMException;

namespace
{

// Every given parameter must be one the method declares, and every In
// parameter it declares Required must be given with a value; else
// INVALID_PARAMETER, before any provider sees the call.
void checkInParameters(const CIMClass& cls, const CIMMethod& method,
                       const CIMParamValueArray& inParams)
{
    static const CIMName required("Required");
    const CIMParameterArray& declared = method.getParameters();
    auto given = [&](const CIMName& name)
    {
        return std::find_if(inParams.begin(), inParams.end(),
                            [&](const CIMParamValue& pv) { return pv.getCIMName() == name; });
    };
    for (const auto& pv : inParams)
    {
        // Only the name is compared, not the direction, so naming a declared output parameter is
        // accepted here.
        if (std::none_of(declared.begin(), declared.end(),
                         [&](const CIMParameter& p) { return p.getName() == pv.getCIMName(); }))
        {
            WBEM_THROWCIMMSG(E::INVALID_PARAMETER, String("method ") + cls.getName() + "." +
                                                       method.getName().toString() +
                                                       " has no parameter " + pv.getName());
        }
    }
    for (const auto& decl : declared)
    {
        if (!decl.isIn() || !decl.hasTrueQualifier(required))
        {
            continue;
        }
        auto pv = given(decl.getName());
        // Absent and null count alike, while a value such as false passes. The end test must come
        // first, because the iterator may not be dereferenced when nothing was found.
        if (pv == inParams.end() || pv->getValue().isNull())
        {
            WBEM_THROWCIMMSG(E::INVALID_PARAMETER,
                             String("method ") + cls.getName() + "." + method.getName().toString() +
                                 " needs its required parameter " + decl.getName().toString());
        }
    }
}

}  // namespace

CIMValue CIMOMEngine::invokeMethod(const String& nsGiven, const CIMObjectPath& path,
                                   const String& methodName, const CIMParamValueArray& inParams,
                                   CIMParamValueArray& outParams)
{
    const String ns = m_impl->admit(CIMXMLRequest::INVOKE_METHOD, "invoke", nsGiven,
                                    path.getClassName(), methodName);
    const CIMClass cls = m_impl->requestClass(ns, path.getClassName());
    // A null method is not refused yet, since a provider may serve one the class does not declare.
    // Without a provider, it decides the error: METHOD_NOT_FOUND if undeclared,
    // METHOD_NOT_AVAILABLE if declared.
    const CIMMethod method = cls.getMethod(CIMName(methodName));
    auto route = m_impl->providers.methodProvider(ns, cls.getName(), methodName);
    if (!route)
    {
        if (method.isNull())
        {
            WBEM_THROWCIMMSG(E::METHOD_NOT_FOUND, String("Cannot find method: ") + methodName);
        }
        const String skipped = m_impl->providers.skippedPluginOf(cls.getName());
        WBEM_THROWCIMMSG(E::METHOD_NOT_AVAILABLE,
                         String("no provider serves ") + cls.getName() + "." + methodName +
                             (skipped.empty() ? String() : String(": ") + skipped));
    }
    CIMParamValueArray in;
    CIMParamValueArray out;
    if (method.isNull())
    {
        in = inParams;
        out = outParams;
    }
    else
    {
        // Must precede the loop, which looks up a declaration for each given name and relies on
        // there being one.
        checkInParameters(cls, method, inParams);
        for (const auto& pv : inParams)
        {
            CIMParameter decl = method.getParameter(pv.getCIMName());
            CIMValue v = pv.getValue();
            // Null values and values that already fit go through unchanged. A string given for a
            // uint32 parameter is cast, as is an array given for a scalar; if castTo throws, the
            // caller gets INVALID_PARAMETER naming the parameter.
            if (!v.isNull() && (decl.getDataType().getType() != v.getType() ||
                                decl.getDataType().isArray() != v.isArray()))
            {
                try
                {
                    v = v.castTo(decl.getDataType());
                }
                catch (const std::exception& e)
                {
                    WBEM_THROWCIMMSG(E::INVALID_PARAMETER,
                                     String("parameter ") + pv.getName() + ": " + e.what());
                }
            }
            in.push_back(CIMParamValue(pv.getCIMName(), v));
        }
        // Each declared output starts as a null entry, so one the provider leaves alone comes back
        // as null rather than missing.
        for (const auto& p : method.getOutParameters())
        {
            out.push_back(CIMParamValue(p.getName(), CIMValue(CIMNULL)));
        }
    }
    CIMValue rv;
    // The last argument is lower-cased so that spellings differing only in case give the same
    // string: "CIM_Foo.Start" becomes "cim_foo.start".
    m_impl->callProvider(
        route->name,
        [&] { rv = route->ifc->invokeMethod(m_impl->env, ns, path, methodName, in, out); },
        String(cls.getName() + "." + methodName).toLowerCase());
    // Assigned only after the call succeeded, so an exception leaves the caller's array as it was.
    outParams = out;
    return rv;
}

}  // namespace wbem

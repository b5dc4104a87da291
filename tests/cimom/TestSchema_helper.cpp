/*
 * Builds the CIM classes and indication subscriptions that the object manager tests work on. Small
 * builders turn names and types into parameters, methods and reference keys; installTestSchema
 * puts these together and creates the classes through the handle. subscribe needs that schema in
 * the same namespace, since it creates instances of the indication classes: filter and handler
 * first, then the subscription that holds their paths. Nothing is kept here between calls, and
 * nothing is caught, so an exception from the handle reaches the test.
 */
#include "CimomTestUtil.h"
#include "TestSchema.h"

using namespace wbem;

namespace cimomtest
{

namespace
{

// A parameter gets one direction qualifier, Out or In, not both. With array set its type has
// unlimited size: Received, declared with true, true, is an output array of strings, while Sum,
// with true alone, is a single output value.
CIMParameter param(const char* name, CIMDataType::Type t, bool out, bool array = false)
{
    CIMParameter p(name,
                   CIMDataType(t, array ? CIMDataType::SIZE_UNLIMITED : CIMDataType::SIZE_SINGLE));
    p.setQualifier(CIMQualifier(out ? "Out" : "In", CIMValue(true)));
    return p;
}

CIMMethod method(const char* name, CIMDataType::Type ret, std::initializer_list<CIMParameter> ps)
{
    CIMMethod m(name, CIMDataType(ret));
    for (const auto& p : ps)
    {
        m.addParameter(p);
    }
    return m;
}

// A type built from a class name is a reference to that class; setKey makes the reference part of
// the instance's identity.
CIMProperty refKey(const char* name, const char* cls)
{
    CIMProperty p(name, CIMDataType(CIMName(cls)));
    p.setKey(true);
    return p;
}

}  // namespace

// The order of the calls matters: a class that names a superclass comes after it, as Test_Sub does
// after Test_Base. Classes made before a failing call are not taken back.
void installTestSchema(CIMOMHandleIFC& h, const String& ns)
{
    h.createClass(
        ns, makeClass("Test_Base", "",
                      {prop("Id", CIMDataType::STRING, false, true),
                       prop("Count", CIMDataType::UINT32), prop("Note", CIMDataType::STRING)}));
    h.createClass(ns, makeClass("Test_Sub", "Test_Base", {prop("Extra", CIMDataType::STRING)}));
    h.createClass(ns, makeClass("Test_Stored", "", {prop("Id", CIMDataType::STRING, false, true)}));
    h.createClass(ns, makeClass("Test_Process", "",
                                {prop("Handle", CIMDataType::STRING, false, true),
                                 prop("Name", CIMDataType::STRING)}));
    h.createClass(ns, makeClass("Test_Broken", "", {prop("Id", CIMDataType::STRING, false, true)}));
    CIMClass calc = makeClass("Test_Calculator", "", {});
    calc.addMethod(method(
        "Add", CIMDataType::SINT32,
        {param("A", CIMDataType::UINT32, false), param("B", CIMDataType::UINT32, false),
         param("Sum", CIMDataType::UINT32, true), param("Message", CIMDataType::STRING, true)}));
    calc.addMethod(method(
        "Spawn", CIMDataType::SINT32,
        {param("Handle", CIMDataType::STRING, false), param("Name", CIMDataType::STRING, false)}));
    calc.addMethod(
        method("Kill", CIMDataType::SINT32, {param("Handle", CIMDataType::STRING, false)}));
    calc.addMethod(
        method("CallBack", CIMDataType::STRING, {param("Id", CIMDataType::STRING, false)}));
    calc.addMethod(
        method("Recurse", CIMDataType::UINT32, {param("Depth", CIMDataType::UINT32, false)}));
    calc.addMethod(method("Fail", CIMDataType::SINT32, {}));
    calc.addMethod(method("FailCIM", CIMDataType::SINT32, {}));
    calc.addMethod(method("FailEnumeration", CIMDataType::SINT32, {}));
    calc.addMethod(method("Exported", CIMDataType::UINT32,
                          {param("Received", CIMDataType::STRING, true, true)}));
    // Factor is built apart because param sets only the direction; Required has to be on it before
    // it goes into Scale.
    CIMParameter factor = param("Factor", CIMDataType::UINT32, false);
    factor.setQualifier(CIMQualifier("Required", CIMValue(true)));
    calc.addMethod(method("Scale", CIMDataType::UINT32, {factor}));
    calc.addMethod(method("Polls", CIMDataType::UINT32, {}));
    calc.addMethod(
        method("HangPoll", CIMDataType::UINT32, {param("Fifo", CIMDataType::STRING, false)}));
    calc.addMethod(
        method("FailPolls", CIMDataType::UINT32, {param("Count", CIMDataType::UINT32, false)}));
    calc.addMethod(method("Enumerations", CIMDataType::UINT32, {}));
    calc.addMethod(method("RepositoryCount", CIMDataType::UINT32, {}));
    calc.addMethod(method("WhoCalls", CIMDataType::STRING, {}));
    calc.addMethod(method("WhoCallsNested", CIMDataType::STRING, {}));
    calc.addMethod(
        method("Hang", CIMDataType::UINT32, {param("Fifo", CIMDataType::STRING, false)}));
    h.createClass(ns, calc);

    // These naming properties serve both the filter and the listener destination. The handler
    // classes get them by inheritance and so list only what they add.
    const std::initializer_list<CIMProperty> named = {
        prop("SystemCreationClassName", CIMDataType::STRING, false, true),
        prop("SystemName", CIMDataType::STRING, false, true),
        prop("CreationClassName", CIMDataType::STRING, false, true),
        prop("Name", CIMDataType::STRING, false, true)};
    CIMClass filter = makeClass("CIM_IndicationFilter", "", named);
    filter.addProperty(prop("Query", CIMDataType::STRING));
    filter.addProperty(prop("QueryLanguage", CIMDataType::STRING));
    filter.addProperty(prop("SourceNamespace", CIMDataType::STRING));
    h.createClass(ns, filter);
    h.createClass(ns, makeClass("CIM_ListenerDestination", "", named));
    h.createClass(ns, makeClass("CIM_IndicationHandler", "CIM_ListenerDestination",
                                {prop("Owner", CIMDataType::STRING)}));
    h.createClass(ns, makeClass("CIM_IndicationHandlerCIMXML", "CIM_IndicationHandler",
                                {prop("Destination", CIMDataType::STRING)}));
    // Declares no Destination, unlike CIM_IndicationHandlerCIMXML, so subscribe is called without
    // one for this class.
    h.createClass(ns, makeClass("Test_ExportHandler", "CIM_IndicationHandler", {}));
    // Both references are keys, so a subscription is identified by its pair of filter and handler.
    // Handler refers to the base class CIM_ListenerDestination, so a handler of either class fits.
    CIMClass sub = makeClass("CIM_IndicationSubscription", "", {});
    sub.addProperty(refKey("Filter", "CIM_IndicationFilter"));
    sub.addProperty(refKey("Handler", "CIM_ListenerDestination"));
    h.createClass(ns, sub);
}

CIMObjectPath subscribe(CIMOMHandleIFC& h, const String& ns, const String& name,
                        const String& query, const String& handlerClass, const String& destination)
{
    // Filter and handler get the same Name and differ by class. A second call with the same name
    // and namespace would name the same filter again, so each subscription needs its own name.
    auto named = [&](const String& cls)
    {
        // The braces are needed: with parentheses this line would declare a function i taking a
        // CIMName, not an instance.
        CIMInstance i{CIMName(cls)};
        i.setProperty("SystemCreationClassName", CIMValue(String("CIM_ComputerSystem")));
        i.setProperty("SystemName", CIMValue(String("localhost")));
        i.setProperty("CreationClassName", CIMValue(cls));
        i.setProperty("Name", CIMValue(name));
        return i;
    };
    CIMInstance filter = named("CIM_IndicationFilter");
    filter.setProperty("Query", CIMValue(query));
    filter.setProperty("QueryLanguage", CIMValue(String("WQL")));
    CIMObjectPath fp = h.createInstance(ns, filter);
    CIMInstance handler = named(handlerClass);
    if (!destination.empty())
    {
        handler.setProperty("Destination", CIMValue(destination));
    }
    CIMObjectPath hp = h.createInstance(ns, handler);
    CIMInstance s("CIM_IndicationSubscription");
    s.setProperty("Filter", CIMValue(fp));
    s.setProperty("Handler", CIMValue(hp));
    h.createInstance(ns, s);
    return hp;
}

}  // namespace cimomtest

// The daemon tests' stand-in for the central provider: a method provider of
// Orvane_KovoSMSInterface (namespace "kovo") that records every call as a
// DaemonTest_Call instance (sequence number, method, PolicyID,
// TriggerMessage, time) and writes the scheduler history as the real
// provider does. What a call returns is set per policy id by a
// DaemonTest_Answer instance in "kovo": Kind "value" (default, Result as
// sint32), "null" (no value), "text" (a string value), "fail" (a CIM
// error) or "hold" (the call is recorded, then waits, at most 60 s, until
// the test changes the answer's Kind, and answers by the new Kind); without
// one the call returns 0. A result other than 0 comes with the
// out-parameter ErrorMessage, as the central provider gives it, on two lines
// ("the stand-in failed" / "on purpose"). getClientID is no action: it answers the stored
// client ID (made when there is none), as the real provider does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "base/Clock.h"
#include "client-common/KovoStateData.h"
#include "client-common/PolicyQuery.h"
#include "wbem/CIMException.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CppMethodProviderIFC.h"
#include "wbem/ProviderRegistration.h"

using namespace wbem;

namespace
{
std::atomic<UInt32> g_sequence{0};

CIMInstance answerFor(const CIMOMHandleIFCRef& h, const String& policyID)
{
    CIMObjectPath p("DaemonTest_Answer", "kovo");
    p.setKeyValue("PolicyID", CIMValue(policyID));
    try
    {
        return h->getInstance("kovo", p);
    }
    catch (const CIMException&)
    {
        return CIMInstance(CIMNULL);
    }
}

String kindOf(const CIMInstance& answer)
{
    const CIMValue kindValue = answer ? answer.getPropertyValue("Kind") : CIMValue(CIMNULL);
    return kindValue.isNull() ? String("value") : kindValue.toString();
}

class InterfaceStandIn : public CppMethodProviderIFC
{
public:
    void getMethodProviderInfo(MethodProviderInfo& info) override
    {
        info.addInstrumentedClass("Orvane_KovoSMSInterface");
    }

    CIMValue invokeMethod(const ProviderEnvironmentIFCRef& env, const String&, const CIMObjectPath&,
                          const String& methodName, const CIMParamValueArray& in,
                          CIMParamValueArray& out) override
    {
        const CIMOMHandleIFCRef h = env->getCIMOMHandle();
        if (methodName.equalsIgnoreCase("getClientID"))
        {
            // As the central provider: the daemon may not store the first
            // client ID itself, this call makes it. Not an action.
            return CIMValue(OrvaneKovo::getClientID(h, OrvaneKovo::E_CURRENT_CLIENT_ID));
        }
        const CIMValue idValue = getParamValue(in, "PolicyID");
        const CIMValue triggerValue = getParamValue(in, "TriggerMessage");
        const String id = idValue.isNull() ? String() : idValue.toString();
        const base::DateTime now = base::getClock().now();

        CIMInstance call("DaemonTest_Call");
        call.setProperty("Sequence", CIMValue(UInt32(++g_sequence)));
        call.setProperty("Method", CIMValue(methodName));
        call.setProperty("PolicyID", CIMValue(id));
        call.setProperty("TriggerMessage",
                         triggerValue.isNull() ? CIMValue(String("<null>")) : triggerValue);
        call.setProperty("Time", CIMValue(CIMDateTime(now)));
        h->createInstance("kovo", call);

        CIMInstance answer = answerFor(h, id);
        String kind = kindOf(answer);
        // A held call waits on the test's change of the answer (bounded).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (kind == "hold" && std::chrono::steady_clock::now() < giveUp)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            answer = answerFor(h, id);
            kind = kindOf(answer);
        }
        Int32 result = 0;
        if (answer && !answer.getPropertyValue("Result").isNull())
            answer.getPropertyValue("Result").get(result);
        OrvaneKovo::saveToSchedulerHistory(h, id, now, result, "");
        if (kind == "fail") WBEM_THROWCIMMSG(CIMException::FAILED, "the test provider fails");
        if (kind == "null") return CIMValue(CIMNULL);
        if (kind == "text") return CIMValue(String("0"));
        if (result != 0)
        {
            const CIMValue message(String("the stand-in failed\non purpose"));
            auto declared = std::find_if(out.begin(), out.end(),
                                         [](const CIMParamValue& p)
                                         { return p.getName().equalsIgnoreCase("ErrorMessage"); });
            if (declared != out.end())
                declared->setValue(message);
            else
                out.push_back(CIMParamValue("ErrorMessage", message));
        }
        return CIMValue(result);
    }
};

}  // namespace

WBEM_PROVIDER_FACTORY(InterfaceStandIn, daemontest_interface)

// The object manager's test plug-in: one provider object serving
//   Test_Process      instances (a list kept here), polled for lifecycle
//                     indications (mustPoll 1 second);
//   Test_Calculator   methods: Add (in A, B; out Sum, Message), Spawn/Kill
//                     (change the Test_Process list; Spawn's Name, when
//                     given, renames a process), CallBack (nested calls
//                     into the object manager), Recurse (calls itself through
//                     the object manager), RepositoryCount (the repository
//                     handle), WhoCalls (the caller's identity as text),
//                     WhoCallsNested (WhoCalls through the handle), Hang (in
//                     Fifo: returns once a writer of that FIFO closes it;
//                     takes no cancel), Sleep (waits until it is cancelled),
//                     Sleepers (Sleep calls waiting now), Cancelled (Sleep
//                     calls ended by their cancel), RunChild (in PidFile: runs
//                     a child through base::Exec that writes its pid there
//                     and sleeps an hour),
//                     Fail/FailCIM (throw), FailEnumeration (the next
//                     Test_Process enumeration throws), Exported
//                     (what the export handler received), Polls (how often the
//                     object manager polled), FailPolls (in Count: that many
//                     next polls throw), HangPoll (in Fifo: the next poll
//                     waits as Hang does), Enumerations (how many
//                     Test_Process enumerations have ended);
//   Test_ExportHandler indication export (records what it receives: the
//                     classes, ":class origins" after a polled Test_Process
//                     that carries one, which an enumeration would not, and
//                     what a modification changed).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>

#include "base/Exec.h"
#include "base/ThreadCancelledException.h"
#include "base/ThreadImpl.h"
#include "base/Timeout.h"
#include "wbem/CIMException.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/CppIndicationExportProviderIFC.h"
#include "wbem/CppIndicationProviderIFC.h"
#include "wbem/CppMethodProviderIFC.h"
#include "wbem/CppPolledProviderIFC.h"
#include "wbem/CppReadOnlyInstanceProviderIFC.h"
#include "wbem/CppSimpleInstanceProviderIFC.h"
#include "wbem/ProviderRegistration.h"

using namespace wbem;

namespace
{

std::mutex g_mutex;                    // guards g_processes, g_exported
std::map<String, String> g_processes;  // Handle -> Name
StringArray g_exported;                // "<class>:<source class>" per indication
std::atomic<int> g_polls{0};
std::atomic<int> g_pollsToFail{0};
String g_pollFifo;  // guarded by g_mutex: the FIFO the next poll waits on
std::atomic<int> g_enumerations{0};
std::atomic<int> g_sleepers{0};   // Sleep calls waiting now
std::atomic<int> g_cancelled{0};  // Sleep calls ended by their cancel
std::atomic<bool> g_failEnumeration{false};

// Returns once a writer of the FIFO at PATH has come and closed it; takes
// no cancel.
void waitOnFifo(const String& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY);
    char c = 0;
    while (fd >= 0 && ::read(fd, &c, 1) > 0)
    {
    }
    if (fd >= 0) ::close(fd);
}

void setOut(CIMParamValueArray& out, const char* name, const CIMValue& v)
{
    for (auto& p : out)
    {
        if (CIMName(p.getName()) == CIMName(name))
        {
            p.setValue(v);
            return;
        }
    }
    throw std::runtime_error(std::string("Failed to locate parameter ") + name);
}

class TestProvider : public CppSimpleInstanceProviderIFC,
                     public CppReadOnlyInstanceProviderIFC,
                     public CppMethodProviderIFC,
                     public CppIndicationProviderIFC,
                     public CppIndicationExportProviderIFC,
                     public CppPolledProviderIFC
{
public:
    void getInstanceProviderInfo(InstanceProviderInfo& info) override
    {
        info.addInstrumentedClass("Test_Process");
    }

    void doSimpleEnumInstances(const ProviderEnvironmentIFCRef&, const String&,
                               const CIMClass& cimClass, CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag) override
    {
        if (g_failEnumeration.exchange(false))
        {
            ++g_enumerations;
            throw std::runtime_error("the process list cannot be read");
        }
        std::map<String, String> copy;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            copy = g_processes;
        }
        for (const auto& [handle, name] : copy)
        {
            CIMInstance inst = cimClass.newInstance();
            inst.setProperty("Handle", CIMValue(handle));
            inst.setProperty("Name", CIMValue(name));
            result.handle(inst);
        }
        ++g_enumerations;  // counted once the list was read and handed
    }

    void getMethodProviderInfo(MethodProviderInfo& info) override
    {
        info.addInstrumentedClass("Test_Calculator");
    }

    CIMValue invokeMethod(const ProviderEnvironmentIFCRef& env, const String& ns,
                          const CIMObjectPath& path, const String& methodName,
                          const CIMParamValueArray& in, CIMParamValueArray& out) override
    {
        if (methodName.equalsIgnoreCase("Add"))
        {
            UInt32 a = 0, b = 0;
            getParamValue(in, "A").get(a);
            getParamValue(in, "B").get(b);
            setOut(out, "Sum", CIMValue(UInt32(a + b)));
            setOut(out, "Message", CIMValue(String("added")));
            return CIMValue(Int32(0));
        }
        if (methodName.equalsIgnoreCase("Hang"))
        {
            // A call that never returns until the test lets it: opening the
            // FIFO blocks until a writer comes, reading it until it closes.
            waitOnFifo(getParamValue(in, "Fifo").toString());
            return CIMValue(UInt32(0));
        }
        if (methodName.equalsIgnoreCase("Sleep"))
        {
            ++g_sleepers;
            try
            {
                base::ThreadImpl::sleep(base::Timeout::infinite);
            }
            catch (const base::ThreadCancelledException&)
            {
                --g_sleepers;
                ++g_cancelled;
                throw;
            }
            --g_sleepers;
            return CIMValue(UInt32(0));
        }
        if (methodName.equalsIgnoreCase("Sleepers"))
            return CIMValue(UInt32(static_cast<UInt32>(g_sleepers.load())));
        if (methodName.equalsIgnoreCase("Cancelled"))
            return CIMValue(UInt32(static_cast<UInt32>(g_cancelled.load())));
        if (methodName.equalsIgnoreCase("RunChild"))
        {
            base::Exec::Options o;
            o.environment = base::StringArray{"PATH=/usr/bin:/bin"};
            const base::Exec::Result r = base::Exec::run(
                base::StringArray{"/bin/sh", "-c", "echo $$ > \"$1\"; exec sleep 3600", "sh",
                                  getParamValue(in, "PidFile").toString()},
                o);
            return CIMValue(UInt32(r.succeeded() ? 0 : 1));
        }
        if (methodName.equalsIgnoreCase("Spawn") || methodName.equalsIgnoreCase("Kill"))
        {
            String handle = getParamValue(in, "Handle").toString();
            std::lock_guard<std::mutex> lock(g_mutex);
            if (methodName.equalsIgnoreCase("Spawn"))
            {
                const CIMValue name = getParamValue(in, "Name");
                g_processes[handle] = name.isNull() ? String("proc-") + handle : name.toString();
            }
            else
            {
                g_processes.erase(handle);
            }
            return CIMValue(Int32(0));
        }
        if (methodName.equalsIgnoreCase("CallBack"))
        {
            // Nested calls: a repository write and read, and an enumeration
            // served by this same provider, all while this call is running.
            CIMOMHandleIFCRef h = env->getCIMOMHandle();
            CIMInstance stored("Test_Stored");
            stored.setProperty("Id", getParamValue(in, "Id"));
            h->createInstance(ns, stored);
            CIMObjectPath p("Test_Stored", ns);
            p.setKeyValue("Id", getParamValue(in, "Id"));
            CIMInstance back = h->getInstance(ns, p);
            CIMInstanceArray procs = h->enumInstancesA(ns, "Test_Process");
            CIMParamValueArray addOut;
            CIMValue sum = h->invokeMethod(
                ns, path, "Add",
                {CIMParamValue("A", CIMValue(UInt32(1))), CIMParamValue("B", CIMValue(UInt32(2)))},
                addOut);
            return CIMValue(String(back.getPropertyValue("Id").toString() + "/" +
                                   String(static_cast<UInt32>(procs.size())) + "/" +
                                   getParamValue(addOut, "Sum").toString()));
        }
        if (methodName.equalsIgnoreCase("WhoCalls"))
        {
            return CIMValue(env->getCaller().toString());
        }
        if (methodName.equalsIgnoreCase("WhoCallsNested"))
        {
            CIMParamValueArray none;
            return env->getCIMOMHandle()->invokeMethod(ns, path, "WhoCalls", {}, none);
        }
        if (methodName.equalsIgnoreCase("RepositoryCount"))
        {
            // The repository handle does not reach this provider's instances.
            return CIMValue(UInt32(static_cast<UInt32>(
                env->getRepositoryCIMOMHandle()->enumInstancesA(ns, "Test_Process").size())));
        }
        if (methodName.equalsIgnoreCase("Recurse"))
        {
            UInt32 depth = 0;
            getParamValue(in, "Depth").get(depth);
            if (depth == 0)
            {
                return CIMValue(UInt32(0));
            }
            CIMParamValueArray o;
            CIMValue v = env->getCIMOMHandle()->invokeMethod(
                ns, path, "Recurse", {CIMParamValue("Depth", CIMValue(UInt32(depth - 1)))}, o);
            UInt32 below = 0;
            v.get(below);
            return CIMValue(UInt32(below + 1));
        }
        if (methodName.equalsIgnoreCase("Fail"))
        {
            throw std::runtime_error("the test provider fails on purpose");
        }
        if (methodName.equalsIgnoreCase("FailEnumeration"))
        {
            g_failEnumeration = true;
            return CIMValue(Int32(0));
        }
        if (methodName.equalsIgnoreCase("FailCIM"))
        {
            WBEM_THROWCIMMSG(CIMException::ACCESS_DENIED, "refused on purpose");
        }
        if (methodName.equalsIgnoreCase("Exported"))
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            setOut(out, "Received", CIMValue(g_exported));
            return CIMValue(UInt32(g_exported.size()));
        }
        if (methodName.equalsIgnoreCase("Polls"))
        {
            return CIMValue(UInt32(static_cast<UInt32>(g_polls.load())));
        }
        if (methodName.equalsIgnoreCase("HangPoll"))
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_pollFifo = getParamValue(in, "Fifo").toString();
            return CIMValue(UInt32(0));
        }
        if (methodName.equalsIgnoreCase("FailPolls"))
        {
            UInt32 count = 0;
            getParamValue(in, "Count").get(count);
            g_pollsToFail = static_cast<int>(count);
            return CIMValue(UInt32(0));
        }
        if (methodName.equalsIgnoreCase("Enumerations"))
        {
            return CIMValue(UInt32(static_cast<UInt32>(g_enumerations.load())));
        }
        WBEM_THROWCIMMSG(CIMException::METHOD_NOT_FOUND,
                         String("Cannot find method: ") + methodName);
    }

    void getIndicationProviderInfo(IndicationProviderInfo& info) override
    {
        info.addInstrumentedClass("CIM_InstCreation", StringArray(), StringArray{"Test_Process"});
        info.addInstrumentedClass("CIM_InstDeletion", StringArray(), StringArray{"Test_Process"});
    }

    Int32 mustPoll(const ProviderEnvironmentIFCRef&, const WQLSelectStatement&, const String&,
                   const String&, const StringArray&) override
    {
        return 1;
    }

    StringArray getHandlerClassNames() override { return StringArray{"Test_ExportHandler"}; }

    void exportIndication(const ProviderEnvironmentIFCRef&, const String&, const CIMInstance&,
                          const CIMInstance& indication) override
    {
        CIMInstance source;
        indication.getPropertyValue("SourceInstance").get(source);
        String entry = indication.getClassName() + ":" + source.getClassName();
        const CIMPropertyArray props = source.getProperties();
        if (source.getClassName().equalsIgnoreCase("Test_Process") &&
            std::any_of(props.begin(), props.end(),
                        [](const CIMProperty& p) { return !p.getOriginClass().isNull(); }))
        {
            entry += ":class origins";
        }
        if (indication.getClassName().equalsIgnoreCase("CIM_InstModification"))
        {
            CIMInstance previous;
            indication.getPropertyValue("PreviousInstance").get(previous);
            // What changed: a process's Name, another instance's Count.
            const char* shown =
                source.getClassName().equalsIgnoreCase("Test_Process") ? "Name" : "Count";
            entry += ":" + previous.getPropertyValue(shown).toString() + "->" +
                     source.getPropertyValue(shown).toString();
        }
        std::lock_guard<std::mutex> lock(g_mutex);
        g_exported.push_back(entry);
    }

    Int32 getInitialPollingInterval(const ProviderEnvironmentIFCRef&) override { return 1; }
    Int32 poll(const ProviderEnvironmentIFCRef&) override
    {
        ++g_polls;
        String fifo;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            fifo.swap(g_pollFifo);
        }
        if (!fifo.empty()) waitOnFifo(fifo);
        if (const int left = g_pollsToFail.load(); left > 0)
        {
            g_pollsToFail = left - 1;
            throw std::runtime_error("the test provider's poll fails");
        }
        return 1;
    }
};

}  // namespace

WBEM_PROVIDER_FACTORY(TestProvider, cimomtest_provider)

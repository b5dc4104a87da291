// IndicationServer.h - subscriptions, lifecycle indications, polling and
// delivery of the engine.
//
// Provides: IndicationServer. The engine tells it about every committed
// instance change (created/modified/deleted) and every exported indication;
// it matches them against the subscriptions (CIM_IndicationSubscription
// instances joining a CIM_IndicationFilter to a handler) and queues one
// delivery per matching subscription on the handler's queue
// (DeliveryQueues: in order per handler, off the request thread, bounded
// retry, an error log line per dropped indication). The receiver an
// indication was matched and shaped for at raise time travels with it to
// the CIM-XML delivery, which drops it when the destination is no longer
// that receiver's (ACCESS_DENIED: not retried).
//
// Matching: the filter's SourceNamespace (or SourceNamespaces; else its own
// namespace) must name the namespace of the event (case ignored); the
// handler's receiver (its Owner, else the owner of the socket it delivers
// to: IndicationHost::hostReceiver) must be allowed to read the class of
// the event's source instance there, and the filter's condition sees, and
// the handler gets, the indication without what that receiver may not read
// (its secrets, also inside the embedded instances); the
// indication's class must be the filter's FROM class or derive from it; the
// WHERE condition is evaluated with ISA over the class hierarchy of the
// repository (the lifecycle classes are known even where schema/cim is not
// installed). The engine refuses a filter whose query does not parse when it
// is created; one stored before that is logged and ignored.
//
// Subscriptions are read from the repository when first needed and again
// after any change to an instance of a filter, handler or subscription
// class. On each reload the indication providers registered for a filter's
// indication class are told (activateFilter / deActivateFilter) and asked
// mustPoll for the classes they registered; a positive interval polls those
// classes (enumerations compared by object path: creation, deletion and
// modification indications; a lifecycle class that no subscription selects
// for the namespace is not looked for). Polled providers (CppPolledProviderIFC) run on
// the same timer thread, one poll at a time; a poll that throws is logged
// (once until its failure changes) and tried again after its last interval.
//
// Thread-safety: all members may be called from any thread. m_mutex guards
// the subscription cache and the activation set; m_timerMutex the timer
// queue. No lock is held while the host or a provider is called.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/Clock.h"
#include "cimom/Export.h"
#include "cimom/IndicationDeliveryIFC.h"
#include "cimom/detail/DeliveryQueues.h"
#include "cimom/detail/ProviderRegistry.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CallerIdentity.h"
#include "wbem/LogRateLimiter.h"
#include "wbem/ProviderEnvironmentIFC.h"
#include "wbem/WQLSelectStatement.h"

namespace wbem::cimom_detail
{

// What the server needs of the engine.
class IndicationHost
{
public:
    virtual ~IndicationHost() = default;
    // Deep enumeration through the normal routing; throws CIMException.
    virtual CIMInstanceArray hostEnumInstances(const String& ns, const String& cls) = 0;
    // A poll's enumeration: every instance of cls in ns (deep), complete as
    // its provider or the repository gives it (class origins kept), handed
    // to each in order on this thread, the providers' calls run here too;
    // throws CIMException. What an enumeration of the engine itself gives is
    // such an instance without its class origins.
    virtual void hostPollInstances(const String& ns, const String& cls,
                                   const std::function<void(const CIMInstance&)>& each) = 0;
    virtual CIMInstance hostGetInstance(const String& ns, const CIMObjectPath& path) = 0;
    virtual bool hostIsA(const String& ns, const String& cls, const String& base) = 0;
    virtual StringArray hostNameSpaces() = 0;
    virtual ProviderEnvironmentIFCRef hostEnvironment() = 0;
    virtual const ProviderRegistry& hostProviders() = 0;
    // Whether a CIM-XML handler may deliver to its destination now (the
    // access policy's rule for the handler's Owner); false with the reason.
    virtual bool hostDestinationAllowed(const CIMInstance& handler, const String& destination,
                                        String& why) = 0;
    // Who receives what HANDLER delivers (AccessPolicy::receiverOf); empty
    // with the reason in WHY when that cannot be told (no socket there).
    virtual std::optional<CallerIdentity> hostReceiver(const CIMInstance& handler, String& why) = 0;
    // INDICATION, raised in ns, as RECEIVER may read it: null when it may
    // not read the class of its source instance (or, without one, of the
    // indication) in ns; else without the secret properties of the
    // indication and of the instances it embeds, as the read paths leave
    // them out.
    virtual CIMInstance hostVisibleTo(const CallerIdentity& receiver, const String& ns,
                                      const CIMInstance& indication) = 0;
};

class CIMOM_API IndicationServer
{
public:
    IndicationServer(IndicationHost& host, DeliveryQueues::Options delivery);
    ~IndicationServer();

    void setDelivery(const IndicationDeliveryIFCRef& delivery);

    void instanceCreated(const String& ns, const CIMInstance& inst);
    void instanceModified(const String& ns, const CIMInstance& previous, const CIMInstance& now);
    void instanceDeleted(const String& ns, const CIMInstance& inst);
    void exportIndication(const String& ns, const CIMInstance& indication);

    // Reads subscriptions, activates filters, starts polling and the polled
    // providers. Called once the providers are loaded.
    void start();
    [[nodiscard]] bool flush(std::chrono::milliseconds timeout);
    void shutdown();

    // A lifecycle indication of class cls about inst.
    static CIMInstance makeLifecycle(const String& cls, const String& ns, const CIMInstance& inst,
                                     const CIMInstance& previous);

    // What a filter instance asks for: its parsed query and the namespaces
    // it watches (SourceNamespaces and SourceNamespace, else the filter's
    // own namespace). Throws CIMException QUERY_LANGUAGE_NOT_SUPPORTED or
    // INVALID_QUERY (a missing query is an empty one).
    struct FilterSpec
    {
        WQLSelectStatement statement;
        StringArray sourceNamespaces;
    };
    static FilterSpec readFilter(const CIMInstance& filter, const String& filterNs);

    // The activations in previous and not in active (those to deactivate).
    static std::set<std::pair<String, String>> goneActivations(
        const std::set<std::pair<String, String>>& previous,
        const std::set<std::pair<String, String>>& active);

private:
    struct Subscription
    {
        String key;        // namespace + subscription path
        String nameSpace;  // of the subscription
        WQLSelectStatement filter;
        String filterNs;
        StringArray sourceNamespaces;
        CIMInstance handler;
        String handlerNs;
        String handlerKey;
    };
    struct Poll
    {
        String nameSpace;
        String className;
        int interval = 0;
        bool primed = false;
        // The last snapshot by the instances' identity texts
        // (CIMObjectPath::identityText), each made once per poll.
        std::map<std::string, CIMInstance> last;
    };
    struct Timer
    {
        // On base::systemClock(): the timer thread waits on a condition
        // variable, which runs in real time whatever clock a test installs.
        base::Clock::MonotonicTime due;
        std::function<int()> task;  // returns seconds to the next run, 0 = stop
    };

    void noteChange(const String& ns, const CIMInstance& inst);
    std::vector<Subscription> subscriptions();
    bool hasSubscriptions();
    // reload: re-reads the subscriptions and brings activations and polls in
    // line, in the steps below (each logs and skips what fails, and goes on).
    void reload();
    struct Activations
    {
        std::set<std::pair<String, String>> active;  // (subscription key, provider)
        std::map<String, Poll> polls;                // wanted, by ns + class
    };
    // Every subscription of every namespace whose filter and handler can be
    // read; the others are logged and left out.
    std::vector<Subscription> readSubscriptions();
    // Tells indication providers about filters not in previous (authorize,
    // activate) and asks every matching one mustPoll.
    Activations activateFilters(const std::vector<Subscription>& subs,
                                const std::set<std::pair<String, String>>& previous);
    static void wantPoll(std::map<String, Poll>& polls, const String& ns, const String& className,
                         Int32 interval);
    void deactivateFilters(const std::set<std::pair<String, String>>& gone);
    // Makes subs and next current; returns the keys of polls new to it.
    std::vector<String> install(std::vector<Subscription> subs, Activations next);
    void raise(const String& ns, const CIMInstance& indication);
    // Whether sub takes indications of class cls raised in ns (eventNs: its
    // nsKey): its source namespaces name ns and its filter selects cls or a
    // base of it. Its condition and its receiver are raise's to check.
    bool selects(const Subscription& sub, const String& ns, const String& eventNs,
                 const String& cls);
    // Which lifecycle indications of ns some subscription selects.
    struct Lifecycles
    {
        bool creation = false;
        bool modification = false;
        bool deletion = false;
    };
    Lifecycles selectedLifecycles(const String& ns);
    // Queues INDICATION, shaped for RECEIVER, on the handler's queue; a
    // CIM-XML delivery goes only to that receiver.
    void deliver(const Subscription& sub, const CallerIdentity& receiver,
                 const CIMInstance& indication);
    bool isA(const String& ns, const String& cls, const String& base);
    void schedule(std::chrono::seconds delay, std::function<int()> task);
    void timerLoop();
    int runPoll(const String& key);

    // Says one dropped indication, rate-bounded (declared before m_queues,
    // whose drops it writes until the queues are gone).
    void logDropped(const String& line, const String& why);

    IndicationHost& m_host;
    // Dropped indications come in bursts (every instance of one policy
    // update while the listener is stopped): per minute, the first for a
    // listener that is not running (at info) and the first ten for any other
    // reason (at error) are written, the rest counted in one line.
    wbem::LogRateLimiter m_noListenerLog{1, 1, std::chrono::minutes(1)};
    wbem::LogRateLimiter m_dropLog{1, 10, std::chrono::minutes(1)};
    DeliveryQueues m_queues;
    std::atomic<bool> m_dirty{true};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_stopping{false};

    std::mutex m_mutex;  // guards the members below up to m_timerMutex
    std::vector<Subscription> m_subs;
    IndicationDeliveryIFCRef m_delivery;
    std::set<std::pair<String, String>> m_active;  // (subscription key, provider)
    std::map<String, Poll> m_polls;                // by ns + class

    std::mutex m_reloadMutex;  // one reload at a time

    std::mutex m_timerMutex;  // guards m_timers
    std::condition_variable m_timerCond;
    std::vector<Timer> m_timers;
    std::thread m_timerThread;
};

}  // namespace wbem::cimom_detail

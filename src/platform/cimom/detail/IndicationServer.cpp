/*
 * Turns instance changes, provider events and poll results into indications and hands them to the
 * handlers whose subscriptions select them. Subscriptions are read lazily: a change to one marks
 * the set dirty, and reload reads it again, activates and deactivates provider filters and
 * installs the polls. Every indication goes through raise, which picks the subscriptions, cuts the
 * indication down to what the receiver may see, evaluates the query and queues the delivery. One
 * timer thread runs all polls, and m_queues does the sending. No provider is called with m_mutex
 * held, because a provider may itself raise an indication, which takes that mutex.
 */
#include "cimom/detail/IndicationServer.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <memory>
#include <string>

#include "base/AsciiText.h"
#include "base/Clock.h"
#include "base/Logger.h"
#include "base/ThreadCancelledException.h"
#include "cimom/NameSpaceName.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"

namespace wbem::cimom_detail
{

namespace
{

const base::Logger& logger()
{
    static const base::Logger l("cimom.indications");
    return l;
}

// A namespace name to compare by: its one spelling, without case.
String nsKey(const String& ns) { return normalizeNameSpace(ns).toLowerCase(); }

using base::describe;

// Shared by all servers of the process and raised before use, so the first identifier is 1; it
// starts again with each process.
std::atomic<UInt64> g_indicationId{0};

// Set while this thread reloads subscriptions: a provider called during the
// reload that changes instances must not start another one on this thread.
thread_local bool t_inReload = false;

// Now on the clock in force (base::getClock(), so a test clock and the offset file), in UTC.
CIMDateTime currentTime()
{
    const base::DateTime now = base::getClock().now();
    const std::time_t seconds = now.get();
    // gmtime_r fills a local structure, so threads do not share a result. It counts years from
    // 1900 and months from 0: 124 and 0 mean January 2024, hence the additions below.
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    return CIMDateTime::fromFields(
        static_cast<UInt32>(tm.tm_year + 1900), static_cast<UInt32>(tm.tm_mon + 1),
        static_cast<UInt32>(tm.tm_mday), static_cast<UInt32>(tm.tm_hour),
        static_cast<UInt32>(tm.tm_min), static_cast<UInt32>(tm.tm_sec), now.getMicrosecond(), 0);
}

}  // namespace

// The queues report an indication they give up on through this callback. The reason is passed
// twice: inside the line to log, and alone, since logDropped chooses level and limit by it.
IndicationServer::IndicationServer(IndicationHost& host, DeliveryQueues::Options delivery)
    : m_host(host),
      m_queues(delivery,
               [this](const std::string& key, const std::string& what, const std::string& why)
               {
                   logDropped(String("dropped indication ") + String(what) + " for handler " +
                                  String(key) + ": " + String(why),
                              String(why));
               })
{
}

void IndicationServer::logDropped(const String& line, const String& why)
{
    // A listener that is not running (its daemon stopped: nothing at its
    // path) is a state, not a fault of the object manager; a link or another
    // file where its socket should be is refused, and stays an error.
    const bool noListener = why.indexOf("no socket at that path") != String::npos &&
                            why.indexOf("no socket at that path (") == String::npos;
    // Each kind has its own limiter, so a flood of absent listeners does not use up the lines
    // meant for real errors.
    wbem::LogRateLimiter& limit = noListener ? m_noListenerLog : m_dropLog;
    std::size_t dropped = 0;
    // When a line is admitted, dropped tells how many were held back since the last one; they are
    // reported in front of the text, so no loss goes uncounted.
    if (!limit.admit(0, base::getClock().monotonic(), dropped)) return;
    String text = line;
    if (dropped > 0)
        text = String(std::to_string(dropped).c_str()) +
               " more indications of this kind were dropped since its last line (not logged); " +
               text;
    if (noListener)
        BASE_LOG_INFO(logger(), text);
    else
        BASE_LOG_ERROR(logger(), text);
}

IndicationServer::~IndicationServer() { shutdown(); }

void IndicationServer::setDelivery(const IndicationDeliveryIFCRef& delivery)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delivery = delivery;
}

// Builds the indication for one change. Only a modification passes a previous instance; creation
// and deletion pass a null one, and PreviousInstance is then left unset.
CIMInstance IndicationServer::makeLifecycle(const String& cls, const String& ns,
                                            const CIMInstance& inst, const CIMInstance& previous)
{
    CIMInstance ind{CIMName(cls)};
    ind.setProperty("IndicationIdentifier", CIMValue(String(++g_indicationId)));
    ind.setProperty("IndicationTime", CIMValue(currentTime()));
    ind.setProperty("SourceInstance", CIMValue(inst));
    ind.setProperty("SourceNamespace", CIMValue(nsKey(ns).empty() ? ns : String(ns)));
    ind.setProperty("SourceInstanceModelPath", CIMValue(CIMObjectPath(String(), inst).toString()));
    if (!previous.isNull())
    {
        ind.setProperty("PreviousInstance", CIMValue(previous));
    }
    return ind;
}

bool IndicationServer::isA(const String& ns, const String& cls, const String& base)
{
    return m_host.hostIsA(ns, cls, base);
}

void IndicationServer::noteChange(const String& ns, const CIMInstance& inst)
{
    const String cls = inst.getClassName();
    if (isA(ns, cls, "CIM_IndicationSubscription") || isA(ns, cls, "CIM_IndicationFilter") ||
        isA(ns, cls, "CIM_ListenerDestination") || isA(ns, cls, "CIM_IndicationHandler"))
    {
        // The mark is set even when no reload can run now, before start or during a reload on this
        // thread. The next hasSubscriptions or subscriptions call outside a reload then picks the
        // change up.
        m_dirty = true;
        if (m_started && !t_inReload)
        {
            reload();
        }
    }
}

void IndicationServer::instanceCreated(const String& ns, const CIMInstance& inst)
{
    // The change is noted before anyone asks for subscriptions, so a subscription just created is
    // already in force when its own creation is raised. The check that follows saves building an
    // indication nobody would receive.
    noteChange(ns, inst);
    if (hasSubscriptions())
    {
        raise(ns, makeLifecycle("CIM_InstCreation", ns, inst, CIMInstance(CIMNULL)));
    }
}

void IndicationServer::instanceModified(const String& ns, const CIMInstance& previous,
                                        const CIMInstance& now)
{
    noteChange(ns, now);
    if (hasSubscriptions())
    {
        raise(ns, makeLifecycle("CIM_InstModification", ns, now, previous));
    }
}

void IndicationServer::instanceDeleted(const String& ns, const CIMInstance& inst)
{
    noteChange(ns, inst);
    if (hasSubscriptions())
    {
        raise(ns, makeLifecycle("CIM_InstDeletion", ns, inst, CIMInstance(CIMNULL)));
    }
}

void IndicationServer::exportIndication(const String& ns, const CIMInstance& indication)
{
    if (indication.isNull())
    {
        WBEM_THROWCIMMSG(CIMException::INVALID_PARAMETER, "null indication");
    }
    raise(ns, indication);
}

bool IndicationServer::hasSubscriptions()
{
    // A thread that is inside a reload gets the set installed before it; starting another reload
    // there would wait for m_reloadMutex, which the thread itself holds.
    if (m_dirty && !t_inReload)
    {
        reload();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_subs.empty();
}

std::vector<IndicationServer::Subscription> IndicationServer::subscriptions()
{
    if (m_dirty && !t_inReload)
    {
        reload();
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_subs;
}

// Brings subscriptions, provider filters and polls in line with the stored instances. Reloads run
// one at a time. New filters are activated before old ones are withdrawn, and the new set becomes
// visible to other threads only in install, after the providers have been told.
void IndicationServer::reload()
{
    std::lock_guard<std::mutex> reloadLock(m_reloadMutex);
    // The mark is cleared before reading, not after: a change that arrives during the read sets it
    // again and causes another reload. Of two threads that wait here for the same change, the
    // second finds the mark clear and returns.
    if (!m_dirty.exchange(false))
    {
        return;
    }
    t_inReload = true;
    // Resets the flag on every way out. If an exception left it set, this thread would never
    // reload again.
    struct Leave
    {
        ~Leave() { t_inReload = false; }
    } leave;
    std::vector<Subscription> subs = readSubscriptions();
    std::set<std::pair<String, String>> previous;
    {
        // The active set is copied, so the mutex is free again while providers are called.
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = m_active;
    }
    Activations next = activateFilters(subs, previous);
    deactivateFilters(goneActivations(previous, next.active));
    // Only polls that are new get a timer. Those that continue already have one, and a second
    // would poll them twice.
    for (const auto& key : install(std::move(subs), std::move(next)))
    {
        // The first run takes the initial snapshot right away.
        schedule(std::chrono::seconds(0), [this, key] { return runPoll(key); });
    }
}

// Throws for an unknown query language or a query that does not parse; readSubscriptions then
// leaves out that one subscription.
IndicationServer::FilterSpec IndicationServer::readFilter(const CIMInstance& filter,
                                                          const String& filterNs)
{
    FilterSpec spec;
    const CIMValue lang = filter.getPropertyValue("QueryLanguage");
    if (!lang.isNull())
    {
        WQLSelectStatement::checkQueryLanguage(lang.toString());
    }
    const CIMValue query = filter.getPropertyValue("Query");
    spec.statement = WQLSelectStatement::parse(query.isNull() ? String() : query.toString());
    const CIMValue one = filter.getPropertyValue("SourceNamespace");
    const CIMValue many = filter.getPropertyValue("SourceNamespaces");
    // Both properties count together: SourceNamespaces {a, b} with SourceNamespace c gives a, b
    // and c. With neither, the filter watches the namespace it is stored in.
    if (!many.isNull() && many.isArray())
    {
        many.get(spec.sourceNamespaces);
    }
    if (!one.isNull() && !one.toString().empty())
    {
        spec.sourceNamespaces.push_back(one.toString());
    }
    if (spec.sourceNamespaces.empty())
    {
        spec.sourceNamespaces.push_back(filterNs);
    }
    return spec;
}

std::vector<IndicationServer::Subscription> IndicationServer::readSubscriptions()
{
    std::vector<Subscription> subs;
    for (const auto& ns : m_host.hostNameSpaces())
    {
        CIMInstanceArray found;
        try
        {
            found = m_host.hostEnumInstances(ns, "CIM_IndicationSubscription");
        }
        catch (const CIMException&)
        {
            continue;  // no subscription class in this namespace
        }
        for (const auto& s : found)
        {
            Subscription sub;
            sub.nameSpace = ns;
            // The namespace is part of the key, because the same path can exist in several
            // namespaces.
            sub.key = nsKey(ns) + ":" + CIMObjectPath(String(), s).toString();
            try
            {
                CIMObjectPath fp, hp;
                s.getPropertyValue("Filter").get(fp);
                s.getPropertyValue("Handler").get(hp);
                // A reference that names no namespace is looked up beside the subscription.
                sub.filterNs = fp.getNameSpace().empty() ? ns : fp.getNameSpace();
                sub.handlerNs = hp.getNameSpace().empty() ? ns : hp.getNameSpace();
                const CIMInstance filter = m_host.hostGetInstance(sub.filterNs, fp);
                sub.handler = m_host.hostGetInstance(sub.handlerNs, hp);
                sub.handlerKey =
                    nsKey(sub.handlerNs) + ":" + CIMObjectPath(String(), sub.handler).toString();
                FilterSpec spec = readFilter(filter, sub.filterNs);
                sub.filter = std::move(spec.statement);
                sub.sourceNamespaces = std::move(spec.sourceNamespaces);
            }
            catch (...)
            {
                // One broken subscription, such as one whose filter has been deleted, is logged
                // and skipped, so that the others keep working.
                BASE_LOG_ERROR(logger(), String("ignoring subscription ") + sub.key + ": " +
                                             describe(std::current_exception()));
                continue;
            }
            subs.push_back(std::move(sub));
        }
    }
    return subs;
}

// Offers each filter to the indication providers that could produce matching events and collects
// the polls they ask for. Returns the full wanted state, not just the changes; reload compares it
// with the previous one.
IndicationServer::Activations IndicationServer::activateFilters(
    const std::vector<Subscription>& subs, const std::set<std::pair<String, String>>& previous)
{
    Activations next;
    const auto routes = m_host.hostProviders().indicationProviders();
    ProviderEnvironmentIFCRef env = m_host.hostEnvironment();
    for (const auto& sub : subs)
    {
        const String eventType = sub.filter.getClassName();
        for (const auto& route : routes)
        {
            // Either direction counts. A filter on CIM_InstIndication concerns a provider of
            // CIM_InstCreation, and a filter on CIM_InstCreation concerns a provider registered
            // for CIM_InstIndication, which may send creations among others.
            if (!isA(sub.filterNs, route.indicationClass, eventType) &&
                !isA(sub.filterNs, eventType, route.indicationClass))
            {
                continue;
            }
            for (const auto& srcNs : sub.sourceNamespaces)
            {
                // A provider registered without namespaces serves them all.
                if (!route.namespaces.empty() &&
                    std::none_of(route.namespaces.begin(), route.namespaces.end(),
                                 [&](const String& n) { return nsKey(n) == nsKey(srcNs); }))
                {
                    continue;
                }
                // One activation is a subscription in one source namespace, paired with a provider
                // and its indication class. deactivateFilters compares the second half as text, so
                // both places must build it alike.
                auto key = std::make_pair(sub.key + "|" + nsKey(srcNs),
                                          route.name + "|" + route.indicationClass);
                next.active.insert(key);
                try
                {
                    // A pair that was active before is not authorised or activated again; an
                    // unrelated change to another subscription thus leaves its provider
                    // undisturbed.
                    if (!previous.count(key))
                    {
                        route.ifc->authorizeFilter(env, sub.filter, eventType, srcNs, route.classes,
                                                   String());
                        route.ifc->activateFilter(env, sub.filter, eventType, srcNs, route.classes,
                                                  true);
                    }
                    // This is asked at every reload, also for filters already active, because
                    // install removes any poll that is missing from the new map.
                    const Int32 interval =
                        route.ifc->mustPoll(env, sub.filter, eventType, srcNs, route.classes);
                    for (const auto& c : route.classes)
                    {
                        wantPoll(next.polls, srcNs, c, interval);
                    }
                }
                catch (...)
                {
                    BASE_LOG_ERROR(logger(), String("indication provider ") + route.name +
                                                 " refused filter " + sub.key + ": " +
                                                 describe(std::current_exception()));
                }
            }
        }
    }
    return next;
}

void IndicationServer::wantPoll(std::map<String, Poll>& polls, const String& ns,
                                const String& className, Int32 interval)
{
    // Zero or less means that the provider needs no polling for this filter.
    if (interval <= 0)
    {
        return;
    }
    Poll& p = polls[nsKey(ns) + ":" + String(className).toLowerCase()];
    p.nameSpace = ns;
    p.className = className;
    // Subscriptions share one poll per namespace and class, and the shortest interval wins:
    // requests for 60, 30 and 45 seconds give 30. An interval of 0 marks an entry just made, which
    // takes the first request as it is.
    p.interval = p.interval == 0 ? interval : std::min(p.interval, static_cast<int>(interval));
}

std::set<std::pair<String, String>> IndicationServer::goneActivations(
    const std::set<std::pair<String, String>>& previous,
    const std::set<std::pair<String, String>>& active)
{
    std::set<std::pair<String, String>> gone;
    // set_difference needs both ranges sorted alike, which std::set ensures. From previous {A, B}
    // and active {B, C} it yields {A}.
    std::set_difference(previous.begin(), previous.end(), active.begin(), active.end(),
                        std::inserter(gone, gone.end()));
    return gone;
}

void IndicationServer::deactivateFilters(const std::set<std::pair<String, String>>& gone)
{
    if (gone.empty())
    {
        return;
    }
    const auto routes = m_host.hostProviders().indicationProviders();
    ProviderEnvironmentIFCRef env = m_host.hostEnvironment();
    for (const auto& key : gone)
    {
        for (const auto& route : routes)
        {
            // The provider is found again by name and class. If it is no longer registered, no
            // route matches and nothing is called.
            if (key.second != route.name + "|" + route.indicationClass)
            {
                continue;
            }
            try
            {
                route.ifc->deActivateFilter(env, WQLSelectStatement(), route.indicationClass,
                                            String(), route.classes, true);
            }
            catch (...)
            {
                // A provider that fails here does not keep the others from being told.
                BASE_LOG_ERROR(logger(), String("indication provider ") + route.name +
                                             " failed to deactivate a filter: " +
                                             describe(std::current_exception()));
            }
        }
    }
}

// Swaps in the new state under one lock, so other threads see subscriptions and polls change
// together. Returns the keys of polls that did not exist before.
std::vector<String> IndicationServer::install(std::vector<Subscription> subs, Activations next)
{
    std::vector<String> newPolls;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_subs = std::move(subs);
    m_active = std::move(next.active);
    for (auto it = m_polls.begin(); it != m_polls.end();)
    {
        // The timer of a removed poll is not looked for: at its next run runPoll misses the key
        // and returns 0, which ends it.
        it = next.polls.count(it->first) ? std::next(it) : m_polls.erase(it);
    }
    for (auto& [key, p] : next.polls)
    {
        auto it = m_polls.find(key);
        if (it == m_polls.end())
        {
            m_polls.emplace(key, std::move(p));
            newPolls.push_back(key);
        }
        else
        {
            // A poll that continues keeps its snapshot, so no change is missed over a reload. The
            // new interval applies once its next run has ended.
            it->second.interval = p.interval;
        }
    }
    return newPolls;
}

// Polls one class and raises an indication for each difference from the last snapshot. Returns the
// seconds until the next run, or 0 to end the timer. The provider runs without the mutex, so the
// entry may vanish meanwhile and is looked up again each time the mutex is retaken.
int IndicationServer::runPoll(const String& key)
{
    Poll current;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_polls.find(key);
        if (it == m_polls.end())
        {
            return 0;  // no longer wanted
        }
        // Only this task reads and replaces the snapshot: take it, not a copy.
        current.nameSpace = it->second.nameSpace;
        current.className = it->second.className;
        current.interval = it->second.interval;
        current.primed = it->second.primed;
        current.last = std::move(it->second.last);
    }
    std::map<std::string, CIMInstance> now;
    try
    {
        m_host.hostPollInstances(
            current.nameSpace, current.className,
            [&](const CIMInstance& inst)
            { now.emplace(CIMObjectPath(String(), inst).identityText(), inst); });
    }
    catch (...)
    {
        BASE_LOG_ERROR(logger(), String("polling ") + current.className + " in " +
                                     current.nameSpace +
                                     " failed: " + describe(std::current_exception()));
        // The snapshot stays the one to compare the next poll with.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_polls.find(key);
        if (it == m_polls.end())
        {
            return 0;
        }
        // Without putting it back, the moved-out snapshot would be empty and the next good poll
        // would report every instance as created.
        it->second.last = std::move(current.last);
        return it->second.interval;
    }
    // The first successful poll has nothing to compare with and only records the snapshot;
    // otherwise every existing instance would be announced as new.
    if (current.primed)
    {
        // Asked once per poll, so that changes no subscription selects are neither compared nor
        // built.
        const Lifecycles wanted = selectedLifecycles(current.nameSpace);
        const String& ns = current.nameSpace;
        // The snapshot holds the instances as polled; an indication carries
        // one as an enumeration of the engine gives it.
        auto given = [](const CIMInstance& polled) { return polled.clone(true, false); };
        for (const auto& [path, inst] : now)
        {
            // With a snapshot {a, b} and a poll that gives {b changed, c}, this loop raises a
            // modification of b and a creation of c, and the next loop a deletion of a.
            auto old = current.last.find(path);
            if (old == current.last.end())
            {
                if (wanted.creation)
                    raise(ns,
                          makeLifecycle("CIM_InstCreation", ns, given(inst), CIMInstance(CIMNULL)));
            }
            else if (wanted.modification && !old->second.propertiesAreEqualTo(inst))
            {
                raise(ns,
                      makeLifecycle("CIM_InstModification", ns, given(inst), given(old->second)));
            }
        }
        for (const auto& [path, inst] : current.last)
        {
            if (wanted.deletion && !now.count(path))
            {
                raise(ns, makeLifecycle("CIM_InstDeletion", ns, given(inst), CIMInstance(CIMNULL)));
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_polls.find(key);
    if (it == m_polls.end())
    {
        return 0;
    }
    it->second.last = std::move(now);
    it->second.primed = true;
    // The interval is read from the entry, not from the copy, since a reload may have changed it
    // during the poll.
    return it->second.interval;
}

// Gives one indication to every subscription that selects it. Failing to read the subscriptions is
// logged and not thrown, so a change that has already happened does not fail for its caller.
void IndicationServer::raise(const String& ns, const CIMInstance& indication)
{
    if (m_stopping)
    {
        return;
    }
    std::vector<Subscription> subs;
    try
    {
        subs = subscriptions();
    }
    catch (...)
    {
        BASE_LOG_ERROR(logger(),
                       String("cannot read subscriptions: ") + describe(std::current_exception()));
        return;
    }
    const String cls = indication.getClassName();
    const String eventNs = nsKey(ns);
    for (const auto& sub : subs)
    {
        // The checks run in a fixed order: namespace and class, then the receiver, then what that
        // receiver may see, then the query.
        if (!selects(sub, ns, eventNs, cls))
        {
            continue;
        }
        // A class may be known in the namespace of the event or only in that of the filter; either
        // answer is enough.
        auto isa = [&](const String& c, const String& b)
        { return isA(ns, c, b) || isA(sub.filterNs, c, b); };
        String why;
        const std::optional<CallerIdentity> receiver = m_host.hostReceiver(sub.handler, why);
        if (!receiver)
        {
            logDropped(
                String("dropped indication ") + cls + " for handler " + sub.handlerKey + ": " + why,
                why);
            continue;
        }
        const CIMInstance visible = m_host.hostVisibleTo(*receiver, ns, indication);
        // The query sees the reduced indication. Evaluated on the full one, a match could reveal
        // the value of a property that the receiver is not allowed to read.
        if (!visible || !sub.filter.evaluate(visible, isa))
        {
            continue;
        }
        deliver(sub, *receiver, visible);
    }
}

// Namespaces must match exactly, apart from spelling: a filter on root does not select events from
// root/x. The query's conditions are not evaluated here, only its class.
bool IndicationServer::selects(const Subscription& sub, const String& ns, const String& eventNs,
                               const String& cls)
{
    return std::any_of(sub.sourceNamespaces.begin(), sub.sourceNamespaces.end(),
                       [&](const String& n) { return nsKey(n) == eventNs; }) &&
           (isA(ns, cls, sub.filter.getClassName()) ||
            isA(sub.filterNs, cls, sub.filter.getClassName()));
}

// Finds which kinds of change some subscription in this namespace could want. Conditions in the
// queries are left aside, so a wanted kind may still produce indications that raise filters out.
IndicationServer::Lifecycles IndicationServer::selectedLifecycles(const String& ns)
{
    std::vector<Subscription> subs;
    try
    {
        subs = subscriptions();
    }
    catch (...)
    {
        return Lifecycles{true, true, true};  // raise says why it cannot deliver
    }
    const String eventNs = nsKey(ns);
    Lifecycles found;
    for (const auto& sub : subs)
    {
        found.creation = found.creation || selects(sub, ns, eventNs, "CIM_InstCreation");
        found.modification =
            found.modification || selects(sub, ns, eventNs, "CIM_InstModification");
        found.deletion = found.deletion || selects(sub, ns, eventNs, "CIM_InstDeletion");
    }
    return found;
}

// Queues one indication for its handler. An export provider that serves the handler's class is
// preferred; the registered delivery with the handler's Destination is used only when none does.
// Sending happens later on the queues, so the caller does not wait for a listener.
void IndicationServer::deliver(const Subscription& sub, const CallerIdentity& receiver,
                               const CIMInstance& indication)
{
    const String handlerClass = sub.handler.getClassName();
    for (const auto& route : m_host.hostProviders().exportProviders())
    {
        for (const auto& hc : route.handlerClasses)
        {
            // The first export provider that matches takes the indication, and the return below
            // keeps it from being sent twice.
            if (isA(sub.handlerNs, handlerClass, hc))
            {
                ProviderEnvironmentIFCRef env = m_host.hostEnvironment();
                // ifc is a plain pointer into the provider. The job carries this reference as
                // well, so the provider stays alive while the job waits.
                CppProviderBaseIFCRef keep = route.base;
                CppIndicationExportProviderIFC* ifc = route.ifc;
                CIMInstance handler = sub.handler;
                String ns = sub.handlerNs;
                m_queues.enqueue(sub.handlerKey.toStdString(),
                                 indication.getClassName().toStdString(),
                                 [env, keep, ifc, handler, ns, indication]
                                 { ifc->exportIndication(env, ns, handler, indication); });
                return;
            }
        }
    }
    CIMValue dest = sub.handler.getPropertyValue("Destination");
    if (dest.isNull())
    {
        logDropped(String("dropped indication ") + indication.getClassName() + " for handler " +
                       sub.handlerKey + ": no export provider serves class " + handlerClass +
                       " and it has no Destination",
                   String());
        return;
    }
    String destination = dest.toString();
    CIMInstance handler = sub.handler;
    // Jobs are queued under the handler's key, so subscriptions that share a handler share its key
    // too. The job owns copies of all it needs, because a reload may replace the subscription
    // before it runs.
    m_queues.enqueue(sub.handlerKey.toStdString(), indication.getClassName().toStdString(),
                     [this, destination, handler, receiver, indication]
                     {
                         // The delivery is looked up when the job runs, so one registered after
                         // the indication was queued is still used. The copy lets the mutex go
                         // before the send, which may take long.
                         IndicationDeliveryIFCRef d;
                         {
                             std::lock_guard<std::mutex> lock(m_mutex);
                             d = m_delivery;
                         }
                         if (!d)
                         {
                             // This is not a Refused, which stands for failures that no later try
                             // can change: a delivery may be registered in the meantime.
                             throw std::runtime_error("no CIM-XML delivery is registered");
                         }
                         // Checked again before each delivery: the socket a
                         // caller's handler names may have changed since.
                         String why;
                         if (!m_host.hostDestinationAllowed(handler, destination, why))
                         {
                             throw DeliveryQueues::Refused(
                                 std::string("the handler may not deliver there: ") + why.c_str());
                         }
                         try
                         {
                             d->deliver(destination, handler, receiver, indication);
                         }
                         catch (const CIMException& e)
                         {
                             // Not the receiver's (or refused by it): no
                             // later try is any different.
                             if (e.getErrNo() != CIMException::ACCESS_DENIED) throw;
                             throw DeliveryQueues::Refused(e.what());
                         }
                     });
}

// Starts the timer thread, reads the subscriptions and sets up the providers that poll for
// themselves. The exchange makes a second call do nothing, which also protects the running thread:
// assigning to a joinable std::thread ends the process.
void IndicationServer::start()
{
    if (m_started.exchange(true))
    {
        return;
    }
    m_timerThread = std::thread([this] { timerLoop(); });
    // reload returns at once on a clean mark, so it is set here to force the first read.
    m_dirty = true;
    try
    {
        reload();
    }
    catch (...)
    {
        BASE_LOG_ERROR(logger(),
                       String("cannot read subscriptions: ") + describe(std::current_exception()));
    }
    ProviderEnvironmentIFCRef env = m_host.hostEnvironment();
    for (const auto& route : m_host.hostProviders().polledProviders())
    {
        Int32 first = 0;
        try
        {
            first = route.ifc->getInitialPollingInterval(env);
        }
        catch (...)
        {
            BASE_LOG_ERROR(logger(), String("polled provider ") + route.name +
                                         " failed: " + describe(std::current_exception()));
            continue;
        }
        // A provider whose first interval is zero or less is not polled at all.
        if (first <= 0)
        {
            continue;
        }
        // A poll that fails (its provider throws: a setting refused for a
        // while, a peer not up yet) is tried again after its last interval;
        // its failure is logged once until it changes or the poll succeeds.
        struct PollState
        {
            int interval;
            std::string failure;  // of the last poll; empty: it succeeded
        };
        // The state must outlast each run. The copies of the function share it through the
        // pointer, which also lets a lambda that is not mutable change it.
        auto state = std::make_shared<PollState>(PollState{first, std::string()});
        PolledRoute r = route;
        schedule(std::chrono::seconds(first),
                 [r, env, state]
                 {
                     try
                     {
                         const int next = static_cast<int>(r.ifc->poll(env));
                         if (!state->failure.empty())
                             BASE_LOG_INFO(logger(), String("polled provider ") + r.name +
                                                         " polled again without failure");
                         state->failure.clear();
                         // Only a positive interval is remembered for retries. If poll returns 60
                         // and then throws, the next try comes after 60 seconds; if it returns 0,
                         // timerLoop drops the task and polling ends.
                         if (next > 0) state->interval = next;
                         return next;
                     }
                     catch (const base::ThreadCancelledException&)
                     {
                         // A cancellation is not a failed poll: it leaves here without a new
                         // interval, so timerLoop does not queue the task again.
                         throw;
                     }
                     catch (...)
                     {
                         const std::string why = describe(std::current_exception()).toStdString();
                         const String line = String("polled provider ") + r.name +
                                             " failed: " + String(why.c_str()) +
                                             "; polled again in " + String(state->interval) + " s";
                         // Three failures in a row with the same text give one error line and two
                         // debug lines; a different text is an error again.
                         if (why != state->failure)
                             BASE_LOG_ERROR(logger(), line);
                         else
                             BASE_LOG_DEBUG(logger(), line);
                         state->failure = why;
                         return state->interval;
                     }
                 });
    }
}

void IndicationServer::schedule(std::chrono::seconds delay, std::function<int()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        // Checked under the mutex that shutdown holds while it sets the flag and clears the list,
        // so no timer can slip in after the clearing.
        if (m_stopping)
        {
            return;
        }
        // The due time comes from the same monotonic clock that timerLoop compares it with, so
        // setting the wall clock does not move timers.
        m_timers.push_back(Timer{base::systemClock().monotonic() + delay, std::move(task)});
    }
    m_timerCond.notify_all();
}

// Runs the tasks one after another on a single thread. A slow task therefore delays the others,
// and no task overlaps itself.
void IndicationServer::timerLoop()
{
    std::unique_lock<std::mutex> lock(m_timerMutex);
    while (!m_stopping)
    {
        if (m_timers.empty())
        {
            m_timerCond.wait(lock);
            continue;
        }
        auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                     [](const Timer& a, const Timer& b) { return a.due < b.due; });
        // Wait on a copy: while the lock is released another thread may add a timer and
        // move the vector's elements, and wait_until reads its deadline again on waking.
        const auto due = next->due;
        if (due > base::systemClock().monotonic())
        {
            // Whatever ends the wait, the loop starts over and searches again: a timer added
            // meanwhile may be due earlier, or the server may be stopping.
            m_timerCond.wait_until(lock, due);
            continue;
        }
        // The timer leaves the vector before the mutex is released. While the task runs, schedule
        // may grow the vector or shutdown clear it, and either would invalidate the iterator.
        Timer t = std::move(*next);
        m_timers.erase(next);
        lock.unlock();
        int again = 0;
        try
        {
            again = t.task();
        }
        catch (...)
        {
            // A task that throws is logged and, as again is still 0, not repeated; the thread
            // itself goes on.
            BASE_LOG_ERROR(logger(),
                           String("timer task failed: ") + describe(std::current_exception()));
        }
        lock.lock();
        if (again > 0 && !m_stopping)
        {
            // The interval counts from the end of the run: a task that takes 5 seconds and asks
            // for 30 starts every 35 seconds.
            t.due = base::systemClock().monotonic() + std::chrono::seconds(again);
            m_timers.push_back(std::move(t));
        }
    }
}

bool IndicationServer::flush(std::chrono::milliseconds timeout) { return m_queues.flush(timeout); }

// Stops the parts in the order they feed each other: first the timers, which raise indications,
// then the queues, which send them, and last the state both use. The destructor calls it again, so
// each step must bear being repeated. It must not run on the timer thread, which cannot join
// itself.
void IndicationServer::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        // Set under the mutex, so that timerLoop cannot test the flag, miss the notification and
        // then wait for good.
        m_stopping = true;
        m_timers.clear();
    }
    m_timerCond.notify_all();
    if (m_timerThread.joinable())
    {
        // The mutex is free here, because timerLoop needs it to leave its wait. A task already
        // running is waited for.
        m_timerThread.join();
    }
    m_queues.shutdown();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_delivery = IndicationDeliveryIFCRef();
    m_subs.clear();
    m_polls.clear();
}

}  // namespace wbem::cimom_detail

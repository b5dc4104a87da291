/*
 * Checks how metering rules become indication filters and subscriptions, and that these pick out
 * the right processes. Tests store client settings and rules in kovo/policy, call
 * createSubscriptionsForMeteringRules and read the result back from kovo/provider. An accepted
 * rule yields two filters, one for the creation and one for the deletion of its process, each with
 * a subscription to the collector's handler. One test sends process instances through the object
 * manager to a test collector, another evaluates the stored queries directly, and the last covers
 * enablement and the stored rule count.
 */
#include "client-common/SoftwareMeteringSubscriptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include "MeteringRepository.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "wbem/CppIndicationExportProviderIFC.h"
#include "wbem/WQLSelectStatement.h"

using base::String;
using base::UInt32;
using TOVIKNS2::getProperty;
using TOVIKNS2::setProperty;
using namespace OrvaneKovo;

namespace
{
// Namespace of the filters, handlers and subscriptions; the rules and the processes live in
// others.
const char* const PROVIDER = "kovo/provider";

// The names of the metering filters, and the filter names the metering
// subscriptions point at, now in the repository.
std::set<std::string> filterNames(const wbem::CIMOMHandleIFCRef& h)
{
    // A set makes the listing order irrelevant but hides duplicates, so the reconciliation test
    // counts the instances as well.
    std::set<std::string> out;
    for (const auto& f : getAllMeteringFilters(h))
        out.insert(getProperty(f, "Name", String()).c_str());
    return out;
}

std::set<std::string> subscribedFilters(const wbem::CIMOMHandleIFCRef& h)
{
    std::set<std::string> out;
    for (const auto& s : getAllMeteringSubscriptions(h))
    {
        // Filter is a reference whose path carries the filter's name as a key, so the filter
        // itself need not be fetched. A subscription whose filter is gone would still be listed.
        const auto filter = getProperty(s, "Filter", wbem::CIMObjectPath(wbem::CIMNULL));
        out.insert(filter.getKeyValue("Name").toString().c_str());
    }
    return out;
}

std::set<std::string> names(std::initializer_list<const char*> n) { return {n.begin(), n.end()}; }

// Stands where the metering collector plug-in stands: it receives what the
// object manager delivers to the collector's handler.
class Collector : public wbem::CppIndicationExportProviderIFC
{
public:
    base::StringArray getHandlerClassNames() override
    {
        // Has to be the class of the handler that the subscriptions name, see
        // createMeteringHandlerPath, or nothing is delivered here.
        return {"Orvane_SoftwareMeteringCollector"};
    }
    void exportIndication(const wbem::ProviderEnvironmentIFCRef&, const String&,
                          const wbem::CIMInstance&, const wbem::CIMInstance& indication) override
    {
        // The indication wraps the process that was created or deleted; its name is what the tests
        // look for.
        const wbem::CIMInstance source =
            getProperty(indication, "SourceInstance", wbem::CIMInstance(wbem::CIMNULL));
        // received() takes the same mutex, so a test may read while deliveries are still coming
        // in.
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_received.push_back(indication.getClassName() + " " +
                             getProperty(source, "Name", String()));
    }
    // Returns a sorted copy, so that checks do not depend on the order of delivery.
    std::vector<std::string> received()
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& r : m_received) out.push_back(r.c_str());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    std::mutex m_mutex;
    base::StringArray m_received;  // guarded by m_mutex
};
}  // namespace

class MeteringSubscriptions : public clienttest::MeteringRepository
{
protected:
    // A filter and subscription of other origins, which metering never touches,
    // and one stale metering filter with its subscription.
    void addForeignInstances()
    {
        // The class definition is used twice: for the foreign filter here and for the stale
        // metering filter at the end.
        const wbem::CIMClass filterClass = handle->getClass(PROVIDER, "CIM_IndicationFilter");
        wbem::CIMInstance other = filterClass.newInstance();
        setProperty(other, "SystemCreationClassName", String("Orvane_ComputerSystem"));
        setProperty(other, "SystemName", String("localhost"));
        setProperty(other, "CreationClassName", String("CIM_IndicationFilter"));
        setProperty(other, "Name", String("PolicyChanges"));
        setProperty(other, "Query", String("select * from CIM_InstModification"));
        setProperty(other, "QueryLanguage", String("wql"));
        handle->createInstance(PROVIDER, other);

        // A handler of another class than the collector's, so that the foreign subscription
        // differs from metering in both its query and its handler.
        wbem::CIMInstance listener =
            handle->getClass(PROVIDER, "CIM_IndicationHandlerCIMXML").newInstance();
        setProperty(listener, "SystemCreationClassName", String("Orvane_ComputerSystem"));
        setProperty(listener, "SystemName", String("localhost"));
        setProperty(listener, "CreationClassName", String("CIM_IndicationHandlerCIMXML"));
        setProperty(listener, "Name", String("Daemon"));
        setProperty(listener, "Destination", String("unix:/tmp/none:/software"));
        const wbem::CIMObjectPath listenerPath = handle->createInstance(PROVIDER, listener);

        wbem::CIMInstance sub =
            handle->getClass(PROVIDER, "CIM_IndicationSubscription").newInstance();
        sub.updatePropertyValue("Handler", wbem::CIMValue(listenerPath));
        // The path is formed from the key properties set on the instance above, so these must be
        // complete by now.
        sub.updatePropertyValue("Filter", wbem::CIMValue(wbem::CIMObjectPath(PROVIDER, other)));
        handle->createInstance(PROVIDER, sub);

        // Made elsewhere, but metering by its query and handler: stale.
        const wbem::CIMClass subClass = handle->getClass(PROVIDER, "CIM_IndicationSubscription");
        // No test defines a rule 99, so reconciliation has to remove this filter and its
        // subscription. The filter is created first because the subscription refers to it.
        handle->createInstance(PROVIDER,
                               createMeteringFilter(filterClass, "99", "CIM_InstCreation", "old"));
        handle->createInstance(
            PROVIDER, createMeteringSubscription(subClass, "99", "CIM_InstCreation", "old"));
    }
};

// Instances and paths are built by separate functions; this test holds them to the same keys.
TEST_F(MeteringSubscriptions, NamesPathsAndQueries)
{
    // The name is made of collector class, event class, rule id and executable, so a change to any
    // of them gives a different filter.
    EXPECT_EQ(getFilterName("CIM_InstCreation", "17", "gedit"),
              "Orvane_SoftwareMeteringCollector:CIM_InstCreation:17:gedit");
    const wbem::CIMInstance f = createMeteringFilter(
        handle->getClass(PROVIDER, "CIM_IndicationFilter"), "17", "CIM_InstCreation", "gedit");
    // The executable name is put between single quotes in the query text, which is why a name
    // containing a quote cannot be accepted as it is.
    EXPECT_EQ(getProperty(f, "Query", String()),
              "select * from CIM_InstCreation where SourceInstance ISA 'TOVIK_Process' and "
              "SourceInstance.Name = 'gedit'");
    EXPECT_EQ(getProperty(f, "QueryLanguage", String()), "wql");
    // The filter is stored in kovo/provider but watches processes in root/cimv2.
    EXPECT_EQ(getProperty(f, "SourceNamespace", String()), "root/cimv2");
    // If the two differed, a path built from rule data alone would miss the stored filter.
    EXPECT_EQ(wbem::CIMObjectPath(PROVIDER, f),
              createMeteringFilterPath("17", "CIM_InstCreation", "gedit"));
    EXPECT_EQ(createMeteringHandlerPath().toString(),
              "kovo/provider:Orvane_SoftwareMeteringCollector.CreationClassName=\""
              "Orvane_SoftwareMeteringCollector\",Name=\"Orvane_SoftwareMeteringCollector\","
              "SystemCreationClassName=\"Orvane_ComputerSystem\",SystemName=\"localhost\"");
    const wbem::CIMInstance s =
        createMeteringSubscription(handle->getClass(PROVIDER, "CIM_IndicationSubscription"), "17",
                                   "CIM_InstDeletion", "gedit");
    EXPECT_EQ(wbem::CIMObjectPath(PROVIDER, s),
              createMeteringSubscriptionPath("17", "CIM_InstDeletion", "gedit"));
    // The handler the subscriptions name is installed with the schema.
    EXPECT_NO_THROW(handle->getInstance(PROVIDER, createMeteringHandlerPath()));
}

TEST_F(MeteringSubscriptions, ReconciliationFollowsTheRules)
{
    // Supplies one stale pair to delete and one foreign pair that has to survive every step below.
    addForeignInstances();
    config(true);
    rule("17", "gedit");
    rule("18", "gedit", "2.*");  // same executable, another rule: its own pair
    rule("19", nullptr);         // no file name
    rule("20", "it's");          // would change the query
    // The name holds a single backslash; like the one with the quote, it gets no filter.
    rule("21", "a\\b");
    rule("22", "vim", "*", "Test_DerivedMeteringRule");  // not a metering rule's class

    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    createSubscriptionsForMeteringRules(handle);
    // Only rules 17 and 18 count: two rules with two events each make four names. Rules 19 to 22
    // add nothing.
    const auto expected = names({"Orvane_SoftwareMeteringCollector:CIM_InstCreation:17:gedit",
                                 "Orvane_SoftwareMeteringCollector:CIM_InstDeletion:17:gedit",
                                 "Orvane_SoftwareMeteringCollector:CIM_InstCreation:18:gedit",
                                 "Orvane_SoftwareMeteringCollector:CIM_InstDeletion:18:gedit"});
    EXPECT_EQ(filterNames(handle), expected);
    // The same set as for the filters: each one has its subscription and none points at a removed
    // filter.
    EXPECT_EQ(subscribedFilters(handle), expected);
    // The one deletion is the stale filter of rule 99. The foreign filter is in none of the three
    // numbers.
    EXPECT_TRUE(log->hasMessage(
        "Filter counts: 4 need to be added, 1 need to be deleted, and 0 are unchanged"));
    // Foreign instances stay; so do their counts.
    EXPECT_EQ(count(PROVIDER, "CIM_IndicationFilter"), 5u);
    // Four metering subscriptions and the foreign one.
    EXPECT_EQ(count(PROVIDER, "CIM_IndicationSubscription"), 5u);

    // Unchanged policy: nothing is written.
    log->clear();
    // The log was cleared first, so the messages below can only come from this second pass.
    createSubscriptionsForMeteringRules(handle);
    EXPECT_TRUE(log->hasMessage(
        "Filter counts: 0 need to be added, 0 need to be deleted, and 4 are unchanged"));
    EXPECT_TRUE(log->hasMessage(
        "Subscription counts: 0 need to be added, 0 need to be deleted, and 4 are unchanged"));

    // A changed file name replaces that rule's pair; the other rule stays.
    wbem::CIMInstance r17("CCM_SoftwareMeteringRule");
    setProperty(r17, "RuleID", String("17"));
    setProperty(r17, "ExplorerFilename", String("gvim"));
    // The file name is part of the filter name, so this edit makes two names stale and two new
    // ones due; nothing is changed in place.
    handle->modifyInstance("kovo/policy", r17);
    createSubscriptionsForMeteringRules(handle);
    const auto changed = names({"Orvane_SoftwareMeteringCollector:CIM_InstCreation:17:gvim",
                                "Orvane_SoftwareMeteringCollector:CIM_InstDeletion:17:gvim",
                                "Orvane_SoftwareMeteringCollector:CIM_InstCreation:18:gedit",
                                "Orvane_SoftwareMeteringCollector:CIM_InstDeletion:18:gedit"});
    EXPECT_EQ(filterNames(handle), changed);
    EXPECT_EQ(subscribedFilters(handle), changed);

    // Switched off: every metering instance goes, the foreign ones stay.
    wbem::CIMInstance off("CCM_SoftwareMeteringClientConfig");
    // The key has to name the settings that config(true) stored, or there would be nothing to
    // modify.
    setProperty(off, "SiteSettingsKey", String("site"));
    setProperty(off, "Enabled", false);
    handle->modifyInstance("kovo/policy", off);
    createSubscriptionsForMeteringRules(handle);
    // The rules are still in the repository; the switch alone is enough to clear everything.
    EXPECT_TRUE(filterNames(handle).empty());
    EXPECT_TRUE(subscribedFilters(handle).empty());
    EXPECT_EQ(count(PROVIDER, "CIM_IndicationFilter"), 1u);
    EXPECT_EQ(count(PROVIDER, "CIM_IndicationSubscription"), 1u);
}

// Through the object manager: the start and end of a metered process in
// root/cimv2 reach the collector, other processes do not.
TEST_F(MeteringSubscriptions, MeteredProcessesReachTheCollector)
{
    // The test keeps its own reference so that it can read the received list after handing the
    // collector to the engine.
    base::IntrusiveReference<Collector> collector(new Collector);
    // The collector is registered before any process is created, so no event can pass it by.
    engine->addProvider("collector", wbem::CppProviderBaseIFCRef(collector.getPtr()));
    config(true);
    rule("17", "gedit");
    createSubscriptionsForMeteringRules(handle);

    // A process of the repository carries all six keys of TOVIK_Process.
    const auto stored = [&](const char* handleText, const char* name)
    {
        // The helper fills in handle and name. The other five keys need some value for the
        // instance to be stored, but no check looks at them.
        wbem::CIMInstance p = process(handleText, name);
        for (const char* key : {"CSCreationClassName", "CSName", "OSCreationClassName", "OSName",
                                "CreationClassName"})
            TOVIKNS2::setProperty(p, key, base::String("x"));
        return handle->createInstance("root/cimv2", p);
    };
    // Creating and deleting the stored instance is what raises the two indications; the test sends
    // none itself.
    const wbem::CIMObjectPath gedit = stored("4242", "gedit");
    // No rule names vim, so its creation must stay unseen.
    stored("4243", "vim");
    handle->deleteInstance("root/cimv2", gedit);
    // Waits up to ten seconds for pending deliveries. Without it the list could be read too early,
    // so a timeout ends the test.
    ASSERT_TRUE(engine->flushIndications(std::chrono::seconds(10)));
    // An exact list: one start, one end, and nothing for vim.
    EXPECT_EQ(collector->received(),
              (std::vector<std::string>{"CIM_InstCreation gedit", "CIM_InstDeletion gedit"}));
}

// The filters' queries select what they promise: the start and end of the
// metered executable, nothing else.
TEST_F(MeteringSubscriptions, FiltersSelectTheMeteredProcesses)
{
    config(true);
    rule("17", "gedit");
    createSubscriptionsForMeteringRules(handle);
    // True when at least one stored filter selects an event of the given class for a process of
    // the given name.
    const auto matches = [&](const char* event, const char* name)
    {
        wbem::CIMInstance indication(event);
        indication.setProperty("SourceInstance", wbem::CIMValue(process("1", name)));
        for (const auto& f : getAllMeteringFilters(handle))
        {
            const wbem::WQLSelectStatement q =
                wbem::WQLSelectStatement::parse(getProperty(f, "Query", String()));
            // Both filters of a rule have the same where clause, so it is the class comparison
            // that tells a start from an end.
            if (q.getClassName().equalsIgnoreCase(event) && q.evaluate(indication)) return true;
        }
        return false;
    };
    EXPECT_TRUE(matches("CIM_InstCreation", "gedit"));
    EXPECT_TRUE(matches("CIM_InstDeletion", "gedit"));
    EXPECT_FALSE(matches("CIM_InstCreation", "vim"));
    // Rules produce filters for creation and deletion only, so a modification finds none.
    EXPECT_FALSE(matches("CIM_InstModification", "gedit"));
}

TEST_F(MeteringSubscriptions, EnablementAndTheStoredRuleCount)
{
    EXPECT_FALSE(softwareMeteringIsEnabled(handle));            // no client settings
    EXPECT_EQ(getMeteringCountFromStoredInstance(handle), 0u);  // nothing stored
    storeMeteringCountInInstance(handle, 5);
    EXPECT_EQ(getMeteringCountFromStoredInstance(handle), 0u);  // disabled stores 0

    config(true, 0, "a");
    config(false, 0, "b");  // only the first one counts
    EXPECT_TRUE(softwareMeteringIsEnabled(handle));
    // The first call creates the instance and the second finds it there, so the count goes from 5
    // to 3 without a second instance.
    storeMeteringCountInInstance(handle, 5);
    storeMeteringCountInInstance(handle, 3);  // the one instance is modified
    EXPECT_EQ(getMeteringCountFromStoredInstance(handle), 3u);
    EXPECT_EQ(count("kovo", "Orvane_SoftwareMeteringRuleCount"), 1u);

    // Regression: any other failure of the creation used to be dropped, so
    // the report read a stale count. Now it is logged and passed on.
    handle->deleteInstance(
        "kovo", wbem::CIMObjectPath(
                    "kovo", handle->enumInstancesA("kovo", "Orvane_SoftwareMeteringRuleCount")[0]));
    // With the class gone, creating the instance fails for a reason other than that it already
    // exists.
    handle->deleteClass("kovo", "Orvane_SoftwareMeteringRuleCount");
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    // The caller must see the exception as well as the log entry.
    EXPECT_THROW(storeMeteringCountInInstance(handle, 4), wbem::CIMException);
    EXPECT_TRUE(log->hasMessage("Failed to store the metering rule count 4", base::E_ERROR_LEVEL));
}

#include "daemon/Scheduler.h"

#include <gtest/gtest.h>

#include "DaemonRepository.h"
#include "base/Format.h"
#include "base/TestLogAppender.h"
#include "base/Thread.h"
#include "client-common/KovoConfig.h"
#include "client-common/PolicyQuery.h"
#include "daemon/ScheduleRunner.h"
#include "support/TestManagementPoint.h"

using base::DateTime;
using base::String;
using clienttest::local;
using namespace daemontest;
using OrvaneKovo::ScheduleInformation;
using OrvaneKovo::ScheduleInformationRef;

namespace
{
// The schedule loop on a thread of its own, stopped as the daemon stops it.
class Loop
{
public:
    explicit Loop(const OrvaneKovo::SchedulerRef& scheduler)
        : m_thread(new base::Thread(base::RunnableRef(scheduler.getPtr())))
    {
        m_thread->start();
    }
    ~Loop() { stop(); }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;
    // stop: doShutdown and wait; false when the loop did not end within 20 s.
    bool stop()
    {
        if (!m_thread) return true;
        m_thread->shutdown();
        const bool ended = m_thread->timedWait(base::Timeout::relative(20));
        if (ended) m_thread.reset();
        return ended;
    }

private:
    base::ThreadRef m_thread;
};

ScheduleInformationRef item(const char* id, const DateTime& next)
{
    ScheduleInformationRef s(new ScheduleInformation);
    s->id = id;
    s->nextTime = next;
    return s;
}

class SchedulerTest : public DaemonRepository
{
protected:
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    base::LogAppenderScope logScope{base::LogAppenderRef(log.getPtr())};

    // An advertised program that may run outside maintenance windows.
    void program(const char* policyID, const char* programID = "PRG1")
    {
        wbem::CIMInstance p("CCM_SoftwareDistribution");
        TOVIKNS2::setProperty(p, "ADV_AdvertisementID", String("ADV1"));
        TOVIKNS2::setProperty(p, "PKG_PackageID", String("PKG1"));
        TOVIKNS2::setProperty(p, "PRG_ProgramID", String(programID));
        TOVIKNS2::setProperty(p, "PolicyID", String(policyID));
        TOVIKNS2::setProperty(p, "PRG_PRF_Disabled", false);
        TOVIKNS2::setProperty(p, "PRG_MaxDuration", base::UInt32(1800));
        TOVIKNS2::setProperty(p, "PRG_Requirements",
                              String("<SWDReserved><OverrideServiceWindows>true"
                                     "</OverrideServiceWindows></SWDReserved>"));
        handle->createInstance("kovo/policy", p);
    }

    std::string messages()
    {
        std::string all;
        for (const String& m : log->messages()) all += std::string(m.c_str()) + "\n";
        return all;
    }

    std::size_t count(const char* text)
    {
        std::size_t n = 0;
        for (const String& m : log->messages())
            if (m.indexOf(text) != String::npos) ++n;
        return n;
    }
};

TEST(SchedulerOrder, EarlierTimeThenSmallerIdThenNullLast)
{
    const DateTime t = local(2026, 3, 28, 10, 0);
    const DateTime later = t + base::Time::TimeDuration::microseconds(1);
    const struct
    {
        ScheduleInformationRef a, b;
        bool earlier;
        const char* why;
    } cases[] = {
        {item("b", t), item("a", later), true, "earlier time wins whatever the ids"},
        {item("a", later), item("b", t), false, "a microsecond later loses"},
        {item("a", t), item("b", t), true, "same time: smaller id first"},
        {item("b", t), item("a", t), false, "same time: larger id second"},
        {item("{0001}", t), item("PKG1", t), false, "\"{\" sorts after letters"},
        {item("a", t), item("a", t), false, "equal items: neither is earlier"},
        {item("a", t), ScheduleInformationRef(), true, "null sorts last"},
        {ScheduleInformationRef(), item("a", t), false, "null is never earlier"},
        {ScheduleInformationRef(), ScheduleInformationRef(), false, "two nulls"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.earlier, OrvaneKovo::scheduleIsEarlier(c.a, c.b));
    }
    EXPECT_TRUE(OrvaneKovo::isDistribution(""));
    EXPECT_TRUE(OrvaneKovo::isDistribution("PKG1"));
    EXPECT_FALSE(OrvaneKovo::isDistribution("{x}"));
}

// The first pass builds the queues from policy: an action that never ran is
// forced to run at once (with the trigger message of its policy instance),
// an action without a method (machine policy evaluation) and an id the
// action table does not know never enter the queue. After the run the item
// waits for its next time and runs when the clock gets there.
TEST_F(SchedulerTest, RunsNeverRunActionAtOnceThenAtItsNextTime)
{
    scheduledMessage(HINV, {everyHours(1)}, "<hinv trigger/>");
    scheduledMessage(MPE, {everyHours(1)});
    scheduledMessage("{00000000-0000-0000-0000-999999999999}", {everyHours(1)});
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);

    ASSERT_TRUE(waitFor([&] { return calls().size() == 1; }));
    EXPECT_EQ("doHardwareInventory", calls()[0].method);
    EXPECT_EQ(HINV, calls()[0].policyID);
    EXPECT_EQ("<hinv trigger/>", calls()[0].trigger);

    // Re-scheduled from its history: the next full hour, the only queue item.
    ASSERT_TRUE(waitFor(
        [&]
        {
            auto q = scheduler->TEST_inventoryQueue();
            return scheduler->TEST_runningActions().empty() && q.size() == 1 &&
                   q[0]->nextTime > clock.now();
        }));
    const ScheduleInformationRef next = scheduler->TEST_inventoryQueue()[0];
    EXPECT_EQ(HINV, next->id);
    EXPECT_FALSE(base::Time::isInvalid(next->lastTime));
    EXPECT_LE(next->nextTime, clock.now() + base::Time::TimeDuration::hours(1));
    ASSERT_TRUE(waitFor([&] { return count("Next scheduled event is in") >= 1; }));
    EXPECT_EQ(1U, calls().size()) << "nothing runs before its time";

    clock.step(base::Time::TimeDuration::hours(1));
    scheduler->TEST_wakeLoop();
    ASSERT_TRUE(waitFor([&] { return calls().size() == 2; }));
    EXPECT_EQ(HINV, calls()[1].policyID);
    EXPECT_TRUE(loop.stop());
    EXPECT_EQ(0U, count("NULL"));
}

// A stop while the loop waits for an item's time ends the loop at once, and
// the item is not run.
TEST_F(SchedulerTest, StopWhileWaitingRunsNothing)
{
    clock.step(base::Time::TimeDuration::minutes(30));  // 09:30
    OrvaneKovo::saveToSchedulerHistory(handle, HINV, local(2026, 3, 28, 9, 10), 0, "");
    scheduledMessage(HINV, {everyHours(1)});
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);
    ASSERT_TRUE(waitFor([&] { return count("Next scheduled event is in") == 1; }));
    ASSERT_EQ(1U, scheduler->TEST_inventoryQueue().size());
    EXPECT_EQ(local(2026, 3, 28, 10, 0), scheduler->TEST_inventoryQueue()[0]->nextTime);
    EXPECT_TRUE(loop.stop());
    EXPECT_TRUE(calls().empty());
    EXPECT_FALSE(scheduler->TEST_loopRunning());
    EXPECT_EQ(1U, count("Schedule loop finished"));
}

// The clock was set back 2 h after a run at 11:40 (a boot-time correction):
// the run counts as now (09:30), so the hourly action is due at 10:00, not
// at 12:00.
TEST_F(SchedulerTest, ALastRunLaterThanNowCountsAsNow)
{
    clock.step(base::Time::TimeDuration::minutes(30));  // 09:30
    OrvaneKovo::saveToSchedulerHistory(handle, HINV, local(2026, 3, 28, 11, 40), 0, "");
    scheduledMessage(HINV, {everyHours(1)});
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);
    ASSERT_TRUE(waitFor([&] { return count("Next scheduled event is in") >= 1; }));
    ASSERT_EQ(1U, scheduler->TEST_inventoryQueue().size());
    EXPECT_EQ(local(2026, 3, 28, 10, 0), scheduler->TEST_inventoryQueue()[0]->nextTime);
    EXPECT_TRUE(calls().empty());
}

// The wall clock is set while the loop waits (the monotonic clock stays):
// 2 h back, the hourly action's queued 10:00 would be 4 h away, so the loop
// plans anew and its run at 09:10, now in the future, counts as now (07:30):
// due at 08:00. Set by 2 s, nothing is planned anew. Set forward past its
// time (10:30), it runs once and waits for 11:00.
TEST_F(SchedulerTest, AClockSetWhileTheLoopWaitsPlansTheQueueAnew)
{
    clock.step(base::Time::TimeDuration::minutes(30));  // 09:30
    OrvaneKovo::saveToSchedulerHistory(handle, HINV, local(2026, 3, 28, 9, 10), 0, "");
    scheduledMessage(HINV, {everyHours(1)});
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);
    const auto nextTime = [&]
    {
        const auto q = scheduler->TEST_inventoryQueue();
        return q.size() == 1 ? q[0]->nextTime : DateTime::getNADT();
    };
    const auto waited = [&] { return count("Next scheduled event is in"); };
    ASSERT_TRUE(waitFor([&] { return waited() >= 1; }));
    EXPECT_EQ(local(2026, 3, 28, 10, 0), nextTime());

    clock.setNow(local(2026, 3, 28, 7, 30));
    std::size_t before = waited();
    scheduler->wallClockSet();
    ASSERT_TRUE(waitFor([&] { return waited() > before; })) << messages();
    EXPECT_EQ(local(2026, 3, 28, 8, 0), nextTime()) << messages();
    EXPECT_EQ(1U, count("The wall clock was set back by 02:00:00"));

    clock.setNow(local(2026, 3, 28, 7, 30, 2));
    before = waited();
    scheduler->TEST_wakeLoop();
    ASSERT_TRUE(waitFor([&] { return waited() > before; })) << messages();
    EXPECT_EQ(1U, count("planned anew")) << "a set within the tolerance is no step";

    clock.setNow(local(2026, 3, 28, 10, 30));
    scheduler->wallClockSet();
    ASSERT_TRUE(waitFor([&] { return nextTime() == local(2026, 3, 28, 11, 0); })) << messages();
    EXPECT_EQ(1U, count("The wall clock was set forward by 02:59:58"));
    ASSERT_EQ(1U, calls().size()) << "the overdue action runs once";
    EXPECT_EQ(HINV, calls()[0].policyID);
}

// The poll wait when nothing is scheduled: the configured interval when it
// is a number of at least 1 second, else the default.
TEST_F(SchedulerTest, PollIntervalFromTheClientConfiguration)
{
    const struct
    {
        const char* file;  // null: no file
        int seconds;
        const char* why;
    } cases[] = {
        {"wexcm.poll_interval = 7\n", 7, "a number"},
        {"wexcm.poll_interval = seven\n", 300, "not a number"},
        {"wexcm.poll_interval = 0\n", 300, "zero would spin"},
        {"wexcm.poll_interval = -5\n", 300, "negative would spin"},
        {"wexcm.site_code = ABC\n", 300, "no such key"},
        {nullptr, 300, "no configuration file"},
    };
    const std::string conf = root.file("etc/opt/brindle/wexcm/wexcm.conf");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        ::unlink(conf.c_str());
        if (c.file) root.write("etc/opt/brindle/wexcm/wexcm.conf", c.file);
        log->clear();
        OrvaneKovo::SchedulerRef scheduler = makeScheduler();
        Loop loop(scheduler);
        ASSERT_TRUE(waitFor([&] { return count("Waiting ") == 1; }));
        EXPECT_EQ(1U, count(base::Format("Waiting %1 seconds...", c.seconds).c_str()));
        EXPECT_EQ(1U, count("No scheduled items found."));
        EXPECT_TRUE(loop.stop());
    }
}

// A due item for which no runner can be made (a planned program whose
// scheduled message names no endpoint) rebuilds the queues once, is parked,
// and with nothing else to do the loop waits for the poll interval instead
// of picking the same item again at once, over and over.
TEST_F(SchedulerTest, DueItemWithoutRunnerWaitsForThePollInterval)
{
    program("P1");
    scheduledMessage("P1", {"SimpleInterval;Minutes=15"});
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);
    ASSERT_TRUE(waitFor([&] { return count("Waiting 300 seconds...") == 1; }));
    EXPECT_EQ(1U, count("No schedule runner created for id \"P1\""));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(loop.stop());
}

// Regression: a program without a runner is replanned to "now" on every
// rebuild and sorts first, so it used to be picked on every pass, and after
// each pick the loop waited the poll interval: the hardware inventory due at
// 10:00 never ran. Now the program is parked (logged once) until policy
// changes, and the choice passes over it.
TEST_F(SchedulerTest, AProgramWithoutRunnerDoesNotHoldUpTheOthers)
{
    clock.step(base::Time::TimeDuration::minutes(30));  // 09:30
    program("P1");
    scheduledMessage("P1", {"SimpleInterval;Minutes=15"});  // no endpoint
    OrvaneKovo::saveToSchedulerHistory(handle, HINV, local(2026, 3, 28, 9, 10), 0, "");
    scheduledMessage(HINV, {everyHours(1)});
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);
    ASSERT_TRUE(waitFor([&] { return count("Next scheduled event is in") >= 1; }));
    ASSERT_TRUE(waitFor([&] { return scheduler->TEST_parkedItems() == base::StringArray{"P1"}; }))
        << "parked once it was picked and found no runner";
    EXPECT_EQ(0U, count("Waiting 300 seconds..."));

    clock.step(base::Time::TimeDuration::minutes(30));
    scheduler->TEST_wakeLoop();
    ASSERT_TRUE(waitFor([&] { return calls().size() == 1; }));
    EXPECT_EQ(HINV, calls()[0].policyID);
    ASSERT_TRUE(waitFor([&] { return count("Next scheduled event is in") >= 2; }));
    EXPECT_EQ(1U, count("No schedule runner created for id \"P1\""));
    EXPECT_EQ(1U, log->countAtLevel(base::E_ERROR_LEVEL));

    // Changed policy gives the program another try.
    scheduler->updateSchedule();
    ASSERT_TRUE(waitFor([&] { return count("No schedule runner created for id \"P1\"") == 2; }));
    EXPECT_TRUE(loop.stop());
}

// One scheduled message the decoders refuse (a zero interval, a number too
// large for a length) used to throw out of every queue rebuild: each pass
// logged "Schedule loop caught unexpected exception" and nothing was ever
// scheduled. Now only that schedule is left out, with its id in the log.
TEST_F(SchedulerTest, ARefusedScheduleCostsOnlyItself)
{
    scheduledMessage(SINV, {"SimpleInterval;Minutes=0"});
    scheduledMessage("{KovoScheduledMessage-1}", {"SimpleInterval;Days=4294967295"});
    scheduledMessage(HINV, {everyHours(1)});
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);
    ASSERT_TRUE(waitFor([&] { return calls().size() == 1; }));
    EXPECT_EQ(HINV, calls()[0].policyID);
    ASSERT_TRUE(waitFor([&] { return count("Next scheduled event is in") >= 1; }));
    EXPECT_EQ(0U, count("Schedule loop caught unexpected exception"));
    EXPECT_GE(count((String("Schedule of scheduled message \"") + SINV + "\" is refused").c_str()),
              1U);
    EXPECT_GE(count("Schedule of scheduled message \"{KovoScheduledMessage-1}\" is refused"), 1U);
    EXPECT_TRUE(loop.stop());
}

// The choice while actions run: a running distribution program keeps every
// other program waiting but not the inventory actions; a running inventory
// action is passed over for the next one behind it; nothing is dispatched
// twice while it runs.
TEST_F(SchedulerTest, ChoiceWhileActionsRun)
{
    program("P1");
    scheduledMessage("P1", {"SimpleInterval;Minutes=15"}, "", "direct:execmgr");
    scheduledMessage(HINV, {everyHours(1)});
    scheduledMessage(SINV, {everyHours(1)});
    answer("P1", 0, "hold");
    answer(HINV, 0, "hold");
    OrvaneKovo::SchedulerRef scheduler = makeScheduler(3);
    Loop loop(scheduler);
    // All three are due at 09:00; on equal times "P1" sorts before "{".
    ASSERT_TRUE(waitFor([&] { return calls().size() == 3; }));
    base::StringArray dispatched;
    for (const String& m : log->messages())
    {
        const std::size_t at = m.indexOf("(action id \"");
        if (m.indexOf("Adding scheduled item to thread pool") != String::npos && at != String::npos)
            dispatched.push_back(m.substring(at + 12, m.length() - at - 14));
    }
    EXPECT_EQ((base::StringArray{"P1", HINV, SINV}), dispatched);
    // SINV finished and waits for 10:00; the held two are still running.
    ASSERT_TRUE(waitFor(
        [&]
        {
            const auto q = scheduler->TEST_inventoryQueue();
            return scheduler->TEST_runningActions().size() == 2 && q.size() == 2 &&
                   q[1]->id == SINV && q[1]->nextTime > clock.now() &&
                   count("Next scheduled event is in") >= 1;
        }));
    EXPECT_EQ((base::StringArray{"P1", HINV}), scheduler->TEST_runningActions());
    EXPECT_GE(count("Software distribution is currently in progress."), 1U);
    EXPECT_GE(count((String("Action ") + HINV + " should fire").c_str()), 1U);
    EXPECT_EQ(3U, calls().size()) << "nothing is dispatched twice";

    release(HINV);
    release("P1");
    ASSERT_TRUE(waitFor([&] { return scheduler->TEST_runningActions().empty(); }));
    EXPECT_TRUE(loop.stop());
}

// Regression: runners kept a plain pointer to their scheduler. One still in
// its call after the loop's shutdown grace reported to a scheduler that was
// already destroyed. Runners now share the scheduler's ownership: it lives
// until the last of them has reported.
TEST_F(SchedulerTest, ARunnerOutlivingTheLoopKeepsItsScheduler)
{
    scheduledMessage(HINV, {everyHours(1)});
    answer(HINV, 0, "hold");
    {
        OrvaneKovo::SchedulerRef scheduler = makeScheduler();
        Loop loop(scheduler);
        ASSERT_TRUE(waitFor([&] { return calls().size() == 1; }));
        EXPECT_TRUE(loop.stop());  // after the pool's grace, the runner still waits
    }
    EXPECT_EQ(0U, count("Scheduler destroyed"));
    release(HINV);
    ASSERT_TRUE(waitFor([&] { return count("Scheduler destroyed") == 1; }));
    EXPECT_EQ(1U, count("Action completed (success)"));
}

// A program whose scheduled message sends it to the execution manager runs
// doSoftwareDistribution; it never ran, so it is due at once.
TEST_F(SchedulerTest, PlannedProgramRunsSoftwareDistribution)
{
    program("P1");
    scheduledMessage("P1", {"SimpleInterval;Minutes=15"}, "<install/>", "direct:execmgr");
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);
    ASSERT_TRUE(waitFor([&] { return calls().size() == 1; }));
    EXPECT_EQ("doSoftwareDistribution", calls()[0].method);
    EXPECT_EQ("P1", calls()[0].policyID);
    EXPECT_EQ("<install/>", calls()[0].trigger);
    ASSERT_TRUE(waitFor([&] { return count("Recalculating distribution schedule") == 1; }));
    EXPECT_TRUE(loop.stop());
}

// The runner's choice: the action table first, then the endpoint
// "direct:execmgr" exactly; the trigger message comes from the local policy
// first.
TEST_F(SchedulerTest, RunnerChoice)
{
    scheduledMessage(HINV, {everyHours(1)}, "", "direct:execmgr");
    scheduledMessage("P1", {everyHours(1)}, "", "direct:execmgr");
    scheduledMessage("P2", {everyHours(1)}, "", "DIRECT:execmgr");
    scheduledMessage("P3", {everyHours(1)}, "", "direct:other");
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    const struct
    {
        const char* id;
        const char* method;  // "": no runner
        const char* description;
        const char* why;
    } cases[] = {
        {HINV, "doHardwareInventory",
         "Inventory runner for Hardware Inventory (action id \"{00000000-0000-0000-0000-"
         "000000000001}\")",
         "the action table wins over the endpoint"},
        {"P1", "doSoftwareDistribution", "Inventory runner for  (action id \"P1\")",
         "a program sent to the execution manager"},
        {"P2", "", "", "the endpoint is compared with its letter case"},
        {"P3", "", "", "another endpoint"},
        {"P4", "", "", "no scheduled message at all"},
        {MPE, "", "", "an action without a method"},
        {"{KovoScheduledMessage-7}", "sendScheduledMessage", nullptr, "the pattern row"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const OrvaneKovo::ScheduleRunnerRef r =
            OrvaneKovo::getRunnerForPolicyID(handle, item(c.id, clock.now()), scheduler.getPtr());
        if (!*c.method)
        {
            EXPECT_FALSE(r);
            continue;
        }
        ASSERT_TRUE(r);
        auto* g = dynamic_cast<OrvaneKovo::GenericInventoryRunner*>(r.getPtr());
        ASSERT_NE(nullptr, g);
        EXPECT_EQ(c.method, g->getMethodName());
        if (c.description)
        {
            EXPECT_EQ(c.description, g->getDescription());
        }
    }
}

// What the method answers decides success only for the integer 0; every
// outcome is reported to the scheduler, and the call is made with the
// trigger message of the local policy when it has one, or "" when there is
// no scheduled message.
TEST_F(SchedulerTest, RunnerOutcomes)
{
    scheduledMessage("{KovoScheduledMessage-1}", {everyHours(1)}, "<global/>");
    scheduledMessage("{KovoScheduledMessage-1}", {everyHours(1)}, "<local/>", "",
                     "kovo/localpolicy");
    answer("{KovoScheduledMessage-2}", 5);
    answer("{KovoScheduledMessage-3}", 0, "null");
    answer("{KovoScheduledMessage-4}", 0, "text");
    answer("{KovoScheduledMessage-5}", 0, "fail");
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    const struct
    {
        const char* id;
        const char* status;
        const char* logged;  // "": nothing particular
        const char* trigger;
        const char* why;
    } cases[] = {
        {"{KovoScheduledMessage-1}", "success", "result=0", "<local/>", "0 is success"},
        {"{KovoScheduledMessage-2}", "failed", "result=5", "", "any other number fails"},
        {"{KovoScheduledMessage-3}", "failed", "result=-1", "", "no value"},
        {"{KovoScheduledMessage-4}", "failed", "Could not convert result", "", "a text"},
        {"{KovoScheduledMessage-5}", "failed", "Failed invoking method sendScheduledMessage", "",
         "a CIM error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        log->clear();
        const std::size_t before = calls().size();
        const OrvaneKovo::ScheduleRunnerRef r =
            OrvaneKovo::getRunnerForPolicyID(handle, item(c.id, clock.now()), scheduler.getPtr());
        ASSERT_TRUE(r);
        r->run();
        ASSERT_EQ(before + 1, calls().size());
        EXPECT_EQ(c.trigger, calls().back().trigger);
        EXPECT_EQ(1U, count(base::Format("Action completed (%1)", c.status).c_str()));
        EXPECT_EQ(1U, count(c.logged));
    }
    EXPECT_EQ(1U, log->countAtLevel(base::E_ERROR_LEVEL));
}

TEST(SchedulerStatus, ProgramMayNeverRunEventEscapesTheIds)
{
    OrvaneKovo::SoftwareDistributionInformation p;
    p.advertisementID = "ADV\"1";
    p.packageID = "PKG\\1";
    p.programID = "line\nbreak\r";
    EXPECT_EQ(
        "instance of SoftDistErrorProgramMayNeverRunEvent {  AdvertisementId=\"ADV\\\"1\";"
        "  PackageName=\"PKG\\\\1\";  ProgramName=\"line\\nbreak\\r\";};",
        OrvaneKovo::programMayNeverRunMOF(p));
}

// Programs the planner cannot schedule (bound to maintenance windows, and
// there are none): one that never ran is reported, which fails here (no
// management point is configured) and is logged; one that already ran and
// should not run again is only logged. The queue is built all the same.
TEST_F(SchedulerTest, UnschedulableProgramsAreReported)
{
    for (const char* id : {"P1", "P2"})
    {
        wbem::CIMInstance p("CCM_SoftwareDistribution");
        TOVIKNS2::setProperty(p, "ADV_AdvertisementID", String("ADV1"));
        TOVIKNS2::setProperty(p, "PKG_PackageID", String("PKG1"));
        TOVIKNS2::setProperty(p, "PRG_ProgramID", String(id));
        TOVIKNS2::setProperty(p, "PolicyID", String(id));
        TOVIKNS2::setProperty(p, "PRG_MaxDuration", base::UInt32(1800));
        TOVIKNS2::setProperty(p, "PRG_PRF_Disabled", false);
        handle->createInstance("kovo/policy", p);
        scheduledMessage(id, {"SimpleInterval;Minutes=15"});
    }
    OrvaneKovo::saveToSchedulerHistory(handle, "P2", local(2026, 3, 27, 9, 0), 0, "");
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    scheduler->updateDistributionSchedules();
    EXPECT_EQ(1U, count("Found 2 distribution rules that could not be scheduled:"));
    EXPECT_EQ(1U, count("Ignoring non-schedulable distribution for ADV ADV1 PKG PKG1 PRG P2: It "
                        "should not run again."));
    EXPECT_EQ(1U, count("Failed to post distribution status message"));
    EXPECT_EQ(1U, log->countAtLevel(base::E_ERROR_LEVEL));
    EXPECT_TRUE(scheduler->TEST_distributionQueue().empty());
}

// The same report with a management point and the installed status
// classes: the event compiles in "kovo/status" and reaches the test MP,
// which decodes it.
TEST_F(SchedulerTest, AnUnschedulableProgramsEventReachesTheManagementPoint)
{
    testsupport::TestManagementPoint mp;
    root.write("etc/opt/brindle/wexcm/wexcm.conf",
               std::string("wexcm.poll_interval = 300\nwexcm.site_code = XYZ\nwexcm.mpe = ") +
                   testsupport::TestManagementPoint::LOOPBACK_FQDN +
                   "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
                   "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
                   "\nwexcm.connect_timeout = 10\n");
    OrvaneKovo::loadConfigFile();
    install("schema/cim/indications.mof", "kovo/status");
    install("schema/status.mof", "kovo/status");
    wbem::CIMInstance p("CCM_SoftwareDistribution");
    TOVIKNS2::setProperty(p, "ADV_AdvertisementID", String("ADV\"7"));
    TOVIKNS2::setProperty(p, "PKG_PackageID", String("PKG7"));
    TOVIKNS2::setProperty(p, "PRG_ProgramID", String("Setup"));
    TOVIKNS2::setProperty(p, "PolicyID", String("P7"));
    TOVIKNS2::setProperty(p, "PRG_MaxDuration", base::UInt32(1800));
    TOVIKNS2::setProperty(p, "PRG_PRF_Disabled", false);
    handle->createInstance("kovo/policy", p);
    scheduledMessage("P7", {"SimpleInterval;Minutes=15"});
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    scheduler->updateDistributionSchedules();
    EXPECT_EQ(0U, count("Failed to post distribution status message"));
    std::vector<testsupport::RecordedRequest> events;
    for (const testsupport::RecordedRequest& r : mp.requests())
    {
        const auto c = r.notes.find("status_class");
        if (c != r.notes.end() && c->second == "SoftDistErrorProgramMayNeverRunEvent")
        {
            events.push_back(r);
        }
    }
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].notes.at("status.AdvertisementId"), "ADV\"7");
    EXPECT_EQ(events[0].notes.at("status.PackageName"), "PKG7");
    EXPECT_EQ(events[0].notes.at("status.ProgramName"), "Setup");
    EXPECT_EQ(events[0].notes.at("status.SiteCode"), "XYZ");
}

// Re-scheduling inside actionFinished: an id that is not queued changes
// nothing; the queues stay as they are.
TEST_F(SchedulerTest, ActionFinishedForAnUnknownIdOnlyWakesTheLoop)
{
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    scheduler->actionFinished(item(HINV, clock.now()), OrvaneKovo::Scheduler::E_SUCCESS);
    EXPECT_TRUE(scheduler->TEST_inventoryQueue().empty());
    EXPECT_EQ(1U, count("Schedule loop is not running.  Cannot signal it."));
}

}  // namespace

// Regression: one action call that did not come back (a hardware inventory
// reading a FIFO that a user kept open) held the daemon's one worker, so no
// other action ran until it did; later the abandoned action stayed marked
// running until its result came back. Now the worker waits for a call at
// most the configured deadline: the call is abandoned (logged), the action
// released and re-scheduled at its next time (it does not start again at
// once), the next due action runs, and the late result is logged and
// ignored.
TEST_F(SchedulerTest, AnActionPastItsDeadlineIsReleased)
{
    root.write("etc/opt/brindle/wexcm/wexcm.conf",
               "wexcm.poll_interval = 300\nwexcm.action_deadline = 1\n");
    scheduledMessage(HINV, {everyHours(1)});
    scheduledMessage(SINV, {everyHours(1)});
    answer(HINV, 0, "hold");
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);

    ASSERT_TRUE(waitFor([&] { return calls().size() == 2; }, 30))
        << "the software inventory runs while the hardware inventory's call is out";
    EXPECT_EQ(HINV, calls()[0].policyID);
    EXPECT_EQ(SINV, calls()[1].policyID);
    const auto hinvAt = [&](const DateTime& when)
    {
        for (const ScheduleInformationRef& i : scheduler->TEST_inventoryQueue())
            if (i->id == HINV) return i->nextTime == when;
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return scheduler->TEST_runningActions().empty(); }))
        << "the abandoned action is released";
    ASSERT_TRUE(waitFor([&] { return hinvAt(local(2026, 3, 28, 10, 0)); }));
    const std::string abandoned = "Method doHardwareInventory for policy id \"" +
                                  std::string(HINV) +
                                  "\" did not finish within its deadline of 1 seconds";
    EXPECT_EQ(1U, count(abandoned.c_str()));
    EXPECT_EQ(0U, count("Late result"));

    release(HINV, 0);
    ASSERT_TRUE(waitFor([&] { return count("Late result of method doHardwareInventory") == 1; }));
    EXPECT_EQ(2U, calls().size()) << "it did not start a second time";
    EXPECT_TRUE(scheduler->TEST_runningActions().empty());
    EXPECT_TRUE(loop.stop());
}

// One abandoned distribution program does not keep the other programs from
// running: the next one runs after the first one's deadline, and the first,
// which may still run in the object manager, is set aside: it does not start
// again.
TEST_F(SchedulerTest, AnAbandonedProgramDoesNotHoldTheOtherPrograms)
{
    root.write("etc/opt/brindle/wexcm/wexcm.conf",
               "wexcm.poll_interval = 300\nwexcm.action_deadline = 1\n");
    program("P1", "PRG1");
    program("P2", "PRG2");
    scheduledMessage("P1", {"SimpleInterval;Minutes=15"}, "", "direct:execmgr");
    scheduledMessage("P2", {"SimpleInterval;Minutes=15"}, "", "direct:execmgr");
    answer("P1", 0, "hold");
    OrvaneKovo::SchedulerRef scheduler = makeScheduler(2);
    Loop loop(scheduler);
    // The planner places P2 after P1's longest run (30 minutes). The clock
    // moves only once the abandoned call is released: the release plans the
    // programs again from the time it sees, and a step before it would place
    // P2 half an hour later again.
    ASSERT_TRUE(waitFor([&] { return count("set aside until policy changes") == 1; }, 30));
    ASSERT_TRUE(waitFor([&] { return scheduler->TEST_runningActions().empty(); }, 30));
    clock.step(base::Time::TimeDuration::minutes(30));
    scheduler->TEST_wakeLoop();
    ASSERT_TRUE(waitFor([&] { return calls().size() == 2; }, 30)) << "P2 runs\n" << messages();
    EXPECT_EQ("P1", calls()[0].policyID);
    EXPECT_EQ("P2", calls()[1].policyID);
    EXPECT_EQ(base::StringArray{"P1"}, scheduler->TEST_parkedItems());
    release("P1");
    ASSERT_TRUE(
        waitFor([&] { return count("Late result of method doSoftwareDistribution") == 1; }));
    EXPECT_EQ(2U, calls().size());
    EXPECT_TRUE(loop.stop());
}

// A run that ends after a policy change re-schedules by the new policy: the
// old schedule (hourly) does not come back over the new one (every 3 hours
// from midnight: 12:00).
TEST_F(SchedulerTest, AResultAfterAPolicyChangeKeepsTheNewSchedule)
{
    scheduledMessage(HINV, {everyHours(1)});
    answer(HINV, 0, "hold");
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    Loop loop(scheduler);
    ASSERT_TRUE(waitFor([&] { return calls().size() == 1; }));

    wbem::CIMObjectPath path("CCM_Scheduler_ScheduledMessage", "kovo/policy");
    path.setKeyValue("ScheduledMessageID", wbem::CIMValue(String(HINV)));
    handle->deleteInstance("kovo/policy", path);
    scheduledMessage(HINV, {everyHours(3)});
    scheduler->updateSchedule();
    release(HINV);
    ASSERT_TRUE(waitFor([&] { return scheduler->TEST_runningActions().empty(); }));
    ASSERT_TRUE(waitFor(
        [&]
        {
            const auto q = scheduler->TEST_inventoryQueue();
            return q.size() == 1 && q[0]->nextTime > clock.now();
        }));
    EXPECT_EQ(local(2026, 3, 28, 12, 0), scheduler->TEST_inventoryQueue()[0]->nextTime);
    EXPECT_TRUE(loop.stop());
}

// The deadline is a setting of the client configuration; a value that is
// no number of seconds is the default.
TEST_F(SchedulerTest, ActionDeadlineFromTheClientConfiguration)
{
    const struct
    {
        const char* line;
        int seconds;
    } cases[] = {
        {"wexcm.action_deadline = 45\n", 45},
        {"wexcm.action_deadline = soon\n", OrvaneKovo::DEFAULT_ACTION_DEADLINE_SECONDS},
        {"wexcm.action_deadline = 0\n", OrvaneKovo::DEFAULT_ACTION_DEADLINE_SECONDS},
        {"", OrvaneKovo::DEFAULT_ACTION_DEADLINE_SECONDS},
    };
    OrvaneKovo::SchedulerRef scheduler = makeScheduler();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        root.write("etc/opt/brindle/wexcm/wexcm.conf",
                   std::string("wexcm.poll_interval = 300\n") + c.line);
        EXPECT_EQ(c.seconds, scheduler->actionDeadlineSeconds());
    }
}

/*
 * Checks how a policy change becomes a scheduler rebuild, from the pure merge rule through the
 * notifier thread and the callback up to delivery over the listener socket. The fixture installs a
 * test log appender as the default, and the threaded tests judge the outcome by counting log
 * messages that contain a given text, so rewording those messages in the daemon breaks them. The
 * rebuilds happen on the notifier's thread, so the tests wait for a message before they count.
 * Stopping or flushing before a count matters, because a zero or a one read too early proves
 * nothing.
 */
#include "daemon/PolicyChangedIndicationCallback.h"

#include <gtest/gtest.h>

#include "DaemonRepository.h"
#include "base/TestLogAppender.h"
#include "cimom/server/CIMXMLIndicationDelivery.h"
#include "client-common/PolicyQuery.h"
#include "daemon/IndicationListener.h"
#include "wbem/CIMInstance.h"

using base::String;
using namespace daemontest;
using OrvaneKovo::SchedulerNotifierThread;
using T = OrvaneKovo::SchedulerNotifierThread;

namespace
{
// Neither text contains the other, so a distribution rebuild is not counted as a full one, nor the
// reverse.
const char* const FULL = "updateSchedule() called.";
const char* const DIST = "updateDistributionSchedule() called.";

class Notifier : public DaemonRepository
{
protected:
    // Declared before logScope because members are initialized in order and the scope takes its
    // pointer from this one.
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    base::LogAppenderScope logScope{base::LogAppenderRef(log.getPtr())};

    // Counts messages, not occurrences: a message that holds the text twice adds one.
    std::size_t count(const char* text)
    {
        std::size_t n = 0;
        for (const String& m : log->messages())
            if (m.indexOf(text) != String::npos) ++n;
        return n;
    }
};

// The table fixes an order of strength: a full update is not weakened by a later software change,
// a shutdown replaces pending work, and E_EXIT is final. A message that matches no known value, 7
// in the last row, leaves the state as it was.
TEST(NotifierState, MergeRule)
{
    const struct
    {
        T::ENotifierState state;
        int message;
        T::ENotifierState expected;
        const char* why;
    } cases[] = {
        {T::E_WAIT, T::E_MSG_UPDATE_ALL, T::E_UPDATE_ALL, "first full change"},
        {T::E_WAIT, T::E_MSG_UPDATE_DISTRIBUTION, T::E_UPDATE_DISTRIBUTION, "first software"},
        {T::E_WAIT, T::E_MSG_SHUTDOWN, T::E_EXIT, "stop when idle"},
        {T::E_UPDATE_DISTRIBUTION, T::E_MSG_UPDATE_ALL, T::E_UPDATE_ALL, "full absorbs software"},
        {T::E_UPDATE_DISTRIBUTION, T::E_MSG_UPDATE_DISTRIBUTION, T::E_UPDATE_DISTRIBUTION,
         "software again"},
        {T::E_UPDATE_DISTRIBUTION, T::E_MSG_SHUTDOWN, T::E_EXIT, "stop drops software"},
        {T::E_UPDATE_ALL, T::E_MSG_UPDATE_ALL, T::E_UPDATE_ALL, "full again"},
        {T::E_UPDATE_ALL, T::E_MSG_UPDATE_DISTRIBUTION, T::E_UPDATE_ALL, "software after full"},
        {T::E_UPDATE_ALL, T::E_MSG_SHUTDOWN, T::E_EXIT, "stop drops full"},
        {T::E_EXIT, T::E_MSG_UPDATE_ALL, T::E_EXIT, "nothing after a stop"},
        {T::E_EXIT, T::E_MSG_UPDATE_DISTRIBUTION, T::E_EXIT, "nothing after a stop"},
        {T::E_UPDATE_DISTRIBUTION, 7, T::E_UPDATE_DISTRIBUTION, "an unknown message"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(c.expected, OrvaneKovo::mergeNotifierState(c.state, c.message));
    }
}

// Messages that come before the quiet window has passed are merged into one
// scheduler call; a stop drops what is pending. The messages are queued
// before the thread starts, so every one of them arrives within the window.
TEST_F(Notifier, BurstsCostOneRebuild)
{
    const struct
    {
        std::vector<int> messages;
        // How many rebuilds of each kind may be logged for the whole list: software followed by a
        // full change gives 1 and 0, not 1 and 1.
        std::size_t full, distribution;
        const char* why;
    } cases[] = {
        {{T::E_MSG_UPDATE_DISTRIBUTION}, 0, 1, "software alone"},
        {{T::E_MSG_UPDATE_DISTRIBUTION, T::E_MSG_UPDATE_ALL}, 1, 0, "software, then any change"},
        {{T::E_MSG_UPDATE_ALL, T::E_MSG_UPDATE_DISTRIBUTION}, 1, 0, "any change, then software"},
        {{T::E_MSG_UPDATE_ALL, T::E_MSG_UPDATE_ALL, T::E_MSG_UPDATE_ALL}, 1, 0, "a burst"},
        {{T::E_MSG_UPDATE_ALL, T::E_MSG_SHUTDOWN}, 0, 0, "a stop while a change is pending"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The cases share the fixture's log, so lines left from the previous case would add to
        // this one's counts.
        log->clear();
        OrvaneKovo::SchedulerNotifierThreadRef notifier(
            new SchedulerNotifierThread(makeScheduler(), 0.3));
        bool stops = false;
        for (int m : c.messages)
        {
            if (m == T::E_MSG_UPDATE_ALL) notifier->updateSchedule();
            if (m == T::E_MSG_UPDATE_DISTRIBUTION) notifier->updateDistributionSchedules();
            if (m == T::E_MSG_SHUTDOWN)
            {
                notifier->shutdown();
                stops = true;
            }
        }
        notifier->start();
        if (stops)
        {
            // A queued stop ends the thread without further help. The bounded wait turns a
            // notifier that hangs into a failure instead of blocking the run.
            ASSERT_TRUE(notifier->timedWait(base::Timeout::relative(20)));
        }
        else
        {
            // The first log line alone is not enough. If the merge failed, a second rebuild could
            // still be pending, and the shutdown below would drop it and hide the error; waiting
            // for idle lets it reach the log first.
            ASSERT_TRUE(
                waitFor([&] { return count(FULL) + count(DIST) > 0 && notifier->TEST_idle(); }));
            notifier->shutdown();
            notifier->join();
        }
        EXPECT_EQ(c.full, count(FULL));
        EXPECT_EQ(c.distribution, count(DIST));
    }
}

// A distribution rebuild that throws does not end the notifier: the next
// change is still turned into a rebuild.
TEST_F(Notifier, GoesOnAfterAFailingRebuild)
{
    // The scheduler gets a connection factory that throws, so a rebuild that asks for a handle
    // fails. The return after the throw gives the lambda its return type.
    OrvaneKovo::SchedulerRef failing(new OrvaneKovo::Scheduler(
        1,
        [](const base::Timeout&)
        {
            WBEM_THROWCIMMSG(wbem::CIMException::FAILED, "no object manager");
            return wbem::CIMOMHandleIFCRef();
        }));
    OrvaneKovo::SchedulerNotifierThreadRef notifier(new SchedulerNotifierThread(failing, 0.2));
    notifier->start();
    for (std::size_t round = 1; round <= 2; ++round)
    {
        notifier->updateDistributionSchedules();
        // Waiting for idle keeps the two changes apart. Sent within one quiet window they would
        // merge into a single rebuild, and the error count would stop at 1 instead of reaching 2.
        ASSERT_TRUE(waitFor(
            [&]
            { return log->countAtLevel(base::E_ERROR_LEVEL) == round && notifier->TEST_idle(); }));
    }
    EXPECT_EQ(2U, count("re-scheduling failed"));
    notifier->shutdown();
    EXPECT_EQ(0, notifier->join());
}

// The listener path decides: exactly "/software" rebuilds the distribution
// schedules, every other path all of them.
TEST_F(Notifier, CallbackClassifiesByListenerPath)
{
    const struct
    {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/software", DIST}, {"/Software", FULL}, {"/software/", FULL},
        {"/policy", FULL},   {"", FULL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        log->clear();
        wbem::CIMListenerCallbackRef callback(
            new OrvaneKovo::PolicyChangedIndicationCallback(makeScheduler(), 0.1));
        // The same indication class is used for every path, so a different outcome can come only
        // from the path.
        wbem::CIMInstance indication("CIM_InstCreation");
        callback->indicationOccurred(indication, c.path);
        ASSERT_TRUE(waitFor([&] { return count(FULL) + count(DIST) == 1; }));
        callback.reset();  // stops and joins the notifier
        // The wait above accepts either kind of rebuild; this check tells which one it was.
        EXPECT_EQ(1U, count(c.expected));
    }
}

// The whole road of a policy change in process: the object manager raises a
// lifecycle indication, the subscriptions installed with the system send it
// to the listener socket, the listener hands it to the callback, and the
// notifier asks the scheduler for the matching rebuild. A change of the
// scheduler history is not sent.
TEST_F(Notifier, PolicyChangesReachTheSchedulerThroughTheListener)
{
    install("schema/daemon-listener.mof", "kovo");
    // Set before the first change below, so that the engine has a way to send its indications to
    // the socket.
    engine->setIndicationDelivery(
        wbem::IndicationDeliveryIFCRef(new wbem::CIMXMLIndicationDelivery()));
    OrvaneKovo::IndicationListener listener(wbem::CIMListenerCallbackRef(
        new OrvaneKovo::PolicyChangedIndicationCallback(makeScheduler(), 0.2)));
    EXPECT_EQ(root.file("var/opt/brindle/wexcm/wexcmd/listenersocket"),
              OrvaneKovo::IndicationListener::socketPath().toStdString());

    wbem::CIMInstance p("CCM_SoftwareDistribution");
    TOVIKNS2::setProperty(p, "ADV_AdvertisementID", String("ADV1"));
    TOVIKNS2::setProperty(p, "PKG_PackageID", String("PKG1"));
    TOVIKNS2::setProperty(p, "PRG_ProgramID", String("PRG1"));
    TOVIKNS2::setProperty(p, "PolicyID", String("P1"));
    handle->createInstance("kovo/policy", p);
    ASSERT_TRUE(waitFor([&] { return count(DIST) == 1; }));
    EXPECT_EQ(1U, count("path: /software"));

    // Written before the next policy change on purpose: if the history were sent too, the total
    // below would be 3 indications instead of 2.
    OrvaneKovo::saveToSchedulerHistory(handle, HINV, clock.now(), 0, "");
    scheduledMessage(SINV, {everyHours(1)}, "", "", "kovo/localpolicy");
    ASSERT_TRUE(waitFor([&] { return count(FULL) == 1; }));
    // Flushed before the totals are read, so that an unwanted extra indication has had its chance
    // to arrive.
    ASSERT_TRUE(engine->flushIndications(std::chrono::seconds(20)));
    EXPECT_EQ(1U, count("path: /policy"));
    EXPECT_EQ(2U, count("Got indication"));

    // Once shut down, the listener delivers nothing more.
    listener.shutdown();
    log->clear();
    scheduledMessage(HINV, {everyHours(1)});
    // Without the flush, a count of zero could just mean that the indication was still on its way.
    ASSERT_TRUE(engine->flushIndications(std::chrono::seconds(20)));
    EXPECT_EQ(0U, count("Got indication"));
}

}  // namespace

/*
 * Builds schedule records from scheduled-message policy and lists occurrence times from a record's
 * generators. The lookup by id and the full listing meet in getInventoryScheduleFromInstance,
 * which reads the last run, builds the record around it and compares the first occurrence after
 * that run with the reference time. scheduleOrRefusal turns an exception on that path into a null
 * record, which the listings drop. The machine seed is read once per public call that needs it and
 * handed down, so the schedules of one listing share it.
 */
#include "client-common/InventorySchedules.h"

#include <algorithm>
#include <set>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/ActionTable.h"
#include "client-common/PolicyQuery.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "SMSSchedule: ";

const base::Logger& logger()
{
    static const base::Logger l("wex.common");
    return l;
}

wbem::CIMObjectPath scheduledMessagePath(const base::String& id)
{
    wbem::CIMObjectPath path("CCM_Scheduler_ScheduledMessage", "kovo/policy");
    path.setKeyValue("ScheduledMessageID", wbem::CIMValue(id));
    return path;
}

// A schedule whose policy the decoders refuse (a zero interval, a weekday
// out of range, a token that is not hex, a number too large) is left out
// with an error line naming it; the other schedules are not affected.
template <class Build>
ScheduleInformationRef scheduleOrRefusal(const base::String& id, Build build)
{
    // For the inventory schedules, build also reads the last run time, so a base::Exception from
    // that read ends here too, with the same log line and a null record.
    try
    {
        return build();
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(logger(), base::Format("%1Schedule of scheduled message \"%2\" is refused "
                                              "and left out: %3",
                                              PREFIX, id, e.getMessage()));
    }
    return ScheduleInformationRef();
}

// The first occurrence after the whole second of the last run; for a last
// run that is not a time, the first at or after it.
base::DateTime firstAfterLastRun(const ScheduleInformationRef& s)
{
    if (s->lastTime.isSpecial())
    {
        // A special value has no seconds to step forward, so it goes on unchanged.
        return getNextTime(s, s->lastTime);
    }
    base::DateTime after = s->lastTime;
    // A last run at 10:00:00.4 becomes 10:00:01: the occurrence at 10:00:00 counts as done by that
    // run, while one at 10:00:05 is still found.
    after.setMicrosecond(0);
    after += base::Time::TimeDuration::seconds(1);
    return getNextTime(s, after);
}

// Returns null for an id without a method, before the last run is read. Exceptions are left to
// scheduleOrRefusal, which wraps the call in both callers.
ScheduleInformationRef getInventoryScheduleFromInstance(const wbem::CIMOMHandleIFCRef& handle,
                                                        const wbem::CIMInstance& instance,
                                                        const base::DateTime& reference,
                                                        base::UInt32 seed)
{
    const base::String id = TOVIKNS2::getProperty(instance, "ScheduledMessageID", base::String());
    if (getMethodForAction(id).empty())
    {
        BASE_LOG_DEBUG2(logger(), base::Format("%1Not calculating inventory schedule for "
                                               "unsupported (or distribution) id \"%2\"",
                                               PREFIX, id));
        return ScheduleInformationRef();
    }
    BASE_LOG_DEBUG(logger(), base::Format("%1Getting inventory schedule for id \"%2\" at time %3",
                                          PREFIX, id, reference));
    // The last run must be known before the record is built, because firstAfterLastRun reads it
    // back from the record's lastTime.
    const base::DateTime last = getLastSchedulerTime(handle, id, reference);
    BASE_LOG_DEBUG(logger(),
                   base::Format("%1Have last time %2.  Getting schedule events", PREFIX, last));
    // The final true asks for nextTime, which the branch below may still move forward.
    ScheduleInformationRef s = getScheduleFromInstance(instance, reference, seed, last, true);
    const base::DateTime expected = firstAfterLastRun(s);
    // With hourly occurrences on the hour and a reference of 11:15, a last run at 09:00:30 expects
    // 10:00, which was missed; one at 11:00:10 expects 12:00, which was not. An occurrence exactly
    // at the reference time is due, not missed. If the last run and the reference are both
    // 10:00:00, nextTime moves from 10:00 to 11:00.
    if (!(expected < reference))
    {
        BASE_LOG_DEBUG(
            logger(), base::Format("%1Scheduled item %2 did not miss the last event.", PREFIX, id));
        // Not in the second of the last run: a run that counts as the
        // reference time (the clock was set back) is not due again at once.
        if (!last.isSpecial() && s->nextTime < expected) s->nextTime = expected;
    }
    else
    {
        // Only the flag reports the missed run; nextTime keeps the upcoming occurrence and is not
        // moved back.
        s->missedEvent = true;
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1Scheduled item %2 appears to have missed a repeated event.  "
                                    "Reference time=%3, expected next time=%4",
                                    PREFIX, id, reference, expected));
    }
    BASE_LOG_DEBUG3(logger(),
                    base::Format("%1Next time for id \"%2\" is %3", PREFIX, id, s->nextTime));
    return s;
}

// Does the work for one id with a seed the caller has already read, so a list of ids does not
// fetch it again for each entry.
ScheduleInformationRef getInventorySchedule(const wbem::CIMOMHandleIFCRef& handle,
                                            const base::String& id, const base::DateTime& reference,
                                            base::UInt32 seed)
{
    BASE_LOG_DEBUG(logger(), base::Format("%1Getting inventory schedule for id \"%2\" at time %3",
                                          PREFIX, id, reference));
    wbem::CIMInstance instance;
    try
    {
        // Read outside scheduleOrRefusal, so that an instance that cannot be fetched gives a debug
        // line and only a refused schedule gives an error line.
        instance = getPolicyInstance(handle, scheduledMessagePath(id));
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Failed to get instance for schedule message.  "
                                              "ID=%2, Error=%3",
                                              PREFIX, id, e));
        return ScheduleInformationRef();
    }
    ScheduleInformationRef s = scheduleOrRefusal(
        id, [&] { return getInventoryScheduleFromInstance(handle, instance, reference, seed); });
    if (s)
    {
        BASE_LOG_DEBUG3(logger(),
                        base::Format("%1Next time for id \"%2\" is %3", PREFIX, id, s->nextTime));
    }
    return s;
}
}  // namespace

base::Array<ScheduleInformationRef> getInventorySchedules(const wbem::CIMOMHandleIFCRef& handle,
                                                          const base::StringArray& ids,
                                                          const base::DateTime& reference)
{
    base::Array<ScheduleInformationRef> result;
    const base::UInt32 seed = getMachineSeed(handle);
    if (!ids.empty())
    {
        // Ids are not checked for duplicates here: an id given twice yields two records.
        for (const base::String& id : ids)
        {
            const ScheduleInformationRef s = getInventorySchedule(handle, id, reference, seed);
            // Null stands for an id without a method, an unreadable instance or a refused
            // schedule; none of them stops the loop.
            if (s && !s->id.empty())
            {
                result.push_back(s);
            }
        }
        return result;
    }
    // The local policy comes first; an id it holds hides the same id below.
    std::set<base::String> seen;
    for (const wbem::CIMInstance& instance :
         queryPolicyInstances(handle, "select * from CCM_Scheduler_ScheduledMessage", true))
    {
        const base::String id =
            TOVIKNS2::getProperty(instance, "ScheduledMessageID", base::String());
        // The id is noted before its schedule is built, so a first instance that is refused still
        // hides the second one.
        if (!seen.insert(id).second)
        {
            BASE_LOG_DEBUG2(
                logger(), base::Format("%1Skipping the second instance of id \"%2\"", PREFIX, id));
            continue;
        }
        const ScheduleInformationRef s = scheduleOrRefusal(
            id,
            [&] { return getInventoryScheduleFromInstance(handle, instance, reference, seed); });
        if (s && !s->id.empty())
        {
            result.push_back(s);
        }
    }
    return result;
}

// The seed is read outside any try block here, so an exception from getMachineSeed reaches the
// caller.
ScheduleInformationRef getInventorySchedule(const wbem::CIMOMHandleIFCRef& handle,
                                            const base::String& id, const base::DateTime& reference)
{
    return getInventorySchedule(handle, id, reference, getMachineSeed(handle));
}

ScheduleInformationRef getScheduleForID(const wbem::CIMOMHandleIFCRef& handle,
                                        const base::String& id, const base::DateTime& reference)
{
    base::DateTime last;
    wbem::CIMInstance instance;
    try
    {
        // Both reads share one try block: if either fails, the result is null.
        last = getLastSchedulerTime(handle, id, reference);
        instance = getPolicyInstance(handle, scheduledMessagePath(id));
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG(logger(), base::Format("%1Failed to get instance for schedule message.  "
                                              "ID=%2, Error=%3",
                                              PREFIX, id, e));
        return ScheduleInformationRef();
    }
    return scheduleOrRefusal(id,
                             [&] {
                                 // The false leaves nextTime out, and missedEvent is not worked
                                 // out on this path. The seed is read inside the closure, so a
                                 // base::Exception from that read also ends as a null record.
                                 return getScheduleFromInstance(
                                     instance, reference, getMachineSeed(handle), last, false);
                             });
}

base::Array<base::DateTime> getTimesForSchedule(const ScheduleInformationRef& schedule,
                                                std::size_t count, const base::DateTime& reference)
{
    std::vector<base::DateTime> times;
    // Each generator is asked for the full count, because the earliest times may all come from one
    // of them. With count 2, generators giving 08:00, 12:00 and 09:00, 10:00 collect four times,
    // of which 08:00 and 09:00 are kept.
    for (const IncrementalTimeGeneratorRef& g : schedule->generators)
    {
        const base::Array<base::DateTime> some =
            getFirstN(g->iteratorAt(reference), g->end(), count);
        BASE_LOG_DEBUG3(logger(), base::Format("%1Generator produced %2 times: %3", PREFIX,
                                               some.size(), g->getDescription()));
        times.insert(times.end(), some.begin(), some.end());
    }
    // The generators may give fewer times than asked for; the smaller number keeps the middle
    // iterator within the vector.
    const std::size_t keep = std::min(count, times.size());
    // Only the first keep entries end up in order and the rest stay unsorted, so the cut to count
    // has to come after this step.
    std::partial_sort(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(keep),
                      times.end());
    if (times.size() > count)
    {
        BASE_LOG_DEBUG3(logger(),
                        base::Format("%1%2 times were generated but we only want %3.  Discarding "
                                     "%4 future times",
                                     PREFIX, times.size(), count, times.size() - count));
        times.resize(count);
    }
    base::Array<base::DateTime> result;
    for (const base::DateTime& t : times)
    {
        result.push_back(t);
    }
    return result;
}
}  // namespace OrvaneKovo

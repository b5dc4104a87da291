// KovoSchedule.h - the schedule of one scheduled message (its time
// generators, last run and next time) and the time helpers that the
// schedule code shares.
//
//   ScheduleInformationRef s = OrvaneKovo::getScheduleFromInstance(
//       msg, now, OrvaneKovo::getMachineSeed(h), OrvaneKovo::getLastSchedulerTime(h, id), true);
//   if (s->nextTime.isSpecial()) ...            // never fires again
//   Array<DateTime> runs = OrvaneKovo::getFirstN(g->iteratorAt(now), g->end(), 5);
//
// Times: not-a-date-time is "invalid" (never ran, no entry), +infinity "no
// further time".
// Errors: what the instance access, the trigger decoder (a schedule token
// with non-hexadecimal characters: TOVIKNS2::KovoLibraryException) and the
// time library raise passes to the caller; getScheduleFromInstance then
// returns nothing. getMachineSeed passes the errors of getClientID.
// Thread-safety: no state of its own; a ScheduleInformation is counted
// atomically but its fields are its holder's to guard.
// Logging: "wex.common", prefix "SMSSchedule: ", debug to debug3.
#pragma once

#include <cstddef>

#include "base/Array.h"
#include "base/DateTime.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/String.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "client-common/TimeGenerator.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
// The schedule of one scheduled message. Fields are read and written by the
// builders and by the daemon's scheduler directly.
class KOVO_API ScheduleInformation : public base::IntrusiveCountableBase
{
public:
    ScheduleInformation();
    ~ScheduleInformation() override;

    base::String id;                                      // the schedule id = the action id
    base::DateTime lastTime;                              // last run; invalid: never ran
    base::Array<IncrementalTimeGeneratorRef> generators;  // in trigger order
    base::DateTime nextTime;   // next due time; +infinity: none; until computed a special value
    bool missedEvent = false;  // a repeated event passed since the last run
};
using ScheduleInformationRef = base::IntrusiveReference<ScheduleInformation>;

// getScheduleFromInstance: the schedule of a CCM_Scheduler_ScheduledMessage
// instance: its generators (given lastRun, without those with no entry at or
// after reference) and, when computeNext, its next time at or after
// reference. Never null.
KOVO_API ScheduleInformationRef getScheduleFromInstance(const wbem::CIMInstance& instance,
                                                        const base::DateTime& reference,
                                                        base::UInt32 seed,
                                                        const base::DateTime& lastRun,
                                                        bool computeNext);

// getGeneratorsFromInstance: the generators of every decodable trigger
// string of the instance's "Triggers", in order.
KOVO_API base::Array<IncrementalTimeGeneratorRef> getGeneratorsFromInstance(
    const wbem::CIMInstance& instance, base::UInt32 seed, const base::DateTime& lastRun);

// removeObsoleteGenerators: gives every generator lastRun as its trigger
// date and removes those with no entry at or after reference.
KOVO_API void removeObsoleteGenerators(base::Array<IncrementalTimeGeneratorRef>& generators,
                                       const base::DateTime& lastRun,
                                       const base::DateTime& reference);

// getNextTime: the earliest entry at or after t of the generators;
// +infinity when none has one; for a null schedule, not-a-date-time.
KOVO_API base::DateTime getNextTime(const base::Array<IncrementalTimeGeneratorRef>& generators,
                                    base::DateTime t);
KOVO_API base::DateTime getNextTime(const ScheduleInformationRef& schedule, base::DateTime t);

// getMachineSeed: a number fixed for this client (from its client ID) that
// spreads the random start delays of clients apart.
KOVO_API base::UInt32 getMachineSeed(const wbem::CIMOMHandleIFCRef& handle);
// The seed of a client ID text: each byte XOR-ed into the value rotated left
// by 5 bits ("abc" gives 100387).
KOVO_API base::UInt32 machineSeedOf(const base::String& clientID);

// getTimeProperty: the time in property timeName; with a gmtName whose value
// is true or missing, the text is a UTC wall time and is moved to local time.
// Not-a-date-time for a null instance or a property without a value.
KOVO_API base::DateTime getTimeProperty(const wbem::CIMInstance& instance,
                                        const base::String& timeName, const base::String& gmtName);

// shareSameAbsoluteSecond: both ordinary times in the same whole second.
KOVO_API bool shareSameAbsoluteSecond(base::DateTime a, base::DateTime b);

// getFirstN: up to n values from first, stopping at last's value.
template <class It>
base::Array<typename It::value_type> getFirstN(It first, It last, std::size_t n)
{
    base::Array<typename It::value_type> result;
    while (result.size() < n && first != last)
    {
        result.push_back(*first);
        ++first;
    }
    return result;
}
}  // namespace OrvaneKovo

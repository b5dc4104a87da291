/*
 * Turns the trigger strings of a scheduled message instance into time generators and finds when
 * the message is next due. getScheduleFromInstance runs the steps in a fixed order: decode the
 * triggers, drop the generators with no entry at or after the reference time, then take the
 * earliest entry of those left. The last run goes into both the decoding and the pruning.
 * getMachineSeed supplies a seed hashed from the client ID, which stays the same as long as the ID
 * does. Two further helpers read a time property and compare times by whole second.
 */
#include "client-common/KovoSchedule.h"

#include "base/Format.h"
#include "base/Logger.h"
#include "base/StringArray.h"
#include "base/Time.h"
#include "client-common/KovoStateData.h"
#include "client-common/SMS_ScheduleToken.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMValue.h"

namespace OrvaneKovo
{
namespace
{
const base::Logger& logger()
{
    static const base::Logger l("wex.common");
    return l;
}
const char* const PREFIX = "SMSSchedule: ";
}  // namespace

// Both times start as special values, so a schedule whose next time was not computed reads the
// same as one that has no further time.
ScheduleInformation::ScheduleInformation()
    : lastTime(base::Time::E_NOT_A_DATE_TIME), nextTime(base::Time::E_POS_INFINITY)
{
}

ScheduleInformation::~ScheduleInformation() = default;

base::Array<IncrementalTimeGeneratorRef> getGeneratorsFromInstance(
    const wbem::CIMInstance& instance, base::UInt32 seed, const base::DateTime& lastRun)
{
    BASE_LOG_DEBUG(logger(), base::Format("%1Getting schedule from instance: %2", PREFIX,
                                          instance.toString()));
    base::Array<IncrementalTimeGeneratorRef> result;
    const base::StringArray triggers =
        TOVIKNS2::getProperty(instance, "Triggers", base::StringArray());
    for (const base::String& trigger : triggers)
    {
        const base::Array<IncrementalTimeGeneratorRef> gs =
            createGeneratorsFromTriggerString(trigger, seed, lastRun, OneshotType(0));
        // An empty list means the string gave no generator; only this trigger is skipped and the
        // rest are still decoded. An exception from the decoder is not caught here and ends the
        // whole call.
        if (gs.empty())
        {
            BASE_LOG_DEBUG3(logger(),
                            base::Format("%1Trigger string failed to decode: %2", PREFIX, trigger));
            continue;
        }
        for (std::size_t j = 0; j < gs.size(); ++j)
        {
            // One trigger string can give several generators; the logged number starts again at 1
            // for each string.
            BASE_LOG_DEBUG3(logger(), base::Format("%1Trigger string %2 decoded as: %3", PREFIX,
                                                   j + 1, gs[j]->getDescription()));
        }
        for (const IncrementalTimeGeneratorRef& g : gs)
        {
            result.push_back(g);
        }
    }
    BASE_LOG_DEBUG3(logger(),
                    base::Format("%1Created %2 generators for instance.", PREFIX, result.size()));
    return result;
}

void removeObsoleteGenerators(base::Array<IncrementalTimeGeneratorRef>& generators,
                              const base::DateTime& lastRun, const base::DateTime& reference)
{
    std::size_t removed = 0;
    // The index moves on only when nothing was removed: after remove(i) the next generator sits at
    // i, and stepping past it would leave it unchecked.
    for (std::size_t i = 0; i < generators.size();)
    {
        const IncrementalTimeGeneratorRef g = generators[i];
        BASE_LOG_DEBUG2(logger(), base::Format("%1Checking if generator is obsolete: %2", PREFIX,
                                               g->getDescription()));
        // Must come before iteratorAt, so that the entries are looked up with lastRun as the
        // trigger date. The generator is held by reference, so the date stays set on it for later
        // lookups such as getNextTime.
        g->setTriggerDate(lastRun);
        if (g->iteratorAt(reference) == g->end())
        {
            BASE_LOG_DEBUG2(logger(),
                            base::Format("%1Generator is obsolete at reference time %2: %3", PREFIX,
                                         reference, g->getDescription()));
            generators.remove(i);
            ++removed;
        }
        else
        {
            ++i;
        }
    }
    if (removed > 0)
    {
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Removed %2 obsolete generators", PREFIX, removed));
    }
}

base::DateTime getNextTime(const base::Array<IncrementalTimeGeneratorRef>& generators,
                           base::DateTime t)
{
    BASE_LOG_DEBUG2(logger(), base::Format("%1Getting next time from %2 generators after %3",
                                           PREFIX, generators.size(), t));
    // Starting from +infinity makes an empty list give "no further time" without a special case.
    base::DateTime result = base::DateTime::getPosInfinity();
    for (std::size_t i = 0; i < generators.size(); ++i)
    {
        // The iterator is not compared with end() first, so this relies on a generator without a
        // further entry yielding a value that does not sort before +infinity.
        const base::DateTime candidate = *generators[i]->iteratorAt(t);
        BASE_LOG_DEBUG2(logger(),
                        base::Format("%1Generator %2 generated time %3", PREFIX, i, candidate));
        if (candidate < result)
        {
            result = candidate;
        }
    }
    return result;
}

base::DateTime getNextTime(const ScheduleInformationRef& schedule, base::DateTime t)
{
    return schedule ? getNextTime(schedule->generators, t) : base::DateTime::getNADT();
}

ScheduleInformationRef getScheduleFromInstance(const wbem::CIMInstance& instance,
                                               const base::DateTime& reference, base::UInt32 seed,
                                               const base::DateTime& lastRun, bool computeNext)
{
    ScheduleInformationRef s(new ScheduleInformation);
    s->id = TOVIKNS2::getProperty(instance, "ScheduledMessageID", base::String());
    s->generators = getGeneratorsFromInstance(instance, seed, lastRun);
    s->lastTime = lastRun;
    // Runs before the next time is taken, so getNextTime sees only generators that still have an
    // entry at or after reference.
    removeObsoleteGenerators(s->generators, lastRun, reference);
    BASE_LOG_DEBUG2(
        logger(), base::Format("%1\"%2\" has %3 generators", PREFIX, s->id, s->generators.size()));
    if (computeNext)
    {
        s->nextTime = getNextTime(s, reference);
    }
    return s;
}

base::UInt32 machineSeedOf(const base::String& clientID)
{
    base::UInt32 seed = 0;
    for (const char c : clientID.toStdString())
    {
        // Rotates by 5 bits within 32 (5 + 27), so the high bits return at the low end instead of
        // being lost. For "abc" the seed goes 97, then 3104 ^ 98 = 3138, then 100416 ^ 99 =
        // 100387.
        seed = (seed << 5U) | (seed >> 27U);
        // The cast keeps bytes above 127 positive; a signed char would be sign-extended and flip
        // the upper 24 bits as well.
        seed ^= static_cast<unsigned char>(c);
    }
    return seed;
}

base::UInt32 getMachineSeed(const wbem::CIMOMHandleIFCRef& handle)
{
    // The hash covers the whole ID text, "GUID:" prefix included. On a client that has no ID yet,
    // this call also creates one.
    const base::UInt32 seed = machineSeedOf(getClientID(handle, E_CURRENT_CLIENT_ID));
    BASE_LOG_DEBUG2(logger(), base::Format("%1Generated machine seed \"%2\"", PREFIX, seed));
    return seed;
}

base::DateTime getTimeProperty(const wbem::CIMInstance& instance, const base::String& timeName,
                               const base::String& gmtName)
{
    base::DateTime result = base::DateTime::getNADT();
    if (instance)
    {
        const wbem::CIMValue v = instance.getPropertyValue(timeName);
        if (v)
        {
            const base::String text = v.toString();
            BASE_LOG_DEBUG2(logger(), base::Format("%1Have time text \"%2\" for property \"%3\"",
                                                   PREFIX, text, timeName));
            // With a flag, the text is a wall-clock time (UTC or local, as the flag
            // says) whatever offset it was stored with.
            const bool wallClock =
                !gmtName.empty() && text.length() == 25 && (text[21] == '+' || text[21] == '-');
            // In the 25-character form the sign stands at index 21, so the first 21 characters are
            // date and time without the offset: "20240115083000.000000+060" is parsed as
            // "20240115083000.000000". Without a gmtName the offset is kept and counts.
            result = base::DateTime(wallClock ? text.substring(0, 21) : text);
            // A missing flag counts as true. When the flag is false the offset has still been cut
            // off, but no shift follows.
            if (!gmtName.empty() && TOVIKNS2::getProperty(instance, gmtName, true))
            {
                const base::Int16 m = result.toLocal();
                BASE_LOG_DEBUG2(
                    logger(),
                    base::Format("%1Adjusting UTC time \"%2\" by %3 minutes for local "
                                 "time",
                                 PREFIX, result.toString(base::DateTime::E_UTC_TIME), -m));
                // The negated return value of toLocal is added: when it gives -60, the time moves
                // 60 minutes later.
                result.addMinutes(-m);
            }
        }
    }
    BASE_LOG_DEBUG2(logger(),
                    base::Format("%1returning \"%2\" (UTC \"%3\") for time property \"%4\" gmt "
                                 "property \"%5\"",
                                 PREFIX, result, result.toString(base::DateTime::E_UTC_TIME),
                                 timeName, gmtName));
    return result;
}

bool shareSameAbsoluteSecond(base::DateTime a, base::DateTime b)
{
    // Special values never match, not even two equal ones such as +infinity twice.
    if (a.isSpecial() || b.isSpecial())
    {
        return false;
    }
    // The parameters are copies, so the caller's times keep their microseconds. 10:00:05.100 and
    // 10:00:05.900 match; 10:00:05.999 and 10:00:06.000 do not, though they are closer together.
    a.setMicrosecond(0);
    b.setMicrosecond(0);
    return a == b;
}
}  // namespace OrvaneKovo

/*
 * Turns schedule texts into time generators. A trigger string is split at semicolons: its first
 * part selects the kind, and a random delay may stand in the other parts. Simple intervals and
 * one-shots are built directly, while an SMSSchedule carries hex tokens of 16 digits, each decoded
 * into two 32-bit words whose bit fields give start, duration and recurrence. Each generator is
 * wrapped with the random delay when there is one, and the trigger form then sets the last run
 * time on the outer object. Malformed hex and overlong lengths throw, whereas unknown trigger
 * types give an empty array.
 */
#include "client-common/SMS_ScheduleToken.h"

#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "client-common/MonthlyByDayIncrementalTimeGenerator.h"
#include "client-common/MonthlyByWeekdayIncrementalTimeGenerator.h"
#include "client-common/OffsetTimeGenerator.h"
#include "client-common/OneshotTimeGenerator.h"
#include "client-common/SimpleIncrementalTimeGenerator.h"
#include "client-common/WeeklyIncrementalTimeGenerator.h"
#include "client-common/detail/Now.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "text/TextConversions.h"
#include "tovikcommon/KovoLibraryException.h"

namespace OrvaneKovo
{
using base::Array;
using base::Format;
using base::Int64;
using base::UInt32;

namespace
{
base::LazyGlobal<String, const char*> COMPONENT_NAME = "wex.scheduler.parser";
const char* const PREFIX = "SMSScheduleParser: ";

base::Logger parserLogger() { return base::Logger(COMPONENT_NAME); }

String logText(const String& text) { return PREFIX + text; }

// The longest repeat interval or random delay a trigger may give: the
// random-offset generator counts its maximum in 32-bit seconds, and a
// larger number would wrap round into a short or negative length.
constexpr Int64 MAX_SCHEDULE_SECONDS = 4294967295;

// A length of `seconds` for the trigger, or the refusal of the trigger.
Time::TimeDuration scheduleLength(Int64 seconds, const char* what, const String& trigger)
{
    // The limit itself is accepted and only larger values are refused. The callers compute in 64
    // bits, so the product reaches this test without having wrapped.
    if (seconds > MAX_SCHEDULE_SECONDS)
    {
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("The %1 of trigger string \"%2\" is longer than %3 seconds", what,
                          trigger, MAX_SCHEDULE_SECONDS));
    }
    return Time::TimeDuration::seconds(seconds);
}

// Returns -1 for anything else, including the null character that the decoder puts in place of a
// missing digit.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The two 32-bit words of one token.
struct SMS_ScheduleStringDecoder
{
    // Digits 1 to 8 of the token fill first and digits 9 to 16 fill second, the most significant
    // digit first.
    UInt32 first = 0;
    UInt32 second = 0;

    explicit SMS_ScheduleStringDecoder(const String& token)
    {
        BASE_LOG_DEBUG3(parserLogger(),
                        logText(Format("Schedule decoder created for string \"%1\"", token)));
        // Always takes 16 digits, two at a time. A shorter token runs into null characters and is
        // refused by the hex test below; anything after the 16th digit is ignored.
        for (std::size_t i = 0; i < 16; i += 2)
        {
            const char hi = i < token.length() ? token[i] : '\0';
            const char lo = i + 1 < token.length() ? token[i + 1] : '\0';
            const int h = hexValue(hi);
            const int l = hexValue(lo);
            if (h < 0 || l < 0)
            {
                // A missing digit is left out of the text, so that no null character gets into the
                // message.
                const String pair = String(&hi, hi ? 1 : 0) + String(&lo, lo ? 1 : 0);
                BASE_THROW(
                    TOVIKNS2::KovoLibraryException,
                    Format("Non-hex characters found where hex values are required: \"%1\"", pair));
            }
            UInt32& word = i < 8 ? first : second;
            // Moves the earlier digits up by one byte and puts the new byte at the bottom: after
            // "79" and "0F" the word is 0x790F.
            word = (word << 8) + static_cast<UInt32>(h * 16 + l);
        }
    }

    // Takes width bits starting at bit low, counted from the least significant bit. For
    // 0x00012000, low 12 and width 4, the shift gives 0x12 and the mask leaves 2. The width has to
    // stay below 32, or the shift that makes the mask is undefined.
    UInt32 bits(UInt32 word, int low, int width) const
    {
        return (word >> low) & ((UInt32(1) << width) - 1);
    }
    // The start fields fill first from the top down. As an example, 0x790F6C80 holds minute 30,
    // hour 8, day 15, month 6 and year field 50, which is 08:30 on 15 June 2020, and its duration
    // minutes are 0.
    int startMinute() const { return static_cast<int>(bits(first, 26, 6)); }
    int startHour() const { return static_cast<int>(bits(first, 21, 5)); }
    int startDay() const
    {
        const int d = static_cast<int>(bits(first, 16, 5));
        // A day or month of 0 does not exist in a date, so each is raised to 1 before the DateTime
        // is built.
        return d == 0 ? 1 : d;
    }
    int startMonth() const
    {
        const int m = static_cast<int>(bits(first, 12, 4));
        return m == 0 ? 1 : m;
    }
    int startYear() const
    {
        // Six bits reach from 1970 to 2033, and years before 1990 are raised to 1990. A first word
        // of zero therefore means midnight on 1 January 1990.
        const int y = 1970 + static_cast<int>(bits(first, 6, 6));
        return y < 1990 ? 1990 : y;
    }
    // The duration is split over both words: the minutes are the lowest six bits of first, the
    // hours and days the highest ten of second.
    int durationMinutes() const { return static_cast<int>(bits(first, 0, 6)); }
    int durationHours() const { return static_cast<int>(bits(second, 27, 5)); }
    int durationDays() const { return static_cast<int>(bits(second, 22, 5)); }
    int recurrenceType() const { return static_cast<int>(bits(second, 19, 3)); }
    // The lowest bit of second selects UTC for the start time; when it is clear, the start is
    // taken as local time.
    bool gmt() const { return bits(second, 0, 1) == 1; }
};

Time::TimePeriod getPeriodFromDecoder(const SMS_ScheduleStringDecoder& dec)
{
    const DateTime start(dec.startYear(), dec.startMonth(), dec.startDay(), dec.startHour(),
                         dec.startMinute(), 0, 0,
                         dec.gmt() ? DateTime::E_UTC_TIME : DateTime::E_LOCAL_TIME);
    DateTime end;
    if (dec.durationMinutes() == 0 && dec.durationHours() == 0 && dec.durationDays() == 0)
    {
        // A token without a duration still gets a period of one microsecond, so that the end lies
        // after the start and the length is not zero.
        end = start + Time::TimeDuration::microseconds(1);
    }
    else
    {
        // Days are added as 24 hours each: 1 day, 2 hours and 30 minutes make 26 hours and 30
        // minutes.
        end = start + Time::TimeDuration::hours(Int64(dec.durationDays()) * 24) +
              Time::TimeDuration::hours(dec.durationHours()) +
              Time::TimeDuration::minutes(dec.durationMinutes());
    }
    return Time::TimePeriod(start, end);
}

// Returns g unchanged when the delay is zero or special. A null g also comes back as null, so
// createGeneratorFromString can call this before it knows whether a generator was made.
IncrementalTimeGeneratorRef wrapWithDelay(const IncrementalTimeGeneratorRef& g,
                                          const Time::TimeDuration& delay, UInt32 seed)
{
    if (g && !delay.isSpecial() && delay > Time::TimeDuration())
    {
        return IncrementalTimeGeneratorRef(new OffsetTimeGenerator(g, delay, seed));
    }
    return g;
}

// "MaxRandomDelay[unit]=<n>": the delay, zero when the part does not say one.
Time::TimeDuration delayFromParts(const base::StringArray& parts, const String& trigger)
{
    const base::Logger logger = parserLogger();
    for (const String& part : parts)
    {
        // The first part that names a random delay decides, and later ones are not read. The name
        // is matched without regard to case.
        if (!TOVIKNS2::is_substring_ignorecase("MaxRandomDelay", part))
        {
            continue;
        }
        const TOVIKNS2::RegularExpression re("MaxRandomDelay([^=]*)=(.*)$",
                                             TOVIKNS2::RegularExpression::E_CASE_INSENSITIVE);
        const base::StringArray groups = re.all_matching_substrings(part);
        // The pattern needs an equals sign. Without one the delay counts as zero and the trigger
        // is still used.
        if (groups.size() < 3)
        {
            BASE_LOG_DEBUG3(logger, logText(Format("Unknown delay token \"%1\" in trigger string "
                                                   "\"%2\"",
                                                   part, trigger)));
            return Time::TimeDuration();
        }
        // Group 1 is the unit and group 2 the number; a number that cannot be read becomes 0 and
        // so means no delay. The value is held in 64 bits because it is multiplied below:
        // "MaxRandomDelayHours=2" gives 7200 seconds, and "MaxRandomDelay=30", with minutes as the
        // default unit, gives 1800.
        const Int64 value = TOVIKNS2::string_to_number_nothrow<UInt32>(groups[2], 0, 10);
        const String& unit = groups[1];
        Time::TimeDuration delay;
        if (unit.empty() || unit.equalsIgnoreCase("minutes"))
        {
            delay = scheduleLength(value * 60, "random delay", trigger);
        }
        else if (unit.equalsIgnoreCase("seconds"))
        {
            delay = scheduleLength(value, "random delay", trigger);
        }
        else if (unit.equalsIgnoreCase("hours"))
        {
            delay = scheduleLength(value * 3600, "random delay", trigger);
        }
        else
        {
            BASE_LOG_DEBUG(logger, logText(Format("Unexpected delay unit \"%1\" in schedule "
                                                  "string \"%2\"",
                                                  unit, trigger)));
            return Time::TimeDuration();
        }
        BASE_LOG_DEBUG(logger, logText(Format("Using random delay %1 for schedule", delay)));
        return delay;
    }
    return Time::TimeDuration();
}

// Gives false at the first part it cannot use, when the outputs may already be partly filled, so
// they count only after true. If a key appears twice, the last value stands.
bool getSimpleScheduleValues(const String& trigger, const base::StringArray& parts, UInt32& minutes,
                             UInt32& hours, UInt32& days)
{
    const base::Logger logger = parserLogger();
    BASE_LOG_DEBUG3(logger,
                    logText(Format("Getting simple schedule values for trigger: %1", trigger)));
    minutes = hours = days = 0;
    // Starts at 1 because part 0 is the trigger type.
    for (std::size_t i = 1; i < parts.size(); ++i)
    {
        const String& part = parts[i];
        const std::size_t eq = part.indexOf('=');
        if (eq == String::npos)
        {
            BASE_LOG_DEBUG3(logger, logText(Format("Trigger part contains no value: %1", part)));
            return false;
        }
        const String key = part.substring(0, eq);
        const String value = part.substring(eq + 1);
        if (key.empty() || value.empty())
        {
            return false;
        }
        UInt32* target = nullptr;
        // These keys are compared with regard to case, unlike the delay name below, so "minutes"
        // is an unknown component and fails the whole trigger.
        if (key == "Minutes")
        {
            target = &minutes;
        }
        else if (key == "Hours")
        {
            target = &hours;
        }
        else if (key == "Days")
        {
            target = &days;
        }
        else if (TOVIKNS2::is_substring_ignorecase("MaxRandomDelay", key))
        {
            // Skipped and not refused, because delayFromParts reads this part on its own.
            continue;
        }
        else
        {
            BASE_LOG_DEBUG(logger,
                           logText(Format("Schedule item contains unknown component: %1", part)));
            return false;
        }
        try
        {
            *target = value.toUInt32(10);
        }
        catch (const base::StringConversionException& e)
        {
            BASE_LOG_DEBUG(
                logger,
                logText(Format("Failed to convert schedule value for %1 (%2): %3", key, value, e)));
            return false;
        }
    }
    return true;
}
}  // namespace

// Builds the generator for one token. Recurrence types other than 1 to 5 give a null reference,
// which callers have to test for; characters that are not hex throw in the decoder.
IncrementalTimeGeneratorRef createGeneratorFromString(const String& token, const UInt32& seed,
                                                      const Time::TimeDuration& maxRandomDelay,
                                                      const OneshotType& oneshotType)
{
    const base::Logger logger = parserLogger();
    BASE_LOG_DEBUG3(logger, logText(Format("createGeneratorFromString(%1) called", token)));
    const SMS_ScheduleStringDecoder dec(token);
    const Time::TimePeriod decoded = getPeriodFromDecoder(dec);
    BASE_LOG_DEBUG3(logger, logText(Format("decoder says the period is %1", decoded)));
    const Time::TimeDuration length = decoded.length();
    // Repeating schedules are active from the decoded start without an end. The decoded end only
    // supplies the length of each occurrence.
    const Time::TimePeriod valid(decoded.start(), DateTime::getPosInfinity());
    const UInt32 w2 = dec.second;
    IncrementalTimeGeneratorRef g;
    switch (dec.recurrenceType())
    {
        case 1:
            // With E_ONESHOT_VALID_FOR_DURATION the one-shot is active only during its own decoded
            // period; otherwise it stays active from the start onwards.
            g = new OneshotTimeGenerator(
                length, oneshotType == E_ONESHOT_VALID_FOR_DURATION ? decoded : valid);
            break;
        case 2:
        {
            // The repeat interval is the sum of days from bit 3, hours from bit 8 and minutes from
            // bit 13. A second word of 0x00100008 has type 2 and one day, so it repeats every 24
            // hours. The fields can reach at most 31 days, 31 hours and 63 minutes, far below
            // MAX_SCHEDULE_SECONDS, so no length check is needed here.
            const Time::TimeDuration repeat =
                Time::TimeDuration::hours(Int64(dec.bits(w2, 3, 5)) * 24) +
                Time::TimeDuration::hours(dec.bits(w2, 8, 5)) +
                Time::TimeDuration::minutes(dec.bits(w2, 13, 6));
            BASE_LOG_DEBUG3(logger, logText(Format("Creating simple incremental time generator.  "
                                                   "length=%1, active period=%2",
                                                   length, valid)));
            g = new SimpleIncrementalTimeGenerator(length, valid, repeat);
            break;
        }
        case 3:
            // The token counts weekdays from 1, so 1 is subtracted to turn field value 1 into
            // Weekdays value 0. The same holds for the monthly weekday case below.
            g = new WeeklyIncrementalTimeGenerator(
                length, valid, static_cast<int>(dec.bits(w2, 13, 3)),
                static_cast<Weekdays>(static_cast<int>(dec.bits(w2, 16, 3)) - 1));
            break;
        case 4:
        {
            const int order = static_cast<int>(dec.bits(w2, 9, 3));
            // A week order of 0 in the token is passed on as WeekNumber 5; the other values go
            // through unchanged.
            g = new MonthlyByWeekdayIncrementalTimeGenerator(
                length, valid, static_cast<int>(dec.bits(w2, 12, 4)),
                static_cast<MonthlyByWeekdayIncrementalTimeGenerator::WeekNumber>(
                    order == 0 ? 5 : order),
                static_cast<Weekdays>(static_cast<int>(dec.bits(w2, 16, 3)) - 1));
            break;
        }
        case 5:
        {
            const int day = static_cast<int>(dec.bits(w2, 14, 5));
            // Day 0 is passed on as 32, a number that no calendar month has, so it cannot be
            // confused with a real day.
            g = new MonthlyByDayIncrementalTimeGenerator(
                length, valid, static_cast<int>(dec.bits(w2, 10, 4)), day == 0 ? 32 : day);
            break;
        }
        default:
            break;
    }
    g = wrapWithDelay(g, maxRandomDelay, seed);
    if (g)
    {
        BASE_LOG_DEBUG3(logger, logText(Format("Created generator: %1", g->getDescription())));
    }
    return g;
}

// Decodes a row of tokens placed one after another without a separator. All of them get the same
// seed, delay and one-shot type. An empty text gives an empty array.
Array<IncrementalTimeGeneratorRef> createGeneratorsFromString(
    const String& tokens, const UInt32& seed, const Time::TimeDuration& maxRandomDelay,
    const OneshotType& oneshotType)
{
    const base::Logger logger = parserLogger();
    BASE_LOG_DEBUG(logger, logText(Format("Hex schedule=%1, seed=%2, maxRandomDelay=%3", tokens,
                                          seed, maxRandomDelay)));
    Array<IncrementalTimeGeneratorRef> result;
    for (std::size_t offset = 0; offset < tokens.length(); offset += 16)
    {
        // The last chunk may be shorter than 16 digits, and the decoder then throws. With 40
        // digits the chunks are 16, 16 and 8 long, and the third ends the call without returning
        // the first two generators.
        const String chunk = tokens.substring(offset, 16);
        BASE_LOG_DEBUG(logger, logText(Format("Decoding chunk \"%1\"", chunk)));
        IncrementalTimeGeneratorRef g =
            createGeneratorFromString(chunk, seed, maxRandomDelay, oneshotType);
        // A token with an unknown recurrence type is left out without an error, so the result can
        // be shorter than the number of tokens.
        if (g)
        {
            BASE_LOG_DEBUG(logger, logText(Format("Created generator: %1", g->getDescription())));
            result.push_back(g);
        }
    }
    return result;
}

Array<IncrementalTimeGeneratorRef> createGeneratorsFromTriggerString(const String& trigger,
                                                                     const UInt32& seed,
                                                                     const DateTime& lastRunTime,
                                                                     const OneshotType& oneshotType)
{
    const base::Logger logger = parserLogger();
    BASE_LOG_DEBUG(logger, logText(Format("Creating generators for trigger string \"%1\" with last "
                                          "time %2",
                                          trigger, lastRunTime)));
    const base::StringArray parts = trigger.tokenize(";");
    Array<IncrementalTimeGeneratorRef> result;
    // A type alone is not enough: at least one further part is required, for a one-shot as well.
    if (parts.size() < 2)
    {
        BASE_LOG_DEBUG(logger,
                       logText(Format("Failed to tokenize schedule string \"%1\"", trigger)));
        return result;
    }
    const String& type = parts[0];
    // Read before the type is looked at, so an overlong delay throws whatever the type is.
    const Time::TimeDuration delay = delayFromParts(parts, trigger);
    // Without a valid last run time the active period starts now. The generators are still given
    // the original lastRunTime further down, not this substitute.
    const DateTime start = Time::isInvalid(lastRunTime) ? detail::currentTime() : lastRunTime;
    const Time::TimePeriod valid(start, DateTime::getPosInfinity());
    BASE_LOG_DEBUG3(logger, logText(Format("Checking trigger type \"%1\" against \"%2\"", type,
                                           "SimpleInterval")));
    if (type == "SimpleInterval")
    {
        BASE_LOG_DEBUG(logger, logText("Parsing simple interval."));
        UInt32 minutes = 0;
        UInt32 hours = 0;
        UInt32 days = 0;
        if (getSimpleScheduleValues(trigger, parts, minutes, hours, days))
        {
            // Summed in 64 bits so that large day counts do not wrap before the length check.
            // "SimpleInterval;Hours=1;Minutes=30" gives 3600 + 1800 = 5400 seconds.
            const Time::TimeDuration repeat =
                scheduleLength(Int64(days) * 86400 + Int64(hours) * 3600 + Int64(minutes) * 60,
                               "repeat interval", trigger);
            IncrementalTimeGeneratorRef g =
                wrapWithDelay(IncrementalTimeGeneratorRef(new SimpleIncrementalTimeGenerator(
                                  Time::TimeDuration(), valid, repeat)),
                              delay, seed);
            // Set on the outer generator, after the wrapping, so that the date reaches the delay
            // wrapper when there is one.
            g->setTriggerDate(lastRunTime);
            result.push_back(g);
            return result;
        }
        BASE_LOG_DEBUG(logger,
                       logText(Format("Failed to get simple schedule values for \"%1\"", trigger)));
    }
    else if (type == "SMSSchedule")
    {
        BASE_LOG_DEBUG(logger, logText("Parsing SMS Schedule."));
        // The tokens must be in the part right after the type. Whatever stands before the equals
        // sign is not checked, and a part without one is taken as tokens as a whole.
        const String& part = parts[1];
        const std::size_t eq = part.indexOf('=');
        const String tokens = eq == String::npos ? part : part.substring(eq + 1);
        result = createGeneratorsFromString(tokens, seed, delay, oneshotType);
        for (const auto& g : result)
        {
            g->setTriggerDate(lastRunTime);
        }
        return result;
    }
    else if (type == "OneShot")
    {
        BASE_LOG_DEBUG(logger, logText("Parsing oneshot schedule."));
        // The occurrence lasts one second and may start at any time from the start of the active
        // period. oneshotType has no effect here; it only matters for tokens.
        IncrementalTimeGeneratorRef g =
            wrapWithDelay(IncrementalTimeGeneratorRef(
                              new OneshotTimeGenerator(Time::TimeDuration::seconds(1), valid)),
                          delay, seed);
        g->setTriggerDate(lastRunTime);
        result.push_back(g);
        return result;
    }
    // Reached for an unknown type and also for a SimpleInterval whose values could not be read.
    // The array is still empty in both cases, and that is how the caller learns of the failure.
    BASE_LOG_DEBUG3(logger, logText(Format("createGeneratorFromTriggerString() did not find any "
                                           "valid trigger type (%1) for string: %2",
                                           type, trigger)));
    return result;
}

}  // namespace OrvaneKovo

// SMS_ScheduleToken.h - SMS schedule tokens and trigger strings, decoded
// into time generators.
//
//   // a maintenance window: seed 0, no random delay, valid for its duration
//   IncrementalTimeGeneratorRef w = OrvaneKovo::createGeneratorFromString(
//       "0000003BB8101800", 0, Time::TimeDuration(), OrvaneKovo::E_ONESHOT_VALID_FOR_DURATION);
//   // a scheduled action's trigger
//   Array<IncrementalTimeGeneratorRef> gs = OrvaneKovo::createGeneratorsFromTriggerString(
//       "SimpleInterval;Minutes=15;MaxRandomDelayMinutes=5", seed, lastRun,
//       OrvaneKovo::E_ONESHOT_VALID_FROM_START);
//
// A schedule token is 16 hexadecimal digits (either case): a start time
// (local, or UTC with the GMT flag; years before 1990 read as 1990, day and
// month 0 as 1), a duration (the occurrence length; none gives one
// microsecond) and one of five recurrences: 1 once, 2 fixed interval, 3
// weekly, 4 monthly on the n-th weekday, 5 monthly on a day. Types 0, 6 and 7
// make no generator (a null reference), which is not an error. Characters
// after the 16th are not read by createGeneratorFromString. A positive random
// delay wraps every generator made in OffsetTimeGenerator with the seed.
//
// A trigger string is "<type>;<part>;..." split at ';' (empty parts dropped,
// parts not trimmed, at least two parts); the type is "SimpleInterval"
// (parts Minutes=, Hours=, Days= with decimal values), "SMSSchedule" (part 2,
// after its first '=', is a text of tokens) or "OneShot" (one second long),
// exact case. The first part containing "MaxRandomDelay" (any case), as
// MaxRandomDelay[Seconds|Minutes|Hours]=<n>, gives the random delay (minutes
// when no unit; a bad unit or value gives none). SimpleInterval and OneShot
// are valid from the last run time, or from now when it is not-a-date-time;
// every generator made then gets setTriggerDate(last run time as given).
//
// Errors: a token with a character that is not a hexadecimal digit (or a
// text shorter than 16) throws TOVIKNS2::KovoLibraryException ("Non-hex
// characters found where hex values are required: \"<pair>\""); generator
// constructors throw KovoLibraryException for a zero or negative repeat and
// for a weekday field outside 1..7; a trigger string whose repeat interval
// or random delay is longer than 4294967295 seconds (which would wrap) throws
// KovoLibraryException too. createGeneratorsFromString and
// createGeneratorsFromTriggerString catch nothing: one bad token fails the
// whole call. A trigger string that is not a valid trigger gives an empty
// array and debug lines only.
// Threads: no state between calls. Logging: "wex.scheduler.parser", every
// line prefixed "SMSScheduleParser: ".
#pragma once

#include "base/Array.h"
#include "base/String.h"
#include "base/Time.h"
#include "base/Types.h"
#include "client-common/Export.h"
#include "client-common/TimeGenerator.h"

namespace OrvaneKovo
{
// The valid period of a type-1 (once) token's generator; any other int value
// acts as E_ONESHOT_VALID_FROM_START.
enum OneshotType : int
{
    E_ONESHOT_VALID_FROM_START = 0,    // from the decoded start, without end
    E_ONESHOT_VALID_FOR_DURATION = 1,  // the decoded start to its end
};

// The generator of one token; null for recurrence types 0, 6 and 7.
KOVO_API IncrementalTimeGeneratorRef
createGeneratorFromString(const String& token, const base::UInt32& seed,
                          const Time::TimeDuration& maxRandomDelay, const OneshotType& oneshotType);

// One generator per 16-character token of a text written back to back, in
// text order; tokens that make none are left out; "" gives {}.
KOVO_API base::Array<IncrementalTimeGeneratorRef> createGeneratorsFromString(
    const String& tokens, const base::UInt32& seed, const Time::TimeDuration& maxRandomDelay,
    const OneshotType& oneshotType);

// The generators of one trigger string; {} when it is not a valid trigger.
KOVO_API base::Array<IncrementalTimeGeneratorRef> createGeneratorsFromTriggerString(
    const String& trigger, const base::UInt32& seed, const DateTime& lastRunTime,
    const OneshotType& oneshotType);

}  // namespace OrvaneKovo

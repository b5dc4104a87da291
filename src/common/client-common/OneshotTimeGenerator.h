// OneshotTimeGenerator.h - a schedule that is due once.
//
//   IncrementalTimeGeneratorRef g(new OneshotTimeGenerator(Time::TimeDuration::seconds(1),
//                                                          Time::TimePeriod(start,
//                                                          DateTime::getPosInfinity())));
//   g->setTriggerDate(lastRun);     // a real date makes it the only entry
//
// Two states: untriggered (trigger date not-a-date-time) and triggered.
// Untriggered, every moment of the valid period is an entry: the forward
// snap returns its own start point (the period start for earlier times) and
// the previous entry of any time is the period start. Triggered at T, T is the
// only entry. setTriggerDate acts once: a special date is ignored, a second
// real date leaves the first in place. repeats() is false.
// Errors: none. Threads: as TimeGenerator.h (set the trigger before sharing).
#pragma once

#include "client-common/TimeGenerator.h"

namespace OrvaneKovo
{
class KOVO_API OneshotTimeGenerator : public IncrementalTimeGenerator
{
public:
    OneshotTimeGenerator(const Time::TimeDuration& occurrenceLength,
                         const Time::TimePeriod& validPeriod);

    // "Once" + duration text untriggered; "Once on <trigger> for <length>".
    String getDescription() const override;
    bool repeats() const override;
    void setTriggerDate(const DateTime& trigger) override;
    const DateTime& getTriggerDate() const { return m_triggerDate; }

protected:
    Time::TimeDuration durationToNext(const DateTime& d) const override;
    Time::TimeDuration durationToPrevious(const DateTime& d) const override;

private:
    DateTime m_triggerDate;
};
}  // namespace OrvaneKovo

// A run that ended but whose record was left open: its history, when it was
// written in the run's start second or later, is the run's own (the program
// runs now); written before that second, it belongs to an earlier run and
// the ended run's history is written late, without running the program.
#include <fstream>
#include <string>

#include "DistributionFixture.h"
#include "client-common/DistributionRunRecord.h"
#include "client-common/PolicyQuery.h"

namespace kovotest
{
TEST_F(Distribution, AnEndedRunsHistoryCountsFromItsStartSecond)
{
    using OrvaneKovo::RunRecord;
    const base::String key = OrvaneKovo::distributionProgramKey("TST50001", "TST00005", "Install");
    const std::string path = RunRecord::recordPath(RunRecord::E_PROGRAM, key).c_str();
    const long started = static_cast<long>(base::DateTime::getCurrent().get()) - 3600;
    struct Case
    {
        long written;  // the history's time
        bool runs;
        const char* why;
    } cases[] = {
        {started, true, "written in the start second"},
        {started + 1, true, "written a second later"},
        {started - 1, false, "written a second before the start: an earlier run's"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        OrvaneKovo::saveToSchedulerHistory(handle, "P5", base::DateTime(c.written), 0, "done");
        (void)RunRecord(RunRecord::E_PROGRAM, key);  // its folder
        {
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << "ended:0 " << started;
        }
        const Outcome o = run("TST50001", "TST00005");
        if (c.runs)
        {
            EXPECT_FALSE(o.events.empty()) << o.error;
            EXPECT_GT(o.locations, 0) << o.error;
        }
        else
        {
            EXPECT_TRUE(o.events.empty()) << o.error;
            EXPECT_EQ(o.locations, 0);
            EXPECT_EQ(o.rval, 0) << o.error;
            base::DateTime when;
            base::Int32 result = -100;
            base::String message;
            ASSERT_TRUE(OrvaneKovo::getLastSchedulerItems(handle, "P5", when, result, message));
            EXPECT_EQ(static_cast<long>(when.get()), started) << message;
        }
    }
}
}  // namespace kovotest

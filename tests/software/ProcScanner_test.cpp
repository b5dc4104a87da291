/*
 * Tests how process lists, made of pids with times, are read and compared. The merge is checked on
 * hand-made lists, without a file system. The update test then builds a /proc folder under a
 * temporary root and carries one list through successive updates, so its steps depend on their
 * order: each expects the differences from the list the step before left behind. The last test
 * reads the running machine instead.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "MachineRoot.h"
#include "software/TOVIK_ProcScanner.h"

namespace
{
using TOVIKNS2::Proc::ProcEntryArray;
using TOVIKNS2::Proc::ProcFileEntry;

ProcFileEntry entry(int pid, base::UInt64 time)
{
    ProcFileEntry e;
    e.pid = pid;
    e.time = time;
    return e;
}

// Entries are written in array order, so comparing texts checks the sorting as well as the
// content.
std::string text(const ProcEntryArray& entries)
{
    std::ostringstream out;
    for (const ProcFileEntry& e : entries)
    {
        out << "{" << e.pid << "," << e.time << "}";
    }
    return out.str();
}

TEST(ProcScanner, MergeGivesBothDifferencesAsSortedSets)
{
    // All bits set, the largest unsigned value; read as signed it would be -1 and sort before 1.
    const base::UInt64 big = ~base::UInt64(0);
    struct Case
    {
        ProcEntryArray first, second;
        const char* onlyInFirst;
        const char* onlyInSecond;
        const char* why;
    };
    // In the third case the first list reduces to {1,1}{2,5}{3,1} and the second to {2,5}{4,1};
    // dropping the shared {2,5} leaves the expected texts.
    const Case cases[] = {
        {{entry(1, 10), entry(2, 10)}, {entry(2, 10), entry(1, 10)}, "", "", "the same processes"},
        {{entry(7, 20)}, {entry(7, 10)}, "{7,20}", "{7,10}", "a pid used again"},
        {{entry(3, 1), entry(1, 1), entry(3, 1), entry(2, 5)},
         {entry(2, 5), entry(2, 5), entry(4, 1)},
         "{1,1}{3,1}",
         "{4,1}",
         "unsorted inputs with duplicates"},
        {{entry(5, big), entry(5, 1)},
         {},
         "{5,1}{5,18446744073709551615}",
         "",
         "equal pids ordered by an unsigned time"},
        {{}, {entry(-1, 0), entry(9, 0)}, "", "{-1,0}{9,0}", "pids compare as signed numbers"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Both outputs start with a leftover entry, so a merge that appended instead of replacing
        // would fail even where nothing differs.
        ProcEntryArray onlyInFirst{entry(99, 99)}, onlyInSecond{entry(99, 99)};
        TOVIKNS2::Proc::mergeProcEntries(c.first, c.second, onlyInFirst, onlyInSecond);
        EXPECT_EQ(c.onlyInFirst, text(onlyInFirst));
        EXPECT_EQ(c.onlyInSecond, text(onlyInSecond));
    }
}

TEST(ProcScanner, UpdatesReportTheProcessesThatCameAndWent)
{
    software_test::MachineRoot root;
    // All five are folders, so only the name can tell a process from the rest.
    for (const char* name : {"1", "42", "self", "version", "sys"})
    {
        std::filesystem::create_directories(root.path() + "/proc/" + name);
    }
    // The stale entry for 42 must be gone after the read, or the size would be 3.
    ProcEntryArray current{entry(42, 1)}, added, removed;
    ASSERT_TRUE(TOVIKNS2::Proc::readProc(current));
    ASSERT_EQ(2u, current.size()) << text(current);
    EXPECT_EQ(1, current[0].pid);
    EXPECT_EQ(42, current[1].pid);
    EXPECT_GT(current[0].time, 0u);

    ProcEntryArray first;
    ASSERT_TRUE(TOVIKNS2::Proc::updateProcEntries(first, added, removed));
    // The texts include the times, so an unchanged folder must give the same time on both reads.
    EXPECT_EQ(text(current), text(added)) << "the first update adds every process";
    EXPECT_EQ("", text(removed));

    ASSERT_TRUE(TOVIKNS2::Proc::updateProcEntries(first, added, removed));
    EXPECT_EQ("", text(added));
    EXPECT_EQ("", text(removed));

    std::filesystem::remove(root.path() + "/proc/42");
    std::filesystem::create_directories(root.path() + "/proc/43");
    // Copied first because the update rewrites the list; sorted by pid, before[1] is process 42,
    // and it must be reported with the time recorded earlier.
    const ProcEntryArray before = first;
    ASSERT_TRUE(TOVIKNS2::Proc::updateProcEntries(first, added, removed));
    ASSERT_EQ(1u, added.size());
    EXPECT_EQ(43, added[0].pid);
    ASSERT_EQ(1u, removed.size());
    EXPECT_EQ(text({before[1]}), text(removed));

    // Without /proc nothing changes.
    std::filesystem::remove_all(root.path() + "/proc");
    // A failed read empties its output, but a failed update leaves the list and the earlier
    // differences alone: added still holds 43.
    const ProcEntryArray kept = first;
    EXPECT_FALSE(TOVIKNS2::Proc::readProc(current));
    EXPECT_TRUE(current.empty());
    EXPECT_FALSE(TOVIKNS2::Proc::updateProcEntries(first, added, removed));
    EXPECT_EQ(text(kept), text(first));
    EXPECT_EQ(1u, added.size());
}

TEST(ProcScanner, ThisMachinesProcessesIncludeThisOne)
{
    ProcEntryArray entries;
    ASSERT_TRUE(TOVIKNS2::Proc::readProc(entries));
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end()));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const ProcFileEntry& e) { return e.pid == ::getpid(); }));
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const ProcFileEntry& e) { return e.pid == 1; }));
}
}  // namespace

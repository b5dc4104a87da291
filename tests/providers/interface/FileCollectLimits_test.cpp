// The collection filter at its limits: a file dated exactly at the rule's
// date limit, a file exactly as large as the individual limit and a rule
// whose files fill its total exactly are collected; one second or one byte
// past each is not.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <string>

#include "filecollection/FileCollectFilter.h"
#include "filesearch/FileSearch.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

TEST(FileCollectLimits, AtEachLimitTheFileIsCollectedAndOnePastItIsNot)
{
    using OrvaneKovo::FileFilter;
    testsupport::TempDir host{"wexcm-host"};
    testsupport::ScopedEnv hostRoot{"WEXCM_HOST_ROOT", host.path().c_str()};
    const long limit = 1577836800;  // 2020-01-01 00:00:00 UTC
    const base::DateTime limitDate(base::String("20200101000000.000000+000"));
    ASSERT_EQ(limitDate.get(), limit);
    struct Case
    {
        const char* name;
        long modified;
        std::size_t size;
        base::UInt64 individual;  // bytes, 0: none
        base::UInt64 total;       // bytes
        int outcome;
    } cases[] = {
        {"at-date", limit, 10, 0, 100, FileFilter::E_MATCHED},
        {"second-before", limit - 1, 10, 0, 100, FileFilter::E_REJECTED},
        {"second-after", limit + 1, 10, 0, 100, FileFilter::E_MATCHED},
        {"at-size", limit, 1024, 1024, 4096, FileFilter::E_MATCHED},
        {"byte-over-size", limit, 1025, 1024, 4096, FileFilter::E_REJECTED},
        {"at-total", limit, 100, 0, 100, FileFilter::E_MATCHED},
        {"byte-over-total", limit, 101, 0, 100, FileFilter::E_ABORTED},
    };
    const OrvaneKovo::CacheMap cache;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = host.write(std::string("d/") + c.name, std::string(c.size, 'x'));
        const struct timeval when[2] = {{c.modified, 0}, {c.modified, 0}};
        ASSERT_EQ(::utimes(path.c_str(), when), 0);
        OrvaneKovo::FileCollectFilter filter(c.total, c.individual, limitDate, "", cache);
        OrvaneKovo::FileDetails file(base::String("/d"), base::String(c.name));
        EXPECT_EQ(filter.doesItPass(file).outcome, c.outcome) << file.m_reason;
    }
}

/*
 * Checks that a ScopeLogger writes one record on entry and one on exit, even when an exception
 * ends the scope, and writes neither when the level is off.
 */
#include "base/ScopeLogger.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "base/Format.h"
#include "base/TestLogAppender.h"

using base::String;
using base::StringArray;

TEST(ScopeLoggerTest, LogsEntryAndExitWithTheValueAtExit)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::Logger logger("wex.common.mpparameters", base::LogAppenderRef(log));
    bool haveCerts = false;
    // Refers to haveCerts instead of copying it, so the text shows the value at exit: false here,
    // yet "Have certs=1" in the log.
    base::DelayedFormat detail("Have certs=%1", haveCerts);
    try
    {
        base::ScopeLogger scope(
            logger, base::Format("getMPParameters() called, connect timeout=%<1:1.3> ", 60.0f),
            "getMPParameters() done: ", &detail);
        haveCerts = true;
        // Set just before the throw: the exit record is written during unwinding and must leave
        // errno alone.
        errno = EIO;
        throw std::runtime_error("leave by exception");
    }
    catch (const std::runtime_error&)
    {
    }
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(log->messages(), (StringArray{"getMPParameters() called, connect timeout=60 ",
                                            "getMPParameters() done: Have certs=1"}));
    EXPECT_EQ(log->countAtLevel(base::E_DEBUG_LEVEL), 2u);
    EXPECT_TRUE(log->records()[0].file.endsWith("ScopeLogger_test.cpp"));
}

TEST(ScopeLoggerTest, DisabledLevelLogsNothing)
{
    base::IntrusiveReference<base::TestLogAppender> log(
        new base::TestLogAppender(base::getCategoriesForLevel("info")));
    base::Logger logger("c", base::LogAppenderRef(log));
    {
        base::ScopeLogger scope(logger, "in", "out");
    }
    // Checked after the block, when the exit record would have been written too.
    EXPECT_TRUE(log->messages().empty());
}

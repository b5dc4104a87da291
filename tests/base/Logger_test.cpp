/*
 * Drives the logging library from level names down to the bytes that reach a file or standard
 * error. A record passes the level check of its Logger, which combines the logger's own level with
 * what the appender admits, and then goes to an appender, where a pattern turns it into text.
 * Tests that inspect records keep a TestLogAppender reference beside the one they give the Logger.
 * The default appender, errno and descriptor 2 outlive a single test, so tests set them first or
 * put them back.
 */
#include "base/Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/CerrAppender.h"
#include "base/FileAppender.h"
#include "base/Format.h"
#include "base/MultiAppender.h"
#include "base/NullAppender.h"
#include "base/TestLogAppender.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

using base::LogAppender;
using base::LogAppenderRef;
using base::Logger;
using base::String;
using base::StringArray;
using base::TestLogAppender;

namespace
{
using TestLogRef = base::IntrusiveReference<TestLogAppender>;

// Counts calls of expensive() for the whole process, so a test sets it to 0 before it compares.
int g_evaluated = 0;
// Leaves two traces when it runs: a higher count shows that a macro evaluated its argument, and
// EBADF shows up in errno unless the macro puts the old value back.
String expensive()
{
    ++g_evaluated;
    errno = EBADF;  // a message builder that disturbs errno
    return "built";
}

// Fixed values let the layout tests spell out whole expected strings. The time is 45 ms after the
// epoch, which %d ends with ",045".
base::LogMessage sampleRecord()
{
    base::LogMessage m;
    m.component = "wex.common";
    m.category = "INFO";
    m.message = "hello";
    m.filename = "File.cpp";
    m.fileline = 12;
    m.methodname = "void f()";
    m.threadId = 77;
    m.seconds = 0;
    m.microseconds = 45000;
    return m;
}

// The pattern is parsed by the constructor, so a malformed one throws before any record is
// formatted.
String format(const char* pattern, const base::LogMessage& m)
{
    base::StringBuffer sb;
    base::LogMessagePatternFormatter(pattern).format(m, sb);
    return sb.toString();
}
}  // namespace

TEST(LoggerTest, CategoriesForLevel)
{
    // Each list holds the named level and everything more severe, most severe first; the case of
    // the name does not matter.
    EXPECT_EQ(base::getCategoriesForLevel("error"), (StringArray{"FATAL", "ERROR"}));
    EXPECT_EQ(base::getCategoriesForLevel("Warning"), (StringArray{"FATAL", "ERROR", "WARNING"}));
    EXPECT_EQ(base::getCategoriesForLevel("INFO"),
              (StringArray{"FATAL", "ERROR", "WARNING", "INFO"}));
    // Seven are the four up to INFO plus DEBUG, DEBUG2 and DEBUG3.
    EXPECT_EQ(base::getCategoriesForLevel("debug3").size(), 7u);
    // "all" gives the single wildcard entry instead of a full list, and "none" an empty list; an
    // unknown name throws rather than falling back to either.
    EXPECT_EQ(base::getCategoriesForLevel("all"), (StringArray{LogAppender::ALL_CATEGORIES}));
    EXPECT_TRUE(base::getCategoriesForLevel("none").empty());
    EXPECT_THROW(base::getCategoriesForLevel("verbose"), base::LoggerException);
    EXPECT_EQ(base::getLogLevelFromName("debug"), 5) << "5 is debug";
    EXPECT_EQ(base::getLogLevelFromName("warning"), 3) << "warning sits between error and info";
    EXPECT_EQ(base::getLevelForCategory(Logger::STR_WARNING_CATEGORY), base::E_WARNING_LEVEL);
    EXPECT_STREQ(base::getCategoryForLevel(base::E_WARNING_LEVEL), "WARNING");
}

TEST(LoggerTest, LevelsFollowTheAppenderAndTheLoggersOwnLevel)
{
    // The logger has no level of its own yet, so the appender's most detailed category, DEBUG,
    // decides.
    TestLogRef log(new TestLogAppender(base::getCategoriesForLevel("debug")));
    Logger logger("wex.common", LogAppenderRef(log));
    EXPECT_TRUE(logger.isErrorEnabled());
    EXPECT_TRUE(logger.isInfoEnabled());
    EXPECT_TRUE(logger.isDebugEnabled());
    EXPECT_FALSE(logger.isDebug2Enabled());
    EXPECT_FALSE(logger.isDebug3Enabled());
    EXPECT_EQ(logger.getLogLevel(), base::E_DEBUG_LEVEL);
    EXPECT_TRUE(logger.isEnabledFor(Logger::STR_DEBUG_CATEGORY));
    EXPECT_FALSE(logger.isEnabledFor(Logger::STR_DEBUG3_CATEGORY));

    logger.setLogLevel(Logger::STR_INFO_CATEGORY);
    EXPECT_FALSE(logger.isDebugEnabled());
    EXPECT_TRUE(logger.isInfoEnabled());
    logger.setLogLevel("warning");
    EXPECT_FALSE(logger.isInfoEnabled());
    EXPECT_TRUE(logger.isWarningEnabled());
    EXPECT_TRUE(logger.isErrorEnabled());
    // The logger's own level can only narrow what the appender admits: asking for debug3 after
    // warning raises it again, but no further than DEBUG.
    logger.setLogLevel("debug3");
    EXPECT_EQ(logger.getLogLevel(), base::E_DEBUG_LEVEL) << "capped by the appender";
    EXPECT_THROW(logger.setLogLevel("loud"), base::LoggerException);

    TestLogRef other(new TestLogAppender);
    // This appender takes every category but only one component, so for "wex.common" even errors
    // are off.
    base::LogAppenderRef onlyOther(new base::CerrAppender({"other.component"}, {"*"}, "%m"));
    Logger wrongComponent("wex.common", onlyOther);
    EXPECT_FALSE(wrongComponent.isErrorEnabled()) << "appender is for another component";
}

TEST(LoggerTest, MacrosBuildTextOnlyWhenEnabledAndKeepErrno)
{
    TestLogRef log(new TestLogAppender(base::getCategoriesForLevel("debug2")));
    Logger logger("wex.common", LogAppenderRef(log));
    g_evaluated = 0;
    // ENOENT differs from the EBADF that expensive() sets, so a missing restore cannot go
    // unnoticed.
    errno = ENOENT;
    // DEBUG3 is one step beyond the appender's DEBUG2, so the macro has to test the level before
    // it touches its argument.
    BASE_LOG_DEBUG3(logger, expensive());
    EXPECT_EQ(g_evaluated, 0) << "disabled level must not build the message";
    EXPECT_EQ(errno, ENOENT);
    BASE_LOG_DEBUG2(logger, expensive());
    EXPECT_EQ(g_evaluated, 1);
    EXPECT_EQ(errno, ENOENT) << "errno restored after the message builder changed it";
    BASE_LOG_ERROR(logger, base::Format("failed: %1", 3));
    BASE_LOG(logger, Logger::STR_DEBUG_CATEGORY, "by category");
    BASE_LOG_INFO(logger, "info");
    BASE_LOG_WARNING(logger, "warning");
    EXPECT_EQ(errno, ENOENT);

    const auto records = log->records();
    // Six macro calls ran but DEBUG3 left no record, so the order is DEBUG2, ERROR, DEBUG, INFO,
    // WARNING.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].category, "DEBUG2");
    EXPECT_EQ(records[0].message, "built");
    EXPECT_EQ(records[0].component, "wex.common");
    // Only the end is compared, as the compiler may record the source path with folders in front.
    // TestBody is the method that the TEST macro generates around this code.
    EXPECT_TRUE(records[0].file.endsWith("Logger_test.cpp"));
    EXPECT_GT(records[0].line, 0);
    EXPECT_NE(records[0].function.indexOf("TestBody"), String::npos);
    EXPECT_EQ(records[1].level, base::E_ERROR_LEVEL);
    EXPECT_EQ(records[1].message, "failed: 3");
    EXPECT_EQ(records[2].level, base::E_DEBUG_LEVEL);
    EXPECT_EQ(log->countAtLevel(base::E_INFO_LEVEL), 1u);
    EXPECT_EQ(records[4].category, "WARNING");
    EXPECT_EQ(records[4].level, base::E_WARNING_LEVEL);

    TestLogRef errorsOnly(new TestLogAppender(base::getCategoriesForLevel("error")));
    Logger quiet("wex.common", LogAppenderRef(errorsOnly));
    EXPECT_FALSE(quiet.isWarningEnabled()) << "an error-level appender admits no warnings";
    BASE_LOG_WARNING(quiet, expensive());
    EXPECT_TRUE(errorsOnly->records().empty());
}

TEST(LoggerTest, PatternLayouts)
{
    base::LogMessage m = sampleRecord();
    struct Case
    {
        const char* pattern;
        const char* expected;
    };
    // In the third row %5p pads "INFO" on the left to five characters, %.3c keeps the last three
    // of "wex.common", which are "mon", and %% gives one percent sign. The minus in %-5p moves the
    // padding to the right.
    const Case cases[] = {
        {"[%t]%m", "[77]hello"},
        {"%-5p %c - %m", "INFO  wex.common - hello"},
        {"%5p|%.3c|%%", " INFO|mon|%"},
        {"%F:%L %M %l%n", "File.cpp:12 void f() File.cpp(12)\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(format(c.pattern, m), c.expected);
    }
    // WARNING has seven characters; the 5 in %-5p is a minimum width, not a limit.
    m.category = Logger::STR_WARNING_CATEGORY;
    EXPECT_EQ(format("%-5p %c - %m", m), "WARNING wex.common - hello") << "a long name is not cut";
    // One record, one line: line breaks in the message (a text of two lines,
    // an exception or a peer's answer that brings one) are written escaped;
    // the pattern's own %n is a line end.
    m.message = "Registration unsuccessful.\n repository: full\r\nlast";
    EXPECT_EQ(format("[%t]%m%n", m),
              "[77]Registration unsuccessful.\\n repository: full\\r\\nlast\n");
    // Both patterns fail at construction: one names an unknown conversion, the other ends before
    // naming any.
    EXPECT_THROW(base::LogMessagePatternFormatter("%q"), base::LoggerException);
    EXPECT_THROW(base::LogMessagePatternFormatter("trailing %"), base::LoggerException);
}

TEST(LoggerTest, DateLayoutIsLocalTime)
{
    // The zone must be in force before the first format call. Berlin was one hour ahead of UTC at
    // the epoch, so second 0 reads 01:00:00.
    testsupport::ScopedTimeZone berlin("Europe/Berlin");
    base::LogMessage m = sampleRecord();
    EXPECT_EQ(format("%d [%t] %-5p %c - %m", m),
              "1970-01-01 01:00:00,045 [77] INFO  wex.common - hello");
    // A format in braces replaces the default date layout, milliseconds included.
    EXPECT_EQ(format("%d{%H:%M}", m), "01:00");
}

TEST(LoggerTest, DefaultAndThreadAppenders)
{
    TestLogRef processLog(new TestLogAppender);
    // With no appender given, the logger looks up the one in force at each call; otherwise it
    // would miss the scopes opened below.
    Logger logger("wex.common");  // built before the default is installed
    {
        // The scope needs a name: an unnamed temporary would end with its own statement and undo
        // the installation at once.
        base::LogAppenderScope scope{LogAppenderRef(processLog)};
        logger.logError("to default");
        TestLogRef threadLog(new TestLogAppender);
        {
            base::ThreadLogAppenderScope threadScope{LogAppenderRef(threadLog)};
            logger.logError("to thread");
            // The new thread has no appender of its own and falls back to the process default.
            // Joining here keeps the record inside the scope that installed processLog.
            std::thread([&] { logger.logError("other thread"); }).join();
            {
                // Inside this nested scope the NullAppender admits nothing, so "dropped" reaches
                // neither the thread's log nor the process default.
                base::ThreadLogAppenderScope quiet{LogAppenderRef(new base::NullAppender)};
                EXPECT_FALSE(logger.isErrorEnabled());
                logger.logError("dropped");
            }
        }
        EXPECT_EQ(threadLog->messages(), (StringArray{"to thread"}));
    }
    EXPECT_EQ(processLog->messages(), (StringArray{"to default", "other thread"}));
    EXPECT_NE(LogAppender::getDefaultLogAppender().getPtr(), processLog.getPtr()) << "restored";
}

TEST(LoggerTest, FileAndMultiAppenders)
{
    testsupport::TempDir dir("basecore-log");
    const String path = dir.file("test.log");
    // The appender's name is the middle part of its item keys: "main" reads log.main.location.
    base::Map<String, String> items{{"log.main.location", path}};
    LogAppenderRef file = LogAppender::createLogAppender("main", {LogAppender::ALL_COMPONENTS},
                                                         base::getCategoriesForLevel("info"),
                                                         "%p %m", LogAppender::TYPE_FILE, items);
    TestLogRef test(new TestLogAppender(base::getCategoriesForLevel("debug")));
    // Each inner appender still filters for itself: the file takes records up to INFO, the test
    // log up to DEBUG, so "two" reaches only the latter.
    LogAppenderRef multi(new base::MultiAppender({file, LogAppenderRef(test)}));
    Logger logger("c", multi);
    EXPECT_EQ(logger.getLogLevel(), base::E_DEBUG_LEVEL) << "the most detailed inner level";
    EXPECT_FALSE(logger.isDebug2Enabled());
    logger.logInfo("one");
    logger.logDebug("two");
    // The appender is still open here, so a record must have left its buffers by the time the log
    // call returns.
    std::ifstream in(path.c_str());
    std::stringstream content;
    content << in.rdbuf();
    // The pattern has no %n; the appender ends the line itself.
    EXPECT_EQ(content.str(), "INFO one\n");
    EXPECT_EQ(test->messages(), (StringArray{"one", "two"}));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A bad configuration is refused at creation, not at the first record: here a missing
    // location, then a folder that does not exist, an unknown type and an unknown syslog facility.
    EXPECT_THROW(LogAppender::createLogAppender("main", {"*"}, {"*"}, "%m", "file", {}),
                 base::LoggerException);
    EXPECT_THROW(LogAppender::createLogAppender("x", {"*"}, {"*"}, "%m", "file",
                                                {{"log.x.location", "/nonexistent-dir/x.log"}}),
                 base::LoggerException);
    EXPECT_THROW(LogAppender::createLogAppender("x", {"*"}, {"*"}, "%m", "carrier-pigeon", {}),
                 base::LoggerException);
    EXPECT_THROW(LogAppender::createLogAppender("x", {"*"}, {"*"}, "%m", "syslog",
                                                {{"log.x.facility", "nope"}}),
                 base::LoggerException);
    EXPECT_NO_THROW(LogAppender::createLogAppender("x", {"*"}, {"*"}, "%m", "null", {}));
    EXPECT_NO_THROW(LogAppender::createLogAppender(
        "x", {"*"}, {"*"}, "[%t]%m", "syslog",
        {{"log.x.identity", "base_tests"}, {"log.x.facility", "daemon"}}));
}

TEST(LoggerTest, FileAppenderRefusesALinkAndGivesTheOpenFileAnOwner)
{
    testsupport::TempDir dir("basecore-log");
    const std::string victim = dir.write("victim", "");
    // The target exists and can be written, so only the link itself can be the reason for a
    // refusal.
    const std::string link = dir.symlink("wexcmd.log", victim);
    try
    {
        // A try block instead of EXPECT_THROW, because the message must also name the refused
        // path.
        const base::FileAppender followed({"*"}, {"*"}, link, "%m");
        ADD_FAILURE() << "a link in place of the log file was followed";
    }
    catch (const base::LoggerException& e)
    {
        EXPECT_NE(String(e.getMessage()).indexOf(link), String::npos) << e.getMessage();
    }

    base::FileAppender file({"*"}, {"*"}, dir.file("own.log"), "%m");
    // The skip returns from the test, so the link check above still runs for ordinary users.
    if (::geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    const uid_t nobody = 65534;
    file.setOwner(nobody, nobody);
    struct stat st;
    ASSERT_EQ(::stat(dir.file("own.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nobody);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the mode stays private";
    file.setOwner(static_cast<uid_t>(-1), 0);
    // The structure is a snapshot, so the file is read again after each change. Owner and group
    // change independently: only the group goes to 0 here.
    ASSERT_EQ(::stat(dir.file("own.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody) << "-1 keeps the owner";
    EXPECT_EQ(st.st_gid, 0u);
}

TEST(LoggerTest, InitialDefaultWritesErrorsToStandardErrorOneLineEach)
{
    // The default in force before anything is installed: errors and fatal
    // records, "%d [%t] %-5p %c - %m", to file descriptor 2.
    char path[] = "/tmp/basecore-stderrXXXXXX";
    // mkstemp writes the chosen name over the X characters, hence a modifiable array.
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // This duplicate is the only way back to the real standard error once descriptor 2 points at
    // the file.
    const int saved = dup(2);
    ASSERT_GE(saved, 0);
    dup2(fd, 2);
    {
        base::LogAppenderScope initial{LogAppender::getDefaultLogAppender()};
        Logger logger("wex.status");
        EXPECT_FALSE(logger.isInfoEnabled());
        logger.logInfo("not shown");
        // Two threads write 50 records each at the same time, so lines that are not written whole
        // would get mixed.
        std::thread a(
            [&]
            {
                for (int i = 0; i < 50; ++i) logger.logError("from a");
            });
        std::thread b(
            [&]
            {
                for (int i = 0; i < 50; ++i) logger.logFatalError("from b");
            });
        // Both threads must end before descriptor 2 is put back, or late records would miss the
        // file.
        a.join();
        b.join();
    }
    dup2(saved, 2);
    ::close(saved);
    // Opened anew by name, because fd shares its offset with the redirected descriptor and stands
    // at the end of the text.
    std::ifstream in(path);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
    {
        ++lines;
        // Date and thread id vary, so only the end of each line is compared.
        const bool ok = String(line).endsWith("] ERROR wex.status - from a") ||
                        String(line).endsWith("] FATAL wex.status - from b");
        EXPECT_TRUE(ok) << line;
    }
    // Twice 50 records; had the info record passed, there would be 101.
    EXPECT_EQ(lines, 100);
    ::close(fd);
    ::unlink(path);
}

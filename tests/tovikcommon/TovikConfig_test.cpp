/*
 * Loads the library's configuration file from a temporary root and reads items back by key. The
 * root has to be set before the load, since the file is looked up below it, and a lookup answers
 * from the latest load. Bad lines are checked through captured log messages, a missing file
 * through the exception.
 */
#include "tovikcommon/TovikConfig.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "base/TestLogAppender.h"
#include "tovikcommon/KovoLibraryException.h"
#include "tovikcommon/TovikConstants.h"

namespace
{
TEST(TovikConfig, ReadsItemsFromTheFileBelowTheRoot)
{
    tovik_test::TempTree tree;
    tree.write("etc/opt/brindle/wexcm/tovikcommon.conf",
               "# library settings\n"
               "; old-style comment\n"
               "\n"
               "USE_HWINFO_ON_SUSE = 1\n"
               "  QUOTED=\"a b\"  \n"
               "no equals sign here\n"
               "EMPTY =\n"
               "STRAY = \"not closed\n"
               "USE_HWINFO_ON_SUSE=0\n");
    const tovik_test::RootScope root(tree.path().c_str());
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    {
        // The appender is in place just for the load; the checks below read what it collected.
        const base::LogAppenderScope scope(log);
        TOVIKNS2::loadTovikConfigFile();
    }
    EXPECT_TRUE(
        log->hasMessage("tovikcommon.conf:6: ignoring a line that is no \"key = "
                        "value\" item: no equals sign here",
                        base::E_WARNING_LEVEL))
        << "the line without \"=\" is skipped and logged with its place";
    EXPECT_TRUE(
        log->hasMessage("tovikcommon.conf:8: ignoring a line that is no \"key = "
                        "value\" item: STRAY = \"not closed",
                        base::E_WARNING_LEVEL))
        << "a quote not closed loses its own line, not the file";
    EXPECT_THROW(TOVIKNS2::getTovikConfigItem("STRAY"), TOVIKNS2::KovoLibraryException);
    EXPECT_EQ(base::String("0"), TOVIKNS2::getTovikConfigItem("USE_HWINFO_ON_SUSE"))
        << "a later line replaces an earlier one";
    EXPECT_EQ(base::String("a b"), TOVIKNS2::getTovikConfigItem("QUOTED"))
        << "a value in double quotes is read without them, as in every configuration file";
    // A key with nothing after the equals sign is present and gives an empty string, unlike a key
    // that is not in the file, which throws.
    EXPECT_EQ(base::String(), TOVIKNS2::getTovikConfigItem("EMPTY"));
    EXPECT_THROW(TOVIKNS2::getTovikConfigItem("METERING_POLL_INTERVAL"),
                 TOVIKNS2::KovoLibraryException);

    // Reloading picks up a changed file.
    tree.write("etc/opt/brindle/wexcm/tovikcommon.conf", "USE_HWINFO_ON_SUSE = 1\n");
    TOVIKNS2::loadTovikConfigFile();
    EXPECT_EQ(base::String("1"), TOVIKNS2::getTovikConfigItem("USE_HWINFO_ON_SUSE"));
    // The reload replaces the whole set of items instead of merging: QUOTED came from the first
    // text and is gone after the second.
    EXPECT_THROW(TOVIKNS2::getTovikConfigItem("QUOTED"), TOVIKNS2::KovoLibraryException);
}

TEST(TovikConfig, AnUnreadableFileIsABaseException)
{
    tovik_test::TempTree tree;
    const tovik_test::RootScope root(tree.path().c_str());
    try
    {
        TOVIKNS2::loadTovikConfigFile();
        // Reached when nothing was thrown; FAIL records the failure and returns from the test.
        FAIL() << "no exception for a missing file";
    }
    catch (const base::Exception& e)
    {
        // The message has to name the file, so that whoever reads it knows which one could not be
        // loaded.
        EXPECT_NE(std::string::npos, std::string(e.getMessage()).find("tovikcommon.conf"));
    }
}
}  // namespace

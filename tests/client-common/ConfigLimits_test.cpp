// Number and port settings at each end of their range and one past it: the
// ends are taken, one past them falls back (with its warning).
#include <gtest/gtest.h>

#include <string>

#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "client-common/KovoConfig.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

TEST(ConfigLimits, TheEndsOfARangeAreTakenAndOnePastThemFallsBack)
{
    testsupport::TempDir dir;
    testsupport::ScopedEnv root{"WEXCM_ROOT", dir.path().c_str()};
    struct Case
    {
        const char* value;
        base::Int64 minimum, maximum;  // 0, 0: a port
        base::Int64 read;              // what the reader gives; the fallback is 7
    } cases[] = {
        {"1", 1, 86400, 1},
        {"86400", 1, 86400, 86400},
        {"0", 1, 86400, 7},
        {"86401", 1, 86400, 7},
        {"-1", -1, 5, -1},
        {"5", -1, 5, 5},
        {"-2", -1, 5, 7},
        {"6", -1, 5, 7},
        {"2147483647", 1, 2147483647, 2147483647},
        {"2147483648", 1, 2147483647, 7},
        {"9223372036854775807", 0, 9223372036854775807, 9223372036854775807},
        {"1", 0, 0, 1},
        {"65535", 0, 0, 65535},
        {"0", 0, 0, 7},
        {"65536", 0, 0, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.value) + " in " + std::to_string(c.minimum) + ".." +
                     std::to_string(c.maximum));
        const bool port = c.minimum == 0 && c.maximum == 0;
        dir.write("etc/opt/brindle/wexcm/wexcm.conf",
                  std::string("wexcm.site_code = X\nwexcm.setting = ") + c.value + "\n");
        OrvaneKovo::loadConfigFile();
        base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
        const base::LogAppenderScope scope(log);
        const base::Int64 got =
            port ? OrvaneKovo::getConfigPort("wexcm.setting", 7)
                 : OrvaneKovo::getConfigNumber("wexcm.setting", 7, c.minimum, c.maximum);
        EXPECT_EQ(got, c.read);
        EXPECT_EQ(log->hasMessage("wexcm.setting", base::E_WARNING_LEVEL), c.read == 7);
    }
    OrvaneKovo::setConfigFilePath("");
}

/*
 * Compares the host name and thread id helpers with what the system calls report, and checks that
 * the case-blind comparison folds ASCII letters only.
 */
#include "tovikcommon/HostInfo.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace
{
TEST(HostInfo, HostNameThreadIdAndCaseBlindEquality)
{
    // Zero-filled, with one byte held back from gethostname, so the name is terminated even at its
    // greatest length.
    char name[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(0, ::gethostname(name, sizeof(name) - 1));
    EXPECT_EQ(base::String(name), TOVIKNS2::getMyHostname());
    EXPECT_EQ(TOVIKNS2::getMyHostname(), TOVIKNS2::getMyHostname());

    const base::UInt32 mine = TOVIKNS2::ThreadUtils::getThreadID();
    EXPECT_EQ(static_cast<base::UInt32>(::syscall(SYS_gettid)), mine);
    base::UInt32 other = mine;
    // join comes before the value is read, so the two threads never touch it at once.
    std::thread([&other] { other = TOVIKNS2::ThreadUtils::getThreadID(); }).join();
    EXPECT_NE(mine, other);

    EXPECT_TRUE(TOVIKNS2::equals_ignorecase("TOVIK_Keyboard", "tovik_keyboard"));
    EXPECT_FALSE(TOVIKNS2::equals_ignorecase("abc", "abcd"));
    // The second bytes, 0x84 and 0xA4, differ by 0x20 just as "A" and "a" do.
    EXPECT_FALSE(TOVIKNS2::equals_ignorecase("\xC3\x84", "\xC3\xA4")) << "only ASCII letters fold";
}
}  // namespace

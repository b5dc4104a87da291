/*
 * Checks the shape of the current time as a CIM datetime string: its length, dot, offset sign and
 * century.
 */
#include <gtest/gtest.h>

#include "text/TextConversions.h"

namespace
{
using base::String;

TEST(TextConversions, CurrentCIMDateTime)
{
    String now = TOVIKNS2::getCurrentCIMDateTime();
    // yyyymmddHHMMSS.mmmmmmsUUU
    ASSERT_EQ(now.length(), 25u) << now;
    EXPECT_EQ(now.charAt(14), '.');
    EXPECT_TRUE(now.charAt(21) == '+' || now.charAt(21) == '-') << now;
    EXPECT_TRUE(now.startsWith("20")) << now;
}

}  // namespace

// Installed_Size: a count of units in bytes, at and on both sides of the
// point where it no longer fits the property's 32 bits.
#include <gtest/gtest.h>

#include "detail/InventoryCommon.h"

TEST(InstalledSizeLimit, SaturatesExactlyWhereTheBytesPassThe32Bits)
{
    namespace installed = OrvaneKovo::installed;
    struct Case
    {
        const char* count;
        base::UInt64 unit;
        base::UInt32 bytes;
    } cases[] = {
        {"4194303", 1024, 4294966272U},  // the largest KiB count that fits
        {"4194304", 1024, 4294967295U},  // 4 GiB: saturated
        {"4194305", 1024, 4294967295U},
        {"4294967295", 1, 4294967295U},  // the largest byte count, exact
        {"4294967296", 1, 4294967295U},
        {"0", 1024, 0U},
        {"1", 1024, 1024U},
        {"many", 1024, 0U},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(installed::sizeValue(c.count, c.unit), c.bytes);
    }
}

/*
 * Throws the library's exception with another one nested in it, catches it through the base class
 * and checks that its fields, the nested message and the derived type survive, also in a clone.
 */
#include "tovikcommon/KovoLibraryException.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
TEST(KovoLibraryException, KeepsItsFieldsAndIsCaughtAsTheBase)
{
    const base::Exception inner("inner.cpp", 7, "inner text");
    try
    {
        throw TOVIKNS2::KovoLibraryException("Unit", 42, "outer text", -1, &inner, -1);
    }
    catch (const base::Exception& e)
    {
        // Catching by reference keeps the derived object whole, so type() still names the derived
        // class.
        EXPECT_STREQ("KovoLibraryException", e.type());
        EXPECT_STREQ("outer text", e.getMessage());
        EXPECT_STREQ("Unit", e.getFile());
        EXPECT_EQ(42, e.getLine());
        EXPECT_EQ(-1, e.getErrorCode());
        EXPECT_EQ(-1, e.getSubClassId());
        ASSERT_NE(nullptr, e.getSubException());
        EXPECT_STREQ("inner text", e.getSubException()->getMessage());

        // A clone rethrows with its own type, so a handler for the derived
        // class still catches it.
        std::unique_ptr<base::Exception> copy(e.clone());
        ASSERT_NE(nullptr, copy);
        EXPECT_THROW(copy->rethrow(), TOVIKNS2::KovoLibraryException);
    }
}
}  // namespace

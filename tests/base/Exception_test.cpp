/*
 * Checks what an exception carries from the throw to the printed line: its type name, message,
 * place, error code and an optional inner exception. Two sample types, one derived from the other,
 * show that cloning and rethrowing through a base reference keep the real type. Printing puts the
 * cause first, in words, and the places and codes after it in brackets. The last tests cover
 * messages made from errno and the library's own exception types.
 */
#include "base/Exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "base/BaseExceptions.h"
#include "base/String.h"

namespace sample
{
// Sample has to be declared before DerivedSample, which names SampleException as its base. The
// rethrow test relies on that relation.
BASE_DECLARE_EXCEPTION(Sample);
BASE_DECLARE_EXCEPTION2(DerivedSample, SampleException);
BASE_DEFINE_EXCEPTION(Sample)
BASE_DEFINE_EXCEPTION2(DerivedSample, SampleException)
}  // namespace sample

using base::String;

TEST(ExceptionTest, CarriesThrowSiteMessageCodeAndId)
{
    // The throw must stay exactly three lines below this one; a line added or removed in between
    // breaks the check of getLine.
    const int line = __LINE__ + 3;
    try
    {
        BASE_THROW_ERR(sample::SampleException, String("went ") + "wrong", 42);
    }
    catch (const base::Exception& e)
    {
        EXPECT_STREQ(e.type(), "SampleException");
        EXPECT_STREQ(e.getMessage(), "went wrong");
        EXPECT_STREQ(e.what(), "went wrong");
        EXPECT_EQ(e.getLine(), line);
        // Relative to the source tree, whatever folder the build machine used.
        EXPECT_STREQ(e.getFile(), "tests/base/Exception_test.cpp");
        std::ostringstream shown;
        shown << e;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The line number that follows is left out of it.
        EXPECT_EQ(shown.str().rfind("went wrong [tests/base/Exception_test.cpp: ", 0), 0u)
            << shown.str();
        EXPECT_EQ(e.getErrorCode(), 42);
        EXPECT_EQ(e.getSubClassId(), base::Exception::UNKNOWN_SUBCLASS_ID);
        EXPECT_EQ(e.getSubException(), nullptr);
    }
    // Null for the file and the message is accepted; the message then reads as an empty text and
    // the error code as -1.
    base::Exception defaults(nullptr, 0, nullptr);
    EXPECT_STREQ(defaults.getMessage(), "");
    EXPECT_STREQ(base::Exception("/elsewhere/x.cpp", 1, "m").getFile(), "/elsewhere/x.cpp")
        << "a file outside the tree keeps its name";
    EXPECT_EQ(defaults.getErrorCode(), -1);
}

TEST(ExceptionTest, CloneAndRethrowKeepTheDynamicType)
{
    sample::DerivedSampleException inner("in.cpp", 1, "inner");
    sample::SampleException outer("out.cpp", 2, "outer", 7, &inner, 3);
    // The caller owns the clone, so it goes straight into a unique_ptr.
    std::unique_ptr<base::Exception> copy(static_cast<const base::Exception&>(outer).clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy->type(), "SampleException");
    ASSERT_NE(copy->getSubException(), nullptr);
    EXPECT_STREQ(copy->getSubException()->type(), "DerivedSampleException");
    EXPECT_NE(copy->getSubException(), outer.getSubException()) << "inner is deep-copied";
    EXPECT_EQ(copy->getSubClassId(), 3);

    const base::Exception& asBase = inner;
    // A plain throw of the reference would copy only the base part. rethrow throws the object's
    // own type, which handlers for the derived type and for SampleException both catch.
    EXPECT_THROW(asBase.rethrow(), sample::DerivedSampleException);
    EXPECT_THROW(asBase.rethrow(), sample::SampleException);

    std::ostringstream os;
    // Only the outer exception was given an error code, so only its part of the bracket shows one.
    os << outer;
    // The texts once, in the cause; the bracket says where each came from.
    EXPECT_EQ(os.str(),
              "outer: inner [out.cpp: 2 SampleException (error code 7); caused by: in.cpp: "
              "1 DerivedSampleException]");
}

// The cause first, in words: the messages from the outside in, an inner one
// left out where the outer message already ends with it, the type for an
// exception without a message.
TEST(ExceptionTest, TheCauseComesFirst)
{
    const sample::SampleException plain("a.cpp", 1, "Connection refused", 111);
    const sample::SampleException repeats("b.cpp", 2, "Cannot connect: Connection refused", -1,
                                          &plain);
    const sample::SampleException empty("c.cpp", 3, "", -1, &plain);
    const sample::SampleException none("d.cpp", 4, nullptr);
    // Holds references, since copying into a base::Exception would cut off the derived type. The
    // four exceptions above outlive the table.
    const struct
    {
        const base::Exception& e;
        const char* cause;
    } cases[] = {{plain, "Connection refused"},
                 {repeats, "Cannot connect: Connection refused"},
                 {empty, "SampleException: Connection refused"},
                 {none, "SampleException"}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(base::causeOf(c.e), c.cause);
        std::ostringstream os;
        os << c.e;
        EXPECT_EQ(os.str().rfind(std::string(c.cause) + " [" + c.e.getFile() + ": ", 0), 0u)
            << os.str();
    }
}

TEST(ExceptionTest, ErrnoMessage)
{
    EXPECT_STREQ(base::ExceptionDetail::FormatMsg("stat", ENOENT).get(),
                 "stat: No such file or directory");
    // The throwing macro takes its code from errno, so the value is set directly before it; the
    // same number then gives both the message text and getErrorCode.
    errno = EACCES;
    try
    {
        BASE_THROW_ERRNO_MSG(base::FileSystemException, String("open /x"));
    }
    catch (const base::FileSystemException& e)
    {
        EXPECT_STREQ(e.getMessage(), "open /x: Permission denied");
        EXPECT_EQ(e.getErrorCode(), EACCES);
    }
}

TEST(ExceptionTest, LibraryExceptionsAreDistinctTypes)
{
    EXPECT_THROW(base::ReferenceHelpers::throwNULLException(), base::NULLReferenceException);
    EXPECT_THROW(base::throwArrayOutOfBoundsException(1, 2), base::ArrayOutOfBoundsException);
    base::DeadlockException d("f", 1, "m");
    base::AssertionException a("f", 1, "m");
    base::DateTimeException t("f", 1, "m");
    // The name comes without its namespace.
    EXPECT_STREQ(d.type(), "DeadlockException");
    EXPECT_STREQ(a.type(), "AssertionException");
    EXPECT_STREQ(t.type(), "DateTimeException");
}

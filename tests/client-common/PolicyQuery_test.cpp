/*
 * Checks policy queries, scheduler history and an XML text cleanup through their results. The
 * repository tests store instances in the in-memory engine of the base fixture, call the function
 * with the same handle and compare what comes back. Order matters there: the local namespace has
 * no scheduling class until withLocalPolicyClasses() has run, so local instances can be stored
 * only after it. Each of these tests starts from a new repository, while the cleanup test works on
 * plain strings and needs none.
 */
#include "client-common/PolicyQuery.h"

#include <gtest/gtest.h>

#include "ClientCommonTestUtil.h"
#include "PolicyRepository.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "wbem/CIMObjectPath.h"

using base::DateTime;
using base::String;
using namespace OrvaneKovo;

namespace
{
class PolicyQueries : public clienttest::PolicyRepository
{
protected:
    static String idOf(const wbem::CIMInstance& i)
    {
        return TOVIKNS2::getProperty(i, "ScheduledMessageID", String());
    }
    static wbem::CIMObjectPath pathOf(const char* id)
    {
        // The path has a class name and a key but no namespace, so it is getPolicyInstance() that
        // decides where the object is looked up.
        wbem::CIMObjectPath p("CCM_Scheduler_ScheduledMessage");
        p.setKeyValue("ScheduledMessageID", wbem::CIMValue(String(id)));
        return p;
    }
};

TEST_F(PolicyQueries, QueryLooksInLocalPolicyThenPolicy)
{
    // The class exists only in "kovo/policy": the local namespace's failure is logged.
    scheduledMessage("{A}", {});
    // The reference is held outside the inner block so that the captured messages can still be
    // read after the scope object has ended the capture.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    {
        const base::LogAppenderScope scope(log);
        const wbem::CIMInstanceArray found =
            queryPolicyInstances(handle, "select * from CCM_Scheduler_ScheduledMessage", true);
        ASSERT_EQ(1U, found.size());
        EXPECT_EQ("{A}", idOf(found[0]));
    }
    EXPECT_TRUE(log->hasMessage("PolicyQuery: Failed to execute query", base::E_ERROR_LEVEL));

    // With the class in both namespaces every instance comes back, the local ones first.
    withLocalPolicyClasses();
    // This {A} has the same key as the one already in the policy namespace. The expected count of
    // three shows that equal keys from the two namespaces are not merged.
    scheduledMessage("{A}", {"local"}, LOCAL);
    scheduledMessage("{B}", {"local"}, LOCAL);
    const wbem::CIMInstanceArray all =
        queryPolicyInstances(handle, "select * from CCM_Scheduler_ScheduledMessage", false);
    ASSERT_EQ(3U, all.size());
    // Triggers tells where an instance came from: "local" for the two stored in LOCAL, an empty
    // array for the first one. Only the order of the namespaces is checked, not the order of the
    // two local instances.
    for (std::size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_EQ(i < 2 ? base::StringArray{"local"} : base::StringArray(),
                  TOVIKNS2::getProperty(all[i], "Triggers", base::StringArray()));
    }
    EXPECT_EQ("{A}", idOf(all[2]));
    // A class found in neither namespace gives an empty array, not an exception.
    EXPECT_TRUE(queryPolicyInstances(handle, "select * from NoSuchClass", false).empty());
}

TEST_F(PolicyQueries, QuotedValueCannotChangeTheQuery)
{
    scheduledMessage("{A}", {});
    scheduledMessage("{B}", {});
    // The added condition, ScheduledMessageID not equal to an empty text, holds for both stored
    // instances. A value that broke out of its literal would therefore find 2 instances where 0 is
    // expected. The {A} row guards the other side: quoting must still let an ordinary value match.
    const struct
    {
        const char* value;
        std::size_t expected;
        const char* why;
    } cases[] = {
        {"{A}", 1, "plain value"},
        {"x\" or ScheduledMessageID <> \"", 0, "a double quote cannot close the literal"},
        {"x' or ScheduledMessageID <> '", 0, "nor a single quote"},
        {"x\\\" or ScheduledMessageID <> \"", 0, "nor a backslash before a quote"},
        {"%", 0, "no wildcard in an equality"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        const String query =
            "select * from CCM_Scheduler_ScheduledMessage where "
            "ScheduledMessageID = " +
            quoteWQLString(c.value);
        EXPECT_EQ(c.expected, queryPolicyInstances(handle, query, false).size()) << query;
    }
    // A value holding quotes and backslashes finds exactly itself.
    scheduledMessage("a\"b\\c'", {});
    const wbem::CIMInstanceArray found = queryPolicyInstances(
        handle,
        "select * from CCM_Scheduler_ScheduledMessage where ScheduledMessageID = " +
            quoteWQLString("a\"b\\c'"),
        true);
    ASSERT_EQ(1U, found.size());
    EXPECT_EQ("a\"b\\c'", idOf(found[0]));
}

TEST_F(PolicyQueries, GetPolicyInstancePrefersLocalPolicy)
{
    // Must come before the LOCAL instance below, which can't be created without its class.
    withLocalPolicyClasses();
    scheduledMessage("{A}", {"from policy"});
    scheduledMessage("{A}", {"from local"}, LOCAL);
    scheduledMessage("{B}", {"only policy"});
    EXPECT_EQ(base::StringArray{"from local"},
              TOVIKNS2::getProperty(getPolicyInstance(handle, pathOf("{A}")), "Triggers",
                                    base::StringArray()));
    // {B} is missing from the local namespace, so this lookup has to go on to the policy namespace
    // although the class exists in both.
    EXPECT_EQ(base::StringArray{"only policy"},
              TOVIKNS2::getProperty(getPolicyInstance(handle, pathOf("{B}")), "Triggers",
                                    base::StringArray()));
    try
    {
        getPolicyInstance(handle, pathOf("{C}"));
        // FAIL() records the failure and returns from the test without throwing, so the handler
        // below can't swallow it.
        FAIL() << "no exception";
    }
    catch (const wbem::CIMException& e)
    {
        EXPECT_EQ(wbem::CIMException::NOT_FOUND, e.getErrNo());
    }
}

TEST_F(PolicyQueries, SchedulerHistory)
{
    // The three outputs start with values that differ from the expected ones. The checks after the
    // call thus prove that an unknown ID resets them to no date, -1 and an empty text, rather than
    // leaving them alone.
    DateTime when = clienttest::utc(2000, 1, 1);
    base::Int32 result = 5;
    String message = "x";
    EXPECT_FALSE(getLastSchedulerItems(handle, "{NEVER}", when, result, message));
    EXPECT_TRUE(when.isNotADateTime());
    EXPECT_EQ(-1, result);
    EXPECT_EQ("", message);
    EXPECT_TRUE(getLastSchedulerTime(handle, "{NEVER}").isNotADateTime());

    // The two instants lie on either side of 01:00 UTC, when European clocks go forward on that
    // day. They are one hour apart in UTC whatever the local clock shows.
    const DateTime first = clienttest::utc(2026, 3, 29, 0, 30, 0);
    const DateTime second = clienttest::utc(2026, 3, 29, 1, 30, 0);
    saveToSchedulerHistory(handle, "{ID}", first, 3, "failed");
    saveToSchedulerHistory(handle, "{ID}", second, 0, "");
    // The second save for the same ID replaces the first, so one instance is left, holding the
    // later time, result 0 and the empty message.
    EXPECT_EQ(1U, handle->enumInstancesA(SCHEDULER_HISTORY_NS, SCHEDULER_HISTORY_CLASS).size());
    EXPECT_TRUE(getLastSchedulerItems(handle, "{ID}", when, result, message));
    EXPECT_EQ(second, when);
    EXPECT_EQ(0, result);
    EXPECT_EQ("", message);
    EXPECT_EQ(second, getLastSchedulerTime(handle, "{ID}"));
}

TEST(XMLCleanup, UnicodeEscapesBecomeHexEscapes)
{
    const struct
    {
        const char* in;
        const char* out;
        const char* why;
    } cases[] = {
        {"caf\\u00e9", "caf\\x00e9", "small hex digits"},
        {"caf\\u00E9", "caf\\x00E9", "capital hex digits"},
        {"\\u0041\\u0042\nx\\u0043", "\\x0041\\x0042\nx\\x0043", "every escape of every line"},
        {"\\U00e9", "\\U00e9", "capital U"},
        {"\\u12zz", "\\u12zz", "not four hex digits"},
        {"end \\u004", "end \\u004", "cut short by the end of the text"},
        {"\\\\u0041", "\\\\x0041", "an escaped backslash before it"},
        {"\\u\\u0041\\u0042", "\\u\\x0041\\x0042", "one after a bare \\u, the last at the end"},
        {"plain text\n", "plain text\n", "nothing to do"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        String report = c.in;
        cleanupXMLForMP(report);
        EXPECT_EQ(c.out, report);
    }
    // A text is looked at many bytes at a time: escapes and near-escapes at
    // every place of texts of every length around those blocks.
    for (const char* const part : {"\\u00e9", "\\u00", "\\", "\\\\u0041"})
    {
        // Two of the parts hold a complete escape, the other two must come out unchanged. For the
        // part with the doubled backslash, the match is at 1 and the size 7 is just enough for 1 +
        // 6, so the character at 2 becomes x.
        const std::string in(part);
        std::string out = in;
        if (const std::size_t at = out.find("\\u0");
            at != std::string::npos && out.size() >= at + 6)
        {
            out[at + 1] = 'x';
        }
        // Lengths 0 to 40 with every position in them make 861 texts for each part.
        for (std::size_t size = 0; size <= 40; ++size)
        {
            for (std::size_t at = 0; at <= size; ++at)
            {
                const std::string before(at, 'a');
                const std::string after(size - at, 'u');
                String report(before + in + after);
                cleanupXMLForMP(report);
                EXPECT_EQ(report.toStdString(), before + out + after)
                    << part << " at " << at << " of " << size;
            }
        }
    }
}
}  // namespace

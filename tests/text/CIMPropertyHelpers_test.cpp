/*
 * Exercises the helpers that write properties into a CIM instance and read them back with a
 * default. Each test builds its own instance through newInstance and stores values with
 * setProperty or setIfNotEmpty. It then reads them through getProperty, which converts to the type
 * of the default, or through the instance's own accessors, which show the stored type and whether
 * a null is there. The last test runs the same path from several threads at once to race the first
 * use of a lazily built name.
 */
#include "text/CIMPropertyHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "wbem/CIMDateTime.h"

namespace
{
using base::String;
using base::StringArray;
using namespace TOVIKNS2;

base::LazyGlobal<wbem::CIMName, const char*> LAZY_NAME = BASE_LAZY_GLOBAL_INIT("LazyName");
base::LazyGlobal<String, const char*> LAZY_TEXT = BASE_LAZY_GLOBAL_INIT("LazyText");

wbem::CIMInstance newInstance()
{
    wbem::CIMInstance instance("Test_Class");
    return instance;
}

TEST(CIMPropertyHelpers, EveryNameFormReachesTheSameProperty)
{
    wbem::CIMInstance instance = newInstance();
    const char* pointer = "Pointer";
    String text = "Text";
    // Five forms of name go in: literal, pointer, String, and lazy globals holding a CIMName and a
    // String. Each stores a different digit, so a name that reached the wrong property would show
    // as a wrong value below.
    setProperty(instance, "Literal", String("1"));
    setProperty(instance, pointer, String("2"));
    setProperty(instance, text, String("3"));
    setProperty(instance, LAZY_NAME, String("4"));
    setProperty(instance, LAZY_TEXT, String("5"));
    EXPECT_EQ(getProperty(instance, "literal", String()), "1") << "names ignore case";
    EXPECT_EQ(getProperty(instance, String("Pointer"), String()), "2");
    EXPECT_EQ(getProperty(instance, "TEXT", String()), "3");
    EXPECT_EQ(getProperty(instance, "LazyName", String()), "4");
    EXPECT_EQ(getProperty(instance, LAZY_TEXT, String()), "5");
    EXPECT_EQ(getProperty(instance, LAZY_NAME, String()), "4");
}

TEST(CIMPropertyHelpers, ValuesKeepTheirTypes)
{
    wbem::CIMInstance instance = newInstance();
    // The literal has to end up as a STRING. A const char* converts to bool by a standard
    // conversion, which overload resolution prefers to a user-defined one, so without its own
    // handling a literal could be stored as BOOLEAN.
    setProperty(instance, "S", "literal");
    setProperty(instance, "B", true);
    setProperty(instance, "BB", base::Bool(true));
    setProperty(instance, "U8", base::UInt8(8));
    setProperty(instance, "U16", base::UInt16(16));
    setProperty(instance, "U32", base::UInt32(32));
    setProperty(instance, "U64", base::UInt64(64));
    setProperty(instance, "I16", base::Int16(-16));
    setProperty(instance, "I32", base::Int32(-32));
    setProperty(instance, "R32", base::Real32(1.5));
    setProperty(instance, "SA", StringArray{"a", "b"});
    setProperty(instance, "U8A", base::Array<base::UInt8>{1, 2});
    setProperty(instance, "I64A", base::Array<base::Int64>{-1});
    // The embedded instance gets its Name before it is stored, so the nested read at the end does
    // not depend on whether storing copies it.
    wbem::CIMInstance embedded("Embedded_Class");
    setProperty(embedded, "Name", String("inner"));
    setProperty(instance, "E", embedded);

    struct Case
    {
        const char* name;
        wbem::CIMDataType::Type type;
        bool isArray;
    } cases[] = {
        {"S", wbem::CIMDataType::STRING, false},
        {"B", wbem::CIMDataType::BOOLEAN, false},
        {"BB", wbem::CIMDataType::BOOLEAN, false},
        {"U8", wbem::CIMDataType::UINT8, false},
        {"U16", wbem::CIMDataType::UINT16, false},
        {"U32", wbem::CIMDataType::UINT32, false},
        {"U64", wbem::CIMDataType::UINT64, false},
        {"I16", wbem::CIMDataType::SINT16, false},
        {"I32", wbem::CIMDataType::SINT32, false},
        {"R32", wbem::CIMDataType::REAL32, false},
        {"SA", wbem::CIMDataType::STRING, true},
        {"U8A", wbem::CIMDataType::UINT8, true},
        {"I64A", wbem::CIMDataType::SINT64, true},
        {"E", wbem::CIMDataType::EMBEDDEDINSTANCE, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The raw value is read here rather than through getProperty, whose conversion could hide
        // that a value was stored with another width or sign.
        wbem::CIMValue value = instance.getPropertyValue(c.name);
        ASSERT_FALSE(value.isNull());
        EXPECT_EQ(value.getType(), c.type);
        EXPECT_EQ(value.isArray(), c.isArray);
    }
    EXPECT_EQ(getProperty(instance, "S", String()), "literal");
    EXPECT_TRUE(getProperty(instance, "BB", false));
    // The calls differ in type only in the default, so the default selects the conversion: 0u
    // reads an unsigned number, 0 a signed one.
    EXPECT_EQ(getProperty(instance, "U32", 0u), 32u);
    EXPECT_EQ(getProperty(instance, "I32", 0), -32);
    EXPECT_EQ(getProperty(instance, "SA", StringArray()), (StringArray{"a", "b"}));
    EXPECT_EQ(getProperty(getProperty(instance, "E", wbem::CIMInstance()), "Name", String()),
              "inner");
}

TEST(CIMPropertyHelpers, DatesGoThroughTheCommonConversions)
{
    wbem::CIMInstance instance = newInstance();
    base::DateTime when = base::DateTime::getCurrent();
    setProperty(instance, "When", when);
    wbem::CIMValue stored = instance.getPropertyValue("When");
    EXPECT_EQ(stored.getType(), wbem::CIMDataType::DATETIME);
    base::DateTime back = getProperty(instance, "When", base::DateTime());
    EXPECT_EQ(back.get(), when.get());

    wbem::CIMDateTime cimWhen(when);
    setProperty(instance, "CIMWhen", cimWhen);
    // Comparing whole CIMValues covers type and content in one check.
    EXPECT_EQ(instance.getPropertyValue("CIMWhen"), wbem::CIMValue(cimWhen));
}

TEST(CIMPropertyHelpers, MissingAndNullGiveTheDefault)
{
    wbem::CIMInstance instance = newInstance();
    // "Null" is a property that exists and holds a null, while "Absent" is never set. Both must
    // lead getProperty to the default, in whatever type is asked for.
    setProperty(instance, "Null", wbem::CIMValue(wbem::CIMNULL));
    EXPECT_FALSE(instance.getProperty("Null").isNull())
        << "a CIMValue is stored as it is, null included";
    EXPECT_EQ(getProperty(instance, "Absent", String("dflt")), "dflt");
    EXPECT_EQ(getProperty(instance, "Null", String("dflt")), "dflt");
    EXPECT_EQ(getProperty(instance, "Null", 7), 7);
    // A value of another type is the conversion's error, passed on.
    setProperty(instance, "Text", String("x"));
    EXPECT_ANY_THROW(getProperty(instance, "Text", StringArray()));
}

TEST(CIMPropertyHelpers, SetIfNotEmptyStoresExplicitNulls)
{
    wbem::CIMInstance instance = newInstance();
    // The two-argument form judges emptiness by the value itself. The three-argument form is told
    // which value means unset: 80 against 0 is stored, while 0 against 0 and 0xFFFFFFFF against
    // itself become nulls.
    setIfNotEmpty(instance, "Empty", String());
    setIfNotEmpty(instance, "Full", String("v"));
    setIfNotEmpty(instance, "NoItems", StringArray());
    setIfNotEmpty(instance, "NoDate", wbem::CIMDateTime());
    setIfNotEmpty(instance, "Zero", base::UInt16(0), base::UInt16(0));
    setIfNotEmpty(instance, "Port", base::UInt16(80), base::UInt16(0));
    setIfNotEmpty(instance, "Unset", base::UInt32(0xFFFFFFFF), base::UInt32(0xFFFFFFFF));

    for (const char* name : {"Empty", "NoItems", "NoDate", "Zero", "Unset"})
    {
        SCOPED_TRACE(name);
        // The two checks are needed together: the first tells an explicit null from an absent
        // property, the second tells it from a stored value.
        EXPECT_FALSE(instance.getProperty(name).isNull()) << "present";
        EXPECT_FALSE(instance.propertyHasValue(name)) << "with a null value";
    }
    EXPECT_EQ(getProperty(instance, "Empty", String("dflt")), "dflt");
    EXPECT_EQ(getProperty(instance, "Full", String()), "v");
    EXPECT_EQ(instance.getPropertyValue("Port"), wbem::CIMValue(base::UInt16(80)));
}

TEST(CIMPropertyHelpers, LazyNameIsBuiltOnceAcrossThreads)
{
    // Nothing touches this name before the threads start, so its first use falls inside the race.
    static base::LazyGlobal<String, const char*> RACED = BASE_LAZY_GLOBAL_INIT("Raced");
    std::atomic<int> seen{0};
    std::vector<std::thread> threads;
    // Sized before the threads start: each thread writes only its own slot and the vector never
    // reallocates, so no lock is needed.
    std::vector<const String*> addresses(8);
    for (int i = 0; i < 8; ++i)
    {
        // The index is captured by value because the loop goes on changing it. The rest may be
        // captured by reference, since all threads are joined before these locals go away.
        threads.emplace_back(
            [&, i]
            {
                wbem::CIMInstance instance = newInstance();
                setProperty(instance, RACED, String("x"));
                addresses[size_t(i)] = &RACED.get();
                // The comparison adds 1 or 0, so a total of 8 means that every thread read back
                // its own value.
                seen += getProperty(instance, "raced", String()) == "x";
            });
    }
    for (std::thread& t : threads)
    {
        // Joining also makes the threads' plain writes to addresses visible to the checks below.
        t.join();
    }
    EXPECT_EQ(seen.load(), 8);
    for (const String* address : addresses)
    {
        // Equal addresses show that all threads were given one and the same object.
        EXPECT_EQ(address, addresses[0]);
    }
}

}  // namespace

/*
 * Checks instances and classes of the CIM model: property access, creation from a class,
 * comparison, cloning and output as MOF. Most class-based tests start from one small class with a
 * key, an array and a property with a default. Instances behave as independent values, yet copies
 * share one property array until a write, and two tests look at that sharing directly through
 * sharesWith. Property names are matched without regard to case.
 */
#include "wbem/CIMInstance.h"

#include <gtest/gtest.h>

#include <functional>

#include "wbem/CIMClass.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"

using namespace wbem;

namespace
{

// Builds the class used by the tests below: a string key, an unbounded string array and a UInt32.
// The counts and the MOF text they expect depend on these three properties and their order.
CIMClass scheduledMessageClass()
{
    CIMClass cls("CCM_Scheduler_ScheduledMessage");
    cls.setSuperClass("CCM_Policy");
    CIMProperty id("ScheduledMessageID", CIMDataType(CIMDataType::STRING));
    id.setKey(true);
    cls.addProperty(id);
    CIMProperty triggers("Triggers", CIMDataType(CIMDataType::STRING, CIMDataType::SIZE_UNLIMITED));
    cls.addProperty(triggers);
    CIMProperty version("PolicyVersion", CIMDataType(CIMDataType::UINT32));
    // The one default in the class. newInstance copies it into the new instance, while the other
    // two properties start out null.
    version.setValue(CIMValue(UInt32(1)));
    cls.addProperty(version);
    return cls;
}

}  // namespace

TEST(CIMInstance, NullEmptyAndCopies)
{
    // A null instance is not the same as an instance without properties. Reading a property of a
    // null instance gives a null value and does not throw.
    const CIMInstance null;
    EXPECT_TRUE(null.isNull());
    EXPECT_TRUE(CIMInstance(CIMNULL).isNull());
    EXPECT_TRUE(null.getPropertyValue("X").isNull());
    const CIMInstance empty("Orvane_KovoData");
    EXPECT_FALSE(empty.isNull());
    EXPECT_EQ(empty.getPropertyCount(), 0u);

    CIMInstance a("A");
    a.setProperty("P", CIMValue(UInt32(1)));
    CIMInstance b = a;
    b.setProperty("P", CIMValue(UInt32(2)));
    EXPECT_EQ(a.getPropertyValue("P"), CIMValue(UInt32(1)));  // copies are independent
    EXPECT_EQ(b.getPropertyValue("P"), CIMValue(UInt32(2)));
}

TEST(CIMInstance, PropertyAccess)
{
    CIMInstance inst("CCM_StateMessage");
    inst.setProperty("MessageSent", CIMValue(false));
    inst.setProperty("Thumbprint2", CIMValue(CIMNULL));
    inst.setProperty("Serial", CIMValue(UInt64(3)));
    inst.setProperty("messagesent", CIMValue(true));  // same property, other case
    // Four calls but three properties, because the last one hit the first again under another
    // spelling.
    ASSERT_EQ(inst.getPropertyCount(), 3u);
    EXPECT_EQ(inst.getProperties()[0].getName().toString(),
              "MessageSent");  // order and first spelling kept
    EXPECT_EQ(inst.getPropertyValue("MESSAGESENT"), CIMValue(true));
    EXPECT_TRUE(inst.propertyHasValue("Serial"));
    EXPECT_FALSE(inst.propertyHasValue("Thumbprint2"));  // present but null
    EXPECT_TRUE(inst.hasProperty("Thumbprint2"));
    EXPECT_FALSE(inst.propertyHasValue("Absent"));
    // getProperty answers an absent name with a null property; getPropertyT, tried next, throws
    // for it.
    EXPECT_TRUE(inst.getProperty("Absent").isNull());
    try
    {
        inst.getPropertyT("PKG_PackageID");
        FAIL() << "no exception";
    }
    catch (const CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), CIMException::NO_SUCH_PROPERTY);
    }
    // Removal ignores case too, and a name that is not there is passed over without an error.
    // Three properties less Serial leave two.
    inst.removeProperty("serial").removeProperty("NotThere");
    EXPECT_EQ(inst.getPropertyCount(), 2u);
}

TEST(CIMInstance, NewInstanceAndSyncWithClass)
{
    const CIMClass cls = scheduledMessageClass();
    CIMInstance inst = cls.newInstance();
    EXPECT_EQ(inst.getClassName(), "CCM_Scheduler_ScheduledMessage");
    ASSERT_EQ(inst.getPropertyCount(), 3u);
    EXPECT_EQ(inst.getPropertyValue("PolicyVersion"), CIMValue(UInt32(1)));  // class default
    EXPECT_TRUE(inst.getPropertyValue("Triggers").isNull());
    inst.setProperty("ScheduledMessageID", CIMValue("{1}"));
    EXPECT_TRUE(inst.getProperty("ScheduledMessageID").isKey());  // setProperty keeps the key mark
    // The key pairs are taken from the properties marked as keys, here just the
    // ScheduledMessageID.
    ASSERT_EQ(inst.getKeyValuePairs().size(), 1u);

    // An instance written by hand with other types and an undeclared property.
    CIMInstance loose("ccm_scheduler_scheduledmessage");
    loose.setProperty("Triggers", CIMValue("SimpleInterval;Minutes=5"));
    loose.setProperty("PolicyVersion", CIMValue(Int32(4)));
    loose.setProperty("Stray", CIMValue(true));
    // Brings the instance into the shape of the class. The lone string becomes a one-element
    // array, the signed 4 becomes a UInt32, Stray is dropped and the missing key property is
    // added, which makes three properties again. The class name also takes on the spelling of the
    // class.
    loose.syncWithClass(cls, false);
    EXPECT_EQ(loose.getClassName(), "CCM_Scheduler_ScheduledMessage");
    ASSERT_EQ(loose.getPropertyCount(), 3u);
    EXPECT_FALSE(loose.hasProperty("Stray"));
    EXPECT_EQ(loose.getPropertyValue("Triggers"),
              CIMValue(StringArray{"SimpleInterval;Minutes=5"}));
    EXPECT_EQ(loose.getPropertyValue("PolicyVersion"), CIMValue(UInt32(4)));
    EXPECT_TRUE(loose.getProperty("ScheduledMessageID").isKey());
}

TEST(CIMInstance, PropertiesAreEqualToIgnoresOrderButNotTypes)
{
    CIMInstance a("X"), b("Y");
    a.setProperty("A", CIMValue(UInt32(1))).setProperty("B", CIMValue("t"));
    // The same two properties in the other order and in lower case, in an instance of another
    // class; none of this counts as a difference.
    b.setProperty("b", CIMValue("t")).setProperty("a", CIMValue(UInt32(1)));
    EXPECT_TRUE(a.propertiesAreEqualTo(b));
    // The same number in a wider type is enough to make the properties unequal.
    b.setProperty("A", CIMValue(UInt64(1)));
    EXPECT_FALSE(a.propertiesAreEqualTo(b));
    // Back to the equal state, so that the next result depends on the added property C alone.
    b.setProperty("A", CIMValue(UInt32(1)));
    b.setProperty("C", CIMValue(CIMNULL));
    EXPECT_FALSE(a.propertiesAreEqualTo(b));  // an extra null property counts
}

TEST(CIMInstance, CloneFiltersPropertiesButKeepsKeys)
{
    CIMInstance inst = scheduledMessageClass().newInstance();
    inst.setProperty("ScheduledMessageID", CIMValue("{2}"));
    // Names one property, in other case than the class does. The key is not listed but stays, so
    // the clone has two properties and loses Triggers.
    const StringArray only{"policyversion"};
    const CIMInstance c = inst.clone(false, false, &only);
    ASSERT_EQ(c.getPropertyCount(), 2u);
    EXPECT_TRUE(c.getProperty("ScheduledMessageID").isKey());
    EXPECT_TRUE(c.hasProperty("PolicyVersion"));
    // An object path is built from the key properties, so a clone without its key would no longer
    // name the same object.
    EXPECT_EQ(CIMObjectPath("ns", c), CIMObjectPath("ns", inst));
}

// Regression: newInstance and clone, both const, gave the body they read a
// copy of its properties of its own (a non-const walk of a copy-on-write
// array), so two threads making instances of one shared class, or cloning one
// shared instance, wrote that body at the same time.
TEST(CIMInstance, ConstReadsLeaveTheSharedPropertiesShared)
{
    const CIMClass cls = scheduledMessageClass();
    // A second handle on the class's property array. If newInstance made the class detach its
    // array, the class would end up with a new one and this handle with the old, and sharesWith
    // would be false.
    const CIMPropertyArray declared = cls.getAllProperties();
    CIMInstance inst = cls.newInstance();
    EXPECT_TRUE(cls.getAllProperties().sharesWith(declared));

    // The last write comes before the handles below are taken, because a write may itself detach
    // the array and would spoil the comparison.
    inst.setProperty("ScheduledMessageID", CIMValue("{3}"));
    const CIMInstance shared = inst;
    const CIMPropertyArray held = shared.getProperties();
    const StringArray only{"policyversion"};
    const CIMInstance narrow = shared.clone(false, false, &only);
    const CIMInstance whole = shared.clone(true, true);
    EXPECT_TRUE(shared.getProperties().sharesWith(held));
    // Copying inst to shared left both on one array, and neither of the two clones may separate
    // them.
    EXPECT_TRUE(inst.getProperties().sharesWith(held));
    // The narrow clone holds PolicyVersion and the key; the whole one holds all three properties.
    // Both results are complete although nothing was detached in the source.
    EXPECT_EQ(narrow.getPropertyCount(), 2u);
    EXPECT_EQ(whole.getPropertyCount(), 3u);
}

// A clone that would take nothing away shares the instance; one that would
// take a qualifier, an origin class or a property away still does so.
TEST(CIMInstance, CloneSharesOnlyWhatItWouldNotChange)
{
    CIMInstance base = scheduledMessageClass().newInstance();
    base.setProperty("ScheduledMessageID", CIMValue("{4}"));
    // The first clone already drops what these flags take away, so the second has nothing left to
    // remove and can share the array. The cases below start from this stripped instance.
    const CIMInstance shaped = base.clone(false, false);
    const CIMInstance again = shaped.clone(false, false);
    EXPECT_TRUE(again.getProperties().sharesWith(shaped.getProperties()));
    EXPECT_TRUE(again.getProperty("ScheduledMessageID").isKey());

    // Applies one change to a copy of the stripped instance. A row thus differs from the shareable
    // state in a single respect, and shaped itself stays unchanged for the next row.
    const auto with = [&](const std::function<void(CIMInstance&)>& change)
    {
        CIMInstance i = shaped;
        change(i);
        return i;
    };
    struct Case
    {
        const char* what;
        CIMInstance inst;
        // Null means no property filter; the last row passes a list instead and leaves the
        // instance as it is.
        const StringArray* list;
    };
    const StringArray one{"PolicyVersion"};
    const Case cases[] = {
        {"a property qualifier",
         with(
             [](CIMInstance& i)
             {
                 // The property is fetched as a copy, so the change takes effect when it is put
                 // back with setProperty.
                 CIMProperty p = i.getProperty("PolicyVersion");
                 p.setQualifier(CIMQualifier("Description", CIMValue("d")));
                 i.setProperty(p);
             }),
         nullptr},
        {"an origin class",
         with(
             [](CIMInstance& i)
             {
                 CIMProperty p = i.getProperty("PolicyVersion");
                 p.setOriginClass("CCM_Scheduler_ScheduledMessage");
                 i.setProperty(p);
             }),
         nullptr},
        {"an instance qualifier",
         with([](CIMInstance& i) { i.setQualifier(CIMQualifier("Description", CIMValue("d"))); }),
         nullptr},
        {"a property not listed", shaped, &one},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The same flags as above, under which an unchanged instance would be shared. Here there
        // is something to strip, so the result needs an array of its own.
        const CIMInstance out = c.inst.clone(false, false, c.list);
        EXPECT_FALSE(out.getProperties().sharesWith(c.inst.getProperties()));
        EXPECT_TRUE(out.getQualifiers().empty());
        for (const CIMProperty& p : out.getProperties())
        {
            EXPECT_TRUE(p.getOriginClass().isNull()) << p.getName();
            // A key property keeps exactly one qualifier and the others keep none, so stripping
            // must not cost a property its key mark.
            EXPECT_EQ(p.getQualifiers().size(), p.isKey() ? 1U : 0U) << p.getName();
        }
        // With the list, PolicyVersion and the unlisted key remain, which makes 2.
        EXPECT_EQ(out.getPropertyCount(), c.list ? 2U : c.inst.getPropertyCount());
    }
}

TEST(CIMInstance, ToMOF)
{
    CIMInstance inst("SoftDistErrorProgramMayNeverRunEvent");
    inst.setProperty("AdvertisementId", CIMValue("A\"1"));
    inst.setProperty("Codes", CIMValue(UInt32Array{1, 2}));
    inst.setProperty("Gone", CIMValue(CIMNULL));
    CIMInstance inner("Inner");
    inner.setProperty("Name", CIMValue("n"));
    inst.setProperty("Source", CIMValue(inner));
    // The quote inside the string is escaped, the array stands in braces and the null value is
    // written as NULL. The inner instance is indented one tab deeper, and its closing brace is
    // followed by the semicolon of the property that holds it.
    EXPECT_EQ(inst.toMOF(),
              "instance of SoftDistErrorProgramMayNeverRunEvent\n{\n"
              "\tAdvertisementId = \"A\\\"1\";\n"
              "\tCodes = {1, 2};\n"
              "\tGone = NULL;\n"
              "\tSource = instance of Inner\n\t{\n\t\tName = \"n\";\n\t};\n"
              "};\n");
    EXPECT_EQ(inst.toString(), inst.toMOF());
}

TEST(CIMClass, KeysMethodsAndMOF)
{
    CIMClass cls = scheduledMessageClass();
    CIMMethod m("goOutToLunch", CIMDataType(CIMDataType::STRING));
    CIMParameter in("Minutes", CIMDataType(CIMDataType::STRING));
    // The direction of a parameter is carried by a qualifier, and getInParameters and
    // getOutParameters choose by it.
    in.setQualifier(CIMQualifier("IN", CIMValue(true)));
    CIMParameter out("ErrorMessage", CIMDataType(CIMDataType::STRING));
    out.setQualifier(CIMQualifier("OUT", CIMValue(true)));
    m.addParameter(in);
    m.addParameter(out);
    cls.addMethod(m);
    ASSERT_EQ(cls.getKeys().size(), 1u);
    EXPECT_TRUE(cls.isKeyed());
    // Method names are found in any case, like property names.
    const CIMMethod found = cls.getMethod("GOOUTTOLUNCH");
    ASSERT_FALSE(found.isNull());
    ASSERT_EQ(found.getOutParameters().size(), 1u);
    EXPECT_EQ(found.getOutParameters()[0].getName().toString(), "ErrorMessage");
    EXPECT_EQ(found.getInParameters().size(), 1u);
    // Properties come first in the order they were added, then the method. The key mark appears as
    // a qualifier, the brackets of the array follow its name, and a value is printed for the one
    // property that has a default.
    EXPECT_EQ(cls.toMOF(),
              "class CCM_Scheduler_ScheduledMessage : CCM_Policy\n{\n"
              "\t[Key] string ScheduledMessageID;\n"
              "\tstring Triggers[];\n"
              "\tuint32 PolicyVersion = 1;\n"
              "\tstring goOutToLunch([IN] string Minutes, [OUT] string ErrorMessage);\n"
              "};\n");
    // A null class yields a null instance rather than an empty one.
    EXPECT_TRUE(CIMClass().newInstance().isNull());
}

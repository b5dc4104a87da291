/*
 * Treats properties as values. Most tests build two or more objects that may share data inside,
 * change one, and then read both to see that the change stayed where it was made. The same idea
 * runs from qualifiers, through origin class and propagation, to properties of instances decoded
 * from one response. Reference types are checked beside these, because a reference's class name is
 * part of its type, its MOF text and its equality.
 */
#include "wbem/CIMProperty.h"

#include <gtest/gtest.h>

#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMXML.h"

using namespace wbem;

namespace
{

// Goes through setKey rather than a qualifier array, so two results of this helper are the pair
// most likely to share one Key qualifier.
CIMProperty keyProperty(const char* name)
{
    CIMProperty p(name, CIMValue(String("x")));
    p.setKey(true);
    return p;
}

}  // namespace

// Key properties may hold one Key qualifier between them: a change made
// through one of them must reach none of the others.
TEST(CIMProperty, KeyQualifierChangesStayWithTheirProperty)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing; a
        // row that needed a capture would not convert.
        void (*change)(CIMProperty&);
        bool stillKey;
        // Counts qualifiers, not keys: Key set to false still leaves one qualifier although
        // isKey() turns false, while setKey(false) removes the qualifier and leaves none.
        std::size_t qualifiers;
    };
    const Case cases[] = {
        {"another qualifier added",
         [](CIMProperty& p) { p.setQualifier(CIMQualifier("Description", CIMValue("d"))); }, true,
         2},
        {"Key set false",
         [](CIMProperty& p) { p.setQualifier(CIMQualifier("Key", CIMValue(false))); }, false, 1},
        {"Key removed", [](CIMProperty& p) { p.setKey(false); }, false, 0},
        {"qualifiers replaced", [](CIMProperty& p) { p.setQualifiers(CIMQualifierArray()); }, false,
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Built before the change and const, so a different state afterwards can only have come
        // through shared data.
        const CIMProperty other = keyProperty("Other");
        CIMQualifierArray given{CIMQualifier("Key", CIMValue(true))};
        CIMProperty fromArray("FromArray", CIMValue(String("y")));
        fromArray.setQualifiers(given);
        CIMProperty changed = keyProperty("Changed");
        c.change(changed);
        EXPECT_EQ(changed.isKey(), c.stillKey);
        EXPECT_EQ(changed.getQualifiers().size(), c.qualifiers);
        EXPECT_TRUE(other.isKey());
        EXPECT_EQ(other.getQualifiers().size(), 1u);
        // The MOF text shows the qualifier itself; a count of one would also hold if Key had been
        // swapped for something else.
        EXPECT_EQ(other.toDeclarationMOF(), "[Key] string Other = \"x\";");

        fromArray.setQualifier(CIMQualifier("Override", CIMValue("Name")));
        EXPECT_EQ(given.size(), 1u);  // the caller's array is not the property's
        EXPECT_EQ(other.getQualifiers().size(), 1u);
    }
}

// A Key qualifier that differs from the plain one in anything that is
// written out keeps it.
TEST(CIMProperty, KeyQualifiersKeepSpellingFlavorsAndPropagation)
{
    CIMQualifier upper("KEY", CIMValue(true));
    CIMQualifier restricted("Key", CIMValue(true));
    restricted.addFlavor(CIMFlavor::RESTRICTED);
    CIMQualifier propagated("Key", CIMValue(true));
    propagated.setPropagated(true);
    // Both setters are tried for each variant, because either one could replace a Key qualifier by
    // a shared plain one and lose the difference.
    for (const CIMQualifier& q : {upper, restricted, propagated})
    {
        CIMProperty p("P", CIMValue(String("x")));
        p.setQualifier(q);
        CIMProperty viaArray("P", CIMValue(String("x")));
        viaArray.setQualifiers(CIMQualifierArray{q});
        for (const CIMProperty& each : {p, viaArray})
        {
            ASSERT_EQ(each.getQualifiers().size(), 1u);
            const CIMQualifier& back = each.getQualifiers()[0];
            // Compared as text, so that KEY coming back as Key fails.
            EXPECT_EQ(back.getName().toString(), q.getName().toString());
            EXPECT_EQ(back.getFlavors().size(), q.getFlavors().size());
            EXPECT_EQ(back.getPropagated(), q.getPropagated());
        }
    }
}

TEST(CIMProperty, OriginClassAndPropagatedAreIndependentAndCopiedByValue)
{
    CIMProperty p("P", CIMValue(UInt32(1)));
    EXPECT_TRUE(p.getOriginClass().isNull());
    EXPECT_FALSE(p.getPropagated());

    p.setOriginClass("CCM_Policy");
    p.setPropagated(true);
    EXPECT_EQ(p.getOriginClass().toString(), "CCM_Policy");
    EXPECT_TRUE(p.getPropagated());

    CIMProperty copy = p;
    copy.setOriginClass("CCM_Other");
    copy.setPropagated(false);
    EXPECT_EQ(p.getOriginClass().toString(), "CCM_Policy");
    EXPECT_TRUE(p.getPropagated());
    EXPECT_EQ(copy.getOriginClass().toString(), "CCM_Other");
    EXPECT_FALSE(copy.getPropagated());

    // Without its origin a property stays propagated; without propagation
    // it keeps its origin.
    const CIMProperty noOrigin = p.clone(true, false);
    // Passing false as the second argument drops the origin class and leaves the propagated mark
    // alone.
    EXPECT_TRUE(noOrigin.getOriginClass().isNull());
    EXPECT_TRUE(noOrigin.getPropagated());
    copy.setPropagated(false);
    EXPECT_EQ(copy.getOriginClass().toString(), "CCM_Other");
    // Here p holds CCM_Policy and true, copy holds CCM_Other and false, and they still compare
    // equal.
    EXPECT_EQ(p, copy);  // origin and propagation are no part of equality
}

TEST(CIMProperty, ReferenceTypesKeepTheirClass)
{
    const CIMDataType plain(CIMDataType::STRING);
    EXPECT_EQ(plain.getRefClassName(), "");
    const CIMDataType ref(CIMName("CIM_Foo"));
    EXPECT_EQ(ref.getRefClassName(), "CIM_Foo");
    EXPECT_EQ(ref.toMOF(), "CIM_Foo REF");
    EXPECT_EQ(ref, CIMDataType(CIMName("cim_foo")));  // class names ignore case
    EXPECT_NE(ref, CIMDataType(CIMName("CIM_Bar")));
    EXPECT_NE(ref, CIMDataType(CIMName("")));
    // An empty class name gives the same type as a bare REFERENCE, yet it is no wildcard: the line
    // above has it differ from CIM_Foo.
    EXPECT_EQ(CIMDataType(CIMName("")), CIMDataType(CIMDataType::REFERENCE));
    EXPECT_EQ(ref.asArray().getRefClassName(), "CIM_Foo");

    CIMObjectPath a("CIM_Foo", "root/cimv2");
    a.setKeyValue("Name", CIMValue("a"));
    CIMObjectPath b = a;
    b.setKeyValue("Name", CIMValue("b"));
    const CIMProperty p("Ref", CIMValue(a));
    EXPECT_EQ(p.getDataType(), ref);
    // The path is written inside a MOF string, so the quotes around its key value are escaped once
    // more.
    EXPECT_EQ(p.toDeclarationMOF(), "CIM_Foo REF Ref = \"root/cimv2:CIM_Foo.Name=\\\"a\\\"\";");
    CIMObjectPath back;
    p.getValue().get(back);
    EXPECT_EQ(back, a);
    // The right side holds a separate path object, so equality has to look at content and not at
    // identity.
    EXPECT_EQ(CIMValue(a), CIMValue(CIMObjectPath(a)));
    EXPECT_NE(CIMValue(a), CIMValue(b));
    // The two paths differ in their key value alone, so the ordering must reach down to the keys.
    EXPECT_TRUE(CIMValue(a) < CIMValue(b));
    EXPECT_FALSE(CIMValue(b) < CIMValue(a));
}

// Decoded instances share what they can; a change to one of them is its own.
TEST(CIMProperty, DecodedKeyPropertiesChangeApart)
{
    CIMXMLRequest req;
    req.operation = CIMXMLRequest::ENUMERATE_INSTANCES;
    req.nameSpace = "root/ccm";
    CIMXMLResponse rsp = CIMXMLResponse::forRequest(req);
    for (const char* id : {"a", "b"})
    {
        CIMInstance inst("CCM_Policy");
        inst.setProperty(keyProperty("PolicyID"));
        // Setting by name and value replaces the value but must leave the Key qualifier set one
        // line earlier; the last check of this test depends on it.
        inst.setProperty("PolicyID", CIMValue(String(id)));
        inst.setProperty("Enabled", CIMValue(true));
        rsp.instances.push_back(inst);
    }
    const String xml = rsp.encode();
    CIMXMLResponse back = CIMXMLResponse::parse(xml);
    ASSERT_EQ(back.instances.size(), 2u);
    EXPECT_EQ(back.encode(), xml);

    CIMProperty first = back.instances[0].getProperty("PolicyID");
    first.setQualifier(CIMQualifier("Description", CIMValue("changed")));
    // first is an object of its own, so the added qualifier has to be put back into the instance.
    back.instances[0].setProperty(first);
    back.instances[1].setProperty("Enabled", CIMValue(false));
    EXPECT_EQ(back.instances[0].getProperty("PolicyID").getQualifiers().size(), 2u);
    EXPECT_EQ(back.instances[1].getProperty("PolicyID").getQualifiers().size(), 1u);
    EXPECT_EQ(back.instances[0].getPropertyValue("Enabled"), CIMValue(true));
    EXPECT_EQ(back.instances[1].getPropertyValue("Enabled"), CIMValue(false));
    // The response was filled with instances alone; the names read back carry their key
    // properties, still marked as keys.
    EXPECT_TRUE(back.instanceNames[1].getKeys()[0].isKey());
}

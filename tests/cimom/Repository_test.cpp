/*
 * Tests the store that keeps CIM classes and instances in an SQLite file. The RepositoryTest
 * fixture starts each test with a new file holding three classes in root/test; a test changes it
 * and then judges by error codes, by reading back or by dump(), which turns the namespace into one
 * text. Tests that look into the file or alter it close the repository first, use SqliteDatabase
 * directly, and then open a new Repository, which upgrades older layouts. The RepositoryFiles
 * tests make their own files without the fixture.
 */
#include "cimom/detail/Repository.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "CimomTestUtil.h"
#include "cimom/detail/ObjectCodec.h"
#include "cimom/detail/SqliteDatabase.h"
#include "support/TestPaths.h"

using namespace wbem;
using namespace wbem::cimom_detail;
using cimomtest::cimErrorOf;
using cimomtest::makeClass;
using cimomtest::prop;

namespace
{

const String NS = "root/test";

class RepositoryTest : public ::testing::Test
{
protected:
    // Nothing creates root/test explicitly: storing the first class does. Test_Base has to come
    // before Test_Sub, because a class with a missing superclass is refused.
    void SetUp() override
    {
        repo = std::make_unique<Repository>(dir.file("repo.db"));
        // The two flags of prop are array and key: Id is the key and Triggers an array of strings.
        CIMClass base = makeClass(
            "Test_Base", "",
            {prop("Id", CIMDataType::STRING, false, true), prop("Count", CIMDataType::UINT32),
             prop("Triggers", CIMDataType::STRING, true), prop("When", CIMDataType::DATETIME)});
        base.setQualifier(CIMQualifier("Description", CIMValue(String("base"))));
        repo->createClass(NS, base);
        repo->createClass(NS,
                          makeClass("Test_Sub", "Test_Base", {prop("Extra", CIMDataType::SINT64)}));
        CIMClass abs = makeClass("Test_Abstract", "", {prop("K", CIMDataType::UINT8, false, true)});
        abs.setQualifier(CIMQualifier("Abstract", CIMValue(true)));
        repo->createClass(NS, abs);
    }

    // Sets two of the four properties of Test_Base. Triggers and When stay absent, which the tests
    // that count properties rely on.
    CIMInstance base(const char* id, UInt32 count)
    {
        CIMInstance i("Test_Base");
        i.setProperty("Id", CIMValue(String(id)));
        i.setProperty("Count", CIMValue(count));
        return i;
    }

    // The class does not have to exist, so the error tests can use it for unknown classes too.
    CIMObjectPath pathOf(const char* cls, const char* id)
    {
        CIMObjectPath p(cls, NS);
        p.setKeyValue("Id", CIMValue(String(id)));
        return p;
    }

    // Everything the namespace holds, as one comparable text.
    static std::string dump(Repository& r)
    {
        std::string out;
        // A missing namespace gives a text of its own rather than an exception, so states before
        // and after can still be compared.
        if (!r.nameSpaceExists(NS))
        {
            return "no namespace";
        }
        // With no class named and the deep flag set, this lists the classes at every level, not
        // just those without a superclass.
        for (const auto& c : r.enumClasses(NS, "", true))
        {
            out += encodeClass(c);
            // Only instances of Test_Base and its subclasses get into the text; a test that stores
            // others has to check them itself. Each class is read shallowly because its subclasses
            // get their own turn in the outer loop, and a deep read would list their instances
            // twice.
            if (r.isA(NS, c.getName(), "Test_Base"))
            {
                for (const auto& i : r.enumInstances(NS, c.getName(), false))
                {
                    out += encodeInstance(i);
                }
            }
        }
        return out;
    }
    std::string dump() { return dump(*repo); }

    // Members are destroyed in reverse order, so repo closes its file before dir goes away. Keep
    // dir declared first.
    cimomtest::TempDir dir;
    std::unique_ptr<Repository> repo;
};

}  // namespace

// A subclass carries its superclass's properties (with their Key marks) as
// propagated, and its own with itself as origin; restricted qualifiers such
// as Abstract stay with the class that declares them.
TEST_F(RepositoryTest, ClassesAreStoredResolved)
{
    // Asked for in lower case, the class still answers with the spelling it was created with.
    CIMClass sub = repo->getClass(NS, "test_sub");
    EXPECT_EQ(sub.getName(), "Test_Sub");
    // Id, Count, Triggers and When from Test_Base, and Extra of its own.
    ASSERT_EQ(sub.getAllProperties().size(), 5u);
    EXPECT_TRUE(sub.getProperty("Id").isKey());
    EXPECT_TRUE(sub.getProperty("Id").getPropagated());
    EXPECT_EQ(sub.getProperty("Id").getOriginClass(), CIMName("Test_Base"));
    EXPECT_FALSE(sub.getProperty("Extra").getPropagated());
    EXPECT_EQ(sub.getProperty("Extra").getOriginClass(), CIMName("Test_Sub"));
    // An ordinary qualifier such as Description is inherited, unlike the restricted Abstract
    // checked below.
    EXPECT_EQ(sub.getQualifier("Description").getValue().toString(), "base");

    repo->createClass(NS, makeClass("Test_Concrete", "Test_Abstract", {}));
    EXPECT_FALSE(repo->getClass(NS, "Test_Concrete").hasTrueQualifier("Abstract"));
    EXPECT_TRUE(repo->isA(NS, "Test_Concrete", "TEST_ABSTRACT"));
    // The relation runs one way only: a superclass is not one of its subclasses.
    EXPECT_FALSE(repo->isA(NS, "Test_Abstract", "Test_Concrete"));
}

// Changing a class reaches its subclasses; deleting one takes its subclasses
// and all their instances along.
TEST_F(RepositoryTest, ModifyAndDeleteClassFollowTheHierarchy)
{
    // getClass hands out an object of the caller's own; the added property is stored only by
    // modifyClass.
    CIMClass b = repo->getClass(NS, "Test_Base");
    b.addProperty(prop("Added", CIMDataType::BOOLEAN));
    repo->modifyClass(NS, b);
    EXPECT_FALSE(repo->getClass(NS, "Test_Sub").getProperty("Added").isNull());

    CIMInstance s("Test_Sub");
    s.setProperty("Id", CIMValue(String("s1")));
    repo->createInstance(NS, s, nullptr);
    repo->deleteClass(NS, "Test_Base");
    EXPECT_EQ(cimErrorOf([&] { repo->getClass(NS, "Test_Sub"); }), CIMException::NOT_FOUND);
    // The classes are created again under the same names because an enumeration needs its class to
    // exist. Instances left behind by the deletion would show up under them now.
    repo->createClass(NS,
                      makeClass("Test_Base", "", {prop("Id", CIMDataType::STRING, false, true)}));
    repo->createClass(NS, makeClass("Test_Sub", "Test_Base", {}));
    EXPECT_TRUE(repo->enumInstances(NS, "Test_Base", true).empty());
}

// Prepares one instance per kind of mistake, runs every failing operation for its code, and
// finally compares the whole namespace with its state before the loop.
TEST_F(RepositoryTest, ErrorCodes)
{
    repo->createInstance(NS, base("a", 1), nullptr);
    CIMInstance noKey("Test_Base");
    noKey.setProperty("Count", CIMValue(UInt32(1)));
    CIMInstance unknownProp = base("b", 1);
    unknownProp.setProperty("Nope", CIMValue(true));
    // "many" cannot be made a uint32. A text of digits could, as values are cast to the declared
    // type.
    CIMInstance badType = base("c", 1);
    badType.setProperty("Count", CIMValue(String("many")));
    CIMInstance abstractInst("Test_Abstract");
    abstractInst.setProperty("K", CIMValue(UInt8(1)));
    // The code depends on what was asked for: a missing class is NOT_FOUND when the class itself
    // is wanted, but INVALID_CLASS when one of its instances is. An absent instance of a known
    // class is NOT_FOUND again.
    const struct
    {
        // The operations only capture the instances above by reference and run later in the loop,
        // so those must stay unchanged and alive until then.
        std::function<void()> op;
        int code;
        const char* why;
    } cases[] = {
        {[&] { repo->getClass("root/none", "Test_Base"); }, CIMException::INVALID_NAMESPACE,
         "unknown namespace"},
        {[&] { repo->getInstance("root/none", pathOf("Test_Base", "a")); },
         CIMException::INVALID_NAMESPACE, "instance in unknown namespace"},
        {[&] { repo->getClass(NS, "Nope"); }, CIMException::NOT_FOUND, "unknown class"},
        {[&] { repo->getInstance(NS, pathOf("Nope", "a")); }, CIMException::INVALID_CLASS,
         "instance of unknown class"},
        {[&] { repo->getInstance(NS, pathOf("Test_Base", "zz")); }, CIMException::NOT_FOUND,
         "absent instance"},
        {[&] { repo->createInstance(NS, base("a", 2), nullptr); }, CIMException::ALREADY_EXISTS,
         "duplicate key"},
        {[&] { repo->createInstance(NS, noKey, nullptr); }, CIMException::INVALID_PARAMETER,
         "key without value"},
        {[&] { repo->createInstance(NS, unknownProp, nullptr); }, CIMException::NO_SUCH_PROPERTY,
         "property the class lacks"},
        {[&] { repo->createInstance(NS, badType, nullptr); }, CIMException::TYPE_MISMATCH,
         "value that does not convert"},
        {[&] { repo->createInstance(NS, abstractInst, nullptr); }, CIMException::INVALID_CLASS,
         "abstract class"},
        {[&] { repo->createClass(NS, makeClass("Test_X", "Missing", {})); },
         CIMException::INVALID_SUPERCLASS, "missing superclass"},
        {[&] { repo->createClass(NS, makeClass("test_base", "", {})); },
         CIMException::ALREADY_EXISTS, "class exists (case ignored)"},
        {[&] { repo->deleteInstance(NS, pathOf("Test_Base", "zz")); }, CIMException::NOT_FOUND,
         "delete absent"},
        {[&] { repo->modifyInstance(NS, base("zz", 1), nullptr, nullptr); },
         CIMException::NOT_FOUND, "modify absent"},
    };
    // Taken after instance "a" was stored, so the comparison also notices if the refused duplicate
    // with Count 2 replaced it.
    const std::string before = dump();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(cimErrorOf(c.op), c.code);
    }
    EXPECT_EQ(dump(), before) << "a failed operation changed the repository";
    EXPECT_FALSE(repo->nameSpaceExists("Missing")) << "a refused class created its namespace";
}

// Values are stored as the class declares them, the property set exactly as
// given, and the instance reads back equal; a path whose key is typed
// differently names the same instance.
TEST_F(RepositoryTest, InstancesAreTypedByTheirClassAndComeBackAsStored)
{
    // Every part differs from the class on purpose: names in another case, a sint32 for the uint32
    // Count, and one string for the array Triggers.
    CIMInstance in("test_base");
    in.setProperty("ID", CIMValue(String("{0001}")));
    in.setProperty("Count", CIMValue(Int32(5)));
    in.setProperty("Triggers", CIMValue(String("SimpleInterval;Minutes=5")));
    CIMInstance stored;
    // The third argument receives the instance as it was written, after names and values were
    // fitted to the class.
    CIMObjectPath path = repo->createInstance(NS, in, &stored);
    EXPECT_EQ(path.getNameSpace(), NS);
    EXPECT_EQ(path.getClassName(), "Test_Base");

    CIMInstance back = repo->getInstance(NS, path);
    EXPECT_EQ(back, stored);
    EXPECT_EQ(back.getClassName(), "Test_Base");
    // Id, Count and Triggers. When was not given and is not filled in.
    EXPECT_EQ(back.getPropertyCount(), 3u);
    EXPECT_EQ(back.getPropertyValue("Count"), CIMValue(UInt32(5)));
    // A single value given for an array property becomes an array of one element.
    EXPECT_EQ(back.getPropertyValue("Triggers"), CIMValue(StringArray{"SimpleInterval;Minutes=5"}));
    EXPECT_TRUE(back.getProperty("Id").isKey());
    // Set as ID above; the spelling of the class wins.
    EXPECT_EQ(back.getProperty("Id").getName().toString(), "Id");
    EXPECT_TRUE(back.propertiesAreEqualTo(repo->getInstance(NS, path)));

    CIMObjectPath p2("TEST_BASE", "/root/test/");
    p2.setKeyValue("id", CIMValue(String("{0001}")));
    EXPECT_EQ(repo->getInstance(NS, p2), back);

    repo->createClass(NS, makeClass("Test_Num", "", {prop("N", CIMDataType::UINT16, false, true)}));
    CIMInstance n("Test_Num");
    n.setProperty("N", CIMValue(UInt16(7)));
    repo->createInstance(NS, n, nullptr);
    CIMObjectPath byText("Test_Num", NS);
    // The key is a string here and a uint16 in the class. The text "7" has to be cast to the
    // declared type before the lookup, or the two would not match.
    byText.setKeyValue("N", CIMValue(String("7")));
    EXPECT_EQ(repo->getInstance(NS, byText).getPropertyValue("N"), CIMValue(UInt16(7)));

    // A reference key names its object with or without this namespace.
    CIMProperty ref("Target", CIMDataType(CIMName("Test_Num")));
    ref.setKey(true);
    repo->createClass(NS, makeClass("Test_Link", "", {ref}));
    CIMObjectPath target("Test_Num", NS);
    target.setKeyValue("N", CIMValue(UInt16(7)));
    CIMInstance link("Test_Link");
    link.setProperty("Target", CIMValue(target));
    repo->createInstance(NS, link, nullptr);
    CIMObjectPath bare("Test_Num");
    bare.setKeyValue("N", CIMValue(UInt16(7)));
    CIMObjectPath byBare("Test_Link", NS);
    byBare.setKeyValue("Target", CIMValue(bare));
    // The link was stored with root/test in its reference and is asked for without a namespace; -1
    // means that it was found.
    EXPECT_EQ(cimErrorOf([&] { repo->getInstance(NS, byBare); }), -1);
    // The same class and key in root/other name a different object, so no link to it exists.
    CIMObjectPath elsewhere("Test_Num", "root/other");
    elsewhere.setKeyValue("N", CIMValue(UInt16(7)));
    CIMObjectPath byOther("Test_Link", NS);
    byOther.setKeyValue("Target", CIMValue(elsewhere));
    EXPECT_EQ(cimErrorOf([&] { repo->getInstance(NS, byOther); }), CIMException::NOT_FOUND);
}

// Every spelling that names one object finds the stored instance and cannot
// store a second one: names in another case, the namespace with slashes, a
// reference key with or without a host and with or without this namespace,
// and a real key in each way a real is written.
TEST_F(RepositoryTest, EverySpellingOfAKeyNamesTheOneInstance)
{
    // Stores one instance with a string, a reference and a real as its keys, then tries other
    // spellings of them. A spelling of the same object must both find it and be refused as a
    // duplicate; the last two rows name other objects.
    repo->createClass(NS, makeClass("Test_Num", "", {prop("N", CIMDataType::UINT16, false, true)}));
    CIMProperty ref("Target", CIMDataType(CIMName("Test_Num")));
    ref.setKey(true);
    repo->createClass(NS, makeClass("Test_Spell", "",
                                    {prop("Name", CIMDataType::STRING, false, true), ref,
                                     prop("R", CIMDataType::REAL64, false, true)}));
    const auto target = [](const char* host, const char* ns, const char* cls, const char* key)
    {
        CIMObjectPath p(cls, ns);
        p.setHost(host);
        p.setKeyValue(key, CIMValue(UInt16(7)));
        return p;
    };
    // nameKey lets a row spell the property name differently, as NAME does for Name.
    const auto instance =
        [](const char* cls, const char* nameKey, const CIMObjectPath& to, const CIMValue& r)
    {
        CIMInstance i(cls);
        i.setProperty(nameKey, CIMValue(String("a")));
        i.setProperty("Target", CIMValue(to));
        i.setProperty("R", r);
        return i;
    };
    // The only instance every row is measured against: a reference without host or namespace, and
    // the real 1000.
    repo->createInstance(
        NS, instance("Test_Spell", "Name", target("", "", "Test_Num", "N"), CIMValue(Real64(1000))),
        nullptr);
    const struct
    {
        const char* ns;
        CIMInstance spelled;
        // Whether the row names the stored instance, which decides both expected codes in the
        // loop.
        bool same;
        const char* why;
    } cases[] = {
        {NS.c_str(),
         instance("Test_Spell", "Name", target("", "", "Test_Num", "N"), CIMValue(Real64(1000))),
         true, "as stored"},
        {"/ROOT/Test/",
         instance("test_spell", "NAME", target("", "", "Test_Num", "N"), CIMValue(Real64(1000))),
         true, "names in another case, the namespace with slashes"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("far.example", "", "Test_Num", "N"),
                  CIMValue(Real64(1000))),
         true, "the reference with a host"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("far.example", "root/test", "Test_Num", "N"),
                  CIMValue(Real64(1000))),
         true, "the reference with a host and this namespace"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("", "/Root/Test", "Test_Num", "N"),
                  CIMValue(Real64(1000))),
         true, "the reference with this namespace spelled otherwise"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("", "", "Test_Num", "N"), CIMValue(String("1e3"))),
         true, "the real written 1e3"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("", "", "Test_Num", "N"), CIMValue(String("1E+03"))),
         true, "the real written 1E+03"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("", "", "Test_Num", "N"),
                  CIMValue(String("1000.0"))),
         true, "the real written 1000.0"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("", "", "Test_Num", "N"), CIMValue(String("1000"))),
         true, "the real written as an integer"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("", "", "Test_Num", "N"), CIMValue(Real64(1000.5))),
         false, "another real"},
        {NS.c_str(),
         instance("Test_Spell", "Name", target("", "root/other", "Test_Num", "N"),
                  CIMValue(Real64(1000))),
         false, "the reference to another namespace"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        CIMObjectPath path(c.spelled.getClassName(), c.ns);
        // Every property of Test_Spell is a key, so copying all of them gives the complete name of
        // the instance.
        for (const CIMProperty& k : c.spelled.getProperties())
        {
            path.setKeyValue(k.getName(), k.getValue());
        }
        EXPECT_EQ(cimErrorOf([&] { repo->getInstance(c.ns, path); }),
                  c.same ? -1 : CIMException::NOT_FOUND);
        // The two results mirror each other: a spelling that was found cannot be created, and one
        // that was not found can, which gives -1.
        EXPECT_EQ(cimErrorOf([&] { repo->createInstance(c.ns, c.spelled, nullptr); }),
                  c.same ? CIMException::ALREADY_EXISTS : -1);
        // Removes the instance the row has just added, so that later rows meet only the first one
        // and the count at the end stays 1.
        if (!c.same) repo->deleteInstance(c.ns, path);
    }
    EXPECT_EQ(repo->enumInstances(NS, "Test_Spell", false).size(), 1u);
}

// Applies the same new instance twice, first through a property list and then as a whole, so that
// any difference in the result comes from the list alone.
TEST_F(RepositoryTest, ModifyWithAndWithoutPropertyList)
{
    CIMInstance a = base("a", 1);
    a.setProperty("Triggers", CIMValue(StringArray{"t"}));
    repo->createInstance(NS, a, nullptr);

    // A property list changes only the listed properties; a listed property
    // missing from the new instance is cleared; keys never change.
    CIMInstance change = base("a", 9);
    change.setProperty("When", CIMValue(CIMDateTime("20260101000000.000000+000")));
    // Triggers is listed but absent from change, so it is cleared. When is in change but not
    // listed, so it stays unset. Count goes from 1 to 9.
    StringArray list{"Count", "Triggers"};
    CIMInstance now;
    // The return value is the instance before the change; the last argument receives it
    // afterwards.
    CIMInstance previous = repo->modifyInstance(NS, change, &list, &now);
    EXPECT_EQ(previous.getPropertyValue("Count"), CIMValue(UInt32(1)));
    CIMInstance got = repo->getInstance(NS, pathOf("Test_Base", "a"));
    EXPECT_EQ(got, now);
    EXPECT_EQ(got.getPropertyValue("Count"), CIMValue(UInt32(9)));
    EXPECT_TRUE(got.getPropertyValue("Triggers").isNull());
    EXPECT_TRUE(got.getPropertyValue("When").isNull());

    // Without a list the stored instance becomes the new one.
    repo->modifyInstance(NS, change, nullptr, nullptr);
    got = repo->getInstance(NS, pathOf("Test_Base", "a"));
    EXPECT_FALSE(got.getPropertyValue("When").isNull());
    // Id, Count and When. Triggers is gone because change does not have it.
    EXPECT_EQ(got.getPropertyCount(), 3u);

    // A name in the list that the class lacks is a bad argument, INVALID_PARAMETER, whereas
    // setting such a property when creating gives NO_SUCH_PROPERTY.
    StringArray bad{"Nope"};
    EXPECT_EQ(cimErrorOf([&] { repo->modifyInstance(NS, change, &bad, nullptr); }),
              CIMException::INVALID_PARAMETER);
}

// Deep enumeration includes subclass instances with their own class names;
// shallow only the class's own.
TEST_F(RepositoryTest, EnumerationDeepAndShallow)
{
    repo->createInstance(NS, base("b1", 1), nullptr);
    CIMInstance s("Test_Sub");
    s.setProperty("Id", CIMValue(String("s1")));
    s.setProperty("Extra", CIMValue(Int64(-1)));
    repo->createInstance(NS, s, nullptr);
    auto deep = repo->enumInstances(NS, "Test_Base", true);
    ASSERT_EQ(deep.size(), 2u);
    // The instance of the superclass comes first and that of the subclass second; the check of
    // names below counts on the same order.
    EXPECT_EQ(deep[1].getClassName(), "Test_Sub");
    EXPECT_EQ(repo->enumInstances(NS, "Test_Base", false).size(), 1u);
    EXPECT_EQ(repo->enumInstanceNames(NS, "Test_Base", true)[1], CIMObjectPath(NS, deep[1]));
}

// Every change survives closing and reopening the file.
TEST_F(RepositoryTest, ReopenedFileHoldsEverything)
{
    repo->createInstance(NS, base("p", 3), nullptr);
    CIMQualifierType qt("Key");
    qt.setDataType(CIMDataType(CIMDataType::BOOLEAN));
    // This namespace is outside what dump() covers, so the qualifier type is checked separately,
    // and in another case than it was stored.
    repo->setQualifierType("Other/NS", qt);
    const std::string before = dump();
    // Close the first repository before opening the second, so that nothing can be answered from
    // the memory of the old object.
    repo.reset();
    repo = std::make_unique<Repository>(dir.file("repo.db"));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(repo->getQualifierType("other/ns", "key"), qt);
}

// A file of the first layout, where every class row is the resolved class,
// opens and reads the same; the file is upgraded in place, and a file newer
// than the program is refused.
TEST_F(RepositoryTest, FilesOfTheFirstLayoutStillOpen)
{
    CIMClass b = repo->getClass(NS, "Test_Base");
    // Changed after Test_Sub was created, so the resolved Test_Sub has a property that its own
    // definition never named.
    b.addProperty(prop("Added", CIMDataType::BOOLEAN));
    repo->modifyClass(NS, b);
    repo->createInstance(NS, base("old", 4), nullptr);
    const std::string before = dump();
    // The resolved class is fetched while the repository is open, as it becomes the row in the old
    // layout below.
    const CIMClass sub = repo->getClass(NS, "Test_Sub");
    repo.reset();
    auto setVersion = [&](const char* pragma)
    {
        SqliteDatabase db(dir.file("repo.db"));
        db.exec(pragma);
    };
    {
        SqliteDatabase db(dir.file("repo.db"));
        // Puts the file back by hand: the row of Test_Sub receives the resolved class, and version
        // 1 tells the next start to treat it so. The block closes this connection before the
        // repository opens the file.
        auto& st = db.statement("UPDATE classes SET data = ?1 WHERE name = 'Test_Sub'");
        st.bind(1, encodeClass(sub));
        st.stepDone();
        db.exec("PRAGMA user_version = 1");
    }
    repo = std::make_unique<Repository>(dir.file("repo.db"));
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(repo->getClass(NS, "Test_Sub"), sub);
    repo.reset();
    {
        SqliteDatabase db(dir.file("repo.db"));
        auto& st = db.statement("PRAGMA user_version");
        // Opening alone must have raised the version from 1; no other call is needed for the
        // upgrade.
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.columnInt(0), RepositoryStore::kSchemaVersion);
    }
    // 99 stands for any version above kSchemaVersion. The constructor itself throws, so no
    // repository works on such a file.
    setVersion("PRAGMA user_version = 99");
    EXPECT_EQ(cimErrorOf([&] { Repository newer(dir.file("repo.db")); }), CIMException::FAILED);
}

// Names are listed from the keys-only form stored beside each instance: they
// equal the names of the instances as stored, for keys of every type and
// references (with host and namespace, or none), in a subclass too and after
// a modification. A file written before names were stored is upgraded in
// place with every name filled; a row without a name is named from its
// record, and a damaged one is still reported.
TEST_F(RepositoryTest, InstanceNamesAreTheStoredInstancesNames)
{
    // Lists names through every state a row can be in: with the name written at creation, filled
    // in by an upgrade, missing, and missing beside a broken record. Each time the reference is
    // the name made from the whole instance, where there is one.
    CIMProperty ref("Ref", CIMDataType(CIMName("Test_Base")));
    ref.setKey(true);
    // Each property except Other is a key, so changing Other leaves the name as it was.
    repo->createClass(NS, makeClass("Test_AllKeys", "",
                                    {prop("S", CIMDataType::STRING, false, true),
                                     prop("B", CIMDataType::BOOLEAN, false, true),
                                     prop("U8", CIMDataType::UINT8, false, true),
                                     prop("S8", CIMDataType::SINT8, false, true),
                                     prop("U16", CIMDataType::UINT16, false, true),
                                     prop("S16", CIMDataType::SINT16, false, true),
                                     prop("U32", CIMDataType::UINT32, false, true),
                                     prop("S32", CIMDataType::SINT32, false, true),
                                     prop("U64", CIMDataType::UINT64, false, true),
                                     prop("S64", CIMDataType::SINT64, false, true),
                                     prop("C16", CIMDataType::CHAR16, false, true),
                                     prop("DT", CIMDataType::DATETIME, false, true), ref,
                                     prop("Other", CIMDataType::STRING)}));
    // Three kinds of reference key: without a namespace, with a host and another namespace, and,
    // in the loop, with this namespace.
    CIMObjectPath local("Test_Base");
    local.setKeyValue("Id", CIMValue(String("a")));
    CIMObjectPath remote("Test_Base", "root/other");
    remote.setHost("far.example");
    remote.setKeyValue("Id", CIMValue(String("b,\"c\"")));
    // Makes S different in each instance, switches B between true and false, and gives the second
    // instance an interval for DT where the others have a point in time.
    int n = 0;
    for (const CIMObjectPath& target : {local, remote, pathOf("Test_Base", "here")})
    {
        CIMInstance i("Test_AllKeys");
        i.setProperty("S", CIMValue(String("s;1:") + String(static_cast<Int32>(n))));
        i.setProperty("B", CIMValue(n % 2 == 0));
        i.setProperty("U8", CIMValue(UInt8(255)));
        i.setProperty("S8", CIMValue(Int8(-128)));
        i.setProperty("U16", CIMValue(UInt16(65535)));
        i.setProperty("S16", CIMValue(Int16(-32768)));
        i.setProperty("U32", CIMValue(String("4294967295")));  // cast to the declared type
        i.setProperty("S32", CIMValue(Int32(-5)));
        i.setProperty("U64", CIMValue(UInt64(18446744073709551615ull)));
        i.setProperty("S64", CIMValue(Int64(-9223372036854775807ll - 1)));
        i.setProperty("C16", CIMValue(Char16(UInt16(0x263A))));
        i.setProperty("DT", CIMValue(CIMDateTime(n == 1 ? "00000001020304.000005:000"
                                                        : "20261215034455.123456+060")));
        i.setProperty("Ref", CIMValue(target));
        i.setProperty("Other", CIMValue(String("not a key")));
        repo->createInstance(NS, i, nullptr);
        // The change rewrites the row under the same keys; the name stored beside it has to
        // survive that.
        i.setProperty("Other", CIMValue(String("changed")));
        repo->modifyInstance(NS, i, nullptr, nullptr);
        ++n;
    }
    {
        Repository::Batch batch(*repo);  // names are read 256 at a time
        // At 256 names a read, 600 instances need three: 256, 256 and 88. The listing therefore
        // crosses two boundaries, where a name could be lost or repeated.
        for (int k = 0; k < 600; ++k)
        {
            repo->createInstance(NS, base(("b" + std::to_string(k)).c_str(), 1), nullptr);
        }
        batch.commit();
    }
    CIMInstance sub("Test_Sub");
    sub.setProperty("Id", CIMValue(String("s1")));
    sub.setProperty("Extra", CIMValue(Int64(-1)));
    repo->createInstance(NS, sub, nullptr);

    // Compares position by position, so both enumerations must use the same order as well as give
    // the same names. It can be called again after each change to the file.
    auto expectNamesOfInstances = [&](const char* when)
    {
        SCOPED_TRACE(when);
        for (const char* cls : {"Test_AllKeys", "Test_Base"})
        {
            const CIMInstanceArray insts = repo->enumInstances(NS, cls, true);
            const CIMObjectPathArray names = repo->enumInstanceNames(NS, cls, true);
            ASSERT_EQ(names.size(), insts.size());
            // Two empty lists would agree and prove nothing.
            ASSERT_FALSE(names.empty());
            for (std::size_t k = 0; k < names.size(); ++k)
            {
                const CIMObjectPath whole(NS, insts[k]);
                EXPECT_EQ(names[k], whole);
                EXPECT_EQ(names[k].toString(), whole.toString());
                for (const auto& key : whole.getKeys())
                {
                    EXPECT_EQ(names[k].getKeyValue(key.getName()).getCIMDataType(),
                              key.getValue().getCIMDataType());
                }
            }
        }
    };
    expectNamesOfInstances("names stored at creation");

    // Opens a connection of its own for one script. Callers close repo first, so that it neither
    // holds the file nor keeps older content in memory.
    auto sql = [&](const char* text)
    {
        SqliteDatabase db(dir.file("repo.db"));
        db.exec(text);
    };
    auto count = [&](const char* query)
    {
        SqliteDatabase db(dir.file("repo.db"));
        auto& st = db.statement(query);
        EXPECT_TRUE(st.step());
        return st.columnInt(0);
    };
    repo.reset();
    // Takes the file back to version 2, without the name column and with the index of that time.
    // SQLite refuses to drop a column that an index uses, so the index goes first.
    sql("DROP INDEX instances_by_class_name;"
        "ALTER TABLE instances DROP COLUMN name;"
        "CREATE INDEX instances_by_class_path ON instances(ns_id, class, path);"
        "PRAGMA user_version = 2;");
    // Opened just for the upgrade and closed again at once, so that the queries below see the
    // finished file.
    repo = std::make_unique<Repository>(dir.file("repo.db"));
    repo.reset();
    EXPECT_EQ(count("PRAGMA user_version"), RepositoryStore::kSchemaVersion);
    EXPECT_EQ(count("SELECT count(*) FROM instances WHERE name IS NULL"), 0);
    // The index of the old layout must not stay behind.
    EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name = 'instances_by_class_path'"),
              0);
    repo = std::make_unique<Repository>(dir.file("repo.db"));
    expectNamesOfInstances("names filled by the upgrade");

    repo.reset();
    // Test_Sub has one instance, s1, so a single row loses its name while the 600 of Test_Base
    // keep theirs. One listing then mixes both ways of getting a name.
    sql("UPDATE instances SET name = NULL WHERE class = 'Test_Sub'");
    repo = std::make_unique<Repository>(dir.file("repo.db"));
    expectNamesOfInstances("a row without a name");

    repo.reset();
    // The record ends right after the class name, so neither the name column nor the record can
    // supply the keys.
    sql("UPDATE instances SET name = NULL, data = '2:c11;4:Test' WHERE class = 'Test_Sub'");
    repo = std::make_unique<Repository>(dir.file("repo.db"));
    // The deep listing includes Test_Sub and meets the damaged row; it fails as a whole instead of
    // leaving that name out.
    EXPECT_EQ(cimErrorOf([&] { repo->enumInstanceNames(NS, "Test_Base", true); }),
              CIMException::FAILED);
    // The shallow listing does not touch the row of Test_Sub, so the damage does not spread to its
    // superclass.
    EXPECT_EQ(repo->enumInstanceNames(NS, "Test_Base", false).size(), 600u);
}

// A batch is one transaction: a call that fails inside it fails alone, the
// others are stored together at commit, and a batch that ends without
// commit stores nothing, class cache included. Another thread's call made
// during the batch waits for its end, so it never sees what the batch undid.
TEST_F(RepositoryTest, BatchStoresEverythingOrNothing)
{
    CIMClass seenByOther(CIMNULL);
    // Declared outside the block because it is joined only after the batch has ended.
    std::thread other;
    {
        Repository::Batch batch(*repo);
        repo->createClass(NS, makeClass("Test_One", "Test_Base", {}));
        // The refused call must not end the batch: the instance stored next and the class stored
        // before are both still part of it.
        EXPECT_EQ(cimErrorOf([&] { repo->createClass(NS, makeClass("Test_One", "", {})); }),
                  CIMException::ALREADY_EXISTS);
        repo->createInstance(NS, base("in-batch", 1), nullptr);
        EXPECT_FALSE(repo->getClass(NS, "Test_One").isNull()) << "the batch sees its own changes";
        // Batches do not nest. A second one on the same thread is refused at once instead of
        // waiting for the first, which could never end.
        EXPECT_EQ(cimErrorOf([&] { Repository::Batch again(*repo); }), CIMException::FAILED);
        // Started while the batch is open, so its call has to wait. Joining it inside the block
        // would wait forever, as the batch ends only when the block does. findClass gives a null
        // class for an absent one, so the thread has no exception to handle.
        other = std::thread([&] { seenByOther = repo->findClass(NS, "Test_One"); });
    }
    other.join();
    EXPECT_TRUE(seenByOther.isNull()) << "another thread saw a change of an open batch";
    repo->createInstance(NS, base("after", 1), nullptr);  // the repository is free again
    // The batch itself read Test_One, so a copy left in the class cache would be found here.
    EXPECT_EQ(cimErrorOf([&] { repo->getClass(NS, "Test_One"); }), CIMException::NOT_FOUND);
    EXPECT_EQ(cimErrorOf([&] { repo->getInstance(NS, pathOf("Test_Base", "in-batch")); }),
              CIMException::NOT_FOUND);

    {
        Repository::Batch batch(*repo);
        repo->createClass(NS, makeClass("Test_Two", "Test_Base", {}));
        repo->createInstance(NS, base("two", 2), nullptr);
        batch.commit();
    }
    // A new repository has only the file to answer from, which shows that the commit reached it.
    repo.reset();
    repo = std::make_unique<Repository>(dir.file("repo.db"));
    EXPECT_TRUE(repo->getClass(NS, "Test_Two").getProperty("Id").isKey());
    EXPECT_EQ(repo->getInstance(NS, pathOf("Test_Base", "two")).getPropertyValue("Count"),
              CIMValue(UInt32(2)));
}

// Fail the n-th SQLite step (once, then persistently) for every n an
// operation performs: the operation reports FAILED or succeeds, and the
// repository is then exactly as before or exactly as after the operation.
TEST_F(RepositoryTest, StorageFaultsLeaveTheRepositoryUnchanged)
{
    // This instance is the one that the modify, delete and batch operations work on.
    repo->createInstance(NS, base("keep", 1), nullptr);
    const struct
    {
        const char* name;
        // Takes the repository as an argument because every run has its own copy of the file; the
        // one in the fixture is closed by then.
        std::function<void(Repository&)> op;
    } ops[] = {
        {"create instance",
         [](Repository& r)
         {
             r.createInstance(
                 NS, CIMInstance(CIMInstance("Test_Base").setProperty("Id", CIMValue(String("n")))),
                 nullptr);
         }},
        {"modify instance",
         [this](Repository& r) { r.modifyInstance(NS, base("keep", 2), nullptr, nullptr); }},
        {"delete instance",
         [this](Repository& r) { r.deleteInstance(NS, pathOf("Test_Base", "keep")); }},
        {"create class",
         [](Repository& r) { r.createClass(NS, makeClass("Test_New", "Test_Base", {})); }},
        {"modify class",
         [](Repository& r)
         {
             // Reading the class is part of the operation, so faults strike its reading steps as
             // well as the writing ones.
             CIMClass c = r.getClass(NS, "Test_Base");
             c.addProperty(prop("More", CIMDataType::UINT8));
             r.modifyClass(NS, c);
         }},
        {"delete class", [](Repository& r) { r.deleteClass(NS, "Test_Sub"); }},
        {"batch of changes",
         [this](Repository& r)
         {
             // If a call throws, the batch is destroyed on the way out without a commit, and that
             // has to undo the calls before it.
             Repository::Batch batch(r);
             r.createClass(NS, makeClass("Test_New", "Test_Base", {}));
             r.createInstance(NS, base("batched", 1), nullptr);
             r.modifyInstance(NS, base("keep", 2), nullptr, nullptr);
             r.deleteClass(NS, "Test_Sub");
             batch.commit();
         }},
    };
    repo.reset();  // the fixture file is the starting state of every run
    for (const auto& o : ops)
    {
        int failed = 0;
        for (bool persistent : {false, true})
        {
            // n grows until no fault fires any more. 60 only limits the loop: of an operation with
            // more steps, the first 59 would be tried.
            for (int n = 1; n < 60; ++n)
            {
                SCOPED_TRACE(std::string(o.name) + " step " + std::to_string(n) +
                             (persistent ? " persistent" : " once"));
                cimomtest::TempDir d;
                // With a write-ahead log, changes can sit in a second file until the last
                // connection closes. The fixture's repository was closed above, so copying the
                // main file is enough.
                std::filesystem::copy_file(dir.file("repo.db"), d.file("r.db"));
                std::string before;
                int code = 0;
                bool fired = false;
                std::string after;
                {
                    Repository r(d.file("r.db"));
                    before = dump(r);
                    // Armed after the first dump and cleared before the second, so that n counts
                    // steps of the operation alone and neither dump can fail because of it.
                    SqliteDatabase::TEST_failStepAfter(n, persistent);
                    code = cimErrorOf([&] { o.op(r); });
                    fired = SqliteDatabase::TEST_faultFired();
                    SqliteDatabase::TEST_clearFaults();
                    after = dump(r);
                }
                if (!fired)
                {
                    EXPECT_EQ(code, -1);
                    break;  // the operation needs fewer than n steps
                }
                // The first repository was closed at the end of the block. This one starts from
                // the file, so it shows whether the file agrees with what the first one answered
                // after the fault.
                Repository reopened(d.file("r.db"));
                if (code == -1)
                {
                    EXPECT_EQ(dump(reopened), after);
                    continue;  // the fault hit a read whose failure was handled
                }
                ++failed;
                EXPECT_EQ(code, CIMException::FAILED);
                EXPECT_EQ(after, before);
                EXPECT_EQ(dump(reopened), before) << "the file differs after reopening";
            }
        }
        // Without this the test would pass even if the injection never hit anything. More than one
        // failure is needed over the two modes together.
        EXPECT_GT(failed, 1) << o.name << ": no injected fault reached the operation";
    }
}

// Writers and readers on several threads: every write lands, no reader sees
// an error.
TEST_F(RepositoryTest, ConcurrentReadersAndWriters)
{
    // An exception that leaves a thread's function ends the whole program, so each thread counts
    // its failures here and the main thread checks the sum.
    std::atomic<int> errors{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t)
    {
        // t is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 50; ++i)
                {
                    try
                    {
                        // Ids run from "0-0" to "3-49", so no two threads create the same key, and
                        // 4 times 50 gives the 200 instances expected at the end.
                        std::string id = std::to_string(t) + "-" + std::to_string(i);
                        repo->createInstance(NS, base(id.c_str(), static_cast<UInt32>(i)), nullptr);
                        (void)repo->enumInstances(NS, "Test_Base", true);
                    }
                    catch (...)
                    {
                        ++errors;
                    }
                }
            });
    }
    for (auto& t : threads)
    {
        // All threads must have ended before the final count, and a thread object destroyed
        // unjoined would end the program.
        t.join();
    }
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(repo->enumInstances(NS, "Test_Base", true).size(), 200u);
}

// The repository may hold credentials from policy: its file and journals are
// the daemon user's alone, a new file from its creation on and an existing
// one (as an older build left it, 0644) from the next start.
// Guards against: the database created 0644, readable by every local user.
TEST(RepositoryFiles, AreReadableByTheDaemonUserAlone)
{
    cimomtest::TempDir d;
    const std::string path = d.file("fresh.db");
    // Gives the permission bits without the file type, or -1 if the file does not exist.
    const auto mode = [](const std::string& p)
    {
        struct stat st
        {
        };
        return ::stat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
    };
    {
        Repository fresh(path);
    }
    EXPECT_EQ(mode(path), 0600);
    // Puts the file in the state an older build left, so that the next start has something to
    // correct.
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    {
        Repository again(path);
        // Checked while the repository is open, as SQLite normally removes the log file when the
        // last connection closes. If there is no log, the check below is skipped.
        EXPECT_EQ(mode(path), 0600);
        if (mode(path + "-wal") != -1)
        {
            EXPECT_EQ(mode(path + "-wal"), 0600);
        }
    }
}

// A repository an earlier build wrote (tests/fixtures/repository: keys of
// every key type, a subclass and a reference key) opens in this build and
// finds each instance by the name its keys give, as the earlier build
// stored it: a change of the stored name's form loses them.
TEST(RepositoryFiles, AnEarlierBuildsInstancesAreFoundByTheirKeys)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/repository/keys.sql");
    std::stringstream sql;
    sql << in.rdbuf();
    // A fixture that cannot be opened leaves the text empty, so this reports it here rather than
    // as missing instances further down.
    ASSERT_FALSE(sql.str().empty());
    cimomtest::TempDir d;
    {
        // Builds the database from the script and closes it before the repository opens the file.
        SqliteDatabase db(d.file("r.db"));
        db.exec(sql.str().c_str());
    }
    Repository repo(d.file("r.db"));
    const String ns = "root/fixture";
    // Gives the twelve keys of a fixture instance: the limits of each type for the first, zeros
    // for the other. The values have to agree with those in keys.sql, since a difference in any
    // one names another instance.
    const auto keyed = [](const char* cls, const char* s, bool first)
    {
        CIMObjectPath p(cls, "root/fixture");
        p.setKeyValue("S", CIMValue(String(s)));
        p.setKeyValue("U8", CIMValue(UInt8(first ? 255 : 0)));
        p.setKeyValue("S8", CIMValue(Int8(first ? -128 : 0)));
        p.setKeyValue("U16", CIMValue(UInt16(first ? 65535 : 0)));
        p.setKeyValue("S16", CIMValue(Int16(first ? -32768 : 0)));
        p.setKeyValue("U32", CIMValue(UInt32(first ? 4294967295u : 0)));
        p.setKeyValue("S32", CIMValue(Int32(first ? -2147483647 - 1 : 0)));
        p.setKeyValue("U64", CIMValue(UInt64(first ? 18446744073709551615ull : 0)));
        p.setKeyValue("S64", CIMValue(Int64(first ? -9223372036854775807ll - 1 : 0)));
        p.setKeyValue("B", CIMValue(first));
        p.setKeyValue("DT", CIMValue(CIMDateTime(first ? "20261215032544.123456-300"
                                                       : "00000001020304.000000:000")));
        p.setKeyValue("C", CIMValue(Char16(first ? 'x' : 'Y')));
        return p;
    };
    // Quotes, a backslash, a comma and an equals sign all have a meaning in the text of a path, so
    // this key depends on how they are escaped.
    const CIMObjectPath first = keyed("Fix_Keyed", "A \"q\" b\\c,d=e", true);
    const CIMObjectPath sub = keyed("Fix_Sub", "sub", false);
    // The reference has the keys of the Fix_Sub instance but names the class Fix_Keyed, and has no
    // namespace. The lookup must arrive at the stored form from exactly this spelling.
    CIMObjectPath target = keyed("Fix_Keyed", "sub", false);
    target.setNameSpace("");
    CIMObjectPath ref("Fix_Ref", ns);
    ref.setKeyValue("Target", CIMValue(target));
    ref.setKeyValue("Name", CIMValue(String("to sub")));
    const struct
    {
        CIMObjectPath path;
        // The rows with a note also prove that the right instance was found, not just one of the
        // right class.
        const char* note;  // "" for none
    } cases[] = {{first, "first"}, {sub, "second"}, {ref, ""}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path.toString().toStdString());
        CIMInstance found;
        ASSERT_NO_THROW(found = repo.getInstance(ns, c.path));
        EXPECT_EQ(found.getClassName(), c.path.getClassName());
        if (*c.note != '\0')
        {
            EXPECT_EQ(found.getPropertyValue("Note"), CIMValue(String(c.note)));
        }
    }
    // The Fix_Keyed instance and, through the deep listing, that of Fix_Sub. The counts show that
    // the fixture holds no more than the instances looked up above.
    EXPECT_EQ(repo.enumInstanceNames(ns, "Fix_Keyed", true).size(), 2u);
    EXPECT_EQ(repo.enumInstanceNames(ns, "Fix_Ref", true).size(), 1u);
}

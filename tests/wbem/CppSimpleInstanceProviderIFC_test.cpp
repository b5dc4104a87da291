/*
 * Checks that one collecting routine, doSimpleEnumInstances, is enough to answer a listing of
 * names, a listing of instances and a lookup of one instance. DiskProvider supplies that routine
 * for two disks and records the flag of each call, so a test can see what kind of collection a
 * request led to. diskClass and diskPath build the class and the paths that the results are
 * compared with. The second test covers the refused operations and a handler that throws. The last
 * one reaches the same provider through the entry points that WBEM_PROVIDER_FACTORY defines, and
 * checks its reference count.
 */
#include "wbem/CppSimpleInstanceProviderIFC.h"

#include <gtest/gtest.h>

#include <cstring>

#include "wbem/CIMException.h"
#include "wbem/CppReadOnlyInstanceProviderIFC.h"
#include "wbem/ProviderRegistration.h"

using namespace wbem;

namespace
{
// A provider shaped like the hardware plug-ins: two disks, keys first, the
// other properties only when all are asked for.
class DiskProvider : public CppReadOnlyInstanceProviderIFC, public CppSimpleInstanceProviderIFC
{
public:
    // Mutable because the collecting method that appends to it is const. The entries stand in the
    // order of the requests.
    mutable std::vector<EPropertiesFlag> flagsSeen;

    void getInstanceProviderInfo(InstanceProviderInfo& info) override
    {
        info.addInstrumentedClass("TOVIK_DiskDrive");
    }

    void doSimpleEnumInstances(const ProviderEnvironmentIFCRef&, const String&,
                               const CIMClass& cimClass, CIMInstanceResultHandlerIFC& result,
                               EPropertiesFlag flag) override
    {
        // Recorded before the first instance is handed over, so a call that the handler cuts short
        // is logged too.
        flagsSeen.push_back(flag);
        for (const char* id : {"sda", "sdb"})
        {
            CIMInstance inst = cimClass.newInstance();
            inst.setProperty("SystemName", CIMValue(String("host")));
            inst.setProperty("DeviceID", CIMValue(String(id)));
            // Size is no key, so a listing of names can do without it. Its presence in a result
            // shows that all properties were asked for.
            if (flag == E_ALL_PROPERTIES) inst.setProperty("Size", CIMValue(UInt64(1000)));
            result.handle(inst);
        }
    }
};

// The two keys have to be the ones that DiskProvider fills and diskPath names, or a path made from
// an instance would not equal the expected one.
CIMClass diskClass()
{
    CIMClass cls("TOVIK_DiskDrive");
    CIMProperty sys("SystemName", CIMDataType(CIMDataType::STRING));
    sys.setKey(true);
    cls.addProperty(sys);
    CIMProperty dev("DeviceID", CIMDataType(CIMDataType::STRING));
    dev.setKey(true);
    cls.addProperty(dev);
    cls.addProperty(CIMProperty("Size", CIMDataType(CIMDataType::UINT64)));
    return cls;
}

CIMObjectPath diskPath(const char* ns, const char* id)
{
    CIMObjectPath p("TOVIK_DiskDrive", ns);
    p.setKeyValue("SystemName", CIMValue(String("host")));
    p.setKeyValue("DeviceID", CIMValue(String(id)));
    return p;
}

// Throws a std::runtime_error and not a CIMException, so the test can tell an exception passed
// through from one that was converted on the way.
class StopAfterFirst : public CIMInstanceResultHandlerIFC
{
protected:
    void doHandle(const CIMInstance&) override { throw std::runtime_error("handler says stop"); }
};
}  // namespace

// The second argument becomes the end of the creating function's name,
// createProvidertest_disk_drive, which the last test calls.
WBEM_PROVIDER_FACTORY(DiskProvider, test_disk_drive)

TEST(CppSimpleInstanceProviderIFC, NamesInstancesAndGetComeFromTheCollectStep)
{
    DiskProvider p;
    const CIMClass cls = diskClass();
    const ProviderEnvironmentIFCRef env;

    CIMObjectPathArray names;
    CIMObjectPathArrayBuilder nb(names);
    p.enumInstanceNames(env, "root/cimv2", "TOVIK_DiskDrive", nb, cls);
    EXPECT_EQ(names,
              (CIMObjectPathArray{diskPath("root/cimv2", "sda"), diskPath("root/cimv2", "sdb")}));
    // doSimpleEnumInstances sets no namespace, so this one has to come from the argument of
    // enumInstanceNames.
    EXPECT_EQ(names[0].getNameSpace(), "root/cimv2");

    CIMInstanceArray insts;
    CIMInstanceArrayBuilder ib(insts);
    p.enumInstances(env, "root/cimv2", "TOVIK_DiskDrive", ib, WBEMFlags::E_NOT_LOCAL_ONLY,
                    WBEMFlags::E_DEEP, WBEMFlags::E_EXCLUDE_QUALIFIERS,
                    WBEMFlags::E_EXCLUDE_CLASS_ORIGIN, nullptr, cls, cls);
    ASSERT_EQ(insts.size(), 2u);
    EXPECT_EQ(insts[1].getPropertyValue("DeviceID"), CIMValue(String("sdb")));
    EXPECT_EQ(insts[1].getPropertyValue("Size"), CIMValue(UInt64(1000)));

    // The path's namespace does not take part in the match.
    CIMInstance got = p.getInstance(env, "root/cimv2", diskPath("other/ns", "sdb"),
                                    WBEMFlags::E_NOT_LOCAL_ONLY, WBEMFlags::E_EXCLUDE_QUALIFIERS,
                                    WBEMFlags::E_EXCLUDE_CLASS_ORIGIN, nullptr, cls);
    // Compares the whole instance, so the lookup must return Size as well as the keys it matched
    // by.
    EXPECT_EQ(got, insts[1]);

    using F = CppSimpleInstanceProviderIFC;
    // One entry for each request: names with keys only, then the listing and the lookup with all
    // properties. getInstance therefore finds its instance by a full collection.
    EXPECT_EQ(p.flagsSeen,
              (std::vector<F::EPropertiesFlag>{F::E_KEY_PROPERTIES_ONLY, F::E_ALL_PROPERTIES,
                                               F::E_ALL_PROPERTIES}));
    // Pins the number behind the enumerator, which the comparison by name above would not notice
    // changing.
    EXPECT_EQ(static_cast<int>(F::E_ALL_PROPERTIES), 0);
}

TEST(CppSimpleInstanceProviderIFC, ErrorsAndRefusals)
{
    DiskProvider p;
    const CIMClass cls = diskClass();
    const ProviderEnvironmentIFCRef env;
    // A call that returns normally is recorded as a failure, and the later checks still run. An
    // exception of another type is not caught here and leaves the test.
    auto expectCode = [](auto&& call, CIMException::ErrNoType code)
    {
        try
        {
            call();
            ADD_FAILURE() << "no exception";
        }
        catch (const CIMException& e)
        {
            EXPECT_EQ(e.getErrNo(), code) << e.what();
        }
    };
    // "sdz" is neither of the two disks, so the collection runs to its end without a match.
    expectCode(
        [&]
        {
            (void)p.getInstance(env, "root/cimv2", diskPath("root/cimv2", "sdz"),
                                WBEMFlags::E_NOT_LOCAL_ONLY, WBEMFlags::E_EXCLUDE_QUALIFIERS,
                                WBEMFlags::E_EXCLUDE_CLASS_ORIGIN, nullptr, cls);
        },
        CIMException::NOT_FOUND);
    // DiskProvider overrides none of the three changing operations, so these refusals come from
    // its base classes.
    expectCode([&] { p.createInstance(env, "root/cimv2", cls.newInstance()); },
               CIMException::NOT_SUPPORTED);
    expectCode(
        [&]
        {
            p.modifyInstance(env, "root/cimv2", cls.newInstance(), CIMInstance(),
                             WBEMFlags::E_INCLUDE_QUALIFIERS, nullptr, cls);
        },
        CIMException::NOT_SUPPORTED);
    expectCode([&] { p.deleteInstance(env, "root/cimv2", diskPath("root/cimv2", "sda")); },
               CIMException::NOT_SUPPORTED);

    // A handler's exception ends the enumeration and reaches the caller as it was.
    StopAfterFirst stop;
    EXPECT_THROW(
        p.enumInstances(env, "root/cimv2", "TOVIK_DiskDrive", stop, WBEMFlags::E_NOT_LOCAL_ONLY,
                        WBEMFlags::E_DEEP, WBEMFlags::E_EXCLUDE_QUALIFIERS,
                        WBEMFlags::E_EXCLUDE_CLASS_ORIGIN, nullptr, cls, cls),
        std::runtime_error);
}

TEST(ProviderRegistration, EntryPointsGiveTheVersionAndAFreshProvider)
{
    EXPECT_STREQ(getOWVersion(), "4.1.0");
    // EXPECT_EQ on two char pointers compares the addresses, while EXPECT_STREQ above compares the
    // text.
    EXPECT_EQ(getOWVersion(), getOWVersion()) << "the same pointer on every call";

    CppProviderBaseIFC* raw = createProvidertest_disk_drive();
    ASSERT_NE(raw, nullptr);
    // The new object starts with no owner. The first reference made from it takes the count to 1
    // and owns it from then on, so raw stays usable only while ref holds the object.
    EXPECT_EQ(raw->getRefCount(), 0);
    CppProviderBaseIFCRef ref(raw);
    EXPECT_EQ(raw->getRefCount(), 1);

    // One object behind every interface it implements, null for the others.
    CppInstanceProviderIFC* inst = ref->getInstanceProvider();
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(ref->getMethodProvider(), nullptr);
    EXPECT_EQ(ref->getIndicationProvider(), nullptr);
    EXPECT_EQ(ref->getPolledProvider(), nullptr);
    EXPECT_EQ(ref->getIndicationExportProvider(), nullptr);
    EXPECT_FALSE(ref->canUnload());
    InstanceProviderInfo info;
    // Reaches DiskProvider's getInstanceProviderInfo, which names a class but no namespaces, hence
    // the empty list below.
    inst->getInstanceProviderInfoWithEnv(ProviderEnvironmentIFCRef(), info);
    ASSERT_EQ(info.getClassInfo().size(), 1u);
    EXPECT_EQ(info.getClassInfo()[0].className, "TOVIK_DiskDrive");
    EXPECT_TRUE(info.getClassInfo()[0].namespaces.empty());
}

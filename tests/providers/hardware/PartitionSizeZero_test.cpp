// The Size of a partition the site receives at the bottom of its range: a
// software RAID device whose df gives 0 bytes has Size 0, not no size; one
// whose df line does not read has none.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "FixtureMachine.h"
#include "base/FileSystem.h"
#include "cimom/CIMOMEngine.h"
#include "support/TestPaths.h"
#include "wbem/MOF.h"

TEST(PartitionSizeZero, ARaidDeviceOfNoBytesHasSizeZero)
{
    // Declared before the engine, so it is ready when the plug-ins load and, locals being
    // destroyed in reverse, is still there when the engine goes.
    const hardware_providers_test::FixtureMachine machine;
    // The kernel counts in blocks of 1024 bytes: the 1024 blocks of md1 are the 1048576 bytes df
    // gives for it below.
    machine.host().file("/proc/partitions",
                        "major minor  #blocks  name\n\n   9        0          0 md0\n"
                        "   9        1       1024 md1\n   9        2          0 md2\n");
    // The answer depends on how the arguments end. Whatever is neither md0 nor md1 gets the md2
    // line, whose size "many" is no number. The doubled percent sign is printf's way to print one.
    machine.host().script("/bin/df",
                          "case \"$*\" in\n"
                          "*/dev/md0) printf 'Filesystem Type 1B-blocks Used Available "
                          "Capacity Mounted\\n/dev/md0 ext4 0 0 0 - /a\\n' ;;\n"
                          "*/dev/md1) printf 'Filesystem Type 1B-blocks Used Available "
                          "Capacity Mounted\\n/dev/md1 ext4 1048576 0 1048576 0%% /b\\n' ;;\n"
                          "*) printf 'Filesystem Type 1B-blocks Used Available "
                          "Capacity Mounted\\n/dev/md2 ext4 many 0 0 - /c\\n' ;;\n"
                          "esac\n");
    wbem::CIMOMEngine::Options opt;
    opt.providerDir = testsupport::testPath("HARDWARE_PLUGIN_DIR");
    const wbem::CIMOMEngineRef engine(new wbem::CIMOMEngine(opt));
    const wbem::String ns("root/cimv2");
    engine->createNameSpace(ns);
    const base::String src(testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/");
    const wbem::CIMOMHandleIFCRef handle(engine.getPtr());
    wbem::MOF::storeMOF(base::FileSystem::getFileContents(src + "cim/qualifiers.mof"), handle, ns,
                        "q");
    wbem::MOF::storeMOF(base::FileSystem::getFileContents(src + "hardware-inventory.mof"), handle,
                        ns, "hw");
    (void)engine->loadProviders();

    // Keyed by DeviceID, so the order of enumeration doesn't matter.
    std::map<std::string, std::string> sizes;
    for (const wbem::CIMInstance& p : engine->enumInstancesA(ns, "TOVIK_DiskPartition"))
    {
        // A null value gets a text of its own, which keeps "no size" apart from the size "0".
        const wbem::CIMValue v = p.getPropertyValue("Size");
        sizes[p.getPropertyValue("DeviceID").toString().c_str()] =
            v.isNull() ? "<null>" : v.toString().c_str();
    }
    // Comparing the whole map also fails on a partition too many or missing.
    EXPECT_EQ(sizes, (std::map<std::string, std::string>{
                         {"md0", "0"}, {"md1", "1048576"}, {"md2", "<null>"}}));
    engine->shutdown();
}

// The 26 hardware plug-ins of the build in the engine in-process, on a
// fixture machine: every class agrees on names, instances and get; values
// come from the fixtures; the frame skips one bad record and turns errors
// into CIM errors; amounts saturate; the poll interval's range rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "FixtureMachine.h"
#include "HardwareProvider.h"
#include "PollInterval.h"
#include "WholeInstances.h"
#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "hardware/TOVIK_MockNetwork.h"
#include "software/PassCache.h"
#include "support/RunCommand.h"
#include "support/ScopedEnv.h"
#include "support/TestPaths.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMException.h"
#include "wbem/MOF.h"

namespace
{
using hardware_providers_test::expectWholeInstances;
using hardware_providers_test::FixtureMachine;
using hardware_providers_test::onlyInstance;
using hardware_providers_test::WholeInstance;
// Checks the hardware providers' answers in an in-process CIM engine, on a fixture machine with a
// mock network, against values known from the fixtures. One static machine, network and engine
// serve the whole suite, so a test that replaces a fixture file restores the text before its first
// fatal assertion on the results. Two tests need no machine: one feeds texts to the poll
// interval's parser with a logger of its own, the other puts a small provider of its own on the
// common frame to show how failures of a record and of a whole enumeration are handled.
const wbem::String NS("root/cimv2");

// Stores the classes of one MOF text in the test namespace. The handle is made from the engine's
// own pointer, so the classes land in the engine that later answers the requests. Qualifiers have
// to be installed before the classes that use them.
void install(const wbem::CIMOMEngineRef& engine, const base::String& mof, const char* name)
{
    wbem::MOF::storeMOF(mof, wbem::CIMOMHandleIFCRef(engine.getPtr()), NS, name);
}

// paths: the path of each instance, from the keys its class declares.
wbem::CIMObjectPath pathOf(const wbem::CIMClass& cls, const wbem::CIMInstance& inst)
{
    wbem::CIMObjectPath p(wbem::CIMName(cls.getName()), NS);
    // The key names come from the class and not from the instance, so the path holds the full set
    // of keys even where a provider left one out; such a gap then shows as a null key.
    for (const wbem::CIMProperty& k : cls.getKeys())
        p.setKeyValue(k.getName(), inst.getPropertyValue(k.getName()));
    return p;
}

// Shared state of the suite: the machine holds the environment variables with both roots for as
// long as it lives, the network is the mock that the providers enumerate, and plugins records what
// the engine loaded. GoogleTest builds them once and the tests use them in turn.
class HardwareProviders : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The machine comes first because its constructor sets the two root variables; providers
        // loaded before that could look at the real computer.
        machine = new FixtureMachine;
        network = TOVIKNS2::Test::createMockEnumerator();
        TOVIKNS2::Test::MockNetworkDetails lo;
        // The loopback interface is there to be left out: the network classes are expected to
        // serve two interfaces of the three.
        lo.loopback = lo.up = true;
        lo.ipv4_addresses = {"127.0.0.1"};
        TOVIKNS2::Test::addMockInterface(network, "lo", lo);
        TOVIKNS2::Test::MockNetworkDetails eth0;
        eth0.up = true;
        eth0.mac_address = "52:54:00:12:34:56";
        eth0.ipv4_addresses = {"192.168.1.20"};
        eth0.ipv4_subnet_masks = {"255.255.255.0"};
        eth0.ipv4_gateways = {"192.168.1.1"};
        eth0.link_description = "Ethernet";
        eth0.manufacturer = "Red Hat, Inc.";
        eth0.model = "Virtio 1.0 network device";
        TOVIKNS2::Test::addMockInterface(network, "eth0", eth0);
        // Default details throughout: no address, no maker, not up. It shows what the adapter
        // class serves when it knows no more than the name, for example the status "Unknown".
        TOVIKNS2::Test::addMockInterface(network, "wwan0", TOVIKNS2::Test::MockNetworkDetails());
        // Makes the mock the process-wide enumerator. This has to precede the first request, or
        // the network classes would report the interfaces of the computer that runs the test.
        TOVIKNS2::Test::MockNetworkChanger()(network);

        wbem::CIMOMEngine::Options opt;
        opt.providerDir = testsupport::testPath("HARDWARE_PLUGIN_DIR");
        engine = wbem::CIMOMEngineRef(new wbem::CIMOMEngine(opt));
        engine->createNameSpace(NS);
        const base::String src(testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/");
        install(engine, base::FileSystem::getFileContents(src + "cim/qualifiers.mof"), "q");
        install(engine, base::FileSystem::getFileContents(src + "hardware-inventory.mof"), "hw");
        // The list is kept so that a test can check the number of plug-ins; a plug-in that fails
        // to load would otherwise show only as errors of its class.
        plugins = engine->loadProviders();
    }
    // The engine is shut down while the network and the machine still exist. Handing the changer
    // an empty reference takes the mock out of the process, so that tests which run afterwards do
    // not see it, and the machine goes last because it owns the directories.
    static void TearDownTestSuite()
    {
        engine->shutdown();
        engine = wbem::CIMOMEngineRef();
        TOVIKNS2::Test::MockNetworkChanger()(TOVIKNS2::network_enumerator_ref());
        network = TOVIKNS2::network_enumerator_ref();
        delete machine;
    }

    static FixtureMachine* machine;
    static TOVIKNS2::network_enumerator_ref network;
    static wbem::CIMOMEngineRef engine;
    static wbem::StringArray plugins;
};
FixtureMachine* HardwareProviders::machine = nullptr;
TOVIKNS2::network_enumerator_ref HardwareProviders::network;
wbem::CIMOMEngineRef HardwareProviders::engine;
wbem::StringArray HardwareProviders::plugins;

// Properties that change between two calls of the same machine.
// CurrentTimeZone changes with the season (SystemValuesAgainstTheirSources
// checks it in fixed zones).
const std::set<std::string> VOLATILE = {"LoadAverage1", "LoadAverage5", "LoadAverage15",
                                        "CurrentTimeZone"};

TEST_F(HardwareProviders, EveryClassAgreesOnNamesInstancesAndGet)
{
    // One plug-in for each of the 26 rows of the table below; a new hardware class needs a new row
    // and a new number here.
    EXPECT_EQ(plugins.size(), 26U);
    const struct
    {
        const char* cls;
        std::size_t count;
        const char* why;
    } cases[] = {
        {"TOVIK_DiskDrive", 3,
         "the SCSI disk, tape drive and processor; the CD-ROM drive is not one"},
        {"TOVIK_CDROMDrive", 1, "the SCSI CD-ROM drive"},
        {"TOVIK_TapeDrive", 1, "the SCSI tape drive"},
        {"TOVIK_DiskPartition", 5, "the five partitions of sda"},
        {"TOVIK_LogicalDisk", 1, "/ of the mount table; /proc holds no storage"},
        {"TOVIK_SCSIController", 1, "one host adapter under /proc/scsi"},
        {"TOVIK_IDEController", 1, "ide0 of /proc/ide"},
        {"TOVIK_Processor", 8, "eight processors in /proc/cpuinfo"},
        {"TOVIK_LogicalMemoryConfiguration", 1, "one, from /proc/meminfo"},
        {"TOVIK_OperatingSystem", 1, "always one"},
        {"TOVIK_ComputerSystem", 1, "always one"},
        {"TOVIK_SystemEnclosure", 1, "always one"},
        {"TOVIK_MotherboardDevice", 1, "always one"},
        {"TOVIK_BIOS", 1, "the SMBIOS BIOS entry"},
        {"TOVIK_SoundDevice", 1, "the audio function of the PCI listing"},
        {"TOVIK_USBController", 2, "the two USB functions"},
        {"TOVIK_NetworkAdapter", 2, "eth0 and wwan0, not the loopback interface"},
        {"TOVIK_NetworkAdapterConfiguration", 2, "eth0 and wwan0, not the loopback interface"},
        {"TOVIK_ParallelPort", 1, "parport0"},
        {"TOVIK_VideoController", 2, "two screens in the X.Org log"},
        {"TOVIK_DesktopMonitor", 2, "one monitor per screen"},
        {"TOVIK_PointingDevice", 1, "the mouse section of the X configuration"},
        {"TOVIK_Keyboard", 1, "the keyboard section of the X configuration"},
        {"TOVIK_POTSModem", 0, "no serial port on the machine"},
        {"TOVIK_Process", 11, "the processes of the captured process table"},
        {"TOVIK_Service", 6, "the daemons among them"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.cls) + ": " + c.why);
        const wbem::CIMClass cls = engine->getClass(NS, c.cls);
        const wbem::CIMObjectPathArray names = engine->enumInstanceNamesA(NS, c.cls);
        const wbem::CIMInstanceArray all = engine->enumInstancesA(NS, c.cls);
        if (c.count != 0)
        {
            EXPECT_EQ(all.size(), c.count);
        }
        // Fatal, because the comparisons below make little sense when the two requests disagree on
        // the number of instances.
        ASSERT_EQ(names.size(), all.size());
        // Sets make the comparison independent of the order in which the two requests list the
        // instances. They also merge equal paths, which is why duplicates have a test of their
        // own.
        std::set<std::string> fromNames, fromInstances;
        for (const wbem::CIMObjectPath& p : names) fromNames.insert(p.toString().c_str());
        for (const wbem::CIMInstance& inst : all)
        {
            // A key without a value would make a path that getInstance cannot match, so this is
            // checked before the path is built.
            for (const wbem::CIMProperty& k : cls.getKeys())
                EXPECT_TRUE(inst.propertyHasValue(k.getName())) << k.getName().toString();
            const wbem::CIMObjectPath path = pathOf(cls, inst);
            fromInstances.insert(path.toString().c_str());
            // The path is built from the full instance, not taken from the names request, so this
            // shows that an instance's own keys lead back to it.
            const wbem::CIMInstance got = engine->getInstance(NS, path);
            for (const wbem::CIMProperty& p : inst.getProperties())
            {
                const std::string name = p.getName().toString().c_str();
                // Processes are still fetched one by one, which proves that their paths resolve,
                // but their properties are not compared. The comparison with std::string is needed
                // because c.cls is a plain pointer.
                if (VOLATILE.count(name) || c.cls == std::string("TOVIK_Process")) continue;
                EXPECT_EQ(got.getPropertyValue(p.getName()), p.getValue()) << name;
            }
        }
        EXPECT_EQ(fromNames, fromInstances) << "the same keys for names and instances";
    }
}

TEST_F(HardwareProviders, InstancesCarryTheFixturesValues)
{
    // Each row names an instance and a piece of its MOF text. An empty value stands for a class
    // with a single instance, found without its key; an empty MOF piece is found in any text, so
    // that row checks only that the instance exists.
    const struct
    {
        const char* cls;
        const char* key;
        const char* value;
        const char* mof;
        const char* why;
    } cases[] = {
        {"TOVIK_Process", "Handle", "15696", "", "a sleep started for the capture"},
        {"TOVIK_LogicalDisk", "DeviceID", "/", "DriveType = 3;",
         "ext4 is no name of the "
         "table: a local disk"},
        {"TOVIK_OperatingSystem", "CSName", "", "LastBootUpTime = NULL;",
         "no uptime on the machine: the boot time is unknown, not 1970"},
        {"TOVIK_SystemEnclosure", "Tag", "System Enclosure 0", "ChassisTypes = {3};",
         "the desktop chassis of the SMBIOS tables"},
        {"TOVIK_BIOS", "Name", "System BIOS", "SerialNumber = \"CZ1234XYZ\";",
         "the system's serial number stands in for the BIOS's"},
        {"TOVIK_LogicalMemoryConfiguration", "Name", "Memory Configuration",
         "TotalPhysicalMemory = 24682172;", "MemTotal of meminfo-vm"},
        {"TOVIK_DiskDrive", "DeviceID", "st0",
         "SCSIBus = 2;\n\tSCSILogicalUnit = 0;\n\t"
         "SCSIPort = 1;\n\tSCSITargetID = 5;",
         "the tape's address"},
        {"TOVIK_Process", "Handle", "15707", "UserName = \"systemd-timesync\";",
         "a user name longer than ps's 8 columns, whole"},
        {"TOVIK_Process", "Handle", "15707", "RealUserID = 997;", "that user's id"},
        {"TOVIK_Process", "Handle", "15713", "StartTicks = 1423821;", "the start ticks of stat"},
        {"TOVIK_Process", "Handle", "4", "ExecutionState = 4;", "an idle kernel thread waits"},
        {"TOVIK_Service", "Name", "kworker/R-rcu_gp-4", "State = \"Running\";",
         "an idle kernel thread runs as a service"},
        {"TOVIK_Service", "Name", "sh-671",
         "Started = true;\n\tStartMode = \"Auto\";\n\t"
         "StartName = \"root\";\n\tState = \"Running\";\n\tStatus = \"OK\";",
         "a runnable daemon (R) runs"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.cls) + ": " + c.why);
        wbem::CIMInstance i;
        if (*c.value != 0)
        {
            i = onlyInstance(engine, c.cls, c.key, c.value);
        }
        else
        {
            const wbem::CIMInstanceArray all = engine->enumInstancesA(NS, c.cls);
            ASSERT_EQ(all.size(), 1U);
            i = all[0];
        }
        // The piece must occur as one run of text, line breaks and tabs included. Rows with
        // several properties therefore also fix the order in which these properties follow each
        // other in the class.
        EXPECT_NE(std::string(i.toMOF().c_str()).find(c.mof), std::string::npos) << i.toMOF();
    }
    const wbem::CIMInstance sleep = onlyInstance(engine, "TOVIK_Process", "Handle", "15696");
    EXPECT_EQ(sleep.getPropertyValue("Name").toString(), "sleep");
    EXPECT_EQ(sleep.getPropertyValue("ExecutionState").toString(), "4") << "S: blocked";
    EXPECT_TRUE(sleep.getPropertyValue("OtherExecutionDescription").isNull());
    base::StringArray words;
    // The argument list is an array property, so it is read into a string array instead of being
    // compared as text; "sleep" and "401" stay separate words.
    sleep.getPropertyValue("Parameters").get(words);
    EXPECT_EQ(words, (base::StringArray{"sleep", "401"}));
}

// Whole instances of the fixture machine (HOST: the host name).
TEST_F(HardwareProviders, WholeInstances)
{
    // The texts are compared whole, so a property that is added, lost or renamed shows up as well
    // as a wrong value. Some sizes come from /proc/partitions in blocks of 1024 bytes: sda6 has
    // 4096 * 1024 = 4194304, and the disk 65536 * 1024 = 67108864. A text containing a parenthesis
    // followed by a quote, such as "/ (EXT4)", needs the mof delimiter, because that pair would
    // end a plain raw string.
    const std::vector<WholeInstance> cases = {
        {"TOVIK_TapeDrive", "DeviceID", "st0", "the SCSI tape",
         R"(instance of TOVIK_TapeDrive
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_TapeDrive";
	DeviceID = "st0";
	Availability = 2;
	Description = "HP Model C5683A Tape Drive";
	Manufacturer = "HP";
	Name = "Tape Drive st0";
	Status = "OK";
};)"},
        {"TOVIK_DiskPartition", "DeviceID", "sda6", "a logical partition",
         R"(instance of TOVIK_DiskPartition
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_DiskPartition";
	DeviceID = "sda6";
	Access = 0;
	Bootable = false;
	BootPartition = NULL;
	Description = "Linux Swap | Prime partition";
	Name = "Partition_sda6";
	PrimaryPartition = false;
	Size = 4194304;
	Type = "Linux Swap | Prime";
};)"},
        {"TOVIK_SoundDevice", "DeviceID", "SoundDevice-00:1b.0",
         "the audio function: the chip's maker, not the board's (Red Hat, Inc.)",
         R"(instance of TOVIK_SoundDevice
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_SoundDevice";
	DeviceID = "SoundDevice-00:1b.0";
	Availability = 2;
	Status = "OK";
	Description = "Intel Corporation 82801I (ICH9 Family) HD Audio Controller";
	InstallDate = NULL;
	Manufacturer = "Intel Corporation";
	Name = "82801I (ICH9 Family) HD Audio Controller";
	PNPDeviceID = NULL;
	ProductName = "82801I (ICH9 Family) HD Audio Controller";
};)"},
        {"TOVIK_USBController", "DeviceID", "usb002", "a controller without subsystem",
         R"(instance of TOVIK_USBController
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_USBController";
	DeviceID = "usb002";
	Availability = 2;
	Description = "Intel Corporation 82801I (ICH9 Family) USB2 EHCI Controller #1";
	Name = "82801I (ICH9 Family) USB2 EHCI Controller #1";
};)"},
        {"TOVIK_NetworkAdapter", "DeviceID", "wwan0", "an interface nothing is known of",
         R"(instance of TOVIK_NetworkAdapter
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapter";
	DeviceID = "wwan0";
	Index = 2;
	ServiceName = "wwan0";
	MACAddress = "";
	Status = "Unknown";
	Name = "Unknown Network Device";
	Description = "Network Controller";
	AdapterType = "";
	Manufacturer = NULL;
	ProductName = NULL;
};)"},
        {"TOVIK_NetworkAdapterConfiguration", "Index", "0", "eth0 with its DHCP lease",
         R"(instance of TOVIK_NetworkAdapterConfiguration
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_NetworkAdapterConfiguration";
	Index = 0;
	DefaultIPGateway = {"192.168.1.1"};
	IPSubnet = {"255.255.255.0"};
	IPAddress = {"192.168.1.20"};
	DHCPServer = "192.168.1.1";
	DHCPEnabled = true;
	IPEnabled = true;
	IPXEnabled = false;
	IPXAddress = NULL;
	MACAddress = "52:54:00:12:34:56";
	ServiceName = "eth0";
	Description = "Ethernet";
};)"},
        {"TOVIK_ParallelPort", "DeviceID", "parport0", "five modes",
         R"(instance of TOVIK_ParallelPort
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_ParallelPort";
	DeviceID = "parport0";
	Availability = 3;
	CapabilityDescriptions = {"PC-Style SPP", "Bidirectional", "Printer Compatibility Acceleration enabled", "EPP", "ECP"};
	Capabilities = {3, 2, 2, 6, 5};
	Name = "parport0";
	Status = "OK";
	Description = "Parallel Port";
};)"},
        {"TOVIK_IDEController", "DeviceID", "ide0", "an active IDE channel",
         R"(instance of TOVIK_IDEController
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_IDEController";
	DeviceID = "ide0";
	Availability = 3;
	Description = "IDE Controller";
	Name = "IDE Controller";
	Status = "OK";
	Manufacturer = NULL;
};)"},
        {"TOVIK_PointingDevice", "DeviceID", "Mouse0", "the X configuration's mouse",
         R"(instance of TOVIK_PointingDevice
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_PointingDevice";
	DeviceID = "Mouse0";
	HardwareType = "USB";
	Name = "Generic USB Wheel Mouse";
	Description = "Generic USB Wheel Mouse";
	NumberOfButtons = 3;
	Status = NULL;
};)"},
        {"TOVIK_Service", "Name", "kthreadd-2", "a kernel thread: no table row, a bracketed path",
         R"(instance of TOVIK_Service
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_Service";
	Name = "kthreadd-2";
	Description = "kthreadd Daemon";
	DisplayName = "kthreadd Daemon";
	PathName = "[kthreadd]";
	ServiceType = "Kernel Driver";
	Started = true;
	StartMode = "Auto";
	StartName = "root";
	State = "Running";
	Status = "OK";
};)"},
        {"TOVIK_LogicalDisk", "DeviceID", "/", "the root: used against what users can have, as df",
         R"mof(instance of TOVIK_LogicalDisk
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_LogicalDisk";
	DeviceID = "/";
	Availability = 3;
	BlockSize = 1;
	NumberOfBlocks = 270553174016;
	Compressed = false;
	Description = "EXT4 filesystem mounted on /";
	DriveType = 3;
	FileSystem = "ext4";
	Size = 270553174016;
	FreeSpace = 71769038848;
	UsedPercentage = 30.148579;
	Name = "/ (EXT4)";
	VolumeName = NULL;
	VolumeSerialNumber = NULL;
};)mof"},
        {"TOVIK_DiskDrive", "DeviceID", "sda", "the SCSI disk with its fdisk listing",
         R"mof(instance of TOVIK_DiskDrive
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_DiskDrive";
	DeviceID = "sda";
	Availability = 2;
	Description = "ATA SCSI Drive model ST380011A";
	Index = 1;
	InterfaceType = "SCSI";
	Manufacturer = "ATA";
	MediaType = "Fixed Disk Drive";
	Model = "ST380011A";
	Name = "SCSI Disk Drive (sda)";
	Partitions = 5;
	PNPDeviceID = NULL;
	SCSIBus = 0;
	SCSILogicalUnit = 0;
	SCSIPort = 0;
	SCSITargetID = 0;
	Size = 67108864;
};)mof"},
        {"TOVIK_CDROMDrive", "DeviceID", "/dev/sg1", "a drive with no disc",
         R"mof(instance of TOVIK_CDROMDrive
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_CDROMDrive";
	DeviceID = "/dev/sg1";
	Availability = 2;
	Description = "SCSI CDROM Drive model DVDRAM GSA-4163B";
	Drive = NULL;
	Manufacturer = "HL-DT-ST";
	MediaType = "CD-ROM";
	SCSIBus = 1;
	SCSILogicalUnit = 0;
	SCSIPort = 0;
	SCSITargetID = 0;
	VolumeName = NULL;
	Name = "CD-ROM Drive";
};)mof"},
        {"TOVIK_Processor", "DeviceID", "cpu00",
         "the brand string as it stands; the 64-bit system's address width",
         R"mof(instance of TOVIK_Processor
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_Processor";
	DeviceID = "cpu00";
	CurrentClockSpeed = 2600;
	MaxClockSpeed = 2600;
	Family = 179;
	Manufacturer = "Intel";
	Name = "Intel(R) Xeon(R) Processor";
	Description = "Intel(R) Xeon(R) Processor";
	ProcessorID = NULL;
	ProcessorType = 3;
	Revision = 1;
	Status = "OK";
	Version = "model 167, stepping 1";
	AddressWidth = 64;
};)mof"},
        {"TOVIK_LogicalMemoryConfiguration", "Name", "Memory Configuration",
         "MemAvailable is what can be had",
         R"mof(instance of TOVIK_LogicalMemoryConfiguration
{
	Name = "Memory Configuration";
	AvailableVirtualMemory = 17014720;
	TotalPageFileSpace = 0;
	TotalPhysicalMemory = 24682172;
	TotalVirtualMemory = 24682172;
};)mof"},
        {"TOVIK_BIOS", "Name", "System BIOS", "the SMBIOS BIOS version is its version string",
         R"(instance of TOVIK_BIOS
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	CreationClassName = "TOVIK_BIOS";
	Name = "System BIOS";
	Version = "V1.07";
	TargetOperatingSystem = 36;
	SoftwareElementState = 3;
	SoftwareElementID = "Default System BIOS";
	BuildNumber = NULL;
	Description = NULL;
	Manufacturer = "Acme BIOS Works";
	SerialNumber = "CZ1234XYZ";
	SMBIOSBIOSVersion = "V1.07";
};)"},
        {"TOVIK_SystemEnclosure", "CreationClassName", "TOVIK_SystemEnclosure",
         "the desktop's chassis",
         R"(instance of TOVIK_SystemEnclosure
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	CreationClassName = "TOVIK_SystemEnclosure";
	SystemName = "HOST";
	ChassisTypes = {3};
	Manufacturer = "Acme Computers";
	Model = NULL;
	SerialNumber = "CHASSIS-77";
	SMBIOSAssetTag = "ASSET-1";
	Tag = "System Enclosure 0";
};)"},
        {"TOVIK_Keyboard", "DeviceID", "Keyboard0", "the X configuration's keyboard",
         R"(instance of TOVIK_Keyboard
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_Keyboard";
	DeviceID = "Keyboard0";
	Description = "us pc105 keyboard";
	Layout = "us";
	Name = "Keyboard Keyboard0";
};)"},
        {"TOVIK_DesktopMonitor", "DeviceID", "Left Monitor", "the first screen's DDC monitor",
         R"(instance of TOVIK_DesktopMonitor
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_DesktopMonitor";
	DeviceID = "Left Monitor";
	Description = "VX2025wm Monitor";
	DisplayType = 0;
	MonitorManufacturer = "ViewSonic Corporation";
	MonitorType = "VX2025wm";
	Name = "ViewSonic Corporation Monitor";
	PixelsPerXLogicalInch = 90;
	PixelsPerYLogicalInch = 89;
	ScreenWidth = 1680;
	ScreenHeight = 1050;
};)"},
        {"TOVIK_VideoController", "DeviceID", "Radeon Left", "the first screen's card",
         R"mof(instance of TOVIK_VideoController
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_VideoController";
	DeviceID = "Radeon Left";
	AdapterCompatibility = "RADEON";
	AdapterDACType = NULL;
	AdapterRAM = 67108864;
	CurrentBitsPerPixel = 24;
	CurrentHorizontalResolution = 1680;
	CurrentVerticalResolution = 1050;
	CurrentScanMode = 2;
	Description = "ATI Radeon 9200 5961 (AGP) video controller";
	DriverVersion = "4.0.1";
	InstalledDisplayDrivers = "/usr/lib/xorg/modules/drivers/radeon_drv.so";
	Name = "ATI Radeon 9200 5961 (AGP)";
	SpecificationVersion = NULL;
	VideoMode = NULL;
	VideoModeDescription = "1680 x 1050 x 16777216 colors";
	VideoProcessor = "ATI Radeon 9200 5961 (AGP)";
	DriverDate = NULL;
	CurrentNumberOfRows = 0;
	CurrentNumberOfColumns = 0;
	CurrentRefreshRate = 0;
	NumberOfColorPlanes = 0;
};)mof"},
        {"TOVIK_MotherboardDevice", "DeviceID", "motherboard01", "always the same",
         R"(instance of TOVIK_MotherboardDevice
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_MotherboardDevice";
	DeviceID = "motherboard01";
	Description = "System Motherboard";
	Name = "System Motherboard";
	PrimaryBusType = "PCI";
	RevisionNumber = NULL;
	SecondaryBusType = "OTHER";
	Status = "OK";
	StatusInfo = 3;
};)"},
        {"TOVIK_SCSIController", "DeviceID", "SCSIController0",
         "a host adapter whose PCI slot the listing lacks",
         R"(instance of TOVIK_SCSIController
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_SCSIController";
	DeviceID = "SCSIController0";
	Availability = 2;
	Index = 0;
	Description = "Unknown SCSI Controller";
	DriverName = "mptspi";
	HardwareVersion = "Unknown";
	Manufacturer = "Unknown manufacturer";
	Name = "Unknown SCSI Controller";
	Status = "OK";
};)"},
        {"TOVIK_USBController", "DeviceID", "usb001",
         "a controller on a board of another maker: the chip's maker",
         R"(instance of TOVIK_USBController
{
	SystemCreationClassName = "TOVIK_ComputerSystem";
	SystemName = "HOST";
	CreationClassName = "TOVIK_USBController";
	DeviceID = "usb001";
	Availability = 2;
	Description = "Intel Corporation 82801I (ICH9 Family) USB UHCI Controller #1";
	Name = "82801I (ICH9 Family) USB UHCI Controller #1";
};)"},
    };  // namespace
    expectWholeInstances(engine, cases);
}

// The values of the operating system, the computer system and a process that
// a slip would swap or mis-derive, each compared with a source of its own:
// a meminfo with swap partly used (every figure different), the language
// of LANG (Germany's language code is 0x0407, 1031, and its country code
// 49), a zone east and one west of UTC (the offset as date(1) prints it),
// and a process whose parent is another process (its stat file and the ps
// listing captured with it: tests/fixtures/proc-table).
TEST_F(HardwareProviders, SystemValuesAgainstTheirSources)
{
    // Kept so that the shared machine can be put back; the later tests of the suite read the same
    // file.
    const std::string meminfo = hardware_providers_test::fixtureText("proc/meminfo-vm");
    // The five amounts all differ, and so do the sums made of them, so a provider that mixed up
    // two lines could not pass. MemFree, 1000000, is there as a decoy: the expected free memory is
    // MemAvailable.
    machine->host().file("/proc/meminfo",
                         "MemTotal:        8000000 kB\nMemFree:         1000000 kB\n"
                         "MemAvailable:    3000000 kB\nSwapTotal:       2000000 kB\n"
                         "SwapFree:         500000 kB\n");
    // Declared outside the block so that the results outlive the changed locale. The variables are
    // restored at its closing brace, before anything is compared.
    wbem::CIMInstanceArray os, memory;
    {
        const testsupport::ScopedEnv lang("LANG", "de_DE.UTF-8");
        // LC_ALL takes precedence over LANG, so a value inherited from the caller's shell would
        // hide the German setting.
        const testsupport::ScopedEnv all("LC_ALL", nullptr);
        os = engine->enumInstancesA(NS, "TOVIK_OperatingSystem");
        memory = engine->enumInstancesA(NS, "TOVIK_LogicalMemoryConfiguration");
    }
    // Restored before the assertions: a failed ASSERT returns from the test at once and would
    // leave the changed amounts to the tests that follow.
    machine->host().file("/proc/meminfo", meminfo);
    ASSERT_EQ(os.size(), 1U);
    ASSERT_EQ(memory.size(), 1U);
    // Rows refer to the fetched instances by reference, so both arrays must stay unchanged while
    // the table is in use. The size checks above make index 0 valid.
    const struct
    {
        const wbem::CIMInstance& instance;
        const char* property;
        const char* value;
        const char* truth;
    } cases[] = {
        {os[0], "TotalVisibleMemorySize", "8000000", "MemTotal"},
        {os[0], "FreePhysicalMemory", "3000000", "MemAvailable"},
        {os[0], "TotalSwapSpaceSize", "2000000", "SwapTotal"},
        {os[0], "FreeVirtualMemory", "3500000", "MemAvailable + SwapFree"},
        {os[0], "TotalVirtualMemorySize", "10000000", "MemTotal + SwapTotal"},
        {os[0], "PhysicalMemoryUsedPercentage", "62.5", "1 - 3000000 / 8000000"},
        {os[0], "VirtualMemoryUsedPercentage", "65", "1 - 3500000 / 10000000"},
        {os[0], "SwapSpaceUsedPercentage", "75", "1 - 500000 / 2000000"},
        {os[0], "Locale", "0407", "German (Germany), hexadecimal"},
        {os[0], "OSLanguage", "1031", "German (Germany), 0x0407"},
        {os[0], "CountryCode", "49", "Germany's telephone code"},
        {memory[0], "TotalPhysicalMemory", "8000000", "MemTotal"},
        {memory[0], "TotalPageFileSpace", "2000000", "SwapTotal"},
        {memory[0], "TotalVirtualMemory", "10000000", "MemTotal + SwapTotal"},
        {memory[0], "AvailableVirtualMemory", "3500000", "MemAvailable + SwapFree"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.property) + ": " + c.truth);
        EXPECT_EQ(std::string(c.instance.getPropertyValue(c.property).toString().c_str()), c.value);
    }

    // The zone: what date(1) prints for it, in minutes east of UTC.
    for (const char* zone : {"IST-5:30", "BRT+3"})
    {
        SCOPED_TRACE(zone);
        // The sign in a POSIX zone text is the reverse of the usual one: "IST-5:30" lies 5 hours
        // 30 minutes east of UTC and "BRT+3" three hours west. A provider that copied the sign
        // would fail both cases.
        const testsupport::ScopedTimeZone tz(zone);
        const std::string printed =
            testsupport::runOutput(std::string("TZ='") + zone + "' date +%z");
        // The five characters are the sign, two digits of hours and two of minutes. The check
        // protects the fixed positions read below, where substr would throw on a shorter text.
        ASSERT_GE(printed.size(), 5U) << printed;
        // The sign applies to the hours and the minutes together: "+0530" gives 5 * 60 + 30 = 330,
        // and "-0300" gives -(3 * 60 + 0) = -180.
        const int minutes = (printed[0] == '-' ? -1 : 1) * (std::stoi(printed.substr(1, 2)) * 60 +
                                                            std::stoi(printed.substr(3, 2)));
        // Requested inside the loop because the zone holds only for this round; the scope restores
        // the old one at its end.
        const wbem::CIMInstanceArray cs = engine->enumInstancesA(NS, "TOVIK_ComputerSystem");
        ASSERT_EQ(cs.size(), 1U);
        EXPECT_EQ(std::string(cs[0].getPropertyValue("CurrentTimeZone").toString().c_str()),
                  std::to_string(minutes));
    }

    // The computer against the SMBIOS system entry of the fixture's tables
    // (maker "Acme Computers", product "Model 7" of version "Rev B", serial
    // "CZ1234XYZ") and the eight
    // processors of its cpuinfo.
    const wbem::CIMInstanceArray computer = engine->enumInstancesA(NS, "TOVIK_ComputerSystem");
    ASSERT_EQ(computer.size(), 1U);
    // Model joins two fields of the system entry, product and version, with " - " between them.
    // The processor count comes from cpuinfo and not from the SMBIOS tables.
    const struct
    {
        const char* property;
        const char* value;
    } system[] = {
        {"Manufacturer", "Acme Computers"},
        {"Model", "Model 7 - Rev B"},
        {"SerialNumber", "CZ1234XYZ"},
        {"NumberOfProcessors", "8"},
        {"Status", "OK"},
    };
    for (const auto& c : system)
        EXPECT_EQ(std::string(computer[0].getPropertyValue(c.property).toString().c_str()), c.value)
            << c.property;

    // A process of a shell (15711): every value against its stat file
    // ("15713 (sleep) S 15711 15713 15713 34816 ..."), its status file (Uid
    // 0) and cmdline, its exe link, and the ps line printed with it
    // ("root 15713 15711 15713 15713 S pts/0 sleep 404").
    const wbem::CIMInstance p = onlyInstance(engine, "TOVIK_Process", "Handle", "15713");
    // The terminal is stored as one number: 34816 = 136 * 256 + 0, so major 136 and minor 0, which
    // is pts/0. For this process the group and the session are both 15713, so a swap of the two
    // would go unnoticed here; the detached process below covers that.
    const struct
    {
        const char* property;
        const char* value;
        const char* truth;
    } process[] = {
        {"Handle", "15713", "stat: pid"},
        {"Name", "sleep", "stat: comm"},
        {"ParentProcessID", "15711", "stat: ppid; ps: PPID"},
        {"ProcessGroupID", "15713", "stat: pgrp; ps: PGID"},
        {"ProcessSessionID", "15713", "stat: session; ps: SESS"},
        {"ProcessTTY", "pts/0", "stat: tty_nr 34816 (136, 0); ps: TT"},
        {"UserName", "root", "status: Uid 0; ps: USER"},
        {"RealUserID", "0", "status: Uid"},
        {"ExecutionState", "4", "stat: S, blocked"},
        {"IsDaemon", "false", "a terminal: no daemon"},
        {"ModulePath", "/usr/bin/sleep", "the exe link"},
        {"StartTicks", "1423821", "stat: starttime"},
        {"CreationClassName", "TOVIK_Process", "the class"},
        {"CSCreationClassName", "TOVIK_ComputerSystem", "the system's class"},
    };
    for (const auto& c : process)
    {
        SCOPED_TRACE(std::string(c.property) + ": " + c.truth);
        EXPECT_EQ(std::string(p.getPropertyValue(c.property).toString().c_str()), c.value);
    }
    base::StringArray words;
    p.getPropertyValue("Parameters").get(words);
    EXPECT_EQ(words, (base::StringArray{"sleep", "404"})) << "cmdline";
    // A process whose group, session and parent all differ, with no
    // terminal: stat "15696 (sleep) S 1 15691 588 0 ..."; ps "root 15696 1
    // 15691 588 S ? sleep 401".
    const wbem::CIMInstance detached = onlyInstance(engine, "TOVIK_Process", "Handle", "15696");
    // Parent 1, group 15691 and session 588 are three different numbers, so reading one stat field
    // in place of a neighbour fails at least one of these lines.
    EXPECT_EQ(std::string(detached.getPropertyValue("ParentProcessID").toString().c_str()), "1");
    EXPECT_EQ(std::string(detached.getPropertyValue("ProcessGroupID").toString().c_str()), "15691");
    EXPECT_EQ(std::string(detached.getPropertyValue("ProcessSessionID").toString().c_str()), "588");
}

// No two instances of a class share an object path: a second instance with
// the path of another would replace it at the site (regression: /dev/pts and
// /dev/shm mounted twice gave two logical disks with one path).
TEST_F(HardwareProviders, NoTwoInstancesShareAPath)
{
    for (const wbem::String& cls : engine->enumClassNamesA(NS, ""))
    {
        // The namespace may hold classes other than the providers' own; the prefix picks those to
        // check. A hardware class added to the schema later is covered without a change here.
        if (!base::String(cls).startsWith("TOVIK_")) continue;
        SCOPED_TRACE(cls);
        // Equal paths stay side by side in a multiset, so count gives the number of instances that
        // share one. A duplicated path is reported once for each copy.
        std::multiset<std::string> paths;
        for (const wbem::CIMObjectPath& p : engine->enumInstanceNamesA(NS, cls))
            paths.insert(p.toString().c_str());
        for (const std::string& p : paths) EXPECT_EQ(paths.count(p), 1U) << p;
    }
}

TEST_F(HardwareProviders, KeysAreTheSameForNamesAndFullRequests)
{
    // Regression: the operating system's Name held the host name for names
    // and the distribution's name for instances, so getInstance never found
    // a path from enumInstanceNames; the enclosure's Tag, written only for
    // full requests, cannot be a key for the same reason.
    for (const char* cls : {"TOVIK_OperatingSystem", "TOVIK_SystemEnclosure"})
    {
        SCOPED_TRACE(cls);
        const wbem::CIMObjectPathArray names = engine->enumInstanceNamesA(NS, cls);
        ASSERT_EQ(names.size(), 1U);
        // The path goes back to the provider exactly as the names request gave it, the way a
        // client would use it.
        EXPECT_FALSE(engine->getInstance(NS, names[0]).isNull());
        // The keys of a path from a names request must all have values, and Tag must not be among
        // them. A key filled in for full requests alone would be null here.
        for (const wbem::CIMProperty& k : names[0].getKeys())
        {
            EXPECT_FALSE(k.getValue().isNull()) << k.getName().toString();
            EXPECT_NE(k.getName().toString(), "Tag");
        }
    }
    // All keys but DeviceID are right for this machine, including the real host name, so the
    // refusal can only come from the id. The machine has eight processors, far fewer than cpu99
    // would need.
    wbem::CIMObjectPath missing("TOVIK_Processor", NS);
    missing.setKeyValue("SystemCreationClassName",
                        wbem::CIMValue(base::String("TOVIK_ComputerSystem")));
    missing.setKeyValue("SystemName", wbem::CIMValue(TOVIKNS2::getMyHostname()));
    missing.setKeyValue("CreationClassName", wbem::CIMValue(base::String("TOVIK_Processor")));
    missing.setKeyValue("DeviceID", wbem::CIMValue(base::String("cpu99")));
    try
    {
        engine->getInstance(NS, missing);
        // Reached only when no exception was thrown. An exception of another type is not caught
        // here and fails the test by itself.
        ADD_FAILURE() << "found cpu99";
    }
    catch (const wbem::CIMException& e)
    {
        EXPECT_EQ(e.getErrNo(), wbem::CIMException::NOT_FOUND);
    }
}

TEST_F(HardwareProviders, MemoryAmountsSaturateInsteadOfWrapping)
{
    // Regression: the amounts were cut to 32 bits and summed in 32 bits, so
    // 6 TiB of memory read as 2 TiB and the virtual sum wrapped past 0.
    const std::string meminfo = hardware_providers_test::fixtureText("proc/meminfo-vm");
    // 6442450944 kB is 6 TiB; cut to 32 bits it would read 2147483648 kB, 2 TiB. The other large
    // amounts are 4294967295, the biggest unsigned 32-bit number, so any addition to them
    // overflows. There is no MemAvailable line, and the expected available sum is made of MemFree
    // and SwapFree.
    machine->host().file("/proc/meminfo",
                         "MemTotal:       6442450944 kB\nMemFree:        "
                         "4294967295 kB\nSwapTotal:      4294967295 kB\n"
                         "SwapFree:       1 kB\n");
    const wbem::CIMInstanceArray got =
        engine->enumInstancesA(NS, "TOVIK_LogicalMemoryConfiguration");
    // Put back before the first ASSERT, which would otherwise leave 6 TiB of memory to the
    // remaining tests.
    machine->host().file("/proc/meminfo", meminfo);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].getPropertyValue("TotalPhysicalMemory").toString(), "4294967295");
    EXPECT_EQ(got[0].getPropertyValue("TotalPageFileSpace").toString(), "4294967295");
    // The sum of total memory and swap is beyond 32 bits as well and must stop at the same limit
    // as its parts.
    EXPECT_EQ(got[0].getPropertyValue("TotalVirtualMemory").toString(), "4294967295");
    EXPECT_EQ(got[0].getPropertyValue("AvailableVirtualMemory").toString(), "4294967295")
        << "4294967295 + 1 does not wrap to 0";
}

TEST_F(HardwareProviders, EnumerationsAtTheSameTimeGiveWhatOneAtATimeGives)
{
    // The providers keep no state between calls (the service table is
    // constant data built at load): four threads at once see what one sees.
    for (const char* cls : {"TOVIK_Service", "TOVIK_LogicalDisk", "TOVIK_NetworkAdapter"})
    {
        SCOPED_TRACE(cls);
        // The answer of a single request is the measure for the four parallel ones.
        const wbem::CIMInstanceArray alone = engine->enumInstancesA(NS, cls);
        // Sized in advance: each thread writes to an element of its own, so no lock is needed, and
        // the vector does not grow while references into it are in use.
        std::vector<wbem::CIMInstanceArray> got(4);
        std::vector<std::thread> threads;
        threads.reserve(got.size());
        for (auto& g : got)
            threads.emplace_back([&g, cls] { g = engine->enumInstancesA(NS, cls); });
        // The joins come before the comparison, so no result is read while a thread may still be
        // writing it. An exception that left a thread's function would end the whole test program.
        for (auto& t : threads) t.join();
        for (const auto& g : got) EXPECT_EQ(g, alone);
    }
}

TEST(PollInterval, TextGivesSecondsOrTheDefault)
{
    // The logger writes to this appender directly, so the test can look at the messages without
    // touching the process-wide log.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::Logger logger("tovik.prov.Process", base::LogAppenderRef(log));
    // A null message means that the text is accepted silently. A rejected text gives 60 whatever
    // was wrong with it; a negative number has a message of its own, while 99999999999, above
    // 2147483647, counts as bad like letters do.
    const struct
    {
        const char* text;
        base::Int32 seconds;
        const char* logged;
        const char* why;
    } cases[] = {
        {"30", 30, nullptr, "a number of seconds"},
        {" 1 ", 1, nullptr, "white space around it"},
        {"0", 0, nullptr, "0: no polling"},
        {"-5", 60, "is negative: -5", "a negative interval would reach the engine"},
        {"5s", 60, "is bad", "letters"},
        {"", 60, "is bad", "empty"},
        {"99999999999", 60, "is bad", "beyond a signed 32-bit number"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Messages of the previous row would otherwise satisfy this row's check or break its
        // demand for an empty log.
        log->clear();
        EXPECT_EQ(TOVIKNS2::pollIntervalSeconds(c.text, logger), c.seconds);
        if (c.logged)
        {
            EXPECT_TRUE(log->hasMessage(c.logged)) << log->messages().size();
            EXPECT_TRUE(log->hasMessage("Using default poll interval (60 seconds)"));
        }
        else
        {
            EXPECT_TRUE(log->messages().empty());
        }
    }
}

// A provider of the test's own class on the frame: records 1 to 4, the
// second one failing, the third one without its key.
class Test_Frame : public TOVIKNS2::HardwareProvider
{
public:
    // One C++ class serves two CIM classes, chosen by the flag: a list with faulty records, or a
    // source that fails altogether. The last argument names the key property, which lets the frame
    // notice a record without it.
    explicit Test_Frame(bool failAll = false)
        : HardwareProvider(failAll ? "Test_FrameBroken" : "Test_Frame", "test.frame", {"Id"}),
          m_failAll(failAll)
    {
    }

private:
    void collect(TOVIKNS2::Enumeration& e) const override
    {
        // Thrown outside each(), so no record can be skipped to go on: the whole enumeration
        // fails, and the frame turns this into a CIM error.
        if (m_failAll) throw std::runtime_error("the source is gone");
        // each() runs the callback for one record at a time and catches what it throws, logging
        // the text "the test list" with the reason. Record 2 is lost that way and records 3 and 4
        // are still visited.
        e.each(base::Array<int>{1, 2, 3, 4}, "the test list",
               [&](int n)
               {
                   if (n == 2) throw std::runtime_error("record 2 is malformed");
                   wbem::CIMInstance i = e.instance();
                   // Record 3 gets no Id but raises no error. The frame itself has to find the
                   // missing key and drop the record, with a message different from that of record
                   // 2.
                   if (n != 3) TOVIKNS2::setProperty(i, "Id", base::String(base::Format("r%1", n)));
                   // all() tells a request for full instances from one for names. Keys have to be
                   // set in both cases, other properties in the first alone.
                   if (e.all()) TOVIKNS2::setProperty(i, "Note", base::String("full"));
                   return i;
               });
    }
    bool m_failAll;
};

TEST(HardwareProviderFrame, OneBadRecordIsSkippedAndErrorsBecomeCIMErrors)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    // Sends the process's log messages to the appender while the test runs. It is declared before
    // the engine, so it is still in force when the engine is destroyed.
    const base::LogAppenderScope scope{base::LogAppenderRef(log)};
    // Without a provider directory in its options, this engine gets its two providers by hand
    // below.
    wbem::CIMOMEngineRef engine(new wbem::CIMOMEngine());
    engine->createNameSpace(NS);
    install(engine,
            base::FileSystem::getFileContents(testsupport::testPath("WEXCM_SOURCE_DIR") +
                                              "/schema/cim/qualifiers.mof"),
            "q");
    // The class names must equal those that Test_Frame passes to its base, and Id must be the key
    // here as it is there.
    install(engine,
            "class Test_Frame { [Key] string Id; string Note; };\n"
            "class Test_FrameBroken { [Key] string Id; };\n",
            "frame");
    engine->addProvider("test_frame", wbem::CppProviderBaseIFCRef(new Test_Frame()));
    engine->addProvider("test_frame_broken", wbem::CppProviderBaseIFCRef(new Test_Frame(true)));

    const wbem::CIMInstanceArray all = engine->enumInstancesA(NS, "Test_Frame");
    // Four records less the malformed one and the one without a key. Fatal, since the next line
    // reads the second element.
    ASSERT_EQ(all.size(), 2U) << "records 1 and 4 are served";
    EXPECT_EQ(all[1].getPropertyValue("Id").toString(), "r4");
    // The names request meets the same two faulty records and has to drop them as well, or it
    // would offer paths that lead nowhere.
    EXPECT_EQ(engine->enumInstanceNamesA(NS, "Test_Frame").size(), 2U);
    EXPECT_TRUE(
        log->hasMessage("Test_Frame: skipping a record of the test list: record 2 is "
                        "malformed",
                        base::E_ERROR_LEVEL));
    EXPECT_TRUE(
        log->hasMessage("Test_Frame: skipping a record of the test list: no value for "
                        "the key Id",
                        base::E_ERROR_LEVEL));
    // The path is made from an instance already served. Note is filled in for full requests alone,
    // so its value shows that fetching one instance asks the provider for everything.
    EXPECT_EQ(engine->getInstance(NS, wbem::CIMObjectPath(NS, all[0]))
                  .getPropertyValue("Note")
                  .toString(),
              "full");

    // Returns the error number and the message of a call. A call that raises nothing gives SUCCESS
    // and an empty text, so that a missing error fails the comparison instead of passing unseen.
    const auto errorOf = [&](const std::function<void()>& f)
    {
        try
        {
            f();
        }
        catch (const wbem::CIMException& e)
        {
            return std::make_pair(e.getErrNo(), std::string(e.getMessage()));
        }
        return std::make_pair(wbem::CIMException::SUCCESS, std::string());
    };
    // r2 is the record whose reading fails. Asking for it gives NOT_FOUND, as for an id that does
    // not exist, because the frame has skipped it before the comparison.
    wbem::CIMObjectPath r2("Test_Frame", NS);
    r2.setKeyValue("Id", wbem::CIMValue(base::String("r2")));
    EXPECT_EQ(errorOf([&] { engine->getInstance(NS, r2); }).first, wbem::CIMException::NOT_FOUND);
    // The test's provider implements collect and nothing that changes data, so a deletion is
    // refused by the frame even for a record that cannot be found.
    EXPECT_EQ(errorOf([&] { engine->deleteInstance(NS, r2); }).first,
              wbem::CIMException::NOT_SUPPORTED);
    const auto broken = errorOf([&] { engine->enumInstancesA(NS, "Test_FrameBroken"); });
    // A standard exception reaches the client as FAILED, with the class name and the original
    // reason in its text.
    EXPECT_EQ(broken.first, wbem::CIMException::FAILED);
    EXPECT_NE(broken.second.find("Test_FrameBroken: enumeration failed: the source is gone"),
              std::string::npos)
        << broken.second;
    engine->shutdown();
}

TEST_F(HardwareProviders, DevicesNamedAlikeGetPathsOfTheirOwn)
{
    // Regression: two keyboard sections of one identifier (two "Power
    // Button" devices) and a "<default monitor>" on each screen gave two
    // instances with one object path each; the first keeps its id, so the
    // path a site has stored for it stays.
    const std::string conf = hardware_providers_test::fixtureText("xorg/xorg.conf");
    // Both original texts are kept for the restoration below.
    const std::string log = hardware_providers_test::fixtureText("xorg/Xorg.dualhead.log");
    const std::string button =
        "Section \"InputDevice\"\n\tIdentifier \"Power Button\"\n"
        "\tDriver \"kbd\"\nEndSection\n";
    std::string defaults = log;
    // Replaces the first place where each quoted name occurs. The quotes are part of the search,
    // so a longer name containing the same words is not hit. The log must contain both names,
    // because replace throws when find has found nothing.
    for (const char* name : {"\"Left Monitor\"", "\"Right Monitor\""})
        defaults.replace(defaults.find(name), std::string(name).size(), "\"<default monitor>\"");
    // Three sections of one name, not two, show that the number goes on counting: the second
    // becomes "#2" and the third "#3".
    machine->host().file("/etc/X11/xorg.conf", conf + button + button + button);
    machine->host().file("/var/log/Xorg.0.log", defaults);
    // Keeps the order of the answer, because which device keeps the plain name is part of what is
    // checked.
    const auto ids = [](const char* cls)
    {
        std::vector<std::string> got;
        for (const wbem::CIMObjectPath& p : engine->enumInstanceNamesA(NS, cls))
            got.push_back(p.getKey("DeviceID").getValue().toString().c_str());
        return got;
    };
    const std::vector<std::string> keyboards = ids("TOVIK_Keyboard");
    const std::vector<std::string> monitors = ids("TOVIK_DesktopMonitor");
    // Full instances are fetched as well, since names and instances come from separate requests
    // and have to number the devices alike.
    const wbem::CIMInstanceArray second = engine->enumInstancesA(NS, "TOVIK_DesktopMonitor");
    // All three requests are done, so the files go back before anything is compared and a failure
    // leaves the machine as it was.
    machine->host().file("/etc/X11/xorg.conf", conf);
    machine->host().file("/var/log/Xorg.0.log", log);
    EXPECT_EQ(keyboards, (std::vector<std::string>{"Keyboard0", "Power Button", "Power Button #2",
                                                   "Power Button #3"}));
    // The numbers belong to one class: the monitors start again at the plain name although the
    // keyboards have used "#2" already.
    EXPECT_EQ(monitors, (std::vector<std::string>{"<default monitor>", "<default monitor> #2"}));
    ASSERT_EQ(second.size(), 2U);
    EXPECT_EQ(second[1].getPropertyValue("DeviceID").toString(), "<default monitor> #2")
        << "full instances carry the same ids";
}

// The domain role against every name a workgroup goes by: an empty domain,
// "MYGROUP" and "WORKGROUP" exactly are a standalone machine (0); the same
// names in another letter case or one character longer or shorter, and any
// other name, a member of a domain (1). The name is the first line that
// dnsdomainname prints here (no Samba file, no AD tool).
TEST_F(HardwareProviders, DomainRoleOfEveryWorkgroupName)
{
    // A pair of near misses surrounds each accepted name, so a comparison that ignored letter
    // case, or looked at the beginning of the name alone, would fail at least one row. The newline
    // belongs to the tool's output and must not appear in the domain.
    const struct
    {
        const char* printed;
        const char* domain;  // "" = no Domain property
        const char* role;
    } cases[] = {
        {"", "", "0"},
        {"MYGROUP\n", "MYGROUP", "0"},
        {"WORKGROUP\n", "WORKGROUP", "0"},
        {"workgroup\n", "workgroup", "1"},
        {"mygroup\n", "mygroup", "1"},
        {"Workgroup\n", "Workgroup", "1"},
        {"WORKGROUPS\n", "WORKGROUPS", "1"},
        {"WORKGROU\n", "WORKGROU", "1"},
        {"MYGROUP2\n", "MYGROUP2", "1"},
        {"example.org\n", "example.org", "1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string("dnsdomainname prints \"") + c.printed + "\"");
        // The fake tool is written anew for each row. Clearing the caches has to follow, or the
        // request would answer with the domain of the row before.
        machine->host().tool("/bin/dnsdomainname", c.printed);
        TOVIKNS2::clearPassCaches();  // the domain is read once a pass
        const wbem::CIMInstanceArray cs = engine->enumInstancesA(NS, "TOVIK_ComputerSystem");
        ASSERT_EQ(cs.size(), 1U);
        const wbem::CIMValue domain = cs[0].getPropertyValue("Domain");
        // A null domain becomes the empty text that the table uses for it, so one comparison
        // serves both kinds of row.
        EXPECT_EQ(domain.isNull() ? std::string() : std::string(domain.toString().c_str()),
                  c.domain);
        EXPECT_EQ(std::string(cs[0].getPropertyValue("DomainRole").toString().c_str()), c.role);
    }
    // The fixture machine is built without this tool, so it is taken away again for the tests that
    // come after.
    std::filesystem::remove(machine->host().root() + "/bin/dnsdomainname");
}
}  // namespace

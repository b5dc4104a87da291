// The 26 plug-ins in the real cimomd on this machine: every one registers,
// every class agrees on names, instances and get over the object manager's
// socket, wbemcli shows them on the loopback TCP listener, and the process
// indications reach a CIM-XML listener.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Timeout.h"
#include "e2e_cimomd_helper.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/TestPaths.h"
#include "support/Wbemcli.h"
#include "wbem/CIMXMLListener.h"
#include "wbem/ClientCIMOMHandleConnectionPool.h"
#include "wbem/ConfigOpts.h"

namespace
{
// The namespace the plug-ins' schema is compiled into by SetUp(), and the one that the requests of
// both tests go to.
const wbem::String NS("root/cimv2");

// The classes and their plug-ins, in the order of the deliverables.
const std::pair<const char*, const char*> PLUGINS[] = {
    {"TOVIK_DiskDrive", "tovik_disk_drive"},
    {"TOVIK_Process", "tovik_process"},
    {"TOVIK_CDROMDrive", "tovik_cdrom_drive"},
    {"TOVIK_OperatingSystem", "tovik_operating_system"},
    {"TOVIK_VideoController", "tovik_video_controller"},
    {"TOVIK_NetworkAdapterConfiguration", "tovik_network_adapter_configuration"},
    {"TOVIK_DesktopMonitor", "tovik_desktop_monitor"},
    {"TOVIK_PointingDevice", "tovik_pointing_device"},
    {"TOVIK_Service", "tovik_service"},
    {"TOVIK_SoundDevice", "tovik_sound_device"},
    {"TOVIK_NetworkAdapter", "tovik_network_adapter"},
    {"TOVIK_Keyboard", "tovik_keyboard"},
    {"TOVIK_POTSModem", "tovik_pots_modem"},
    {"TOVIK_TapeDrive", "tovik_tape_drive"},
    {"TOVIK_LogicalDisk", "tovik_logical_disk"},
    {"TOVIK_ParallelPort", "tovik_parallel_port"},
    {"TOVIK_BIOS", "tovik_bios"},
    {"TOVIK_ComputerSystem", "tovik_computer_system"},
    {"TOVIK_SCSIController", "tovik_scsi_controller"},
    {"TOVIK_Processor", "tovik_processor"},
    {"TOVIK_USBController", "tovik_usb_controller"},
    {"TOVIK_SystemEnclosure", "tovik_system_enclosure"},
    {"TOVIK_IDEController", "tovik_ide_controller"},
    {"TOVIK_DiskPartition", "tovik_disk_partition"},
    {"TOVIK_LogicalMemoryConfiguration", "tovik_logical_memory_configuration"},
    {"TOVIK_MotherboardDevice", "tovik_motherboard_device"},
};

// Each test gets a daemon of its own. SetUp() only prepares the configuration and the repository;
// the test then adds what it needs, starts the daemon and calls connect(), in that order.
class HardwareInCimomd : public ::testing::Test
{
protected:
    // Declared before the client, so the client is destroyed first, while the daemon object still
    // exists.
    e2e::CimomdProcess daemon;
    // Empty until connect() has run.
    wbem::ClientCIMOMHandleRef client;
    int port = -1;
    const std::string password = testsupport::randomPassword();

    void SetUp() override
    {
        // A skip in SetUp() also keeps the test body from running, so the bodies can rely on a
        // built daemon.
        if (e2e::cimomdBinary().empty()) GTEST_SKIP() << "cimomd is not built";
        // Puts the daemon's system paths below its own temporary folder, where writeTovikConfig()
        // places the configuration and the second test its socket.
        daemon.systemRoot = daemon.root();
        port = testsupport::freeLoopbackPort();
        daemon.config["cimomd.http_port"] = std::to_string(port);
        daemon.config["cimomd.http_user"] = "admin";
        daemon.config["cimomd.http_password"] = password;
        const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
        // Compiled into the repository before any daemon runs on it. The qualifiers lead the list
        // because the declarations in the other files use them.
        mofcomp("root/cimv2",
                {schema + "cim/qualifiers.mof", schema + "cim/indications.mof",
                 schema + "cim/subscriptions.mof", schema + "hardware-inventory.mof"});
    }
    // REQUIRES: the daemon has started, since its socket is opened by path. Requests go over this
    // socket; the TCP port serves wbemcli.
    void connect()
    {
        client = wbem::ClientCIMOMHandleConnectionPool(1).getConnection(
            ("unix:" + daemon.socketPath()).c_str());
        // Bounds the wait on the daemon, so that one that hangs fails the test and doesn't block
        // it for good.
        client->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(60));
    }
    // Runs the MOF compiler straight on the repository folder, so it must be called before
    // daemon.start(). The files are compiled in the order given.
    void mofcomp(const char* ns, const std::vector<std::string>& files)
    {
        std::string command = std::string("'") + testsupport::testPath("CIMOM_MOFCOMP") + "' -r '" +
                              daemon.repositoryPath() + "' -n " + ns;
        for (const std::string& f : files) command += " '" + f + "'";
        const testsupport::CommandResult r =
            testsupport::runCommand(command, std::chrono::seconds(60));
        // ASSERT leaves only this function. Called from SetUp(), the failure also keeps the test
        // body from running; called from a body, it is recorded and the body goes on.
        ASSERT_TRUE(r.ok()) << command << "\n" << r.output << r.errorOutput;
    }
    void writeTovikConfig(const std::string& text)
    {
        const std::string folder = daemon.root() + "/etc/opt/brindle/wexcm";
        std::filesystem::create_directories(folder);
        // The temporary stream replaces the old text and closes at the end of the statement, so
        // the file is complete before the daemon is started.
        std::ofstream(folder + "/tovikcommon.conf") << text;
    }
};

// Makes the object path of an instance from the keys its class declares, with the values the
// instance holds. The class must therefore be the full definition, with its key properties.
wbem::CIMObjectPath pathOf(const wbem::CIMClass& cls, const wbem::CIMInstance& inst)
{
    wbem::CIMObjectPath p(wbem::CIMName(cls.getName()), NS);
    for (const wbem::CIMProperty& k : cls.getKeys())
        p.setKeyValue(k.getName(), inst.getPropertyValue(k.getName()));
    return p;
}

// Takes the daemon's log first, then each class through names, instances, get and wbemcli, and at
// the end compares the disks with lsblk and looks up the daemon's own process.
TEST_F(HardwareInCimomd, EveryPluginRegistersAndEveryClassAgreesOnThisMachine)
{
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    connect();
    const std::string log = daemon.logText();
    for (const auto& [cls, plugin] : PLUGINS)
        EXPECT_NE(log.find(std::string("provider ") + plugin + " registered"), std::string::npos)
            << plugin;
    // The loop above knows only the plug-ins of the table; this also catches any other file in the
    // plug-in folder that was passed over.
    EXPECT_EQ(log.find("skipping plug-in"), std::string::npos) << log;

    // wbemcli is optional: without it the classes are still checked over the socket.
    const bool haveWbemcli = !testsupport::runOutput("command -v wbemcli").empty();
    const testsupport::Wbemcli wbemcli(port, "admin", password, daemon.root());
    for (const auto& [cls, plugin] : PLUGINS)
    {
        // The modem probe talks to the machine's serial ports; no test opens
        // a real one (the fixture machine has none, so its class is served
        // empty in-process).
        if (std::string(cls) == "TOVIK_POTSModem") continue;
        SCOPED_TRACE(cls);
        const wbem::CIMClass c = client->getClass(NS, cls);
        // The process list changes between two calls: its instances are
        // checked one by one, the other classes as a whole. The machine can
        // change under those too (another program mounts or unmounts a file
        // system between the two enumerations): a class agrees when its
        // names and instances agree in one of three tries.
        const bool changing =
            std::string(cls) == "TOVIK_Process" || std::string(cls) == "TOVIK_Service";
        // Declared outside the loop because the checks below use the result of the last try.
        wbem::CIMInstanceArray all;
        // Paths are compared as sets of texts, so the order in which the two calls list them
        // doesn't matter.
        std::set<std::string> fromNames, fromInstances;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            all = client->enumInstancesA(NS, cls);
            const wbem::CIMObjectPathArray names = client->enumInstanceNamesA(NS, cls);
            // Without this, paths of an earlier try would remain and a later one could never
            // agree.
            fromNames.clear();
            fromInstances.clear();
            for (const wbem::CIMObjectPath& p : names) fromNames.insert(p.toString().c_str());
            for (const wbem::CIMInstance& inst : all)
                fromInstances.insert(pathOf(c, inst).toString().c_str());
            // For processes and services one round is enough, as their two sets are never
            // compared.
            if (changing || fromNames == fromInstances) break;
        }
        for (const wbem::CIMInstance& inst : all)
        {
            for (const wbem::CIMProperty& k : c.getKeys())
                EXPECT_TRUE(inst.propertyHasValue(k.getName())) << k.getName().toString();
            if (!changing)
            {
                // The path made from the enumerated instance must lead back to an instance. Left
                // out for the changing classes, where a process may have ended since it was
                // listed.
                EXPECT_FALSE(client->getInstance(NS, pathOf(c, inst)).isNull());
            }
        }
        if (!changing)
        {
            EXPECT_EQ(fromNames, fromInstances);
        }
        if (!haveWbemcli) continue;
        const std::string ei = wbemcli.output({"ei", "cimomd/root/cimv2:" + std::string(cls)},
                                              std::chrono::seconds(60));
        // wbemcli's error messages begin this way, so their absence means that the request was
        // answered.
        EXPECT_EQ(ei.find("wbemcli: Cim"), std::string::npos) << ei;
        if (!all.empty())
        {
            // An instance is printed with its path, the class name followed by a dot and the keys.
            // A class without instances prints none, hence the condition.
            EXPECT_NE(ei.find(std::string(cls) + "."), std::string::npos) << ei;
        }
    }
    // Every whole disk the kernel lists is a disk drive, its size in bytes
    // as lsblk gives it (virtio and NVMe disks included).
    const std::string lsblk =
        testsupport::runOutput("lsblk -b -d -n -o NAME,SIZE,TYPE 2>/dev/null");
    // Each line has three fields, such as "sda 1048576 disk": -d leaves out partitions and -b
    // gives plain bytes, without units. If lsblk is missing, the output is empty and the loop
    // makes no round.
    std::istringstream disks(lsblk);
    std::string name, size, type;
    while (disks >> name >> size >> type)
    {
        // RAM-backed devices (zram, brd) are no drives, nor an empty device
        // (an unconnected network block device).
        if (type != "disk" || size == "0" || name.rfind("loop", 0) == 0 ||
            name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0)
            continue;
        SCOPED_TRACE(name);
        bool found = false;
        for (const wbem::CIMInstance& d : client->enumInstancesA(NS, "TOVIK_DiskDrive"))
        {
            // DeviceID is the kernel's bare name, as lsblk prints it, without "/dev/".
            if (std::string(d.getPropertyValue("DeviceID").toString().c_str()) != name) continue;
            found = true;
            EXPECT_EQ(std::string(d.getPropertyValue("Size").toString().c_str()), size);
        }
        EXPECT_TRUE(found) << lsblk;
    }

    // cimomd's own process, found by its path.
    wbem::CIMObjectPath self;
    // Handle is the process id in decimal, so it is compared with the daemon's pid as text.
    for (const wbem::CIMInstance& p : client->enumInstancesA(NS, "TOVIK_Process"))
        if (p.getPropertyValue("Handle").toString() == std::to_string(daemon.pid()).c_str())
            self = pathOf(client->getClass(NS, "TOVIK_Process"), p);
    // The class name is still empty if no process matched; stopping here keeps an empty path from
    // being asked for.
    ASSERT_FALSE(self.getClassName().empty());
    EXPECT_EQ(client->getInstance(NS, self).getPropertyValue("Name").toString(), "cimomd");
}

// Records every process indication: "<class> <Name> <UserName>" by handle.
class ProcessRecorder : public wbem::CIMListenerCallback
{
public:
    // Guards seen, which the listener fills while the test waits on cond and reads it.
    std::mutex mutex;
    std::condition_variable cond;
    // A multimap keeps equal keys in the order they were inserted, so of() gives the events of one
    // process in the order they arrived.
    std::multimap<std::string, std::string> seen;

    // REQUIRES: mutex held.
    std::vector<std::string> of(const std::string& handle) const
    {
        std::vector<std::string> out;
        for (auto [it, end] = seen.equal_range(handle); it != end; ++it) out.push_back(it->second);
        return out;
    }

protected:
    void doIndicationOccurred(wbem::CIMInstance& indication, const wbem::String&) override
    {
        wbem::CIMInstance source;
        // The process is an instance embedded in the indication; its properties can be read only
        // after it has been taken out.
        indication.getPropertyValue("SourceInstance").get(source);
        // Taken after the unpacking, so the lock covers just the change to seen.
        std::lock_guard<std::mutex> lock(mutex);
        seen.emplace(source.getPropertyValue("Handle").toString().c_str(),
                     std::string(indication.getClassName().c_str()) + " " +
                         source.getPropertyValue("Name").toString().c_str() + " " +
                         source.getPropertyValue("UserName").toString().c_str());
        cond.notify_all();
    }
};

// count: how often text occurs in the daemon's log.
std::size_t count(const std::string& log, const std::string& text)
{
    std::size_t n = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// Subscribes to the creation and deletion of processes named sleep, waits until polling is under
// way, then starts one such child and follows it to its end.
TEST_F(HardwareInCimomd, AStartedAndEndedProcessGivesOneCreationAndOneDeletion)
{
    const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema/";
    // A second namespace with a schema of its own, there for the check at the end that the process
    // class is polled in root/cimv2 alone.
    mofcomp("kovo", {schema + "cim/qualifiers.mof", schema + "cim/indications.mof",
                     schema + "cim/subscriptions.mof", schema + "daemon-listener.mof"});
    // One second between polls; the child must live longer than that to be seen. Written before
    // the start, so that the daemon has it from the beginning.
    writeTovikConfig("METERING_POLL_INTERVAL = 1\n");
    ASSERT_TRUE(daemon.start()) << daemon.lastError;
    connect();

    // The path as the daemon sees it, relative to its system root. The handler is given this one,
    // while the listener below, running outside that root, opens the same file with daemon.root()
    // in front.
    const std::string destination = "/var/opt/brindle/wexcm/metering.socket";
    std::filesystem::create_directories(daemon.root() + "/var/opt/brindle/wexcm");
    // The plain pointer is for reading the records; cb owns the object, so recorder is valid only
    // as long as cb or the listener holds it.
    auto* recorder = new ProcessRecorder;
    wbem::CIMListenerCallbackRef cb(recorder);
    wbem::ConfigFile::ConfigMap items;
    wbem::ConfigFile::setConfigItem(items, wbem::ConfigOpts::HTTP_SERVER_HTTP_PORT_opt, "-1");
    wbem::ConfigFile::setConfigItem(items, wbem::ConfigOpts::HTTP_SERVER_USE_UDS_opt, "true");
    wbem::ConfigFile::setConfigItem(items, wbem::ConfigOpts::HTTP_SERVER_UDS_FILENAME_opt,
                                    (daemon.root() + destination).c_str());
    wbem::CIMXMLListener listener(items, cb);
    // Fills the properties that handler and filters have in common. The class name is used twice,
    // as the instance's class and as CreationClassName.
    const auto named = [&](const char* cls, const std::string& name)
    {
        wbem::CIMInstance i{wbem::CIMName(cls)};
        i.setProperty("SystemCreationClassName",
                      wbem::CIMValue(wbem::String("CIM_ComputerSystem")));
        i.setProperty("SystemName", wbem::CIMValue(wbem::String("localhost")));
        i.setProperty("CreationClassName", wbem::CIMValue(wbem::String(cls)));
        i.setProperty("Name", wbem::CIMValue(wbem::String(name.c_str())));
        return i;
    };
    wbem::CIMInstance handler = named("CIM_IndicationHandlerCIMXML", "metering");
    handler.setProperty(
        "Destination",
        wbem::CIMValue(wbem::String(("unix:" + destination + ":/metering").c_str())));
    // Created before the subscriptions, since both refer to it by this path.
    const wbem::CIMObjectPath hp = client->createInstance(NS, handler);
    for (const char* event : {"CIM_InstCreation", "CIM_InstDeletion"})
    {
        // The filter is named after its event, which gives the two filters different keys.
        wbem::CIMInstance filter = named("CIM_IndicationFilter", event);
        // The query narrows by name only, so another sleep on this machine would be reported as
        // well; that is why the records are looked up by the child's handle.
        filter.setProperty(
            "Query", wbem::CIMValue(wbem::String((std::string("select * from ") + event +
                                                  " where SourceInstance ISA 'TOVIK_Process' and "
                                                  "SourceInstance.Name = 'sleep'")
                                                     .c_str())));
        filter.setProperty("QueryLanguage", wbem::CIMValue(wbem::String("wql")));
        wbem::CIMInstance s("CIM_IndicationSubscription");
        s.setProperty("Filter", wbem::CIMValue(client->createInstance(NS, filter)));
        s.setProperty("Handler", wbem::CIMValue(hp));
        client->createInstance(NS, s);
    }

    // The first poll only takes the list in; once a second one has begun,
    // the first is complete and the child is new to the next one.
    const std::string enumerated = "TOVIK_Process::doSimpleEnumInstances";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Ends on the second poll or on the deadline; the assertion after it tells which.
    while (count(daemon.logText(), enumerated) < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_GE(count(daemon.logText(), enumerated), 2U) << "no polling at 1 s";
    // posix_spawn: the child is sleep from its first moment on, so no poll
    // sees it under the test program's name first.
    pid_t child = -1;
    // Three seconds against polls one second apart, so that a poll falls within the child's life.
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("3"), nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    const std::string handle = std::to_string(child);

    std::unique_lock<std::mutex> lock(recorder->mutex);
    // The wait releases the mutex, which lets the callback record. A timeout is no fatal failure,
    // so the child is still waited for below.
    EXPECT_TRUE(recorder->cond.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return recorder->of(handle).size() >= 1; }))
        << "no creation";
    // waitpid() blocks until the child ends; with the mutex held, an indication arriving meanwhile
    // couldn't be recorded.
    lock.unlock();
    int status = 0;
    // Reaps the child. Until then it would stay in the process table as a zombie, and its pid
    // would still be taken.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    lock.lock();
    EXPECT_TRUE(recorder->cond.wait_for(lock, std::chrono::seconds(30),
                                        [&] { return recorder->of(handle).size() >= 2; }))
        << "no deletion";
    // The whole list is compared: a repeated event, a wrong order or another user fails it. The
    // child runs as the user of the test program, so the expected "root" needs the test to run as
    // root.
    EXPECT_EQ(recorder->of(handle), (std::vector<std::string>{"CIM_InstCreation sleep root",
                                                              "CIM_InstDeletion sleep root"}));
    // Released before the shutdown, so that a callback still waiting for the mutex can finish.
    lock.unlock();
    listener.shutdownHttpServer();

    // Read again at the end, to cover the whole time in which the subscriptions were active.
    const std::string log = daemon.logText();
    EXPECT_EQ(log.find("polling TOVIK_Process in kovo"), std::string::npos)
        << "the policy namespaces' filters start no poll of the process class";
    EXPECT_EQ(log.find("indication provider tovik_process refused"), std::string::npos);
}

}  // namespace

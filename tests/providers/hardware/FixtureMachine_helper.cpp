// FixtureMachine_helper.cpp - the fixture computer, file by file.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FixtureMachine.h"
#include "SMBIOSDump.h"
#include "support/ProcessTableFixture.h"
#include "support/TestPaths.h"

namespace hardware_providers_test
{
// Builds the simulated computer from captured texts: the constructor registers the SCSI nodes,
// then places the kernel files, tool outputs and logs below the machine root, and leaves the
// providers' configuration file absent. fixtureText reads a capture whole, for this constructor
// and for tests that replace a file and put it back. setPollInterval writes or removes the one
// file kept below the system root.
std::string fixtureText(const std::string& relative)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + relative);
    std::ostringstream text;
    // A fixture that cannot be opened raises no error here: the result is an empty string, and the
    // simulated file is then empty too.
    text << in.rdbuf();
    return text.str();
}

FixtureMachine::FixtureMachine()
{
    // The numbers are SCSI host, channel and target: the tape's 2, 1, 5 come back as SCSIBus 2,
    // SCSIPort 1 and SCSITargetID 5. They have to agree with the entries of /proc/scsi/scsi placed
    // below.
    m_scsi.node("/dev/sda", 0, 0, 0);
    m_scsi.node("/dev/sg1", 1, 0, 0);
    m_scsi.cdrom("/dev/sg1");
    m_scsi.node("/dev/st0", 2, 1, 5);
    m_scsi.tape("/dev/st0", 0x01);
    m_scsi.node("/dev/sg3", 2, 1, 6);
    StorageHost& h = m_scsi.host();
    h.file("/proc/cpuinfo", fixtureText("proc/cpuinfo-xeon-vm"));
    h.file("/proc/meminfo", fixtureText("proc/meminfo-vm"));
    h.file("/proc/scsi/scsi", fixtureText("storage/scsi-two-hosts.txt"));
    h.file("/proc/scsi/mptspi/0", "ioc0: LSI53C1030 B2, PCI bus 0\nPCI Device: 16\n");
    h.folder("/proc/ide/ide0");
    h.file("/proc/ioports", fixtureText("storage/ioports-virtual-machine.txt"));
    // The partitions of the disk that the fdisk listing describes.
    h.file("/proc/partitions",
           "major minor  #blocks  name\n\n   8        0      65536 sda\n"
           "   8        1      10240 sda1\n   8        2          1 sda2\n"
           "   8        3      33792 sda3\n   8        5       4096 sda5\n"
           "   8        6       4096 sda6\n");
    h.tool("/sbin/fdisk", fixtureText("storage/fdisk-dos-extended.txt"));
    h.file("/etc/mtab", "/dev/vda1 / ext4 rw,relatime 0 0\nproc /proc proc rw 0 0\n");
    h.usage(fixtureText("storage/df-root-ext4.txt"));
    h.script("/sbin/lspci",
             "cat '" + testsupport::testPath("WEXCM_FIXTURE_DIR") + "/lspci/desktop-mb.out'\n");
    h.file("/var/log/Xorg.0.log", fixtureText("xorg/Xorg.dualhead.log"));
    h.file("/etc/X11/xorg.conf", fixtureText("xorg/xorg.conf"));
    h.file("/var/lib/dhcp/dhclient.eth0.leases", fixtureText("dhcp/dhclient.eth0.leases"));
    testsupport::placeProcessTable(testsupport::testPath("WEXCM_FIXTURE_DIR"), h.root());
    h.file("/proc/sys/dev/parport/parport0/modes", "PCSPP,TRISTATE,COMPAT,EPP,ECP\n");
    h.folder("/proc/bus/pci");
    h.tool("/usr/sbin/hwinfo", fixtureText("hwinfo/bios-vm.txt"));
    const std::vector<hardware_test::Structure> d = hardware_test::desktop();
    h.file("/dev/mem", hardware_test::smbiosDump(hardware_test::table(d),
                                                 static_cast<std::uint16_t>(d.size()), 2, 4, 0x24));
    setPollInterval(nullptr);
}

void FixtureMachine::setPollInterval(const char* value) const
{
    const std::string file = m_system.path() + "/etc/opt/brindle/wexcm/tovikcommon.conf";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    if (value == nullptr)
    {
        // Removing a file that does not exist is no error, which the constructor's call on a fresh
        // system root relies on.
        std::filesystem::remove(file);
        return;
    }
    // Opening truncates, so a second call replaces the earlier value. The temporary stream is
    // closed at the end of the statement, and the file is complete when the method returns.
    std::ofstream(file) << "METERING_POLL_INTERVAL = " << value << "\n";
}
}  // namespace hardware_providers_test

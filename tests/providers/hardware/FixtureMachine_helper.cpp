// FixtureMachine_helper.cpp - the fixture computer, file by file.
#include <linux/cdrom.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "FixtureMachine.h"
#include "SMBIOSDump.h"
#include "support/ProcessTableFixture.h"
#include "support/TestPaths.h"

namespace hardware_providers_test
{
std::string fixtureText(const std::string& relative)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

namespace
{
constexpr int IDLUN = 0x5382;  // SCSI_IOCTL_GET_IDLUN
}

std::string FixtureMachine::pathOf(int fd) const
{
    char buffer[4096] = {};
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
    const std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(std::min(path.size(), m_host.root().size()));
}

FixtureMachine::FixtureMachine()
    : m_idlun(IDLUN,
              [this](int* err, int fd, int, void* arg)
              {
                  const auto found = m_addresses.find(pathOf(fd));
                  if (found == m_addresses.end())
                  {
                      *err = EINVAL;
                      return -1;
                  }
                  static_cast<std::uint32_t*>(arg)[0] = found->second;
                  return 0;
              }),
      m_cd(CDROM_GET_CAPABILITY,
           [this](int* err, int fd, int, void*)
           {
               if (m_cdroms.count(pathOf(fd)) != 0) return 0x7f;
               *err = ENOTTY;
               return -1;
           }),
      m_tape(static_cast<int>(MTIOCGET),
             [this](int* err, int fd, int, void* arg)
             {
                 if (m_tapes.count(pathOf(fd)) == 0)
                 {
                     *err = ENOTTY;
                     return -1;
                 }
                 static_cast<struct mtget*>(arg)->mt_type = 0x01;
                 return 0;
             })
{
    const auto node = [&](const std::string& path, unsigned host, unsigned channel, unsigned id)
    {
        m_host.file(path, "");
        m_addresses[path] = (host << 24) | (channel << 16) | id;
    };
    node("/dev/sda", 0, 0, 0);
    node("/dev/sg1", 1, 0, 0);
    m_cdroms.insert("/dev/sg1");
    node("/dev/st0", 2, 1, 5);
    m_tapes.insert("/dev/st0");
    node("/dev/sg3", 2, 1, 6);
    const StorageHost& h = m_host;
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
    m_host.usage(fixtureText("storage/df-root-ext4.txt"));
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
        std::filesystem::remove(file);
        return;
    }
    std::ofstream(file) << "METERING_POLL_INTERVAL = " << value << "\n";
}
}  // namespace hardware_providers_test

// FixtureMachine: a simulated computer for the hardware providers' tests,
// made of captured outputs (tests/fixtures) at their absolute paths below
// a machine root (WEXCM_HOST_ROOT), and a system root (WEXCM_ROOT) for the
// providers' own configuration file. Both roots are set for the object's
// lifetime.
//
// What it holds, and so what each class serves on it: a Xeon virtual
// machine's /proc/cpuinfo and /proc/meminfo; /proc/scsi/scsi with a disk, a
// CD-ROM drive, a tape drive and a processor on three hosts, one SCSI host
// adapter and one IDE channel; a mount table with / (ext4) and /proc and df's
// answers; /proc/partitions with one virtio disk and its partitions and an
// fdisk listing; lspci of a desktop (audio, two USB controllers); an X.Org log
// with two screens and an X configuration with a mouse and a keyboard; a DHCP
// lease; a captured process table (tests/fixtures/proc-table); the SCSI nodes /dev/sda, /dev/sg1
// (the CD-ROM drive), /dev/st0 and /dev/sg3 answering their address requests; one parallel port; a
// PCI bus; SMBIOS tables of a desktop in /dev/mem; no serial port, so no modem.
#pragma once

#include <string>

#include "ScsiMachine.h"
#include "StorageHost.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace hardware_providers_test
{
class FixtureMachine
{
public:
    FixtureMachine();

    const StorageHost& host() const { return m_scsi.host(); }
    // The system root: the providers' configuration file lives below it.
    const std::string& systemRoot() const { return m_system.path(); }
    // setPollInterval: writes METERING_POLL_INTERVAL into the outside
    // library's configuration file (no file at all for nullptr).
    void setPollInterval(const char* value) const;

private:
    hardware_test::ScsiMachine m_scsi;
    testsupport::TempDir m_system{"hw-system", 0755};
    testsupport::ScopedEnv m_systemRoot{"WEXCM_ROOT", m_system.path().c_str()};
};

std::string fixtureText(const std::string& relative);
}  // namespace hardware_providers_test

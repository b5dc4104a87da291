// ScsiMachine: a StorageHost whose SCSI device nodes answer the ioctls of the
// device scans, through the library's ioctl seam (MockIoctlScope) for the
// object's lifetime.
//
//   hardware_test::ScsiMachine m;
//   m.node("/dev/sg1", 1, 0, 0);   // answers its address: host 1, channel 0, id 0
//   m.cdrom("/dev/sg1");           // and the CD-ROM capability request
//   m.tape("/dev/st0", 0x01);      // a tape drive of that type
//   m.host().file("/proc/scsi/scsi", ...);
//
// The address request (SCSI_IOCTL_GET_IDLUN) gives host, channel, lun and id
// packed as the kernel does; a node not made by node() fails it with EINVAL.
// The CD-ROM capability request (CDROM_GET_CAPABILITY) answers 0x7f for the
// nodes given to cdrom(), the tape status request (MTIOCGET) the drive type
// for those given to tape(); others fail them with ENOTTY. A node is known by
// the path its descriptor was opened at. Bind while no other thread probes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "StorageHost.h"
#include "hardware/TOVIK_MockIoctl.h"

namespace hardware_test
{
class ScsiMachine
{
public:
    ScsiMachine();

    // node: an empty device node at the machine path with its address.
    void node(const std::string& path, unsigned host, unsigned channel, unsigned id,
              unsigned lun = 0);
    // cdrom: the node at path answers as a CD-ROM drive.
    void cdrom(const std::string& path) { m_cdroms.insert(path); }
    // tape: a device node at path answering as a tape drive of the given
    // type (mt_type).
    void tape(const std::string& path, long type);

    StorageHost& host() { return m_host; }
    const StorageHost& host() const { return m_host; }

private:
    // The machine path of an open descriptor.
    std::string pathOf(int fd) const;

    StorageHost m_host;
    std::map<std::string, std::uint32_t> m_addresses;
    std::set<std::string> m_cdroms;
    std::map<std::string, long> m_tapes;
    TOVIKNS2::MockIoctlScope m_idlun;
    TOVIKNS2::MockIoctlScope m_cd;
    TOVIKNS2::MockIoctlScope m_tape;
};
}  // namespace hardware_test

// ScsiMachine_helper.cpp - the SCSI nodes' scripted ioctls.
#include <linux/cdrom.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ScsiMachine.h"

namespace hardware_test
{
namespace
{
constexpr int IDLUN = 0x5382;  // SCSI_IOCTL_GET_IDLUN
}

// The scopes are declared after the tables their handlers read, so the tables exist before any
// request is bound and outlive the binding.
ScsiMachine::ScsiMachine()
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
               // The capability bits are the return value itself; nothing is written through the
               // argument.
               if (m_cdroms.count(pathOf(fd)) != 0) return 0x7f;
               *err = ENOTTY;
               return -1;
           }),
      m_tape(static_cast<int>(MTIOCGET),
             [this](int* err, int fd, int, void* arg)
             {
                 const auto found = m_tapes.find(pathOf(fd));
                 if (found == m_tapes.end())
                 {
                     *err = ENOTTY;
                     return -1;
                 }
                 static_cast<struct mtget*>(arg)->mt_type = found->second;
                 return 0;
             })
{
}

void ScsiMachine::node(const std::string& path, unsigned host, unsigned channel, unsigned id,
                       unsigned lun)
{
    m_host.file(path, "");
    // Lun goes above id here, though the parameters name id first: host 1, channel 0, id 2, lun 3
    // packs to 0x01000302. Fields are not masked, so channel, lun and id must each stay below 256.
    m_addresses[path] = (host << 24) | (channel << 16) | (lun << 8) | id;
}

void ScsiMachine::tape(const std::string& path, long type)
{
    m_host.file(path, "");
    m_tapes[path] = type;
}

// The descriptor's link names the real file under the host's root; cutting off the root's length
// gives back the key the tables use. A failed readlink gives an empty path.
std::string ScsiMachine::pathOf(int fd) const
{
    char buffer[4096] = {};
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
    const std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return path.substr(std::min(path.size(), m_host.root().size()));
}
}  // namespace hardware_test

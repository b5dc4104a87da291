// DeviceProbes.cpp - IDE, CD-ROM, tape and SCSI address probes.
#include "hardware/DeviceProbes.h"

#include <fcntl.h>
#include <sys/mtio.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/AutoDescriptor.h"
#include "base/Format.h"
#include "hardware/TOVIK_MockIoctl.h"
#include "hardware/detail/StorageRun.h"
#include "tovikcommon/FileAccess.h"

namespace TOVIKNS2
{
namespace Platform
{
using storage_detail::storageLogger;

namespace
{
// Asks storage device nodes about themselves through ioctl requests. Each probe opens its node,
// sends its request through callIoctl and turns the raw answer into record fields or output
// parameters; the descriptor object closes the node on every return path. The IDE probe finishes
// by running the CD-ROM probe, whose answer overrides its own. The tape probe names its drive with
// the two lookup tables. No state is kept between calls.
constexpr int HDIO_GET_IDENTITY_REQUEST = 0x030D;
constexpr int HDIO_DRIVE_CMD_REQUEST = 0x031F;
constexpr int CDROM_GET_CAPABILITY_REQUEST = 0x5331;
// The literal has its top bit set and doesn't fit a signed int; the cast keeps the bit pattern
// that callIoctl passes on.
constexpr int MTIOCGET_REQUEST = static_cast<int>(0x80306D02U);
constexpr int SCSI_IOCTL_GET_IDLUN_REQUEST = 0x5382;
// Bit 23 of a tape type marks a floppy tape and selects the table; the remaining bits are the key
// within it.
constexpr base::Int64 FLOPPY_TAPE_FLAG = 0x800000;

struct NamedType
{
    base::Int64 key;
    const char* name;
};

const NamedType TAPE_TABLE[] = {
    {0x01, "Unknown type of tape device"},
    {0x02, "Generic QIC-02 tape streamer"},
    {0x03, "Wangtek 5150, QIC-150"},
    {0x04, "Archive 5945L-2"},
    {0x05, "CMS Jumbo 500"},
    {0x06, "Tandberg TDC 3610, QIC-24"},
    {0x07, "Archive VP60i, QIC-02"},
    {0x08, "Archive Viper 2150L"},
    {0x09, "Archive Viper 2060L"},
    {0x0A, "Archive SC-499 QIC-36 controller"},
    {0x0F, "Generic QIC-02 tape, all features"},
    {0x11, "Wangtek 5099-een24, 60MB"},
    {0x12, "Teac MT-2ST 155mb data cassette drive"},
    {0x32, "Everex FT40A, QIC-40"},
    {0x71, "Generic SCSI-1 tape"},
    {0x72, "Generic SCSI-2 tape"},
};

// Keys are the type value without the floppy tape flag. 0 is a real key here, and 0x10005 is wider
// than 16 bits, so the key must be made by clearing the flag alone and not by cutting to 16 bits.
const NamedType FTAPE_TABLE[] = {
    {0x0000, "Colorado DJ-10 (old)"},
    {0x0047, "Colorado DJ-10/DJ-20"},
    {0x11C2, "Colorado 700"},
    {0x11C3, "Colorado 1400"},
    {0x11C4, "Colorado DJ-10/DJ-20 (new)"},
    {0x11C5, "HP Colorado T1000"},
    {0x11C6, "HP Colorado T3000"},
    {0x0005, "Archive 5580i"},
    {0x10005, "Insight 80Mb, Irwin 80SX"},
    {0x0140, "Archive S.Hornet [Identity/Escom]"},
    {0x0146, "Archive 31250Q [Escom]"},
    {0x014A, "Archive XL9250i [Conner/Escom]"},
    {0x014C, "Conner C250MQT"},
    {0x014E, "Conner C250MQ"},
    {0x0150, "Conner TSM420R/TST800R"},
    {0x0152, "Conner TSM850R"},
    {0x0156, "Conner TSM850R/1700R/TST3200R"},
    {0x0180, "Summit SE 150"},
    {0x0181, "Summit SE 250, Mountain FS8000"},
    {0x01C1, "Wangtek 3040F"},
    {0x01C8, "Wangtek 3080F"},
    {0x01CA, "Wangtek 3080F (new)"},
    {0x01CC, "Wangtek 3200 / Teac 700"},
    {0x01CD, "Reveal TB1400"},
    {0x0380, "Exabyte Eagle-96"},
    {0x0381, "Exabyte Eagle TR-3"},
    {0x0382, "Exabyte Eagle TR-3"},
    {0x03CE, "Teac 800"},
    {0x03CF, "Teac FT3010TR"},
    {0x8880, "Iomega 250, Ditto 800"},
    {0x8881, "Iomega 700"},
    {0x8882, "Iomega 3200"},
    {0x8883, "Iomega DITTO 2GB"},
    {0x0021, "AIWA CT-803"},
    {0x04C0, "AIWA TD-S1600"},
    {0x0441, "ComByte DoublePlay"},
    {0x0481, "PERTEC MyTape 800"},
    {0x0483, "PERTEC MyTape 3200"},
};

base::String nodePath(const base::String& device)
{
    return device.startsWith('/') ? device : "/dev/" + device;
}

// O_NONBLOCK lets the open return even when a drive holds no medium, where a plain open of a
// CD-ROM or tape node could fail or wait.
base::AutoDescriptor openNode(const base::String& path)
{
    return openFilePrivileged(path, O_RDONLY | O_NONBLOCK);
}

// Sends one drive command block; true when the request succeeded.
bool driveCommand(int fd, unsigned char (&block)[4])
{
    // The block is both input and output: the command goes in byte 0, and the driver writes
    // status, error and sector count back over bytes 0 to 2. A caller must therefore set byte 0
    // again before a second try.
    return callIoctl(fd, HDIO_DRIVE_CMD_REQUEST, block) != -1;
}
}  // namespace

bool get_cdrom_flags(const base::String& device, unsigned int& flags)
{
    if (device.empty()) return false;
    const base::String path = nodePath(device);
    const base::AutoDescriptor fd = openNode(path);
    if (fd.get() < 0)
    {
        BASE_LOG_DEBUG(storageLogger(), base::Format("get_cdrom_flags: unable to open %1", path));
        return false;
    }
    // This request returns the capability mask as the ioctl result itself, not through the
    // argument, so a negative result is the failure and zero is a valid mask.
    const int result = callIoctl(fd.get(), CDROM_GET_CAPABILITY_REQUEST, nullptr);
    if (result < 0) return false;
    flags = static_cast<unsigned int>(result);
    return true;
}

bool identify_ide_device(const base::String& device, disk_information& disk)
{
    if (device.empty()) return false;
    const base::Logger& logger = storageLogger();
    const base::String path = nodePath(device);
    const base::AutoDescriptor fd = openNode(path);
    if (fd.get() < 0)
    {
        BASE_LOG_ERROR(logger, base::Format("identify_ide_device: Cannot open file \"%1\"", path));
        return false;
    }
    // The reset comes after the open, so that a node that can't be opened leaves the caller's
    // record as it was.
    disk.device_file = path;
    disk.model = base::String();
    disk.manufacturer = base::String();
    disk.revision = base::String();
    disk.power_state = 0;
    disk.access_type = 0;
    disk.device_type = 0;
    disk.removable = false;

    // An ATA identity block is 256 words of two bytes, so word n starts at byte 2n.
    unsigned char identity[512] = {};
    if (callIoctl(fd.get(), HDIO_GET_IDENTITY_REQUEST, identity) != -1)
    {
        disk.access_type = 1;
        disk.device_type = 3;
        // Byte 164 is the low byte of word 82, byte 0 that of word 0; either removable bit is
        // enough.
        disk.removable = (identity[164] & 0x04U) != 0 || (identity[0] & 0x80U) != 0;
        const char* model = reinterpret_cast<const char*>(identity + 54);
        // The field has no guaranteed NUL at its end, hence the limit of 40 on the length.
        disk.model = base::String(model, strnlen(model, 40));
    }
    else
    {
        BASE_LOG_ERROR(logger, base::Format("identify_ide_device: Unable to get drive identity.  "
                                            "ioctl failed: %1",
                                            std::strerror(errno)));
    }

    unsigned char command[4] = {0xE5, 0, 0, 0};
    bool answered = driveCommand(fd.get(), command);
    if (!answered)
    {
        // The second try uses the older code for the same question, for drives that reject 0xE5.
        command[0] = 0x98;
        answered = driveCommand(fd.get(), command);
    }
    if (answered)
    {
        disk.power_state = command[2] == 0xFF ? 1 : 2;
    }
    else
    {
        // This reads errno from the 0x98 request, so no call that could change errno may come
        // between that request and this line.
        disk.power_state = (errno == EIO || command[0] == 0 || command[1] == 0) ? 2 : 0;
    }

    unsigned int flags = 0;
    // Runs last because its answer must replace device_type 3 set above. The mask isn't used; that
    // the node answered at all is what counts. The node is opened a second time here.
    if (get_cdrom_flags(device, flags))
    {
        disk.removable = true;
        disk.access_type = 1;
        disk.device_type = 1;
    }
    // True means just that the node opened. If no request was answered, device_type is still 0.
    return true;
}

bool get_scsi_address(const base::String& deviceFile, base::UInt32& bus, base::UInt16& port,
                      base::UInt16& targetId, base::UInt16& logicalUnit)
{
    const base::AutoDescriptor fd = openNode(deviceFile);
    if (fd.get() < 0) return false;
    std::uint32_t idlun[2] = {0, 0};
    // Outputs are written after this check, so a failure leaves them alone. The request fills two
    // words; the address is in the first.
    if (callIoctl(fd.get(), SCSI_IOCTL_GET_IDLUN_REQUEST, idlun) == -1) return false;
    // Each field is eight bits wide. A word of 0x02010003 gives bus 2, port 1, target 3 and
    // logical unit 0.
    const std::uint32_t word = idlun[0];
    bus = (word >> 24) & 0xFFU;
    port = static_cast<base::UInt16>((word >> 16) & 0xFFU);
    targetId = static_cast<base::UInt16>(word & 0xFFU);
    logicalUnit = static_cast<base::UInt16>((word >> 8) & 0xFFU);
    return true;
}

base::String firstSubmatch(const RegularExpression& pattern, const base::String& text)
{
    const base::StringArray parts = pattern.all_matching_substrings(text);
    if (parts.size() >= 2) return parts[1];
    if (parts.size() == 1) return parts[0];
    return base::String();
}

namespace disk_functions
{
base::String tapeTypeName(base::Int64 driveType)
{
    if ((driveType & FLOPPY_TAPE_FLAG) != 0)
    {
        // For 0x8011C2 the key is 0x11C2, "Colorado 700"; for 0x800000 it is 0, "Colorado DJ-10
        // (old)".
        const base::Int64 vendor = driveType & ~FLOPPY_TAPE_FLAG;
        for (const NamedType& row : FTAPE_TABLE)
        {
            if (row.key == vendor) return row.name;
        }
        return "Unknown";
    }
    for (const NamedType& row : TAPE_TABLE)
    {
        if (row.key == driveType) return row.name;
    }
    return "Unknown";
}

bool identify_tape_device(const base::String& device, disk_information& disk)
{
    if (device.empty()) return false;
    const base::String path = nodePath(device);
    const base::AutoDescriptor fd = openNode(path);
    if (fd.get() < 0) return false;
    struct mtget status;
    std::memset(&status, 0, sizeof status);
    // The record is written below this line alone, so a node that is no tape drive leaves it
    // unchanged.
    if (callIoctl(fd.get(), MTIOCGET_REQUEST, &status) != 0) return false;
    disk.device_file = path;
    disk.model = tapeTypeName(static_cast<base::Int64>(status.mt_type));
    disk.device_type = 2;
    return true;
}
}  // namespace disk_functions
}  // namespace Platform
}  // namespace TOVIKNS2

// The ioctl probes of storage device nodes, on fixture nodes with scripted
// answers.
#include "hardware/DeviceProbes.h"

#include <gtest/gtest.h>
#include <sys/mtio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "StorageHost.h"
#include "base/IntrusiveReference.h"
#include "base/LogAppender.h"
#include "base/TestLogAppender.h"
#include "hardware/PublicHardware.h"
#include "hardware/TOVIK_MockIoctl.h"

namespace
{
using base::String;
using TOVIKNS2::disk_information;
using TOVIKNS2::MockIoctlScope;
namespace P = TOVIKNS2::Platform;

// Request codes the tests bind their scripted answers to. A MockIoctlScope answers one code, so a
// probe that sends several requests, as the IDE one does, needs one scope for each request it is
// to get an answer to.
constexpr int IDENTITY = 0x030D;
constexpr int DRIVE_CMD = 0x031F;
constexpr int CD_CAPABILITY = 0x5331;
// The value has its top bit set and does not fit a positive int; the cast gives the negative int
// that carries the same bits, the type in which the mock takes its request codes.
constexpr int TAPE_STATUS = static_cast<int>(0x80306D02U);
constexpr int IDLUN = 0x5382;

// The machine path of an open descriptor, without the host root.
std::string machinePath(const StorageHost& host, int fd)
{
    // readlink writes no terminator and returns the number of bytes it wrote, so the string below
    // is built from that count.
    char buffer[4096] = {};
    const ssize_t n =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer - 1);
    // If readlink fails the path is empty, and the substr below then throws std::out_of_range,
    // because the root is longer than nothing.
    const std::string path(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    // Cuts the host root by length alone: "<root>/dev/hdc" becomes "/dev/hdc". This holds as long
    // as the kernel reports the file under the same root path that the host gives.
    return path.substr(host.root().size());
}

// Mimics a failing ioctl in a handler: the error code goes out through err and the result is -1,
// so a handler can end with "return fail(err, EIO)".
int fail(int* err, int code)
{
    *err = code;
    return -1;
}

// An identity block with the model text and the two removable bits.
MockIoctlScope identityAnswer(const char* model, bool word0bit7, bool word82bit2)
{
    // The handler runs after this function has returned, so it captures by value. For model that
    // copies the pointer and not the text, which must therefore outlive the returned scope.
    return MockIoctlScope(IDENTITY,
                          [=](int*, int, int, void* arg)
                          {
                              auto* block = static_cast<unsigned char*>(arg);
                              // Clearing the block first makes the unset bits read as 0 and leaves
                              // a NUL behind a model text shorter than 40 bytes.
                              std::memset(block, 0, 512);
                              // The model field holds no NUL when the text fills it.
                              std::copy_n(model, std::min<std::size_t>(40, std::strlen(model)),
                                          block + 54);
                              // Words are 16 bits wide with the low byte first, so word n starts
                              // at byte 2n. Bit 7 of word 0 is 0x80 in byte 0, and bit 2 of word
                              // 82 is 0x04 in byte 164.
                              if (word0bit7) block[0] |= 0x80;
                              if (word82bit2) block[164] |= 0x04;
                              return 0;
                          });
}

// An empty name has to be refused before a request is sent and before the caller's record or flags
// are written.
TEST(DeviceProbes, EmptyNamesOpenNothing)
{
    StorageHost host;
    int opened = 0;
    // Counts the capability requests; the count must still be 0 after the three calls.
    const MockIoctlScope cd(CD_CAPABILITY, [&](int*, int, int, void*) { return ++opened; });
    // Values that differ from a fresh start, so that a write by a refused call would show.
    unsigned int flags = 7;
    disk_information disk;
    disk.model = "kept";
    EXPECT_FALSE(P::identify_ide_device("", disk));
    EXPECT_FALSE(TOVIKNS2::get_cdrom_flags("", flags));
    EXPECT_FALSE(P::disk_functions::identify_tape_device("", disk));
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(flags, 7U);
    EXPECT_EQ(disk.model, "kept");
}

// The handler records which node the descriptor belongs to, which shows how the probe turned a
// name into a path.
TEST(DeviceProbes, CDROMFlagsAndNodeNames)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    StorageHost host;
    // Ordinary empty files are enough as nodes: the probe only has to open them, and the mock
    // gives the ioctl's answer.
    host.file("/dev/hdc", "");
    host.file("/srv/node", "");
    std::string asked;
    const MockIoctlScope cd(CD_CAPABILITY,
                            [&](int*, int fd, int, void* arg)
                            {
                                asked = machinePath(host, fd);
                                // The request carries no argument. Its answer is the return value,
                                // which is why 0x3ff comes back as the flags.
                                EXPECT_EQ(arg, nullptr);
                                return 0x3ff;
                            });
    unsigned int flags = 0;
    ASSERT_TRUE(P::get_cdrom_flags("hdc", flags));
    EXPECT_EQ(asked, "/dev/hdc") << "a bare name is a /dev node";
    EXPECT_EQ(flags, 0x3ffU);
    ASSERT_TRUE(P::get_cdrom_flags("/srv/node", flags));
    EXPECT_EQ(asked, "/srv/node") << "a path is used as given";

    // Set once for both failures that follow: a node that cannot be opened, then a request that is
    // refused.
    flags = 5;
    // The host has no /dev/hdd, so this fails at the open. The logged path shows that the name was
    // completed first.
    EXPECT_FALSE(P::get_cdrom_flags("hdd", flags));
    EXPECT_TRUE(log->hasMessage("get_cdrom_flags: unable to open /dev/hdd", base::E_DEBUG_LEVEL));
    // Registered while cd is still in scope for the same request; the newer handler is the one
    // that answers.
    const MockIoctlScope refuse(CD_CAPABILITY,
                                [](int* err, int, int, void*) { return fail(err, ENOTTY); });
    EXPECT_FALSE(P::get_cdrom_flags("hdc", flags));
    EXPECT_EQ(flags, 5U) << "untouched on failure";
}

// Runs the IDE probe through its three requests: identity, then power state, then CD-ROM
// capability where the identity is missing. The call succeeds as soon as the node opens, even if
// nothing is answered.
TEST(DeviceProbes, IDEIdentity)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    const base::LogAppenderScope scope(log);
    StorageHost host;
    host.file("/dev/hda", "");
    // The array itself ends in a NUL, but identityAnswer copies at most 40 bytes, so the
    // terminator never reaches the block.
    const char forty[] = "WDC WD800JB-00JJC0                      ";  // 40 bytes, no NUL
    struct Case
    {
        bool identity;
        const char* model;
        bool bit0;
        bool bit82;
        int power;  // sector count answered; -1 both commands fail with EIO, -2 with ENOTTY
        bool cdrom;
        disk_information want;
        const char* why;
    };
    // Builds the expected record for /dev/hda; the arguments are the fields that differ between
    // the cases.
    const auto record = [](const char* model, bool removable, base::UInt32 power,
                           base::UInt32 access, base::UInt32 type)
    {
        disk_information d;
        d.device_file = "/dev/hda";
        d.model = model;
        d.removable = removable;
        d.power_state = power;
        d.access_type = access;
        d.device_type = type;
        return d;
    };
    // With an identity the drive gets access 1 and type 3; without one, a CD-ROM answer gives
    // access 1, type 1 and removable, and no answer leaves 0 and 0. For power, a count of 0xFF
    // gives 1, 0x00 and 0x80 give 2, an EIO failure gives 2 and another failure gives 0.
    const Case cases[] = {
        {true, "ST380011A", false, false, 0xFF, false, record("ST380011A", false, 1, 1, 3),
         "a fixed disk, active"},
        {true, forty, false, false, 0x00, false, record(forty, false, 2, 1, 3),
         "40 characters without NUL, blanks kept; standby"},
        {true, "ZIP", true, false, 0x80, false, record("ZIP", true, 2, 1, 3), "word 0 bit 7"},
        {true, "LS-120", false, true, 0xFF, false, record("LS-120", true, 1, 1, 3),
         "word 82 bit 2"},
        {false, "", false, false, 0xFF, true, record("", true, 1, 1, 1),
         "no identity but a CD-ROM drive"},
        {false, "", false, false, -1, false, record("", false, 2, 0, 0),
         "answers nothing; EIO means standby"},
        {false, "", false, false, -2, false, record("", false, 0, 0, 0),
         "answers nothing with an error byte set and no EIO: unknown"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Records of an earlier case must not satisfy the log check at the end of this one.
        log->clear();
        // Both branches yield a scope of the same type, which is built directly in id, so the
        // chosen handler stays registered until the end of the iteration.
        const MockIoctlScope id = c.identity
                                      ? identityAnswer(c.model, c.bit0, c.bit82)
                                      : MockIoctlScope(IDENTITY, [](int* err, int, int, void*)
                                                       { return fail(err, EINVAL); });
        int commands = 0;
        const MockIoctlScope power(DRIVE_CMD,
                                   [&](int* err, int, int, void* arg)
                                   {
                                       auto* block = static_cast<unsigned char*>(arg);
                                       // The first power request must carry 0xE5 and a later one
                                       // 0x98, the second command that is tried when the first
                                       // fails.
                                       EXPECT_EQ(block[0], commands == 0 ? 0xE5 : 0x98);
                                       ++commands;
                                       // Here the block stays as the probe sent it, so the error
                                       // code alone has to lead to power state 2.
                                       if (c.power == -1) return fail(err, EIO);
                                       if (c.power == -2)
                                       {
                                           block[1] = 0x04;  // the error register: command aborted
                                           return fail(err, ENOTTY);
                                       }
                                       // The sector count comes back in byte 2 of the same block
                                       // that carried the command.
                                       block[2] = static_cast<unsigned char>(c.power);
                                       return 0;
                                   });
        // An answer of 0 has no capability bits set, yet it counts as success and is enough to
        // make the drive a CD-ROM.
        const MockIoctlScope cd(CD_CAPABILITY, [&](int* err, int, int, void*)
                                { return c.cdrom ? 0 : fail(err, ENOTTY); });
        disk_information disk;
        // Two presets with opposite outcomes: the probe empties the manufacturer but leaves the
        // serial number alone.
        disk.manufacturer = "reset";
        disk.serial_number = "untouched";
        ASSERT_TRUE(P::identify_ide_device("hda", disk));
        EXPECT_EQ(disk.device_file, c.want.device_file);
        EXPECT_EQ(disk.model, c.want.model);
        EXPECT_EQ(disk.manufacturer, "");
        EXPECT_EQ(disk.serial_number, "untouched");
        EXPECT_EQ(disk.removable, c.want.removable);
        EXPECT_EQ(disk.power_state, c.want.power_state);
        EXPECT_EQ(disk.access_type, c.want.access_type);
        EXPECT_EQ(disk.device_type, c.want.device_type);
        // The error must be logged exactly when the identity request failed, although the probe
        // still returned true.
        EXPECT_EQ(
            log->hasMessage("identify_ide_device: Unable to get drive identity.  ioctl failed:",
                            base::E_ERROR_LEVEL),
            !c.identity);
    }

    disk_information disk;
    disk.model = "kept";
    // A node that cannot be opened is the failing case: the result is false and the record keeps
    // its old content.
    EXPECT_FALSE(P::identify_ide_device("hdz", disk));
    EXPECT_EQ(disk.model, "kept");
    EXPECT_TRUE(
        log->hasMessage("identify_ide_device: Cannot open file \"/dev/hdz\"", base::E_ERROR_LEVEL));
}

TEST(DeviceProbes, TapeNames)
{
    // The bit 0x800000 selects a separate set of names: 0x47 alone is unknown, while 0x800047 is
    // the Colorado DJ-10/DJ-20. The bit with nothing else set still has a name, whereas plain 0
    // has none.
    const struct
    {
        base::Int64 type;
        const char* name;
    } cases[] = {
        {0x72, "Generic SCSI-2 tape"},
        {0x01, "Unknown type of tape device"},
        {0x0F, "Generic QIC-02 tape, all features"},
        {0, "Unknown"},
        {0x800000 | 0x0047, "Colorado DJ-10/DJ-20"},
        {0x800000 | 0x0021, "AIWA CT-803"},
        {0x800000 | 0x10005, "Insight 80Mb, Irwin 80SX"},
        {0x800000, "Colorado DJ-10 (old)"},
        {0x800000 | 0x7777, "Unknown"},
        {0x47, "Unknown"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(P::disk_functions::tapeTypeName(c.type), String(c.name));
    }

    StorageHost host;
    host.file("/dev/qft0", "");
    const MockIoctlScope status(TAPE_STATUS,
                                [](int*, int, int, void* arg)
                                {
                                    // The type is the one field the handler fills; the model
                                    // expected below is the name tapeTypeName gives for it.
                                    static_cast<struct mtget*>(arg)->mt_type = 0x800000 | 0x0047;
                                    return 0;
                                });
    disk_information disk;
    // Unlike the IDE probe, this one does not reset the manufacturer, and it leaves the access
    // type as it was.
    disk.manufacturer = "kept";
    disk.access_type = 9;
    ASSERT_TRUE(P::disk_functions::identify_tape_device("qft0", disk));
    EXPECT_EQ(disk.device_file, "/dev/qft0");
    EXPECT_EQ(disk.model, "Colorado DJ-10/DJ-20");
    EXPECT_EQ(disk.device_type, 2U);
    EXPECT_EQ(disk.manufacturer, "kept");
    EXPECT_EQ(disk.access_type, 9U);

    const MockIoctlScope refuse(TAPE_STATUS,
                                [](int* err, int, int, void*) { return fail(err, EIO); });
    // A fresh record shows that a refused request does not even leave the node's name behind,
    // though the node itself can be opened.
    disk_information untouched;
    EXPECT_FALSE(P::disk_functions::identify_tape_device("/dev/qft0", untouched));
    EXPECT_EQ(untouched.device_file, "");
}

// The address comes back packed in one 32-bit word, which the probe has to split into four
// numbers.
TEST(DeviceProbes, SCSIAddress)
{
    StorageHost host;
    host.file("/dev/sda", "");
    const MockIoctlScope idlun(IDLUN,
                               [](int*, int, int, void* arg)
                               {
                                   // Four different bytes make a swapped field visible: the lowest
                                   // byte, 4, is the id, then come lun 3, port 2 and bus 1.
                                   static_cast<std::uint32_t*>(arg)[0] =
                                       0x01020304U;  // bytes from the lowest: 4, 3, 2, 1
                                   return 0;
                               });
    // 9 is none of the four answers, so a field that was not written would be noticed.
    base::UInt32 bus = 9;
    base::UInt16 port = 9;
    base::UInt16 id = 9;
    base::UInt16 lun = 9;
    ASSERT_TRUE(TOVIKNS2::get_scsi_address("/dev/sda", bus, port, id, lun));
    EXPECT_EQ(bus, 1U);
    EXPECT_EQ(port, 2U);
    EXPECT_EQ(id, 4U);
    EXPECT_EQ(lun, 3U);

    // The successful call left 1 here. Setting 9 again lets one check after the three failures
    // cover them all.
    bus = 9;
    // Here a bare name is refused, while get_cdrom_flags completes it with /dev.
    EXPECT_FALSE(P::get_scsi_address("sda", bus, port, id, lun)) << "no /dev prefix";
    EXPECT_FALSE(P::get_scsi_address("/dev/sdb", bus, port, id, lun));
    const MockIoctlScope refuse(IDLUN, [](int* err, int, int, void*) { return fail(err, EINVAL); });
    EXPECT_FALSE(P::get_scsi_address("/dev/sda", bus, port, id, lun));
    EXPECT_EQ(bus, 9U);
}

TEST(DeviceProbes, FirstSubmatch)
{
    using TOVIKNS2::RegularExpression;
    // A pattern without a group yields the whole match, and so does one whose group took no part:
    // "(a)|b" on "b" gives "b". No match at all yields an empty string.
    const struct
    {
        const char* pattern;
        const char* text;
        const char* want;
    } cases[] = {
        {"Vendor: ([A-Z]+)", "Vendor: ATA Model: X", "ATA"},
        {"Model:", "Vendor: ATA Model: X", "Model:"},
        {"Rev: ([0-9]+)", "Vendor: ATA Model: X", ""},
        {"(a)|b", "b", "b"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(P::firstSubmatch(RegularExpression(String(c.pattern)), c.text), String(c.want));
    }
}
}  // namespace

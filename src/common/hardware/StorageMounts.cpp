// StorageMounts.cpp - mount table, labels, logical disks, CD volume names.
#include "hardware/StorageMounts.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "base/AutoDescriptor.h"
#include "base/BaseExceptions.h"
#include "base/Clock.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "hardware/PartitionTypes.h"
#include "hardware/detail/StorageRun.h"
#include "text/TextConversions.h"
#include "tovikcommon/FileAccess.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/StuckPaths.h"

namespace TOVIKNS2
{
namespace Platform
{
using storage_detail::storageLogger;

namespace
{
// Read when MOUNTINFO cannot be read or is empty, and in every case by mounted(). Its lines carry
// no device numbers or roots, so entries from it cannot be tested for repeats in classify_mounts.
const char* const MTAB = "/etc/mtab";
const char* const MOUNTINFO = "/proc/self/mountinfo";

void mountLog(const base::String& text) { BASE_LOG_DEBUG(storageLogger(), "MountPoint: " + text); }

// The first `limit` bytes of text, shortened so that no UTF-8 sequence is cut.
base::String cutOnCharacter(const base::String& text, std::size_t limit)
{
    if (text.length() <= limit) return text;
    // text[end] is the first byte that would be dropped; it exists because the text is longer than
    // limit. With limit 11 and a two-byte character at bytes 10 and 11, byte 11 is a continuation
    // byte, so end steps back to 10 and the character goes as a whole.
    std::size_t end = limit;
    // Step back over continuation bytes (10xxxxxx) to the start of the
    // character that the cut would split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U) --end;
    return text.substring(0, end);
}
}  // namespace

// Takes lines of exactly six fields and drops the rest, so one odd line does not lose the table.
// The last two fields are counted but not kept. The ids, the device number and the root of each
// entry are not set here.
base::Array<MTabEntry> parseMTabLines(const base::StringArray& lines)
{
    base::Array<MTabEntry> result;
    for (const base::String& line : lines)
    {
        mountLog(base::Format("  Line: %1", line));
        const base::StringArray fields = line.tokenize(" \t", false, true);
        if (fields.size() != 6)
        {
            mountLog(base::Format("  Ignoring: mtab line has %1 entries, expected %2",
                                  fields.size(), 6));
            continue;
        }
        MTabEntry entry;
        // Decoding has to come after the split: a blank in a path is written as \040, and decoding
        // it first would make one path into two fields, so that the line would fail the count of
        // six.
        entry.device = cleanMTabFileEntry(fields[0]);
        entry.mountPoint = cleanMTabFileEntry(fields[1]);
        entry.fsType = fields[2];
        entry.flags = fields[3];
        mountLog(
            base::Format("    Have device \"%1\", mount point \"%2\", fs type \"%3\", flags \"%4\"",
                         entry.device, entry.mountPoint, entry.fsType, entry.flags));
        result.push_back(entry);
    }
    return result;
}

// A file that cannot be read gives the same empty array as a table without usable lines; only the
// log tells the two apart.
base::Array<MTabEntry> parseMTab(const base::String& path)
{
    mountLog(base::Format("Attempting to read mtab file \"%1\"", path));
    base::StringArray lines;
    if (!FileUtils::readContentsUnprivileged(path, lines))
    {
        mountLog(base::Format("Failed to read mtab file \"%1\"", path));
        return base::Array<MTabEntry>();
    }
    mountLog(base::Format("%1 opened, %2 lines:", path, lines.size()));
    return parseMTabLines(lines);
}

// Works from left to right, one backslash at a time, on the up to three characters after it, read
// as an octal number. "/mnt/my\040disk" has the group "040", which is 32, so the result is
// "/mnt/my disk".
base::String cleanMTabFileEntry(const base::String& text)
{
    mountLog(base::Format("Cleaning octal sequences from mtab file string \"%1\"", text));
    base::String result = text;
    std::size_t p = result.indexOf('\\');
    while (p != base::String::npos)
    {
        const base::String group = result.substring(p + 1, 3);
        const int value = string_to_number_nothrow<int>(group, -1, 8);
        // A value whose low eight bits are 0 (octal 400) would put a NUL
        // into the text: it counts as invalid.
        if (value >= 1 && (value & 0xFF) != 0)
        {
            // Three octal digits reach 777, which is 511, so only the low eight bits make the
            // byte: 440 is 288 and gives 32, a blank.
            const char c = static_cast<char>(value & 0xFF);
            mountLog(base::Format("Value of octal text \"%1\" is %2 (%3)", group, value, c));
            result =
                result.substring(0, p) + base::String(c) + result.substring(p + 1 + group.length());
            // The search goes on behind the new character. A decoded backslash (\134) is therefore
            // not taken for the start of another escape.
            p = result.indexOf('\\', p + 1);
        }
        else
        {
            mountLog(base::Format("Invalid octal escape sequence \"%1\".  Replacing backslash.",
                                  "\\" + group));
            // Only the backslash is replaced and the characters after it stay: "a\9b" becomes
            // "a(backslash)9b". The replacement is 11 characters long, hence the step of 11 in the
            // next search; the two must change together.
            result = result.substring(0, p) + "(backslash)" + result.substring(p + 1);
            p = result.indexOf('\\', p + 11);
        }
    }
    if (result == text)
    {
        mountLog(base::Format("No changes made to mtab file string \"%1\"", text));
    }
    else
    {
        mountLog(base::Format("Changed mtab file string \"%1\" into \"%2\"", text, result));
    }
    return result;
}

// Pairs of device and mount point in table order. Mounts hidden by later ones are included, since
// classify_mounts is not asked here.
base::Array<std::pair<base::String, base::String>> get_all_mounts(const base::String& path)
{
    base::Array<std::pair<base::String, base::String>> pairs;
    for (const MTabEntry& entry : parseMTab(path))
    {
        pairs.emplace_back(entry.device, entry.mountPoint);
    }
    return pairs;
}

// Each line has six fixed fields, then a varying number of optional ones, then "-", the filesystem
// type and the device. In "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" the dash is field 7, so
// the type is field 8 and the device field 9.
base::Array<MTabEntry> parseMountInfoLines(const base::StringArray& lines)
{
    base::Array<MTabEntry> result;
    for (const base::String& line : lines)
    {
        const base::StringArray fields = line.tokenize(" \t");
        // The search starts behind the fixed fields, as there may be no optional field at all and
        // the dash may stand right here.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // Passing this test means at least nine fields, because dash is 6 or more. The fixed
        // indexes 0 to 5 below rely on that as much as the two behind the dash.
        if (dash + 2 >= fields.size())
        {
            mountLog(
                base::Format("  Ignoring: mountinfo line \"%1\" has no filesystem part", line));
            continue;
        }
        MTabEntry entry;
        entry.id = string_to_number_nothrow<base::Int64>(fields[0], -1, 10);
        entry.parentId = string_to_number_nothrow<base::Int64>(fields[1], -1, 10);
        entry.deviceNumber = fields[2];
        entry.root = cleanMTabFileEntry(fields[3]);
        entry.mountPoint = cleanMTabFileEntry(fields[4]);
        // These are the options of this one mount; the options of the filesystem, which follow the
        // device, are not read.
        entry.flags = fields[5];
        entry.fsType = fields[dash + 1];
        entry.device = cleanMTabFileEntry(fields[dash + 2]);
        result.push_back(entry);
    }
    return result;
}

// The fallback is chosen by the file, not by its content: a mountinfo with lines of which none can
// be parsed gives an empty table and does not lead to MTAB.
base::Array<MTabEntry> read_mount_table()
{
    base::StringArray lines;
    if (FileUtils::readContentsUnprivileged(MOUNTINFO, lines) && !lines.empty())
    {
        mountLog(base::Format("%1 opened, %2 lines", MOUNTINFO, lines.size()));
        return parseMountInfoLines(lines);
    }
    return parseMTab(MTAB);
}

namespace
{
using LD = logical_disk_information;

bool isFuseImage(const base::String& type)
{
    return type.equalsIgnoreCase("fuse.snapfuse") || type.equalsIgnoreCase("fuse.squashfuse") ||
           type.equalsIgnoreCase("squashfuse");
}

// "host:path" or "user@host:path": what FUSE network clients mount.
bool readsAsRemote(const base::String& source)
{
    const std::size_t colon = source.indexOf(':');
    // A source that starts with "/" is a local path even with a colon in it: "user@host:/srv"
    // passes, "/data/a:b" does not. A colon in first place has no host before it.
    return colon != base::String::npos && colon > 0 && !source.startsWith("/");
}

// path equals folder or lies below it.
bool within(const base::String& path, const base::String& folder)
{
    // The root needs its own case, because the test below would look for a path starting with
    // "//". That test adds the slash so that "/home2" does not count as lying below "/home".
    if (folder == "/" || path == folder) return true;
    return path.startsWith(folder + "/");
}
}  // namespace

// Gives one MountKind per entry, in the order of the table, in three passes: the drive type, then
// what is mounted over, then repeats. The order of the passes matters, as the last one reads the
// drive types and inEffect flags of the first two. The entries must be in mount order, since
// "later" and "before" are judged by position.
base::Array<MountKind> classify_mounts(const base::Array<MTabEntry>& entries)
{
    base::Array<MountKind> kinds;
    for (const MTabEntry& entry : entries)
    {
        MountKind kind;
        kind.entry = entry;
        // Fills typeText and driveType as well. The corrections below change only driveType, so
        // description and typeText stay those of the filesystem type.
        kind.description =
            GetDescriptionAndType(entry.mountPoint, entry.fsType, kind.typeText, kind.driveType);
        const base::String& type = entry.fsType;
        // An image file of another filesystem (the snaps), or a container's
        // root over a folder of another filesystem.
        const bool image =
            (type.equalsIgnoreCase("squashfs") && entry.device.startsWith("/dev/loop")) ||
            isFuseImage(type);
        // An overlay on "/" is left out of this: it is the root this system itself runs on, and it
        // keeps the drive type found above.
        const bool containerRoot =
            (type.equalsIgnoreCase("overlay") || type.equalsIgnoreCase("fuse.fuse-overlayfs")) &&
            entry.mountPoint != "/";
        if (image || containerRoot)
        {
            kind.driveType = LD::UNKNOWN_DRIVE;
        }
        else if (type.startsWith("fuse.") && kind.driveType == LD::LOCAL_DISK &&
                 readsAsRemote(entry.device))
        {
            // For example a "fuse.sshfs" mount of "user@host:/srv". Only a mount classed as a
            // local disk so far is changed, so a more specific type found above stands.
            kind.driveType = LD::NETWORK_DRIVE;
        }
        kinds.push_back(kind);
    }
    // Looks only forward, so of several mounts at one place the last stays in effect. The inner
    // loop ends as soon as the entry is known to be hidden.
    for (std::size_t i = 0; i < kinds.size(); ++i)
    {
        const MTabEntry& e = kinds[i].entry;
        for (std::size_t j = i + 1; j < kinds.size() && kinds[i].inEffect; ++j)
        {
            const MTabEntry& later = kinds[j].entry;
            // Mounted over: what is mounted later at the same place hides it.
            if (later.mountPoint == e.mountPoint) kinds[i].inEffect = false;
        }
    }
    for (std::size_t i = 0; i < kinds.size(); ++i)
    {
        MountKind& k = kinds[i];
        // Without a device number there is nothing to compare: two entries from MTAB would both
        // have an empty one and look like the same filesystem.
        if (!k.inEffect || k.entry.deviceNumber.empty() || k.driveType == LD::UNKNOWN_DRIVE)
            continue;
        for (std::size_t j = 0; j < i && !k.repeat; ++j)
        {
            const MountKind& before = kinds[j];
            // The same device number alone is not enough; the root must also lie within the
            // earlier one. After "/" with root "/" on 8:2, a bind mount with root "/data" on 8:2
            // is a repeat. With roots "/a" and "/b" on 8:2, both are kept. The entries before i
            // already have their final flags here, because the outer loop runs upwards.
            k.repeat = before.isLogicalDisk() &&
                       before.entry.deviceNumber == k.entry.deviceNumber &&
                       within(k.entry.root, before.entry.root);
        }
        if (k.repeat)
        {
            mountLog(base::Format("  %1 repeats a filesystem listed before (%2 of %3)",
                                  k.entry.mountPoint, k.entry.root, k.entry.deviceNumber));
        }
    }
    return kinds;
}

// Follows the symbolic links of the table's devices but compares the device argument as given, so
// the caller has to pass the resolved node. The first match wins; when there is none, mountPoint
// is left unchanged.
bool mounted(const base::String& device, base::String& mountPoint)
{
    const auto pairs = get_all_mounts(MTAB);
    mountLog(base::Format("Trying to find mount point for device \"%1\"", device));
    for (const auto& [mountedDevice, where] : pairs)
    {
        if (FileUtils::followSymlink(mountedDevice) == device)
        {
            mountPoint = where;
            mountLog(base::Format("Device \"%1\" is mounted on \"%2\"", device, where));
            return true;
        }
    }
    mountLog(base::Format("Device does not appear to be mounted: \"%1\"", device));
    return false;
}

namespace
{
// The volume identifier of the ISO 9660 primary volume descriptor (sector 16
// of 2048 bytes: type 1, "CD001", the identifier in bytes 40 to 71, padded
// with blanks); empty when the medium holds none.
base::String isoPrimaryVolumeId(const base::String& device)
{
    // O_NONBLOCK lets a CD drive be opened without a medium in it. The read below then fails,
    // which gives the empty result.
    const base::AutoDescriptor fd = openFilePrivileged(device, O_RDONLY | O_NONBLOCK);
    if (fd.get() < 0) return base::String();
    char sector[2048];
    // A short read counts as no descriptor, so the bytes looked at below have all been filled.
    const ssize_t n = ::pread(fd.get(), sector, sizeof sector, off_t{16} * 2048);
    if (n != static_cast<ssize_t>(sizeof sector) || sector[0] != 1 ||
        std::memcmp(sector + 1, "CD001", 5) != 0)
        return base::String();
    // end is one past the last byte kept and stops at 40, so a field of blanks gives an empty
    // text. "DATA" and 28 blanks end with end at 44, a length of 4.
    std::size_t end = 72;
    while (end > 40 && (sector[end - 1] == ' ' || sector[end - 1] == '\0')) --end;
    return base::String(sector + 40, end - 40);
}

// The volume label where volname is missing (current systems ship none):
// blkid's (util-linux), else the primary volume descriptor's.
base::String volumeLabelWithoutVolname(const base::String& device)
{
    base::StringArray lines;
    // With -p blkid probes the device itself instead of answering from its cache, which could
    // still hold the disc before this one. The options after it reduce the output to the bare
    // label.
    if (!device.empty() &&
        storage_detail::runToolAnyExit(
            base::StringArray{"/sbin/blkid", "-p", "-o", "value", "-s", "LABEL", device}, true,
            "label: ", lines) &&
        !lines.empty())
    {
        base::String label = lines[0];
        label.rtrim();
        // A label that is empty after trimming counts as none, and the descriptor is asked
        // instead.
        if (!label.empty()) return label;
    }
    return isoPrimaryVolumeId(device);
}

bool haveVolname() { return base::FileSystem::exists(base::fixedPath("/usr/bin/volname")); }

// The ext2/ext3/ext4 label as e2label prints it: the superblock's volume name
// (its 16 bytes at offset 120, up to the first NUL; the superblock starts
// 1024 bytes into the device), read as root. False when the device cannot
// be read or holds no ext superblock (magic 0xEF53 at offset 56).
bool extSuperblockLabel(const base::String& device, base::String& label)
{
    constexpr off_t SUPERBLOCK_OFFSET = 1024;
    constexpr std::size_t MAGIC_OFFSET = 56;
    constexpr std::size_t NAME_OFFSET = 120;
    constexpr std::size_t NAME_LENGTH = 16;
    if (device.empty()) return false;
    const base::AutoDescriptor fd = openFilePrivileged(device, O_RDONLY | O_NONBLOCK);
    if (fd.get() < 0) return false;
    // One read of 136 bytes covers both the magic at 56 and the name at 120 to 135.
    unsigned char head[NAME_OFFSET + NAME_LENGTH];
    if (::pread(fd.get(), head, sizeof head, SUPERBLOCK_OFFSET) !=
        static_cast<ssize_t>(sizeof head))
        return false;
    // The magic is stored low byte first, so 0xEF53 lies on the disk as 53 EF. Comparing bytes
    // works whatever the byte order of the machine.
    if (head[MAGIC_OFFSET] != 0x53 || head[MAGIC_OFFSET + 1] != 0xEF) return false;
    // A name that uses all 16 bytes has no NUL behind it, hence the bound on the length.
    std::size_t length = 0;
    while (length < NAME_LENGTH && head[NAME_OFFSET + length] != 0) ++length;
    label = base::String(reinterpret_cast<const char*>(head + NAME_OFFSET), length);
    return true;
}

// The reader FileSystemUsageScope installed; empty: statvfs. Never
// destroyed: a thread may still read it at exit.
struct InstalledUsageReader
{
    std::mutex mutex;
    UsageReader reader;  // guarded by mutex
};

InstalledUsageReader& installedUsageReader()
{
    static InstalledUsageReader* const installed = new InstalledUsageReader;
    return *installed;
}

// Hands out a copy made under the lock. The reader then runs without the lock, so one that hangs
// does not block a FileSystemUsageScope or other readers.
UsageReader usageReader()
{
    InstalledUsageReader& installed = installedUsageReader();
    {
        const std::lock_guard<std::mutex> lock(installed.mutex);
        if (installed.reader) return installed.reader;
    }
    return [](const base::String& path, struct statvfs& answer)
    { return fileSystemUsageUnprivileged(path, answer); };
}

// The sizes df prints for the disk's mount point ("--block-size 1": each
// count times the fragment size, else the block size; "Used" is the total
// less the free blocks, reserved ones included), from statvfs(2) as the
// unprivileged user, as df runs. Where df would print a value that is no
// count (an unknown or negative one) the fields from there on stay as they
// were, as dfLineSizes leaves them. False when the filesystem gave no sizes.
bool statvfsSizes(logical_disk_information& disk, std::chrono::steady_clock::time_point until,
                  const UsageReader& reader)
{
    const base::Logger& logger = storageLogger();
    struct statvfs usage;
    // Each disk waits at least a second, also after a slow one used up the
    // time of all. Real time (the machine's clock): it bounds a real wait.
    const auto least = base::systemClock().monotonic() + std::chrono::seconds(1);
    if (!boundedFileSystemUsage(disk.mount_point, usage, std::max(until, least), reader))
    {
        BASE_LOG_DEBUG(logger, base::Format("LogicalDisk:     Skipping size: no statvfs of %1: %2",
                                            disk.mount_point, std::strerror(errno)));
        return false;
    }
    // The counts are in fragments, and some filesystems leave the fragment size 0. With 1000
    // blocks and a unit of 4096 the size is 4096000 bytes.
    const base::UInt64 unit = usage.f_frsize != 0 ? usage.f_frsize : usage.f_bsize;
    // The cast to fsblkcnt_t gives "all bits set" in the width of the field. Where that is 32
    // bits, a plain 64-bit -1 would never equal it.
    const base::UInt64 unknown = static_cast<fsblkcnt_t>(-1);
    constexpr base::UInt64 TOP_BIT = base::UInt64{1} << 63;
    if (usage.f_blocks == unknown) return false;
    disk.block_size = 1;
    disk.number_of_blocks = usage.f_blocks * unit;
    disk.size = disk.number_of_blocks;
    // The space left for ordinary users can be below zero when root has used some of the reserve;
    // in the unsigned field that shows as a set top bit. The total stored above stays in the
    // record although the result is false.
    if (usage.f_bavail == unknown || (usage.f_bavail & TOP_BIT) != 0) return false;
    disk.free_space = usage.f_bavail * unit;
    if (usage.f_bfree == unknown || usage.f_bfree > usage.f_blocks) return false;
    // Used and free need not add up to the size. With 100 blocks, 30 free and 25 of them
    // available, used is 70 and free is 25; the other 5 are the reserve.
    disk.used_space = (usage.f_blocks - usage.f_bfree) * unit;
    BASE_LOG_DEBUG(logger, base::Format("LogicalDisk:     size=%1 used=%2 free=%3 (statvfs)",
                                        disk.size, disk.used_space, disk.free_space));
    return true;
}
// One statvfs on a thread of its own. Guarded by mutex: the rest.
struct UsageCall
{
    std::mutex mutex;
    std::condition_variable finished;
    // The condition that is waited for, as a wake-up alone may be spurious or may come before the
    // caller waits.
    bool done = false;
    bool abandoned = false;  // the caller gave up; the path is left waiting
    bool ok = false;
    int error = 0;
    struct statvfs usage = {};
};
}  // namespace

// Installs the reader for the whole process, not just for this thread. Scopes do not nest: the
// destructor goes back to statvfs, not to the reader that was installed before.
FileSystemUsageScope::FileSystemUsageScope(UsageReader reader)
{
    InstalledUsageReader& installed = installedUsageReader();
    const std::lock_guard<std::mutex> lock(installed.mutex);
    installed.reader = std::move(reader);
}

FileSystemUsageScope::~FileSystemUsageScope()
{
    InstalledUsageReader& installed = installedUsageReader();
    const std::lock_guard<std::mutex> lock(installed.mutex);
    // Calls that copied the reader earlier go on with their copy, and so may a thread that was
    // given up. What the reader refers to must outlive them, not just the scope.
    installed.reader = nullptr;
}

// Runs the reader on a thread of its own, since a statvfs on a dead network mount can hang in the
// kernel where nothing can interrupt it. usage is written only on success. On false, errno tells
// why: ETIMEDOUT for a path given up now or earlier, EAGAIN when no place or no thread was to be
// had, else the reader's own error.
bool boundedFileSystemUsage(const base::String& path, struct statvfs& usage,
                            std::chrono::steady_clock::time_point until, const UsageReader& reader)
{
    // The process's one record of reads that do not answer (the plug-ins'
    // reads of file systems share it): a place taken before the call, given
    // back when it answers in time, kept while it waits after it was given
    // up; a path given up is not asked again until it answers.
    const std::string& key = path.toStdString();
    // Asked before a place is taken, so a path already known to hang does not use up one more.
    if (const auto since = TOVIKNS2::StuckPaths::blocks(key, TOVIKNS2::StuckPaths::bound()))
    {
        BASE_LOG_DEBUG(storageLogger(),
                       base::Format("LogicalDisk:     statvfs of %1 has not answered for %2 s "
                                    "since it was given up; not asked again",
                                    path, since->count()));
        // Set after the log call, which may change errno itself; the other failure returns keep
        // the same order.
        errno = ETIMEDOUT;
        return false;
    }
    // Once this succeeds, each return below has to settle the place: giveBack when no thread
    // started or the answer came, leave when the path is given up.
    if (!TOVIKNS2::StuckPaths::take(until))
    {
        BASE_LOG_DEBUG(storageLogger(),
                       base::Format("LogicalDisk:     statvfs of %1 not started: %2 reads of file "
                                    "systems that do not answer are still waiting",
                                    path, TOVIKNS2::StuckPaths::threadsLeft()));
        errno = EAGAIN;
        return false;
    }
    // Owned by the caller and the worker together: a worker that was given up still writes into it
    // long after this function returned. For the same reason the lambda captures copies and
    // nothing by reference.
    auto call = std::make_shared<UsageCall>();
    std::thread worker;
    try
    {
        worker = std::thread(
            [call, path, reader, key]
            {
                struct statvfs answer = {};
                // Runs before the mutex is taken. If the worker held it during the read, the
                // caller could not get it back when its time is up.
                const bool ok = reader(path, answer);
                // errno belongs to each thread, so it has to be carried over to the caller, and
                // read before another call changes it.
                const int error = errno;
                const std::lock_guard<std::mutex> lock(call->mutex);
                call->ok = ok;
                call->error = error;
                call->usage = answer;
                call->done = true;
                // done and abandoned are both handled under the mutex, so exactly one side sees
                // the other: either the caller finds the answer, or the worker finds that it was
                // given up and reports the path as answering again.
                if (call->abandoned) TOVIKNS2::StuckPaths::answered(key);
                call->finished.notify_all();
            });
    }
    catch (const std::system_error& e)
    {
        TOVIKNS2::StuckPaths::giveBack();
        BASE_LOG_DEBUG(
            storageLogger(),
            base::Format("LogicalDisk:     No thread for statvfs of %1: %2", path, e.what()));
        errno = EAGAIN;
        return false;
    }
    std::unique_lock<std::mutex> lock(call->mutex);
    // The condition is tested first and once more at the deadline, so an answer that came before
    // the wait began, or just at its end, still counts.
    if (!call->finished.wait_until(lock, until, [&] { return call->done; }))
    {
        // Must happen before the mutex is released, together with leave: otherwise the worker
        // could report its answer before the path is recorded as stuck, and the path would stay
        // blocked.
        call->abandoned = true;
        TOVIKNS2::StuckPaths::leave(key, true);
        lock.unlock();
        // A thread object that is still joinable ends the process when it is destroyed, and
        // joining would wait for the very call that hangs.
        worker.detach();
        BASE_LOG_DEBUG(storageLogger(),
                       base::Format("LogicalDisk:     statvfs of %1 did not answer in time; "
                                    "given up",
                                    path));
        errno = ETIMEDOUT;
        return false;
    }
    const bool ok = call->ok;
    const int error = call->error;
    if (ok) usage = call->usage;
    lock.unlock();
    // Waits only for the thread to end, as the reader has already returned.
    worker.join();
    TOVIKNS2::StuckPaths::giveBack();
    // Restored last, because the join and giveBack may have changed errno.
    errno = error;
    return ok;
}

namespace logical_disk_functions
{
base::String labelFromToolOutput(const base::StringArray& lines, const base::String& fsType)
{
    if (lines.empty()) return base::String();
    // An ext2/ext3 label holds up to 16 bytes; the ISO 9660 volume name is
    // reported in its first 11 bytes, without the padding blanks.
    if (fsType.equalsIgnoreCase("iso9660"))
    {
        // The cut comes before the trim, so a blank left at the cut goes too. "INSTALL DISC 2"
        // becomes "INSTALL DIS".
        base::String label = cutOnCharacter(lines[0], 11);
        return label.trim();
    }
    return cutOnCharacter(lines[0], 16);
}

// The result says whether labels are looked up for this filesystem type, not whether one was
// found: an unreadable device still gives true, with an empty label. The serial is empty whenever
// the result is true; for other types both texts stay as they were.
bool GetDiskLabelAndSerial(const base::String& /*mountPoint*/, const base::String& device,
                           const base::String& fsType, base::String& label, base::String& serial)
{
    if (fsType.equalsIgnoreCase("ext2") || fsType.equalsIgnoreCase("ext3") ||
        fsType.equalsIgnoreCase("ext4"))
    {
        // What e2label prints, up to its first line's end; e2label reads that
        // superblock too, so where it cannot be read there is no label.
        base::String name;
        serial = base::String();
        label = base::String();
        if (extSuperblockLabel(device, name))
        {
            const std::size_t end = name.indexOf('\n');
            label = labelFromToolOutput(
                base::StringArray{end == base::String::npos ? name : name.substring(0, end)},
                fsType);
        }
        return true;
    }
    if (!fsType.equalsIgnoreCase("iso9660")) return false;
    serial = base::String();
    if (!haveVolname())
    {
        label = labelFromToolOutput(base::StringArray{volumeLabelWithoutVolname(device)}, fsType);
        return true;
    }
    base::StringArray argv{"/usr/bin/volname"};
    // Without an argument volname reads its own default device.
    if (!device.empty()) argv.push_back(device);
    base::StringArray lines;
    const bool ran = storage_detail::runToolAnyExit(argv, true, "label: ", lines);
    label = ran ? labelFromToolOutput(lines, fsType) : base::String();
    return true;
}
}  // namespace logical_disk_functions

// Reads a line of device, type, total, used, available, capacity and mount point. From "/dev/sda1
// ext4 1000 600 350 64% /mnt/my disk" the known mount point is cut off first, which leaves six
// words; total is then 1000, used 600 and free 350.
bool dfLineSizes(const base::String& line, logical_disk_information& disk)
{
    const base::Logger& logger = storageLogger();
    base::String rest = line;
    rest.rtrim();
    const base::String& mountPoint = disk.mount_point;
    std::size_t words = 7;
    if (!mountPoint.empty())
    {
        // The mount point is the line's end, blanks and all.
        if (!rest.endsWith(" " + mountPoint) && !rest.endsWith("\t" + mountPoint)) return false;
        rest = rest.substring(0, rest.length() - mountPoint.length());
        words = 6;
    }
    const base::StringArray tokens = rest.tokenize(" \t\n\r\v");
    // With the mount point cut off, more than six words are allowed, because a device name may
    // hold blanks and the values are counted from the right. With an unknown mount point the
    // surplus could be at either end, so the count must be exact.
    if (mountPoint.empty() ? tokens.size() != words : tokens.size() < words)
    {
        BASE_LOG_DEBUG(logger,
                       base::Format("LogicalDisk:     Skipping size: found %1 tokens, expected %2",
                                    tokens.size(), words));
        return false;
    }
    // From the right: capacity, available, used, total. The word before the
    // mount point is the capacity ("35%", "-"), so "/b" does not take the
    // line of "/a /b".
    const std::size_t last = mountPoint.empty() ? 5 : tokens.size() - 1;
    if (!tokens[last].endsWith("%") && tokens[last] != "-") return false;
    const base::String& blockText = tokens[last - 3];
    const base::String& usedText = tokens[last - 2];
    const base::String& freeText = tokens[last - 1];
    BASE_LOG_DEBUG(logger, base::Format("LogicalDisk:     block text=\"%1\" free space=\"%2\"",
                                        blockText, freeText));
    // The values are stored one by one, total, free, used. A text that does not convert ends this
    // with false, but the fields set before it keep their new values.
    try
    {
        disk.block_size = 1;
        disk.number_of_blocks = blockText.toUInt64();
        disk.size = disk.number_of_blocks;
        BASE_LOG_DEBUG(logger, base::Format("LogicalDisk:     #blocks=%1, disk size (bytes)=%2",
                                            disk.number_of_blocks, disk.size));
        disk.free_space = freeText.toUInt64();
        BASE_LOG_DEBUG(logger,
                       base::Format("LogicalDisk:     Free space (bytes)=%1", disk.free_space));
        disk.used_space = usedText.toUInt64();
    }
    catch (const base::StringConversionException&)
    {
        BASE_LOG_DEBUG(logger, "LogicalDisk:     Skipped size: Failed to convert.");
        return false;
    }
    return true;
}

// Expects the heading and one line for the one filesystem asked about; with any other count it is
// unclear which line belongs to the disk, and the record is left alone.
bool applyDfSizes(const base::StringArray& lines, logical_disk_information& disk)
{
    const base::Logger& logger = storageLogger();
    if (lines.empty()) return false;
    BASE_LOG_DEBUG(logger, base::Format("LogicalDisk:     df output (%1 lines):", lines.size()));
    for (const base::String& line : lines)
    {
        BASE_LOG_DEBUG(logger, base::Format("LogicalDisk:     Line: %1", line));
    }
    if (lines.size() != 2)
    {
        BASE_LOG_DEBUG(
            logger,
            base::Format("LogicalDisk:     Skipping size: found %1 lines from df, expected 2",
                         lines.size()));
        return false;
    }
    return dfLineSizes(lines[1], disk);
}

// Filters the mount table first and then fills one record per remaining mount, in table order. The
// description comes from classify_mounts, the label from GetDiskLabelAndSerial and the sizes from
// statvfsSizes.
base::Array<logical_disk_information> get_all_logical_disks()
{
    base::Logger logger = storageLogger();
    BASE_LOG_DEBUG(logger, "LogicalDisk: get_all_logical_disks() called");
    base::Array<logical_disk_information> result;
    base::Array<MountKind> kinds;
    for (const MountKind& kind : classify_mounts(read_mount_table()))
    {
        if (kind.isLogicalDisk())
        {
            kinds.push_back(kind);
            continue;
        }
        BASE_LOG_DEBUG(logger, base::Format("LogicalDisk:     Skipping %1 (%2): %3",
                                            kind.entry.mountPoint, kind.entry.fsType,
                                            !kind.inEffect ? "mounted over"
                                            : kind.repeat  ? "a filesystem listed before"
                                                           : "no storage behind it"));
    }
    // Fetched once, so all disks of one listing are measured by the same reader even if a scope
    // begins or ends meanwhile.
    const UsageReader reader = usageReader();
    // One deadline for all disks together, not one for each. statvfsSizes still grants each disk
    // at least a second, so waiting for n disks that do not answer takes about this limit plus n
    // seconds at most.
    const auto usageUntil =
        base::systemClock().monotonic() + std::chrono::seconds(FILESYSTEM_USAGE_LIMIT_SECONDS);
    for (const MountKind& kind : kinds)
    {
        const MTabEntry& entry = kind.entry;
        logical_disk_information disk;
        disk.availability = 3;
        disk.block_size = 1;
        disk.device = entry.device;
        disk.mount_point = entry.mountPoint;
        disk.file_system = entry.fsType;
        BASE_LOG_DEBUG(
            logger,
            base::Format("LogicalDisk:     device=\"%1\", mount point=\"%2\", filesystem=\"%3\"",
                         entry.device, entry.mountPoint, entry.fsType));
        disk.drive_type = kind.driveType;
        disk.description = kind.description;
        BASE_LOG_DEBUG(
            logger, base::Format("LogicalDisk:     Enhanced filesystem name=\"%1\", drive type=%2",
                                 kind.typeText, static_cast<int>(disk.drive_type)));
        BASE_LOG_DEBUG(
            logger, base::Format("LogicalDisk:     Set description as \"%1\"", disk.description));
        disk.name = entry.mountPoint + " (" + kind.typeText + ")";

        if (logical_disk_functions::GetDiskLabelAndSerial(entry.mountPoint, entry.device,
                                                          entry.fsType, disk.volume_name,
                                                          disk.volume_serial_number))
        {
            BASE_LOG_DEBUG(logger,
                           base::Format("LogicalDisk:     Volume=\"%1\", serial number=\"%2\"",
                                        disk.volume_name, disk.volume_serial_number));
        }
        else
        {
            BASE_LOG_DEBUG(logger,
                           "LogicalDisk:     Unable to recover volume name or serial number");
        }

        (void)statvfsSizes(disk, usageUntil, reader);
        // A disk without sizes is listed all the same, with its size fields as far as statvfsSizes
        // got.
        result.push_back(disk);
    }
    BASE_LOG_DEBUG(logger, base::Format("LogicalDisk:   Found %1 logical disks", result.size()));
    BASE_LOG_DEBUG(logger, "LogicalDisk: get_all_logical_disks() done");
    return result;
}

// Gives the whole label, where GetDiskLabelAndSerial cuts that of an ISO 9660 disc to 11 bytes;
// the same disc can thus have a longer name here. The result is empty when the tool fails or
// prints nothing.
base::String get_cd_volume_name(const base::String& device)
{
    const base::Logger& logger = storageLogger();
    BASE_LOG_DEBUG(logger, "CD Volname:   get_volume_name() called");
    if (!haveVolname())
    {
        base::String label = volumeLabelWithoutVolname(device);
        BASE_LOG_DEBUG(logger,
                       base::Format("CD Volname:     No volname: the label is \"%1\"", label));
        return label;
    }
    // For the log only. The tool gets its arguments from argv, where a device name with blanks
    // stays one argument.
    const base::String commandText = "/usr/bin/volname " + device;
    BASE_LOG_DEBUG(logger, base::Format("CD Volname:     Executing \"%1\"", commandText));
    base::StringArray argv{"/usr/bin/volname"};
    if (!device.empty()) argv.push_back(device);
    base::StringArray lines;
    base::String result;
    if (!storage_detail::runToolAnyExit(argv, true, "CD Volname: ", lines))
    {
        BASE_LOG_DEBUG(
            logger,
            base::Format("CD Volname:     Execution of \"%1\" failed (no media?)", commandText));
    }
    else if (!lines.empty())
    {
        result = lines[0];
        result.rtrim();
        BASE_LOG_DEBUG(logger,
                       base::Format("CD Volname:     Setting volume name as \"%1\"", result));
        for (std::size_t i = 1; i < lines.size(); ++i)
        {
            BASE_LOG_DEBUG(logger,
                           base::Format("CD Volname:     Volname had extra line: %1", lines[i]));
        }
    }
    else
    {
        BASE_LOG_DEBUG(logger, "CD Volname:     Volname had no output!");
    }
    BASE_LOG_DEBUG(logger, "CD Volname:   get_volume_name() done");
    return result;
}
}  // namespace Platform
}  // namespace TOVIKNS2

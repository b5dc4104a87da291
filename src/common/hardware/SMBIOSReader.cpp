// SMBIOSReader.cpp - the SMBIOS retriever and its read of the device.
#include "hardware/SMBIOSReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/AutoDescriptor.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/SMBIOSDecoder.h"
#include "text/TextConversions.h"
#include "tovikcommon/FileAccess.h"

namespace TOVIKNS2
{
namespace DMI
{
namespace
{
// The logger is a function-local static, built by the first message and shared by the later ones.
// C++ makes that construction thread-safe, which matters because lookups may start on several
// threads at once.
const base::Logger& dmiLogger()
{
    static const base::Logger logger("tovik.common.dmi");
    return logger;
}

void log(const base::String& message) { BASE_LOG_DEBUG(dmiLogger(), "DMI:" + message); }

constexpr base::UInt32 SEARCH_START = 0xF0000;
// The scan in locate_table_header goes up in steps of 16 from SEARCH_START, so the highest
// candidate it reaches is 0xFFFF0; the next step, 0x100000, is already above this bound.
constexpr base::UInt32 SEARCH_LAST = 0xFFFFE;
// Each probe must reach the last field that update_dmi_table decodes from that entry point. Here
// the DMI part starts at offset 16 and its revision is byte 14 of it, so byte 30 is the last one
// needed. For the legacy entry point that is byte 14 of 15, and for the 64-bit one the table
// address ends at byte 23 of 24.
constexpr std::size_t SMBIOS_PROBE = 31;
constexpr std::size_t DMI_PROBE = 15;
constexpr std::size_t SMBIOS3_PROBE = 24;
// The most of a 64-bit entry point's table that is read: its size field is
// only an upper bound, and a firmware's tables are a few KiB.
constexpr base::UInt32 SMBIOS3_TABLE_LIMIT = 16U * 1024U * 1024U;

// The kinds of entry point, in the order they are searched.
enum class EntryPoint
{
    SMBIOS,   // "_SM_", 31 bytes, with a DMI part
    SMBIOS3,  // "_SM3_", 24 bytes, a 64-bit table address and no count
    DMI       // "_DMI_", 15 bytes
};

// One read of the tables: the open device and positioned reads of it.
class DMIDetails
{
public:
    // The entry point and the table in two files, as the kernel gives them
    // under /sys/firmware/dmi/tables: the entry point is read as a dump's
    // (at offset 0) and the table from the start of its own file.
    DMIDetails(base::AutoDescriptor entryPoint, base::AutoDescriptor table)
        : DMIDetails(std::move(entryPoint))
    {
        // The delegated constructor has already set m_fd and m_dump from the entry point file.
        // Once m_table holds an open descriptor, read_table stops using the address and reads this
        // file from its start.
        m_table = std::move(table);
    }

    explicit DMIDetails(base::AutoDescriptor fd) : m_fd(std::move(fd))
    {
        struct stat st
        {
        };
        // A regular file is read with offsets that start at 0, while a device such as /dev/mem is
        // not regular and takes physical addresses unchanged. A descriptor that did not open is
        // kept as it is; locate_table_header refuses it before any read.
        m_dump = m_fd.get() >= 0 && ::fstat(m_fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    }

    // Delivers exactly count bytes or fails: the callers index fixed fields in the buffer without
    // checking its length again, so a short read has to count as an error. After a failure the
    // buffer may be partly zeros and is not to be used. In a dump, candidate 0xF0010 is read at
    // offset 0x10, while a table address of 0x20 lies below SEARCH_START and stays offset 0x20.
    bool read_mem(base::UInt64 address, std::size_t count, std::string& buffer) const
    {
        buffer.assign(count, '\0');
        // A dump holds the entry point at offset 0 and the table at the
        // offset its entry point gives.
        const auto at = static_cast<off_t>(
            m_dump && address >= SEARCH_START ? address - SEARCH_START : address);
        std::size_t done = 0;
        while (done < count)
        {
            // pread may return fewer bytes than asked for, so the loop goes on behind the bytes it
            // already has. It does not move the file position, so the repeated searches over one
            // descriptor need no seek.
            const ssize_t n = ::pread(m_fd.get(), buffer.data() + done, count - done,
                                      at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
            {
                // A result of 0 is the end of the file and does not set errno, so 0 is logged
                // rather than a value left by some earlier call.
                const int error = n < 0 ? errno : 0;
                log(base::Format("Failed to read memory at address 0x%1: error(%2)=%3",
                                 Hexify(address, false), error, std::strerror(error)));
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // read_table: the structure table of the entry point: from the table
    // file when there is one (up to its end: a 64-bit entry point's length is
    // only an upper bound), else from the memory at the address.
    bool read_table(base::UInt64 address, std::size_t count, std::string& buffer) const
    {
        if (m_table.get() < 0) return read_mem(address, count, buffer);
        buffer.assign(count, '\0');
        std::size_t done = 0;
        while (done < count)
        {
            const ssize_t n = ::pread(m_table.get(), buffer.data() + done, count - done,
                                      static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            // Unlike read_mem, this keeps what came before an error or the end of the file; only a
            // read that yields nothing at all counts as a failure.
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        // Cuts off the zeros that assign put behind the bytes really read; otherwise the walk
        // would take the padding for table content.
        buffer.resize(done);
        return done > 0;
    }

    // locate_table_header: the address of a valid entry point of the kind.
    // A 64-bit entry point's checksum covers the length its byte 6 gives.
    bool locate_table_header(base::UInt32& found, EntryPoint kind) const
    {
        if (m_fd.get() < 0)
        {
            log("System Memory is not open.");
            return false;
        }
        const std::string_view anchor = kind == EntryPoint::SMBIOS    ? "_SM_"
                                        : kind == EntryPoint::SMBIOS3 ? "_SM3_"
                                                                      : "_DMI_";
        const std::size_t probe = kind == EntryPoint::SMBIOS    ? SMBIOS_PROBE
                                  : kind == EntryPoint::SMBIOS3 ? SMBIOS3_PROBE
                                                                : DMI_PROBE;
        std::string bytes;
        for (base::UInt32 candidate = SEARCH_START; candidate <= SEARCH_LAST; candidate += 16)
        {
            if (!read_mem(candidate, probe, bytes))
            {
                log(base::Format("Unable to read memory at %1", Hexify(candidate, false)));
                // A failed read ends the search for this kind only, and update_dmi_table then
                // tries the next. A 24-byte "_SM3_" file relies on this: it cannot fill the
                // 31-byte probe of the SMBIOS search, but it does fill the 24-byte one of the
                // SMBIOS3 search.
                return false;
            }
            if (bytes.compare(0, anchor.size(), anchor) != 0) continue;
            log(base::Format("  Found anchor at %1", Hexify(candidate, false)));
            std::size_t length = probe;
            if (kind == EntryPoint::SMBIOS3)
            {
                // The cast comes first because char may be signed, and a byte above 127 would
                // otherwise become a huge size. A length of 24 is covered by the bytes at hand, 25
                // to 32 are read again in full, and anything else moves the search on to the next
                // candidate.
                length = static_cast<base::UInt8>(bytes[6]);
                if (length < SMBIOS3_PROBE || length > 32 ||
                    (length > probe && !read_mem(candidate, length, bytes)))
                {
                    log(base::Format("  Entry point length %1 refused.", length));
                    continue;
                }
            }
            const base::UInt8 sum =
                calculate_checksum_8(bytes.data(), static_cast<base::UInt32>(length));
            log(base::Format("  Checksum is %1 (%2)", static_cast<unsigned>(sum),
                             Hexify(sum, false)));
            // The anchor text can also turn up by chance in this area, so a candidate counts only
            // when its bytes add up to 0; otherwise the search goes on 16 bytes further.
            if (sum == 0)
            {
                log("  Checksum validated.");
                found = candidate;
                return true;
            }
            log("  Checksum for table failed.");
        }
        return false;
    }

    // Finds an entry point, reads and decodes its table, and hands both maps to the retriever in
    // one step at the end. Until then everything is kept in locals, so a return of false leaves
    // the retriever's earlier tables as they were.
    bool update_dmi_table(DMIRetriever& retriever) const
    {
        log("update_dmi_table called");
        base::Map<base::UInt16, DMIEntry> byHandle;
        base::Map<DMIClass, base::Array<DMIEntry>> byClass;
        base::UInt32 address = 0;
        std::string header;
        base::UInt64 tableAddress = 0;
        base::UInt32 tableLength = 0;
        base::UInt32 count = 0;
        base::UInt8 major = 0;
        base::UInt8 minor = 0;
        // Going through UInt8 keeps bytes of 0x80 and above from being sign-extended when they are
        // widened.
        const auto byteAt = [&](std::size_t i) { return static_cast<base::UInt8>(header[i]); };
        const auto littleEndian = [&](std::size_t at, std::size_t bytes)
        {
            base::UInt64 value = 0;
            // Starts at the highest byte and shifts it up: the two bytes 20 01 give first 0x01,
            // then 0x0120, which is 288. This does not depend on the byte order of the machine.
            for (std::size_t i = bytes; i-- > 0;) value = (value << 8) | byteAt(at + i);
            return value;
        };
        const auto versionEntry = [&](base::UInt8 vMajor, base::UInt8 vMinor)
        {
            DMIEntry version(DMI_SMBIOS, 0);
            version.properties["version"] =
                base::Format("%1.%2", static_cast<unsigned>(vMajor), static_cast<unsigned>(vMinor));
            // The pseudo-entry goes into the class map alone, because its handle 0 may also belong
            // to a real structure in the map by handle.
            byClass[DMI_SMBIOS].push_back(version);
            return version.properties["version"];
        };
        // The DMI part (of an SMBIOS entry point, or a legacy one) at offset.
        const auto readDmiPart = [&](std::size_t at)
        {
            // For an SMBIOS entry point, at is 16, so the length is read from bytes 22 and 23, the
            // address from 24 to 27, the count from 28 and 29 and the revision from byte 30. For a
            // legacy one, at is 0 and the same fields start at byte 6.
            tableLength = static_cast<base::UInt32>(littleEndian(at + 6, 2));
            tableAddress = littleEndian(at + 8, 4);
            count = static_cast<base::UInt32>(littleEndian(at + 12, 2));
            // The revision has one decimal digit in each half of the byte: 0x24 gives major 2 and
            // minor 4. It is this revision, not the version logged from bytes 6 and 7, that
            // decodeStructure gets.
            major = byteAt(at + 14) >> 4;
            minor = byteAt(at + 14) & 0x0F;
        };
        bool toEndOfTable = false;
        if (locate_table_header(address, EntryPoint::SMBIOS))
        {
            if (!read_mem(address, SMBIOS_PROBE, header))
            {
                log("Unable to re-read the smbios entry table header");
                return false;
            }
            log(base::Format("  Located SMBIOS table (version %1)",
                             versionEntry(byteAt(6), byteAt(7))));
            readDmiPart(16);
        }
        else if (locate_table_header(address, EntryPoint::SMBIOS3))
        {
            if (!read_mem(address, SMBIOS3_PROBE, header))
            {
                log("Unable to re-read the smbios 3 entry table header");
                return false;
            }
            major = byteAt(7);
            minor = byteAt(8);
            log(base::Format("  Located SMBIOS 3 table (version %1)", versionEntry(major, minor)));
            tableLength = static_cast<base::UInt32>(littleEndian(12, 4));
            if (tableLength > SMBIOS3_TABLE_LIMIT) tableLength = SMBIOS3_TABLE_LIMIT;
            tableAddress = littleEndian(16, 8);
            count = ~base::UInt32(0);  // no count: the table ends at its end-of-table structure
            toEndOfTable = true;
        }
        else
        {
            // With no entry point of any kind the result is false, which makes
            // updateDMIInformation go on from the kernel's files to the memory device.
            if (!locate_table_header(address, EntryPoint::DMI)) return false;
            if (!read_mem(address, DMI_PROBE, header))
            {
                log("Unable to re-read the DMI entry table header");
                return false;
            }
            readDmiPart(0);
        }
        log(base::Format("  Located DMI table (version %1.%2)", static_cast<unsigned>(major),
                         static_cast<unsigned>(minor)));

        // A table that cannot be read, is empty or counts no structures
        // gives no structures; the read still succeeds.
        std::vector<TableEntry> structures;
        std::string table;
        if (tableLength > 0 && count > 0 && read_table(tableAddress, tableLength, table))
            structures = walkStructureTable(table, count);
        // Without a real count the walk may also cut structures from the bytes behind the
        // end-of-table structure, so these are dropped here; the end structure itself stays.
        // Reading formatted[0] is valid because the walk completes no structure with a length byte
        // below 4.
        if (toEndOfTable)
        {
            for (std::size_t i = 0; i < structures.size(); ++i)
            {
                if (structures[i].formatted[0] == DMI_END_OF_TABLE)
                {
                    structures.resize(i + 1);
                    break;
                }
            }
        }
        log(base::Format("  We've now got %1 table entries!  WHOOHOO!", structures.size()));
        for (const TableEntry& s : structures)
        {
            DMIEntry entry = decodeStructure(s, major, minor);
            log(base::Format("    Found class \"%1\", handle 0x%2", toString(entry.dmiClass),
                             Hexify(entry.handle, false)));
            for (const auto& p : entry.properties)
                log(base::Format("      Contains property \"%1\" with value \"%2\"", p.first,
                                 p.second));
            byClass[entry.dmiClass].push_back(entry);
            // The class map must get its copy first, since this line moves the entry away. When a
            // handle is repeated, the later structure replaces the earlier one here, while the
            // class map keeps both.
            byHandle.insert_or_assign(entry.handle, std::move(entry));
        }
        retriever.replaceTables(std::move(byHandle), std::move(byClass));
        log("update_dmi_table successful");
        return true;
    }

private:
    base::AutoDescriptor m_fd;
    base::AutoDescriptor m_table;
    bool m_dump = false;
};
}  // namespace

base::UInt8 calculate_checksum_8(const void* bytes, base::UInt32 count)
{
    if (bytes == nullptr) return 0;
    base::UInt8 sum = 0;
    const auto* p = static_cast<const base::UInt8*>(bytes);
    // The cast wraps the sum at 256 after each byte, so 0xFF followed by 0x01 gives 0.
    for (base::UInt32 i = 0; i < count; ++i) sum = static_cast<base::UInt8>(sum + p[i]);
    return sum;
}

DMIRetriever::~DMIRetriever() = default;

bool DMIRetriever::initialized() const
{
    const base::MutexLock lock(m_stateGuard);
    return m_initialized;
}

bool DMIRetriever::dmiAvailable() const
{
    const base::MutexLock lock(m_stateGuard);
    return m_available;
}

bool DMIRetriever::updateDMIInformation()
{
    // Held for the whole read, so initialized() and dmiAvailable() on other threads wait for its
    // outcome. replaceTables takes the data mutex while this one is held, which fixes the lock
    // order for the class.
    const base::MutexLock lock(m_stateGuard);
    // The kernel's copy first (the only one on UEFI machines and under
    // lockdown), then the BIOS area of the memory.
    base::AutoDescriptor entryPoint =
        openFilePrivileged("/sys/firmware/dmi/tables/smbios_entry_point", O_RDONLY);
    base::AutoDescriptor table = openFilePrivileged("/sys/firmware/dmi/tables/DMI", O_RDONLY);
    bool read = false;
    // Both files are needed, as the entry point gives the length and revision and the other file
    // the structures themselves.
    if (entryPoint.get() >= 0 && table.get() >= 0)
    {
        log("Reading the tables of /sys/firmware/dmi/tables");
        const DMIDetails details(std::move(entryPoint), std::move(table));
        read = details.update_dmi_table(*this);
    }
    if (!read)
    {
        const DMIDetails details(openFilePrivileged("/dev/mem", O_RDONLY));
        read = details.update_dmi_table(*this);
    }
    // The flag is set but not cleared: when a later read fails, the tables of the earlier one are
    // still installed and stay available. m_initialized is set even after a failure, so that
    // lookups do not repeat a read that found nothing.
    if (read) m_available = true;
    m_initialized = true;
    return m_available;
}

void DMIRetriever::replaceTables(base::Map<base::UInt16, DMIEntry> byHandle,
                                 base::Map<DMIClass, base::Array<DMIEntry>> byClass)
{
    // Both maps change under one lock, so a lookup cannot meet one map from the old read and the
    // other from the new.
    const base::MutexLock lock(m_dataGuard);
    m_byHandle = std::move(byHandle);
    m_byClass = std::move(byClass);
}

void DMIRetriever::initialiseIfNeeded()
{
    // The state mutex is free again when initialized() returns, which is needed because
    // updateDMIInformation locks it itself.
    if (initialized()) return;
    log("  DMI structures not yet initialized.  Initializing now.");
    (void)updateDMIInformation();
}

base::Array<DMIEntry> DMIRetriever::getClasses(DMIClass c)
{
    log(base::Format("getClasses(\"%1\") called", toString(c)));
    initialiseIfNeeded();
    base::Array<DMIEntry> result;
    if (!dmiAvailable())
        log("  DMI not available.  No results to return.");
    else
    {
        // The state mutex has been released by dmiAvailable() at this point, so the two are not
        // held together here. The array is copied under the lock and stays valid for the caller
        // when a later read replaces the maps.
        const base::MutexLock lock(m_dataGuard);
        const auto found = m_byClass.find(c);
        if (found != m_byClass.end())
        {
            result = found->second;
            log(base::Format("  Located class \"%1\", which contains %2 instances.", toString(c),
                             result.size()));
        }
        else
            log(base::Format("  Class \"%1\" not found in dmi information.", toString(c)));
    }
    log("getClasses() done");
    return result;
}

bool DMIRetriever::getEntry(base::UInt16 h, DMIEntry& entry)
{
    log(base::Format("getEntry(\"%1\") called", h));
    initialiseIfNeeded();
    bool result = false;
    if (!dmiAvailable())
        log("  DMI not available.  No results to return.");
    else
    {
        const base::MutexLock lock(m_dataGuard);
        const auto found = m_byHandle.find(h);
        if (found != m_byHandle.end())
        {
            entry = found->second;
            log(base::Format("  Located handle %1, from class type \"%2\".", h,
                             toString(entry.dmiClass)));
            result = true;
        }
        else
            log(base::Format("  Handle %1 not found in dmi information.", h));
    }
    log(result ? "getEntry() successful." : "getEntry() unsuccessful.");
    log("getEntry() done");
    return result;
}

base::Map<base::UInt16, DMIEntry> DMIRetriever::getAllEntries()
{
    initialiseIfNeeded();
    const base::MutexLock lock(m_dataGuard);
    // The returned copy is made before the lock is released. When no read has succeeded, the map
    // is still empty, so availability needs no check.
    return m_byHandle;
}

base::Reference<DMIRetriever> GetDMIRetriever()
{
    static base::Mutex creation;
    static base::Reference<DMIRetriever> retriever;
    // The lock covers both the test and the assignment, so two threads making the first call get
    // the same retriever.
    const base::MutexLock lock(creation);
    if (retriever.isNull()) retriever = base::Reference<DMIRetriever>(new DMIRetriever());
    return retriever;
}
}  // namespace DMI
}  // namespace TOVIKNS2

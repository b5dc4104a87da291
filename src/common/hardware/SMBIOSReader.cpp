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
const base::Logger& dmiLogger()
{
    static const base::Logger logger("tovik.common.dmi");
    return logger;
}

void log(const base::String& message) { BASE_LOG_DEBUG(dmiLogger(), "DMI:" + message); }

constexpr base::UInt32 SEARCH_START = 0xF0000;
constexpr base::UInt32 SEARCH_LAST = 0xFFFFE;
constexpr std::size_t SMBIOS_PROBE = 31;
constexpr std::size_t DMI_PROBE = 15;

// One read of the tables: the open device and positioned reads of it.
class DMIDetails
{
public:
    explicit DMIDetails(base::AutoDescriptor fd) : m_fd(std::move(fd))
    {
        struct stat st
        {
        };
        m_dump = m_fd.get() >= 0 && ::fstat(m_fd.get(), &st) == 0 && S_ISREG(st.st_mode);
    }

    bool read_mem(base::UInt32 address, std::size_t count, std::string& buffer) const
    {
        buffer.assign(count, '\0');
        // A dump holds the entry point at offset 0 and the table at the
        // offset its entry point gives.
        const off_t at = m_dump && address >= SEARCH_START ? address - SEARCH_START : address;
        std::size_t done = 0;
        while (done < count)
        {
            const ssize_t n = ::pread(m_fd.get(), buffer.data() + done, count - done,
                                      at + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
            {
                const int error = n < 0 ? errno : 0;
                log(base::Format("Failed to read memory at address 0x%1: error(%2)=%3",
                                 Hexify(address, false), error, std::strerror(error)));
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // locate_table_header: the address of a valid entry point of the kind.
    bool locate_table_header(base::UInt32& found, bool smbios) const
    {
        if (m_fd.get() < 0)
        {
            log("System Memory is not open.");
            return false;
        }
        const std::string_view anchor = smbios ? "_SM_" : "_DMI_";
        const std::size_t probe = smbios ? SMBIOS_PROBE : DMI_PROBE;
        std::string bytes;
        for (base::UInt32 candidate = SEARCH_START; candidate <= SEARCH_LAST; candidate += 16)
        {
            if (!read_mem(candidate, probe, bytes))
            {
                log(base::Format("Unable to read memory at %1", Hexify(candidate, false)));
                return false;
            }
            if (bytes.compare(0, anchor.size(), anchor) != 0) continue;
            log(base::Format("  Found anchor at %1", Hexify(candidate, false)));
            const base::UInt8 sum =
                calculate_checksum_8(bytes.data(), static_cast<base::UInt32>(probe));
            log(base::Format("  Checksum is %1 (%2)", static_cast<unsigned>(sum),
                             Hexify(sum, false)));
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

    bool update_dmi_table(DMIRetriever& retriever) const
    {
        log("update_dmi_table called");
        base::Map<base::UInt16, DMIEntry> byHandle;
        base::Map<DMIClass, base::Array<DMIEntry>> byClass;
        base::UInt32 address = 0;
        std::string dmiPart;
        if (locate_table_header(address, true))
        {
            std::string header;
            if (!read_mem(address, SMBIOS_PROBE, header))
            {
                log("Unable to re-read the smbios entry table header");
                return false;
            }
            dmiPart = header.substr(16, DMI_PROBE);
            DMIEntry version(DMI_SMBIOS, 0);
            version.properties["version"] =
                base::Format("%1.%2", static_cast<unsigned>(static_cast<base::UInt8>(header[6])),
                             static_cast<unsigned>(static_cast<base::UInt8>(header[7])));
            log(base::Format("  Located SMBIOS table (version %1)", version.properties["version"]));
            byClass[DMI_SMBIOS].push_back(version);
        }
        else
        {
            if (!locate_table_header(address, false)) return false;
            if (!read_mem(address, DMI_PROBE, dmiPart))
            {
                log("Unable to re-read the DMI entry table header");
                return false;
            }
        }
        const auto byteAt = [&](std::size_t i) { return static_cast<base::UInt8>(dmiPart[i]); };
        const base::UInt16 tableLength = static_cast<base::UInt16>(byteAt(6) | (byteAt(7) << 8));
        const base::UInt32 tableAddress = static_cast<base::UInt32>(byteAt(8)) | (byteAt(9) << 8) |
                                          (byteAt(10) << 16) |
                                          (static_cast<base::UInt32>(byteAt(11)) << 24);
        const base::UInt16 count = static_cast<base::UInt16>(byteAt(12) | (byteAt(13) << 8));
        const base::UInt8 major = byteAt(14) >> 4;
        const base::UInt8 minor = byteAt(14) & 0x0F;
        log(base::Format("  Located DMI table (version %1.%2)", static_cast<unsigned>(major),
                         static_cast<unsigned>(minor)));

        // A table that cannot be read, is empty or counts no structures
        // gives no structures; the read still succeeds.
        std::vector<TableEntry> structures;
        std::string table;
        if (tableLength > 0 && count > 0 && read_mem(tableAddress, tableLength, table))
            structures = walkStructureTable(table, count);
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
            byHandle.insert_or_assign(entry.handle, std::move(entry));
        }
        retriever.replaceTables(std::move(byHandle), std::move(byClass));
        log("update_dmi_table successful");
        return true;
    }

private:
    base::AutoDescriptor m_fd;
    bool m_dump = false;
};
}  // namespace

base::UInt8 calculate_checksum_8(const void* bytes, base::UInt32 count)
{
    if (bytes == nullptr) return 0;
    base::UInt8 sum = 0;
    const auto* p = static_cast<const base::UInt8*>(bytes);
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
    const DMIDetails details(openFilePrivileged("/dev/mem", O_RDONLY));
    const base::MutexLock lock(m_stateGuard);
    if (details.update_dmi_table(*this)) m_available = true;
    m_initialized = true;
    return m_available;
}

void DMIRetriever::replaceTables(base::Map<base::UInt16, DMIEntry> byHandle,
                                 base::Map<DMIClass, base::Array<DMIEntry>> byClass)
{
    const base::MutexLock lock(m_dataGuard);
    m_byHandle = std::move(byHandle);
    m_byClass = std::move(byClass);
}

void DMIRetriever::initialiseIfNeeded()
{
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
    return m_byHandle;
}

base::Reference<DMIRetriever> GetDMIRetriever()
{
    static base::Mutex creation;
    static base::Reference<DMIRetriever> retriever;
    const base::MutexLock lock(creation);
    if (retriever.isNull()) retriever = base::Reference<DMIRetriever>(new DMIRetriever());
    return retriever;
}
}  // namespace DMI
}  // namespace TOVIKNS2

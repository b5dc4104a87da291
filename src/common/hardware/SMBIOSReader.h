// SMBIOSReader.h - the firmware's SMBIOS tables, read once per process.
//
//   base::Reference<TOVIKNS2::DMI::DMIRetriever> r = TOVIKNS2::DMI::GetDMIRetriever();
//   for (const TOVIKNS2::DMI::DMIEntry& e : r->getClasses(TOVIKNS2::DMI::DMI_SYSTEM))
//       serial = e.properties.at("Serial Number");
//
// The retriever reads the kernel's copy of the tables first (through the
// root seam, with root's rights): the entry point
// "/sys/firmware/dmi/tables/smbios_entry_point" (an "_SM_" or "_SM3_" one at
// offset 0, checked as below) and the table "/sys/firmware/dmi/tables/DMI"
// (from its start, whatever address the entry point names; up to the file's
// end). Where those are missing or hold no valid entry point it reads
// "/dev/mem" (through the root seam, with root's rights): it searches the BIOS area 0xF0000 to
// 0xFFFF0 in steps of 16 for an SMBIOS entry point ("_SM_", 31 bytes adding up to 0), else a 64-bit
// SMBIOS 3 one
// ("_SM3_", its length byte's count of bytes adding up to 0), else a legacy
// one ("_DMI_", 15 bytes), reads the structure table it points to, and
// decodes every structure (SMBIOSDecoder.h) at the entry point's structure
// revision (the BCD revision of the DMI part; an SMBIOS 3 entry point's own
// version). An SMBIOS 3 table has no structure count: it is read up to its
// maximum size (at most 16 MiB) and ends with its end-of-table structure.
// Both SMBIOS entry points add a pseudo-entry of class DMI_SMBIOS, handle 0,
// with the one property "version" ("<major>.<minor>"); it is not in the map
// by handle.
//
// A regular file at the device's place is read as a dump in the layout that
// dmidecode --dump-bin writes: the entry point at offset 0 (seen at address
// 0xF0000) and the table at the address the entry point gives (a file
// offset, 0x20 in such a dump). Tests place dumps there.
//
// The first lookup (getClasses, getEntry, getAllEntries) reads the tables;
// later lookups answer from memory. updateDMIInformation reads again. A read
// always completes: afterwards the retriever is initialised, and available
// when an entry point was found. Malformed firmware never throws: a table
// length of 0 gives no structures, a string number beyond the string set the
// empty text, and a walk that would leave the table stops there.
//
// Logging: "tovik.common.dmi" at debug level, messages prefixed "DMI:".
// Errors: lookups return empty or false; nothing throws but std::bad_alloc.
// Thread-safety: every operation may run on any thread. The state mutex
// guards both flags and is held across a read; the data mutex guards the two
// maps and is taken after the state mutex, never before. Callers get copies.
#pragma once

#include "base/Array.h"
#include "base/Map.h"
#include "base/Mutex.h"
#include "base/Reference.h"
#include "base/Types.h"
#include "hardware/DMIEntry.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace DMI
{
class HARDWARE_API DMIRetriever
{
public:
    // A new retriever, not initialised; reads nothing. Use GetDMIRetriever;
    // tests make their own to start from a clean state.
    DMIRetriever() = default;
    DMIRetriever(const DMIRetriever&) = delete;
    DMIRetriever& operator=(const DMIRetriever&) = delete;
    virtual ~DMIRetriever();

    [[nodiscard]] bool initialized() const;
    [[nodiscard]] bool dmiAvailable() const;

    // getClasses: the structures of type c in table order; empty when SMBIOS
    // is not available or the type has none.
    base::Array<DMIEntry> getClasses(DMIClass c);
    // getEntry: true with entry set to the structure of handle h; false, entry
    // untouched, when unavailable or no structure has h.
    [[nodiscard]] bool getEntry(base::UInt16 h, DMIEntry& entry);
    // getAllEntries: every structure by handle (a later one of a repeated
    // handle wins); empty when unavailable.
    base::Map<base::UInt16, DMIEntry> getAllEntries();

    // updateDMIInformation: reads the tables now; returns dmiAvailable().
    virtual bool updateDMIInformation();

    // replaceTables: installs decoded tables (the reader's last step).
    void replaceTables(base::Map<base::UInt16, DMIEntry> byHandle,
                       base::Map<DMIClass, base::Array<DMIEntry>> byClass);

private:
    void initialiseIfNeeded();

    mutable base::Mutex m_stateGuard;  // guards m_available, m_initialized
    bool m_available = false;
    bool m_initialized = false;
    mutable base::Mutex m_dataGuard;  // guards m_byHandle, m_byClass
    base::Map<base::UInt16, DMIEntry> m_byHandle;
    base::Map<DMIClass, base::Array<DMIEntry>> m_byClass;
};

// GetDMIRetriever: the one retriever of the process, never null; the first
// call creates it without reading anything.
HARDWARE_API base::Reference<DMIRetriever> GetDMIRetriever();

// calculate_checksum_8: the byte sum modulo 256; 0 for null or count 0.
HARDWARE_API base::UInt8 calculate_checksum_8(const void* bytes, base::UInt32 count);
}  // namespace DMI
}  // namespace TOVIKNS2

// LinuxPCIDevices.cpp - the PCI list from lspci and the ranges of its
// verbose listing.
#include "hardware/LinuxPCIDevices.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <regex>
#include <string>

#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "hardware/PCIDatabase.h"
#include "software/PassCache.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"

// Messages are built only when the level admits them, and name the
// function that logs.
#define PCI_DEBUG(LOGGER, MESSAGE) BASE_LOG_DEBUG(LOGGER, base::String("PCI scan: ") + (MESSAGE))

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
const char* const PREFIX = "PCI scan: ";
constexpr int LSPCI_TIMEOUT_SECONDS = 60;

// The slot at the start of a "-mb" line: one or two hex digits for bus and
// device, one for the function.
base::String slotPattern()
{
    const base::String d = "[0-9A-Fa-f]";
    // The empty group makes the second digit optional, so "0" and "1f" both match.
    const base::String g = "(" + d + "(" + d + "|()))";
    // Three single digits and one with "+" ask for at least four in the domain, which may be
    // missing as a whole. The "^" ties the match to the start of the line, so digits inside the
    // quoted names cannot be taken for a slot.
    return "^((" + d + d + d + d + "+:)?" + g + ":" + g + "\\." + d + ")";
}

// A slot of PCI domain 0 in its short form ("0000:00:1f.3" is "00:1f.3"), so
// that the two listings, which print domains differently, name it alike;
// other domains keep theirs.
base::String shortSlot(const base::String& slot)
{
    // Cuts the four zeros and the colon, five characters. parseLine and extend_pci_information
    // must both use it, since they find each other's records by comparing these texts for
    // equality.
    return slot.startsWith("0000:") && slot.length() > 5 ? slot.substring(5) : slot;
}

// Runs "<lspci> <option>" as root; true when the program started (its exit
// status is not looked at: whatever it printed is read).
// The listing is shared by every query of a pass (the PCI list, each network
// adapter's maker and model, the SCSI controllers' names).
bool runListing(const base::String& lspci, const char* option, base::StringArray& lines)
{
    // The key is the whole command, so "-mb" and "-v" are kept apart. get_pci_devices reaches this
    // from two threads at the same time, so PassCache::get has to allow concurrent calls.
    static PassCache<std::pair<bool, base::StringArray>> listings;
    const base::String command = lspci + " " + option;
    const std::pair<bool, base::StringArray> listing =
        listings.get(command,
                     [&]
                     {
                         // The command is split at blanks to get the arguments, so the path of
                         // lspci must not contain one.
                         const base::StringArray argv = command.tokenize(" \t\r\n\v");
                         base::Process::Status status;
                         base::StringArray output;
                         const bool ok = executePrivilegedA(
                             argv, "root", output, PREFIX, "\n", base::String(), &status,
                             LSPCI_TIMEOUT_SECONDS, base::Secure::minimalEnvironment(), "");
                         // False only when the call reports failure and the status still says
                         // running. The output is stored beside the flag, so later callers get
                         // both from the same run.
                         return std::make_pair(ok || !status.running(), output);
                     });
    // Assigned even when the result is false; the callers check the result before they use the
    // lines.
    lines = listing.second;
    return listing.first;
}

// The revision: a "-r" option that starts a word between the device name's
// closing quote and the next quote, up to the next blank.
base::String revisionOf(const base::Logger& logger, const base::String& line, std::size_t p)
{
    const std::size_t nextQuote = line.indexOf('"', p + 1);
    // Without a further quote the rest of the line is searched. The limit keeps a "-r" inside the
    // subsystem names from being taken for the option.
    const std::size_t limit = nextQuote == base::String::npos ? line.length() : nextQuote;
    // A "-r" in the middle of a word is passed over until one follows a blank, a tab or a quote.
    std::size_t r = line.indexOf("-r", p);
    while (r != base::String::npos && r < limit && r > 0 && line[r - 1] != ' ' &&
           line[r - 1] != '\t' && line[r - 1] != '"')
        r = line.indexOf("-r", r + 1);
    if (r == base::String::npos || r >= limit)
    {
        PCI_DEBUG(logger, "  Could not find the revision");
        return base::String();
    }
    // The value must be followed by a blank; where "-r21" is the last text of the line, the result
    // is empty.
    const std::size_t s = line.indexOf(' ', r);
    if (s == base::String::npos)
    {
        PCI_DEBUG(logger, "  Could not find a space after the revision.");
        return base::String();
    }
    // Skips the two characters of "-r". With "-r21 " the blank is 4 after r, so 4 - 2 = 2
    // characters, "21", are returned.
    return line.substring(r + 2, s - r - 2);
}

pci_information parseLine(const base::Logger& logger, const RegularExpression& slot,
                          const base::String& line)
{
    pci_information record;
    record.address = shortSlot(slot.matching_substring(line));
    // The record is kept without an address. It can still be listed, but no verbose section will
    // be added to it, because extend_pci_information skips empty slots.
    if (record.address.empty()) PCI_DEBUG(logger, "  Could not find the PCI address.");
    std::size_t p = 0;
    // The calls must follow the order of the fields, since p carries the position from one to the
    // next and p + 1 steps over the last closing quote. In 00:03.0 "Class" "Vendor" "Device" -r01
    // "SubVendor" "SubDevice" the first three calls take Class, Vendor and Device.
    record.device_class = find_first_quoted_string(line, p, 0);
    record.manufacturer = find_first_quoted_string(line, p, p + 1);
    record.device_name = find_first_quoted_string(line, p, p + 1);
    // Has to stand between the device name and the subsystem vendor: it searches from the device
    // name's closing quote, and the next call moves p on. p is passed by value, so a missing
    // revision does not disturb the fields after it.
    record.revision = revisionOf(logger, line, p);
    record.subsystem_manufacturer = find_first_quoted_string(line, p, p + 1);
    record.subsystem_name = find_first_quoted_string(line, p, p + 1);
    PCI_DEBUG(logger, base::Format("Address=\"%1\", class=\"%2\", manufacturer=\"%3\"",
                                   record.address, record.device_class, record.manufacturer));
    PCI_DEBUG(logger, base::Format("device name=\"%1\", revision=\"%2\", sub-man=\"%3\", "
                                   "sub-name=\"%4\"",
                                   record.device_name, record.revision,
                                   record.subsystem_manufacturer, record.subsystem_name));
    return record;
}

// The patterns of the verbose listing, compiled once per call.
struct VerbosePatterns
{
    // The header pattern is not tied to the start of the line, unlike the one in slotPattern, and
    // wants two digits each for bus and device. The unit after a size is optional: "size=32",
    // "size=128K" and "size=1MB" all match. The port and memory patterns include their label,
    // which addRange cuts off again.
    VerbosePatterns()
        : header(base::String("(([0-9A-Fa-f]{4,}:)?[0-9A-Fa-f][0-9A-Fa-f]:[0-9A-Fa-f][0-9A-Fa-f]"
                              "\\.[0-9A-Fa-f])")),
          size(base::String("(size|Size|SIZE)=[0-9]+(([KkMmGg](B|()))|())")),
          port(base::String("ports at ([0-9A-Fa-f]+)"), RegularExpression::E_CASE_INSENSITIVE),
          memory(base::String("Memory at ([0-9A-Fa-f]+)"), RegularExpression::E_CASE_INSENSITIVE),
          hex(base::String("([0-9A-Fa-f]+)")),
          decimal(base::String("([0-9]+)")),
          unit(base::String("([KkMmGg](B|()))"))
    {
    }
    RegularExpression header;
    RegularExpression size;
    RegularExpression port;
    RegularExpression memory;
    RegularExpression hex;
    RegularExpression decimal;
    RegularExpression unit;
};

// One range from one body line; true when it was added.
bool addRange(const base::Logger& logger, const VerbosePatterns& re, pci_information& record,
              const base::String& text, std::size_t prefixLength, const base::String& sizeText,
              bool ioPort)
{
    // The label has to go first, because it contains hex digits itself: in "Memory at f000" the
    // pattern would stop at the "e" of "Memory".
    const base::String startText = re.hex.matching_substring(text.substring(prefixLength));
    const base::String lengthText =
        sizeText.empty() ? base::String() : re.decimal.matching_substring(sizeText);
    PCI_DEBUG(logger,
              base::Format("    Start text=\"%1\", length text=\"%2\"", startText, lengthText));
    if (startText.empty())
    {
        PCI_DEBUG(logger, ioPort
                              ? "    Could not extract a matching hex number for the port start"
                              : "    Could not extract a matching hex number for the memory start");
        return false;
    }
    // Sizes and ends that would pass the 64-bit range are held at this value instead of wrapping
    // round to a small number.
    constexpr base::UInt64 TOP = std::numeric_limits<base::UInt64>::max();
    base::UInt64 start = 0;
    base::UInt64 end = 0;
    try
    {
        start = startText.toUInt64(16);
        // Stays so when the line gives no size: the range then holds the start address alone.
        end = start;
        if (!lengthText.empty())
        {
            base::UInt64 n = lengthText.toUInt64(10);
            const base::String unitText = re.unit.matching_substring(sizeText);
            if (!unitText.empty())
            {
                const base::UInt64 multiplier = get_unit_size(unitText);
                PCI_DEBUG(logger, base::Format("Base multiplier=%1", multiplier));
                // The comparison by division finds an overflow before the multiplication can wrap.
                // A multiplier of 0 skips the division and makes n 0, which is refused just below.
                n = multiplier != 0 && n > TOP / multiplier ? TOP : n * multiplier;
            }
            // Must come before the end is computed, because n - 1 would wrap to the largest number
            // and the range would reach to the top of the address space.
            if (n == 0)
            {
                PCI_DEBUG(logger, "    A size of 0 holds no address; nothing added.");
                return false;
            }
            // The end is inclusive. "ports at e000" with "size=32" gives 0xe000 + 31 = 0xe01f.
            // Comparing with TOP - start avoids an addition that could wrap.
            end = n - 1 > TOP - start ? TOP : start + (n - 1);
        }
    }
    catch (const base::StringConversionException&)
    {
        PCI_DEBUG(logger, base::Format("    Unable to convert one of \"%1\" (required) or \"%2\" "
                                       "(optional) to an integer",
                                       startText, lengthText));
        return false;
    }
    PCI_DEBUG(logger, base::Format(ioPort ? "    Adding ioport range from %1 to %2 on %3"
                                          : "    Adding memory range from %1 to %2 on %3",
                                   Hexify(start, false), Hexify(end, false), record.address));
    (ioPort ? record.io_ranges : record.memory_ranges).push_back({start, end});
    return true;
}
}  // namespace

base::Array<pci_information> parse_pci_listing(const base::StringArray& lines)
{
    const base::Logger logger("tovik.common");
    const RegularExpression slot(slotPattern());
    base::Array<pci_information> result;
    for (const base::String& line : lines)
    {
        PCI_DEBUG(logger, base::Format("  line: %1", line));
        // Blank lines give no record; every other line gives one, in the order of the listing,
        // even if fields are missing. The index that get_pci_names works with counts these
        // records.
        if (line.empty()) continue;
        result.push_back(parseLine(logger, slot, line));
    }
    return result;
}

namespace pci_functions
{
// Fills in ranges only for devices already in the list and adds no records. Ranges are appended,
// so a second call with the same lines would store them twice.
bool extend_pci_information(base::Array<pci_information>& devices, const base::StringArray& lines)
{
    const base::Logger logger("tovik.common");
    const VerbosePatterns re;
    PCI_DEBUG(logger,
              base::Format("Attempting to extend from %1 lines of verbose output", lines.size()));
    bool added = false;
    std::size_t cursor = 0;
    while (cursor < lines.size())
    {
        PCI_DEBUG(logger, base::Format("  Line(verbose): %1", lines[cursor]));
        const base::String slot = shortSlot(re.header.matching_substring(lines[cursor]));
        ++cursor;
        // Passes over lines before the first slot and, one at a time, the body lines of a device
        // that is not in the list.
        if (slot.empty()) continue;
        pci_information* record = nullptr;
        for (pci_information& candidate : devices)
        {
            if (candidate.address == slot)
            {
                // The pointer stays valid for the whole section, because the array of devices is
                // not resized here. If two records share an address, the first one gets the
                // ranges.
                record = &candidate;
                break;
            }
        }
        if (record == nullptr) continue;
        PCI_DEBUG(logger, base::Format("  Completing device section for \"%1\"", slot));
        // Stops at the next header without stepping past it, so the outer loop reads that line
        // again as the start of its own section. Consuming it here would lose every second device.
        for (; cursor < lines.size() && !re.header.matches(lines[cursor]); ++cursor)
        {
            const base::String& line = lines[cursor];
            PCI_DEBUG(logger, base::Format("  Line(verbose): %1", line));
            const base::String sizeText = re.size.matching_substring(line);
            const base::String portText = re.port.matching_substring(line);
            const base::String memoryText = re.memory.matching_substring(line);
            PCI_DEBUG(logger, base::Format("    Mem=\"%1\" Port=\"%2\" Size=\"%3\"", memoryText,
                                           portText, sizeText));
            // 9 and 10 are the lengths of "ports at " and "Memory at ", which addRange cuts off.
            // The "|=" calls addRange for each such line even when added is already true; a
            // short-circuiting "||" would drop all ranges after the first.
            if (!portText.empty())
                added |= addRange(logger, re, *record, portText, 9, sizeText, true);
            else if (!memoryText.empty())
                added |= addRange(logger, re, *record, memoryText, 10, sizeText, false);
            else
                PCI_DEBUG(logger, "    Skipping.");
        }
    }
    PCI_DEBUG(logger, "extend_pci_information() done.");
    return added;
}
}  // namespace pci_functions

namespace
{
// The hexadecimal number of a sysfs id file ("0x1af4\n"); false when absent.
bool readSysfsId(const std::filesystem::path& file, base::UInt16& value)
{
    std::ifstream in(file);
    unsigned long number = 0;
    // The hex stream accepts the "0x" in front: "0x1af4" gives 6900. A number above 0xffff is
    // refused rather than cut to 16 bits, and on failure value keeps what it had.
    if (!(in >> std::hex >> number) || number > 0xffff) return false;
    value = static_cast<base::UInt16>(number);
    return true;
}

bool isPciFunctionName(const std::string& name)
{
    // "dddd:bb:dd.f", as the kernel names a PCI function's folder.
    static const std::regex form("^[0-9a-fA-F]{4,}:[0-9a-fA-F]{2}:[0-9a-fA-F]{2}\\.[0-7]$");
    // The whole name must match: "0000:00:03.0" does, while "virtio0" and the root folder
    // "pci0000:00" do not. The static pattern is compiled once, on first use.
    return std::regex_match(name, form);
}
}  // namespace

bool pci_names_of_sysfs_device(const base::String& devicePath, base::String& manufacturer,
                               base::String& model)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path devices =
        fs::weakly_canonical(fs::path(base::fixedPath("/sys/devices").c_str()), error);
    // Follows the "device" link to the real folder, whose parents are the buses above it; the
    // parents of the unresolved path would only be class folders. This call sets error anew, so
    // the test below concerns this path alone, and an interface without the link ends there.
    fs::path at = fs::canonical(fs::path(base::fixedPath(devicePath).c_str()), error);
    if (error) return false;
    // The device (a virtio device, an NVMe controller) or one of its parents
    // is the PCI function. A device behind a USB bus ("usb1") is not: the
    // function above that bus is the host controller, not its maker.
    for (; !at.empty() && at != at.root_path() && at != devices; at = at.parent_path())
    {
        // For .../0000:00:03.0/virtio0 the first round sees "virtio0" and climbs, and the second
        // finds the PCI function. The climb ends at the devices folder or at the root, whichever
        // comes first.
        const std::string name = at.filename().string();
        // Only "usb" followed by nothing but digits counts as a bus. Climbing from below, the walk
        // meets it before the host controller's function, so the controller is never reached.
        if (name.size() > 3 && name.compare(0, 3, "usb") == 0 &&
            name.find_first_not_of("0123456789", 3) == std::string::npos)
            return false;
        if (!isPciFunctionName(name)) continue;
        base::UInt16 vendor = 0;
        base::UInt16 device = 0;
        // The nearest function decides. Climbing on after unreadable ids could reach a bridge,
        // which is a PCI function too, and give its names to the adapter.
        if (!readSysfsId(at / "vendor", vendor) || !readSysfsId(at / "device", device))
            return false;
        base::UInt16 subsystemVendor = 0;
        base::String subsystemName;
        if (readSysfsId(at / "subsystem_vendor", subsystemVendor) && subsystemVendor != 0)
            subsystemName = PCIDatabase::findVendor(subsystemVendor);
        const base::String vendorName = PCIDatabase::findVendor(vendor);
        const base::String deviceName = PCIDatabase::findDevice(vendor, device);
        // A subsystem vendor's name alone is not enough for success. Both outputs are assigned
        // only after this test, so they are untouched on every false return.
        if (vendorName.empty() && deviceName.empty()) return false;
        manufacturer = vendorName.empty() ? subsystemName : vendorName;
        model = deviceName;
        return true;
    }
    return false;
}

// Runs the listing only to fill the cache in runListing; the lines themselves are dropped.
// get_pci_devices finds the result because it builds the same key, so both must locate lspci in
// the same way and use the same options.
void read_pci_listing(PCIExtensionFlag flag)
{
    const base::String lspci = FileUtils::locateExecutable("lspci", "/sbin:/usr/sbin:/bin");
    if (lspci.empty()) return;
    base::StringArray lines;
    (void)runListing(lspci, flag == PCI_EXTENDED_INFORMATION ? "-v" : "-mb", lines);
}

base::Array<pci_information> get_pci_devices(PCIExtensionFlag flag)
{
    const base::Logger logger("tovik.common");
    PCI_DEBUG(logger, "get_pci_devices() called");
    base::Array<pci_information> result;
    const base::String lspci = FileUtils::locateExecutable("lspci", "/sbin:/usr/sbin:/bin");
    if (lspci.empty())
    {
        PCI_DEBUG(logger, "lspci not found.  Cannot get PCI devices.");
        return result;
    }
    // The two listings are independent: the verbose one runs while the
    // basic one is read.
    std::future<std::pair<bool, base::StringArray>> verbose;
    if (flag == PCI_EXTENDED_INFORMATION)
    {
        // The path is captured by value, so the task uses no local of this function. The future of
        // std::async waits in its destructor, so the thread cannot outlive the call even if
        // reading the basic listing throws.
        verbose = std::async(std::launch::async,
                             [lspci]
                             {
                                 base::StringArray output;
                                 const bool ran = runListing(lspci, "-v", output);
                                 return std::make_pair(ran, output);
                             });
    }
    base::StringArray lines;
    // If this run fails the result stays empty, and the verbose listing then finds no record to
    // extend.
    if (runListing(lspci, "-mb", lines)) result = parse_pci_listing(lines);
    bool verboseRan = false;
    if (verbose.valid())
    {
        // Waits for the second thread and rethrows here whatever its task threw. The records are
        // extended only after this, on the calling thread, so they need no lock.
        std::pair<bool, base::StringArray> listing = verbose.get();
        verboseRan = listing.first;
        lines = listing.second;
    }
    // Without a verbose listing the devices are still returned, only with empty ranges.
    if (flag == PCI_EXTENDED_INFORMATION && verboseRan)
    {
        const bool extended = pci_functions::extend_pci_information(result, lines);
        PCI_DEBUG(logger, extended ? "  Successful addition of extended information."
                                   : "  Unable to add extended information.");
    }
    PCI_DEBUG(logger, base::Format("Found %1 pci devices", result.size()));
    PCI_DEBUG(logger, "get_pci_devices() done");
    return result;
}
}  // namespace Platform
}  // namespace TOVIKNS2

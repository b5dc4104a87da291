// LinuxParallelPorts.cpp - parallel ports and their modes.
#include "hardware/LinuxParallelPorts.h"

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "tovikcommon/FileUtils.h"

// Messages are built only when the level admits them, and name the
// function that logs.
#define PARPORT_DEBUG(LOGGER, MESSAGE) \
    BASE_LOG_DEBUG(LOGGER, base::String("ParallelPortScan: ") + (MESSAGE))

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
// Lists the parallel ports the kernel shows under the folder below and turns a port's modes file
// into readable descriptions with numeric codes. A name from the first query is the input of the
// second, which builds the file path from it. Both read afresh on each call and keep nothing
// between calls. A failed read yields an empty result, so only the debug log tells it from a
// folder or file without entries.
const char* const PARPORT = "/proc/sys/dev/parport";

struct Mode
{
    const char* word;
    const char* description;
    base::UInt16 code;
};

// The search takes the first row whose word matches, so words must differ by more than case. Codes
// are not unique: three rows share 2, so a code alone does not identify its word.
const Mode MODES[] = {{"PCSPP", "PC-Style SPP", 3},
                      {"TRISTATE", "Bidirectional", 2},
                      {"COMPAT", "Printer Compatibility Acceleration enabled", 2},
                      {"EPP", "EPP", 6},
                      {"ECP", "ECP", 5},
                      {"DMA", "DMA Enabled", 2}};
}  // namespace

base::StringArray find_all_parallel_ports()
{
    const base::Logger logger("tovik.common");
    PARPORT_DEBUG(logger, "find_all_parallel_ports() called");
    base::StringArray ports;
    base::StringArray entries;
    if (!base::FileSystem::getDirectoryContents(base::fixedPath(PARPORT), entries))
        PARPORT_DEBUG(logger, base::Format("Provider could not open directory %1", PARPORT));
    else
    {
        PARPORT_DEBUG(logger, base::Format("%1 contains %2 entries:", PARPORT, entries.size()));
        for (const base::String& entry : entries)
        {
            PARPORT_DEBUG(logger, base::Format("  Checking \"%1\"", entry));
            if (entry == "." || entry == "..")
                PARPORT_DEBUG(logger, "  Skipping '.' or '..'");
            else if (entry.equalsIgnoreCase("default"))
                PARPORT_DEBUG(logger, "  Skipping parallel port defaults");
            else
            {
                PARPORT_DEBUG(logger, "  Adding to list.");
                ports.push_back(entry);
            }
        }
    }
    PARPORT_DEBUG(logger, base::Format("Found %1 parallel ports", ports.size()));
    PARPORT_DEBUG(logger, "find_all_parallel_ports() done");
    return ports;
}

parallel_port_capabilities get_parallel_port_capabilities(const base::String& port)
{
    const base::Logger logger("tovik.common");
    PARPORT_DEBUG(logger, base::Format("get_parallel_port_capabilities(%1) called", port));
    parallel_port_capabilities result;
    // Built before the name is checked because the failure message needs it too. The checks stand
    // left of the read in the condition, so a refused name never reaches the file system.
    const base::String path = base::String(PARPORT) + "/" + port + "/modes";
    base::StringArray lines;
    // A name is one entry of the folder: it never leads elsewhere.
    if (port.indexOf('/') != base::String::npos || port == "." || port == ".." ||
        !FileUtils::readContentsUnprivileged(path, lines))
        PARPORT_DEBUG(logger, base::Format("Unable to open \"%1\"", path));
    else
    {
        PARPORT_DEBUG(logger, base::Format("Read %1 lines from %2:", lines.size(), path));
        for (const base::String& line : lines)
        {
            // A line "PCSPP,TRISTATE,EPP" gives three pieces and so the codes 3, 2 and 6.
            const base::StringArray pieces = line.tokenize(",");
            PARPORT_DEBUG(logger, base::Format("  Line (%1 tokens): %2", pieces.size(), line));
            for (const base::String& piece : pieces)
            {
                // Set before the search so that a piece without a matching row keeps this text and
                // the code 1.
                base::String description = base::Format("Unknown flag \"%1\"", piece);
                base::UInt16 code = 1;
                for (const Mode& m : MODES)
                {
                    if (piece.equalsIgnoreCase(m.word))
                    {
                        description = m.description;
                        code = m.code;
                        break;
                    }
                }
                // Both arrays grow together, which keeps the description and the code of one mode
                // at the same index.
                result.first.push_back(description);
                result.second.push_back(code);
                PARPORT_DEBUG(logger, base::Format("  Added capability %1", description));
            }
        }
    }
    PARPORT_DEBUG(logger, base::Format("Added %1 capabilities", result.first.size()));
    PARPORT_DEBUG(logger, "get_parallel_port_capabilities() done");
    return result;
}
}  // namespace Platform
}  // namespace TOVIKNS2

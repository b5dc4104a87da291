// DHCPServerMap.cpp - lease locations and the interface-to-server map.
#include "hardware/DHCPServerMap.h"

#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "base/BaseExceptions.h"
#include "base/DateTime.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/detail/InterfaceIndex.h"
#include "software/TOVIK_ProcessInfo.h"
#include "text/OrvaneTextOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/Grep.h"
#include "tovikcommon/StuckPaths.h"

namespace TOVIKNS2
{
namespace Platform
{
namespace
{
base::String withPrefix(const base::String& text) { return base::String("DHCP Locator: ") + text; }

// The sort has to come first, because std::unique drops only neighbouring duplicates: {"b", "a",
// "b"} becomes {"a", "b"}. The resulting order matters too, since get_dhcp_server_map lets it
// decide which lease file is read first.
void sortUnique(base::StringArray& items)
{
    if (items.size() <= 1) return;
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end()), items.end());
}

// The system's DHCP client: one of its known programs, which only root (or
// the user running this code) can have put there or changed.
bool isSystemDhclient(const base::String& path)
{
    // The path is compared as exact text with the known programs, so another spelling of the same
    // file does not match and the process is left out.
    if (std::find_if(std::begin(DHCLIENT_PROGRAMS), std::end(DHCLIENT_PROGRAMS),
                     [&](const char* p) { return path == p; }) == std::end(DHCLIENT_PROGRAMS))
        return false;
    try
    {
        const base::FileSystem::FileInformation info = FileUtils::statFilePrivileged(path);
        // The file must be a regular one, owned by root or by the effective user, and writable by
        // neither its group nor others. Octal 022 holds those two write bits: mode 0755 gives 0
        // and passes, while 0775 gives 020 and fails.
        return info.type == base::FileSystem::FileInformation::E_FILE_TYPE_FILE &&
               (info.owner == 0 || info.owner == ::geteuid()) && (info.permissions & 022) == 0;
    }
    catch (const base::FileSystemException&)
    {
        // A program that cannot be looked at counts as not being the system's client, so its
        // process adds no lease path.
        return false;
    }
}

// Every look into a lease folder (its listing, a look at an entry, a
// lease's read) runs by boundedCall under the folder's name: a folder on a
// file system that does not answer is passed over (otherwise) within the
// bound, and at once while it has not answered, with a warning naming it.
template <class Op>
auto inFolder(const base::String& folder, Op op, decltype(op()) otherwise) -> decltype(op())
{
    try
    {
        // Only a FileSystemException is turned into the fallback value; other exceptions of op
        // pass through to the caller. The fallback must therefore be a value that callers treat as
        // nothing found.
        return boundedCall(base::fixedPath(folder), std::move(op));
    }
    catch (const base::FileSystemException& e)
    {
        BASE_LOG_WARNING(base::Logger("tovik.common"),
                         withPrefix(base::Format("Passing over %1: %2", folder, e.getMessage())));
        return otherwise;
    }
}

// The folder that holds a file, as named (not placed).
base::String folderOf(const base::String& file)
{
    const std::size_t slash = file.lastIndexOf('/');
    // "/var/lib/dhcp/a.leases" gives "/var/lib/dhcp". For "/a.leases" the slash is at 0 and the
    // result is "/", not an empty string; a name without a slash gives "/" as well.
    return slash == 0 || slash == base::String::npos ? base::String("/") : file.substring(0, slash);
}

// A folder's listing: false when it cannot be listed.
std::pair<bool, base::StringArray> listing(const base::String& folder)
{
    return inFolder(
        folder,
        [placed = base::fixedPath(folder)]
        {
            base::StringArray names;
            const bool listed = base::FileSystem::getDirectoryContents(placed, names);
            // The flag travels with the names so that callers can tell an empty folder from one
            // that could not be listed. The lambda holds its own copy of the path and refers to no
            // local of this function.
            return std::make_pair(listed, std::move(names));
        },
        std::make_pair(false, base::StringArray()));
}

// The lines of a lease that match pattern.
base::StringArray leaseLines(const char* pattern, const base::String& file)
{
    // The lambda copies file but keeps only the pointer of pattern, so pattern must outlive the
    // call; the callers here pass string literals. A folder that is passed over gives an empty
    // array, which looks the same as a file without matches.
    return inFolder(
        folderOf(file),
        [pattern, file] { return grep_unpriv(pattern, file, "", 0, base::E_DEBUG_LEVEL); },
        base::StringArray());
}

bool isLeaseDirectory(const base::String& dir)
{
    // This is an exact comparison: a subfolder of a lease directory does not match, and the caller
    // has to remove a trailing slash first.
    return std::find_if(std::begin(LEASE_DIRECTORIES), std::end(LEASE_DIRECTORIES),
                        [&](const char* d) { return dir == d; }) != std::end(LEASE_DIRECTORIES);
}

// A later file overrides an interface's server when its own name carries the
// interface: "-" and the name, followed by "." or the end of the file name.
bool nameCarriesInterface(const base::String& path, const base::String& interface)
{
    const std::size_t slash = path.lastIndexOf('/');
    const base::String file = slash == base::String::npos ? path : path.substring(slash + 1);
    const base::String marker = "-" + interface;
    // Each occurrence of the marker is tried, as an earlier one may be only part of a longer name.
    // For eth0 and "dhclient-eth0-eth0.lease", the match at 8 is followed by "-" and rejected, and
    // the one at 13 is followed by "." and accepted. For eth1, "dhclient-eth10.lease" fails,
    // because "0" follows the marker.
    for (std::size_t at = file.indexOf(marker); at != base::String::npos;
         at = file.indexOf(marker, at + 1))
    {
        const std::size_t after = at + marker.length();
        if (after == file.length() || file.charAt(after) == '.') return true;
    }
    return false;
}

// The statement that opens an interface's part of a lease: its first word is
// "interface" (followed by a blank, a tab or the quoted name).
bool isInterfaceStatement(const base::String& line)
{
    base::String text(line);
    text.trim();
    // Index 9 is the character right after the nine letters of "interface". In "interface-mtu
    // 1500;" it is "-", so the line is not taken for a statement that opens an interface's part.
    const char next = text.charAt(9);
    return text.startsWith("interface") && (next == ' ' || next == '\t' || next == '"');
}
// The folder of NetworkManager's leases: its dhclient leases
// ("dhclient-<connection>-<interface>.lease", the client's own format) and
// those of its internal client ("internal-<connection>-<interface>.lease").
constexpr const char* NETWORK_MANAGER_LEASES = "/var/lib/NetworkManager";
// The leases of systemd-networkd, one file per interface index.
constexpr const char* NETWORKD_LEASES = "/run/systemd/netif/leases";
// The text of a connection id: a UUID of 36 characters.
constexpr std::size_t CONNECTION_ID_LENGTH = 36;

// The interface of a NetworkManager internal lease file name; empty for any
// other name.
base::String interfaceOfInternalLease(const base::String& file)
{
    const char* const head = "internal-";
    // The interface starts after the 9 characters of the head, the 36 of the id and one dash, at
    // index 46. With "wlan0" the file name is 57 characters long, and 57 - 46 - 6 leaves the 5
    // characters of the interface, 6 being the length of ".lease".
    const std::size_t start = std::char_traits<char>::length(head) + CONNECTION_ID_LENGTH + 1;
    // The length test requires at least one character for the interface and stands before charAt,
    // so that index 45 lies inside the name. Only the dash after the id is checked; the id's own
    // characters are not.
    if (!file.startsWith(head) || !file.endsWith(".lease") || file.length() <= start + 6 ||
        file.charAt(start - 1) != '-')
        return base::String();
    return file.substring(start, file.length() - start - 6);
}

// The interface names by kernel index (as the decimal text that names a
// networkd lease file).
base::Map<base::String, base::String> interfacesByIndex()
{
    base::Map<base::String, base::String> names;
    // The index becomes text because lease file names are looked up as they were listed: index 2
    // with name eth0 is stored as "2" to "eth0".
    for (const auto& [index, name] : sysfsInterfaceIndex()) names[base::String(index)] = name;
    return names;
}

// The server of a lease in the key=value form that NetworkManager's
// internal client and systemd-networkd write; empty when it names none.
base::String serverOfLeaseFile(const base::String& file)
{
    return serverOfKeyValueLease(leaseLines("^SERVER_ADDRESS=", file));
}

base::DateTime modifiedAt(const base::String& file)
{
    return inFolder(
        folderOf(file),
        [placed = base::fixedPath(file)]
        {
            // The exception is caught inside the operation, so one file that vanished or cannot be
            // looked at gives a default time. If it reached inFolder, the warning would name the
            // whole folder as passed over.
            try
            {
                return base::FileSystem::getFileInformation(placed).mtime;
            }
            catch (const base::FileSystemException&)
            {
                return base::DateTime();
            }
        },
        base::DateTime());
}
}  // namespace

// The last line with a well-formed address wins, and a malformed line after it does not clear it.
// Lines without the key are skipped here as well, so the function does not depend on its caller
// having filtered them.
base::String serverOfKeyValueLease(const base::StringArray& lines)
{
    const RegularExpression quad("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$");
    base::String server;
    for (const base::String& line : lines)
    {
        if (!line.startsWith("SERVER_ADDRESS=")) continue;
        // "SERVER_ADDRESS=" is 15 characters long, so the rest of the line is the value.
        base::String value = line.substring(15);
        value.trim();
        if (quad.matching_substring(value) == value && !value.empty()) server = value;
    }
    return server;
}

// NetworkManager's leases are read first and networkd's second, so where both name a server for
// the same interface, networkd's entry remains. A folder that cannot be listed adds nothing and
// does not stop the other.
base::Map<base::String, base::String> get_key_value_lease_servers()
{
    const base::Logger logger("tovik.common");
    base::Map<base::String, base::String> result;
    // NetworkManager keeps a lease per connection: the newest one of an
    // interface is its current one.
    base::Map<base::String, base::DateTime> newest;
    if (auto [listed, names] = listing(NETWORK_MANAGER_LEASES); listed)
    {
        // Sorting makes the outcome of equal file times independent of the order of the listing:
        // the later name wins, because only a strictly older lease is skipped below.
        std::sort(names.begin(), names.end());
        for (const base::String& name : names)
        {
            const base::String interface = interfaceOfInternalLease(name);
            if (interface.empty()) continue;
            const base::String file = base::String(NETWORK_MANAGER_LEASES) + "/" + name;
            const base::String server = serverOfLeaseFile(file);
            const base::DateTime when = modifiedAt(file);
            BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Lease %1 of %2: server \"%3\"", file,
                                                           interface, server)));
            // This test comes before the time is recorded, so a newer lease that names no server
            // does not hide an older one that does.
            if (server.empty()) continue;
            const auto seen = newest.find(interface);
            // With leases modified at 10:00, 10:20 and 10:10, the second replaces the first and
            // the third is skipped. Both maps have to be updated together, or a later comparison
            // would use the time of another lease.
            if (seen != newest.end() && when < seen->second) continue;
            newest[interface] = when;
            result[interface] = server;
        }
    }
    if (const auto [listed, names] = listing(NETWORKD_LEASES); listed)
    {
        const base::Map<base::String, base::String> byIndex = interfacesByIndex();
        for (const base::String& name : names)
        {
            const auto interface = byIndex.find(name);
            // A name that is no current interface index is passed over, which also drops "." and
            // ".." and leases of interfaces that no longer exist.
            if (interface == byIndex.end()) continue;
            const base::String file = base::String(NETWORKD_LEASES) + "/" + name;
            const base::String server = serverOfLeaseFile(file);
            BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Lease %1 of %2: server \"%3\"", file,
                                                           interface->second, server)));
            if (!server.empty()) result[interface->second] = server;
        }
    }
    return result;
}

// Directories come from two sources, the fixed ones that exist and the "-lf" argument of running
// DHCP clients. The named files themselves go out through leaseFiles, whose former content is
// discarded; the returned directories are sorted and free of duplicates.
base::StringArray get_possible_dhcp_directories(base::StringArray& leaseFiles)
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix("Checking for potential directories containing DHCP lease "
                                      "files"));
    base::StringArray result;
    for (const char* dir : {"/var/lib/dhcp", "/var/lib/dhcpc"})
    {
        if (!inFolder(
                dir,
                [placed = base::fixedPath(dir)] { return base::FileSystem::isDirectory(placed); },
                false))
            continue;
        result.push_back(dir);
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Adding static directory %1", dir)));
    }
    const base::Array<ProcessInformation> processes = getProcesses(E_PS_DEFAULT_COST);
    leaseFiles.clear();
    const base::String pathExpression = "(/(\\.*[-A-Za-z0-9/_]+\\.*)+)+";
    // The option and its path are matched together, with exactly one space between them. A second
    // match with the path expression alone then takes off the "-lf " part.
    const RegularExpression option("-lf " + pathExpression);
    const RegularExpression path(pathExpression);
    // The match is greedy and runs from the first slash to the last: "-lf
    // /var/lib/dhcp/eth0.leases" gives "/var/lib/dhcp/", and the erase below leaves
    // "/var/lib/dhcp".
    const RegularExpression directory("/.*/");
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("Valid path expression=%1", pathExpression)));
    for (const ProcessInformation& process : processes)
    {
        if (!isSystemDhclient(process.path)) continue;
        const base::String found = option.matching_substring(process.commandLine);
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("Obtaining path from PID %1: %2",
                                                       process.pid, process.commandLine)));
        if (found.empty())
        {
            BASE_LOG_DEBUG(logger, withPrefix("  Line did not match"));
            continue;
        }
        const base::String file = path.matching_substring(found);
        base::String dir = directory.matching_substring(found);
        if (!dir.empty()) dir.erase(dir.length() - 1);
        // This check precedes both additions, so a lease file outside the known directories is
        // neither read itself nor brings in its folder. An empty dir, from a path with a single
        // slash, is put to the same test.
        if (!isLeaseDirectory(dir))
        {
            BASE_LOG_DEBUG(logger,
                           withPrefix(base::Format(
                               "  Ignoring %1: not in a lease directory of the system", file)));
            continue;
        }
        if (!file.empty())
        {
            BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                       "  Adding %1 to the list of current log files", file)));
            leaseFiles.push_back(file);
        }
        BASE_LOG_DEBUG(logger,
                       withPrefix(base::Format("  Adding %1 to the list of possible paths.", dir)));
        result.push_back(dir);
    }
    // A client's directory is often one of the fixed ones too; without this step it would be
    // listed twice.
    sortUnique(result);
    BASE_LOG_DEBUG(logger,
                   withPrefix(base::Format(
                       "Returning %1 potential directories, and %2 command-line based files",
                       result.size(), leaseFiles.size())));
    return result;
}

// Builds the map in layers. The lease files are gathered and sorted, the first file that names a
// server for an interface sets it, and a later file replaces it only if its own name carries that
// interface. The key=value leases are laid over the result at the end and win over both.
base::Map<base::String, base::String> get_dhcp_server_map()
{
    const base::Logger logger("tovik.common");
    BASE_LOG_DEBUG(logger, withPrefix("get_dhcp_servers() called"));
    base::StringArray files;
    const base::StringArray directories = get_possible_dhcp_directories(files);
    for (const base::String& entry : directories)
    {
        // Both forms are needed: placed goes to the file system calls, while entry stays as named
        // for the log and for the joined names, which leaseLines later splits and places itself.
        const base::String placed = base::fixedPath(entry);
        // Whether the entry is a folder; else whether it is a file to read.
        const auto [folder, readable] =
            entry.empty() ? std::make_pair(false, false)
                          : inFolder(
                                entry,
                                [placed]
                                {
                                    const bool isFolder = base::FileSystem::isDirectory(placed);
                                    // canRead is asked only for something that is not a folder, so
                                    // at most one of the two flags is true. With both false the
                                    // entry is ignored.
                                    return std::make_pair(
                                        isFolder, !isFolder && base::FileSystem::canRead(placed));
                                },
                                std::make_pair(false, false));
        if (!folder)
        {
            if (readable)
            {
                files.push_back(entry);
            }
            else
            {
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "  Ignoring possibility \"%1\" -- Not a directory or "
                                           "readable file",
                                           entry)));
            }
            continue;
        }
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Checking the directory \"%1\"", entry)));
        // The listing and the look at each entry, in one read of the folder.
        const auto [listed, found] = inFolder(
            entry,
            [entry, placed]
            {
                base::StringArray names;
                base::StringArray leases;
                if (!base::FileSystem::getDirectoryContents(placed, names))
                    return std::make_pair(false, leases);
                for (const base::String& name : names)
                {
                    if (name == "." || name == "..") continue;
                    const base::String joined = entry + "/" + name;
                    // Subfolders are left out and not searched, so only the entries directly in
                    // the directory become candidates.
                    if (!base::FileSystem::isDirectory(base::fixedPath(joined)))
                        leases.push_back(joined);
                }
                return std::make_pair(true, leases);
            },
            std::make_pair(false, base::StringArray()));
        if (!listed)
        {
            BASE_LOG_DEBUG(logger, withPrefix("  Could not get the contents."));
            continue;
        }
        for (const base::String& joined : found)
        {
            files.push_back(joined);
            BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                       "    Adding \"%1\" as a potential file to check.", joined)));
        }
    }
    if (const auto [listed, managed] = listing(NETWORK_MANAGER_LEASES); listed)
    {
        for (const base::String& name : managed)
        {
            // Only the dhclient format is taken from this folder, since the parser below looks for
            // its statements. The "internal-" files hold key=value lines and are read by
            // get_key_value_lease_servers.
            if ((name.startsWith("dhclient-") || name.startsWith("dhclient6-")) &&
                name.endsWith(".lease"))
                files.push_back(base::String(NETWORK_MANAGER_LEASES) + "/" + name);
        }
    }
    // A file named by a running client also turns up in its directory's listing, so duplicates are
    // removed and it is read once. The order also decides which file sets an interface first.
    sortUnique(files);

    base::Map<base::String, base::String> result;
    base::Map<base::String, bool> isSet;
    const RegularExpression server("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+");
    for (const base::String& file : files)
    {
        base::Map<base::String, base::String> local;
        BASE_LOG_DEBUG(logger, withPrefix(base::Format("  Checking file \"%1\"", file)));
        const base::StringArray lines =
            leaseLines("((interface)|(dhcp-server-identifier)).*;", file);
        if (lines.empty())
        {
            BASE_LOG_DEBUG(logger, withPrefix("  Found no matching lines!"));
            continue;
        }
        // Starts empty for each file, so that an interface named in one file is not carried over
        // to the server lines of the next.
        base::String current;
        BASE_LOG_DEBUG(logger,
                       withPrefix(base::Format("  Found %1 matching lines:", lines.size())));
        for (const base::String& line : lines)
        {
            BASE_LOG_DEBUG(logger, withPrefix(base::Format("    Line: %1", line)));
            // Only the interface statement itself names the interface: an
            // option such as "option interface-mtu 1500;" inside the block
            // does not end it.
            if (isInterfaceStatement(line))
            {
                std::size_t end = 0;
                current = find_first_quoted_string(line, end, 0);
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "    Changing current interface to be %1", current)));
            }
            else if (is_substring("dhcp-server-identifier", line))
            {
                const base::String address = server.matching_substring(line);
                local[current] = address;
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "    Setting (or resetting) [local list] dhcp server "
                                           "for %1 as %2",
                                           current, address)));
            }
            else
            {
                BASE_LOG_DEBUG(logger, withPrefix("    Ignoring line (unexpected junk)."));
            }
        }
        for (const auto& [interface, address] : local)
        {
            // The lookup creates a false entry the first time an interface is seen, and the
            // reference lets the branch below set it without a second lookup.
            bool& set = isSet[interface];
            if (!set)
            {
                result[interface] = address;
                set = true;
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "  Setting interface dhcp server for \"%1\" as %2",
                                           interface, address)));
            }
            else if (nameCarriesInterface(file, interface))
            {
                // "dhclient-eth0.leases" sorts before "dhclient.leases", as "-" comes before ".",
                // so it sets eth0 and the second file is ignored. After "a.leases" it would
                // replace that file's server instead. If several names carry the interface, the
                // last in order remains.
                result[interface] = address;
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "  Overwriting interface dhcp server for \"%1\" as %2 "
                                           "due to filename (%3)",
                                           interface, address, file)));
            }
            else
            {
                BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                           "  Ignoring DHCP server listing for %1 from %2 (already "
                                           "set)",
                                           interface, file)));
            }
        }
    }
    // The running clients' own leases describe the lease held now.
    for (const auto& [interface, address] : get_key_value_lease_servers())
    {
        BASE_LOG_DEBUG(logger, withPrefix(base::Format(
                                   "  Setting interface dhcp server for \"%1\" as %2 from the "
                                   "network service's lease",
                                   interface, address)));
        // Assigned without looking at isSet, so this value replaces whatever the lease files gave,
        // and interfaces they did not mention are added.
        result[interface] = address;
    }
    BASE_LOG_DEBUG(logger, withPrefix(base::Format("Found %1 interface mappings for DHCP servers",
                                                   result.size())));
    BASE_LOG_DEBUG(logger, withPrefix("get_dhcp_servers() done"));
    return result;
}
}  // namespace Platform
}  // namespace TOVIKNS2

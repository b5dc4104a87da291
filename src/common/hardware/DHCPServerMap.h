// DHCPServerMap.h - the DHCP server that granted each interface's lease, from
// the DHCP client's lease files.
//
//   base::Map<base::String, base::String> servers = TOVIKNS2::Platform::get_dhcp_server_map();
//   servers["eth0"];    // "192.168.1.1"
//
// get_possible_dhcp_directories finds where lease files lie: the fixed lease
// folders "/var/lib/dhcp" and "/var/lib/dhcpc" that exist, and the folder of
// each lease file that a running DHCP client names after "-lf " on its
// command line (that file goes to leaseFiles, which is emptied first, in the
// order of the process list). A client counts only when its program is one
// of DHCLIENT_PROGRAMS and is owned by root (or by the user this process runs
// as) and writable by nobody else; a named lease file counts only when it
// lies directly in one of LEASE_DIRECTORIES. So no other user's program or
// file chooses what is read and reported. The folders come back sorted,
// without repeats.
//
// get_dhcp_server_map reads every lease file named on a command line and
// every entry of those folders that is not itself a folder, in ascending
// order of the full path, each once, through grep_unpriv (lines matching
// "((interface)|(dhcp-server-identifier)).*;"). In one file, an interface
// statement (a line whose first word is "interface") makes the text between
// its first two double quotes the current interface (empty without quotes);
// other lines that mention "interface", as "option interface-mtu", change
// nothing; a line with
// "dhcp-server-identifier" gives the current interface the line's first
// dotted quad ("[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+", empty when none), the last
// one winning. Across files the first file to name an interface sets its
// server; a later file replaces it only when its own name holds "-" and the
// interface name followed by "." or the end of the name
// ("dhclient-eth0.leases", "dhclient6-eth0" for eth0, not
// "dhclient-eth10.leases"), the last such file winning.
//
// NetworkManager's leases in "/var/lib/NetworkManager" count too: those of
// its dhclient ("dhclient-<connection>-<interface>.lease", "dhclient6-...")
// join the files above; those of its internal client
// ("internal-<connection id of 36 characters>-<interface>.lease") and
// systemd-networkd's ("/run/systemd/netif/leases/<interface index>", the
// index named by "/sys/class/net/<name>/ifindex") are read by
// get_key_value_lease_servers, and what they name replaces what the dhclient
// files gave: they are the leases of the client running now.
//
// Logging: "tovik.common", prefix "DHCP Locator: ", debug level. Errors:
// what cannot be listed or read is logged and passed over; nothing is thrown
// but std::bad_alloc and what the process listing throws. Every look into a
// lease folder runs by TOVIKNS2::boundedCall under the folder's name: a
// folder that does not answer is passed over within the bound (at once while
// it has not answered), with a warning naming it. Thread-safety: no
// state; any thread, at the same time.
#pragma once

#include "base/Array.h"
#include "base/Map.h"
#include "base/String.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
namespace Platform
{
// The programs accepted as the system's DHCP client.
inline constexpr const char* DHCLIENT_PROGRAMS[] = {"/sbin/dhclient", "/usr/sbin/dhclient",
                                                    "/sbin/dhclient3", "/usr/sbin/dhclient3"};
// The folders in which a client's own lease file is accepted.
inline constexpr const char* LEASE_DIRECTORIES[] = {"/var/lib/dhcp", "/var/lib/dhcpc",
                                                    "/var/lib/dhcp3", "/var/lib/dhclient",
                                                    "/var/lib/NetworkManager"};

HARDWARE_API base::StringArray get_possible_dhcp_directories(base::StringArray& leaseFiles);

HARDWARE_API base::Map<base::String, base::String> get_dhcp_server_map();

// get_key_value_lease_servers: interface name to server of the
// NetworkManager internal and systemd-networkd leases; of several
// NetworkManager leases of one interface the newest (by modification time)
// counts, a networkd lease beats them.
HARDWARE_API base::Map<base::String, base::String> get_key_value_lease_servers();

// serverOfKeyValueLease: the dotted quad of the last "SERVER_ADDRESS=" line
// of a lease in the "KEY=value" form (surrounding blanks ignored); empty
// when no line holds one.
HARDWARE_API base::String serverOfKeyValueLease(const base::StringArray& lines);
}  // namespace Platform
}  // namespace TOVIKNS2

// CimomdConfig.h - the settings of cimomd, read from its configuration file.
//
//   CimomdConfig c = loadCimomdConfig(configFilePath(""), true);
//
// The file is the object manager's own (default
// /etc/opt/brindle/wexcm/cimomd.conf), "key = value" lines as ConfigFile
// reads them. Items (defaults in brackets):
//   cimomd.socket_path        unix socket [/var/opt/brindle/wexcm/cimomd/cimomd.socket]
//                             (clients find it the same way: wbem/LocalPaths.h)
//   cimomd.socket_group       group owning the socket (name or number) [root's]
//   cimomd.client_users       users besides root allowed on the socket,
//                             separated by commas or blanks [wexsms]
//   cimomd.provider_dir       plug-in folder [/opt/brindle/wexcm/lib/cimom/providers]
//   cimomd.repository         repository file [/var/opt/brindle/wexcm/cimomd/repository.db]
//   cimomd.unprivileged_user  user for the plug-ins' unprivileged calls [nobody]
//   cimomd.pid_file           [/var/opt/brindle/wexcm/cimomd/cimomd.pid]
//   cimomd.http_port          loopback TCP port, -1 for none [-1]
//   cimomd.http_user, cimomd.http_password   Basic credentials for TCP (both
//                             required when the port is set; the password is
//                             never logged)
//   cimomd.max_request_bytes  [16777216]
//   cimomd.read_timeout       seconds a request may take to arrive, header
//                             block and body [30] (the header block within 10)
//   cimomd.max_connections    connections at once on the unix socket [64]
//   cimomd.max_tcp_connections   connections at once on the TCP port [32]; as
//                             many slow peers keep a normal TCP request out
//                             until the read time-out drops them
//   cimomd.client_user_rights the grants of the client users on the socket
//                             (cimom/AccessPolicy.h: "right:namespace[:class
//                             [.method]]" ...) [what the client daemon calls:
//                             AccessPolicy::DEFAULT_CLIENT_USER_GRANTS]
//   cimomd.tcp_user_rights    the grants of the TCP Basic user [read:*]
//   cimomd.secret_properties  "namespace:class.property" entries no caller
//                             but root reads, besides the built-in ones
//                             (AccessPolicy::DEFAULT_SECRETS), which stay
//   cimomd.handler_destinations  destination prefixes the indication
//                             handlers of callers other than root may name
//                             [http:// unix:] (loopback hosts and the
//                             caller's own sockets only, whatever this says)
//   log.main.type             syslog, file, stderr or null [syslog]
//   log.main.location         the file for type file
//   log.main.level            none .. all [info]
//   log.main.format           pattern [%d [%t] %-5p %c - %m]
//   log.main.identity, log.main.facility   for syslog
// Every item (also unknown ones) is kept in CimomdConfig::items; plug-ins
// read them through their provider environment's getConfigItem. A key that
// is none of the above (nor METERING_POLL_INTERVAL, which a plug-in reads)
// is warned about, named as differing only in letter case from a setting
// when it does (CimomdConfig::warnings).
//
// Fixed paths: the defaults and the paths read from the file are placed
// through base::fixedPath: the defaults lie in the system's folders, under
// WEXCM_ROOT when it is set; a path the file gives elsewhere (a plug-in
// folder in an install prefix) is the host's, as written unless
// WEXCM_HOST_ROOT is set.
//
// Errors: loadCimomdConfig throws CimomdConfigException naming the item (with
// its file and line) for a value that cannot be used: a path setting that is
// not absolute, a number or port that does not parse or is out of range
// (http_port 0 too), an unknown group, an unknown user among
// client_users or as unprivileged_user when the file names them, a grant or
// secret entry that does not parse, a log.main.level or log.main.type it does
// not know (the message lists what it takes); a missing
// file is an error too unless ALLOWMISSING, and so is a file that users other
// than root can change, or, holding cimomd.http_password, read
// (wbem/ConfigFile.h reads it, one reading of a value for every file). makeFolders throws it for a
// folder that cannot be made. cimomd checks all of this before it detaches,
// writes its pid file or opens its socket.
// Thread-safety: the settings are a plain value, read on cimomd's main
// thread before anything else starts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/Exception.h"
#include "cimom/AccessPolicy.h"

namespace cimomd
{

BASE_DECLARE_EXCEPTION(CimomdConfig);

inline constexpr const char* DEFAULT_CONFIG_FILE = "/etc/opt/brindle/wexcm/cimomd.conf";

// configFilePath: the configuration file to read: GIVEN as written when not
// empty, else DEFAULT_CONFIG_FILE under the system's root.
std::string configFilePath(const std::string& given);

// makeParentFolders: creates the missing folders above PATH (mode 0755).
// Throws CimomdConfigException naming the folder that cannot be made.
void makeParentFolders(const std::string& path);

struct CimomdConfig
{
    std::string configFile;
    std::string socketPath;
    gid_t socketGroup = static_cast<gid_t>(-1);
    std::set<uid_t> clientUids;
    std::string providerDir;
    std::string repositoryFile;
    std::string unprivilegedUser;
    std::string pidFile;
    std::string logFile;  // log.main.location, placed, for log.main.type file
    int httpPort = -1;
    std::string httpUser;
    std::string httpPassword;
    std::size_t maxRequestBytes = std::size_t{16} * 1024 * 1024;
    std::chrono::milliseconds readTimeout{30000};
    std::size_t maxConnections = 64;
    std::size_t maxTCPConnections = 32;
    wbem::AccessPolicy access = wbem::AccessPolicy::defaults();
    std::map<std::string, std::string> items;    // every item, last one wins
    std::map<std::string, std::string> sources;  // "<file>:<line>" of each item
    // "<file>:<line>: <key> = \"<value>\": ..." for each key of the file that
    // is none of the items above (a mistyped one), once each.
    std::vector<std::string> warnings;
};

CimomdConfig loadCimomdConfig(const std::string& file, bool allowMissing);

// makeFolders: makeParentFolders for the pid file, the repository, the socket
// and the log file of C. Throws CimomdConfigException.
void makeFolders(const CimomdConfig& c);

// checkProviderDir: throws CimomdConfigException naming cimomd.provider_dir
// when its folder cannot be read (an object manager without its plug-ins
// must not look healthy) or users other than root may change it (the
// configuration files' rule, wbem/ConfigFile.h openChecked).
void checkProviderDir(const CimomdConfig& c);

}  // namespace cimomd

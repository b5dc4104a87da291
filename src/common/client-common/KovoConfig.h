// KovoConfig.h - the client's configuration file, one copy per process.
//
//   OrvaneKovo::loadConfigFile();                                  // (re)read now
//   String site = OrvaneKovo::getConfigItem("wexcm.site_code");    // KovoLibraryException
//   if (getPackageCacheTypeFromConfigFile() == E_USE_PACKAGE_CACHE) ...
//
// The file is CLIENT_CONFIG_FILE placed through base::fixedPath(), unless the
// daemon named another one with setConfigFilePath. It holds "key = value"
// lines read by wbem::ConfigFile, which gives every value its one reading
// (quotes, comments, byte-order mark, CR LF) and refuses a line without "="
// and a file others may change (wbem/ConfigFile.h). A key given twice takes
// the later line;
// keys are compared exactly (case respected). A key that is none of the
// file's settings (configFileKeys: the client's and its daemon's) is warned
// about with its file and line, and named as differing only in letter case
// from a setting when it does ("WEXCM.mpe.port"); each such warning is given
// once per process.
//
// Messages about a value name the file, the line, the key, the value and
// what was expected: "/etc/opt/brindle/wexcm/wexcm.conf:3: wexcm.mpe.port =
// \"eighty\": not a port number from 1 to 65535"; a warning adds the value
// used instead ("; 80 is used").
//
// The file is read on the first getConfigItem and again whenever a caller
// calls loadConfigFile; between those, changes to the file are not seen.
// While the map is empty (an empty file, or the last read failed) every
// getConfigItem reads the file again before looking the key up.
//
// Errors: loadConfigFile and the getConfigItem that triggers a read throw
// wbem::ConfigException when the file cannot be read (the map is left
// empty). getConfigItem throws TOVIKNS2::KovoLibraryException "Unable to get
// config item %1" for a missing key; callers catch it and use their default.
// getPackageCacheTypeFromConfigFile turns the cache off for both. The typed
// getters below say what they do with a value that is not of the key's type.
// Thread-safety: one mutex guards the map for the whole of a reload and for
// each lookup; any thread may call any function at any time.
// Logging: "wex.common", prefix "ConfigFile: "; the map at debug level.
#pragma once

#include <optional>

#include "base/String.h"
#include "base/StringArray.h"
#include "client-common/Export.h"
#include "software/OrvanePackageInformation.h"

namespace OrvaneKovo
{
// The client configuration file (before the path seam).
inline constexpr const char* CLIENT_CONFIG_FILE = "/etc/opt/brindle/wexcm/wexcm.conf";

// configFileKeys: every key of the file that the client or its daemon
// reads.
KOVO_API const base::StringArray& configFileKeys();

// setConfigFilePath: the file to read from the next load on, as the daemon's
// command line names it (used as given, not through the path seam); an empty
// path goes back to CLIENT_CONFIG_FILE. Does not read the file.
KOVO_API void setConfigFilePath(const base::String& path);

// loadConfigFile: empties the map and reads the file into it.
KOVO_API void loadConfigFile();

// getConfigItem: the value of the key's last line. "wexcm.site_code" must be
// three letters or digits and is given in upper case ("tst" is "TST"); the
// path settings ("wexcm.mpe.proxy_ca_file", "wexcm.signature_dump_dir") must
// be absolute when not empty. Anything else throws KovoLibraryException
// naming file, line, key and value (logged at error level).
KOVO_API base::String getConfigItem(const char* key);
// getConfigSetting: the value getConfigItem gives, or nullopt when the key
// is absent; a refused value and a file that cannot be read throw as there.
// The settings that anchor or lower trust are read with it: a refused
// value is never taken for one that is not set.
KOVO_API std::optional<base::String> getConfigSetting(const char* key);
// getConfigFingerprint: the SHA-256 fingerprint the key pins, as 64
// hexadecimal digits in upper case once colons, blanks and a leading digest
// name ("SHA256 Fingerprint=", as openssl prints one) are dropped; "" when
// the key is absent or empty. Anything else throws KovoLibraryException
// naming file, line and key (logged at error level), as a file that cannot
// be read throws wbem::ConfigException.
KOVO_API base::String getConfigFingerprint(const char* key);

// getPackageCacheTypeFromConfigFile: E_USE_PACKAGE_CACHE when
// "wexcm.package_cache" is "enabled" (case ignored), else E_NO_PACKAGE_CACHE, also
// when the key or the file is missing; a value other than "disabled" is
// warned about.
KOVO_API TOVIKNS2::PackageInfoCacheTypes getPackageCacheTypeFromConfigFile();
// configFlagValue: the one reading of a flag, in this file and in the
// daemon's own settings: true for "true", "yes", "on" and "1", false for
// "false", "no", "off" and "0" (case ignored); nullopt for anything else,
// the empty value included.
KOVO_API std::optional<bool> configFlagValue(const base::String& text);
// What the warning about a value that is no flag says it is not.
inline constexpr const char* FLAG_EXPECTED = "not a flag (true, yes, on, 1 or false, no, off, 0)";
// getConfigFlag: the key's flag (configFlagValue); false for a missing key
// or an unreadable file and for an empty value. Any other value gives false
// with a warning. The settings that lower a safety rule are read with it,
// so they are off unless set.
KOVO_API bool getConfigFlag(const char* key);
// managementPointHostProblem: why the actions refuse a "wexcm.mpe" value
// (trimmed): empty, or more than a host name (a URL, "host:port"; an IPv6
// address, with more than one colon, is a host name); nullopt for a host
// name. The one check of the setting.
KOVO_API std::optional<base::String> managementPointHostProblem(const base::String& host);
// actionSettingsProblems: what in the file every action refuses, each in
// the words of the action's failure: "wexcm.mpe" missing or refused (as
// above), "wexcm.site_code" missing or refused (as getConfigItem). Logs
// nothing; nothing for a file that cannot be read (that fails on its own).
KOVO_API base::StringArray actionSettingsProblems();
// getConfigNumber: the key's value as a whole number (decimal, or hex with
// "0x") in [minimum, maximum]; fallback when the key or the file is missing
// or the value is empty, and for a value that is no such number, with a
// warning that names it and the fallback.
KOVO_API base::Int64 getConfigNumber(const char* key, base::Int64 fallback, base::Int64 minimum,
                                     base::Int64 maximum);
// getConfigPort: the key's value as a port from 1 to 65535. With a
// fallback: that for a missing key or an empty value, and, with a warning,
// for a value that is no such port. Without one, a value that is no port
// throws KovoLibraryException (logged at error level) and a missing key
// throws as getConfigItem does.
KOVO_API int getConfigPort(const char* key, int fallback);
KOVO_API int getConfigPort(const char* key);
}  // namespace OrvaneKovo

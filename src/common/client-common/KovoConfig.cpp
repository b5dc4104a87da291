/*
 * Serves the client's settings from a cached copy of the config file and converts them into
 * checked values. Lookups go through findEntry, which loads the map when it is empty and hands out
 * a copy of the key's last item. The getters above it differ in how they take a bad value:
 * getConfigItem, getConfigSetting, getConfigFingerprint and the one-argument getConfigPort throw,
 * while the flag, number, package cache and fallback port getters log a warning and use a default.
 * One mutex guards the path, the map and the warnings already given.
 */
#include "client-common/KovoConfig.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/AsciiText.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/ConfigFile.h"

namespace OrvaneKovo
{
namespace
{
const char* const PREFIX = "ConfigFile: ";

// Every "wexcm." key the client reads (README, "The client's settings").
const char* const CLIENT_SETTINGS[] = {
    "wexcm.action_deadline",
    "wexcm.connect_timeout",
    "wexcm.custom_inventory.timeout",
    "wexcm.folder_listing_timeout",
    "wexcm.mpe",
    "wexcm.mpe.allow_http_fallback",
    "wexcm.mpe.max_message_bytes",
    "wexcm.mpe.mode_cache_seconds",
    "wexcm.mpe.port",
    "wexcm.mpe.proxy_ca_file",
    "wexcm.mpe.proxy_ca_sha256",
    "wexcm.mpe.request_deadline",
    "wexcm.mpe.secureport",
    "wexcm.mpe.ssl_security_level",
    "wexcm.mpe.trusted_root_key_sha256",
    "wexcm.osx.use_packages_search",
    "wexcm.osx.use_spotlight_search",
    "wexcm.package_cache",
    "wexcm.policy.allow_unsigned_over_http",
    "wexcm.poll_interval",
    "wexcm.signature_dump_dir",
    "wexcm.site_code",
    "wexcm.software_script_delim",
    "wexcm.software_script_fields",
    "wexcm.swd.download_inactivity",
};

// The daemon's keys of the same file (daemon/Environment.h).
const char* const DAEMON_SETTINGS[] = {
    "wexcmd.debugflag",      "wexcmd.log_level",        "wexcmd.log_location",
    "wexcmd.pidfile",        "wexcmd.restart_on_error", "log.wexcmd.type",
    "log.wexcmd.components", "log.wexcmd.categories",   "log.wexcmd.level",
    "log.wexcmd.format",     "log.wexcmd.location",     "log.wexcmd.identity",
    "log.wexcmd.facility",
};

struct ConfigState
{
    // Held during the whole file read, so a second thread waits for the loaded map and does not
    // start a load of its own.
    std::mutex mutex;
    base::String overridePath;        // guarded by mutex; empty: CLIENT_CONFIG_FILE
    wbem::ConfigFile::ConfigMap map;  // guarded by mutex
    std::set<std::string> warned;     // guarded by mutex: what warnOnce said
};

ConfigState& state()
{
    static ConfigState* s = new ConfigState;  // never destroyed: usable during exit
    return *s;
}

const base::Logger& logger()
{
    static const base::Logger l("wex.common");
    return l;
}

// Warns once per process about each text (a file reread on every action
// would repeat it).
void warnOnce(ConfigState& s, const base::String& text)
{
    // The insert reports whether the text is new. The set is guarded, so the caller must hold the
    // mutex; loadLocked runs under it.
    if (!s.warned.insert(text.toStdString()).second) return;
    BASE_LOG_WARNING(logger(), base::String(PREFIX) + text);
}

// The caller must hold s.mutex. It is not recursive, so nothing called from here may lock it
// again. When the read throws, the map can be left partly filled; both callers clear it before
// they pass the exception on.
void loadLocked(ConfigState& s)
{
    BASE_LOG_DEBUG(logger(), base::String(PREFIX) + "Reloading KOVO config file.");
    s.map.clear();
    const base::String path =
        s.overridePath.empty() ? base::fixedPath(CLIENT_CONFIG_FILE) : s.overridePath;
    wbem::ConfigFile::loadConfigFile(path, s.map);
    for (const base::String& item :
         wbem::ConfigFile::unknownKeys(s.map, configFileKeys(), "the client"))
        warnOnce(s, item);
    for (const auto& [key, items] : s.map)
    {
        // A key can have several items; the last one is logged because it is the one that lookups
        // use.
        BASE_LOG_DEBUG(logger(),
                       base::Format("%1%2=%3", PREFIX, key,
                                    items.empty() ? base::String("empty") : items.back().value));
    }
}
}  // namespace

// The daemon's keys are included because both programs share the file; without them loadLocked
// would warn about each daemon setting as unknown.
const base::StringArray& configFileKeys()
{
    // The lambda runs once, at the first call, and the language makes that initialization safe
    // between threads.
    static const base::StringArray* keys = []
    {
        auto* k = new base::StringArray(std::begin(CLIENT_SETTINGS), std::end(CLIENT_SETTINGS));
        for (const char* key : DAEMON_SETTINGS) k->push_back(key);
        return k;
    }();  // never destroyed: usable during exit
    return *keys;
}

void setConfigFilePath(const base::String& path)
{
    ConfigState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    // The loaded map is kept, so lookups go on giving values from the earlier file until
    // loadConfigFile is called. Set the path before the first lookup, or reload after it.
    s.overridePath = path;
}

// Rereads the file even when the map is filled, which a lookup does not do. Other lookups wait on
// the mutex meanwhile, so none sees the map while it is cleared or half read.
void loadConfigFile()
{
    ConfigState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    try
    {
        loadLocked(s);
    }
    catch (...)
    {
        s.map.clear();  // never a half-read map: the next lookup reads again
        throw;
    }
}

namespace
{
// The key's last item, with the file and line it came from; nullopt when the
// key is absent. Throws wbem::ConfigException when the file cannot be read.
std::optional<wbem::ConfigFile::ItemData> findEntry(const char* key)
{
    // A null key is looked up as the empty name, since a std::string or similar text must not be
    // built from null.
    const base::String name(key ? key : "");
    ConfigState& s = state();
    const std::lock_guard<std::mutex> lock(s.mutex);
    // An empty map is the mark for "not loaded". A file that yields no items therefore is read
    // again at each lookup.
    if (s.map.empty())
    {
        try
        {
            loadLocked(s);
        }
        catch (...)
        {
            s.map.clear();
            throw;
        }
    }
    const wbem::ConfigFile::ItemData* item = wbem::ConfigFile::findConfigItem(s.map, name);
    if (item == nullptr) return std::nullopt;
    // Returned by value: the pointer leads into the map and could dangle after a reload by another
    // thread once the lock is released.
    return *item;
}

// The key's last item. Throws as getConfigItem does.
wbem::ConfigFile::ItemData configEntry(const char* key)
{
    // An absent key becomes a KovoLibraryException here, while an unreadable file stays a
    // ConfigException, so callers can tell the two apart.
    std::optional<wbem::ConfigFile::ItemData> item = findEntry(key);
    if (!item)
    {
        const std::string msg = "Unable to get config item " + std::string(key ? key : "");
        BASE_THROW(TOVIKNS2::KovoLibraryException, msg);
    }
    return *item;
}
}  // namespace

namespace
{
const char* const SITE_CODE_KEY = "wexcm.site_code";
// Values of these keys are file system paths, which checkedValue passes through absolutePath.
const char* const PATH_KEYS[] = {"wexcm.mpe.proxy_ca_file", "wexcm.signature_dump_dir"};

// The site code as the site knows it: three letters or digits, letters in
// upper case; anything else is refused (logged at error level).
bool validSiteCode(const base::String& value)
{
    const std::string& code = value.toStdString();
    // The ranges are written out so that the locale has no say, as it would with isalnum. The size
    // counts bytes, so "AB1" passes and a code with an accented letter does not.
    return code.size() == 3 && std::all_of(code.begin(), code.end(),
                                           [](char c) {
                                               return (c >= '0' && c <= '9') ||
                                                      (c >= 'A' && c <= 'Z') ||
                                                      (c >= 'a' && c <= 'z');
                                           });
}

// Only builds the text. siteCodeOf logs and throws it and actionSettingsProblems collects it, so
// both describe a bad code in the same words.
base::String siteCodeRefusal(const wbem::ConfigFile::ItemData& item)
{
    return wbem::ConfigFile::describeItem(SITE_CODE_KEY, item) +
           ": not a site code (three letters or digits)";
}

base::String siteCodeOf(const wbem::ConfigFile::ItemData& item)
{
    // The value is checked first and raised afterwards, so "ab1" in the file is returned as "AB1".
    if (validSiteCode(item.value)) return base::String(item.value).toUpperCase();
    const base::String message = siteCodeRefusal(item);
    BASE_LOG_ERROR(logger(), base::String(PREFIX) + message);
    BASE_THROW(TOVIKNS2::KovoLibraryException, message.c_str());
}
}  // namespace

namespace
{
// The value of item as getConfigItem gives it, or throws as it does.
base::String checkedValue(const char* key, const wbem::ConfigFile::ItemData& item)
{
    const base::String name(key);
    if (name == SITE_CODE_KEY) return siteCodeOf(item);
    for (const char* pathKey : PATH_KEYS)
    {
        // An empty path skips absolutePath and is returned empty, so it stays recognizable as not
        // set.
        if (name != pathKey || item.value.empty()) continue;
        try
        {
            return wbem::ConfigFile::absolutePath(name, item);
        }
        catch (const wbem::ConfigException& e)
        {
            BASE_LOG_ERROR(logger(), base::String(PREFIX) + e.getMessage());
            // Rethrown as the type that a bad site code also gives, so callers meet one exception
            // type for a refused value.
            BASE_THROW(TOVIKNS2::KovoLibraryException, e.getMessage());
        }
    }
    return item.value;
}

// A digest name before a fingerprint, as openssl prints one ("SHA256
// Fingerprint=") or as it is often written ("sha256:", "SHA-256 ").
std::size_t digestNameLength(const std::string& text)
{
    std::size_t i = 0;
    const auto word = [&](const char* w)
    {
        const std::size_t n = std::strlen(w);
        // i moves only past text that matched, so it never exceeds the size and the subtraction
        // cannot wrap.
        if (text.size() - i < n || !base::equalsIgnoreCase(text.substr(i, n), w)) return false;
        i += n;
        return true;
    };
    const auto blanks = [&]
    {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    // The name has to be skipped as a unit: its "256" consists of valid hex digits and its "S" is
    // not one. Returning 0 means that no name was found, and the caller then reads the text from
    // its start.
    if (!word("SHA")) return 0;
    (void)word("-");
    if (!word("256")) return 0;
    blanks();
    (void)word("Fingerprint");
    blanks();
    // In "SHA-256 Fingerprint=AB:CD" the index goes 3, 4, 7, 8 and 19, and the "=" takes it to 20,
    // where the digits begin. "sha256:AB" gives 7.
    if (i < text.size() && (text[i] == '=' || text[i] == ':'))
    {
        ++i;
        return i;
    }
    // "SHA256 AB:CD..." : the name ends at blank space.
    return i > 0 && i < text.size() && (text[i - 1] == ' ' || text[i - 1] == '\t') ? i : 0;
}
}  // namespace

// Keeps an absent key (nullopt) apart from a key with an empty value. An unreadable file or a
// refused value still throws.
std::optional<base::String> getConfigSetting(const char* key)
{
    const std::optional<wbem::ConfigFile::ItemData> item = findEntry(key);
    if (!item) return std::nullopt;
    return checkedValue(key, *item);
}

base::String getConfigItem(const char* key) { return checkedValue(key, configEntry(key)); }

base::String getConfigFingerprint(const char* key)
{
    const std::optional<wbem::ConfigFile::ItemData> item = findEntry(key);
    // Absent and empty both mean that no fingerprint is set. A malformed one throws further down,
    // so a typing error cannot pass for an unset value.
    if (!item || item->value.empty()) return base::String();
    const std::string text = item->value.toStdString();
    std::string digits;
    bool valid = true;
    for (std::size_t i = digestNameLength(text); i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == ':' || c == ' ' || c == '\t') continue;
        // The cast is needed because isxdigit and toupper are undefined for negative char values
        // other than EOF.
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0)
        {
            valid = false;
            break;
        }
        digits += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // SHA-256 gives 32 bytes, so exactly 64 digits must remain. A bad character and a wrong length
    // lead to the same refusal.
    if (valid && digits.size() == 64) return base::String(digits);
    const base::String message = wbem::ConfigFile::describeItem(key, *item) +
                                 ": not a SHA-256 fingerprint (64 hexadecimal digits, "
                                 "colons and blanks ignored)";
    BASE_LOG_ERROR(logger(), base::String(PREFIX) + message);
    BASE_THROW(TOVIKNS2::KovoLibraryException, message.c_str());
}

namespace
{
// The key's item (its value as the reader gives it: trimmed, unquoted, no
// trailing comment); false when the key or the file is missing.
bool configText(const char* key, wbem::ConfigFile::ItemData& item)
{
    try
    {
        // When the lookup throws, nothing is assigned and item keeps what it held before, so
        // callers may read it only after a true result.
        item = configEntry(key);
    }
    catch (const TOVIKNS2::KovoLibraryException&)
    {
        return false;
    }
    catch (const wbem::ConfigException&)
    {
        return false;
    }
    return true;
}

base::String refused(const char* key, const wbem::ConfigFile::ItemData& item,
                     const base::String& expected)
{
    return wbem::ConfigFile::describeItem(key, item) + ": " + expected;
}

void warnFallback(const char* key, const wbem::ConfigFile::ItemData& item,
                  const base::String& expected, const base::String& used)
{
    BASE_LOG_WARNING(logger(),
                     base::Format("%1%2; %3 is used", PREFIX, refused(key, item, expected), used));
}

// One word of a list: the value compared ignoring case.
bool isOneOf(const base::String& value, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (value.equalsIgnoreCase(w)) return true;
    return false;
}

enum class Parsed
{
    E_NUMBER,
    E_OUT_OF_RANGE,
    E_NOT_A_NUMBER
};

// out is written only for E_NUMBER, so a value the caller put there survives a refusal. For a
// port, "70000" parses but is E_OUT_OF_RANGE, while "abc" is E_NOT_A_NUMBER.
Parsed parseNumber(const base::String& text, base::Int64 minimum, base::Int64 maximum,
                   base::Int64& out)
{
    base::Int128 v = 0;
    if (!base::parseInteger(text.toStdString(), std::numeric_limits<base::Int64>::min(),
                            std::numeric_limits<base::Int64>::max(), v))
        return Parsed::E_NOT_A_NUMBER;
    if (v < minimum || v > maximum) return Parsed::E_OUT_OF_RANGE;
    // The cast loses nothing, as v now lies between two Int64 limits.
    out = static_cast<base::Int64>(v);
    return Parsed::E_NUMBER;
}

base::String wholeNumberText(base::Int64 minimum, base::Int64 maximum)
{
    return base::Format("not a whole number from %1 to %2", minimum, maximum).toString();
}

const int MIN_PORT = 1;
const int MAX_PORT = 65535;
const char* const PORT_EXPECTED = "not a port number from 1 to 65535";

// The port of the item; with a fallback, a value that is no port gives it
// (with a warning), without one it throws (logged at error level).
int portOf(const char* key, const wbem::ConfigFile::ItemData& item, std::optional<int> fallback)
{
    base::Int64 port = 0;
    if (parseNumber(item.value, MIN_PORT, MAX_PORT, port) == Parsed::E_NUMBER)
        return static_cast<int>(port);
    // The optional decides between the two getConfigPort forms: the one with a default passes it
    // in, the strict one passes nullopt and gets the exception.
    if (fallback)
    {
        warnFallback(key, item, PORT_EXPECTED, base::String(*fallback));
        return *fallback;
    }
    const base::String message = refused(key, item, PORT_EXPECTED);
    BASE_LOG_ERROR(logger(), base::String(PREFIX) + message);
    BASE_THROW(TOVIKNS2::KovoLibraryException, message.c_str());
}
}  // namespace

TOVIKNS2::PackageInfoCacheTypes getPackageCacheTypeFromConfigFile()
{
    wbem::ConfigFile::ItemData item;
    // Only the word "enabled" turns the cache on. A missing key leaves a debug line, an empty
    // value or "disabled" nothing, and another word a warning.
    if (!configText("wexcm.package_cache", item))
    {
        BASE_LOG_DEBUG(logger(),
                       "Not enabling the package cache.  Could not obtain config file "
                       "option: wexcm.package_cache");
        return TOVIKNS2::E_CACHE_DISABLED;
    }
    if (item.value.equalsIgnoreCase("enabled")) return TOVIKNS2::E_CACHE_ENABLED;
    if (!item.value.empty() && !item.value.equalsIgnoreCase("disabled"))
        warnFallback("wexcm.package_cache", item, "not \"enabled\" or \"disabled\"", "disabled");
    return TOVIKNS2::E_CACHE_DISABLED;
}

// nullopt means that the word is not known, which lets the caller warn about it and not take it
// for a plain false.
std::optional<bool> configFlagValue(const base::String& text)
{
    if (isOneOf(text, {"true", "yes", "on", "1"})) return true;
    if (isOneOf(text, {"false", "no", "off", "0"})) return false;
    return std::nullopt;
}

bool getConfigFlag(const char* key)
{
    wbem::ConfigFile::ItemData item;
    // A missing or empty flag is false without a warning; a word such as "maybe" is also false,
    // but is logged.
    if (!configText(key, item) || item.value.empty()) return false;
    const std::optional<bool> flag = configFlagValue(item.value);
    if (flag) return *flag;
    warnFallback(key, item, FLAG_EXPECTED, "false");
    return false;
}

// Returns the problem as text, or nullopt when the value can be used. Blanks around the name are
// trimmed first, while blanks inside it are refused.
std::optional<base::String> managementPointHostProblem(const base::String& value)
{
    base::String host = value;
    host.trim();
    if (host.empty())
        return base::String("wexcm.mpe is not set: the management point's host name is needed");
    const std::string& h = host.toStdString();
    const std::size_t colons = static_cast<std::size_t>(std::count(h.begin(), h.end(), ':'));
    // Exactly one colon looks like "host:8080" and is refused, since ports have their own keys. An
    // IPv6 address such as "fe80::1" has more than one and passes, but not in brackets. A URL is
    // caught by its slashes.
    if (h.find_first_of("/?#@[] \t") == std::string::npos && colons != 1) return std::nullopt;
    return base::Format(
               "wexcm.mpe must be a host name, not \"%1\" (the ports are set with "
               "wexcm.mpe.port and wexcm.mpe.secureport)",
               host)
        .toString();
}

// Collects the problems without throwing, so a missing host name and a bad site code are reported
// together.
base::StringArray actionSettingsProblems()
{
    base::StringArray problems;
    wbem::ConfigFile::ItemData item;
    const bool mpSet = configText("wexcm.mpe", item);
    // item is read only if the lookup succeeded; otherwise an empty text stands in, which produces
    // the "not set" message.
    if (const std::optional<base::String> p =
            managementPointHostProblem(mpSet ? item.value : base::String()))
        problems.push_back(*p);
    if (!configText(SITE_CODE_KEY, item))
        problems.push_back(
            "wexcm.site_code is not set: the site code (three letters or digits) "
            "is needed");
    else if (!validSiteCode(item.value))
        problems.push_back(siteCodeRefusal(item));
    return problems;
}

// fallback is returned as it is, without being held to minimum and maximum, so a caller can pass a
// value outside the range to recognize an unset key.
base::Int64 getConfigNumber(const char* key, base::Int64 fallback, base::Int64 minimum,
                            base::Int64 maximum)
{
    wbem::ConfigFile::ItemData item;
    if (!configText(key, item) || item.value.empty()) return fallback;
    base::Int64 value = fallback;
    if (parseNumber(item.value, minimum, maximum, value) == Parsed::E_NUMBER) return value;
    warnFallback(key, item, wholeNumberText(minimum, maximum), base::String(fallback));
    return fallback;
}

int getConfigPort(const char* key, int fallback)
{
    wbem::ConfigFile::ItemData item;
    // A missing or empty setting takes the fallback silently; portOf warns only about a value that
    // is present and is no port.
    if (!configText(key, item) || item.value.empty()) return fallback;
    return portOf(key, item, fallback);
}

int getConfigPort(const char* key)
{
    // Calls configEntry directly and not configText, so a missing key or an unreadable file throws
    // and is not turned into a default.
    const wbem::ConfigFile::ItemData item = configEntry(key);
    return portOf(key, item, std::nullopt);
}
}  // namespace OrvaneKovo

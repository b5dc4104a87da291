// Environment.h - the daemon's own view of its configuration file: a key and
// value map, the debug and restart-on-error flags, and the log set-up that
// the map describes.
//
//   EnvironmentRef env = create_environment(debug, "/etc/opt/brindle/wexcm/wexcm.conf");
//   if (env->debug_mode()) ...
//   String pid = env->get_config_item("wexcmd.pidfile", DEFAULT_PID_FILE);
//
// Building an environment reads the file named on the command line (or the
// default), makes the daemon's folders where they are missing, and installs
// a new process-wide default log appender. Folders: those of its fixed
// layout (its default pid file's, where its log lies too, and its listener
// socket's) are made, by root, with each last folder given to the service
// user; a folder the file names elsewhere (of wexcmd.pidfile or of the log
// file) is made, by root, only as the service user (in a child that has
// dropped root), so that the file cannot steer root into making anything; a
// folder that was there is left as it is. Run by root, a log file outside
// the fixed layout is not opened: it is opened, as the service user, by the
// environment built after root is dropped, and the log stays with the
// appender installed before until then. The appender: in debug mode standard
// error (all categories, "%d [%t] %-5p %c - %m") before the configured appender. The configured
// appender "wexcmd" is described by the keys "log.wexcmd.type", ".components", ".categories",
// ".level", ".format", ".location" and, when those are not set,
// "wexcmd.log_location" ("syslog", "null" or a file) and "wexcmd.log_level"
// ("fatalerror", or a level name). The client-wide configuration that the
// scheduler reads (client-common/KovoConfig.h) is a separate reader of the
// fixed product path; the file given here changes only this environment.
//
// Log file ownership: when the daemon runs as root and logs to a file of
// its fixed layout, the
// open file (not whatever its name points to: the appender opens it without
// following links) must be a regular file with one link owned by root or
// the service user, else the start fails; a file that this start created is
// given to the service user, so that the daemon can still write it after
// dropping root. A file that was there keeps its owner (the open
// descriptor stays writable after root is dropped).
//
// The file is read by wbem::ConfigFile (the one reading of a value) by the
// rule the actions in cimomd apply to the same file: root alone may change
// it (not even the service user), through every folder and link its name
// leads through, with one message in both processes.
// Read again after root is dropped, a failure says "as the service account
// <user>". wexcmd.log_location (a file), wexcmd.pidfile and
// log.wexcmd.location must be absolute paths.
//
// Errors: create_environment throws what the configuration reader
// (wbem::ConfigException, also for a path that is not absolute) and the
// appender factory (base::LoggerException) throw, and EnvironmentException when the log file is
// refused or cannot be handed to the service user, or a folder cannot be made (naming it, and
// "as the service account <user>" for one made as that user). The
// environment's own operations do not throw.
// Thread-safety: build and read environments on one thread; setting the
// default appender is process-wide.
#pragma once

#include "base/Exception.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/Map.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "client-common/KovoConfig.h"
#include "wbem/ConfigFile.h"

BASE_DECLARE_EXCEPTION(Environment);

// The daemon's default configuration file (before the path seam): the
// client's, which the actions in cimomd read too.
inline constexpr const char* DEFAULT_CONFIG_FILE = OrvaneKovo::CLIENT_CONFIG_FILE;
// The daemon's default pid file (before the path seam).
inline constexpr const char* DEFAULT_PID_FILE = "/var/opt/brindle/wexcm/logs/wexcmd.pid";
// The user the daemon runs as after start-up.
inline constexpr const char* SERVICE_USER = "wexsms";
// The environment variable that names another service user (for tests and
// for systems without that user; unset or empty means SERVICE_USER).
inline constexpr const char* SERVICE_USER_VARIABLE = "WEXCM_SERVICE_USER";

// serviceUserName: the user the daemon switches to (see SERVICE_USER_VARIABLE).
base::String serviceUserName();

class Environment : public base::IntrusiveCountableBase
{
public:
    ~Environment() override;
    // debug_mode: the flag "wexcmd.debugflag" (OrvaneKovo::configFlagValue;
    // false when missing, empty or no flag).
    virtual bool debug_mode() const = 0;
    // get_config_item: the key's value, or defaultValue when it is absent.
    virtual base::String get_config_item(const base::String& key,
                                         const base::String& defaultValue) const = 0;
    // restart_on_error: the flag "wexcmd.restart_on_error" (true when
    // missing, empty or no flag).
    virtual bool restart_on_error() const = 0;
    // config_warnings: what the file holds that the daemon does not use as
    // written, each naming the file, line, key and value: a "wexcmd." key
    // that is none of its settings, a value of a flag that is no flag (the
    // value used is named), a log level it does not know.
    virtual base::StringArray config_warnings() const = 0;
};
using EnvironmentRef = base::IntrusiveReference<Environment>;

// create_environment: a new environment from the file at configPath (used as
// given); see the contract above for what it throws.
EnvironmentRef create_environment(bool debugFlag, const base::String& configPath);

// What the configured appender is made of; the appender factory's arguments.
struct AppenderSetup
{
    base::String type;
    base::StringArray components;
    base::StringArray categories;
    base::String format;
    base::Map<base::String, base::String> items;  // every "log.wexcmd..." key, last value
    base::String location;                        // the file of a "file" appender, else ""
};

// describeConfiguredAppender: the configured appender that the map describes
// (it enters the derived location and level into the map, as the log set-up
// does). Does not throw.
AppenderSetup describeConfiguredAppender(wbem::ConfigFile::ConfigMap& map);

// categoriesForLevel: the level categories that a level name selects
// ("debug": DEBUG INFO WARNING ERROR FATAL; "info": INFO WARNING ERROR FATAL;
// "error": WARNING ERROR FATAL; "fatal": FATAL; any other name none), compared
// ignoring case.
base::String categoriesForLevel(const base::String& level);

// TovikConfig.h - this library's own configuration file.
//
// The file TovikConstants::TOVIK_CONFIG_FILE (placed through base::fixedPath())
// holds one item per line:
//
//   # comment (also "; comment"); blank lines are ignored
//   USE_HWINFO_ON_SUSE = 1
//   UNPRIVILEGED_USER = nobody
//
// The file is read by wbem::ConfigFile in its lenient form, the one reading
// of a value (wbem/ConfigFile.h): the name is the text before the first "=",
// the value the text after it, both with white space removed at either end;
// a value in double quotes is taken without them, and a '#' or ';' after
// blank space starts a comment. A later line with the same name replaces an
// earlier one. A line without "=" (or with nothing before it), and one whose
// value cannot be read (a quote that is not closed), is ignored and logged
// at warning level under "tovik.common", naming the file and line; the
// other items are read.
//
//   TOVIKNS2::loadTovikConfigFile();
//   String v = TOVIKNS2::getTovikConfigItem("USE_HWINFO_ON_SUSE");
//
// Error mode: both functions throw KovoLibraryException (a base::Exception):
// loadTovikConfigFile when the file cannot be read, getTovikConfigItem when
// the item is not in the file (or the file cannot be read). No other
// exception leaves them.
// Thread-safety: the loaded items are kept under one mutex; any thread may
// load or read at any time.
#pragma once

#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
// loadTovikConfigFile: (re)reads the file, replacing the items kept from an
// earlier load. Throws KovoLibraryException "Unable to read config file %1"
// when the file cannot be opened; the items kept before stay unchanged then.
TOVIKCOMMON_API void loadTovikConfigFile();

// getTovikConfigItem: the value of the item name. Loads the file first when
// no load has succeeded yet. Throws KovoLibraryException
// "Unable to get config item %1" when the item is missing.
TOVIKCOMMON_API base::String getTovikConfigItem(const char* name);
}  // namespace TOVIKNS2

// ConfigFile.h - the configuration-file reader: "key = value" lines into a
// map of items that remember where each value came from.
//
//   wbem::ConfigFile::ConfigMap map;
//   wbem::ConfigFile::loadConfigFile("/etc/opt/brindle/wexcm/wexcm.conf", map);  // ConfigException
//   wbem::String level = wbem::ConfigFile::getConfigItem(map, "wexcmd.log_level", "error");
//   wbem::ConfigFile::setConfigItem(map, "wexcmd.log_level", "debug",
//                                   wbem::ConfigFile::E_PRESERVE_PREVIOUS);  // kept: already set
//
// Format (the one reading of every value of the product's files): one item
// per line, "key = value"; key and value are trimmed (a line may end in CR
// LF; white space is blanks, tabs, CR, FF and VT); the value may be empty
// and may contain '='. Blank lines and lines
// whose first non-blank character is '#' or ';' are comments, and so is a
// '#' or ';' after blank space in a value (right after "= " too), with the
// rest of the line. A
// value in double quotes is taken without them, as written between them
// (blanks, '#' and ';' included); after the closing quote only a comment may
// follow. A UTF-8 byte-order mark at the start of the file is skipped. A key
// given more than once keeps every occurrence in file order and the last one
// wins. The map is sorted bytewise by key; keys are compared exactly.
//
// Ownership: the file must be a regular file that no user other than root
// (and this process's user, for a process that is not root) can change:
// owned by one of them, not writable by others nor by a group other than
// root's, with no ACL entry that lets another user or group write it. The
// same holds for every folder met while its name is resolved, those a
// symbolic link leads through included (a folder with the sticky bit may be
// writable by all, but a link in it must be root's or this user's). The name
// is resolved one component at a time below the descriptors that were
// checked, and the file is read through the descriptor that was checked: no
// name is looked up twice, so what is read is what was checked.
//
// Errors: loadConfigFile throws ConfigException when the file cannot be read
// (with the errno's text and code), for a file others may change (naming it,
// its mode and the reason), and for a line that is neither a comment nor
// "key = value" or whose quote is not closed (the message names the file and
// line); the map then holds the items read before it.
// The lenient form, for a file whose format tolerates stray lines (not the
// client's, the daemon's or cimomd's), skips such a line (also one whose
// value's quote is not closed) instead and hands it to the caller's handler
// (to be logged); the other lines are read as usual.
// getConfigItem and setConfigItem do not throw. Thread-safety: none of its
// own; a map shared between threads needs the caller's lock.
#pragma once

#include <sys/types.h>

#include <functional>
#include <iosfwd>
#include <vector>

#include "base/Array.h"
#include "base/Exception.h"
#include "base/SortedVectorMap.h"
#include "base/String.h"
#include "wbem/Export.h"

namespace wbem
{

BASE_DECLARE_EXCEPTION(Config);

namespace ConfigFile
{

struct WBEM_API ItemData
{
    ItemData() = default;
    ItemData(const base::String& source_, const base::String& value_)
        : source(source_), value(value_)
    {
    }
    base::String source;  // "<file>:<line>", or where a setConfigItem value came from
    base::String value;
    friend bool operator==(const ItemData& a, const ItemData& b)
    {
        return a.source == b.source && a.value == b.value;
    }
};
using ItemDataArray = base::Array<ItemData>;
using ConfigMap = base::SortedVectorMap<base::String, ItemDataArray>;

enum EOverwritePreviousFlag
{
    E_PRESERVE_PREVIOUS,
    E_OVERWRITE_PREVIOUS
};

// Adds the items of the file filename to map; throws ConfigException.
WBEM_API void loadConfigFile(const base::String& filename, ConfigMap& map);
// The same from a stream; sourceName names it in sources and errors.
WBEM_API void loadConfigFile(std::istream& in, const base::String& sourceName, ConfigMap& map);

// SkippedLineHandler: gets the source ("<file>:<line>") and the text of a
// line the lenient form skipped.
using SkippedLineHandler =
    std::function<void(const base::String& source, const base::String& line)>;
// The lenient form: a line that is neither a comment nor "key = value", or
// whose value is not read (a quote not closed, more than a comment after
// the closing quote), is skipped and given to onSkipped (which may be empty). Throws
// ConfigException only when the file cannot be read.
WBEM_API void loadConfigFile(const base::String& filename, ConfigMap& map,
                             const SkippedLineHandler& onSkipped);
// openChecked: path, a regular file (a folder when folder), opened for
// reading by the rule above (ConfigException "refusing the <kind> <path>:
// ..." or "cannot read the <kind> <path>: ..."); the caller closes the
// descriptor. What else root loads (its plug-ins) follows the same rule.
WBEM_API int openChecked(const base::String& path, const base::String& kind, bool folder = false);
// refuseReadableByOthers: throws ConfigException naming filename, its mode
// and secretKey when users other than root can read it (read permission for
// others, or for a group other than root's); a file that is not there passes.
WBEM_API void refuseReadableByOthers(const base::String& filename, const base::String& secretKey);
// absolutePath: the item's value when it is an absolute path; else throws
// ConfigException "<file>:<line>: <key> = \"<value>\": not an absolute path".
WBEM_API base::String absolutePath(const base::String& key, const ItemData& item);
// The last item of key, or null when key is absent.
WBEM_API const ItemData* findConfigItem(const ConfigMap& map, const base::String& key);
// How a message about a value names it: "<file>:<line>: <key> = \"<value>\"".
WBEM_API base::String describeItem(const base::String& key, const ItemData& item);
// unknownKeys: a warning for the first item of each key of map (read from
// the file) that is not among known, compared exactly: "<file>:<line>:
// <key> = \"<value>\": not a setting of <whose> (mistyped?); ignored", or,
// for a key that differs from a known one only in letter case, "...: not a
// setting of <whose>: keys are compared exactly, and the setting is
// \"<known key>\" (the letter case differs); ignored".
WBEM_API base::StringArray unknownKeys(const ConfigMap& map, const base::StringArray& known,
                                       const base::String& whose);
// The value of the last item of key, or defaultValue when key is absent.
WBEM_API base::String getConfigItem(const ConfigMap& map, const base::String& key,
                                    const base::String& defaultValue = base::String());
// Sets key to value (source "set"): with E_OVERWRITE_PREVIOUS the value
// replaces every earlier item; with E_PRESERVE_PREVIOUS an existing key is
// left alone.
WBEM_API void setConfigItem(ConfigMap& map, const base::String& key, const base::String& value,
                            EOverwritePreviousFlag flag = E_OVERWRITE_PREVIOUS);

}  // namespace ConfigFile
}  // namespace wbem

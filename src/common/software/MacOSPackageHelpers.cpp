// The shared functions of the Mac OS X locators.
#include "software/MacOSPackageHelpers.h"

#include "base/DateTime.h"
#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/LanguageUtils.h"
#include "tovikcommon/TovikConstants.h"
#include "wbem/CIMException.h"
#include "wbem/XMLNode.h"
#include "wbem/XMLParserDOM.h"

namespace TOVIKNS2
{
namespace MacOS
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.software");

const char* const PROPDUMP = "/opt/brindle/tovik/bin/propdump";
const char* const COMMAND_LABEL = "MacOSPackageLocator: ";
const int TIMEOUT_SECONDS = 60;

// A path without a slash is returned whole, while one that ends in a slash gives an empty string:
// "/Applications/Foo.app" gives "Foo.app".
base::String lastComponent(const base::String& path)
{
    const std::size_t slash = path.lastIndexOf('/');
    return slash == base::String::npos ? path : path.substring(slash + 1);
}

// The first match of the expression is not empty.
bool expressionMatches(const RegularExpression& re, const base::String& text)
{
    // An expression that can match only empty text therefore counts as no match. That is why the
    // exclusion "^$", used by getFilesForPackage, shuts out nothing, while ".*" accepts an
    // ordinary file name.
    return !re.matching_substring(text).empty();
}

// Walks the key / value pairs of the property list's "dict" and hands each
// pair to use(key, valueElement). Throws DOMException when the document has
// no "dict" with a "key".
template <typename Use>
void walkDictionary(const wbem::XMLNode& root, Use use)
{
    // Only the direct children of this "dict" are visited. A nested dictionary or array reaches
    // the callback as one value element and is not walked itself.
    wbem::XMLNode node = root.mustChildFindElement("dict").mustChildFindElement("key");
    while (!node.isNull())
    {
        const base::String key = node.getText();
        node = node.getNext();
        // A last key without a value is dropped; the callback never receives a null value element.
        if (node.isNull())
        {
            break;
        }
        use(key, node);
        node = node.getNext();
    }
}
}  // namespace

// The requirements are bit flags combined in one integer. Both expressions ignore case, so a
// pattern written for ".app" also accepts ".APP".
RecursiveMatchCondition::RecursiveMatchCondition(const base::String& nameExpression,
                                                 const base::String& exclusionExpression,
                                                 int requirements)
    : m_requirements(requirements),
      m_name(nameExpression, RegularExpression::E_CASE_INSENSITIVE),
      m_exclusion(exclusionExpression, RegularExpression::E_CASE_INSENSITIVE)
{
}

bool RecursiveMatchCondition::matches(const base::String& path, const base::String& name) const
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG3(logger, base::Format("recursiveMatch: checking for matches: base=\"%1\", "
                                         "name=\"%2\"",
                                         path, name));
    // The name expression sees only the entry's name, the exclusion the whole path. Both are
    // tested before the privileged stat below, so that call is spent only on entries that could
    // still match.
    if (!expressionMatches(m_name, name) || nomatch(path))
    {
        BASE_LOG_DEBUG3(logger, "recursiveMatch: matched=false");
        return false;
    }
    BASE_LOG_DEBUG3(logger, "recursiveMatch: Getting info for path: " + path);
    const base::FileSystem::FileInformation info = FileUtils::statFilePrivileged(path);
    const bool isDirectory = info.type == base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY;
    bool result = true;
    if ((m_requirements & E_IS_DIRECTORY) != 0 && !isDirectory)
    {
        BASE_LOG_DEBUG3(logger, "recursiveMatch: File failed directory requirement: " + path);
        result = false;
    }
    // Only the owner's execute bit counts: mode 0755 passes and 0644 fails. Directories are
    // refused because their execute bit means search permission. Asking for a directory and an
    // executable at once therefore matches nothing.
    if ((m_requirements & E_IS_EXECUTABLE) != 0 && ((info.permissions & 0100) == 0 || isDirectory))
    {
        BASE_LOG_DEBUG3(logger, "recursiveMatch: File failed executable requirement: " + path);
        result = false;
    }
    BASE_LOG_DEBUG3(logger, base::Format("recursiveMatch: matched=%1", result ? 1 : 0));
    return result;
}

bool RecursiveMatchCondition::matches(const base::String& path) const
{
    // The entry's own name: the last component of the path.
    return matches(path, lastComponent(path));
}

// True means the path is excluded. matches() uses this to refuse an entry and recursiveLocateFiles
// uses it to stay out of a directory, so an excluded directory is neither reported nor entered.
bool RecursiveMatchCondition::nomatch(const base::String& path) const
{
    return expressionMatches(m_exclusion, path);
}

// Walks the tree depth first and returns the matching paths, each directory ahead of what was
// found inside it. The function calls itself for every entry it may descend into, plain files
// included, and relies on the directory test at the top to end those calls.
base::StringArray recursiveLocateFiles(const base::String& base,
                                       const RecursiveMatchCondition& rule)
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG3(logger, base::Format("recursiveLocateFiles: Checking base path \"%1\"", base));
    base::StringArray result;
    if (!FileUtils::isDirectoryPrivileged(base))
    {
        BASE_LOG_DEBUG3(
            logger,
            base::Format("recursiveLocateFiles: Skipping file of unknown type: \"%1\"", base));
        return result;
    }
    base::StringArray names;
    // A directory that cannot be read counts as empty, so one refused directory does not stop the
    // walk of its siblings.
    if (!FileOperations::getDirectoryContentsPrivileged(base, names))
    {
        return result;
    }
    for (const base::String& name : names)
    {
        // Following "." would visit the same directory again without end, and ".." would leave the
        // tree.
        if (name == "." || name == "..")
        {
            continue;
        }
        // A base of "/" would otherwise give "//name"; the path is cleaned because it is both
        // reported and used as the next base.
        const base::String path = removeRedundantSeparators(base + "/" + name, '/');
        const base::FileSystem::FileInformation own = FileUtils::statFileOrSymlinkPrivileged(path);
        // The link itself is examined here, before anything else looks at the path. A link that is
        // not acceptable is skipped completely: it is neither reported nor followed, which keeps
        // the recursion from being led astray by links.
        if (own.type == base::FileSystem::FileInformation::E_FILE_TYPE_SYMLINK &&
            !FileUtils::linkIsAcceptableForRecursion(base, path))
        {
            continue;
        }
        // An entry that does not match is still entered, since matches may lie deeper. Only a
        // match consults the rule's descend setting.
        bool descend = true;
        if (rule.matches(path, name))
        {
            result.push_back(path);
            BASE_LOG_DEBUG3(logger,
                            base::Format("recursiveLocateFiles: subpath \"%1\", file \"%2\" "
                                         "matched selected condition",
                                         path, name));
            descend = rule.descendOnMatch();
        }
        // The exclusion is asked again because a false result from matches() does not tell whether
        // the name, a requirement or the exclusion caused it.
        if (descend && !rule.nomatch(path))
        {
            result.appendArray(recursiveLocateFiles(path, rule));
        }
    }
    return result;
}

// Takes off one suffix at most: "Foo.app" becomes "Foo", and "Foo.app.pkg" becomes "Foo.app".
// Other names pass through unchanged.
base::String trimPackageName(const base::String& name)
{
    if (name.endsWith(".app") || name.endsWith(".pkg"))
    {
        return name.substring(0, name.lastIndexOf('.'));
    }
    return name;
}

// Falls back to name and version, so both must already be set in the record. Name "Foo" with
// version "1.2" gives "Foo 1.2"; trim removes the stray space when either is empty.
base::String buildShortDescription(const PackageInfoRef& package, const base::String& description)
{
    if (!description.empty())
    {
        return description;
    }
    return (package->name + " " + package->version).trim();
}

base::String buildProductID(const PackageInfoRef& package, const base::String& id)
{
    return ((id.empty() ? package->name : id) + " " + package->version).trim();
}

// Takes the second part of a reverse domain name and capitalises its first letter:
// "com.example.tool" gives "Example". Identifiers that do not start with "com." give an empty
// vendor, and the count of pieces is checked so that pieces[1] exists.
base::String manufacturerFromPkgID(const base::String& id)
{
    const base::StringArray pieces = id.tokenize(".");
    if (pieces.size() < 2 || !id.startsWith("com."))
    {
        return base::String();
    }
    base::String first = pieces[1].substring(0, 1);
    first.toUpperCase();
    return first + pieces[1].substring(1);
}

// Accepts three forms of region. "en_US" is split at the underscore into language and country, a
// two-letter "en" is taken as the language alone, and anything else, such as "English", is looked
// up as the name of a language.
base::String languageCodeFromDevelopmentRegion(const base::String& region)
{
    if (region.empty())
    {
        return base::String();
    }
    base::String language;
    base::String country;
    const std::size_t underscore = region.indexOf('_');
    if (underscore != base::String::npos)
    {
        language = region.substring(0, underscore);
        country = region.substring(underscore + 1);
    }
    else if (region.length() == 2)
    {
        language = region;
    }
    else
    {
        language = LanguageUtils::getAbbreviationFromLanguage(region);
    }
    // The result of the lookup is ignored, so the code needs a defined starting value.
    base::UInt32 code = 0;
    (void)LanguageUtils::getLanguageCode(country, language, code);
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, base::Format("getPackageDetails: DevelopmentRegion=\"%1\", language=%2, "
                                        "country=%3, language code=%4",
                                        region, language, country, code));
    return base::String(code);
}

// Builds a record from the property list at the path: the dump tool's XML is parsed, the wanted
// keys are gathered in a map, and the fields are filled from it. A failed run, empty output or a
// document that cannot be parsed gives a null reference, which callers must test for.
PackageInfoRef getPackageDetails(const base::String& path)
{
    const base::Logger logger(COMPONENT_NAME);
    base::String output;
    const base::StringArray argv{PROPDUMP, path};
    if (!executeUnprivileged(argv, output, COMMAND_LABEL, "", nullptr, TIMEOUT_SECONDS,
                             base::Secure::minimalEnvironment()) ||
        output.empty())
    {
        return PackageInfoRef();
    }
    try
    {
        const wbem::XMLNode root = wbem::XMLParserDOM::parse(output);
        BASE_LOG_DEBUG(logger, base::Format("getPackageDetails: Obtained plist data for %1:\n%2",
                                            path, root.toString()));
        base::Map<base::String, base::String> values;
        // Only these keys are kept. Gathering them before any field is set makes the result
        // independent of their order in the document, which matters because several fields depend
        // on more than one key.
        static const char* const KEYS[] = {
            "CFBundleName",       "CFBundleGetInfoString",  "CFBundleShortVersionString",
            "CFBundleIdentifier", "IFPkgFlagInstalledSize", "CFBundleVersion",
            "IFMajorVersion",     "IFMinorVersion",         "CFBundleDevelopmentRegion"};
        walkDictionary(root,
                       [&values](const base::String& key, const wbem::XMLNode& value)
                       {
                           for (const char* wanted : KEYS)
                           {
                               if (key == wanted)
                               {
                                   // If a key occurs twice, the later value replaces the earlier
                                   // one.
                                   values[key] = value.getText().trim();
                               }
                           }
                       });
        const auto valueOf = [&values](const char* key)
        {
            // Uses find, so asking for an absent key adds nothing to the map; absent and empty
            // values look the same to the code below.
            const auto found = values.find(key);
            return found == values.end() ? base::String() : found->second;
        };
        PackageInfoRef package(new PackageInformation);
        package->name = valueOf("CFBundleName");
        // A bundle without a name is called after its directory: "/Applications/Foo.app" gives
        // "Foo".
        if (package->name.empty() && path.indexOf('/') != base::String::npos)
        {
            package->name = trimPackageName(lastComponent(path));
        }
        package->packageType = "MacOS";
        package->vendor = manufacturerFromPkgID(valueOf("CFBundleIdentifier"));
        package->version = valueOf("CFBundleShortVersionString");
        // The short version string is preferred, and the bundle version is used only when that is
        // empty.
        if (package->version.empty())
        {
            package->version = valueOf("CFBundleVersion");
        }
        if (!valueOf("IFMajorVersion").empty() && !valueOf("IFMinorVersion").empty())
        {
            package->version +=
                base::Format(".%1.%2", valueOf("IFMajorVersion"), valueOf("IFMinorVersion"));
        }
        package->language = languageCodeFromDevelopmentRegion(valueOf("CFBundleDevelopmentRegion"));
        package->installedSize = valueOf("IFPkgFlagInstalledSize");
        package->description = buildShortDescription(package, valueOf("CFBundleGetInfoString"));
        package->identifier = buildProductID(package, valueOf("CFBundleIdentifier"));
        // getFilesForPackage looks up this entry later; without it, that function cannot list the
        // package's files.
        if (!path.empty())
        {
            package->extraProperties["PackageDirectory"] = path;
        }
        return package;
    }
    catch (const wbem::CIMException& e)
    {
        BASE_LOG_DEBUG(logger,
                       base::Format("getPackageDetails: Failed to retrieve data from %1: %2", path,
                                    e.getMessage()));
    }
    catch (const wbem::XMLParseException& e)
    {
        BASE_LOG_DEBUG(logger, base::Format("getPackageDetails: Failed to parse plist for %1: %2",
                                            path, e.getMessage()));
    }
    catch (const wbem::DOMException& e)
    {
        BASE_LOG_DEBUG(logger, base::Format("getPackageDetails: Failed to parse plist for %1: %2",
                                            path, e.getMessage()));
    }
    // Reached only after one of the handlers above, so a bad property list costs one record and
    // not the whole listing.
    return PackageInfoRef();
}

// Appends to the array without clearing it and keeps the order of the paths. Paths that yield no
// record are left out, so the array may grow by fewer entries than there are paths.
void getPackageInfoArrayByLocations(const base::StringArray& paths, PackageInfoArray& packages)
{
    const base::Logger logger(COMPONENT_NAME);
    for (const base::String& path : paths)
    {
        BASE_LOG_DEBUG3(logger, "getPackageInfoArrayByLocations: Checking file " + path);
        const PackageInfoRef package = getPackageDetails(path);
        if (package)
        {
            BASE_LOG_DEBUG3(logger, base::Format("getPackageInfoArrayByLocations: Obtained package "
                                                 "details for file \"%1\"",
                                                 path));
            packages.push_back(package);
        }
    }
}

// Builds a record from property list text that the caller already holds, so nothing is run here.
// It stores no "PackageDirectory" in the record, and getFilesForPackage returns false for a record
// without that entry.
PackageInfoRef parsePkgutilPkgInfoPlistOutput(const base::String& output)
{
    if (output.empty())
    {
        return PackageInfoRef();
    }
    const base::Logger logger(COMPONENT_NAME);
    try
    {
        const wbem::XMLNode root = wbem::XMLParserDOM::parse(output);
        base::String pkgid;
        base::String version;
        base::String group;
        base::UInt64 installTime = 0;
        walkDictionary(root,
                       [&](const base::String& key, const wbem::XMLNode& value)
                       {
                           if (key == "pkgid")
                           {
                               pkgid = value.getText().trim();
                           }
                           else if (key == "pkg-version")
                           {
                               version = value.getText().trim();
                           }
                           else if (key == "install-time")
                           {
                               // The text is read as a decimal count of seconds since the epoch.
                               // Text that is not a number raises the StringConversionException
                               // handled below.
                               installTime = value.getText().trim().toUInt64(10);
                           }
                           else if (key == "groups")
                           {
                               // The value is a container and only its first child is read, so one
                               // group is kept when several are listed.
                               group = value.getChild().getText().trim();
                           }
                       });
        // The package identifier serves three fields: "com.example.tool.pkg" gives the name
        // "com.example.tool" and the vendor "Example", and stays whole in the product identifier.
        // Name and version are set before the two build functions read them.
        PackageInfoRef package(new PackageInformation);
        package->name = trimPackageName(pkgid);
        package->packageType = "MacOS";
        package->vendor = manufacturerFromPkgID(pkgid);
        package->version = version;
        package->installDate = base::DateTime(static_cast<std::time_t>(installTime))
                                   .toString("%a %b %e %T %Z %Y", base::DateTime::E_LOCAL_TIME);
        package->group = group;
        package->description = buildShortDescription(package, base::String());
        package->identifier = buildProductID(package, pkgid);
        return package;
    }
    catch (const base::StringConversionException& e)
    {
        // One package with a broken install time must not end a whole listing.
        BASE_LOG_DEBUG(logger,
                       base::String("parsePkgutilPkgInfoPlistOutput: Failed to parse plist: ") +
                           e.getMessage());
    }
    catch (const wbem::XMLParseException& e)
    {
        BASE_LOG_DEBUG(logger,
                       base::String("parsePkgutilPkgInfoPlistOutput: Failed to parse plist: ") +
                           e.getMessage());
    }
    catch (const wbem::DOMException& e)
    {
        BASE_LOG_DEBUG(logger,
                       base::String("parsePkgutilPkgInfoPlistOutput: Failed to parse plist: ") +
                           e.getMessage());
    }
    catch (const wbem::CIMException& e)
    {
        BASE_LOG_DEBUG(logger,
                       base::String("parsePkgutilPkgInfoPlistOutput: Failed to parse plist: ") +
                           e.getMessage());
    }
    return PackageInfoRef();
}

// Uses the package's archive listing when there is one and walks its directory otherwise. The
// reference must not be null, as it is dereferenced without a test. The array is cleared first, so
// earlier contents are lost even when the result is false.
bool getFilesForPackage(const PackageInfoRef& package, base::StringArray& files)
{
    const base::Logger logger(COMPONENT_NAME);
    files.clear();
    const auto directoryEntry = package->extraProperties.find("PackageDirectory");
    if (directoryEntry == package->extraProperties.end())
    {
        BASE_LOG_DEBUG(logger, base::Format("getFilesForPackage: Package %1 has no directory.  "
                                            "Cannot process.",
                                            package->name));
        return false;
    }
    const base::String directory = directoryEntry->second;
    BASE_LOG_DEBUG(logger, base::Format("getFilesForPackage: Getting files for package located "
                                        "at: '%1'",
                                        directory));
    const base::String bom = directory + "/Contents/Archive.bom";
    // The choice depends only on whether the archive exists: if lsbom then fails or lists nothing
    // usable, the directory is not walked instead.
    if (FileUtils::pathExistsPrivileged(bom))
    {
        const base::String lsbom =
            FileUtils::locateExecutable("lsbom", TovikConstants::EXECUTABLE_DEFAULT_PATH);
        base::StringArray lines;
        // The options ask for file names alone, so each output line is one path with no mode or
        // size to strip.
        if (executeUnprivilegedA({lsbom, "-p", "f", bom}, lines, COMMAND_LABEL, "\n", "", nullptr,
                                 TIMEOUT_SECONDS, base::Secure::minimalEnvironment()))
        {
            for (base::String line : remove_empty_strings(lines))
            {
                line.trim();
                // Archive paths are relative to the install root. Dropping the dot turns
                // "./Applications/Foo" into the absolute "/Applications/Foo", which the checks
                // below can look up.
                if (line.startsWith('.'))
                {
                    line = line.substring(1);
                }
                line.ltrim();
                // The archive tells what was installed, not what is still there, so entries
                // missing from the disk are left out, as are directories.
                if (!line.empty() && FileUtils::pathExistsPrivileged(line) &&
                    !FileUtils::isDirectoryPrivileged(line))
                {
                    files.push_back(line);
                }
            }
        }
    }
    else
    {
        BASE_LOG_DEBUG(logger, base::Format("getFilesForPackage: Unable to find archive listing "
                                            "for %1... Finding files manually.",
                                            directory));
        if (FileUtils::isDirectoryPrivileged(directory))
        {
            // Every name matches and nothing is excluded. The descend flag is essential:
            // directories match too, and without it the walk would stop at the first level. Unlike
            // the archive branch, this one also returns directories.
            files = recursiveLocateFiles(directory,
                                         RecursiveMatchCondition(".*", "^$", E_DESCEND_ON_MATCH));
        }
    }
    BASE_LOG_DEBUG(logger, base::Format("getFilesForPackage: Found %1 files (or directories) "
                                        "belonging to %2",
                                        files.size(), package->name));
    // Finding no files is reported as false, just like a package without a directory.
    return !files.empty();
}

PackageInfoArray getPackageByName(const base::String& name, const PackageLocatorFunc& listing)
{
    const base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "getPackageByName: MacOS::getPackageByName() called");
    BASE_LOG_DEBUG(logger, base::Format("getPackageByName:   Attempting to get package "
                                        "information for \"%1\"",
                                        name));
    PackageInfoArray result;
    // An empty name is answered without calling listing(), which may have to run external tools.
    if (!name.empty())
    {
        for (const PackageInfoRef& package : listing())
        {
            // The comparison is for the exact name, and the loop goes on after a hit, so packages
            // that share a name are all returned in listing order.
            if (package->name == name)
            {
                BASE_LOG_DEBUG(logger, base::Format("getPackageByName: Found package %1.", name));
                result.push_back(package);
            }
        }
    }
    BASE_LOG_DEBUG(logger, base::Format("getPackageByName: doGetPackageByName() located %1 "
                                        "packages.",
                                        result.size()));
    return result;
}
}  // namespace MacOS
}  // namespace TOVIKNS2

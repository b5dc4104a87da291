// The X server configuration file reader and the option queries of its
// section records.
#include "hardware/XConfig.h"

#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/FileUtils.h"

namespace TOVIKNS2
{
namespace
{
// Turns X server configuration text into a list of section records and answers lookups on them.
// parse_x11_config_file reads a file and hands its text to parse_x11_config_text, which walks the
// lines with two flags for the open section and subsection and appends to the last record of the
// list. get_x11_config_sections then filters such a list by name, and the find functions of a
// record search its sorted option map. Unreadable files and malformed lines lead to fewer records
// or options, not to errors, so callers must be ready for empty results.
const base::Logger& xLogger()
{
    static const base::Logger logger("tovik.common.X");
    return logger;
}

void logDebug(const base::String& message) { BASE_LOG_DEBUG(xLogger(), "x11_parsing: " + message); }
void logDebug3(const base::String& message)
{
    BASE_LOG_DEBUG3(xLogger(), "x11_parsing: " + message);
}

using Options = base::MultiMap<base::String, base::StringArray>;

// Needs at least one token, as the first becomes the key; the parser calls it with two or more.
// With quote_removal the line Option "XkbLayout" "us" is stored under the key Option with the
// values XkbLayout and us.
void addOption(Options& options, const base::StringArray& tokens, bool quote_removal)
{
    base::StringArray values;
    for (std::size_t i = 1; i < tokens.size(); ++i)
    {
        values.push_back(quote_removal ? remove_quotes(tokens[i]) : tokens[i]);
    }
    logDebug3(base::Format("Setting option \"%1\" with %2 flags", tokens[0], values.size()));
    options.insert({tokens[0], values});  // after the entries with an equal key
}

// The empty answer is for an "EndSubSection" in a section that has no subsections, where back()
// would be undefined.
base::String lastSubsectionName(const x11_config_section_entry& section)
{
    return section.subsections.empty() ? base::String() : section.subsections.back().name;
}

// True when the first character that is neither a blank nor a tab is "#".
bool isComment(const base::String& line)
{
    const std::string& s = line.toStdString();
    const std::size_t first = s.find_first_not_of(" \t");
    // A line of blanks alone has no first character and is no comment; it goes on to the tokenizer
    // and is dropped there or by the parser.
    return first != std::string::npos && s[first] == '#';
}
}  // namespace

bool x11_config_section_entry::find_option(const base::String& keyword, base::StringArray& values,
                                           bool exactMatch) const
{
    // lower_bound gives the first of several equal keys: the first line added.
    const auto exact = options.lower_bound(keyword);
    // lower_bound may also land on the next greater key or on the end, so the key has to be
    // compared before it counts as found.
    if (exact != options.end() && exact->first == keyword)
    {
        values = exact->second;
        return true;
    }
    if (!exactMatch)
    {
        // This scan follows the byte-wise key order, not the file: asked for "Driver" where only
        // "driver" and "DRIVER" exist, it returns the values of "DRIVER" even if that line stands
        // later.
        for (const auto& [key, found] : options)
        {
            if (key.equalsIgnoreCase(keyword))
            {
                values = found;
                return true;
            }
        }
    }
    return false;
}

base::String x11_config_section_entry::first_option_flag(const base::String& keyword,
                                                         bool exactMatch) const
{
    base::StringArray values;
    // The second test guards values[0]: an option can be found and still carry no values.
    if (find_option(keyword, values, exactMatch) && !values.empty())
    {
        return values[0];
    }
    return base::String();
}

bool x11_config_section_entry::find_all_options(const base::String& keyword,
                                                base::Array<base::StringArray>& allValues,
                                                bool exactMatch) const
{
    // Emptied first because the return value is read off the array; entries left from an earlier
    // call would otherwise count as found.
    allValues.clear();
    for (const auto& [key, values] : options)
    {
        if (exactMatch ? key == keyword : key.equalsIgnoreCase(keyword))
        {
            allValues.push_back(values);
        }
    }
    return !allValues.empty();
}

X11ConfigSections parse_x11_config_text(const base::String& text, bool quote_removal)
{
    X11ConfigSections result;
    bool inSection = false;
    bool inSubsection = false;
    for (const base::String& line : text.tokenize("\n"))
    {
        if (isComment(line))
        {
            logDebug3("Ignoring comment line: " + line);
            continue;
        }
        logDebug3("input: " + line);
        const base::StringArray tokens = quoted_string_tokenization(line, " \n\r\t\v");
        // The tokens keep their double quotes, which is why names and values pass through
        // remove_quotes later and why a quoted keyword does not compare equal below.
        if (!inSection)
        {
            // Outside a section a lone word cannot open anything, and the length test also
            // protects tokens[1] in the next branch. A stray "EndSection" ends up here too.
            if (tokens.size() < 2)
            {
                logDebug3("Ignoring line (too short)");
            }
            else if (tokens[0].equalsIgnoreCase("Section"))
            {
                x11_config_section_entry entry;
                entry.name = quote_removal ? remove_quotes(tokens[1]) : tokens[1];
                result.push_back(entry);
                inSection = true;
            }
            else
            {
                logDebug3("Ignoring line (not inside a section)");
            }
            continue;
        }
        // The list is not empty here, since inSection is set just after a push_back. The reference
        // is taken anew for each line, so growth of the list between sections cannot leave it
        // dangling.
        x11_config_section_entry& section = result.back();
        if (tokens.empty())
        {
            logDebug3("Ignoring empty line");
        }
        else if (tokens[0].equalsIgnoreCase("EndSection"))
        {
            logDebug3(base::Format("Ending section %1 containing %2 subsections", section.name,
                                   section.subsections.size()));
            inSection = false;
        }
        else if (tokens[0].equalsIgnoreCase("EndSubSection"))
        {
            logDebug3("Ending subsection " + lastSubsectionName(section));
            inSubsection = false;
        }
        else if (tokens.size() < 2)
        {
            logDebug3("Ignoring line (too short)");
        }
        else if (tokens[0].equalsIgnoreCase("SubSection") && inSubsection)
        {
            // The inner block gets no record. Its options are added to the subsection already
            // open, and its "EndSubSection" closes that outer one, so lines after it count as
            // options of the section.
            logDebug3(base::Format("Subsection %1 found within subsection %2", tokens[1],
                                   lastSubsectionName(section)));
        }
        else if (tokens[0].equalsIgnoreCase("SubSection"))
        {
            logDebug3("Creating subsection " + tokens[1]);
            x11_config_section_entry sub;
            sub.name = quote_removal ? remove_quotes(tokens[1]) : tokens[1];
            section.subsections.push_back(sub);
            inSubsection = true;
        }
        else if (inSubsection && section.subsections.empty())
        {
            // Reached when the subsection flag is still set from an earlier section and the
            // current one has no subsection of its own; back() on the empty array would be
            // undefined, so the option is dropped.
            logDebug3("Subsection does not exist!");
        }
        else if (inSubsection)
        {
            addOption(section.subsections.back().options, tokens, quote_removal);
        }
        else
        {
            addOption(section.options, tokens, quote_removal);
        }
    }
    logDebug(base::Format("Found %1 sections in the config file", result.size()));
    return result;
}

X11ConfigSections parse_x11_config_file(const base::String& path, bool quote_removal)
{
    logDebug(base::Format("Pathname=%1, quote_removal=%2", path, quote_removal));
    // Tested up front so that an unreadable path gets its own log message and skips the parser.
    if (!base::FileSystem::canRead(base::fixedPath(path)))
    {
        logDebug3("Can't read from " + path);
        return X11ConfigSections();
    }
    base::String text;
    // The file functions place the path under the machine root themselves.
    if (!FileUtils::readContentsUnprivileged(path, text))
    {
        // Clears whatever the failed read may have put into text, so that no half-read file is
        // parsed.
        text = base::String();  // a failed read counts as an empty file
    }
    return parse_x11_config_text(text, quote_removal);
}

X11ConfigSections get_x11_config_sections(const X11ConfigSections& sections,
                                          const base::String& section_name, bool quote_removal)
{
    logDebug(base::Format("get_x11_config_sections(%1) called", section_name));
    base::String wanted = section_name;
    if (quote_removal)
    {
        // The wanted name must be treated like the names in the records. Records parsed with
        // quote_removal hold InputDevice without quotes, so a quoted "InputDevice" would match
        // none of them unless its quotes came off here.
        wanted = remove_quotes(section_name);
        if (wanted != section_name)
        {
            logDebug(base::Format("  Modified section name (%1) to be %2", section_name, wanted));
        }
    }
    X11ConfigSections result;
    for (const x11_config_section_entry& entry : sections)
    {
        logDebug(base::Format("  Trying to match section %1 to the desired section %2", entry.name,
                              wanted));
        if (entry.name.equalsIgnoreCase(wanted))
        {
            logDebug("    Match!");
            // The entry is copied with its options and subsections, so the result stays valid
            // after the source list is gone.
            result.push_back(entry);
        }
    }
    logDebug("get_x11_config_sections() returning");
    return result;
}

X11ConfigSections get_x11_config_sections(const base::String& path,
                                          const base::String& section_name, bool quote_removal)
{
    // One flag serves both steps, which keeps the parsed names and the wanted name in the same
    // form. The file is read and parsed again on each call.
    return get_x11_config_sections(parse_x11_config_file(path, quote_removal), section_name,
                                   quote_removal);
}
}  // namespace TOVIKNS2

/*
 * Sorts the words of argv into lists of arguments keyed by option id, checked against a table that
 * ends at an empty row. The constructor does all the parsing in one pass and throws at the first
 * bad word; the getters afterwards only read what it stored. An occurrence without an argument is
 * stored as an empty text, so it still counts as given but sends getOptionValue on to the
 * defaults. The table is not copied, only pointed to, so it must outlive the parser.
 */
#include "base/CmdLineParser.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace base
{

BASE_DEFINE_EXCEPTION(CmdLineParser);

namespace
{
// Both names must be missing, so a row with only a short or only a long option does not end the
// table.
bool isEnd(const CmdLineParser::Option& o) { return o.shortopt == 0 && o.longopt == nullptr; }

const CmdLineParser::Option* findShort(const CmdLineParser::Option* opts, char c)
{
    for (; !isEnd(*opts); ++opts)
    {
        if (opts->shortopt == c)
        {
            return opts;
        }
    }
    return nullptr;
}

const CmdLineParser::Option* findLong(const CmdLineParser::Option* opts, const std::string& name)
{
    for (; !isEnd(*opts); ++opts)
    {
        if (opts->longopt && name == opts->longopt)
        {
            return opts;
        }
    }
    return nullptr;
}

[[noreturn]] void fail(const std::string& what, int code)
{
    throw CmdLineParserException(__FILE__, __LINE__, what.c_str(), code);
}
}  // namespace

CmdLineParser::CmdLineParser(int argc, const char* const* argv, const Option* options,
                             EAllowNonOptionArgsFlag allowNonOptionArgs)
    : m_options(options)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i] ? argv[i] : "";
        // A lone "-", an empty word and a null entry are too short to be options and count as
        // non-option arguments.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-')
        {
            if (allowNonOptionArgs == E_NON_OPTION_ARGS_INVALID)
            {
                fail(arg, E_INVALID_NON_OPTION_ARG);
            }
            m_nonOptionArgs.push_back(String(arg));
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (arg[1] == '-')
        {
            size_t eq = arg.find('=');
            // The position of '=' includes the two dashes, hence the 2 taken off: in --config=a=b
            // it is 8, the name is the 6 letters "config" and the value is "a=b".
            const std::string name = arg.substr(2, eq == std::string::npos ? eq : eq - 2);
            const Option* o = findLong(options, name);
            if (!o)
            {
                fail("--" + name, E_INVALID_OPTION);
            }
            String value;
            if (eq != std::string::npos)
            {
                if (o->argtype == E_NO_ARG)
                {
                    fail(arg, E_NO_ARGUMENT_ALLOWED);
                }
                value = String(arg.substr(eq + 1));
            }
            else if (o->argtype == E_REQUIRED_ARG)
            {
                // The next word is taken whatever it looks like, so "--config --help" makes
                // "--help" the value and does not ask for help.
                if (i + 1 >= argc)
                {
                    fail(arg, E_MISSING_ARGUMENT);
                }
                value = String(argv[++i]);
            }
            m_values[o->id].push_back(value);
            continue;
        }
        // Letters are read one by one until one takes an argument. In "-dcpath", with d a plain
        // flag and c taking an argument, d is stored first and c then gets "path".
        for (size_t k = 1; k < arg.size(); ++k)
        {
            const Option* o = findShort(options, arg[k]);
            if (!o)
            {
                fail(std::string("-") + arg[k], E_INVALID_OPTION);
            }
            if (o->argtype == E_NO_ARG)
            {
                m_values[o->id].push_back(String());
                continue;
            }
            String value;
            if (k + 1 < arg.size())
            {
                value = String(arg.substr(k + 1));
            }
            else if (o->argtype == E_REQUIRED_ARG)
            {
                if (i + 1 >= argc)
                {
                    fail(std::string("-") + arg[k], E_MISSING_ARGUMENT);
                }
                value = String(argv[++i]);
            }
            m_values[o->id].push_back(value);
            // The rest of the word now belongs to this option, or the word is at its end, so no
            // further letter may be read as an option.
            break;
        }
    }
}

bool CmdLineParser::isSet(int id) const { return m_values.count(id) != 0; }

UInt32 CmdLineParser::getOptionCount(int id) const
{
    auto it = m_values.find(id);
    return it == m_values.end() ? 0 : static_cast<UInt32>(it->second.size());
}

String CmdLineParser::getOptionValue(int id, const char* defaultValue) const
{
    auto it = m_values.find(id);
    // back() needs no size check, since a list comes into being only when its first value is
    // pushed. An argument given as empty text, as in "--config=", also falls through to the
    // defaults.
    if (it != m_values.end() && !it->second.back().empty())
    {
        return it->second.back();
    }
    for (const Option* o = m_options; !isEnd(*o); ++o)
    {
        if (o->id == id && o->defaultValue)
        {
            return String(o->defaultValue);
        }
    }
    return String(defaultValue ? defaultValue : "");
}

// Occurrences without an argument appear as empty texts, so the list is as long as getOptionCount
// says.
StringArray CmdLineParser::getOptionValueList(int id) const
{
    StringArray list;
    auto it = m_values.find(id);
    if (it != m_values.end())
    {
        for (const String& v : it->second)
        {
            list.push_back(v);
        }
    }
    return list;
}

StringArray CmdLineParser::getNonOptionArgs() const
{
    StringArray list;
    for (const String& v : m_nonOptionArgs)
    {
        list.push_back(v);
    }
    return list;
}

String CmdLineParser::getUsage(const Option* options, unsigned maxColumns)
{
    std::vector<std::string> heads;
    size_t width = 0;
    for (const Option* o = options; !isEnd(*o); ++o)
    {
        std::string head = "  ";
        // Blanks stand in for a missing short option, so that the long names line up in one
        // column.
        head += o->shortopt ? std::string("-") + o->shortopt : std::string("  ");
        if (o->longopt)
        {
            head += o->shortopt ? ", --" : "  --";
            head += o->longopt;
        }
        if (o->argtype == E_REQUIRED_ARG)
        {
            head += " <arg>";
        }
        else if (o->argtype == E_OPTIONAL_ARG)
        {
            head += " [arg]";
        }
        width = std::max(width, head.size());
        heads.push_back(head);
    }
    const size_t column = width + 2;
    // With "  -c, --config <arg>" as the longest head (20 characters) the text starts at column 22
    // and has 58 of 80 columns. The comparison comes before the subtraction because the values are
    // unsigned; a narrow limit still leaves 20 columns, so lines may then exceed maxColumns.
    const size_t room = maxColumns > column + 20 ? maxColumns - column : 20;
    std::string out;
    size_t index = 0;
    for (const Option* o = options; !isEnd(*o); ++o, ++index)
    {
        std::string text = o->description ? o->description : "";
        if (o->defaultValue)
        {
            text += std::string(text.empty() ? "" : " ") + "(default is " + o->defaultValue + ")";
        }
        std::string line = heads[index];
        line.append(column - line.size(), ' ');
        // Wrap at blanks; a word longer than the room stays whole.
        size_t used = 0;
        size_t pos = 0;
        while (pos < text.size())
        {
            size_t end = text.find(' ', pos);
            if (end == std::string::npos)
            {
                end = text.size();
            }
            std::string word = text.substr(pos, end - pos);
            // The 1 is the blank before the word. A line that holds no word yet is not wrapped,
            // which keeps an overlong word from producing an empty line.
            if (used > 0 && used + 1 + word.size() > room)
            {
                out += line + "\n";
                line = std::string(column, ' ');
                used = 0;
            }
            if (used > 0)
            {
                line += ' ';
                ++used;
            }
            line += word;
            used += word.size();
            pos = end + 1;
        }
        out += line + "\n";
    }
    return String(out);
}

}  // namespace base

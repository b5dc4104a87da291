// CmdLineParser.h - command-line options from a table.
//
//   const base::CmdLineParser::Option opts[] = {
//       {0, 'h', "help", base::CmdLineParser::E_NO_ARG, nullptr, "Show help"},
//       {3, 'c', "config", base::CmdLineParser::E_REQUIRED_ARG, nullptr, "Use <arg> ..."},
//       {0, 0, nullptr, base::CmdLineParser::E_NO_ARG, nullptr, nullptr}};   // end row
//   base::CmdLineParser p(argc, argv, opts, base::CmdLineParser::E_NON_OPTION_ARGS_INVALID);
//   if (p.isSet(3)) path = p.getOptionValue(3);
//
// Accepted forms: "-h", "--help", grouped short options "-dv", a required
// argument as "-c path", "-cpath", "--config path" or "--config=path"; an
// optional argument only attached ("-cpath", "--config=path"). "--" ends the
// options; later words are non-option arguments. A long option must be
// written whole (no abbreviations). The table ends at the first row whose
// short option is 0 and whose long option is null.
// Errors: the constructor throws CmdLineParserException with the error code
// E_INVALID_OPTION (0) for an option not in the table, E_MISSING_ARGUMENT (1)
// for a required argument that is absent, E_INVALID_NON_OPTION_ARG (2) for a
// non-option argument when they are invalid, and E_NO_ARGUMENT_ALLOWED (3) for
// "--flag=value" on an option without argument; the message is the option as
// written.
// Thread-safety: a parsed object may be read from many threads.
#pragma once

#include <map>
#include <vector>

#include "base/Exception.h"
#include "base/Export.h"
#include "base/String.h"
#include "base/Types.h"

namespace base
{

BASE_DECLARE_EXCEPTION(CmdLineParser);

class BASE_API CmdLineParser
{
public:
    enum EArgumentTypeFlag
    {
        E_NO_ARG,
        E_REQUIRED_ARG,
        E_OPTIONAL_ARG
    };
    enum EAllowNonOptionArgsFlag
    {
        E_NON_OPTION_ARGS_ALLOWED,
        E_NON_OPTION_ARGS_INVALID
    };
    enum EErrorCodes
    {
        E_INVALID_OPTION = 0,
        E_MISSING_ARGUMENT = 1,
        E_INVALID_NON_OPTION_ARG = 2,
        E_NO_ARGUMENT_ALLOWED = 3
    };

    struct Option
    {
        int id;
        char shortopt;        // 0: none
        const char* longopt;  // null: none
        EArgumentTypeFlag argtype;
        const char* defaultValue;  // null: none; given for an optional argument left out
        const char* description;
    };

    CmdLineParser(int argc, const char* const* argv, const Option* options,
                  EAllowNonOptionArgsFlag allowNonOptionArgs);

    bool isSet(int id) const;
    // getOptionCount: how often the option was given.
    UInt32 getOptionCount(int id) const;
    // getOptionValue: the argument of the option's last occurrence; when that
    // had none (or the option is absent), the table's default, else defaultValue.
    String getOptionValue(int id, const char* defaultValue = "") const;
    // getOptionValueList: every argument given for the option, in order.
    StringArray getOptionValueList(int id) const;
    size_t getNonOptionCount() const { return m_nonOptionArgs.size(); }
    StringArray getNonOptionArgs() const;

    // getUsage: one entry per option ("  -c, --config <arg>" then the
    // description wrapped to maxColumns, "(default is ...)" when there is one).
    static String getUsage(const Option* options, unsigned maxColumns = 80);

private:
    const Option* m_options;
    std::map<int, std::vector<String>> m_values;  // id -> argument of each occurrence
    std::vector<String> m_nonOptionArgs;
};

}  // namespace base

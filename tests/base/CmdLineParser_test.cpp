/*
 * Drives the parser through one shared option table: accepted spellings, defaults, errors and the
 * usage text. The parse helper builds an argument list as main would receive it, and the tests
 * then ask for options by their table number, not by their letter. Bad input shows up as an
 * exception from the constructor, so a parser that exists has accepted its whole command line.
 */
#include "base/CmdLineParser.h"

#include <gtest/gtest.h>

#include <vector>

using namespace base;
using P = CmdLineParser;

namespace
{
// The first number of an entry is the id given to isSet and getOptionValue. The closing entry is
// known by its null names, not by its id, since help also has id 0.
const P::Option kOptions[] = {
    {0, 'h', "help", P::E_NO_ARG, nullptr, "Show help about options and exit"},
    {1, 'v', "version", P::E_NO_ARG, nullptr, "Show version information and exit"},
    {2, 'd', "debug", P::E_NO_ARG, nullptr, "Use debug mode (does not detach from terminal)"},
    {3, 'c', "config", P::E_REQUIRED_ARG, nullptr, "Use <arg> instead of the default config file"},
    {4, 'l', "level", P::E_OPTIONAL_ARG, "info", "Log level"},
    {0, 0, nullptr, P::E_NO_ARG, nullptr, nullptr}};

// Takes the arguments by value, so adding the program name leaves the caller's case as it was. The
// vector ends with the call, but its pointers lead to string literals, which live on.
P parse(std::vector<const char*> args,
        P::EAllowNonOptionArgsFlag flag = P::E_NON_OPTION_ARGS_INVALID)
{
    args.insert(args.begin(), "prog");
    return P(static_cast<int>(args.size()), args.data(), kOptions, flag);
}
}  // namespace

TEST(CmdLineParser, AcceptsEveryWrittenForm)
{
    // In the grouped form -dc, d takes no argument, so the reading goes on to c, which then takes
    // the next word. A required argument is taken as it comes, so -c followed by -d gives the
    // value "-d" and leaves debug unset.
    struct Case
    {
        std::vector<const char*> args;
        const char* config;
        bool debug;
        const char* why;
    } cases[] = {
        {{"-c", "/x.conf"}, "/x.conf", false, "short, separate argument"},
        {{"-c/x.conf"}, "/x.conf", false, "short, attached argument"},
        {{"--config", "/x.conf", "-d"}, "/x.conf", true, "long, separate argument"},
        {{"--config=/x.conf"}, "/x.conf", false, "long with ="},
        {{"-dc", "/x.conf"}, "/x.conf", true, "grouped flags ending in one with argument"},
        {{"-c", "-d"}, "-d", false, "a required argument may look like an option"},
        {{"-c", "/a", "-c", "/b"}, "/b", false, "the last occurrence wins"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        P p = parse(c.args);
        EXPECT_TRUE(p.isSet(3));
        EXPECT_EQ(p.getOptionValue(3), c.config);
        EXPECT_EQ(p.isSet(2), c.debug);
        EXPECT_FALSE(p.isSet(1));
    }
}

TEST(CmdLineParser, OptionalArgumentAndDefaults)
{
    // The default from the table applies both when -l stands alone and when it is absent.
    EXPECT_EQ(parse({"-l"}).getOptionValue(4), "info");
    EXPECT_EQ(parse({"--level=debug"}).getOptionValue(4), "debug");
    EXPECT_EQ(parse({}).getOptionValue(4), "info");
    // Option 3 has no default in the table, so the caller's fallback is returned.
    EXPECT_EQ(parse({}).getOptionValue(3, "/etc/default.conf"), "/etc/default.conf");
    // The -- ends the options and is not counted itself: "a" and "-h" remain, at indexes 0 and 1.
    P p = parse({"a", "--", "-h"}, P::E_NON_OPTION_ARGS_ALLOWED);
    EXPECT_FALSE(p.isSet(0));
    EXPECT_EQ(p.getNonOptionCount(), 2u);
    EXPECT_EQ(p.getNonOptionArgs()[1], "-h");
}

TEST(CmdLineParser, ErrorsCarryTheCodesTheDaemonReadsAndNameTheOption)
{
    // The message is the option as the user should recognise it. For a group it is the one failing
    // letter, so -dq reports -q, while a flag given a value is quoted whole.
    struct Case
    {
        std::vector<const char*> args;
        int code;
        const char* message;
        const char* why;
    } cases[] = {
        {{"-x"}, P::E_INVALID_OPTION, "-x", "unknown short option"},
        {{"--conf", "a"}, P::E_INVALID_OPTION, "--conf", "abbreviations are not accepted"},
        {{"-dq"}, P::E_INVALID_OPTION, "-q", "unknown letter inside a group"},
        {{"--config"}, P::E_MISSING_ARGUMENT, "--config", "long option without its argument"},
        {{"-d", "-c"}, P::E_MISSING_ARGUMENT, "-c", "short option without its argument"},
        {{"stray"}, P::E_INVALID_NON_OPTION_ARG, "stray", "non-option argument refused"},
        {{"--debug=yes"}, P::E_NO_ARGUMENT_ALLOWED, "--debug=yes", "flag given a value"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            parse(c.args);
            // Not fatal, so the remaining cases still run.
            ADD_FAILURE() << "no exception";
        }
        catch (const CmdLineParserException& e)
        {
            EXPECT_EQ(e.getErrorCode(), c.code);
            EXPECT_STREQ(e.getMessage(), c.message);
        }
    }
}

TEST(CmdLineParser, UsageAlignsAndWrapsDescriptions)
{
    // The longest option text, "  -c, --config <arg>", takes 20 columns and two more separate it
    // from the description, which leaves 60 - 22 = 38. "Use <arg> instead of the default" has 32
    // characters and " config" would make 39, so it wraps.
    String usage = P::getUsage(kOptions, 60);
    const char* expected =
        "  -h, --help          Show help about options and exit\n"
        "  -v, --version       Show version information and exit\n"
        "  -d, --debug         Use debug mode (does not detach from\n"
        "                      terminal)\n"
        "  -c, --config <arg>  Use <arg> instead of the default\n"
        "                      config file\n"
        "  -l, --level [arg]   Log level (default is info)\n";
    EXPECT_EQ(usage, expected);
    // Every line fits the width.
    for (const String& line : usage.tokenize("\n"))
    {
        EXPECT_LE(line.length(), 60u);
    }
}

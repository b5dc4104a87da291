// The X configuration file reader and the option queries of its sections.
#include "hardware/XConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace
{
using base::String;
using base::StringArray;
using TOVIKNS2::get_x11_config_sections;
using TOVIKNS2::parse_x11_config_text;
using TOVIKNS2::x11_config_section_entry;
using TOVIKNS2::X11ConfigSections;

// Reads the whole file into one string. A file that cannot be opened yields an empty string rather
// than an error, so a missing fixture shows up as a wrong section count in the tests.
std::string readFixture(const std::string& name)
{
    std::ifstream in(testsupport::testPath("WEXCM_FIXTURE_DIR") + "/xorg/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the expected token list of one line, so that it can be compared with a parsed one by ==.
StringArray values(std::initializer_list<const char*> items)
{
    StringArray out;
    for (const char* item : items) out.push_back(item);
    return out;
}

// Keys with their values, in the multimap's order.
std::vector<std::pair<std::string, StringArray>> optionsOf(const x11_config_section_entry& e)
{
    // A key that occurs on several lines gives one pair per line, so repeated options stay visible
    // to the comparison.
    std::vector<std::pair<std::string, StringArray>> out;
    for (const auto& [key, vals] : e.options) out.emplace_back(key.toStdString(), vals);
    return out;
}

TEST(XConfig, ParsesTheFixtureFile)
{
    // Sections keep the order of the file and the spelling of their names, which is why the fifth
    // one is still lower-case here.
    const X11ConfigSections all = parse_x11_config_text(readFixture("xorg.conf"), true);
    ASSERT_EQ(all.size(), 6U);
    EXPECT_EQ(all[0].name, "ServerLayout");
    EXPECT_EQ(all[4].name, "inputdevice");

    // With the last argument true, the quotes around the wanted name are taken off before
    // comparing. Case is ignored too, so the lower-case "inputdevice" section is among the three.
    const X11ConfigSections inputs = get_x11_config_sections(all, "\"InputDevice\"", true);
    ASSERT_EQ(inputs.size(), 3U);
    StringArray driver;
    ASSERT_TRUE(inputs[1].find_option("driver", driver, false));
    EXPECT_EQ(driver, values({"mouse"}));
    base::Array<StringArray> opts;
    ASSERT_TRUE(inputs[1].find_all_options("Option", opts, false));
    // The values exclude the keyword itself, so the first value of an Option line is the option's
    // own name and the rest are its settings.
    ASSERT_EQ(opts.size(), 3U);
    EXPECT_EQ(opts[0], values({"Protocol", "IMPS/2"}));
    EXPECT_EQ(opts[2], values({"ZAxisMapping", "4 5"}));

    // A "#" after the first token is a value, not a comment; lower-case
    // keywords open and close blocks.
    ASSERT_TRUE(inputs[2].find_option("Driver", driver, false));
    EXPECT_EQ(driver, values({"wacom", "#", "stylus"}));
    ASSERT_TRUE(inputs[2].find_all_options("option", opts, false));
    ASSERT_EQ(opts.size(), 2U);
    EXPECT_EQ(opts[0], values({"Device", "/dev/input/wacom"})) << "OPTION sorts before Option";

    const x11_config_section_entry& screen = all[5];
    ASSERT_EQ(screen.subsections.size(), 1U);
    EXPECT_EQ(screen.subsections[0].name, "Display");
    // Returns just the first value of the first matching line.
    EXPECT_EQ(screen.subsections[0].first_option_flag("Modes", true), "1280x1024");
    EXPECT_EQ(screen.first_option_flag("DefaultDepth", true), "24");
    EXPECT_FALSE(screen.find_option("Modes", driver, false)) << "subsections are not searched";
}

TEST(XConfig, LineHandling)
{
    // The nested subsection row runs like this: D opens, the SubSection line for E is ignored, so
    // "e 2" lands in D; the EndSubSection closes D, and "s 3" belongs to S again.
    struct Case
    {
        // In the row with sections S and T, EndSection closes S while D is still open. In T the
        // SubSection line for X is then taken as nested and ignored, "t 1" reaches neither T nor
        // D, and EndSubSection clears the flag, so only "t 2" is stored.
        const char* text;
        // Applies to section names as well as to values, as the two rows with the XkbLayout option
        // show.
        bool quoteRemoval;
        // Each section as "name{key=v1,v2;key=v;}[sub{...}]" for a compact compare.
        const char* expected;
        const char* why;
    } const cases[] = {
        {"", true, "", "an empty text"},
        {"# only\n   # comments\n", true, "", "comments only"},
        {"Identifier \"x\"\nFoo\nSection \"A\"\nk v\nEndSection\n", true, "A{k=v;}",
         "lines before the first section are ignored"},
        {"Section\nk v\nSection \"B\"\nEndSection\n", true, "B{}",
         "a Section line without a name opens nothing"},
        {"SECTION \"A\"\nx 1\nendsection\n", true, "A{x=1;}", "keywords in any case"},
        {"\"Section\" \"A\"\nx 1\n", true, "", "a quoted keyword is not one"},
        {"Section \"InputDevice\"\nEndSection\n", false, "\"InputDevice\"{}",
         "without quote removal the name keeps its quotes"},
        {"Section \"A\"\nOption \"XkbLayout\" \"us\"\n", true, "A{Option=XkbLayout,us;}",
         "quotes taken off values, a section left open is kept"},
        {"Section \"A\"\nOption \"XkbLayout\" \"us\"\n", false,
         "\"A\"{Option=\"XkbLayout\",\"us\";}", "values keep quotes without removal"},
        {"Section \"A\"\nk \"a b # c\" \"q\\\"r\"\n", true, "A{k=a b # c,q\\\"r;}",
         "a quoted run keeps blanks, # and an escaped quote"},
        {"Section \"A\"\n   \n\r\nlonely\nk v\r\nEndSection\n", true, "A{k=v;}",
         "blank, CR-only and one-token lines are ignored; CR is a delimiter"},
        {"Section \"A\"\nSection \"B\"\nEndSection\n", true, "A{Section=B;}",
         "Section inside a section is an option"},
        {"Section \"A\"\nOption b\nOPTION a\noption c\nOption d\nEndSection\n", true,
         "A{OPTION=a;Option=b;Option=d;option=c;}", "byte-wise key order, file order within a key"},
        {"Section \"S\"\nSubSection \"D\"\nd 1\nSubSection \"E\"\ne 2\nEndSubSection\ns 3\n"
         "EndSection\n",
         true, "S{s=3;}[D{d=1;e=2;}]",
         "a nested subsection is ignored and its EndSubSection closes the outer one"},
        {"Section \"S\"\nSubSection \"D\"\nEndSection\nSection \"T\"\nSubSection \"X\"\nt 1\n"
         "EndSubSection\nt 2\nEndSection\n",
         true, "S{}[D{}]T{t=2;}",
         "EndSection leaves the subsection flag set until the next EndSubSection"},
        {"Section \"S\"\nEndSubSection\nk v\nEndSection\n", true, "S{k=v;}",
         "a stray EndSubSection is harmless"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::string got;
        // Writes one entry without its subsections; the loop below adds those one level deep.
        // Options come out in multimap order, which sorts by bytes: capitals precede small
        // letters, so OPTION comes before Option and Option before option.
        const auto describe = [](const x11_config_section_entry& e)
        {
            std::string s = e.name.toStdString() + "{";
            for (const auto& [key, vals] : optionsOf(e))
            {
                s += key + "=";
                for (std::size_t i = 0; i < vals.size(); ++i)
                    s += (i ? "," : "") + vals[i].toStdString();
                s += ";";
            }
            return s + "}";
        };
        for (const x11_config_section_entry& e : parse_x11_config_text(c.text, c.quoteRemoval))
        {
            got += describe(e);
            // Brackets appear only when a subsection exists, so "S{}[D{}]" with an empty
            // subsection differs from a plain "S{}".
            if (!e.subsections.empty())
            {
                got += "[";
                for (const x11_config_section_entry& sub : e.subsections) got += describe(sub);
                got += "]";
            }
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(XConfig, OptionQueries)
{
    // Filled by hand rather than parsed, so that the queries can be tested on their own and with
    // entries the parser does not produce.
    x11_config_section_entry e;
    e.options.insert({"Driver", values({"mouse"})});
    // A multimap keeps equal keys in the order of insertion, so "mouse" stays ahead of "second".
    e.options.insert({"Driver", values({"second"})});
    e.options.insert({"OPTION", values({"Caps", "1"})});
    e.options.insert({"Option", values({"Plain", "2"})});
    // A key without values cannot come from a file, because the parser drops lines of one token.
    e.options.insert({"Empty", StringArray()});

    StringArray v = values({"before"});
    EXPECT_FALSE(e.find_option("driver", v, true));
    EXPECT_EQ(v, values({"before"})) << "untouched on false";
    EXPECT_TRUE(e.find_option("driver", v, false));
    EXPECT_EQ(v, values({"mouse"})) << "the first line of the key wins";
    // A key without values still counts as found, and the output is replaced by an empty list.
    EXPECT_TRUE(e.find_option("Empty", v, true));
    EXPECT_TRUE(v.empty());
    // An empty result means either a key without values or no such key; a caller that must tell
    // them apart needs find_option.
    EXPECT_EQ(e.first_option_flag("Empty", true), "");
    EXPECT_EQ(e.first_option_flag("Missing", false), "");
    // Ignoring case, both OPTION and Option match, and OPTION sorts first, so its "Caps" is
    // returned instead of "Plain".
    EXPECT_EQ(e.first_option_flag("option", false), "Caps");

    base::Array<StringArray> all;
    ASSERT_TRUE(e.find_all_options("option", all, false));
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all[0], values({"Caps", "1"})) << "capitals first";
    // The array still holds two lines from the query before; a size of 1 shows that results
    // replace the old content instead of being appended.
    ASSERT_TRUE(e.find_all_options("Option", all, true));
    ASSERT_EQ(all.size(), 1U);
    EXPECT_EQ(all[0], values({"Plain", "2"}));
    // Unlike find_option, which leaves its output alone on false, this query clears it first.
    EXPECT_FALSE(e.find_all_options("option", all, true));
    EXPECT_TRUE(all.empty()) << "emptied even on false";
}

TEST(XConfig, SelectionCopiesAndMatchesWholeNames)
{
    const X11ConfigSections all = parse_x11_config_text(readFixture("xorg.conf"), true);
    EXPECT_EQ(get_x11_config_sections(all, "inputdevice", false).size(), 3U);
    // One letter more than the stored name is enough to miss; a partial match does not count.
    EXPECT_TRUE(get_x11_config_sections(all, "InputDevices", false).empty());
    X11ConfigSections picked = get_x11_config_sections(all, "Files", false);
    ASSERT_EQ(picked.size(), 1U);
    // The selection holds copies, so changing a picked section must leave the name and options of
    // the parsed list as they were.
    picked[0].name = "changed";
    picked[0].options.clear();
    EXPECT_EQ(all[1].name, "Files");
    EXPECT_EQ(all[1].options.size(), 1U);

    // Parsed without quote removal, the stored name is "InputDevice" with its quotes, which the
    // bare name does not equal.
    const X11ConfigSections unquoted = parse_x11_config_text(readFixture("xorg.conf"), false);
    EXPECT_TRUE(get_x11_config_sections(unquoted, "InputDevice", false).empty())
        << "stored names keep their quotes";
}

TEST(XConfig, ReadsTheFileUnderTheHostRoot)
{
    testsupport::TempDir host("xorg", 0755);  // read with the unprivileged identity
    host.write("etc/X11/xorg.conf", readFixture("xorg.conf"));
    // The reader looks up its path below this directory, so the test uses the fixture and not the
    // machine's own configuration. Declared after the TempDir, it is destroyed first, before the
    // directory object.
    testsupport::ScopedEnv root("WEXCM_HOST_ROOT", host.path().c_str());
    // This overload takes a path and reads, parses and selects in one call.
    EXPECT_EQ(get_x11_config_sections("/etc/X11/xorg.conf", "InputDevice", true).size(), 3U);
    // A file that does not exist gives an empty list, the same as a file without sections.
    EXPECT_TRUE(TOVIKNS2::parse_x11_config_file("/etc/X11/missing.conf", true).empty());
}
}  // namespace

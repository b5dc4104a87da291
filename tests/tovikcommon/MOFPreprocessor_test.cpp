/*
 * Runs short MOF texts through preprocessMOF and compares the entire result, so a change in a part
 * that should stay as it is fails just like a missing rewrite.
 */
#include "tovikcommon/MOFPreprocessor.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(PreprocessMOF, RewritesOnlyWhatTheCompilerRefuses)
{
    struct Case
    {
        // A std::string rather than a C string because one row holds a NUL byte: it is built with
        // the explicit length 3, where a C string would end after the x.
        std::string in;
        std::string out;
        const char* why;
    };
    const Case cases[] = {
        {"\xEF\xBB\xBFinstance of A {};\n", "instance of A {};\n", "byte-order mark removed"},
        {"a\r\nb\rc\n", "a\nb\nc\n", "CR LF and lone CR become LF"},
        {"#pragma autorecover\ninstance of A {};\n", "// #pragma autorecover\ninstance of A {};\n",
         "unknown pragma commented out"},
        {"  #pragma deleteinstance(\"A.k=1\", NOFAIL)\n",
         "  // #pragma deleteinstance(\"A.k=1\", NOFAIL)\n", "indented unknown pragma"},
        {"#pragma namespace(\"\\\\\\\\.\\\\root\\\\ccm\")\n",
         "#pragma namespace(\"\\\\\\\\.\\\\root\\\\ccm\")\n", "namespace pragma kept"},
        {"#pragma locale(\"en_US\")\n#pragma include(\"x.mof\")\n",
         "#pragma locale(\"en_US\")\n#pragma include(\"x.mof\")\n", "standard pragmas kept"},
        {"instance of A { s = \"#pragma autorecover\"; };\n",
         "instance of A { s = \"#pragma autorecover\"; };\n", "text inside a string untouched"},
        {"instance of A { s = \"a\\\"\n#pragma autorecover\";};",
         "instance of A { s = \"a\\\"\n#pragma autorecover\";};",
         "an escaped quote does not end the string"},
        {"/* #pragma classflags(1)\n#pragma classflags(1) */\n",
         "/* #pragma classflags(1)\n#pragma classflags(1) */\n", "inside a block comment"},
        {"a#pragma autorecover\n", "a#pragma autorecover\n", "not at a line start"},
        {std::string("x\0y", 3), "xy", "NUL bytes dropped"},
        {"", "", "empty text"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(base::String(c.out), TOVIKNS2::preprocessMOF(base::String(c.in)));
    }
}
}  // namespace

// The package hash of file names outside ASCII, against the test MP's own
// computation of the published rule (tests/mp/distribution_pages.py, run on
// the same folder): names lower-cased as Python's str.lower() does, fed as
// UTF-16LE with surrogate pairs, ordered by their UTF-16 units.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

#include "Hasher.h"
#include "SoftwareDistribution.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace
{
using base::String;

// Before, "Ä", "İ" and the Greek capitals kept their case and "😀" became
// one U+FFFD: the client's hash differed from the site's and the package
// was refused. U+E000 sorts after the emoji's surrogates (D83D) though its
// code point is lower.
TEST(PackageHash, NamesOutsideASCIIHashAsTheSiteHashesThem)
{
    testsupport::TempDir dir;
    const std::string folder = dir.mkdir("PKG");
    dir.write("PKG/\xC3\x84rger.txt", "umlaut");
    dir.write("PKG/\xF0\x9F\x98\x80.txt", "emoji");
    dir.write("PKG/\xEE\x80\x80.txt", "private use");
    dir.write("PKG/\xC4\xB0NFO.TXT", "dotted capital I");
    dir.write("PKG/\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3/\xCE\x91\xCE\xA3", "final sigma");
    dir.write("PKG/b.txt", "ascii");
    const std::string script =
        "import os, sys\n"
        "sys.path.insert(0, sys.argv[1])\n"
        "import distribution_pages as d\n"
        "root = sys.argv[2]\n"
        "files, dirs = {}, []\n"
        "for here, subdirs, names in os.walk(root):\n"
        "    rel = os.path.relpath(here, root)\n"
        "    prefix = '' if rel == '.' else rel + '/'\n"
        "    dirs += [prefix + s for s in subdirs]\n"
        "    for n in names:\n"
        "        with open(os.path.join(here, n), 'rb') as f:\n"
        "            files[prefix + n] = f.read()\n"
        "print(d.package_hash(files, dirs, '1'), d.package_hash(files, dirs, '2'))\n";
    const std::string scriptFile = dir.write("hash.py", script);
    const testsupport::CommandResult r = testsupport::runCommand(
        "/usr/bin/python3 '" + scriptFile + "' '" + testsupport::testPath("WEXCM_SOURCE_DIR") +
            "/tests/mp' '" + folder + "'",
        std::chrono::seconds(60));
    ASSERT_TRUE(r.ok()) << r.errorOutput;
    std::istringstream words(r.output);
    std::string md5;
    std::string sha1;
    words >> md5 >> sha1;
    EXPECT_EQ(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "1"), String(md5.c_str()));
    EXPECT_EQ(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "2"), String(sha1.c_str()));
}

// The name order: lower-cased as the hash rule lower-cases, compared by
// UTF-16 units.
TEST(PackageHash, TheNameOrderLowerCasesUnicodeAndComparesUTF16Units)
{
    const OrvaneKovo::LocaleIndependentSort less;
    const struct
    {
        const char* a;
        const char* b;
        bool aFirst;
        bool bFirst;
        const char* why;
    } cases[] = {
        {"\xC3\x84rger", "\xC3\xA4rger", false, false, "equal after lower-casing"},
        {"\xF0\x9F\x98\x80", "\xEE\x80\x80", true, false, "a surrogate (D83D) before E000"},
        {"\xCE\xA3", "\xCF\x84", true, false, "capital sigma is small sigma (03C3) before tau"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(less(c.a, c.b), c.aFirst);
        EXPECT_EQ(less(c.b, c.a), c.bFirst);
    }
}
}  // namespace

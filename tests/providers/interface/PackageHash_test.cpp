// The package hash: the hashers against md5sum and sha1sum, and the package
// hash against the test MP's own computation of the published rule
// (tests/mp/distribution_pages.py, run on the same folder), file names outside
// ASCII included: names lower-cased as Python's str.lower() does, fed as
// UTF-16LE with surrogate pairs, ordered by their UTF-16 units.
#include "distribution/PackageHash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Hasher.h"
#include "distribution/SoftwareDistribution.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"

namespace
{
using base::String;

std::string firstWord(const std::string& text) { return text.substr(0, text.find(' ')); }

std::string hashOfFile(OrvaneKovo::Hasher& h, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buf(7000);
    while (in)
    {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        h.update(buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    return h.finish().c_str();
}

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

TEST(PackageHashers, AgreeWithMd5sumAndSha1sumOfTheSameFiles)
{
    testsupport::TempDir dir;
    const struct
    {
        const char* name;
        std::size_t size;
        const char* why;
    } cases[] = {{"empty", 0, "no input at all"},
                 {"one", 1, "a single byte"},
                 {"piece", 32768, "exactly one read of the package hash"},
                 {"odd", 100003, "several reads and a short last one"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::string data;
        for (std::size_t i = 0; i < c.size; ++i) data += static_cast<char>((i * 31 + 7) & 0xFF);
        const std::string path = dir.write(c.name, data);
        OrvaneKovo::MD5Hasher md5;
        OrvaneKovo::SHA1Hasher sha1;
        EXPECT_EQ(lower(hashOfFile(md5, path)),
                  firstWord(testsupport::runCommand("md5sum " + path).output));
        EXPECT_EQ(lower(hashOfFile(sha1, path)),
                  firstWord(testsupport::runCommand("sha1sum " + path).output));
        EXPECT_EQ(md5.length(), 16u);
        EXPECT_EQ(sha1.length(), 20u);
    }
}

TEST(PackageHashers, TheNameOrderIgnoresCaseAndTheLocale)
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
        {"readme.txt", "Setup.EXE", true, false, "lower-cased before comparing"},
        {"_data", "Alpha", true, false, "0x5F is below 0x61"},
        {"a", "a.txt", true, false, "a prefix comes first"},
        {"", "a", true, false, "the empty text first"},
        {"README", "readme", false, false, "equal after lower-casing: equivalent"},
        {"B.txt", "a.txt", false, true, "B after a"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(less(c.a, c.b), c.aFirst);
        EXPECT_EQ(less(c.b, c.a), c.bFirst);
    }
}

TEST(PackageHash, MatchesTheValueTheTestMPComputesForTheSamePackage)
{
    testsupport::TempDir dir;
    const std::string folder = dir.mkdir("TST00005");
    const testsupport::CommandResult r =
        testsupport::runCommand("/usr/bin/python3 " + testsupport::testPath("WEXCM_SOURCE_DIR") +
                                    "/tests/mp/distribution_pages.py TST00005 " + folder,
                                std::chrono::seconds(60));
    ASSERT_TRUE(r.ok()) << r.errorOutput;
    std::istringstream words(r.output);
    std::string md5;
    std::string sha1;
    words >> md5 >> sha1;
    EXPECT_EQ(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "1"), String(md5.c_str()));
    EXPECT_EQ(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "2"), String(sha1.c_str()));
    EXPECT_EQ(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "3"), String(sha1.c_str()))
        << "every version but 1 is SHA-1";
    // One changed byte changes the hash.
    dir.write("TST00005/data/A.bin", std::string(4999, 'A') + "B");
    EXPECT_NE(OrvaneKovo::hashDirectoryFiles(folder.c_str(), "2"), String(sha1.c_str()));
    EXPECT_THROW(OrvaneKovo::hashDirectoryFiles((folder + "/none").c_str(), "1"),
                 OrvaneKovo::SWDException);
    EXPECT_TRUE(OrvaneKovo::hashesMatch("ABCDEF01", "abcdef01")) << "lower-case hex is accepted";
    EXPECT_FALSE(OrvaneKovo::hashesMatch("ABCDEF01", "ABCDEF02"));
}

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

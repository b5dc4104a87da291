// The digest check of a downloaded policy body (HashValidator), against
// digests that the openssl command computes for the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "policy/PolicyAgent.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace kovotest
{
namespace
{
using OrvaneKovo::HashValidator;
using OrvaneKovo::HashValidatorException;

base::Array<char> bytes(const std::string& s) { return base::Array<char>(s.begin(), s.end()); }

// The hex digest of the file by `openssl dgst -<algorithm> -r` (lower case,
// as the tool prints it).
std::string opensslDigest(const std::string& algorithm, const std::string& file)
{
    const testsupport::CommandResult r =
        testsupport::runCommand("openssl dgst -" + algorithm + " -r '" + file + "'");
    EXPECT_TRUE(r.ok()) << r.errorOutput;
    return r.output.substr(0, r.output.find(' '));
}

// About 100 KB of every byte value, NULs and high bytes included.
std::string binaryBody()
{
    std::string out(100 * 1024 + 7, '\0');
    unsigned x = 12345;
    for (char& c : out)
    {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return out;
}

TEST(HashValidator, AcceptsTheDigestsOpensslComputesAndRefusesAnyOther)
{
    testsupport::TempDir dir;
    const struct Body
    {
        const char* name;
        std::string data;
    } bodies[] = {
        {"short text", "<Policy PolicyID=\"P1\">h\xc3\xa9llo</Policy>\n"},
        {"binary", binaryBody()},
    };
    // The names PolicyHashEx carries before its colon, in the case the site
    // writes them; PolicyHash is always MD5.
    for (const char* algorithm : {"MD5", "SHA1", "SHA256", "SHA384", "SHA512"})
    {
        base::String lower(algorithm);
        lower.toLowerCase();
        for (const Body& b : bodies)
        {
            SCOPED_TRACE(std::string(algorithm) + ", " + b.name);
            const std::string file = dir.write(b.name, b.data);
            const std::string hex = opensslDigest(lower.c_str(), file);
            ASSERT_FALSE(hex.empty());
            const base::Array<char> body = bytes(b.data);
            EXPECT_NO_THROW(HashValidator::validateHash(body, hex.c_str(), lower));
            base::String upper(hex.c_str());
            upper.toUpperCase();
            EXPECT_NO_THROW(HashValidator::validateHash(body, upper, lower));
            // One byte more than the digest describes.
            EXPECT_THROW(HashValidator::validateHash(bytes(b.data + "x"), hex.c_str(), lower),
                         HashValidatorException);
            // The digest with its last hex digit changed.
            std::string wrong = hex;
            wrong.back() = wrong.back() == '0' ? '1' : '0';
            EXPECT_THROW(HashValidator::validateHash(body, wrong.c_str(), lower),
                         HashValidatorException);
            // As a download checks it: MD5 as PolicyHash, this one as PolicyHashEx.
            base::Array<char> downloaded = body;
            const std::string md5 = opensslDigest("md5", file);
            HashValidator both(md5.c_str(), (std::string(algorithm) + ":" + hex).c_str());
            EXPECT_NO_THROW(both.validate(downloaded));
            HashValidator badMd5(wrong.c_str(), "");
            EXPECT_THROW(badMd5.validate(downloaded), HashValidatorException);
        }
    }
}

TEST(HashValidator, RefusesWhatItCannotCheck)
{
    testsupport::TempDir dir;
    const std::string text = "<Policy/>";
    const std::string file = dir.write("body", text);
    const std::string md5 = opensslDigest("md5", file);
    const std::string sha = opensslDigest("sha256", file);
    const std::string emptyMd5 = opensslDigest("md5", dir.write("empty", ""));
    const struct Case
    {
        std::string data;
        std::string policyHash;
        std::string policyHashEx;
        const char* why;
    } cases[] = {
        {text, md5, "SHA256" + sha, "an extended digest without its colon"},
        {text, md5, ":" + sha, "an extended digest without an algorithm"},
        {text, md5, "SHA999:" + sha, "an algorithm OpenSSL does not know"},
        {text, md5, "SHA256:", "an extended digest without its hex"},
        {text, md5, "SHA256:" + md5, "the MD5 given as the SHA-256"},
        {text, "", "SHA256:" + sha, "no PolicyHash"},
        {"", emptyMd5, "", "an empty body, even with its own digest"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        base::Array<char> body = bytes(c.data);
        HashValidator v(c.policyHash.c_str(), c.policyHashEx.c_str());
        EXPECT_THROW(v.validate(body), HashValidatorException);
    }
    EXPECT_THROW(HashValidator::validateHash(bytes(text), md5.c_str(), ""), HashValidatorException);
}
}  // namespace
}  // namespace kovotest

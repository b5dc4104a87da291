// The public-key blob of certificates that openssl made with public
// exponents of three, four and five bytes: up to four bytes the exponent
// fills the blob's exponent field (least significant byte first); a fifth
// byte is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client-common/HexText.h"
#include "client-common/MPExceptions.h"
#include "client-common/OrvaneCertificate.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

TEST(KeyBlobExponent, FourBytesFillTheFieldAndAFifthIsRefused)
{
    testsupport::TempDir dir("wexcm-exp");
    // 65537 is 0x00010001, so its bytes from the lowest up are 01 00 01 00, and 16777259 is
    // 0x0100002B, giving 2B 00 00 01. 4294967311 is 2^32 + 15 and needs a fifth byte.
    struct Case
    {
        const char* exponent;
        std::vector<unsigned char> field;  // blob bytes 16..19; empty: refused
    } cases[] = {
        {"65537", {0x01, 0x00, 0x01, 0x00}},
        {"16777259", {0x2B, 0x00, 0x00, 0x01}},
        {"4294967311", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.exponent);
        const std::string der = dir.file(std::string(c.exponent) + ".der");
        // The key is made anew for each exponent, which can be slow, hence the long time limit.
        const testsupport::CommandResult made = testsupport::runCommand(
            "openssl req -x509 -newkey rsa:1024 -pkeyopt rsa_keygen_pubexp:" +
                std::string(c.exponent) + " -nodes -keyout '" + dir.file("key.pem") +
                "' -outform DER -out '" + der + "' -subj /CN=x -days 1",
            std::chrono::seconds(120));
        ASSERT_TRUE(made.ok()) << made.errorOutput;
        const std::string data = testsupport::readFile(der);
        OrvaneKovo::OrvaneCertificate cert("Exponent Certificate");
        // The certificate is handed over as hex text of its DER bytes, not as the bytes
        // themselves.
        cert.initWithCert(OrvaneKovo::hexifyData(std::vector<char>(data.begin(), data.end())));
        if (c.field.empty())
        {
            try
            {
                (void)cert.convertToBlob(OrvaneKovo::OrvaneCertificate::SignatureKeyBlob);
                ADD_FAILURE() << "a five-byte exponent made a blob";
            }
            catch (const OrvaneKovo::SSLException& e)
            {
                EXPECT_EQ(
                    std::string(e.getMessage()),
                    "Error: The exponent size for the rsa key is too large: 5.  Should be 4.");
            }
            continue;
        }
        const std::vector<char> blob =
            cert.convertToBlob(OrvaneKovo::OrvaneCertificate::SignatureKeyBlob);
        // 20 bytes up to the end of the exponent field, then the modulus of 1024 / 8 = 128 bytes.
        // A shorter blob must stop the test here, because the next line reads up to byte 20.
        ASSERT_EQ(blob.size(), 20u + 128u);
        // The bytes are compared as unsigned char, so the result does not depend on whether plain
        // char is signed.
        EXPECT_EQ(std::vector<unsigned char>(blob.begin() + 16, blob.begin() + 20), c.field);
    }
}

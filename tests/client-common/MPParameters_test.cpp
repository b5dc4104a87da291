// The parameter record's texts, the host-name test and the peer check,
// against certificates made by the openssl command line.
#include "client-common/MPParameters.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/BaseExceptions.h"
#include "client-common/MPResponseValidator.h"
#include "client-common/OrvaneMPKeys.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

using base::String;
using namespace OrvaneKovo;

namespace
{
// Lets unique_ptr own an OpenSSL certificate, so it is freed even when an ASSERT leaves the test
// early.
struct X509Free
{
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// Gives back an empty pointer both when the file cannot be opened and when it holds no readable
// certificate, so a caller has to check the result before using it.
X509Ptr readPem(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
    {
        return X509Ptr();
    }
    X509Ptr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
    // PEM_read_X509 leaves the stream open for its caller. The certificate no longer needs the
    // file once it is parsed.
    std::fclose(f);
    return cert;
}

TEST(MPParameters, ModeTexts)
{
    EXPECT_EQ(toString(E_MP_DIRECT), "direct (mixed mode)");
    EXPECT_EQ(toString(E_MP_PROXY_SSL), "proxy (SSL)");
    EXPECT_EQ(toString(E_MP_PROXY), "proxy (insecure)");
    // A value outside the named modes must still give a text. The communication mode has a word of
    // its own for this, while an unnamed proxy mode further down shares "error" with
    // E_PROXY_ERROR.
    EXPECT_EQ(toString(static_cast<MPCommunicationMode>(7)), "unknown");
    EXPECT_EQ(toString(E_PROXY_NATIVE), "native mode");
    EXPECT_EQ(toString(E_PROXY_MIXED), "mixed mode");
    EXPECT_EQ(toString(E_PROXY_UNKNOWN), "unknown mode");
    EXPECT_EQ(toString(E_PROXY_ERROR), "error");
    EXPECT_EQ(toString(static_cast<MPProxyMode>(7)), "error");
    const MPParametersRef p(new MPParameters);
    EXPECT_EQ(p->m_commMode, E_MP_DIRECT);
    EXPECT_FALSE(p->m_sslCtx);
    EXPECT_STREQ(MPProxyException(__FILE__, __LINE__, "x").type(), "MPProxyException");
    EXPECT_STREQ(MPCertChainException(__FILE__, __LINE__, "x").type(), "MPCertChainException");
}

TEST(MPParameters, FullyQualifiedNames)
{
    const struct
    {
        const char* host;
        bool fqdn;
    } cases[] = {
        {"mp.example.com", true},
        {"mp1.x", true},
        {"10.0.0.1", false},
        {"mp", false},
        {".", false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(MPParametersImpl::isFqdn(c.host), c.fqdn);
    }
}

TEST(MPParameters, PeerCheckMatchesSubjectAltNameOrCommonName)
{
    // One key serves all the cases, because making it is the slow step. Only the certificate is
    // made anew for each case.
    const testsupport::TempDir dir("peercheck");
    const std::string key = dir.file("k.pem");
    ASSERT_TRUE(testsupport::runCommand("openssl genrsa -out " + key + " 2048").ok());
    struct Case
    {
        std::string subject;
        std::string san;  // empty: no extension
        std::string host;
        int accepted;
        const char* why;
    };
    // The third case has alternative names that do not match and is still accepted by its common
    // name, so an extension does not switch the common name off. The last subject carries two
    // common names, and the match is with the second.
    const Case cases[] = {
        {"/CN=other.example.com", "DNS:mp.example.com", "mp.example.com", 1, "DNS entry"},
        {"/CN=other.example.com", "DNS:MP.Example.COM", "mp.example.com", 1, "DNS in other case"},
        {"/CN=MP.EXAMPLE.COM", "DNS:other.example.com,IP:10.0.0.1", "mp.example.com", 1,
         "common name although a SAN is there"},
        {"/CN=other.example.com", "DNS:*.example.com", "mp.example.com", 0, "no wildcards"},
        {"/CN=mp.example.com", "", "mp.example.com.", 0, "no trailing-dot handling"},
        {"/CN=mp.example.com", "", "mp.example.co", 0, "whole text"},
        {"/CN=SMS/CN=mp.example.com", "", "mp.example.com", 1, "any common name"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Each round overwrites the same file. That works because readPem has taken the previous
        // certificate into memory before openssl runs again.
        const std::string pem = dir.file("c.pem");
        std::string command = "openssl req -x509 -key " + key + " -days 1 -subj '" + c.subject;
        command += "' -out " + pem;
        // Without the option the certificate carries no alternative name that was asked for here,
        // and the common name alone decides.
        if (!c.san.empty())
        {
            command += " -addext subjectAltName=" + c.san;
        }
        ASSERT_TRUE(testsupport::runCommand(command).ok());
        const X509Ptr cert = readPem(pem);
        ASSERT_TRUE(cert);
        EXPECT_EQ(MPParametersImpl::postConnectionVerify(cert.get(), c.host), c.accepted);
    }

    // A host that is not fully qualified is refused before the certificate.
    try
    {
        // The null certificate proves the order of the checks: "mp" must be refused by the name
        // test before the certificate is looked at.
        static_cast<void>(MPParametersImpl::postConnectionVerify(nullptr, "mp"));
        ADD_FAILURE() << "accepted";
    }
    catch (const MPCertChainException& e)
    {
        EXPECT_STREQ(e.getMessage(),
                     "Failed to validate peer certificate: The wexcm.mpe item (mp) in the product "
                     ".conf file must contain a FQDN in order to use SSL with the MP Proxy.");
    }
}

// A common name "mp.example.com\0.evil.org" once matched "mp.example.com",
// because the name was read as a NUL-terminated text.
TEST(MPParameters, PeerCheckRefusesEmbeddedNul)
{
    // Built in memory and not by the command line, because a command argument ends at its first
    // NUL and could not carry this name.
    const X509Ptr cert(X509_new());
    // The length is given because the literal holds a NUL: 14 characters, the NUL and 9 more make
    // 24. Without it the string would stop after "mp.example.com" and the test would check an
    // honest name.
    const std::string cn("mp.example.com\0.evil.org", 24);
    X509_NAME* name = X509_get_subject_name(cert.get());
    // The size is passed for the same reason, since -1 would make OpenSSL measure up to the NUL.
    // The name belongs to the certificate and must not be freed here.
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(cn.data()),
                                         static_cast<int>(cn.size()), -1, 0),
              1);
    EXPECT_EQ(MPParametersImpl::postConnectionVerify(cert.get(), "mp.example.com"), 0);
}

TEST(MPKeys, BuffersFollowTheDecryptionKeys)
{
    MPKeys keys;
    EXPECT_EQ(keys.getMaxKeyLength(), 0);
    // An empty list is valid input and leaves the same state as no init at all.
    keys.init(MPCerts());
    EXPECT_EQ(keys.getMaxKeyLength(), 0);

    const testsupport::TempDir dir("mpkeys");
    MPCerts certs;
    // Two key sizes give buffers of different length. An RSA block is as long as the modulus, so
    // 1024 bits need 128 bytes and 2048 bits need 256.
    for (const char* bits : {"1024", "2048"})
    {
        const std::string key = dir.file(std::string(bits) + ".key");
        const std::string pem = dir.file(std::string(bits) + ".pem");
        std::string command = "openssl req -x509 -newkey rsa:";
        command += bits;
        // With -nodes the key is written without a passphrase, so openssl does not stop to ask for
        // one.
        command += " -nodes -days 1 -subj /CN=mp -keyout ";
        command += key;
        command += " -out ";
        command += pem;
        ASSERT_TRUE(testsupport::runCommand(command).ok());
        CertificateRef cert(new OrvaneCertificate("Management Point Decryption Certificate"));
        cert->initFromFile(pem);
        certs.push_back(MPSecurityData{cert, cert, bits});
    }
    keys.init(certs);
    // An ASSERT, because the lines below index the entries 0 and 1.
    ASSERT_EQ(keys.m_count, 2);
    EXPECT_EQ(keys.m_keyLengths, (std::vector<int>{128, 256}));
    EXPECT_EQ(keys.m_encryptedKeys[0].size(), 128U);
    EXPECT_EQ(keys.m_encryptedKeys[1].size(), 256U);
    EXPECT_EQ(keys.m_publicKeys[1], certs[1].m_decryptionCert->m_publicKey);
    EXPECT_EQ(keys.getMaxKeyLength(), 256);
    keys.cleanup();
    EXPECT_EQ(keys.getMaxKeyLength(), 0);

    // An entry without a decryption certificate fails; a second init starts over.
    certs.push_back(MPSecurityData{certs[0].m_verificationCert, CertificateRef(), "none"});
    // The two good entries come before the bad one, and their buffers are still there after the
    // throw. A failed init therefore does not leave the object empty.
    EXPECT_THROW(keys.init(certs), base::NULLReferenceException);
    EXPECT_EQ(keys.m_encryptedKeys.size(), 2U);
    certs.pop_back();
    // Run without a cleanup in between: 2 buffers and not 4 show that init drops what an earlier
    // call left.
    keys.init(certs);
    EXPECT_EQ(keys.m_encryptedKeys.size(), 2U);
}

TEST(MPResponseValidator, NonvalidatingAcceptsAnything)
{
    const MPResponseValidatorRef v(new NonvalidatingValidator);
    base::Array<char> empty;
    base::Array<char> body;
    body.push_back('x');
    EXPECT_NO_THROW(v->validate(empty));
    EXPECT_NO_THROW(v->validate(body));
    // The validator must also leave the body as it was.
    EXPECT_EQ(body.size(), 1U);
}
}  // namespace

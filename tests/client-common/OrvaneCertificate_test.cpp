// The certificate object against the openssl command line as the peer: what
// we sign, encrypt or serialise is checked by openssl, and what openssl
// makes is checked by us.
#include "client-common/OrvaneCertificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "base/Clock.h"
#include "base/DateTime.h"
#include "client-common/HexText.h"
#include "client-common/MPExceptions.h"
#include "support/ChildProcess.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"

using base::String;
using namespace OrvaneKovo;

namespace
{
using testsupport::readFile;
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

std::vector<char> bytes(const std::string& s) { return std::vector<char>(s.begin(), s.end()); }

std::string text(const std::vector<char>& v) { return std::string(v.begin(), v.end()); }

std::string reversedHex(std::string raw)
{
    return hexifyData(std::vector<char>(raw.rbegin(), raw.rend())).toStdString();
}

class CertificatePeer : public ::testing::Test
{
protected:
    // One key and certificate made by openssl, shared by the tests.
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<testsupport::TempDir>("certpeer");
        s_peerKey = s_dir->file("peer.key");
        s_peerCert = s_dir->file("peer.pem");
        mustRun("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=SMS/CN=MP01 -keyout " +
                s_peerKey + " -out " + s_peerCert);
        s_peerDer = s_dir->file("peer.der");
        mustRun("openssl x509 -in " + s_peerCert + " -outform DER -out " + s_peerDer);
        s_peerPub = s_dir->file("peer.pub");
        mustRun("openssl x509 -in " + s_peerCert + " -noout -pubkey -out " + s_peerPub);
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    static std::string mustRun(const std::string& command)
    {
        const testsupport::CommandResult r = testsupport::runCommand(command);
        EXPECT_TRUE(r.ok()) << command << "\n" << r.errorOutput;
        return r.output;
    }

    // The command from pieces put together as they stand.
    static std::string mustRun(std::initializer_list<std::string> pieces)
    {
        std::string command;
        for (const std::string& piece : pieces)
        {
            command += piece;
        }
        return mustRun(command);
    }

    static std::string write(const std::string& name, const std::string& content)
    {
        return s_dir->write(name, content);
    }

    static CertificateRef peerCertificate(
        const String& name = "Management Point Verification Certificate")
    {
        CertificateRef cert(new OrvaneCertificate(name));
        cert->initWithCert(hexifyData(bytes(readFile(s_peerDer))));
        return cert;
    }

    // The peer's certificate with its private key, as a stored pair is restored.
    static CertificateRef peerPair()
    {
        CertificateRef cert(new OrvaneCertificate("Management Point Decryption Certificate"));
        cert->initWithPrivateKey(readFile(s_peerKey));
        cert->initWithCert(hexifyData(bytes(readFile(s_peerDer))));
        return cert;
    }

    static std::unique_ptr<testsupport::TempDir> s_dir;
    static std::string s_peerKey;
    static std::string s_peerCert;
    static std::string s_peerDer;
    static std::string s_peerPub;
};

std::unique_ptr<testsupport::TempDir> CertificatePeer::s_dir;
std::string CertificatePeer::s_peerKey;
std::string CertificatePeer::s_peerCert;
std::string CertificatePeer::s_peerDer;
std::string CertificatePeer::s_peerPub;

TEST_F(CertificatePeer, NewSelfSignedCertificateAsOpensslReadsIt)
{
    base::TestClock clock(base::DateTime(2026, 3, 1, 12, 0, 0, 0, base::DateTime::E_UTC_TIME));
    const base::ClockScope scope(clock);
    OrvaneCertificate cert("Client's Self-Signed Certificate");
    cert.initWithNewCert("host1.example.com");

    const std::string der = write("client.der", text(cert.m_certDER));
    EXPECT_EQ(cert.m_hexedCert, hexifyData(cert.m_certDER));
    const std::string dump = mustRun("openssl x509 -inform DER -in " + der +
                                     " -noout -text -serial -dates -nameopt RFC2253");
    EXPECT_NE(dump.find("Version: 3 (0x2)"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Signature Algorithm: sha1WithRSAEncryption"), std::string::npos);
    EXPECT_NE(dump.find("Public-Key: (1024 bit)"), std::string::npos);
    EXPECT_NE(dump.find("Exponent: 65537"), std::string::npos);
    EXPECT_NE(dump.find("Subject: CN=host1.example.com,CN=Orvane KOVO"), std::string::npos);
    EXPECT_NE(dump.find("Issuer: CN=host1.example.com,CN=Orvane KOVO"), std::string::npos);
    EXPECT_EQ(dump.find("X509v3 extensions"), std::string::npos);
    // The serial is the creation time in seconds (1772366400 = 0x69A42A40);
    // the certificate lives 364 days.
    EXPECT_NE(dump.find("serial=69A42A40"), std::string::npos) << dump;
    EXPECT_NE(dump.find("notBefore=Mar  1 12:00:00 2026 GMT"), std::string::npos);
    EXPECT_NE(dump.find("notAfter=Feb 28 12:00:00 2027 GMT"), std::string::npos);
    // Self-signed: openssl accepts it as its own trust anchor.
    const std::string pem = s_dir->file("client.pem");
    mustRun("openssl x509 -inform DER -in " + der + " -out " + pem);
    mustRun("openssl verify -auth_level 0 -CAfile " + pem + " " + pem);
    EXPECT_EQ(cert.getCertificateIssuer(), "host1.example.com");

    // The private key text is unencrypted PEM of the certificate's key.
    ASSERT_NE(cert.m_keyText.toStdString().find("-----BEGIN PRIVATE KEY-----"), std::string::npos);
    const std::string key = write("client.key", cert.m_keyText.toStdString());
    EXPECT_EQ(mustRun("openssl pkey -in " + key + " -pubout"),
              mustRun("openssl x509 -inform DER -in " + der + " -noout -pubkey"));

    // A stored pair restored on another object signs what the first verifies.
    OrvaneCertificate restored("Client's Self-Signed Certificate");
    restored.initWithPrivateKey(cert.m_keyText);
    restored.initWithCert(cert.m_hexedCert);
    EXPECT_TRUE(restored == cert);
    String sig;
    restored.sign("payload", sig, EVP_sha1());
    EXPECT_NO_THROW(cert.verify(String("payload"), sig, EVP_sha1()));
}

TEST_F(CertificatePeer, RawSignaturesAreReversedPkcs1BothWays)
{
    const CertificateRef pair = peerPair();
    const std::string data = std::string("body with a \0 zero byte", 23);
    const std::string dataFile = write("raw.data", data);
    for (const EVP_MD* md : {EVP_sha1(), EVP_md5()})
    {
        const std::string mdName = EVP_MD_get0_name(md);
        SCOPED_TRACE(mdName);
        // Ours, checked by openssl once the bytes are put back in order.
        String sig;
        pair->sign(String(data), sig, md);
        EXPECT_EQ(sig.length(), 512U);  // 2048-bit key, two digits a byte
        EXPECT_EQ(sig.toStdString().find_first_not_of("0123456789ABCDEF"), std::string::npos);
        const std::vector<char> raw = dehexifyString(sig);
        const std::string sigFile = write("raw.sig", std::string(raw.rbegin(), raw.rend()));
        mustRun({"openssl dgst -", mdName, " -verify ", s_peerPub, " -signature ", sigFile, " ",
                 dataFile});

        // Incremental signing in pieces gives the same (deterministic) signature.
        const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
        String pieces = "left over";
        pair->startSigning(*ctx, md);
        pair->addDataToSignature(*ctx, data.data(), 10);
        pair->addDataToSignature(*ctx, data.data() + 10, data.size() - 10);
        pair->finishSigning(*ctx, pieces);
        EXPECT_EQ(pieces, sig);

        // Openssl's, checked by the certificate alone after reversing.
        const std::string theirs = mustRun({"openssl dgst -", mdName, " -sign ", s_peerKey, " ",
                                            dataFile, " | od -An -v -tx1 | tr -d ' \\n'"});
        std::string theirRaw;
        for (char c : dehexifyString(theirs))
        {
            theirRaw.push_back(c);
        }
        const CertificateRef verifier = peerCertificate();
        const std::string good = reversedHex(theirRaw);
        std::string lowerBroken;
        for (std::size_t i = 0; i < good.size(); ++i)
        {
            lowerBroken.push_back(static_cast<char>(std::tolower(good[i])));
            if (i % 64 == 63)
            {
                lowerBroken += "\r\n ";
            }
        }
        EXPECT_NO_THROW(verifier->verify(String(data), String(good), md));
        EXPECT_NO_THROW(verifier->verify(bytes(data), String(lowerBroken), md));
        base::Array<char> arr;
        for (char c : data)
        {
            arr.push_back(c);
        }
        EXPECT_NO_THROW(verifier->verify(arr, String(good), md));

        struct Bad
        {
            std::string data;
            std::string signature;
            const EVP_MD* digest;
            const char* why;
        };
        const Bad bad[] = {
            {data, hexifyData(bytes(theirRaw)).toStdString(), md, "bytes not reversed"},
            {data + "x", good, md, "data changed"},
            {data, good, md == EVP_sha1() ? EVP_md5() : EVP_sha1(), "another digest"},
            {data, "", md, "no signature"},
        };
        for (const Bad& b : bad)
        {
            SCOPED_TRACE(b.why);
            try
            {
                verifier->verify(String(b.data), String(b.signature), b.digest);
                ADD_FAILURE() << "verified";
            }
            catch (const VerifyException& e)
            {
                EXPECT_EQ(
                    std::string(e.getMessage())
                        .rfind("Could not verify signature using  Management Point Verification "
                               "Certificate.  Error: ",
                               0),
                    0U)
                    << e.getMessage();
            }
        }
    }
}

TEST_F(CertificatePeer, SigningWithoutPrivateKeyFails)
{
    const CertificateRef cert = peerCertificate();
    const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    String out;
    EXPECT_THROW(cert->startSigning(*ctx, EVP_sha1()), SSLException);
    try
    {
        cert->sign("x", out, EVP_sha1());
        ADD_FAILURE() << "signed";
    }
    catch (const SSLException& e)
    {
        EXPECT_STREQ(e.getMessage(), "No private key. Cannot sign.");
    }
    try
    {
        static_cast<void>(cert->signPKCS7("x", 1, EVP_sha1()));
        ADD_FAILURE() << "signed";
    }
    catch (const SSLException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Cannot create signed pkcs7 data: private key is NULL");
    }
    OrvaneCertificate keyOnly("Client's Self-Signed Certificate");
    keyOnly.initWithPrivateKey(readFile(s_peerKey));
    try
    {
        static_cast<void>(keyOnly.signPKCS7("x", 1, EVP_sha1()));
        ADD_FAILURE() << "signed";
    }
    catch (const SSLException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Cannot create signed pkcs7 data: certificate stack is NULL");
    }
}

TEST_F(CertificatePeer, Pkcs7SignatureIsDetachedSha1WithoutCertificates)
{
    const CertificateRef pair = peerPair();
    const std::string data = std::string("line one\r\nline two\0end", 22);
    const String sig = pair->signPKCS7(data.data(), data.size(), EVP_sha256());
    const std::string sigFile = write("p7.der", text(dehexifyString(sig)));
    const std::string dataFile = write("p7.data", data);
    mustRun("openssl smime -verify -binary -inform DER -in " + sigFile + " -content " + dataFile +
            " -certfile " + s_peerCert + " -nointern -noverify -out /dev/null");
    const std::string printed = mustRun("openssl pkcs7 -inform DER -in " + sigFile + " -print");
    EXPECT_NE(printed.find("algorithm: sha1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("cert:\n      <ABSENT>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("auth_attr:\n          <ABSENT>"), std::string::npos);
    EXPECT_NE(printed.find("d.data: <ABSENT>"), std::string::npos) << printed;
    EXPECT_NO_THROW(pair->verifyPKCS7(bytes(data), sig));
}

TEST_F(CertificatePeer, Pkcs7VerificationTrustsOnlyItsOwnCertificate)
{
    const std::string data = "decryption certificate bytes";
    const std::string dataFile = write("v.data", data);
    // Signed by the peer, with signed attributes and the certificate inside.
    const std::string good =
        mustRun("openssl smime -sign -binary -md sha1 -outform DER -signer " + s_peerCert +
                " -inkey " + s_peerKey + " -in " + dataFile + " | od -An -v -tx1 | tr -d ' \\n'");
    // Signed by a stranger whose certificate travels inside the structure.
    const std::string strangerKey = s_dir->file("stranger.key");
    const std::string strangerCert = s_dir->file("stranger.pem");
    mustRun("openssl req -x509 -newkey rsa:1024 -nodes -days 2 -subj /CN=SMS/CN=MP01 -keyout " +
            strangerKey + " -out " + strangerCert);
    const std::string stranger =
        mustRun("openssl smime -sign -binary -outform DER -signer " + strangerCert + " -inkey " +
                strangerKey + " -in " + dataFile + " | od -An -v -tx1 | tr -d ' \\n'");

    const CertificateRef cert = peerCertificate();
    EXPECT_NO_THROW(cert->verifyPKCS7(bytes(data), String(good)));
    EXPECT_NO_THROW(cert->verifyPKCS7(String(data), String(good)));

    struct Case
    {
        std::string data;
        std::string signature;
        bool textForm;
        std::string message;  // the start of the message
        bool sslException;
        const char* why;
    };
    const std::string failed = "Failed verification of trk pkcs7 data: ";
    // The SHA-1 identifier 1.3.14.3.2.26 made 1.3.15.3.2.26, one byte off
    // (the verification must fail without leaving memory behind).
    std::string wrongDigest = good;
    for (std::size_t at = wrongDigest.find("2b0e03021a"); at != std::string::npos;
         at = wrongDigest.find("2b0e03021a", at))
    {
        wrongDigest.replace(at, 10, "2b0f03021a");
    }
    ASSERT_NE(wrongDigest, good);
    const Case cases[] = {
        {data + ".", good, false, failed, false, "one byte more"},
        {"Decryption certificate bytes", good, true, failed, false, "one byte changed"},
        {data, stranger, false, failed, false, "another signer, its certificate inside"},
        {data, wrongDigest, false, failed, false, "a digest identifier one byte off"},
        {data, good.substr(0, good.size() / 2), false,
         "Signature was not in PKCS7 format.  Error: ", true, "truncated, byte form"},
        {data, "zz", true, "Signature was not in s/mime format: ", false, "no hex, text form"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        try
        {
            if (c.textForm)
            {
                cert->verifyPKCS7(String(c.data), String(c.signature));
            }
            else
            {
                cert->verifyPKCS7(bytes(c.data), String(c.signature));
            }
            ADD_FAILURE() << "verified";
        }
        catch (const base::Exception& e)
        {
            EXPECT_EQ(dynamic_cast<const SSLException*>(&e) != nullptr, c.sslException) << e.type();
            EXPECT_EQ(dynamic_cast<const VerifyException*>(&e) != nullptr, !c.sslException);
            EXPECT_EQ(std::string(e.getMessage()).rfind(c.message, 0), 0U) << e.getMessage();
        }
    }

    // The same object given another certificate verifies with that one only
    // (it kept the first in its stack and store and refused the second's).
    const std::string strangerDer = s_dir->file("stranger.der");
    mustRun("openssl x509 -in " + strangerCert + " -outform DER -out " + strangerDer);
    const CertificateRef renewed = peerCertificate();
    renewed->initWithCert(hexifyData(bytes(readFile(strangerDer))));
    EXPECT_NO_THROW(renewed->verifyPKCS7(bytes(data), String(stranger)));
    EXPECT_THROW(renewed->verifyPKCS7(bytes(data), String(good)), VerifyException);

    // A key alone has no certificate to verify with.
    OrvaneCertificate keyOnly("Trusted Root Key");
    keyOnly.initWithPrivateKey(readFile(s_peerKey));
    try
    {
        keyOnly.verifyPKCS7(bytes(data), String(good));
        ADD_FAILURE() << "verified";
    }
    catch (const VerifyException& e)
    {
        EXPECT_STREQ(e.getMessage(),
                     "No valid certificate on board with which to validate signature.");
    }
}

TEST_F(CertificatePeer, EnvelopeOpensWithOpenssl)
{
    const CertificateRef cert = peerCertificate("Management Point Decryption Certificate");
    struct Case
    {
        std::string plain;
        const char* why;
    };
    const Case cases[] = {
        {"inventory", "text"},
        {"", "empty text"},
        {std::string("a\0b\r\n", 5), "binary bytes kept"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        String out = "replaced";
        cert->encryptPKCS7(String(c.plain), out);
        const std::string env = write("env.der", out.toStdString());
        const std::string printed = mustRun("openssl pkcs7 -inform DER -in " + env + " -print");
        EXPECT_NE(printed.find("des-ede3-cbc"), std::string::npos) << printed;
        EXPECT_EQ(mustRun({"openssl smime -decrypt -binary -inform DER -in ", env, " -recip ",
                           s_peerCert, " -inkey ", s_peerKey}),
                  c.plain);
    }
    String first;
    String second;
    cert->encryptPKCS7(String("same"), first);
    cert->encryptPKCS7(String("same"), second);
    EXPECT_NE(first, second);  // fresh content key and IV each time

    base::Array<unsigned short> units;
    units.push_back(0x0041);
    units.push_back(0x0042);
    String wide;
    cert->encryptPKCS7(units, wide);
    const std::string env = write("wide.der", wide.toStdString());
    EXPECT_EQ(mustRun({"openssl smime -decrypt -binary -inform DER -in ", env, " -recip ",
                       s_peerCert, " -inkey ", s_peerKey}),
              std::string("A\0B\0", 4));
    String untouched = "kept";
    EXPECT_THROW(cert->encryptPKCS7(base::Array<unsigned short>(), untouched),
                 base::ArrayOutOfBoundsException);
    EXPECT_EQ(untouched, "kept");
}

TEST_F(CertificatePeer, DecryptOpensAnOpensslEnvelope)
{
    const CertificateRef pair = peerPair();
    const std::string keyHex = "00112233445566778899AABBCCDDEEFF0011223344556677";
    const std::string keyFile = write("sym.key", text(dehexifyString(keyHex)));
    const std::string wrapped = mustRun("openssl pkeyutl -encrypt -pubin -inkey " + s_peerPub +
                                        " -pkeyopt rsa_padding_mode:pkcs1 -in " + keyFile +
                                        " | od -An -v -tx1 | tr -d ' \\n'");
    std::string plain;
    for (int i = 0; i < 2040; ++i)
    {
        plain.push_back(static_cast<char>(i % 7 == 0 ? 0 : 'a' + i % 26));
    }
    const std::string cipherFile = s_dir->file("data.enc");
    mustRun("openssl enc -des-ede3-cbc -K " + keyHex + " -iv 0000000000000000 -in " +
            write("data.plain", plain) + " -out " + cipherFile);
    const std::string ciphertext = readFile(cipherFile);
    ASSERT_EQ(ciphertext.size(), 2048U);  // three pieces, the last one empty

    String out = "before:";
    pair->decrypt(String(ciphertext), dehexifyString(wrapped), out);
    EXPECT_EQ(out.toStdString(), "before:" + plain);

    // Wrapped for another key, or a ciphertext cut off mid-block.
    const CertificateRef other(new OrvaneCertificate("Client's Self-Signed Certificate"));
    other->initWithNewCert("other");
    String sink;
    try
    {
        other->decrypt(String(ciphertext), dehexifyString(wrapped), sink);
        ADD_FAILURE() << "opened with another key";
    }
    catch (const EncryptException& e)
    {
        const std::string msg = e.getMessage();
        EXPECT_TRUE(msg.rfind("Error attempting to initialize decryption process.", 0) == 0 ||
                    msg.rfind("Error attempting to finalize decryption process.", 0) == 0)
            << msg;
    }
    try
    {
        pair->decrypt(String(ciphertext.substr(0, 2045)), dehexifyString(wrapped), sink);
        ADD_FAILURE() << "opened a cut ciphertext";
    }
    catch (const EncryptException& e)
    {
        EXPECT_EQ(std::string(e.getMessage())
                      .rfind("Error attempting to finalize decryption process.", 0),
                  0U);
    }
}

TEST_F(CertificatePeer, PublicKeyBlobMatchesOpensslMsBlob)
{
    const CertificateRef cert = peerCertificate();
    const std::vector<char> blob = cert->convertToBlob(OrvaneCertificate::SignatureKeyBlob);
    ASSERT_EQ(blob.size(), 20U + 256U);
    EXPECT_EQ(hexifyData(std::vector<char>(blob.begin(), blob.begin() + 20)),
              "0602000000240000525341310008000001000100");
    const std::vector<char> exchange = cert->convertToBlob(OrvaneCertificate::KeyExchangeBlob);
    EXPECT_EQ(hexifyData(std::vector<char>(exchange.begin() + 4, exchange.begin() + 8)),
              "00A40000");
    EXPECT_TRUE(std::equal(blob.begin() + 8, blob.end(), exchange.begin() + 8));

    // openssl reads our blob as the same key.
    const std::string blobFile = write("key.blob", text(blob));
    EXPECT_EQ(mustRun("openssl rsa -pubin -inform MSBLOB -in " + blobFile + " -pubout"),
              readFile(s_peerPub));

    // A blob read back gives the same blob, and verifies the key's signatures.
    OrvaneCertificate trk("Trusted Root Key");
    trk.initWithPublicKey(hexifyData(blob));
    EXPECT_EQ(trk.convertToBlob(OrvaneCertificate::SignatureKeyBlob), blob);
    String sig;
    peerPair()->sign("Certificate1 text", sig, EVP_md5());
    EXPECT_NO_THROW(trk.verify(String("Certificate1 text"), sig, EVP_md5()));
}

TEST_F(CertificatePeer, PublicKeyBlobReaderChecksVersionAndMagic)
{
    const std::vector<char> good =
        peerCertificate()->convertToBlob(OrvaneCertificate::SignatureKeyBlob);
    struct Case
    {
        std::size_t offset;  // byte to change (npos: none)
        std::string replacement;
        std::size_t cut;  // bytes to keep (npos: all)
        bool readable;
        const char* why;
    };
    constexpr std::size_t ALL = std::string::npos;
    const Case cases[] = {
        {0, "\x07", ALL, true, "a private-key blob type is not examined"},
        {4, std::string("\x00\xA4", 2), ALL, true, "nor the algorithm id"},
        {1, "\x01", ALL, false, "version 1"},
        {8, "RSA2", ALL, false, "private-key magic"},
        {12, std::string("\xFC\x07", 2), ALL, true, "bit length 2044 takes 255 modulus bytes"},
        {ALL, "", 275, false, "modulus cut short"},
        {ALL, "", 19, false, "header cut short"},
        {ALL, "", 0, false, "nothing"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        std::vector<char> blob = good;
        if (c.offset != ALL)
        {
            std::copy(c.replacement.begin(), c.replacement.end(),
                      blob.begin() + static_cast<std::ptrdiff_t>(c.offset));
        }
        if (c.cut != ALL)
        {
            blob.resize(c.cut);
        }
        OrvaneCertificate trk("Trusted Root Key");
        const String hex = hexifyData(blob);
        if (c.readable)
        {
            EXPECT_NO_THROW(trk.initWithPublicKey(hex));
            EXPECT_NE(trk.m_publicKey, nullptr);
            continue;
        }
        try
        {
            trk.initWithPublicKey(hex);
            ADD_FAILURE() << "read";
        }
        catch (const SSLException& e)
        {
            EXPECT_EQ(std::string(e.getMessage()),
                      "Hexed key data for Trusted Root Key: " + hex.toStdString() +
                          ", could not be converted.");
        }
        EXPECT_EQ(trk.m_keyBlob, blob);
        EXPECT_EQ(trk.m_publicKey, nullptr);
    }
    OrvaneCertificate keyOnly("Client's Self-Signed Certificate");
    keyOnly.initWithPrivateKey(readFile(s_peerKey));
    EXPECT_THROW(static_cast<void>(keyOnly.convertToBlob(OrvaneCertificate::SignatureKeyBlob)),
                 SSLException);
}

TEST_F(CertificatePeer, InitialisationFormsRefuseBadInput)
{
    const std::string der = readFile(s_peerDer);
    // Blanks, line breaks and lower case are ignored in the hex text.
    std::string loose;
    const std::string hex = hexifyData(bytes(der)).toStdString();
    for (std::size_t i = 0; i < hex.size(); ++i)
    {
        loose.push_back(static_cast<char>(std::tolower(hex[i])));
        if (i % 60 == 59)
        {
            loose += " \r\n\t";
        }
    }
    OrvaneCertificate loosely("MP");
    loosely.initWithCert(loose);
    EXPECT_EQ(loosely.m_certDER, bytes(der));
    EXPECT_NE(loosely.m_certStack, nullptr);
    EXPECT_NE(loosely.m_certStore, nullptr);

    struct Case
    {
        std::string hex;
        std::string message;
        const char* why;
    };
    const Case cases[] = {
        {"", "Failed to de-hexify the certificate data for MP", "empty"},
        {"xyz", "Failed to de-hexify the certificate data for MP", "no hex digits"},
        {"3082AB", "Unable to convert hexed data to MP.", "not a certificate"},
        {hex.substr(0, hex.size() - 2), "Unable to convert hexed data to MP.", "cut short"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        OrvaneCertificate cert("MP");
        try
        {
            cert.initWithCert(c.hex);
            ADD_FAILURE() << "accepted";
        }
        catch (const SSLException& e)
        {
            EXPECT_EQ(std::string(e.getMessage()), c.message);
        }
    }

    // A key that cannot be read: the message never carries the key text,
    // and an encrypted key fails instead of asking a terminal.
    const std::string encrypted =
        mustRun("openssl pkey -in " + s_peerKey + " -aes128 -passout pass:pw");
    const std::string broken = readFile(s_peerKey).substr(0, 200) + "\n-----END PRIVATE KEY-----\n";
    for (const std::string& pem : {encrypted, broken})
    {
        OrvaneCertificate cert("Client's Self-Signed Certificate");
        try
        {
            cert.initWithPrivateKey(pem);
            ADD_FAILURE() << "accepted";
        }
        catch (const SSLException& e)
        {
            const std::string msg = e.getMessage();
            EXPECT_EQ(msg.rfind("The key data of Client's Self-Signed Certificate could not be "
                                "converted to a private key.",
                                0),
                      0U)
                << msg;
            EXPECT_EQ(msg.find(pem.substr(40, 30)), std::string::npos);
        }
    }
}

TEST_F(CertificatePeer, IssuerIsTheLastSubjectEntryButSmsAndOrvaneKovo)
{
    struct Case
    {
        std::string subject;
        std::string issuer;
        const char* why;
    };
    const Case cases[] = {
        {"/CN=Orvane KOVO/CN=host1", "host1", "client certificate"},
        {"/CN=SMS/CN=MP01", "MP01", "SMS first"},
        {"/CN=MP01/CN=SMS", "MP01", "SMS last"},
        {"/CN=MP01/CN=MP02", "MP02", "the last one wins"},
        {"/CN=MP01/CN=sms", "sms", "case counts"},
        {"/O=SMS/OU=Site Server", "Site Server", "any attribute type"},
        {"/CN=SMS", "", "nothing left"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        const std::string pem = s_dir->file("issuer.pem");
        mustRun(
            {"openssl req -x509 -key ", s_peerKey, " -days 1 -subj '", c.subject, "' -out ", pem});
        OrvaneCertificate cert("MP");
        cert.initFromFile(pem);
        EXPECT_EQ(cert.getCertificateIssuer(), c.issuer);
    }
    OrvaneCertificate none("MP");
    EXPECT_EQ(none.getCertificateIssuer(), "");
    try
    {
        none.initFromFile(s_dir->file("missing.pem"));
        ADD_FAILURE() << "read";
    }
    catch (const SSLException& e)
    {
        EXPECT_EQ(std::string(e.getMessage()).rfind("Error opening MP file: ", 0), 0U);
    }
}

TEST_F(CertificatePeer, ComparisonAndLookupByName)
{
    const CertificateRef a = peerCertificate();
    const CertificateRef b = peerCertificate("another name");
    const CertificateRef pair = peerPair();
    OrvaneCertificate client("Client");
    client.initWithNewCert("host");
    OrvaneCertificate client2("Client");
    client2.initWithNewCert("host");
    OrvaneCertificate certOnly("Client");
    certOnly.initWithCert(client.m_hexedCert);
    EXPECT_TRUE(*a == *b);
    EXPECT_TRUE(*a == *pair);        // same certificate, whatever the keys
    EXPECT_TRUE(*a == certOnly);     // different certificates, both without key text
    EXPECT_TRUE(client != client2);  // different certificates and key texts

    MPCerts certs;
    MPSecurityData out;
    out.m_mpName = "untouched";
    EXPECT_FALSE(findCertificateByName(certs, "MP01", out));
    certs.push_back(MPSecurityData{a, CertificateRef(), "MP01"});
    certs.push_back(MPSecurityData{b, pair, "MP01"});
    EXPECT_FALSE(findCertificateByName(certs, "mp01", out));
    EXPECT_EQ(out.m_mpName, "untouched");
    ASSERT_TRUE(findCertificateByName(certs, "MP01", out));
    EXPECT_EQ(out.m_verificationCert.get(), a.get());
    EXPECT_FALSE(out.m_decryptionCert);
}

TEST(CertificateExceptions, TypesAndClones)
{
    const VerifyException v(__FILE__, __LINE__, "bad");
    const EncryptException e(__FILE__, __LINE__, "worse");
    EXPECT_STREQ(v.type(), "VerifyException");
    EXPECT_STREQ(e.type(), "EncryptException");
    const std::unique_ptr<base::Exception> vc(v.clone());
    const std::unique_ptr<base::Exception> ec(e.clone());
    EXPECT_NE(dynamic_cast<VerifyException*>(vc.get()), nullptr);
    EXPECT_NE(dynamic_cast<EncryptException*>(ec.get()), nullptr);
    EXPECT_THROW(vc->rethrow(), VerifyException);
    const SSLException s(__FILE__, __LINE__, "ssl");
    EXPECT_NE(dynamic_cast<const TOVIKNS2::KovoLibraryException*>(&s), nullptr);
}

TEST(HexText, EncodesUpperAndReadsLoosely)
{
    EXPECT_EQ(hexifyData(std::vector<unsigned char>{0x30, 0x82, 0x00, 0xFF}), "308200FF");
    EXPECT_EQ(hexifyData(std::vector<char>()), "");
    struct Case
    {
        const char* text;
        std::vector<char> bytes;
        const char* why;
    };
    const Case cases[] = {
        {"308200ff", {0x30, static_cast<char>(0x82), 0x00, static_cast<char>(0xFF)}, "lower case"},
        {"30 82\r\n0-0", {0x30, static_cast<char>(0x82), 0x00}, "non-digits dropped"},
        {"ABC", {static_cast<char>(0xAB)}, "odd digit dropped"},
        {"xyz", {}, "no digits"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(dehexifyString(c.text), c.bytes);
    }
}
}  // namespace

// The signatures of a message (checked with the openssl command), the
// signature dumps, the authentication policy, and the encrypted content
// (opened with the openssl command with each recipient's key).
#include "client-common/detail/MessageSecurity.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TrustRepository.h"
#include "base/FileSystem.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "client-common/HexText.h"
#include "client-common/KovoConfig.h"
#include "client-common/detail/StreamContentEncryption.h"
#include "http/ApplicationOctetStreamContent.h"
#include "http/MIMEContentIStream.h"
#include "http/TextContent.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/TestPaths.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/MOF.h"

using base::String;
using namespace OrvaneKovo;
namespace MIME = TOVIKNS2::MIME;

namespace
{
// certPem and keyPem hold the paths of the files, not the PEM text, ready to go on an openssl
// command line. The files lie in the TempDir given to makeKeyPair, so that folder must outlive
// every use of the paths.
struct KeyPair
{
    CertificateRef cert;
    std::string certPem;
    std::string keyPem;
};

// A certificate with its key in PEM files for the openssl command.
KeyPair makeKeyPair(const testsupport::TempDir& dir, const std::string& name)
{
    KeyPair k;
    k.cert = CertificateRef(new OrvaneCertificate(String(name)));
    k.cert->initWithNewCert(String(name));
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, k.cert->m_cert);
    char* data = nullptr;
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, with no NUL at the end. The text
    // therefore has to be copied by its length, and before BIO_free gives the buffer back.
    const long n = BIO_get_mem_data(bio, &data);
    k.certPem = dir.write(name + ".pem", std::string(data, static_cast<std::size_t>(n)));
    BIO_free(bio);
    k.keyPem = dir.write(name + ".key", k.cert->m_keyText.toStdString());
    return k;
}

// The pair is made on the first call and shared by the tests, since a new key each time would be
// slow. dir is declared before k because both are static: the folder has to exist when the key
// files are written, and it is destroyed after k.
const KeyPair& client()
{
    static const testsupport::TempDir dir("msgkeys");
    static const KeyPair k = makeKeyPair(dir, "client");
    return k;
}

// Reads the content from its first byte to its end. A caller may use it twice on one content to
// check that reading does not use the content up.
std::string bytesOf(const MIME::ContentRef& c)
{
    const base::Array<char> b = MIME::getContentData(c, MIME::END_OF_DATA);
    return std::string(b.begin(), b.end());
}

// true when the reversed-hex signature is the client's over data (openssl).
bool opensslVerifies(const testsupport::TempDir& dir, const std::string& data, const String& hex)
{
    // The header carries the signature last byte first, while openssl expects the most significant
    // byte first. Hex "0A0B0C" becomes the bytes 0A 0B 0C and goes into the file as 0C 0B 0A;
    // without the reversal a good signature would fail.
    std::vector<char> sig = dehexifyString(hex);
    std::reverse(sig.begin(), sig.end());
    const std::string sigFile = dir.write("sig.bin", std::string(sig.begin(), sig.end()));
    const std::string dataFile = dir.write("data.bin", data);
    const std::string pub = dir.path() + "/pub.pem";
    // "openssl dgst -verify" takes a bare public key, not a certificate, so the key is extracted
    // first. A failure here is reported on its own and is not mistaken for a wrong signature. The
    // three file names are fixed, so each call overwrites the files of the call before in the same
    // folder.
    const auto extract = testsupport::runCommand("openssl x509 -in '" + client().certPem +
                                                 "' -pubkey -noout > '" + pub + "'");
    EXPECT_TRUE(extract.ok()) << extract.errorOutput;
    return testsupport::runCommand("openssl dgst -sha1 -verify '" + pub + "' -signature '" +
                                   sigFile + "' '" + dataFile + "'")
        .ok();
}

MIME::ContentRef octets(const std::string& s)
{
    return MIME::ContentRef(new MIME::ApplicationOctetStreamContent(s.data(), s.size()));
}
}  // namespace

TEST(MessageSignatures, PayloadAndClientIDAsOpensslChecksThem)
{
    testsupport::TempDir dir;
    // More than one read step, with a short last read.
    std::string big(4096 * 2 + 100, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
    {
        // 7 is odd, so every run of 256 bytes holds each byte value once, NUL included. Code that
        // handled the payload as text and stopped at a NUL would sign something else and fail the
        // check.
        big[i] = static_cast<char>(i * 7);
    }
    const MIME::ContentRef content = octets(big);
    HeaderInfo h;
    h.sourceID = "GUID:\xC3\xA9";  // an e with acute accent
    generateMessageSignatures(client().cert, content, h);
    EXPECT_TRUE(opensslVerifies(dir, big, h.payloadSignature));
    // The ID is signed as UTF-16, low byte first, with a closing NUL unit. "GUID:" and the
    // accented e are 6 units, or 12 bytes, and the NUL makes 14; the two UTF-8 bytes C3 A9 become
    // E9 00. The length is given because the literal contains NULs.
    EXPECT_EQ(std::string(h.clientIDData.begin(), h.clientIDData.end()),
              std::string("G\0U\0I\0D\0:\0\xE9\0\0\0", 14));
    EXPECT_TRUE(opensslVerifies(dir, std::string(h.clientIDData.begin(), h.clientIDData.end()),
                                h.clientIDSignature));
    EXPECT_EQ(h.publicKey.substring(0, 16), "0602000000240000") << "a signature-key blob";
    EXPECT_EQ(h.publicKey,
              hexifyData(client().cert->convertToBlob(OrvaneCertificate::SignatureKeyBlob)));
    EXPECT_EQ(bytesOf(content), big) << "the sender still reads it from the start";

    HeaderInfo none;
    // A null content means there is no payload: its signature stays empty, but the client ID is
    // still signed.
    generateMessageSignatures(client().cert, MIME::ContentRef(), none);
    EXPECT_TRUE(none.payloadSignature.empty());
    EXPECT_EQ(none.clientIDData.size(), 2u) << "an empty client ID is the NUL unit alone";
    EXPECT_TRUE(opensslVerifies(dir, std::string(2, '\0'), none.clientIDSignature));

    HeaderInfo empty;
    // A content of zero bytes differs from a null one: it is a payload, and gets a real signature
    // over no bytes.
    generateMessageSignatures(client().cert, octets(""), empty);
    EXPECT_TRUE(opensslVerifies(dir, "", empty.payloadSignature)) << "the signature of no bytes";

    // The client ID signed again, by the same key and by another: each
    // signature is the one its key makes over those bytes.
    HeaderInfo again;
    again.sourceID = h.sourceID;
    // RSA signatures of the kind that "openssl dgst" checks by default contain no random part, so
    // the same key over the same bytes must give the same text again.
    generateMessageSignatures(client().cert, content, again);
    EXPECT_EQ(again.clientIDSignature, h.clientIDSignature) << "deterministic";
    const KeyPair other = makeKeyPair(dir, "other");
    HeaderInfo byOther;
    byOther.sourceID = h.sourceID;
    generateMessageSignatures(other.cert, content, byOther);
    EXPECT_NE(byOther.clientIDSignature, h.clientIDSignature);
    EXPECT_NO_THROW(
        other.cert->verify(byOther.clientIDData, byOther.clientIDSignature, EVP_sha1()));
    // Same key, new ID. Together with the other key above, this would show a signature kept from
    // an earlier message and reused after only the key or only the ID had been compared.
    HeaderInfo otherID;
    otherID.sourceID = "GUID:other";
    generateMessageSignatures(client().cert, content, otherID);
    EXPECT_TRUE(
        opensslVerifies(dir, std::string(otherID.clientIDData.begin(), otherID.clientIDData.end()),
                        otherID.clientIDSignature));

    // Built from the certificate text alone, so there is no private key to sign with. The call
    // must throw and not hand back a header without signatures.
    CertificateRef publicOnly(new OrvaneCertificate("no key"));
    publicOnly->initWithCert(client().cert->m_hexedCert);
    HeaderInfo failed;
    EXPECT_THROW(generateMessageSignatures(publicOnly, content, failed), OrvaneKovo::SSLException);
}

// Points the dump folder setting at a folder inside the test's own TempDir and captures the log.
// The folder itself is not made here: each test makes it with the mode it wants to try.
class SignatureDumpsTest : public ::testing::Test
{
protected:
    testsupport::TempDir dir;
    base::IntrusiveReference<base::TestLogAppender> log{new base::TestLogAppender};
    base::LogAppenderScope scope{log};

    void SetUp() override
    {
        const std::string conf =
            dir.write("wexcm.conf", "wexcm.signature_dump_dir = " + dir.path() + "/dumps\n");
        // The path has to be set before loadConfigFile, which takes no argument and reads the file
        // set here.
        setConfigFilePath(String(conf));
        loadConfigFile();
    }
    void TearDown() override { setConfigFilePath(""); }

    // Gives the names in the dump folder without "." and "..", which would throw off the exact
    // counts in the tests. A folder that cannot be read gives an empty list, the same as a folder
    // without files.
    base::StringArray dumps() const
    {
        base::StringArray names;
        base::StringArray out;
        if (base::FileSystem::getDirectoryContents(String(dir.path() + "/dumps"), names))
        {
            for (const String& n : names)
            {
                if (n != "." && n != "..")
                {
                    out.push_back(n);
                }
            }
        }
        return out;
    }
};

TEST_F(SignatureDumpsTest, PrivateFolderNoLinksNoEncryptedPlaintextBounded)
{
    // Links planted for the next numbers must not redirect a write.
    const std::string target = dir.write("target", "untouched");
    ASSERT_TRUE(base::FileSystem::makeDirectory(String(dir.path() + "/dumps"), 0700));
    // A first signature is made only to learn which number the dumps have reached, so that the
    // links below can be planted on the names of the next set.
    HeaderInfo probe;
    generateMessageSignatures(client().cert, octets("x"), probe);
    const base::StringArray first = dumps();
    ASSERT_EQ(first.size(), 5u) << "five files per signature";
    int n = 0;
    for (const String& name : first)
    {
        if (name.startsWith("signature.key."))
        {
            // "signature.key." is 14 characters long, so what follows is the number of the set:
            // "signature.key.7" gives 7, and the next set is 8.
            n = name.substring(14).toInt32();
        }
    }
    for (const char* kind : {"signature.body.body", "signature.signature.body", "signature.key"})
    {
        ASSERT_EQ(::symlink(target.c_str(),
                            (dir.path() + "/dumps/" + kind + "." + std::to_string(n + 1)).c_str()),
                  0);
    }
    HeaderInfo h;
    // The last argument, false, is for a payload that will be encrypted: the signatures are still
    // dumped, but the plain text must not be.
    generateMessageSignatures(client().cert, octets("secret plain text"), h, false);
    std::ifstream t(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(t), {}), "untouched");
    const std::string base = dir.path() + "/dumps/";
    // A link was planted on this very name, and its target exists. The check therefore also shows
    // that the planted link is gone, not only that no plain text was written.
    EXPECT_FALSE(
        base::FileSystem::exists(String(base + "signature.body.body." + std::to_string(n + 1))))
        << "the plain text of an encrypted payload is never dumped";
    struct stat st = {};
    // lstat does not follow links. With stat, a planted link still in place would show the regular
    // file it points to, and the S_ISREG check would pass wrongly.
    ASSERT_EQ(::lstat((base + "signature.key." + std::to_string(n + 1)).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The loop alone makes three more sets than are kept, so the set above without its plain text
    // file has been dropped by the end. Each set left has five files, which makes the exact count
    // below possible.
    for (int i = 0; i < SIGNATURE_DUMPS_KEPT + 3; ++i)
    {
        HeaderInfo more;
        generateMessageSignatures(client().cert, octets("y"), more);
    }
    EXPECT_EQ(dumps().size(), 5u * SIGNATURE_DUMPS_KEPT) << "only the newest sets are kept";
}

TEST_F(SignatureDumpsTest, AFolderOthersMayEnterIsRefused)
{
    ASSERT_TRUE(base::FileSystem::makeDirectory(String(dir.path() + "/dumps"), 0700));
    // The mode is set with chmod because it is not cut down by the process's umask, as the mode
    // given when a folder is made can be. 0755 lets the group and others in.
    ASSERT_EQ(::chmod((dir.path() + "/dumps").c_str(), 0755), 0);
    HeaderInfo h;
    generateMessageSignatures(client().cert, octets("x"), h);
    EXPECT_TRUE(dumps().empty());
    EXPECT_TRUE(log->hasMessage("is not a private folder of this user; no dumps are written.",
                                base::E_ERROR_LEVEL));
    EXPECT_FALSE(h.payloadSignature.empty()) << "signing goes on";
}

// Runs a CIMOM engine inside the test, with a namespace for the policy. The handle is made from
// the engine's pointer, so engine has to be declared first.
class AuthenticationPolicy : public ::testing::Test
{
protected:
    base::IntrusiveReference<wbem::CIMOMEngine> engine{new wbem::CIMOMEngine()};
    wbem::CIMOMHandleIFCRef handle{engine.getPtr()};

    void SetUp() override
    {
        // The order matters: the namespace must exist before anything is stored in it, and the
        // qualifiers must be there before a policy class uses [key].
        engine->createNameSpace("kovo/policy");
        wbem::MOF::storeMOF(
            base::FileSystem::getFileContents(testsupport::testPath("WEXCM_SOURCE_DIR") +
                                              "/schema/cim/qualifiers.mof"),
            handle, "kovo/policy");
    }
    void TearDown() override { engine->shutdown(); }
    void policy(const std::string& mof) { wbem::MOF::storeMOF(String(mof), handle, "kovo/policy"); }
};

TEST_F(AuthenticationPolicy, FlagsByWhatThePolicyHolds)
{
    const std::string cls =
        "class InventoryClientAuthenticationConfig { [key] string "
        "InventoryActionID; boolean Sign; boolean Encrypt; };";
    const std::string hinvID = "{00000000-0000-0000-0000-000000000001}";
    // The cases build on each other, because what one stores stays in the engine for the next.
    // Moving a row changes what it tests: the first needs a repository without the class, and the
    // second needs the class without instances.
    struct Case
    {
        std::string mof;  // stored before the lookup ("": nothing new)
        std::string id;
        // The values the caller holds before the call. They are chosen to differ from the
        // defaults, or from the stored policy, where a row must show whether they were kept or
        // replaced: the third row starts with false and true, and the default would be true and
        // false.
        bool startSign, startEncrypt;
        bool result, sign, encrypt;
        const char* why;
    };
    const Case cases[] = {
        {"", hinvID, false, false, false, true, false, "no class at all: sign, do not encrypt"},
        {cls, hinvID, false, false, false, true, false, "the class without instances: the same"},
        {"instance of InventoryClientAuthenticationConfig { InventoryActionID = "
         "\"{00000000-0000-0000-0000-000000000002}\"; Sign = true; Encrypt = true; };",
         hinvID, false, true, false, false, true, "other actions only: the caller's values stay"},
        {"instance of InventoryClientAuthenticationConfig { InventoryActionID = \"" + hinvID +
             "\"; Sign = false; Encrypt = true; };",
         hinvID, true, false, true, false, true, "the action's own instance"},
        {"", "", false, true, false, false, true, "an empty id asks nothing"},
        {"instance of InventoryClientAuthenticationConfig { InventoryActionID = "
         "\"{00000000-0000-0000-0000-000000000003}\"; Sign = true; };",
         "{00000000-0000-0000-0000-000000000003}", false, false, false, false, false,
         "a null Encrypt: nothing is taken"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        if (!c.mof.empty())
        {
            policy(c.mof);
        }
        bool sign = c.startSign;
        bool encrypt = c.startEncrypt;
        // Both flags are passed by reference and serve as input and output. The call takes encrypt
        // before sign, the reverse of the table, and as both are bool the compiler would not
        // notice a swap.
        EXPECT_EQ(getAuthenticationInformation(handle, String(c.id), encrypt, sign), c.result);
        EXPECT_EQ(sign, c.sign);
        EXPECT_EQ(encrypt, c.encrypt);
    }
}

TEST_F(AuthenticationPolicy, AnUnreadablePolicyStopsTheMessage)
{
    // Sign stored as text that is no truth value: the policy cannot be read,
    // and the message must not go out with less protection than asked.
    policy(
        "class InventoryClientAuthenticationConfig { [key] string InventoryActionID; "
        "string Sign; boolean Encrypt; };"
        "instance of InventoryClientAuthenticationConfig { InventoryActionID = "
        "\"{00000000-0000-0000-0000-000000000001}\"; Sign = \"perhaps\"; Encrypt = true; };");
    bool sign = false;
    bool encrypt = false;
    EXPECT_THROW((void)readAuthenticationPolicy(handle, "{00000000-0000-0000-0000-000000000001}",
                                                encrypt, sign),
                 base::Exception);
    // Capture starts only after the first call, so the entry must come from the second.
    // readAuthenticationPolicy lets the error out for a caller that has to stop;
    // getAuthenticationInformation catches it, logs it and returns false.
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    EXPECT_FALSE(getAuthenticationInformation(handle, "{00000000-0000-0000-0000-000000000001}",
                                              encrypt, sign));
    EXPECT_TRUE(log->hasMessage("Exception while retrieving authentication information for ID",
                                base::E_ERROR_LEVEL));
}

TEST(EncryptedContent, EveryRecipientOpensIt)
{
    testsupport::TempDir dir;
    const KeyPair a = makeKeyPair(dir, "mp-a");
    const KeyPair b = makeKeyPair(dir, "mp-b");
    // Encryption uses the second certificate of each record. The middle record has none and must
    // be passed over without spoiling the message for the two others.
    MPCerts certs{MPSecurityData{a.cert, a.cert, "A"},
                  MPSecurityData{b.cert, CertificateRef(), "no decryption certificate"},
                  MPSecurityData{b.cert, b.cert, "B"}};
    // Holds both CRLF and a bare LF. An encryption that treated the payload as text would turn the
    // bare LF into CRLF, and the decrypted bytes would no longer match.
    const std::string plain = "line\r\nbare\nend";
    const MIME::ContentRef wire(
        new StreamContentEncryption(octets(plain), certs, EVP_des_ede3_cbc()));
    EXPECT_EQ(toString(wire->getContentType()), "application/octet-stream");
    EXPECT_TRUE(wire->hasContentLength());
    const std::string der = bytesOf(wire);
    EXPECT_EQ(der.size(), wire->getContentLength());
    // Each encryption draws a new random content key, so encrypting again for a second reader
    // would give other bytes. Equal bytes show that the message is made once and then kept, which
    // the promised length also depends on.
    EXPECT_EQ(bytesOf(wire), der) << "a second state reads it again from the first byte";
    const std::string derFile = dir.write("msg.der", der);
    for (const KeyPair* k : {&a, &b})
    {
        const auto r =
            testsupport::runCommand("openssl smime -decrypt -binary -inform DER -in '" + derFile +
                                    "' -recip '" + k->certPem + "' -inkey '" + k->keyPem + "'");
        EXPECT_TRUE(r.ok()) << r.errorOutput;
        EXPECT_EQ(r.output, plain);
    }
    // Decryption succeeds with whatever cipher the message names, so the cipher is checked by
    // printing the structure.
    const auto printed =
        testsupport::runCommand("openssl cms -cmsout -print -inform DER -in '" + derFile + "'");
    EXPECT_NE(printed.output.find("des-ede3-cbc"), std::string::npos) << printed.output;

    // Reading with the state of another content is refused.
    const MIME::ContentRef other = octets("x");
    char buf[8];
    EXPECT_THROW((void)wire->getData(buf, sizeof buf, other->createInitialStreamState()),
                 base::NULLReferenceException);
    // After the end, the end stays.
    MIME::ContentStreamStateRef st = wire->createInitialStreamState();
    // Ten bytes more than the message needs, so that one read can take all of it and the next ones
    // start at the end.
    std::vector<char> all(der.size() + 10);
    (void)wire->getData(all.data(), all.size(), st);
    EXPECT_EQ(wire->getData(buf, sizeof buf, st), MIME::END_OF_DATA);
    EXPECT_EQ(wire->getData(buf, sizeof buf, st), MIME::END_OF_DATA);

    const MIME::ContentRef empty(
        new StreamContentEncryption(octets(""), certs, EVP_des_ede3_cbc()));
    EXPECT_GT(empty->getContentLength(), 0u);
}

namespace
{
// Bytes in memory whose read fails once the first good bytes are out, as a
// file or a connection that breaks partway.
class BreakingContent : public MIME::ApplicationOctetStreamContent
{
public:
    // The base class gets all the bytes and so knows the full size, while m_good says how many of
    // them can be read before the failure.
    BreakingContent(const std::string& bytes, std::size_t good)
        : ApplicationOctetStreamContent(bytes.data(), bytes.size()), m_good(good)
    {
    }
    std::size_t getData(char* buffer, std::size_t n,
                        const MIME::ContentStreamStateRef& state) override
    {
        const std::size_t at =
            state.cast_to<MIME::ApplicationOctetStreamContentStreamState>()->position;
        // The bytes before the break are delivered first, and only the read after them throws.
        // With 9000 good bytes and pieces of 4096, the reads give 4096, 4096 and 808, and the
        // fourth throws.
        if (at >= m_good) BASE_THROW(MIME::ContentException, "the read broke");
        // The limit makes the position stop exactly at m_good. The subtraction cannot wrap,
        // because at is below m_good here.
        return ApplicationOctetStreamContent::getData(buffer, std::min(n, m_good - at), state);
    }

private:
    std::size_t m_good;
};
}  // namespace

// A payload that cannot be read whole is not encrypted, and the read's own
// error comes out. Guarded against: 1. the read fails after some pieces;
// 2. the end of what could be read is taken as the end of the payload;
// 3. a truncated message goes out, encrypted and with a length that holds.
// Also: the error unwinding through OpenSSL's encryption, which leaked the
// half-made envelope (the sanitizer build finds that leak).
TEST(EncryptedContent, AFailedReadOfThePayloadThrows)
{
    testsupport::TempDir dir;
    const KeyPair mp = makeKeyPair(dir, "mp");
    const MPCerts certs{MPSecurityData{mp.cert, mp.cert, "MP"}};
    struct Case
    {
        MIME::ContentRef plain;
        const char* why;
    };
    const std::string gone = dir.write("gone.txt", "collected");
    ::unlink(gone.c_str());
    // The contents are made outside EXPECT_THROW, so making them must succeed even for the missing
    // file and the folder. The error has to come from reading them during encryption.
    const Case cases[] = {
        {MIME::ContentRef(new MIME::FileApplicationOctetStreamContent({String(gone)})),
         "the file was removed"},
        {MIME::ContentRef(new MIME::FileApplicationOctetStreamContent({String(dir.path())})),
         "a folder in the file's place: its read fails"},
        {MIME::ContentRef(new BreakingContent(std::string(20000, 'x'), 9000)),
         "the read breaks after the first pieces"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        EXPECT_THROW(StreamContentEncryption(c.plain, certs, EVP_des_ede3_cbc()),
                     MIME::ContentException);
    }
}

TEST(EncryptedContent, RefusedWithoutCertificatesOrCipher)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    // A reference that is not null but holds only a public key, with no certificate around it. It
    // shows that a test for null alone would not be enough, as a recipient is named by its
    // certificate.
    CertificateRef keyOnly(new OrvaneCertificate("key only"));
    keyOnly->initWithPublicKey(
        hexifyData(client().cert->convertToBlob(OrvaneCertificate::KeyExchangeBlob)));
    struct Case
    {
        MPCerts certs;
        const EVP_CIPHER* cipher;
        const char* message;
        const char* why;
    };
    // The first row lacks both certificates and cipher, and so fixes which of the two is reported.
    // In the last row only the cipher is missing.
    const Case cases[] = {
        {{}, nullptr, "no encryption certificates are available", "none: the certificates first"},
        {{MPSecurityData{client().cert, CertificateRef(), "X"}},
         EVP_des_ede3_cbc(),
         "no encryption certificates are available",
         "a record without one"},
        {{MPSecurityData{client().cert, keyOnly, "X"}},
         EVP_des_ede3_cbc(),
         "no encryption certificates are available",
         "a key without a certificate"},
        {{MPSecurityData{client().cert, client().cert, "X"}},
         nullptr,
         "no encryption cipher was available",
         "no cipher"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // The type of the exception is the same in every case, so its text is compared too, which
        // EXPECT_THROW cannot do.
        try
        {
            StreamContentEncryption e(octets("x"), c.certs, c.cipher);
            ADD_FAILURE() << "encrypted";
        }
        catch (const OrvaneKovo::SSLException& e)
        {
            EXPECT_NE(String(e.getMessage()).indexOf(c.message), String::npos) << e.getMessage();
        }
    }
    EXPECT_TRUE(log->hasMessage("MPOperations: Creating a cert stack with 1 certs."));
}

namespace
{
class EndpointHeaders : public clienttest::TrustRepository
{
};

// The text of the first element named name in xml; "<none>" without one.
std::string element(const std::string& xml, const std::string& name)
{
    const std::size_t at = xml.find("<" + name + ">");
    if (at == std::string::npos)
    {
        return "<none>";
    }
    const std::size_t start = at + name.size() + 2;
    return xml.substr(start, xml.find("</" + name + ">", start) - start);
}
}  // namespace

TEST_F(EndpointHeaders, ValuesOfEveryEndpoint)
{
    struct Case
    {
        EEndpoint endpoint;
        const char *targetAddress, *replyTo, *targetEndpoint, *replyMode, *timeout, *fileType;
    };
    const Case cases[] = {
        {ddr, "mp:MP_DdrEndpoint", "mp:MP_DdrEndpoint", "MP_DdrEndpoint", "Async", "4838400", ""},
        {hinv, "<none>", "mp:MP_HinvEndpoint", "MP_HinvEndpoint", "Async", "4838400", ""},
        {sinv, "<none>", "mp:MP_SinvEndpoint", "MP_SinvEndpoint", "Async", "4838400", ""},
        {swmtr, "<none>", "mp:MP_RelayEndpoint", "MP_RelayEndpoint", "Async", "4838400", "SWM"},
        {policy, "mp:[http]MP_PolicyManager", "direct:%:PolicyAgent_ReplyAssignments",
         "MP_PolicyManager", "Sync", "3900", ""},
        {status, "mp:StatusReceiver", "<none>", "StatusReceiver", "Async", "45184000", ""},
        {locateDP, "mp:[http]MP_LocationManager", "direct:%:LS_ReplyLocations",
         "MP_LocationManager", "Sync", "600", ""},
        {fileColl, "mp:MP_SinvCollFileEndpoint", "mp:MP_SinvCollFileEndpoint",
         "MP_SinvCollFileEndpoint", "Async", "604800", "FILECOLL"},
        {registration, "mp:MP_ClientRegistration", "<none>", "MP_ClientRegistration", "Sync", "600",
         ""},
        {StateMessage, "mp:MP_RelayEndpoint", "<none>", "MP_RelayEndpoint", "Async", "604800",
         "SMX"},
    };
    MPParametersRef mp(new MPParameters);
    mp->m_host = "mp.example.com";
    mp->m_address = base::SocketAddress::getByName("127.0.0.1", 80);
    mp->m_commMode = E_MP_PROXY;  // nothing is signed: the values alone
    FixedMessageKeys keys(client().cert, MPCerts());
    const std::string host = TOVIKNS2::getMyHostname().toStdString();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.targetEndpoint);
        MIME::ContentRef payload = octets("xx");
        // buildMessageHeaders takes the payload by reference and could put another content in its
        // place. This second reference lets the test see that the object is still the same.
        const MIME::ContentRef before = payload;
        const std::string xml =
            buildMessageHeaders(handle, c.endpoint, {{"request", 1}, {"attach", 1}}, mp, payload,
                                keys)
                .toStdString();
        std::string replyTo = c.replyTo;
        if (replyTo.find('%') != std::string::npos)
        {
            // With the host name "pc1", "direct:%:LS_ReplyLocations" becomes
            // "direct:pc1:LS_ReplyLocations". The name is known only at run time, so it cannot
            // stand in the table.
            replyTo.replace(replyTo.find('%'), 1, host);
        }
        EXPECT_EQ(element(xml, "TargetAddress"), c.targetAddress);
        EXPECT_EQ(element(xml, "ReplyTo"), replyTo);
        EXPECT_EQ(element(xml, "TargetEndpoint"), c.targetEndpoint);
        EXPECT_EQ(element(xml, "ReplyMode"), c.replyMode);
        EXPECT_EQ(element(xml, "Timeout"), c.timeout);
        EXPECT_EQ(element(xml, "Priority"), "3");
        // The header carries the resolved address, not the host name set in m_host.
        EXPECT_EQ(element(xml, "TargetHost"), "127.0.0.1");
        EXPECT_EQ(element(xml, "SourceID").substr(0, 5), "GUID:");
        // Both sides are bool: the property with the row's value must be found when the row names
        // a file type. For an empty one, a FileType with an empty value must not appear.
        EXPECT_EQ(xml.find("<Property Name=\"FileType\" Value=\"" + std::string(c.fileType) +
                           "\"/>") != std::string::npos,
                  *c.fileType != '\0');
        EXPECT_EQ(xml.find("<Hooks>"), std::string::npos);
        EXPECT_EQ(payload.get(), before.get());
    }
    MIME::ContentRef payload = octets("xx");
    // This endpoint has no headers, so the call must throw, and the whole message is compared.
    // Should it return, FAIL ends the test there.
    try
    {
        (void)buildMessageHeaders(handle, UploadProtocol, {{"request", 1}}, mp, payload, keys);
        FAIL() << "a header for the clean-up endpoint";
    }
    catch (const KovoMPException& e)
    {
        EXPECT_STREQ(e.getMessage(), "NOT IMPLEMENTED: Sending data to endpoint: UploadProtocol");
    }
}

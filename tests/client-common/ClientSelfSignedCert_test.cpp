// The client's own key pair: made once, stored with its key protected, loaded
// back, replaced when damaged.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "TrustRepository.h"
#include "client-common/CertificateOperations.h"
#include "client-common/MPExceptions.h"
#include "client-common/MessageKeys.h"
#include "client-common/detail/ClientKeyProtection.h"
#include "support/RunCommand.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/CIMObjectPath.h"

using base::String;
using namespace OrvaneKovo;

namespace
{
const char* const SECRET = "var/opt/brindle/wexcm/keys/client-key.secret";

class ClientCert : public clienttest::TrustRepository
{
protected:
    CertificateRef load()
    {
        CertificateRef cert;
        getSelfSignedCert(handle, cert);
        return cert;
    }
    void storePair(const String& key, const String& cert)
    {
        wbem::CIMInstance inst(CLIENT_CERT_CLASS);
        TOVIKNS2::setProperty(inst, "Certificate", cert);
        TOVIKNS2::setProperty(inst, "PrivateKey", key);
        handle->createInstance(LOCATION, inst);
    }
    String storedKey()
    {
        return TOVIKNS2::getProperty(stored(CLIENT_CERT_CLASS)[0], "PrivateKey", String());
    }
    String storedCert()
    {
        return TOVIKNS2::getProperty(stored(CLIENT_CERT_CLASS)[0], "Certificate", String());
    }
};

// A pair made by the client's own code, as an earlier installation stored it.
struct Pair
{
    String key;   // plain PEM
    String cert;  // hex DER
};
Pair newPair()
{
    OrvaneCertificate c("pair");
    c.initWithNewCert("other-host");
    return {c.m_keyText, c.m_hexedCert};
}
}  // namespace

TEST_F(ClientCert, MadeOnceStoredProtectedAndLoadedBack)
{
    const CertificateRef first = load();
    ASSERT_NE(first->m_privateKey, nullptr);
    EXPECT_TRUE(log->hasMessage("Found 0 self-signed certificates."));
    EXPECT_TRUE(log->hasMessage("Creating new clientCert instance."));
    EXPECT_TRUE(log->hasMessage("New clientCert stored."));
    ASSERT_EQ(stored(CLIENT_CERT_CLASS).size(), 1u);
    const String key = storedKey();
    EXPECT_TRUE(key.startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----")) << key;
    EXPECT_EQ(storedCert(), first->m_hexedCert);

    // The secret: 0600 in a 0700 folder below the system's root.
    struct stat st;
    ASSERT_EQ(::stat(root.file(SECRET).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(root.file("var/opt/brindle/wexcm/keys").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Neither the key nor the secret is ever logged.
    const std::string secret = base::FileSystem::getFileContents(root.file(SECRET)).toStdString();
    const String keyBody = first->m_keyText.substring(40, 60);
    for (const String& m : log->messages())
    {
        EXPECT_EQ(m.indexOf(keyBody), String::npos) << m;
        EXPECT_EQ(m.indexOf(String(secret.substr(0, 64))), String::npos) << m;
        EXPECT_EQ(m.indexOf(key.substring(40, 60)), String::npos) << m;
    }

    log->clear();
    const CertificateRef second = load();
    EXPECT_EQ(second->m_hexedCert, first->m_hexedCert);
    EXPECT_EQ(EVP_PKEY_eq(second->m_privateKey, first->m_privateKey), 1);
    EXPECT_FALSE(log->hasMessage("clientCert stored")) << "nothing written the second time";
    EXPECT_EQ(storedKey(), key);
}

// The protected form is standard: openssl opens it with the secret file, and
// the key it gives is the client's.
TEST_F(ClientCert, TheOpensslCommandOpensTheStoredKeyWithTheSecret)
{
    const CertificateRef cert = load();
    const std::string keyFile = root.write("stored.pem", storedKey().toStdString());
    const testsupport::CommandResult fromStore = testsupport::runCommand(
        "openssl pkey -in '" + keyFile + "' -passin 'file:" + root.file(SECRET) + "' -pubout");
    ASSERT_TRUE(fromStore.ok()) << fromStore.errorOutput;
    const std::string plainFile = root.write("plain.pem", cert->m_keyText.toStdString());
    const testsupport::CommandResult fromMemory =
        testsupport::runCommand("openssl pkey -in '" + plainFile + "' -pubout");
    EXPECT_EQ(fromStore.output, fromMemory.output);
    const testsupport::CommandResult noSecret =
        testsupport::runCommand("openssl pkey -in '" + keyFile + "' -passin pass:wrong");
    EXPECT_FALSE(noSecret.ok());
}

// What a single stored instance holds decides whether it is used; one that
// does not load is never replaced (a passing failure, such as another
// secret, must not destroy the registered key): the caller gets the error
// and the stored pair stays.
TEST_F(ClientCert, DamagedStoredPairsAreKeptAndRefused)
{
    struct Case
    {
        const char* name;
        bool kept;
        const char* logged;  // expected line, "" for none
    };
    const Pair pair = newPair();
    const Pair other = newPair();
    const Case cases[] = {
        {"plain", true, ""},  // an earlier installation's plain PEM is read
        {"protected", true, ""},
        {"garbage-key", false, "Could not instantiate key from clientCert stored in repository."},
        {"no-certificate", false, "cannot be used; they are kept"},
        {"no-key", false, "cannot be used; they are kept"},
        {"other-key", false, "cannot be used; they are kept"},
        {"wrong-secret", false, "Could not instantiate key from clientCert stored in repository."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        handle->execQueryA(LOCATION, "delete from ClientSelfSignedCert", "wql");
        const std::string n = c.name;
        String key = pair.key;
        String cert = pair.cert;
        if (n == "protected" || n == "wrong-secret") key = detail::protectPrivateKey(pair.key);
        if (n == "wrong-secret")
            root.write(SECRET, std::string(64, 'A') + "\n", 0600);  // another machine's secret
        if (n == "garbage-key")
            key = "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
        if (n == "no-certificate") cert = "";
        if (n == "no-key") key = "";
        if (n == "other-key") key = other.key;
        storePair(key, cert);
        log->clear();

        const String keyBefore = storedKey();
        if (c.kept)
        {
            const CertificateRef loaded = load();
            EXPECT_EQ(loaded->m_hexedCert, pair.cert);
            EXPECT_NE(loaded->m_privateKey, nullptr);
        }
        else
        {
            EXPECT_THROW((void)load(), SSLException);
            EXPECT_EQ(storedKey(), keyBefore) << "the stored pair stays";
        }
        ASSERT_EQ(stored(CLIENT_CERT_CLASS).size(), 1u);
        EXPECT_EQ(storedCert(), cert);
        if (*c.logged)
        {
            EXPECT_TRUE(log->hasMessage(c.logged)) << c.logged;
        }
        ::unlink(root.file(SECRET).c_str());
    }
}

// The pair loaded from the stored texts is kept for the next message (the
// very key and certificate objects), and only while the stored texts and
// the secret are the ones it was loaded with: any change is seen by the very
// next call, which then loads, or refuses, what is stored now as a first
// call would.
// Guards against: a renewed or replaced pair, or a secret no longer safe,
// going unnoticed while the process runs.
TEST_F(ClientCert, TheLoadedPairServesOnlyItsStoredTextsAndSecret)
{
    struct Case
    {
        const char* change;
        bool fails;
    };
    const Case cases[] = {
        {"none", false},
        {"another pair stored", false},
        {"certificate text in lower case", false},  // the same certificate, another text
        {"renewed", false},
        {"broken key stored", true},
        {"secret readable by others", true},
        {"another secret", true},
    };
    const Pair pair = newPair();
    const Pair other = newPair();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.change);
        const std::string change = c.change;
        handle->execQueryA(LOCATION, "delete from ClientSelfSignedCert", "wql");
        ::unlink(root.file(SECRET).c_str());
        storePair(detail::protectPrivateKey(pair.key), pair.cert);
        CertificateRef first = load();
        RepositoryMessageKeys keys(handle);
        CertificateRef kept = keys.clientCertificate();
        ASSERT_EQ(kept->m_privateKey, first->m_privateKey) << "the key opened once";
        EXPECT_EQ(kept->m_cert, first->m_cert) << "the certificate parsed once";
        EXPECT_EQ(kept->m_keyText, first->m_keyText);

        if (change == "another pair stored" || change == "broken key stored")
        {
            handle->execQueryA(LOCATION, "delete from ClientSelfSignedCert", "wql");
            storePair(change == "broken key stored"
                          ? String("-----BEGIN ENCRYPTED PRIVATE KEY-----\nAAAA\n"
                                   "-----END ENCRYPTED PRIVATE KEY-----\n")
                          : detail::protectPrivateKey(other.key),
                      other.cert);
        }
        if (change == "certificate text in lower case")
        {
            const String sameKey = storedKey();
            String lower = pair.cert;
            handle->execQueryA(LOCATION, "delete from ClientSelfSignedCert", "wql");
            storePair(sameKey, lower.toLowerCase());
        }
        if (change == "renewed")
        {
            ASSERT_TRUE(renewSelfSignedCertIfDue(handle, 400));
        }
        if (change == "secret readable by others")
        {
            ASSERT_EQ(::chmod(root.file(SECRET).c_str(), 0644), 0);
        }
        if (change == "another secret") root.write(SECRET, std::string(64, 'A') + "\n", 0600);
        log->clear();

        if (c.fails)
        {
            EXPECT_THROW((void)keys.clientCertificate(), SSLException);
            EXPECT_TRUE(
                log->hasMessage("Could not instantiate key from clientCert stored in "
                                "repository."));
            EXPECT_TRUE(log->hasMessage("cannot be used; they are kept"));
            continue;
        }
        CertificateRef now = keys.clientCertificate();
        EXPECT_EQ(now->m_hexedCert, storedCert());
        OrvaneCertificate expected("expected");
        expected.initWithPrivateKey(detail::unprotectPrivateKey(storedKey()));
        EXPECT_EQ(EVP_PKEY_eq(now->m_privateKey, expected.m_privateKey), 1);
        EXPECT_EQ(now->m_keyText, expected.m_keyText);
        EXPECT_EQ(now->m_privateKey == first->m_privateKey, change == "none");
        EXPECT_EQ(now->m_cert == first->m_cert, change == "none");

        // The key still signs for its certificate once the others holding it are gone.
        const EVP_PKEY* const keyNow = now->m_privateKey;
        first = kept = now = CertificateRef();
        const CertificateRef again = load();
        EXPECT_EQ(again->m_privateKey, keyNow);
        OrvaneCertificate verifier("verifier");
        verifier.initWithCert(storedCert());
        const String text = "signed by the kept key";
        String signature;
        again->sign(text, signature, EVP_sha1());
        EXPECT_NO_THROW(verifier.verify(text, signature, EVP_sha1()));
    }
}

// A key that an earlier installation stored in plain PEM is read and then
// stored again in the protected form, with the same key and certificate;
// the fault was the plain form staying for good. When that rewrite fails
// (here: a secret that others may read), the pair read is used all the same
// and stays as it was.
TEST_F(ClientCert, APlainStoredKeyIsStoredAgainProtected)
{
    struct Case
    {
        unsigned secretMode;  // 0: no secret yet
        bool rewritten;
        const char* logged;
        base::ELogLevel level;
        const char* why;
    };
    const Case cases[] = {
        {0, true, "The stored client key was in plain form; it is now stored protected.",
         base::E_INFO_LEVEL, "the secret is made for it"},
        {0644, false, "The stored client key stays in plain form", base::E_ERROR_LEVEL,
         "a secret others may read is refused"},
    };
    const Pair pair = newPair();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        handle->execQueryA(LOCATION, "delete from ClientSelfSignedCert", "wql");
        ::unlink(root.file(SECRET).c_str());
        if (c.secretMode != 0) root.write(SECRET, std::string(64, 'D') + "\n", c.secretMode);
        storePair(pair.key, pair.cert);
        log->clear();

        const CertificateRef loaded = load();
        EXPECT_EQ(loaded->m_hexedCert, pair.cert);
        OrvaneCertificate earlier("earlier");
        earlier.initWithPrivateKey(pair.key);
        EXPECT_EQ(EVP_PKEY_eq(loaded->m_privateKey, earlier.m_privateKey), 1);
        EXPECT_TRUE(log->hasMessage(c.logged, c.level)) << c.logged;
        ASSERT_EQ(stored(CLIENT_CERT_CLASS).size(), 1u);
        EXPECT_EQ(storedCert(), pair.cert);
        const String key = storedKey();
        EXPECT_EQ(detail::isProtectedPrivateKey(key), c.rewritten);
        if (!c.rewritten)
        {
            EXPECT_EQ(key, pair.key);
            continue;
        }

        // The stored key opens with the secret to the very key read.
        OrvaneCertificate back("back");
        back.initWithPrivateKey(detail::unprotectPrivateKey(key));
        EXPECT_EQ(EVP_PKEY_eq(back.m_privateKey, earlier.m_privateKey), 1);
        log->clear();
        (void)load();
        EXPECT_FALSE(log->hasMessage("stored protected")) << "done once";
        EXPECT_EQ(storedKey(), key);
    }
}

// Several stored pairs (an interrupted replacement, a restored backup): one
// is chosen, the same on every call, and the others are removed; when none
// is usable, one new pair replaces them all.
// Guards against: every call making one more pair, so the client signed
// with a different certificate each time (3, 4, 5 instances).
TEST_F(ClientCert, SeveralStoredPairsLeaveOneStableIdentity)
{
    const Pair a = newPair();
    const Pair b = newPair();
    storePair(detail::protectPrivateKey(a.key), a.cert);
    storePair(detail::protectPrivateKey(b.key), b.cert);
    const String chosen = load()->m_hexedCert;
    EXPECT_TRUE(chosen == a.cert || chosen == b.cert);
    EXPECT_EQ(stored(CLIENT_CERT_CLASS).size(), 1u);
    EXPECT_TRUE(log->hasMessage("Several client key pairs are stored"));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(load()->m_hexedCert, chosen);
    }
    EXPECT_EQ(stored(CLIENT_CERT_CLASS).size(), 1u);

    // None usable (each key belongs to the other certificate): nothing is
    // made and nothing deleted; the caller gets the error.
    OrvaneKovo::deleteSelfSignedCert(handle);
    const Pair c = newPair();
    const Pair d = newPair();
    storePair(detail::protectPrivateKey(c.key), d.cert);
    storePair(detail::protectPrivateKey(d.key), c.cert);
    EXPECT_THROW((void)load(), SSLException) << "which one the site knows is unclear";
    EXPECT_EQ(stored(CLIENT_CERT_CLASS).size(), 2u) << "nothing made, nothing deleted";
}

// A secret that others could read, or a link in its place, is refused: the
// key is not stored under it.
TEST_F(ClientCert, AnUnsafeSecretIsRefused)
{
    root.write(SECRET, std::string(64, 'B') + "\n", 0644);
    CertificateRef cert;
    EXPECT_THROW(getSelfSignedCert(handle, cert), SSLException);
    EXPECT_TRUE(stored(CLIENT_CERT_CLASS).empty());

    ::unlink(root.file(SECRET).c_str());
    root.write("elsewhere", std::string(64, 'C') + "\n", 0600);
    root.symlink(SECRET, root.file("elsewhere"));
    cert = CertificateRef();
    EXPECT_THROW(getSelfSignedCert(handle, cert), SSLException);
    EXPECT_TRUE(stored(CLIENT_CERT_CLASS).empty());
}

TEST_F(ClientCert, HaveAndDelete)
{
    EXPECT_FALSE(haveSelfSignedCert(handle));
    EXPECT_TRUE(deleteSelfSignedCert(handle)) << "nothing to delete is success";
    load();
    EXPECT_TRUE(haveSelfSignedCert(handle));
    EXPECT_TRUE(deleteSelfSignedCert(handle));
    EXPECT_FALSE(haveSelfSignedCert(handle));
    const CertificateRef fresh = load();
    EXPECT_NE(fresh->m_privateKey, nullptr);

    handle->execQueryA(LOCATION, "delete from ClientSelfSignedCert", "wql");
    handle->deleteClass(LOCATION, CLIENT_CERT_CLASS);
    EXPECT_FALSE(haveSelfSignedCert(handle));
    EXPECT_FALSE(deleteSelfSignedCert(handle));
    EXPECT_TRUE(log->hasMessage("Could not delete certificates:"));
}

// The two blob kinds of one key differ in the algorithm id alone, and the
// first call makes the pair the second one reads.
TEST_F(ClientCert, BlobsAndHexCertificateOfTheOnePair)
{
    const String signature = getClientCertificateBlob(handle, OrvaneCertificate::SignatureKeyBlob);
    const String exchange = getClientCertificateBlob(handle, OrvaneCertificate::KeyExchangeBlob);
    ASSERT_EQ(signature.length(), exchange.length());
    EXPECT_EQ(signature.substring(0, 8), "06020000");
    EXPECT_EQ(signature.substring(8, 8), "00240000");
    EXPECT_EQ(exchange.substring(8, 8), "00A40000");
    EXPECT_EQ(signature.substring(16), exchange.substring(16));
    EXPECT_EQ(getHexedClientCertificate(handle), storedCert());
    EXPECT_EQ(stored(CLIENT_CERT_CLASS).size(), 1u);
}

// Concurrent first callers in one process get the one pair that is stored.
TEST_F(ClientCert, ConcurrentFirstCallersShareOnePair)
{
    std::vector<String> certs(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < certs.size(); ++i)
        threads.emplace_back([&, i] { certs[i] = load()->m_hexedCert; });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(std::set<String>(certs.begin(), certs.end()).size(), 1u);
    ASSERT_EQ(stored(CLIENT_CERT_CLASS).size(), 1u);
    EXPECT_EQ(storedCert(), certs[0]);
}

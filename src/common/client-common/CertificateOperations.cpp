/*
 * Keeps the client's own key pair and the management point's certificate records in the CIM
 * repository. The client half runs through getSelfSignedCert, which loads the stored pair or makes
 * one when none is stored; the hex, blob and renewal calls start from it, and selfSignedMutex
 * guards the pair kept in memory. The management point half runs through getMPCertificates, which
 * tries the repository, then Active Directory, then HTTP, and stores what the last two give.
 * Certificates fetched over HTTP are checked, starting from the Trusted Root Key, before they are
 * stored.
 */
#include "client-common/CertificateOperations.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/HexText.h"
#include "client-common/KovoConfig.h"
#include "client-common/MPExceptions.h"
#include "client-common/MPResponseValidator.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/TRKOperations.h"
#include "client-common/detail/ClientKeyProtection.h"
#include "client-common/detail/Now.h"
#include "software/OrvaneGlentUtils.h"
#include "text/CIMPropertyHelpers.h"
#include "text/OrvaneTextOperations.h"
#include "text/OrvaneXMLOperations.h"
#include "text/RegularExpression.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
// Built on first use; C++ makes the initialisation of a local static thread-safe, so callers need
// no lock.
const base::Logger& logger()
{
    static const base::Logger log("wex.common.certoperations");
    return log;
}

// A String rather than a character pointer, so that PREFIX + "text" joins the two; plain literals
// cannot be added.
const String PREFIX = "CertOperations: ";
const char* const WQL = "wql";
const char* const CLIENT_CERT_NAME = "Client's Self-Signed Certificate";
const char* const VERIFICATION_NAME = "Management Point Verification Certificate";
const char* const DECRYPTION_NAME = "Management Point Decryption Certificate";

// The class name goes into the query as it stands, so pass one of the class name constants.
String selectAll(const char* className) { return String("select * from ") + className; }

// Guards openedPair and the load-or-make sequence of getSelfSignedCert. It is not recursive: the
// helpers that run under it (keepOnePair, loadStoredPair, makeAndStorePair) do not take it, and
// code that holds it must not call getSelfSignedCert.
std::mutex& selfSignedMutex()
{
    static std::mutex m;
    return m;
}

// A pair is usable when it can sign and its key belongs to its certificate.
bool usablePair(const OrvaneCertificate& cert)
{
    // A null m_cert means there is no parsed certificate to compare with, and both halves of the
    // key are then enough. X509_check_private_key gives 1 only for a match, so its other results
    // count as unusable.
    if (cert.m_publicKey == nullptr || cert.m_privateKey == nullptr) return false;
    return cert.m_cert == nullptr || X509_check_private_key(cert.m_cert, cert.m_privateKey) == 1;
}

// The client's pair last loaded from the repository, so that every message
// does not decrypt and parse the same stored pair again (the key derivation
// and the parses cost milliseconds). It serves only the very texts it was
// loaded from (a protected key and its certificate), under the very secret
// (by its fingerprint); any other texts or secret load the stored pair
// again, and what that gives replaces it. It holds the key and certificate
// objects, never the plain key text. Guarded by selfSignedMutex.
struct OpenedPair
{
    // The two texts are compared as the repository holds them, still protected, so a hit needs no
    // decryption.
    String storedKey;
    String storedCert;
    std::string secret;
    std::unique_ptr<OrvaneCertificate> pair;

    // All four members go together: texts or a fingerprint left without their pair would describe
    // something no longer held.
    void clear()
    {
        pair.reset();
        storedKey = String();
        storedCert = String();
        secret.clear();
    }
};

// Call with selfSignedMutex held, and hold it as long as the reference is in use; the object is
// shared by the whole process.
OpenedPair& openedPair()
{
    // OpenSSL is set up before the pair exists, so that its clean-up at exit
    // comes after the pair is freed.
    static const bool ready = OPENSSL_init_crypto(0, nullptr) == 1;
    static OpenedPair opened;
    (void)ready;
    return opened;
}

// The fingerprint of the secret as it is now; empty when it cannot be read
// (the load that follows then reports why).
std::string currentSecret()
{
    try
    {
        return detail::secretFingerprint();
    }
    catch (const SSLException&)
    {
        // loadStoredPair takes an empty result as "do not keep": it neither compares nor files a
        // pair under it, so two unreadable secrets never count as the same one.
        return std::string();
    }
}

// usePair: cert filled from the kept pair as loading its texts would fill
// it (the key text written out again from the key).
void usePair(const OrvaneCertificate& kept, OrvaneCertificate& cert)
{
    cert.m_keyText = detail::plainPrivateKeyText(kept.m_privateKey);
    // The new reference is taken before the old key is released. If both pointers name the same
    // key object, the other order could free it before it is shared.
    EVP_PKEY_up_ref(kept.m_privateKey);
    EVP_PKEY_free(cert.m_privateKey);
    cert.m_privateKey = kept.m_privateKey;
    // A cert that already has a public key gets only the hex text, the same choice loadStoredPair
    // makes when it loads the texts.
    if (cert.m_publicKey != nullptr)
        cert.m_hexedCert = kept.m_hexedCert;
    else
        cert.shareCertificate(kept);
}

// loadStoredPair: the stored pair into cert; errors are logged and leave
// cert without a usable pair. With opened (selfSignedMutex held), a pair
// loaded before from the same texts under the same secret is used, and a
// newly loaded usable one is kept for the next call.
void loadStoredPair(const wbem::CIMInstance& stored, OrvaneCertificate& cert,
                    OpenedPair* opened = nullptr)
{
    try
    {
        // Each half is loaded only if its text is not empty. This function does not judge the
        // result; callers test it with usablePair.
        const String key = TOVIKNS2::getProperty(stored, "PrivateKey", String());
        const String hexCert = TOVIKNS2::getProperty(stored, "Certificate", String());
        // A plain key is stored protected once read: it is never kept.
        const bool keep = opened != nullptr && detail::isProtectedPrivateKey(key) &&
                          !hexCert.empty() && cert.m_publicKey == nullptr;
        // The fingerprint is read only when the pair could be kept, so chooseStoredPair, which
        // passes no opened, skips that work.
        const std::string secret = keep ? currentSecret() : std::string();
        // With a fresh cert each time and no failures, a plain stored key gets here on the third
        // call: the first loads it and getSelfSignedCert stores it protected, the second loads the
        // protected text and keeps the pair, the third finds texts and secret equal and uses the
        // kept pair.
        if (keep && !secret.empty() && opened->pair && opened->secret == secret &&
            opened->storedKey == key && opened->storedCert == hexCert)
        {
            usePair(*opened->pair, cert);
            return;
        }
        // The old pair is dropped before the load is tried, so a load that throws leaves nothing
        // kept for texts that are no longer the stored ones.
        if (opened != nullptr) opened->clear();
        if (!key.empty()) cert.initWithPrivateKey(detail::unprotectPrivateKey(key));
        if (!hexCert.empty())
        {
            // With a public key already in cert the certificate text is only recorded; otherwise
            // initWithCert reads the certificate from it.
            if (cert.m_publicKey != nullptr)
                cert.m_hexedCert = hexCert;
            else
                cert.initWithCert(hexCert);
        }
        // Kept only when usable and the secret did not change meanwhile.
        if (!keep || secret.empty() || !usablePair(cert) || currentSecret() != secret) return;
        // The kept pair is a separate object with its own reference to the key, so it stays valid
        // after the caller's cert is gone. Its m_keyText is not set here, which is why usePair
        // writes the text again from the key.
        auto pair = std::make_unique<OrvaneCertificate>(CLIENT_CERT_NAME);
        pair->shareCertificate(cert);
        EVP_PKEY_up_ref(cert.m_privateKey);
        pair->m_privateKey = cert.m_privateKey;
        opened->pair = std::move(pair);
        opened->storedKey = key;
        opened->storedCert = hexCert;
        opened->secret = secret;
    }
    catch (const SSLException& e)
    {
        BASE_LOG_ERROR(logger(), PREFIX + Format("Could not instantiate key from clientCert stored "
                                                 "in repository.\nError: %1",
                                                 e.getMessage()));
    }
    catch (const wbem::CIMException& e)
    {
        BASE_LOG_ERROR(logger(), PREFIX + Format("CIM Exception converting stored clientCert to a "
                                                 "String.\nError: %1",
                                                 e));
    }
}

// protectPlainStoredKey: an earlier installation stored the key in plain
// PEM; once it has been read, the same key is stored again in the protected
// form, the certificate left as it is. A failure leaves the plain form in
// place: the pair read is used all the same.
void protectPlainStoredKey(const wbem::CIMOMHandleIFCRef& cimom, const wbem::CIMInstance& stored)
{
    try
    {
        // An empty or already protected key ends the call after one property read, so
        // getSelfSignedCert can run this each time without writing to the repository.
        const String key = TOVIKNS2::getProperty(stored, "PrivateKey", String());
        if (key.empty() || detail::isProtectedPrivateKey(key)) return;
        // Works on a copy, so the caller's instance keeps the text it was read with.
        wbem::CIMInstance inst = stored;
        TOVIKNS2::setProperty(inst, "PrivateKey", detail::protectPrivateKey(key));
        const StringArray only{"PrivateKey"};
        // The property list names PrivateKey alone, so the other values in inst are not written
        // back.
        cimom->modifyInstance(LOCATION_SERVICES_NS, inst, wbem::WBEMFlags::E_INCLUDE_QUALIFIERS,
                              &only);
        BASE_LOG_INFO(logger(), PREFIX +
                                    "The stored client key was in plain form; it is now "
                                    "stored protected.");
    }
    catch (const base::Exception& e)
    {
        // The catch is wider than the ones in loadStoredPair, because a failure of this extra step
        // must not fail a call whose pair is already loaded.
        BASE_LOG_ERROR(logger(), PREFIX + Format("The stored client key stays in plain form: it "
                                                 "could not be stored protected.\nError: %1",
                                                 e.getMessage()));
    }
}

// chooseStoredPair: of several stored pairs, the one to keep: a usable pair
// whose certificate is still valid, the newest by its start of validity
// (ties: the larger certificate text, so every call chooses the same one);
// stored.size() when none qualifies.
std::size_t chooseStoredPair(const wbem::CIMInstanceArray& stored)
{
    // stored.size() is not a valid index, so it can stand for "no choice"; a caller has to test
    // for it before indexing.
    std::size_t best = stored.size();
    X509* bestCert = nullptr;
    String bestText;
    for (std::size_t i = 0; i < stored.size(); ++i)
    {
        // Loaded without an opened argument, so trying several candidates does not disturb the
        // pair kept in memory.
        OrvaneCertificate pair(CLIENT_CERT_NAME);
        loadStoredPair(stored[i], pair);
        const String text = TOVIKNS2::getProperty(stored[i], "Certificate", String());
        if (!usablePair(pair) || text.empty()) continue;
        // The certificate is parsed again by itself because pair may hold only its text:
        // loadStoredPair does not parse it when a public key is already set. The dates below are
        // read from this object.
        OrvaneCertificate certOnly(CLIENT_CERT_NAME);
        try
        {
            certOnly.initWithCert(text);
        }
        catch (const SSLException&)
        {
            continue;
        }
        // X509_cmp_current_time gives 1 for a time still ahead, -1 for one that has come and 0 for
        // one it cannot read; the last two are both left out.
        if (X509_cmp_current_time(X509_get0_notAfter(certOnly.m_cert)) <= 0) continue;
        // The first candidate gets 1 and wins outright. After that the later start wins: starts of
        // 1 March, 1 May and 1 April set best to 0, then to 1, and leave it at 1. The error result
        // -2 is neither above 0 nor equal to it, so such a candidate loses.
        const int order = bestCert == nullptr
                              ? 1
                              : ASN1_TIME_compare(X509_get0_notBefore(certOnly.m_cert),
                                                  X509_get0_notBefore(bestCert));
        if (order > 0 || (order == 0 && text > bestText))
        {
            X509_free(bestCert);
            // A duplicate is needed because certOnly goes out of scope with this pass of the loop.
            // bestCert is owned here: it is freed before each replacement and once after the loop,
            // and X509_free accepts null.
            bestCert = X509_dup(certOnly.m_cert);
            bestText = text;
            best = i;
        }
    }
    X509_free(bestCert);
    return best;
}

// keepOnePair: several stored pairs gave a new identity on every call; the
// chosen one stays, the others are removed (logged), and its index among
// what stays (0) is returned; stored.size() when none was usable (then all
// are kept: the caller gets the error and nothing is replaced).
void keepOnePair(const wbem::CIMOMHandleIFCRef& cimom, wbem::CIMInstanceArray& stored)
{
    const std::size_t best = chooseStoredPair(stored);
    // Leaving stored at its old size is what takes getSelfSignedCert past its single-pair load and
    // on to its error.
    if (best == stored.size()) return;
    for (std::size_t i = 0; i < stored.size(); ++i)
    {
        if (i == best) continue;
        BASE_LOG_INFO(logger(), PREFIX +
                                    "Several client key pairs are stored; one that is "
                                    "older or unusable is removed.");
        cimom->deleteInstance(LOCATION_SERVICES_NS,
                              wbem::CIMObjectPath(LOCATION_SERVICES_NS, stored[i]));
    }
    // Shrinks the array to the survivor, so its size is 1 and getSelfSignedCert goes on as if a
    // single pair had been stored.
    stored = wbem::CIMInstanceArray{stored[best]};
}

// Makes a new pair in cert and puts it in place of the stored ones. Call it with selfSignedMutex
// held, since it clears openedPair. The key is made and protected before the first delete, so a
// failure in either leaves the stored pairs as they were.
void makeAndStorePair(const wbem::CIMOMHandleIFCRef& cimom, OrvaneCertificate& cert)
{
    // The pair kept for the stored texts goes with them.
    openedPair().clear();
    cert.initWithNewCert(TOVIKNS2::getMyHostname());
    wbem::CIMInstance inst(CLIENT_CERT_CLASS);
    TOVIKNS2::setProperty(inst, "Certificate", cert.m_hexedCert);
    // The text logged is the instance without its key.
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Attempting to store clientCert out to repository: %1",
                                             inst.toString()));
    TOVIKNS2::setProperty(inst, "PrivateKey", detail::protectPrivateKey(cert.m_keyText));
    // Finds nothing when getSelfSignedCert calls, and the expiring pair when
    // renewSelfSignedCertIfDue does.
    const wbem::CIMInstanceArray existing =
        cimom->execQueryA(LOCATION_SERVICES_NS, selectAll(CLIENT_CERT_CLASS), WQL);
    if (existing.empty())
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Creating new clientCert instance.");
    }
    // The new pair replaces every stored one: one identity at a time.
    for (const wbem::CIMInstance& old : existing)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Updating existing clientCert instance.");
        cimom->deleteInstance(LOCATION_SERVICES_NS, wbem::CIMObjectPath(LOCATION_SERVICES_NS, old));
    }
    cimom->createInstance(LOCATION_SERVICES_NS, inst);
    BASE_LOG_DEBUG(logger(), PREFIX + "New clientCert stored.");
}
}  // namespace

// Gives the client's identity in cert, which is allocated when the reference is null. With nothing
// stored a pair is made and stored, one stored pair is loaded, and several are first reduced by
// keepOnePair. Stored pairs that cannot be used end in an SSLException.
void getSelfSignedCert(const wbem::CIMOMHandleIFCRef& cimom, CertificateRef& cert)
{
    if (!cert) cert = CertificateRef(new OrvaneCertificate(CLIENT_CERT_NAME));
    // One process makes one pair: a second caller waits and loads it.
    const std::lock_guard<std::mutex> lock(selfSignedMutex());
    wbem::CIMInstanceArray stored =
        cimom->execQueryA(LOCATION_SERVICES_NS, selectAll(CLIENT_CERT_CLASS), WQL);
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Found %1 self-signed certificates.", stored.size()));
    // Has to come before the test for a single pair, because it can bring stored down to one.
    if (stored.size() > 1) keepOnePair(cimom, stored);
    if (stored.size() == 1) loadStoredPair(stored[0], *cert, &openedPair());
    if (usablePair(*cert))
    {
        // cert can be usable because the caller passed in one that already was, whatever the
        // repository holds, so the size is tested again before stored[0] is touched.
        if (stored.size() == 1) protectPlainStoredKey(cimom, stored[0]);
        return;
    }
    // Two ways lead here: a single record that did not load into a usable pair, or several of
    // which chooseStoredPair accepted none.
    if (!stored.empty())
    {
        // A load can fail for a passing reason (a secret not readable yet, a
        // broken read); the stored pair is the one the site registered, so it
        // is never replaced because of that: the caller gets the error.
        BASE_LOG_ERROR(logger(), PREFIX + Format("The %1 stored client certificate(s) cannot be "
                                                 "used; they are kept and nothing is made.",
                                                 stored.size()));
        BASE_THROW(SSLException, "The stored client certificate cannot be used; it is kept");
    }
    // Reached only when nothing is stored and the caller brought no usable pair.
    makeAndStorePair(cimom, *cert);
}

// Replaces the pair when its certificate ends within daysBefore days, and tells whether it did.
// With nothing stored, getSelfSignedCert first makes a pair, which is then held to the same test.
bool renewSelfSignedCertIfDue(const wbem::CIMOMHandleIFCRef& cimom, int daysBefore)
{
    CertificateRef cert;
    // Called before the lock below is taken, because getSelfSignedCert locks the same mutex and
    // would otherwise wait for its own thread.
    getSelfSignedCert(cimom, cert);
    OrvaneCertificate certOnly(CLIENT_CERT_NAME);
    // The date test needs a parsed certificate, and cert may hold only the text of one.
    certOnly.initWithCert(cert->m_hexedCert);
    // The limit is the current time plus the days in seconds: 30 days add 30 * 24 * 3600 =
    // 2592000. A certificate that ends in 45 days ends after the limit and gives false; one that
    // ends in 20 days goes on to the replacement.
    std::time_t due = OrvaneKovo::detail::currentTime().get() + std::time_t(daysBefore) * 24 * 3600;
    // X509_cmp_time gives 0 for a time it cannot read, so such a certificate counts as due.
    if (X509_cmp_time(X509_get0_notAfter(certOnly.m_cert), &due) > 0) return false;
    const std::lock_guard<std::mutex> lock(selfSignedMutex());
    BASE_LOG_INFO(logger(), PREFIX + Format("The client certificate expires within %1 days; a new "
                                            "key pair and certificate replace it.",
                                            daysBefore));
    // A separate object, so the new key is not mixed with the old one loaded into cert.
    OrvaneCertificate fresh(CLIENT_CERT_NAME);
    makeAndStorePair(cimom, fresh);
    return true;
}

// Asks only whether a record exists; the pair is not loaded, so true does not mean that it is
// usable. A query that fails with a CIMException gives false as well. Unlike getSelfSignedCert it
// never makes a pair.
bool haveSelfSignedCert(const wbem::CIMOMHandleIFCRef& cimom)
{
    BASE_LOG_DEBUG(logger(), PREFIX + "Checking repository for a client self-signed certificate");
    try
    {
        const wbem::CIMInstanceArray stored = cimom->execQueryA(
            LOCATION_SERVICES_NS, Format("select * from %1", CLIENT_CERT_CLASS), WQL);
        if (stored.empty())
        {
            BASE_LOG_DEBUG(logger(), PREFIX + "No self-signed certificates found.");
            return false;
        }
        BASE_LOG_DEBUG(logger(), PREFIX + "Found a self-signed certificate.");
        return true;
    }
    catch (const wbem::CIMException& e)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Could not find self-signed certificate: %1", e));
        return false;
    }
}

// Drops the pair kept in memory as well as the stored ones. The client's identity goes with them:
// a later getSelfSignedCert that finds nothing stored makes a new one.
bool deleteSelfSignedCert(const wbem::CIMOMHandleIFCRef& cimom)
{
    BASE_LOG_DEBUG(logger(),
                   PREFIX + "Deleting any self-signed client certificates from the repository");
    {
        const std::lock_guard<std::mutex> lock(selfSignedMutex());
        openedPair().clear();
    }
    try
    {
        cimom->execQueryA(LOCATION_SERVICES_NS, Format("delete from %1", CLIENT_CERT_CLASS), WQL);
    }
    catch (const wbem::CIMException& e)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Could not delete certificates: %1", e));
        return false;
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Certificates successfully deleted");
    return true;
}

// More than a read: with nothing stored, getSelfSignedCert makes and stores a pair first. Its
// exceptions pass through to the caller.
String getHexedClientCertificate(const wbem::CIMOMHandleIFCRef& cimom)
{
    CertificateRef cert;
    getSelfSignedCert(cimom, cert);
    return cert->m_hexedCert;
}

// Takes the same way as getHexedClientCertificate, including the making of a missing pair, but
// writes as hex the blob form that type selects.
String getClientCertificateBlob(const wbem::CIMOMHandleIFCRef& cimom,
                                OrvaneCertificate::BlobTypes type)
{
    CertificateRef cert;
    getSelfSignedCert(cimom, cert);
    return hexifyData(cert->convertToBlob(type));
}

// ---------------------------------------------------------------------------
// Management point certificate records

void storeNewCerts(const wbem::CIMOMHandleIFCRef& cimom, const MPCerts& certs,
                   const String& siteCode)
{
    // The clock is read once, so the records of one set carry the same times.
    const base::DateTime now = detail::currentTime();
    // The stored set is replaced, not merged: a management point that is absent from certs loses
    // its record, and an empty certs leaves the class empty.
    cimom->execQueryA(LOCATION_SERVICES_NS, Format("delete from %1", MP_INFORMATION_CLASS), WQL);
    for (const MPSecurityData& record : certs)
    {
        // The verification certificate is required because its text is read below without another
        // test; the decryption certificate may be absent.
        if (!record.m_verificationCert)
            BASE_THROW(base::NULLReferenceException,
                       "A management point record without a verification certificate");
        wbem::CIMInstance inst(MP_INFORMATION_CLASS);
        TOVIKNS2::setProperty(inst, "MP", record.m_mpName);
        TOVIKNS2::setProperty(inst, "SiteCode", siteCode);
        TOVIKNS2::setProperty(inst, "MPLastRequestTime", now);
        TOVIKNS2::setProperty(inst, "MPLastUpdateTime", now);
        // Despite the property's name, this is the certificate's hex text, and
        // readCertsFromRepository hands it to initWithCert.
        TOVIKNS2::setProperty(inst, "Thumbprint1", record.m_verificationCert->m_hexedCert);
        // Reading tests Thumbprint2 with propertyHasValue, and a record with no value there is
        // taken as one without a decryption certificate.
        if (record.m_decryptionCert)
            TOVIKNS2::setProperty(inst, "Thumbprint2", record.m_decryptionCert->m_hexedCert);
        else
            TOVIKNS2::setProperty(inst, "Thumbprint2", wbem::CIMValue(wbem::CIMNULL));
        cimom->createInstance(LOCATION_SERVICES_NS, inst);
    }
}

// Loads the stored set whole or not at all. Records collect in a local list and reach certs only
// after the last one has decoded: if the second of three fails, the result is false and certs
// gains nothing, not even the first. On false, getMPCertificates obtains the set again.
bool readCertsFromRepository(const wbem::CIMOMHandleIFCRef& cimom, MPCerts& certs)
{
    try
    {
        const String query = selectAll(MP_INFORMATION_CLASS);
        BASE_LOG_DEBUG(logger(),
                       PREFIX + Format("Issuing query: %1, ns=%2", query, LOCATION_SERVICES_NS));
        const wbem::CIMInstanceArray stored = cimom->execQueryA(LOCATION_SERVICES_NS, query, WQL);
        BASE_LOG_DEBUG(logger(), PREFIX + "Query returned.");
        if (stored.empty()) return false;
        MPCerts read;
        for (const wbem::CIMInstance& inst : stored)
        {
            MPSecurityData record;
            const String name = TOVIKNS2::getProperty(inst, "MP", String());
            try
            {
                // Thrown to be caught just below, so a missing value takes the same way out as a
                // certificate that does not decode.
                if (!inst.propertyHasValue("Thumbprint1") || !inst.propertyHasValue("MP"))
                    BASE_THROW(SSLException, "the record has no verification certificate or name");
                record.m_verificationCert =
                    CertificateRef(new OrvaneCertificate(VERIFICATION_NAME));
                record.m_verificationCert->initWithCert(
                    TOVIKNS2::getProperty(inst, "Thumbprint1", String()));
                record.m_mpName = name;
                if (!inst.propertyHasValue("Thumbprint2"))
                {
                    BASE_LOG_DEBUG(logger(), PREFIX + Format("Stored certificate for %1 does not "
                                                             "contain a decryption certificate",
                                                             name));
                }
                else
                {
                    record.m_decryptionCert =
                        CertificateRef(new OrvaneCertificate(DECRYPTION_NAME));
                    record.m_decryptionCert->initWithCert(
                        TOVIKNS2::getProperty(inst, "Thumbprint2", String()));
                }
            }
            catch (const base::Exception& e)
            {
                // A record that no longer decodes would stop every later
                // exchange; the set is fetched again and replaces it.
                BASE_LOG_ERROR(logger(),
                               PREFIX + Format("The stored certificates for MP \"%1\" cannot be "
                                               "read; they will be obtained again. Error: %2",
                                               name, e.getMessage()));
                return false;
            }
            read.push_back(record);
        }
        // Appends, so entries the caller already had stay in front.
        for (const MPSecurityData& record : read) certs.push_back(record);
        return true;
    }
    catch (const base::DeadlockException&)
    {
        // Only a DeadlockException from the query turns into false; its other failures go to the
        // caller.
        BASE_LOG_ERROR(
            logger(), PREFIX + "Couldn't acquire read lock to read management point certificates.");
        return false;
    }
}

bool repositoryContainsCertificates(const wbem::CIMOMHandleIFCRef& cimom)
{
    BASE_LOG_DEBUG(logger(), PREFIX + "Checking for pre-downloaded certificates.");
    try
    {
        // Enumerates names and looks no further than the first, so true says that a record exists,
        // not that readCertsFromRepository can decode it. A CIMException is logged and ends as
        // false.
        wbem::CIMObjectPathEnumeration names =
            cimom->enumInstanceNamesE(LOCATION_SERVICES_NS, MP_INFORMATION_CLASS);
        if (names.hasMoreElements())
        {
            BASE_LOG_DEBUG(logger(), PREFIX + "Have at least one certificate.");
            return true;
        }
    }
    catch (const wbem::CIMException& e)
    {
        BASE_LOG_DEBUG(logger(),
                       PREFIX + Format("Ignored exception while checking for certificates: %1", e));
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Could not find any pre-downloaded certificates.");
    return false;
}

// ---------------------------------------------------------------------------
// Active Directory

namespace
{
bool checkDomainMember()
{
    String domain;
    if (!TOVIKNS2::get_glent_domain(domain))
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Machine is not joined to a domain.");
        return false;
    }
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Machine is joined to the domain \"%1\"", domain));
    return true;
}

// splitLine: the attribute name (before the first ":", as it stands) and
// the value (after it, trimmed); false without a ":".
bool splitLine(const String& line, String& name, String& value)
{
    // Only the first colon splits: "dn: CN=a:b" gives the name "dn" and the value "CN=a:b". A line
    // without a colon leaves both outs unchanged.
    const std::size_t colon = line.indexOf(':');
    if (colon == String::npos) return false;
    name = line.substring(0, colon);
    value = line.substring(colon + 1);
    value.trim();
    return true;
}

// Adds the codes of the sites whose assignment code is siteCode. A failed search is logged and
// adds nothing, and getMPCertsFromAD then accepts only siteCode itself.
void getAssignedSites(const String& siteCode, std::set<String>& sites)
{
    // siteCode passes through ldapFilterValue because parentheses and asterisks have a meaning of
    // their own in an LDAP filter.
    const StringArray args{"-u", "host/", "search",
                           Format("(&(objectclass=mSSMSSite)(mSSMSAssignmentSiteCode=%1))",
                                  TOVIKNS2::ldapFilterValue(siteCode)),
                           "mSSMSSiteCode"};
    StringArray output;
    if (!TOVIKNS2::runGlenttoolPrivileged(args, output))
    {
        TOVIKNS2::logGlenttoolFailure(
            logger(), PREFIX + Format("glenttool failed to retrieve assigned sites.  "
                                      "Output from glenttool: %1",
                                      TOVIKNS2::untokenize(output, "\n")));
        return;
    }
    for (const String& line : output)
    {
        const std::size_t colon = line.indexOf(':');
        if (colon == String::npos) continue;
        // Other attributes in the output are passed over, and the set drops a code that is listed
        // twice.
        if (line.substring(0, colon) != "mSSMSSiteCode") continue;
        String value = line.substring(colon + 1);
        value.trim();
        sites.insert(value);
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Found assigned site: %1", value));
    }
}

String joined(const std::set<String>& sites)
{
    StringArray list;
    for (const String& s : sites) list.push_back(s);
    return TOVIKNS2::untokenize(list, ",");
}
}  // namespace

// Reads the management points' entries from the directory and appends those that serve the wanted
// sites. No domain, a failed search and no match all return normally with nothing added;
// getMPCertificates sees from the unchanged size that it has to go on to HTTP.
void getMPCertsFromAD(MPCerts& certs, const String& siteCode)
{
    if (!checkDomainMember())
    {
        BASE_LOG_INFO(logger(), PREFIX + "computer is not joined to AD.");
        return;
    }
    BASE_LOG_DEBUG(logger(),
                   PREFIX + Format("Retrieving sites assigned to '%1' from AD", siteCode));
    std::set<String> assigned;
    getAssignedSites(siteCode, assigned);

    BASE_LOG_DEBUG(logger(), PREFIX + "Trying to get the MP certificates from AD");
    const StringArray args{"-u",
                           "host/",
                           "search",
                           "(objectclass=mSSMSManagementPoint)",
                           "serviceBindingInformation",
                           "mSSMSSiteCode",
                           "mSSMSMPName"};
    StringArray output;
    if (!TOVIKNS2::runGlenttoolPrivileged(args, output))
    {
        TOVIKNS2::logGlenttoolFailure(
            logger(), PREFIX + Format("glenttool failed to retrieve mp certificate(s).  "
                                      "Output from glenttool: %1",
                                      TOVIKNS2::untokenize(output, "\n")));
        return;
    }

    // These four collect one entry across several lines. After "dn: CN=x", "mSSMSMPName: mp1" and
    // "mSSMSSiteCode: AAA" the entry is still incomplete; "serviceBindingInformation: AA;BB" then
    // sets first to AA and second to BB, and the record is made on that line.
    String site, first, second, name;
    const TOVIKNS2::RegularExpression entryStart("^((distinguishedName)|(dn))$");
    for (const String& line : output)
    {
        String attribute, value;
        if (!splitLine(line, attribute, value))
        {
            BASE_LOG_DEBUG(logger(),
                           PREFIX + Format("Skipping unexpected glenttool output line: %1", line));
            continue;
        }
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Found AD entry for \"%1\" with value \"%2\"",
                                                 attribute, value));
        if (attribute.equalsIgnoreCase("serviceBindingInformation"))
        {
            // The value holds the verification certificate and, after a semicolon, the decryption
            // one. For "AA;BB" semi is 2, so first is "AA" and second is "BB"; a value without a
            // semicolon goes whole into first.
            const std::size_t semi = value.indexOf(';');
            if (semi != String::npos)
            {
                first = value.substring(0, semi);
                second = value.substring(semi + 1);
            }
            else
            {
                first = value;
            }
        }
        else if (attribute.equalsIgnoreCase("mSSMSMPName"))
        {
            name = value;
        }
        else if (attribute.equalsIgnoreCase("mSSMSSiteCode"))
        {
            site = value;
        }
        else if (entryStart.matches(attribute))
        {
            // A new entry begins, so values of one that never became complete are dropped and
            // cannot mix with the next.
            site = first = second = name = String();
        }
        else
        {
            BASE_LOG_DEBUG(logger(), PREFIX + Format("Unexpected glenttool output line: %1", line));
        }
        // The three required values may come in any order, and the line that brings the last one
        // completes the entry. second is not tested because the decryption certificate is
        // optional.
        if (name.empty() || first.empty() || site.empty()) continue;

        // With siteCode AAA, and AAB found by getAssignedSites, entries for AAA and AAB are taken
        // and one for AAC is skipped.
        if (site == siteCode || assigned.count(site) != 0)
        {
            try
            {
                MPSecurityData record;
                record.m_verificationCert =
                    CertificateRef(new OrvaneCertificate(VERIFICATION_NAME));
                record.m_verificationCert->initWithCert(first);
                if (second.empty())
                {
                    BASE_LOG_DEBUG(logger(),
                                   PREFIX + Format("No \";\" delimiter found for 2nd "
                                                   "hexed certificate.  1st hexed data: %1",
                                                   first));
                }
                else
                {
                    BASE_LOG_DEBUG(
                        logger(),
                        PREFIX + Format("Found suitable certificate(s):\n%1\n%2", first, second));
                    record.m_decryptionCert =
                        CertificateRef(new OrvaneCertificate(DECRYPTION_NAME));
                    record.m_decryptionCert->initWithCert(second);
                }
                record.m_mpName = name;
                // Comes after each certificate of the record has been decoded. An SSLException
                // before this point costs only this entry, and the loop goes on with the next.
                certs.push_back(record);
                BASE_LOG_DEBUG(logger(), PREFIX + Format("Successfuly stored certificates for MP "
                                                         "%1, Site %2",
                                                         name, site));
            }
            catch (const SSLException& e)
            {
                BASE_LOG_ERROR(
                    logger(), PREFIX + Format("Error attempting to initialize mp certificates with "
                                              "cert data 1: %1; cert data 2: %2.  Error: %3",
                                              first, second, e));
            }
        }
        else
        {
            BASE_LOG_DEBUG(logger(),
                           PREFIX + Format("Skipping certificate for %1.  It is listed for %2, but "
                                           "we need certificates for %3 or one in the set (%4)",
                                           name, site, siteCode, joined(assigned)));
        }
        // Cleared whether the entry was taken or skipped. Otherwise the three values would stay
        // set, and a further attribute line of the same entry would handle it a second time.
        site = first = second = name = String();
    }
}

// ---------------------------------------------------------------------------
// Acquisition

void getMPCertsOverHTTP(const wbem::CIMOMHandleIFCRef& cimom, MPCerts& certs,
                        const MPParametersRef& params)
{
    // Appends exactly one record or throws before adding any, which getMPCertificates relies on
    // when it takes the element at the old size. The signatures are only attached to the
    // certificates here; checking them is left to the caller.
    BASE_LOG_DEBUG(logger(), PREFIX +
                                 "Attempting to download certificate information from "
                                 "management point over HTTP.");
    // params may be null; the parameters then come from getMPParameters.
    const MPParametersRef mp = params ? params : getMPParameters(cimom);
    TOVIKNS2::HTTP::Response response =
        makeMPRequest(mp, "GET", "/SMS_MP/.sms_aut?MPCERT1", TOVIKNS2::MIME::ContentRef(),
                      base::Timeout::relative(60));
    const String text =
        getSimpleMPResponse(response, MPResponseValidatorRef(new NonvalidatingValidator));
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Response: %1.", text));
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(text);

    // Certificate1 is required and Certificate2 is not, but each one present must have a Signature
    // attribute, because the caller's checks work on it.
    const wbem::XMLNode first = TOVIKNS2::XMLNodeSearch(root, "MPCertificates.Certificate1");
    if (!first) BASE_THROW(SSLException, "Error downloading verification certicate over HTTP");
    MPSecurityData record;
    record.m_verificationCert = CertificateRef(new OrvaneCertificate(VERIFICATION_NAME));
    // trim takes off white space that the layout of the XML may put around the hex text.
    record.m_verificationCert->initWithCert(String(first.getText()).trim());
    const String firstSignature = first.getAttribute("Signature");
    if (firstSignature.empty())
        BASE_THROW(SSLException, "No signature associated with verification certificate.");
    record.m_verificationCert->setSignature(firstSignature);

    const wbem::XMLNode second = TOVIKNS2::XMLNodeSearch(root, "MPCertificates.Certificate2");
    if (!second)
    {
        BASE_LOG_DEBUG(logger(), PREFIX +
                                     "****WARNING**** No decryption certificate was supplied "
                                     "by the management point over HTTP.");
    }
    else
    {
        record.m_decryptionCert = CertificateRef(new OrvaneCertificate(DECRYPTION_NAME));
        record.m_decryptionCert->initWithCert(String(second.getText()).trim());
        const String secondSignature = second.getAttribute("Signature");
        if (secondSignature.empty())
            BASE_THROW(SSLException, "No signature associated with decryption certificate.");
        record.m_decryptionCert->setSignature(secondSignature);
    }
    // No name is read from the reply, so the record is named after the issuer of its certificate;
    // getMPCertsFromAD takes the name from the directory instead.
    record.m_mpName = record.m_verificationCert->getCertificateIssuer();
    certs.push_back(record);
}

void getMPCertificates(const wbem::CIMOMHandleIFCRef& cimom, MPCerts& certs,
                       const MPParametersRef& params)
{
    // A stored set that decodes ends the call here, without a look at the configuration, the
    // directory or the network.
    if (readCertsFromRepository(cimom, certs))
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Successfully read MP certs from repository");
        return;
    }
    BASE_LOG_DEBUG(
        logger(),
        PREFIX + "Failed to retrieve certs from repository.  Attempting to retrieve them.");
    BASE_LOG_DEBUG(logger(), PREFIX + "Got 0 instances from repository.  Loading config file.");
    try
    {
        loadConfigFile();
        const String siteCode = getConfigItem("wexcm.site_code");
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Got %1 for site code.  Trying AD...", siteCode));
        // The old size tells whether the directory gave anything, even when certs was not empty.
        // With 2 entries on entry and none added, the size is still 2, and the record downloaded
        // afterwards is certs[2].
        const std::size_t before = certs.size();
        getMPCertsFromAD(certs, siteCode);
        if (certs.size() == before)
        {
            BASE_LOG_DEBUG(logger(), PREFIX + "Active Directory based download failed.");
            CertificateRef trk(new OrvaneCertificate("Trusted Root Key"));
            bool newKey = false;
            getTRK(cimom, trk, siteCode, newKey, params);
            getMPCertsOverHTTP(cimom, certs, params);
            const MPSecurityData& downloaded = certs[before];
            // Applies only to a key that comes with a signature. It runs the other way round from
            // the next check: here the certificate checks the key, there the key checks the
            // certificate.
            if (!trk->m_signature.empty())
            {
                downloaded.m_verificationCert->verifyPKCS7(trk->m_keyBlob, trk->m_signature);
                BASE_LOG_DEBUG(
                    logger(),
                    PREFIX + "Trusted Root Key verified using Management Point Certificate.");
            }
            // This signature is checked over the hex text of the certificate, while the decryption
            // certificate below is checked over its DER bytes; the two forms cannot be exchanged.
            trk->verify(downloaded.m_verificationCert->m_hexedCert,
                        downloaded.m_verificationCert->m_signature, EVP_md5());
            if (!downloaded.m_decryptionCert)
            {
                BASE_LOG_DEBUG(logger(), PREFIX +
                                             "Not verifying encryption certificate for mp: "
                                             "unavailable.");
            }
            else
            {
                BASE_LOG_DEBUG(logger(), PREFIX + "Trying verifier on encrypter");
                // One step further along the chain: the root key vouches for the verification
                // certificate, and that certificate for the decryption one, so this has to follow
                // the check above.
                downloaded.m_verificationCert->verifyPKCS7(
                    downloaded.m_decryptionCert->m_certDER,
                    downloaded.m_decryptionCert->m_signature);
                BASE_LOG_DEBUG(logger(), PREFIX + "Tried verifier on encrypter");
            }
            // A new key becomes the anchor only now that the whole set it
            // vouches for has passed every check.
            if (newKey) storeNewTRK(cimom, trk, siteCode);
        }
        // Reached by the directory's records and by the downloaded one alike. The whole of certs
        // is stored, including entries the caller passed in.
        storeNewCerts(cimom, certs, siteCode);
    }
    catch (const base::DeadlockException&)
    {
        // The function still returns normally after this, so a caller has to look at certs to
        // learn whether any were obtained.
        BASE_LOG_ERROR(
            logger(),
            PREFIX + "Couldn't acquire write lock to read management point certificates.");
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Leaving getMPCertificates.");
}

}  // namespace OrvaneKovo

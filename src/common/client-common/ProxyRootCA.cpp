/*
 * Finds the root CA certificate used for TLS with the MP proxy and decides when a different one
 * may replace it. getRootCaCert asks three sources in turn: a configured file, the repository, and
 * a chain downloaded from the proxy. The downloaded reply is XML, which parseProxyResponse turns
 * into PEM strings, and the last of them is taken as the root. renewedRootCaCert downloads again
 * and accepts a different root only when the stored root's key vouches for it. Neither saves what
 * it downloads: the PEM text goes back to the caller, and saveRootCACertToRepository is a separate
 * step. A configured SHA-256 fingerprint is checked on each of these paths before a root is
 * returned.
 */
#include "client-common/detail/ProxyRootCA.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/CertificateOperations.h"
#include "client-common/KovoConfig.h"
#include "client-common/MPParameters.h"
#include "client-common/MPResponseValidator.h"
#include "client-common/OrvaneMPOperations.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/ConfigFile.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
const base::Logger& logger()
{
    static const base::Logger log("wex.common.mpparameters");
    return log;
}
const String PREFIX = "MPParameters: ";
const String CHAIN_FAILED = "Retrieval of the MP Proxy certificate chain failed: ";
const char* const CHAIN_PAGE = "/WEXCM_MP_Proxy/get_proxy_cert_chain.aspx";
}  // namespace

namespace MPParametersImpl
{
String base64ToPEMFormat(const String& base64)
{
    String pem = "-----BEGIN CERTIFICATE-----\n";
    std::size_t p = 0;
    // The strict comparison leaves the last 1 to 64 characters to the line below, so a length that
    // is a multiple of 64 gives no empty line. With 130 characters the loop writes two lines of 64
    // and the tail holds 2; with 128 it writes one line and the tail holds 64.
    for (; p + 64 < base64.length(); p += 64) pem += base64.substring(p, 64) + "\n";
    if (p < base64.length()) pem += base64.substring(p) + "\n";
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

// Keeps the order of the reply, on which both callers rely when they take the last entry as the
// root. One child with another name refuses the whole reply. A CertChain without children gives an
// empty array, not an exception, so the callers test for that themselves.
StringArray parseProxyResponse(const String& reply)
{
    if (reply.empty()) BASE_THROW(MPCertChainException, CHAIN_FAILED + "The response is empty.");
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(reply);
    if (root.getName() != "CertChain")
    {
        BASE_THROW(MPCertChainException,
                   CHAIN_FAILED + "Unable to parse the response, it's missing the CertChain tags.");
    }
    StringArray chain;
    for (wbem::XMLNode cert = root.getChild(); cert; cert = cert.getNext())
    {
        if (cert.getName() != "Cert")
        {
            BASE_THROW(MPCertChainException,
                       CHAIN_FAILED + "Unable to parse the response, it's missing the Cert tags.");
        }
        chain.push_back(base64ToPEMFormat(cert.getText()));
    }
    return chain;
}
}  // namespace MPParametersImpl

namespace detail
{
// The array owns its certificates. X509_free accepts null, so an empty slot does no harm.
X509ArrayCleanup::~X509ArrayCleanup()
{
    for (X509* c : certs) X509_free(c);
}

// Reads the first certificate in the text and hands it to the caller, who must free it; the
// functions below put it straight into an X509Ptr. Failure is always an exception, so the result
// is not null.
X509* pemStringToX509(const String& pem)
{
    // The BIO reads the string's own memory without copying it, so pem has to outlive it. It is
    // freed right after the read, before the result is tested, so that the throwing path does not
    // leak it.
    BIO* bio = BIO_new_mem_buf(pem.c_str(), static_cast<int>(pem.length()));
    if (bio == nullptr)
    {
        BASE_THROW(MPCertChainException, Format("Unable to allocate new memory for the BIO: %1",
                                                base::SSLCtxMgr::getOpenSSLErrorDescription()));
    }
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr)
    {
        BASE_THROW(MPCertChainException,
                   Format("Unable to read the PEM X509 certificate string: %1",
                          base::SSLCtxMgr::getOpenSSLErrorDescription()));
    }
    return cert;
}

// An empty result means either that no instance is stored or that its Cert property has no value;
// getRootCaCert treats both as nothing stored. Only the first instance is looked at, which is why
// saving removes the earlier ones.
String loadRootCACertFromRepository(const wbem::CIMOMHandleIFCRef& cimom)
{
    BASE_LOG_DEBUG3(logger(), PREFIX + "in loadRootCACertFromRepository");
    const wbem::CIMInstanceArray stored =
        cimom->enumInstancesA(LOCATION_SERVICES_NS, TRUSTED_PROXY_CERT_SIGNER_CLASS);
    if (stored.empty()) return String();
    return TOVIKNS2::getProperty(stored[0], "Cert", String());
}

// The query has no condition, so it deletes every instance of the class and not just the one that
// was loaded.
void removeRootCACertFromRepository(const wbem::CIMOMHandleIFCRef& cimom)
{
    cimom->execQueryA(LOCATION_SERVICES_NS,
                      Format("delete from %1", TRUSTED_PROXY_CERT_SIGNER_CLASS), "wql");
}

void saveRootCACertToRepository(const String& pem, const wbem::CIMOMHandleIFCRef& cimom)
{
    BASE_LOG_DEBUG(logger(), PREFIX + "Saving the root CA certificate to the repository.");
    // Deleting has to come first: afterwards it would remove the new instance as well, and without
    // it the loader could still pick an old one.
    removeRootCACertFromRepository(cimom);
    wbem::CIMInstance inst(TRUSTED_PROXY_CERT_SIGNER_CLASS);
    TOVIKNS2::setProperty(inst, "Cert", pem);
    cimom->createInstance(LOCATION_SERVICES_NS, inst);
}

// The repository handle is not used, which lets renewedRootCaCert pass an empty one. tlsOnly is
// handed on to getMPParameters.
StringArray downloadProxyCACertChain(const wbem::CIMOMHandleIFCRef&, const base::Timeout& timeout,
                                     bool tlsOnly)
{
    // Nothing is trusted yet: the chain is what tells the client which CA
    // signs the proxy. The handshake is not verified here (the peer check of
    // the host name still runs); the root only becomes trusted once a
    // connection verified with it has worked (getMPParameters).
    base::SSLOpts opts;
    opts.verifyMode = base::SSLOpts::VMODE_NONE;
    opts.verifyHostName = false;
    const MPParametersRef mp = getMPParameters(opts, tlsOnly, timeout);
    TOVIKNS2::HTTP::Response response =
        makeMPRequest(mp, "GET", CHAIN_PAGE, TOVIKNS2::MIME::ContentRef(), timeout);
    return MPParametersImpl::parseProxyResponse(
        getSimpleMPResponse(response, MPResponseValidatorRef(new NonvalidatingValidator)));
}

namespace
{
String fingerprintText(const unsigned char* md, unsigned int length)
{
    static const char* const HEX = "0123456789ABCDEF";
    String text;
    for (unsigned int i = 0; i < length; ++i)
    {
        if (i > 0) text += ":";
        // The high half of the byte is written first, so 0x3A becomes "3A", and the bytes 0x3A
        // 0x07 become "3A:07".
        text += String(HEX[md[i] >> 4]) + String(HEX[md[i] & 0x0f]);
    }
    return text;
}
}  // namespace

// A null certificate or a failed digest gives an empty text instead of an exception.
// checkConfiguredFingerprint then sees a mismatch, so a failed digest refuses the root when a
// fingerprint is configured.
String sha256Fingerprint(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (cert == nullptr || X509_digest(cert, EVP_sha256(), md, &length) != 1) return String();
    return fingerprintText(md, length);
}

String sha256Fingerprint(const std::vector<char>& bytes)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1)
        return String();
    return fingerprintText(md, length);
}

// Drops everything that is not a hex digit and raises the rest to upper case, so "3a:07" and "3A
// 07" both become "3A07" and can be compared as plain text.
String normalisedFingerprint(const String& text)
{
    String out;
    for (std::size_t i = 0; i < text.length(); ++i)
    {
        const char c = text[i];
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0)
            out += String(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

namespace
{
// The setting's value, "" when it is not set; a refused value throws
// (KovoLibraryException naming it), as does a file that cannot be read.
String configured(const char* key)
{
    String value = getConfigSetting(key).value_or(String());
    // A value of blanks alone becomes empty and so counts as not set.
    value.trim();
    return value;
}

// The whole file at path, read through the descriptor wbem::ConfigFile's
// rule checked (ConfigException naming it when refused or unreadable).
String readCheckedFile(const String& path)
{
    const int fd = wbem::ConfigFile::openChecked(path, "proxy CA file");
    std::string text;
    char buf[8192];
    for (;;)
    {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal may interrupt the read before any data has arrived; that is no error, and the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
        {
            // errno is saved before close, which may overwrite it. A count of 0 is the end of the
            // file and returns the text; only a negative count throws.
            const int err = errno;
            ::close(fd);
            if (n < 0)
                BASE_THROW_ERR(
                    wbem::ConfigException,
                    Format("cannot read the proxy CA file %1: %2", path, std::strerror(err))
                        .c_str(),
                    err);
            return String(text);
        }
        text.append(buf, static_cast<std::size_t>(n));
        // Tested after each block, so a file of exactly 1 MiB passes, and at most one 8192-byte
        // block beyond the limit is ever held in memory.
        if (text.size() > std::size_t{1024} * 1024)
        {
            ::close(fd);
            BASE_THROW(wbem::ConfigException,
                       Format("the proxy CA file %1 is larger than 1 MiB", path).c_str());
        }
    }
}

// Lets unique_ptr free the certificate on every way out, including the exceptions thrown by the
// fingerprint check.
struct X509Free
{
    void operator()(X509* c) const { X509_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// The configured fingerprint refuses every other root; "" when none is set.
void checkConfiguredFingerprint(X509* root)
{
    const String wanted = getConfigFingerprint(PROXY_CA_SHA256_KEY);
    if (wanted.empty()) return;
    const String fingerprint = sha256Fingerprint(root);
    if (normalisedFingerprint(fingerprint) != wanted)
    {
        const String text = Format(
            "The MP proxy's root CA (SHA-256 fingerprint %1) does not "
            "match the configured %2",
            fingerprint, PROXY_CA_SHA256_KEY);
        BASE_LOG_ERROR(logger(), PREFIX + text);
        BASE_THROW(MPCertChainException, text);
    }
}
}  // namespace

bool pinnedProxyRoot() { return !getConfigFingerprint(PROXY_CA_SHA256_KEY).empty(); }

// The values are read only for the exceptions that a refused setting raises. The CA file itself is
// not opened here.
void checkTrustSettings()
{
    (void)configured(PROXY_CA_FILE_KEY);
    (void)getConfigFingerprint(PROXY_CA_SHA256_KEY);
}

// haveStoredRootCA tells the caller where the root came from: true for the configured file and the
// repository, false for a fresh download. It is not set when an exception leaves the function.
String getRootCaCert(const wbem::CIMOMHandleIFCRef& cimom, const base::Timeout& timeout,
                     bool& haveStoredRootCA)
{
    const String caFile = configured(PROXY_CA_FILE_KEY);
    if (!caFile.empty())
    {
        // The site's own CA: nothing is downloaded or stored, and the client
        // never leaves TLS for plain HTTP.
        // A trust anchor, judged as the configuration that names it is:
        // only root may change it or what its name leads through.
        String pem = readCheckedFile(caFile);
        // Parsed here so that a file without a readable certificate fails at once; the caller gets
        // the text, not the parsed object.
        X509Ptr cert(pemStringToX509(pem));
        checkConfiguredFingerprint(cert.get());
        haveStoredRootCA = true;
        BASE_LOG_DEBUG(logger(),
                       PREFIX + Format("The root CA certificate is the configured %1.", caFile));
        return pem;
    }
    String stored = loadRootCACertFromRepository(cimom);
    if (!stored.empty())
    {
        try
        {
            X509Ptr cert(pemStringToX509(stored));
            // A negative result means that the end date has passed. The instance is then deleted,
            // and control leaves the try block and goes on to the download.
            if (X509_cmp_current_time(X509_get0_notAfter(cert.get())) < 0)
            {
                BASE_LOG_WARNING(logger(),
                                 PREFIX + Format("The stored root CA certificate (SHA-256 "
                                                 "fingerprint %1) has expired; a new one is "
                                                 "obtained from the proxy.",
                                                 sha256Fingerprint(cert.get())));
                removeRootCACertFromRepository(cimom);
            }
            else
            {
                // A mismatch throws the same exception type as unreadable PEM, so the handler
                // below removes the stored root in that case too, and the download follows.
                checkConfiguredFingerprint(cert.get());
                haveStoredRootCA = true;
                BASE_LOG_DEBUG(logger(),
                               PREFIX + "The root CA certificate was loaded from the repository.");
                return stored;
            }
        }
        catch (const MPCertChainException& e)
        {
            // Kept, it would refuse every TLS connection from now on.
            BASE_LOG_ERROR(logger(),
                           PREFIX + Format("The stored root CA certificate cannot be read "
                                           "and is removed: %1",
                                           e.getMessage()));
            removeRootCACertFromRepository(cimom);
        }
    }
    haveStoredRootCA = false;
    BASE_LOG_DEBUG(logger(), PREFIX +
                                 "The repository does not contain a root CA certificate, "
                                 "attempting to download it.");
    const StringArray chain = downloadProxyCACertChain(cimom, timeout);
    if (chain.empty())
        BASE_THROW(MPCertChainException, "Unable to download the MP Proxy CA cert chain.");
    BASE_LOG_DEBUG(logger(),
                   PREFIX + Format("Successfully downloaded the MP Proxy certificate chain "
                                   "(of length %1).",
                                   chain.size()));
    // The root is parsed and compared before it is returned, so a damaged or refused one ends in
    // an exception here and not in a later connection.
    X509Ptr root(pemStringToX509(chain.back()));
    checkConfiguredFingerprint(root.get());
    return chain.back();
}

// An empty result means that there is nothing to replace: no chain came, the root is unchanged, or
// the stored key does not vouch for the new one. Otherwise the new root's PEM is returned.
// Unreadable certificates and a fingerprint mismatch throw.
String renewedRootCaCert(const String& storedPem, const base::Timeout& timeout)
{
    const StringArray chain = downloadProxyCACertChain(wbem::CIMOMHandleIFCRef(), timeout, true);
    if (chain.empty()) return String();
    X509Ptr stored(pemStringToX509(storedPem));
    X509Ptr root(pemStringToX509(chain.back()));
    if (X509_cmp(root.get(), stored.get()) == 0) return String();  // nothing new
    // Anyone can copy the stored root into a chain: only a signature of its
    // key counts, on the new root itself or on a certificate in the chain
    // for the new root's key (a cross-certificate).
    EVP_PKEY* storedKey = X509_get0_pubkey(stored.get());
    const bool signedByStored = storedKey != nullptr && X509_verify(root.get(), storedKey) == 1;
    bool presentedWith = false;
    for (const String& pem : chain)
    {
        X509Ptr cert(pemStringToX509(pem));
        // Both conditions must hold for the same certificate. A proxy certificate signed by the
        // stored key does not count, as its own key differs from the new root's; a
        // cross-certificate has the new root's key and the stored key's signature. The chain
        // includes the root itself, so a root signed by the stored key sets this flag too.
        presentedWith =
            presentedWith ||
            (storedKey != nullptr && X509_verify(cert.get(), storedKey) == 1 &&
             EVP_PKEY_eq(X509_get0_pubkey(cert.get()), X509_get0_pubkey(root.get())) == 1);
    }
    // Failed signature checks leave entries in OpenSSL's error queue, where a later call on this
    // thread could mistake them for its own.
    ERR_clear_error();
    if (!presentedWith && !signedByStored)
    {
        BASE_LOG_ERROR(logger(),
                       PREFIX + Format("The MP proxy presents a root CA (SHA-256 fingerprint %1) "
                                       "that the stored one neither signed nor came with; it is "
                                       "not trusted.",
                                       sha256Fingerprint(root.get())));
        return String();
    }
    // The stored key's signature does not override the setting: with a fingerprint configured, a
    // renewed root that differs from it is refused by an exception.
    checkConfiguredFingerprint(root.get());
    BASE_LOG_WARNING(logger(),
                     PREFIX + Format("The MP proxy's root CA was renewed (SHA-256 fingerprint "
                                     "%1, %2 the stored one).",
                                     sha256Fingerprint(root.get()),
                                     signedByStored ? "signed by" : "presented together with"));
    return chain.back();
}
}  // namespace detail
}  // namespace OrvaneKovo

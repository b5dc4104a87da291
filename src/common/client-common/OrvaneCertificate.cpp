#include "client-common/OrvaneCertificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/HexText.h"
#include "client-common/MPExceptions.h"
#include "client-common/detail/Now.h"
#include "tovikcommon/SSLError.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(Verify)
BASE_DEFINE_EXCEPTION(Encrypt)

using base::Format;
using base::String;
using TOVIKNS2::getLastSSLError;

namespace
{
const base::Logger& logger()
{
    static const base::Logger log("wex.certificate");
    return log;
}

const String PREFIX = "OrvaneCertificate: ";

// One year less a day: the lifetime of the client's own certificate.
constexpr long NEW_CERT_LIFETIME_SECONDS = 31449600;

struct BioFree
{
    void operator()(BIO* b) const { BIO_free(b); }
};
struct Pkcs7Free
{
    void operator()(PKCS7* p) const { PKCS7_free(p); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct CipherCtxFree
{
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct PkeyFree
{
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct BnFree
{
    void operator()(BIGNUM* b) const { BN_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

const unsigned char* bytesOf(const std::vector<char>& v)
{
    return reinterpret_cast<const unsigned char*>(v.data());
}

String keyKind(const EVP_PKEY* key)
{
    switch (EVP_PKEY_get_base_id(key))
    {
        case EVP_PKEY_RSA:
            return "SHA1";
        case EVP_PKEY_DSA:
            return "DSA";
        default:
            return "Unsupported";
    }
}

// The bytes a memory BIO holds, embedded zero bytes included.
String bioContents(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    if (len <= 0 || data == nullptr)
    {
        return String();
    }
    return String(data, static_cast<std::size_t>(len));
}

BioPtr readOnlyBio(const void* data, std::size_t length)
{
    static const char empty = '\0';
    const void* p = length == 0 ? &empty : data;
    return BioPtr(BIO_new_mem_buf(p, static_cast<int>(length)));
}

// A big number as big-endian bytes, (bits + 7) / 8 of them.
std::vector<unsigned char> bnBytes(const BIGNUM* bn)
{
    std::vector<unsigned char> out(static_cast<std::size_t>(BN_num_bytes(bn)));
    if (!out.empty())
    {
        BN_bn2bin(bn, out.data());
    }
    return out;
}

constexpr unsigned char BLOB_PUBLICKEY = 0x06;
constexpr unsigned char BLOB_VERSION = 0x02;
constexpr std::size_t BLOB_HEADER = 20;

std::vector<char> rsaKeyToBlob(const EVP_PKEY* key, OrvaneCertificate::BlobTypes type)
{
    BASE_LOG_DEBUG(logger(), PREFIX + "Serializing rsa key.");
    BIGNUM* rawN = nullptr;
    BIGNUM* rawE = nullptr;
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
    {
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &rawN);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &rawE);
    }
    const BnPtr n(rawN);
    const BnPtr e(rawE);
    const std::vector<unsigned char> modulus = n ? bnBytes(n.get()) : std::vector<unsigned char>();
    const std::vector<unsigned char> exponent = e ? bnBytes(e.get()) : std::vector<unsigned char>();
    if (modulus.empty() || exponent.empty())
    {
        BASE_THROW(SSLException, Format("Invalid key.  SSL Error: %1", getLastSSLError()));
    }
    if (exponent.size() > 4)
    {
        BASE_THROW(
            SSLException,
            Format("Error: The exponent size for the rsa key is too large: %1.  Should be 4.",
                   exponent.size()));
    }
    std::vector<char> blob(BLOB_HEADER + modulus.size(), 0);
    blob[0] = static_cast<char>(BLOB_PUBLICKEY);
    blob[1] = static_cast<char>(BLOB_VERSION);
    unsigned algId = 0;
    if (type == OrvaneCertificate::SignatureKeyBlob)
    {
        algId = 0x2400;
    }
    else if (type == OrvaneCertificate::KeyExchangeBlob)
    {
        algId = 0xA400;
    }
    const unsigned bitLength = static_cast<unsigned>(modulus.size() * 8);
    for (int i = 0; i < 4; ++i)
    {
        blob[4 + i] = static_cast<char>((algId >> (8 * i)) & 0xFF);
        blob[12 + i] = static_cast<char>((bitLength >> (8 * i)) & 0xFF);
    }
    std::memcpy(&blob[8], "RSA1", 4);
    std::reverse_copy(exponent.begin(), exponent.end(), blob.begin() + 16);
    std::reverse_copy(modulus.begin(), modulus.end(), blob.begin() + BLOB_HEADER);
    return blob;
}

PkeyPtr publicKeyBlobToEVP(const std::vector<char>& blob)
{
    if (blob.size() < BLOB_HEADER)
    {
        return PkeyPtr();
    }
    if (static_cast<unsigned char>(blob[1]) != BLOB_VERSION)
    {
        BASE_LOG_ERROR(logger(),
                       PREFIX + Format("Improper blob version (%1)",
                                       static_cast<int>(static_cast<unsigned char>(blob[1]))));
        return PkeyPtr();
    }
    if (std::memcmp(&blob[8], "RSA1", 4) != 0)
    {
        BASE_LOG_ERROR(
            logger(),
            PREFIX + Format("Does not have an RSA magic number.  Found this instead: \"%1\"",
                            String(&blob[8], 4)));
        return PkeyPtr();
    }
    unsigned bitLength = 0;
    for (int i = 0; i < 4; ++i)
    {
        bitLength |= static_cast<unsigned>(static_cast<unsigned char>(blob[12 + i])) << (8 * i);
    }
    const std::size_t n = bitLength / 8;
    if (n == 0 || blob.size() - BLOB_HEADER < n)
    {
        return PkeyPtr();
    }
    std::vector<unsigned char> modulus(n);
    std::reverse_copy(bytesOf(blob) + BLOB_HEADER, bytesOf(blob) + BLOB_HEADER + n,
                      modulus.begin());
    unsigned char exponent[4];
    std::reverse_copy(bytesOf(blob) + 16, bytesOf(blob) + 20, exponent);
    const BnPtr bnN(BN_bin2bn(modulus.data(), static_cast<int>(n), nullptr));
    const BnPtr bnE(BN_bin2bn(exponent, 4, nullptr));
    if (!bnN || !bnE)
    {
        return PkeyPtr();
    }
    OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
    if (bld == nullptr)
    {
        return PkeyPtr();
    }
    OSSL_PARAM* params = nullptr;
    if (OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bnN.get()) == 1 &&
        OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bnE.get()) == 1)
    {
        params = OSSL_PARAM_BLD_to_param(bld);
    }
    OSSL_PARAM_BLD_free(bld);
    if (params == nullptr)
    {
        return PkeyPtr();
    }
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 ||
        EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
    {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    return PkeyPtr(key);
}

// The public half of a key in a key object of its own.
EVP_PKEY* publicCopy(EVP_PKEY* key)
{
    unsigned char* der = nullptr;
    const int len = i2d_PUBKEY(key, &der);
    if (len <= 0)
    {
        return nullptr;
    }
    const unsigned char* p = der;
    EVP_PKEY* copy = d2i_PUBKEY(nullptr, &p, len);
    OPENSSL_free(der);
    return copy;
}

void reverseInPlace(std::vector<char>& v) { std::reverse(v.begin(), v.end()); }

String describe(const String& prefix, const String& name) { return prefix + " " + name; }
}  // namespace

OrvaneCertificate::OrvaneCertificate(const String& name) : m_name(name) {}

OrvaneCertificate::~OrvaneCertificate()
{
    EVP_PKEY_free(m_publicKey);
    EVP_PKEY_free(m_privateKey);
    X509_free(m_cert);
    sk_X509_free(m_certStack);
    X509_STORE_free(m_certStore);
}

void OrvaneCertificate::initFromFile(const String& path)
{
    m_fileName = path;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
    {
        const int err = errno;
        BASE_THROW(SSLException, Format("Error opening %4 file: %1.  Error (#%2): %3", path, err,
                                        std::strerror(err), m_name));
    }
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (cert == nullptr)
    {
        BASE_THROW(SSLException,
                   Format("Error reading %2 from file.  Error = %1", getLastSSLError(), m_name));
    }
    X509_free(m_cert);
    m_cert = cert;
    EVP_PKEY* key = X509_get_pubkey(m_cert);
    if (key == nullptr)
    {
        BASE_THROW(SSLException, Format("Error extracting %2's Public Key.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    EVP_PKEY_free(m_publicKey);
    m_publicKey = key;
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Found public key for %2 of type: %1",
                                             keyKind(m_publicKey), m_name));
    setupCertStore();
}

void OrvaneCertificate::initWithCert(const String& hexText)
{
    m_hexedCert = hexText;
    m_certDER = dehexifyString(hexText);
    if (m_certDER.empty())
    {
        BASE_THROW(SSLException, Format("Failed to de-hexify the certificate data for %1", m_name));
    }
    const unsigned char* p = bytesOf(m_certDER);
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(m_certDER.size()));
    if (cert == nullptr)
    {
        getLastSSLError();
        BASE_THROW(SSLException, Format("Unable to convert hexed data to %1.", m_name));
    }
    X509_free(m_cert);
    m_cert = cert;
    BASE_LOG_DEBUG(
        logger(),
        PREFIX + Format("The %1 was successfully converted to an OpenSSL X509 structure.", m_name));
    EVP_PKEY* key = X509_get_pubkey(m_cert);
    if (key == nullptr)
    {
        getLastSSLError();
        BASE_THROW(SSLException, Format("Error extracting %1's Public Key.", m_name));
    }
    EVP_PKEY_free(m_publicKey);
    m_publicKey = key;
    if (X509_verify(m_cert, m_publicKey) == 1)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + Format("%1 is self-signed.", m_name));
    }
    getLastSSLError();  // a certificate signed by another key leaves an error behind
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Found public key of type: %1 for %2",
                                             keyKind(m_publicKey), m_name));
    setupCertStore();
}

void OrvaneCertificate::initWithPublicKey(const String& hexBlob)
{
    m_keyText = hexBlob;
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Attempting to convert %2's hexed key data: %1",
                                             hexBlob, m_name));
    m_keyBlob = dehexifyString(hexBlob);
    PkeyPtr key = publicKeyBlobToEVP(m_keyBlob);
    if (!key)
    {
        const String err = getLastSSLError();
        if (err.empty())
        {
            BASE_THROW(SSLException, Format("Hexed key data for %2: %1, could not be converted.",
                                            hexBlob, m_name));
        }
        BASE_THROW(SSLException,
                   Format("Hexed key data for %3: %1, could not be converted.  SSL Error: %2",
                          hexBlob, err, m_name));
    }
    EVP_PKEY_free(m_publicKey);
    m_publicKey = key.release();
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Found public key for %2 of type: %1",
                                             keyKind(m_publicKey), m_name));
}

void OrvaneCertificate::initWithPrivateKey(const String& pemText)
{
    m_keyText = pemText;
    const BioPtr bio = readOnlyBio(pemText.c_str(), pemText.length());
    // An empty pass phrase: an encrypted key fails here instead of falling to
    // OpenSSL's terminal prompt.
    static char noPassPhrase[] = "";
    EVP_PKEY* key =
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, noPassPhrase) : nullptr;
    if (key == nullptr)
    {
        const String err = getLastSSLError();
        String msg = Format("The key data of %1 could not be converted to a private key.", m_name);
        if (!err.empty())
        {
            msg += "  SSL Error: " + err;
        }
        BASE_THROW(SSLException, msg);
    }
    EVP_PKEY_free(m_privateKey);
    m_privateKey = key;
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Found private key for %2 of type: %1",
                                             keyKind(m_privateKey), m_name));
}

void OrvaneCertificate::initWithNewCert(const String& machineName)
{
    X509_free(m_cert);
    m_cert = X509_new();
    if (m_cert == nullptr)
    {
        BASE_THROW(SSLException, Format("Error creating new certificate for %2.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    EVP_PKEY* key = EVP_RSA_gen(1024);
    if (key == nullptr)
    {
        BASE_THROW(SSLException, Format("Error creating new private key bits for %2.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    EVP_PKEY_free(m_privateKey);
    m_privateKey = key;
    EVP_PKEY* pub = publicCopy(m_privateKey);
    if (pub == nullptr)
    {
        BASE_THROW(SSLException, Format("Error creating new public key for %2.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    EVP_PKEY_free(m_publicKey);
    m_publicKey = pub;
    if (X509_set_version(m_cert, 2) != 1)
    {
        BASE_THROW(SSLException, Format("Error setting version for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    std::time_t now = OrvaneKovo::detail::currentTime().get();
    if (ASN1_INTEGER_set(X509_get_serialNumber(m_cert), static_cast<long>(now)) != 1)
    {
        BASE_THROW(SSLException,
                   Format("Error setting serial number for %2 certificate.  Error = %1",
                          getLastSSLError(), m_name));
    }
    if (X509_time_adj_ex(X509_getm_notBefore(m_cert), 0, 0, &now) == nullptr)
    {
        BASE_THROW(SSLException, Format("Error setting start date for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    if (X509_time_adj_ex(X509_getm_notAfter(m_cert), 0, NEW_CERT_LIFETIME_SECONDS, &now) == nullptr)
    {
        BASE_THROW(SSLException, Format("Error setting ending date for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    X509_NAME* subject = X509_get_subject_name(m_cert);
    if (subject == nullptr)
    {
        BASE_THROW(SSLException,
                   Format("Error getting subject name out for %2 certificate.  Error = %1",
                          getLastSSLError(), m_name));
    }
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Orvane KOVO"), -1, -1,
                                   0) != 1)
    {
        BASE_THROW(SSLException,
                   Format("Error setting subject name for %2 certificate.  Error = %1",
                          getLastSSLError(), m_name));
    }
    if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(machineName.c_str()),
                                   static_cast<int>(machineName.length()), -1, 0) != 1)
    {
        BASE_THROW(SSLException,
                   Format("Error setting subject name's machine name (%3) for %2 certificate.  "
                          "Error = %1",
                          getLastSSLError(), m_name, machineName));
    }
    if (X509_set_issuer_name(m_cert, subject) != 1)
    {
        BASE_THROW(SSLException, Format("Error setting issuer name for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    if (X509_set_pubkey(m_cert, m_publicKey) != 1)
    {
        BASE_THROW(SSLException, Format("Error setting public key for %2 certificate.  Error = %1",
                                        getLastSSLError(), m_name));
    }
    if (X509_sign(m_cert, m_privateKey, EVP_sha1()) <= 0)
    {
        BASE_THROW(SSLException,
                   Format("Error signing %2 certificate.  Error = %1", getLastSSLError(), m_name));
    }
    certToHexedString();
    setupCertStore();

    const BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio)
    {
        BASE_THROW(SSLException,
                   Format("Could not allocate memory for private key of %1.", m_name));
    }
    if (PEM_write_bio_PrivateKey(bio.get(), m_privateKey, nullptr, nullptr, 0, nullptr, nullptr) !=
        1)
    {
        BASE_THROW(SSLException, Format("Could not serialize private key for %1.  Error: %2",
                                        m_name, getLastSSLError()));
    }
    const String pem = bioContents(bio.get());
    if (pem.empty())
    {
        BASE_THROW(SSLException,
                   Format("Could not get at serialized private key for %1.  Error: %2", m_name,
                          getLastSSLError()));
    }
    m_keyText = pem;
    if (X509_verify(m_cert, m_publicKey) != 1)
    {
        const String msg =
            Format("Failed to verify self-signed certificate: %1", getLastSSLError());
        BASE_LOG_ERROR(logger(), PREFIX + msg);
        BASE_THROW(SSLException, msg);
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Self signed certificate created and verified.");
}

void OrvaneCertificate::setupCertStore()
{
    // A certificate set again on this object replaces the one its stack and
    // store held, so its own signatures verify and the old one's do not.
    sk_X509_free(m_certStack);
    m_certStack = nullptr;
    X509_STORE_free(m_certStore);
    m_certStore = nullptr;
    if (m_cert == nullptr)
    {
        return;
    }
    m_certStack = sk_X509_new_null();
    if (m_certStack == nullptr)
    {
        BASE_LOG_ERROR(logger(), PREFIX + Format("Could Not Create Certificate Stack.  Error: %1",
                                                 getLastSSLError()));
        return;
    }
    sk_X509_push(m_certStack, m_cert);
    m_certStore = X509_STORE_new();
    if (m_certStore == nullptr)
    {
        BASE_LOG_ERROR(logger(), PREFIX + Format("Could Not Create Certificate Store.  Error: %1",
                                                 getLastSSLError()));
        return;
    }
    if (X509_STORE_add_cert(m_certStore, m_cert) != 1)
    {
        BASE_LOG_ERROR(logger(),
                       PREFIX + Format("Could Not Add Certificate to Certificate Store.  Error: %1",
                                       getLastSSLError()));
    }
}

void OrvaneCertificate::certToHexedString()
{
    if (m_cert == nullptr)
    {
        return;
    }
    if (logger().isDebugEnabled())
    {
        const bool selfSigned = m_publicKey != nullptr && X509_verify(m_cert, m_publicKey) == 1;
        getLastSSLError();
        BASE_LOG_DEBUG(logger(),
                       PREFIX + (selfSigned ? "Cert is self signed." : "Cert is not self signed."));
    }
    unsigned char* der = nullptr;
    const int len = i2d_X509(m_cert, &der);
    m_certDER.clear();
    if (len > 0)
    {
        m_certDER.assign(der, der + len);
    }
    OPENSSL_free(der);
    m_hexedCert = hexifyData(m_certDER);
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Leaving certToHex.  Certificate: %1", m_hexedCert));
}

String OrvaneCertificate::getCertificateIssuer() const
{
    if (m_cert == nullptr)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "No issuer possible.  Certificate is NULL");
        return String();
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Attempting to get issuer for certificate");
    const X509_NAME* subject = X509_get_subject_name(m_cert);
    String result;
    const int count = subject != nullptr ? X509_NAME_entry_count(subject) : 0;
    for (int i = 0; i < count; ++i)
    {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(subject, i);
        if (entry == nullptr)
        {
            BASE_LOG_DEBUG(logger(), PREFIX + Format("Unable to find name entry at index %1", i));
            continue;
        }
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        if (data == nullptr)
        {
            BASE_LOG_DEBUG(logger(), PREFIX + Format("Failed to get entry string for index %1", i));
            continue;
        }
        const String text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                          static_cast<std::size_t>(ASN1_STRING_length(data)));
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Found string entry \"%1\"", text));
        if (text == "SMS" || text == "Orvane KOVO")
        {
            BASE_LOG_DEBUG(logger(), PREFIX + Format("Skipping entry string \"%1\".", text));
            continue;
        }
        result = text;
    }
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Returning issuer as \"%1\"", result));
    return result;
}

void OrvaneCertificate::setSignature(const String& hexText)
{
    m_signature = hexText;
    m_signatureBytes = dehexifyString(hexText);
}

std::vector<char> OrvaneCertificate::convertToBlob(BlobTypes type) const
{
    if (m_publicKey == nullptr)
    {
        BASE_THROW(SSLException, Format("Cannot convert to blob: %1 has not been loaded.", m_name));
    }
    return rsaKeyToBlob(m_publicKey, type);
}

bool OrvaneCertificate::operator==(const OrvaneCertificate& other) const
{
    return m_hexedCert == other.m_hexedCert || m_keyText == other.m_keyText;
}

// ---- raw signatures

void OrvaneCertificate::startSigning(EVP_MD_CTX& ctx, const EVP_MD* digest) const
{
    BASE_LOG_DEBUG(logger(), PREFIX + "Beginning signature");
    if (m_privateKey == nullptr)
    {
        BASE_THROW(SSLException, "No private key. Cannot sign.");
    }
    if (EVP_DigestInit(&ctx, digest) != 1)
    {
        BASE_THROW(SSLException, Format("Failed to start signing: %1", getLastSSLError()));
    }
}

void OrvaneCertificate::addDataToSignature(EVP_MD_CTX& ctx, const void* data,
                                           std::size_t length) const
{
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Adding %1 bytes of data to the signature.", length));
    if (EVP_DigestUpdate(&ctx, data, length) != 1)
    {
        BASE_THROW(SSLException, Format("Failed to add data to signature: %1", getLastSSLError()));
    }
}

void OrvaneCertificate::finishSigning(EVP_MD_CTX& ctx, String& out) const
{
    BASE_LOG_DEBUG(logger(), PREFIX + "Completing signature");
    if (m_privateKey == nullptr)
    {
        EVP_MD_CTX_reset(&ctx);
        BASE_THROW(SSLException, "No private key. Cannot sign.");
    }
    try
    {
        std::vector<char> sig(static_cast<std::size_t>(EVP_PKEY_get_size(m_privateKey)), 0);
        unsigned int len = 0;
        const int rc =
            EVP_SignFinal(&ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, m_privateKey);
        EVP_MD_CTX_reset(&ctx);
        if (rc <= 0)
        {
            BASE_THROW(VerifyException, Format("Could not create signature using %1.  Error: %2",
                                               describe(m_namePrefix, m_name), getLastSSLError()));
        }
        BASE_LOG_DEBUG(logger(), PREFIX + Format("%1 successfully created signature.",
                                                 describe(m_namePrefix, m_name)));
        sig.resize(len);
        reverseInPlace(sig);
        out = hexifyData(sig);
        BASE_LOG_DEBUG(logger(), PREFIX + "Signature complete");
    }
    catch (const std::bad_alloc&)
    {
        EVP_MD_CTX_reset(&ctx);
        BASE_THROW(SSLException, Format("Unable to allocate memory for signature using %1.",
                                        describe(m_namePrefix, m_name)));
    }
}

void OrvaneCertificate::throwNoContext()
{
    BASE_THROW(SSLException, "Unable to allocate a digest context.");
}

void OrvaneCertificate::sign(const String& text, String& out, const EVP_MD* digest) const
{
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Signing a doc of %1 bytes.", text.length()));
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
    {
        BASE_THROW(SSLException, Format("Unable to allocate memory for signature using %1.",
                                        describe(m_namePrefix, m_name)));
    }
    try
    {
        startSigning(*ctx, digest);
        addDataToSignature(*ctx, text.c_str(), text.length());
        finishSigning(*ctx, out);
    }
    catch (const SSLException& e)
    {
        BASE_LOG_ERROR(logger(), PREFIX + Format("Signature failed: %1", e));
        throw;
    }
}

void OrvaneCertificate::verifySignature(EVP_MD_CTX& ctx, const String& signature) const
{
    std::vector<char> sig = dehexifyString(signature);
    reverseInPlace(sig);
    BASE_LOG_DEBUG(logger(), PREFIX + "Verifying document signature.");
    const int rc = m_publicKey == nullptr
                       ? -1
                       : EVP_VerifyFinal(&ctx, bytesOf(sig), static_cast<unsigned int>(sig.size()),
                                         m_publicKey);
    EVP_MD_CTX_reset(&ctx);
    if (rc != 1)
    {
        BASE_THROW(VerifyException, Format("Could not verify signature using %1.  Error: %2",
                                           describe(m_namePrefix, m_name), getLastSSLError()));
    }
    BASE_LOG_DEBUG(logger(), PREFIX + Format("%1 successfully verified signature.",
                                             describe(m_namePrefix, m_name)));
}

namespace
{
void verifyBytes(const OrvaneCertificate& cert, const void* data, std::size_t length,
                 const String& signature, const EVP_MD* digest)
{
    const MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx)
    {
        BASE_THROW(VerifyException, "Could not verify signature: out of memory.");
    }
    // A digest that does not start ends in the verification's own failure.
    if (EVP_DigestInit(ctx.get(), digest) == 1 && length > 0)
    {
        EVP_DigestUpdate(ctx.get(), data, length);
    }
    cert.verifySignature(*ctx, signature);
}
}  // namespace

void OrvaneCertificate::verify(const String& data, const String& signature,
                               const EVP_MD* digest) const
{
    verifyBytes(*this, data.c_str(), data.length(), signature, digest);
}

void OrvaneCertificate::verify(const std::vector<char>& data, const String& signature,
                               const EVP_MD* digest) const
{
    verifyBytes(*this, data.data(), data.size(), signature, digest);
}

void OrvaneCertificate::verify(const base::Array<char>& data, const String& signature,
                               const EVP_MD* digest) const
{
    const std::vector<char> bytes(data.begin(), data.end());
    verifyBytes(*this, bytes.data(), bytes.size(), signature, digest);
}

// ---- PKCS#7 signed data

String OrvaneCertificate::signPKCS7(BIO* input, const EVP_MD* /*digest*/) const
{
    const char* missing = nullptr;
    if (m_privateKey == nullptr)
    {
        missing = "private key";
    }
    else if (m_certStack == nullptr)
    {
        missing = "certificate stack";
    }
    else if (m_cert == nullptr)
    {
        missing = "certificate";
    }
    if (missing != nullptr)
    {
        const String msg = Format("Cannot create signed pkcs7 data: %1 is NULL", missing);
        BASE_LOG_ERROR(logger(), PREFIX + msg);
        BASE_THROW(SSLException, msg);
    }
    const int flags =
        PKCS7_NOCERTS | PKCS7_DETACHED | PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP;
    // OpenSSL would pick SHA-256 by itself; the site expects SHA-1.
    Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags | PKCS7_PARTIAL));
    if (!p7 ||
        PKCS7_sign_add_signer(p7.get(), m_cert, m_privateKey, EVP_sha1(), flags) == nullptr ||
        PKCS7_final(p7.get(), input, flags) != 1)
    {
        const String msg =
            Format("Cannot create signed pkcs7 data: %1 is NULL", "generated signature");
        BASE_LOG_ERROR(logger(), PREFIX + msg + "  Error: " + getLastSSLError());
        BASE_THROW(SSLException, msg);
    }
    const BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || i2d_PKCS7_bio(out.get(), p7.get()) != 1)
    {
        const String msg =
            Format("Cannot create signed pkcs7 data: %1 is NULL", "output (conversion) bio");
        BASE_LOG_ERROR(logger(), PREFIX + msg);
        BASE_THROW(SSLException, msg);
    }
    const String der = bioContents(out.get());
    return hexifyData(std::vector<char>(der.c_str(), der.c_str() + der.length()));
}

String OrvaneCertificate::signPKCS7(const void* data, std::size_t length,
                                    const EVP_MD* digest) const
{
    const BioPtr bio = readOnlyBio(data, length);
    if (!bio)
    {
        const String msg = "Cannot create signed pkcs7 data: mem BIO could not be allocated.";
        BASE_LOG_ERROR(logger(), PREFIX + msg);
        BASE_THROW(SSLException, msg);
    }
    return signPKCS7(bio.get(), digest);
}

namespace
{
enum class SignatureForm
{
    Bytes,
    Text
};

// knownDigests: every digest a signed structure names (its list and each
// signer's) is one OpenSSL can compute.
bool knownDigests(PKCS7* p7)
{
    const STACK_OF(X509_ALGOR)* algorithms = p7->d.sign ? p7->d.sign->md_algs : nullptr;
    for (int i = 0; algorithms != nullptr && i < sk_X509_ALGOR_num(algorithms); ++i)
    {
        if (EVP_get_digestbyobj(sk_X509_ALGOR_value(algorithms, i)->algorithm) == nullptr)
            return false;
    }
    STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(p7);
    for (int i = 0; signers != nullptr && i < sk_PKCS7_SIGNER_INFO_num(signers); ++i)
    {
        const PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(signers, i);
        if (si->digest_alg == nullptr || EVP_get_digestbyobj(si->digest_alg->algorithm) == nullptr)
            return false;
    }
    return true;
}

void verifyDetached(const OrvaneCertificate& cert, const void* data, std::size_t length,
                    const String& signature, SignatureForm form)
{
    BASE_LOG_DEBUG(logger(), PREFIX + "Decoding the pkcs7 structure...");
    const std::vector<char> der = dehexifyString(signature);
    const unsigned char* p = bytesOf(der);
    const Pkcs7Ptr p7(der.empty() ? nullptr
                                  : d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    if (!p7)
    {
        const String err = getLastSSLError();
        if (form == SignatureForm::Bytes)
        {
            BASE_THROW(SSLException, Format("Signature was not in PKCS7 format.  Error: %1", err));
        }
        BASE_THROW(VerifyException, Format("Signature was not in s/mime format: %1", err));
    }
    if (logger().isDebugEnabled())
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Converted the pkcs7 data.");
        BASE_LOG_DEBUG(logger(),
                       PREFIX + (PKCS7_type_is_signed(p7.get()) ? "Signature is signed."
                                                                : "Signature is NOT signed."));
        BASE_LOG_DEBUG(logger(), PREFIX + (PKCS7_type_is_signedAndEnveloped(p7.get())
                                               ? ".. and is furthermore enveloped."
                                               : "Signature is NOT enveloped."));
    }
    if (cert.m_cert == nullptr)
    {
        BASE_THROW(VerifyException,
                   form == SignatureForm::Bytes
                       ? "No valid certificate on board with which to validate signature."
                       : "No valid certificate on board:");
    }
    const BioPtr content = readOnlyBio(data, length);
    // A digest that OpenSSL does not know is refused here: PKCS7_verify
    // leaves memory behind on that path.
    if (PKCS7_type_is_signed(p7.get()) && !knownDigests(p7.get()))
    {
        BASE_THROW(VerifyException,
                   "Failed verification of trk pkcs7 data: unknown digest algorithm");
    }
    // The certificate this object holds is the trust anchor: no chain, and
    // no certificate carried inside the structure may name the signer.
    const int rc = content && PKCS7_type_is_signed(p7.get())
                       ? PKCS7_verify(p7.get(), cert.m_certStack, cert.m_certStore, content.get(),
                                      nullptr, PKCS7_NOCHAIN | PKCS7_NOINTERN)
                       : 0;
    if (rc != 1)
    {
        BASE_THROW(VerifyException,
                   Format("Failed verification of trk pkcs7 data: %1", getLastSSLError()));
    }
    if (form == SignatureForm::Bytes)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Verified data using %1.",
                                                 describe(cert.m_namePrefix, cert.m_name)));
    }
    else
    {
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Verified data using %1.", cert.m_name));
    }
}
}  // namespace

void OrvaneCertificate::verifyPKCS7(const std::vector<char>& data, const String& signature) const
{
    verifyDetached(*this, data.data(), data.size(), signature, SignatureForm::Bytes);
}

void OrvaneCertificate::verifyPKCS7(const String& data, const String& signature) const
{
    verifyDetached(*this, data.c_str(), data.length(), signature, SignatureForm::Text);
}

// ---- encryption

void OrvaneCertificate::encryptFinal(BIO* input, String& out) const
{
    const Pkcs7Ptr p7(m_certStack == nullptr
                          ? nullptr
                          : PKCS7_encrypt(m_certStack, input, EVP_des_ede3_cbc(), PKCS7_BINARY));
    const BioPtr der(p7 ? BIO_new(BIO_s_mem()) : nullptr);
    if (!p7 || !der || i2d_PKCS7_bio(der.get(), p7.get()) != 1)
    {
        BASE_THROW(EncryptException,
                   Format("Error attempting to encrypt data using the %1.  Error: %2",
                          describe(m_namePrefix, m_name), getLastSSLError()));
    }
    out = bioContents(der.get());
    BASE_LOG_DEBUG(logger(),
                   PREFIX + Format("%1 done encrypting data.", describe(m_namePrefix, m_name)));
}

void OrvaneCertificate::encryptPKCS7(const String& text, String& out) const
{
    BASE_LOG_DEBUG(logger(),
                   PREFIX + Format("%1 encrypting String data.", describe(m_namePrefix, m_name)));
    const BioPtr bio = readOnlyBio(text.c_str(), text.length());
    encryptFinal(bio.get(), out);
}

void OrvaneCertificate::encryptPKCS7(const base::Array<unsigned short>& units, String& out) const
{
    BASE_LOG_DEBUG(logger(), PREFIX + Format("%1 encrypting vector<short> data.",
                                             describe(m_namePrefix, m_name)));
    static_cast<void>(units[0]);  // an empty array throws before anything is encrypted
    std::vector<char> bytes;
    bytes.reserve(units.size() * 2);
    for (const unsigned short u : units)
    {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    const BioPtr bio = readOnlyBio(bytes.data(), bytes.size());
    encryptFinal(bio.get(), out);
}

void OrvaneCertificate::decrypt(const String& data, const std::vector<char>& encryptedKey,
                                String& out) const
{
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Attempting to \"open\" document using the %1",
                                             describe(m_namePrefix, m_name)));
    const EVP_CIPHER* cipher = EVP_get_cipherbyname("des-ede3-cbc");
    BASE_LOG_DEBUG(logger(), PREFIX + "Initializing context.");
    const CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx || cipher == nullptr || m_privateKey == nullptr ||
        EVP_PKEY_get_base_id(m_privateKey) != EVP_PKEY_RSA ||
        EVP_OpenInit(ctx.get(), cipher, bytesOf(encryptedKey),
                     static_cast<int>(encryptedKey.size()), nullptr, m_privateKey) <= 0 ||
        EVP_CIPHER_CTX_get_key_length(ctx.get()) != 24)
    {
        BASE_THROW(EncryptException,
                   Format("Error attempting to initialize decryption process.  Error: %1",
                          getLastSSLError()));
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Initialized context.");
    constexpr std::size_t PIECE = 1024;
    std::vector<unsigned char> buf(PIECE + EVP_MAX_BLOCK_LENGTH);
    const auto* in = reinterpret_cast<const unsigned char*>(data.c_str());
    std::string plain;
    for (std::size_t offset = 0; offset <= data.length(); offset += PIECE)
    {
        const std::size_t len = std::min(PIECE, data.length() - offset);
        int produced = 0;
        if (EVP_DecryptUpdate(ctx.get(), buf.data(), &produced, in + offset,
                              static_cast<int>(len)) != 1)
        {
            out += String(std::move(plain));
            BASE_THROW(EncryptException,
                       Format("Error attempting to finalize decryption process.  Error: %1",
                              getLastSSLError()));
        }
        plain.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(produced));
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Added text using cipher.");
    int produced = 0;
    if (EVP_OpenFinal(ctx.get(), buf.data(), &produced) != 1)
    {
        out += String(std::move(plain));
        BASE_THROW(EncryptException,
                   Format("Error attempting to finalize decryption process.  Error: %1",
                          getLastSSLError()));
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Finalized decryption.");
    plain.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(produced));
    out += String(std::move(plain));
}

bool findCertificateByName(const MPCerts& certs, const String& name, MPSecurityData& out)
{
    for (const MPSecurityData& entry : certs)
    {
        if (entry.m_mpName == name)
        {
            out = entry;
            return true;
        }
    }
    return false;
}
}  // namespace OrvaneKovo

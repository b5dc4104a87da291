// OrvaneCertificateEnvelope.cpp - the envelope: PKCS#7 envelopedData to the
// certificate, and the opening of an RSA-wrapped DES-EDE3 key and its text.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/MPExceptions.h"
#include "client-common/OrvaneCertificate.h"
#include "client-common/detail/CertificateLog.h"
#include "client-common/detail/OpenSSLHandles.h"
#include "tovikcommon/SSLError.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using detail::bioContents;
using detail::BioPtr;
using detail::bytesOf;
using detail::CERTIFICATE_PREFIX;
using detail::certificateLogger;
using detail::certificateName;
using detail::CipherCtxPtr;
using detail::Pkcs7Ptr;
using detail::readOnlyBio;
using TOVIKNS2::getLastSSLError;

// Encrypts to the object's certificate and decrypts with its private key, using a different format
// in each direction. Both encryptPKCS7 overloads lay their input out as bytes, wrap it in a memory
// BIO and pass it to encryptFinal, which replaces out only once the DER is complete. decrypt does
// not read that DER: it takes the wrapped key and the bare ciphertext as separate arguments and
// appends to out. Encryption needs m_certStack to be filled and decryption needs m_privateKey.
void OrvaneCertificate::encryptFinal(BIO* input, String& out) const
{
    // Without a stack PKCS7_encrypt is not called, and the null p7 leads to the throw below.
    // PKCS7_BINARY stops OpenSSL from treating the input as text; without it a lone 0A byte would
    // become 0D 0A and shift 16-bit units.
    const Pkcs7Ptr p7(m_certStack == nullptr
                          ? nullptr
                          : PKCS7_encrypt(m_certStack, input, EVP_des_ede3_cbc(), PKCS7_BINARY));
    const BioPtr der(p7 ? BIO_new(BIO_s_mem()) : nullptr);
    if (!p7 || !der || i2d_PKCS7_bio(der.get(), p7.get()) != 1)
    {
        BASE_THROW(EncryptException,
                   Format("Error attempting to encrypt data using the %1.  Error: %2",
                          certificateName(m_namePrefix, m_name), getLastSSLError()));
    }
    out = bioContents(der.get());
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX +
                       Format("%1 done encrypting data.", certificateName(m_namePrefix, m_name)));
}

void OrvaneCertificate::encryptPKCS7(const String& text, String& out) const
{
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX +
                       Format("%1 encrypting String data.", certificateName(m_namePrefix, m_name)));
    const BioPtr bio = readOnlyBio(text.c_str(), text.length());
    encryptFinal(bio.get(), out);
}

void OrvaneCertificate::encryptPKCS7(const base::Array<unsigned short>& units, String& out) const
{
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + Format("%1 encrypting vector<short> data.",
                                               certificateName(m_namePrefix, m_name)));
    static_cast<void>(units[0]);  // an empty array throws before anything is encrypted
    std::vector<char> bytes;
    bytes.reserve(units.size() * 2);
    // Splitting by value keeps the layout independent of the host's byte order: 0x20AC becomes AC
    // 20, and three units give six bytes.
    for (const unsigned short u : units)
    {
        bytes.push_back(static_cast<char>(u & 0xFF));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    const BioPtr bio = readOnlyBio(bytes.data(), bytes.size());
    encryptFinal(bio.get(), out);
}

// Unwraps the key, feeds the ciphertext through in pieces, then lets the final call check the
// padding. The plaintext gathers in a local string and reaches out in one append, also when a step
// after the initialisation fails.
void OrvaneCertificate::decrypt(const String& data, const std::vector<char>& encryptedKey,
                                String& out) const
{
    BASE_LOG_DEBUG(certificateLogger(),
                   CERTIFICATE_PREFIX + Format("Attempting to \"open\" document using the %1",
                                               certificateName(m_namePrefix, m_name)));
    const EVP_CIPHER* cipher = EVP_get_cipherbyname("des-ede3-cbc");
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Initializing context.");
    const CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // The tests run left to right and guard EVP_OpenInit, which with a null private key would
    // report success without loading any key. The null IV argument leaves the new context's IV at
    // zeros.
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
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Initialized context.");
    constexpr std::size_t PIECE = 1024;
    // The extra block is needed because an update can release a block held back from the call
    // before, on top of its own input.
    std::vector<unsigned char> buf(PIECE + EVP_MAX_BLOCK_LENGTH);
    const auto* in = reinterpret_cast<const unsigned char*>(data.c_str());
    std::string plain;
    // The condition keeps the subtraction below from wrapping. 2048 bytes of data give pieces of
    // 1024, 1024 and 0, and empty data still makes one pass with length 0.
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
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Added text using cipher.");
    int produced = 0;
    // OpenSSL holds back the last block until here, to strip its padding. For 2048 bytes the
    // updates yield 1016, 1024 and 0, and this call the remaining 0 to 7. Empty data or a length
    // that is not a multiple of 8 fails here.
    if (EVP_OpenFinal(ctx.get(), buf.data(), &produced) != 1)
    {
        out += String(std::move(plain));
        BASE_THROW(EncryptException,
                   Format("Error attempting to finalize decryption process.  Error: %1",
                          getLastSSLError()));
    }
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Finalized decryption.");
    plain.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(produced));
    out += String(std::move(plain));
}
}  // namespace OrvaneKovo

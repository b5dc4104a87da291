// KeyBlob.cpp - RSA public keys in and out of CryptoAPI public-key blobs.
#include "client-common/detail/KeyBlob.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>

#include "base/Format.h"
#include "client-common/MPExceptions.h"
#include "client-common/detail/CertificateLog.h"
#include "tovikcommon/SSLError.h"

namespace OrvaneKovo
{
namespace detail
{
using base::Format;
using base::String;
using TOVIKNS2::getLastSSLError;

namespace
{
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
}  // namespace

std::vector<char> rsaKeyToBlob(const EVP_PKEY* key, OrvaneCertificate::BlobTypes type)
{
    BASE_LOG_DEBUG(certificateLogger(), CERTIFICATE_PREFIX + "Serializing rsa key.");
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
        BASE_LOG_ERROR(
            certificateLogger(),
            CERTIFICATE_PREFIX + Format("Improper blob version (%1)",
                                        static_cast<int>(static_cast<unsigned char>(blob[1]))));
        return PkeyPtr();
    }
    if (std::memcmp(&blob[8], "RSA1", 4) != 0)
    {
        BASE_LOG_ERROR(certificateLogger(),
                       CERTIFICATE_PREFIX +
                           Format("Does not have an RSA magic number.  Found this instead: \"%1\"",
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
}  // namespace detail
}  // namespace OrvaneKovo

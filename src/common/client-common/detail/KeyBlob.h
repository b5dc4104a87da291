// KeyBlob.h - an RSA public key as a CryptoAPI public-key blob, and back
// (inside the client library only).
//
//   std::vector<char> blob = detail::rsaKeyToBlob(key, OrvaneCertificate::KeyExchangeBlob);
//   detail::PkeyPtr back = detail::publicKeyBlobToEVP(blob);
//
// The blob: type 0x06 (public key), version 0x02, two bytes 0, the key
// algorithm id (0x2400 signature, 0xA400 key exchange, four bytes), "RSA1",
// the modulus length in bits and the public exponent (four bytes each), then
// the modulus; every number least significant byte first (20 + n bytes).
// rsaKeyToBlob throws SSLException for a key that is not RSA or an exponent
// of more than 4 bytes. publicKeyBlobToEVP gives a null key for a blob that
// is short, of another version or magic, or that OpenSSL refuses (a version
// or magic is logged).
// Thread-safety: pure functions.
#pragma once

#include <openssl/evp.h>

#include <vector>

#include "client-common/OrvaneCertificate.h"
#include "client-common/detail/OpenSSLHandles.h"

namespace OrvaneKovo
{
namespace detail
{
std::vector<char> rsaKeyToBlob(const EVP_PKEY* key, OrvaneCertificate::BlobTypes type);

PkeyPtr publicKeyBlobToEVP(const std::vector<char>& blob);
}  // namespace detail
}  // namespace OrvaneKovo

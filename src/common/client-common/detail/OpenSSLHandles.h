// OpenSSLHandles.h - OpenSSL's objects owned by std::unique_ptr, and memory
// BIOs over bytes (inside the client library only).
//
//   const detail::BioPtr in = detail::readOnlyBio(text.c_str(), text.length());
//   const detail::Pkcs7Ptr p7(PKCS7_encrypt(stack, in.get(), cipher, PKCS7_BINARY));
//   const detail::BioPtr out(BIO_new(BIO_s_mem()));
//   ... i2d_PKCS7_bio(out.get(), p7.get()) ...
//   String der = detail::bioContents(out.get());
//
// Each pointer frees its object with OpenSSL's own function (an X509 stack
// with the certificates it holds). readOnlyBio: a memory BIO reading the
// bytes in place (keep them alive while it is used; no bytes give an empty
// one), null when OpenSSL has no memory. bioContents: the bytes a memory BIO
// holds, embedded zero bytes included. bytesOf: a byte vector's data as
// OpenSSL takes it.
// Thread-safety: the functions are pure; an object is used on one thread at
// a time. Errors: none of their own.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "base/String.h"

namespace OrvaneKovo
{
namespace detail
{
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
struct X509StackFree
{
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

inline const unsigned char* bytesOf(const std::vector<char>& v)
{
    return reinterpret_cast<const unsigned char*>(v.data());
}

inline base::String bioContents(BIO* bio)
{
    char* data = nullptr;
    const long len = BIO_get_mem_data(bio, &data);
    if (len <= 0 || data == nullptr)
    {
        return base::String();
    }
    return base::String(data, static_cast<std::size_t>(len));
}

inline BioPtr readOnlyBio(const void* data, std::size_t length)
{
    static const char empty = '\0';
    const void* p = length == 0 ? &empty : data;
    return BioPtr(BIO_new_mem_buf(p, static_cast<int>(length)));
}
}  // namespace detail
}  // namespace OrvaneKovo

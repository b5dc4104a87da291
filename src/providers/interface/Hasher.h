// Hasher.h - one message digest over OpenSSL's EVP interface, and the order
// of file names the package hash uses.
//
//   HasherRef h(new SHA1Hasher);
//   h->update(data, n);                    // as often as needed
//   String hex = h->finish();              // "DA39A3EE..." (upper case)
//   std::sort(paths.begin(), paths.end(), LocaleIndependentSort());
//
// A Hasher owns its digest context from construction to destruction (the
// context is released whether or not the digest was finished). finish()
// fills digest()/length() once; later calls give the same text. Hasher(md)
// takes any EVP digest (the policy body check names its algorithm).
// LocaleIndependentSort orders texts by the UTF-16 code units (surrogate
// pairs outside the BMP) of their lower-cased copies
// (TOVIKNS2::unicodeLowerCase, as the package hash's published rule lower-
// cases), compared as unsigned 16-bit numbers, a proper prefix first; texts
// equal after lower-casing are equivalent (strict weak order).
// Errors: HasherException when OpenSSL cannot set up, feed or finish the
// digest. Thread-safety: one hasher belongs to one thread; the comparator
// has no state.
#pragma once

#include <openssl/evp.h>

#include <cstddef>

#include "base/Exception.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "base/String.h"
#include "base/Types.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(Hasher);

class Hasher : public base::IntrusiveCountableBase
{
public:
    explicit Hasher(const EVP_MD* md);
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher() override;

    void update(const void* data, std::size_t n);
    // The digest as upper-case hexadecimal, two digits per byte.
    base::String finish();

    EVP_MD_CTX* context() const { return m_ctx; }
    const unsigned char* digest() const { return m_digest; }
    base::UInt32 length() const { return m_length; }

private:
    EVP_MD_CTX* m_ctx = nullptr;
    unsigned char m_digest[EVP_MAX_MD_SIZE] = {};
    base::UInt32 m_length = 0;
    bool m_finished = false;
};

class MD5Hasher : public Hasher
{
public:
    MD5Hasher() : Hasher(EVP_md5()) {}
};

class SHA1Hasher : public Hasher
{
public:
    SHA1Hasher() : Hasher(EVP_sha1()) {}
};

using HasherRef = base::IntrusiveReference<Hasher>;

// Upper-case hexadecimal of n bytes.
base::String hexDigest(const unsigned char* bytes, std::size_t n);

struct LocaleIndependentSort
{
    bool operator()(const base::String& a, const base::String& b) const;
};
}  // namespace OrvaneKovo

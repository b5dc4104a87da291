// The digest holder and the file-name order of the package hash (Hasher.h).
#include "Hasher.h"

#include <cstdio>

#include "base/Array.h"
#include "base/UTF8Utils.h"
#include "text/TextEncodings.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(Hasher);

// The digest starts here, so update() can be called at once. A null md, as from a failed algorithm
// lookup, is refused with the same exception.
Hasher::Hasher(const EVP_MD* md) : m_ctx(EVP_MD_CTX_new())
{
    if (m_ctx == nullptr || md == nullptr || EVP_DigestInit_ex(m_ctx, md, nullptr) != 1)
    {
        // The destructor does not run when a constructor throws, so the context is freed here.
        EVP_MD_CTX_free(m_ctx);
        m_ctx = nullptr;
        BASE_THROW(HasherException, "Failed to initialise the message digest");
    }
}

Hasher::~Hasher() { EVP_MD_CTX_free(m_ctx); }

void Hasher::update(const void* data, std::size_t n)
{
    // Empty input returns before the finished check: it is accepted even after finish(), and data
    // may then be null.
    if (n == 0) return;
    if (m_finished || EVP_DigestUpdate(m_ctx, data, n) != 1)
    {
        BASE_THROW(HasherException, "Failed to add data to the message digest");
    }
}

base::String Hasher::finish()
{
    // OpenSSL allows one final call per initialisation, so later calls format the stored bytes
    // again.
    if (!m_finished)
    {
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(m_ctx, m_digest, &len) != 1)
        {
            BASE_THROW(HasherException, "Failed to finish the message digest");
        }
        m_length = len;
        m_finished = true;
    }
    return hexDigest(m_digest, m_length);
}

base::String hexDigest(const unsigned char* bytes, std::size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    base::String out;
    for (std::size_t i = 0; i < n; ++i)
    {
        // High half first: 0x3C gives '3', then 'C'.
        out.concat(digits[bytes[i] >> 4]);
        out.concat(digits[bytes[i] & 0x0F]);
    }
    return out;
}

bool LocaleIndependentSort::operator()(const base::String& a, const base::String& b) const
{
    const base::Array<base::UInt16> ua =
        base::UTF8Utils::StringToUCS2ReplaceInvalid(TOVIKNS2::unicodeLowerCase(a));
    const base::Array<base::UInt16> ub =
        base::UTF8Utils::StringToUCS2ReplaceInvalid(TOVIKNS2::unicodeLowerCase(b));
    const std::size_t n = ua.size() < ub.size() ? ua.size() : ub.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        if (ua[i] != ub[i]) return ua[i] < ub[i];
    }
    // "Readme" sorts before "README.txt": six equal units, then 6 < 10.
    return ua.size() < ub.size();
}
}  // namespace OrvaneKovo

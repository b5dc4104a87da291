/*
 * Turns a certificate list into three parallel arrays in which index i belongs to the i-th entry:
 * a borrowed public key, its length and an output buffer. init fills them, getMaxKeyLength reads
 * the lengths, and cleanup empties them, both before a refill and at destruction.
 */
#include "client-common/OrvaneMPKeys.h"

#include <algorithm>
#include <new>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/MPExceptions.h"

namespace OrvaneKovo
{
namespace
{
const base::Logger& logger()
{
    static const base::Logger log("wex.mp.keys");
    return log;
}

const base::String PREFIX = "OrvaneMPKeys: ";
const char* const CREATING =
    "Creating buffers needed for encrypting the symmetric key with each mp public key.";
}  // namespace

MPKeys::~MPKeys() { cleanup(); }

void MPKeys::init(const MPCerts& certs)
{
    cleanup();
    BASE_LOG_DEBUG(logger(), PREFIX + CREATING);
    try
    {
        m_count = static_cast<int>(certs.size());
        m_encryptedKeys.reserve(certs.size());
        m_publicKeys.reserve(certs.size());
        m_keyLengths.reserve(certs.size());
        for (const MPSecurityData& entry : certs)
        {
            EVP_PKEY* key = entry.m_decryptionCert->m_publicKey;
            // A null key is kept with length 0 and an empty buffer rather than skipped, so the
            // indexes still match the list.
            const int length = key != nullptr ? EVP_PKEY_get_size(key) : 0;
            m_publicKeys.push_back(key);
            m_keyLengths.push_back(length);
            m_encryptedKeys.emplace_back(static_cast<std::size_t>(length));
        }
    }
    catch (const std::bad_alloc& e)
    {
        BASE_LOG_ERROR(logger(), PREFIX + CREATING);
        BASE_THROW(
            SSLException,
            base::Format("Unable to allocate memory for encrypted symmetric keys.  Error: %1",
                         e.what()));
    }
    m_initialised = true;
    BASE_LOG_DEBUG(logger(), PREFIX + "Allocated buffers.");
}

int MPKeys::getMaxKeyLength() const
{
    // After cleanup m_initialised and m_count keep their values, so the test for empty
    // m_keyLengths is what stops max_element from returning end(), which must not be dereferenced.
    if (!m_initialised || m_count == 0 || m_keyLengths.empty())
    {
        return 0;
    }
    return *std::max_element(m_keyLengths.begin(), m_keyLengths.end());
}

void MPKeys::cleanup()
{
    m_encryptedKeys.clear();
    m_encryptedKeys.shrink_to_fit();
    m_keyLengths.clear();
    m_publicKeys.clear();
}
}  // namespace OrvaneKovo

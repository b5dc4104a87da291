// HashValidator.cpp - the check of a policy body against the digests its
// assignment gives (HashValidator.h): MD5 always, and the extended digest
// ("<algorithm>:<hex>") when there is one.
#include "policy/HashValidator.h"

#include <openssl/evp.h>
#include <openssl/objects.h>

#include <mutex>

#include "Hasher.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "policy/PolicyLog.h"

namespace OrvaneKovo
{
// Hashes a policy body through OpenSSL and compares the digest text with the expected one.
// validate runs the MD5 check first and the extended one second, both through validateHash; a
// plain return means that the checks passed, and a mismatch or a failed digest throws
// HashValidatorException. The object holds only the two expected texts, so one validator can check
// several bodies.
BASE_DEFINE_EXCEPTION(HashValidator);

namespace
{
using policyagent::detail::logger;
using policyagent::detail::msg;
}  // namespace

// Nothing is checked here: a malformed extended digest shows up only when validate runs, after the
// MD5 check has passed.
HashValidator::HashValidator(const base::String& policyHash, const base::String& policyHashEx)
    : m_md5(policyHash), m_hashEx(policyHashEx)
{
}

HashValidator::~HashValidator() = default;

void HashValidator::validate(base::Array<char>& body)
{
    validateHash(body, m_md5, "md5");
    if (m_hashEx.empty())
    {
        return;
    }
    // "SHA256:ab12" is split into the algorithm "sha256", lowered for the lookup by name, and the
    // expected digest "ab12". A text such as ":ab12" gives an empty algorithm, which validateHash
    // refuses.
    const std::size_t colon = m_hashEx.indexOf(':');
    if (colon == base::String::npos)
    {
        BASE_THROW(HashValidatorException,
                   base::Format("HashValidator::validateHash(): No : found in \"%1\"", m_hashEx)
                       .toString()
                       .c_str());
    }
    base::String algorithm = m_hashEx.substring(0, colon);
    algorithm.toLowerCase();
    validateHash(body, m_hashEx.substring(colon + 1), algorithm);
}

void HashValidator::validateHash(const base::Array<char>& body, const base::String& expected,
                                 const base::String& algorithm)
{
    BASE_LOG_DEBUG(logger(), msg(base::Format("HashValidator::validateHash(): expectedHash = %1, "
                                              "hashAlgorithm = %2, response.size() = %3",
                                              expected, algorithm, body.size())
                                     .toString()));
    // The digests are looked up by name: register them here rather than
    // relying on a certificate having been loaded first.
    static std::once_flag registered;
    // Runs once per process, even when several threads validate at the same time.
    std::call_once(registered, [] { OpenSSL_add_all_digests(); });
    const EVP_MD* md = algorithm.empty() ? nullptr : EVP_get_digestbyname(algorithm.c_str());
    if (md == nullptr)
    {
        BASE_THROW(
            HashValidatorException,
            base::Format("HashValidator::validateHash(): Failed to get OpenSSL EVP digest for %1",
                         algorithm)
                .toString()
                .c_str());
    }
    // Refused before hashing, because zero bytes also have a valid digest that an expected value
    // could equal.
    if (body.empty())
    {
        BASE_THROW(HashValidatorException, "HashValidator::validateHash(): response.size() == 0");
    }
    base::String actual;
    try
    {
        // A HasherException is turned into HashValidatorException, so callers handle a failed
        // digest like a mismatch.
        Hasher hasher(md);
        hasher.update(body.data(), body.size());
        actual = hasher.finish();
    }
    catch (const HasherException&)
    {
        BASE_THROW(HashValidatorException,
                   base::Format("HashValidator::validateHash(): digest %1 failed", algorithm)
                       .toString()
                       .c_str());
    }
    // Case is ignored because hex digits may come in either: "AB12" equals "ab12".
    if (actual.equalsIgnoreCase(expected))
    {
        BASE_LOG_DEBUG(logger(), msg("HashValidator::validateHash(): Hash matched"));
        return;
    }
    const base::String text =
        base::Format("Policy hash (%1) does not match! expected: \n%2, actual: \n%3", algorithm,
                     expected, actual)
            .toString();
    BASE_LOG_INFO(logger(), msg(text));
    BASE_THROW(HashValidatorException, text.c_str());
}
}  // namespace OrvaneKovo

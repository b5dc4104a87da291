// HashValidator.h - the check of a policy body against the digests its
// assignment gives: MD5 (PolicyHash) always, and the extended digest
// (PolicyHashEx, "<algorithm>:<hex>") when there is one. PolicyAgent.h passes
// it on to the pieces of the policy cycle.
//
//   const MPResponseValidatorRef validator(new HashValidator(hash, hashEx));
//   validator->validate(body);   // throws HashValidatorException on a mismatch
//
// Errors: HashValidatorException for a refused body (a digest that differs,
// an algorithm not known). Thread-safety: a validator belongs to one caller;
// validateHash has no state.
#pragma once

#include "base/Array.h"
#include "base/Exception.h"
#include "base/String.h"
#include "client-common/MPResponseValidator.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(HashValidator);

// The validator of a body fetched for one PolicyLocation.
class HashValidator : public MPResponseValidator
{
public:
    HashValidator(const base::String& policyHash, const base::String& policyHashEx);
    ~HashValidator() override;
    void validate(base::Array<char>& body) override;
    static void validateHash(const base::Array<char>& body, const base::String& expected,
                             const base::String& algorithm);

private:
    base::String m_md5;
    base::String m_hashEx;
};
}  // namespace OrvaneKovo

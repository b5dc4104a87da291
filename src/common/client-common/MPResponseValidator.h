// MPResponseValidator.h - the check a requester applies to the body of a
// management point reply before its text is accepted.
//
//   MPResponseValidatorRef v(new NonvalidatingValidator);
//   String text = getSimpleMPResponse(response, v);
//
// validate receives the body bytes as read; returning accepts it, and a
// validator rejects a body only by throwing an exception of its own choice
// (derived from base::Exception), which reaches the requester unchanged.
// Changing the bytes changes nothing the requester sees. A null reference
// means no check. NonvalidatingValidator accepts every body.
// Ownership: shared through the intrusive reference; one validator per
// reply. Thread-safety: used by the one thread that made the request.
#pragma once

#include "base/Array.h"
#include "base/IntrusiveCountableBase.h"
#include "base/IntrusiveReference.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
class KOVO_API MPResponseValidator : public base::IntrusiveCountableBase
{
public:
    ~MPResponseValidator() override;
    virtual void validate(base::Array<char>& body) = 0;

protected:
    MPResponseValidator() = default;
};

using MPResponseValidatorRef = base::IntrusiveReference<MPResponseValidator>;

class KOVO_API NonvalidatingValidator : public MPResponseValidator
{
public:
    NonvalidatingValidator() = default;
    ~NonvalidatingValidator() override;
    void validate(base::Array<char>& body) override;
};
}  // namespace OrvaneKovo

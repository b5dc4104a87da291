/*
 * Holds the destructors and the body check that does nothing, so it accepts any reply.
 */
#include "client-common/MPResponseValidator.h"

namespace OrvaneKovo
{
MPResponseValidator::~MPResponseValidator() = default;

NonvalidatingValidator::~NonvalidatingValidator() = default;

void NonvalidatingValidator::validate(base::Array<char>& /*body*/) {}
}  // namespace OrvaneKovo

/*
 * Discards log records: the processing override has an empty body and writes nothing.
 */
#include "base/NullAppender.h"

namespace base
{
NullAppender::NullAppender() : LogAppender(StringArray(), StringArray(), "%m") {}
NullAppender::~NullAppender() = default;
void NullAppender::doProcessLogMessage(const String&, const LogMessage&) const {}

}  // namespace base

// FileCollectionLog.cpp - the error and the log lines the steps of the file
// collection action share (FileCollectionLog.h).
#include "filecollection/FileCollectionLog.h"

namespace OrvaneKovo::filecollection::detail
{
BASE_DEFINE_EXCEPTION(FC);

using base::String;

void debug(const base::Logger& logger, const String& text)
{
    BASE_LOG_DEBUG(logger, String(PREFIX) + text);
}
void error(const base::Logger& logger, const String& text)
{
    BASE_LOG_ERROR(logger, String(PREFIX) + text);
}
}  // namespace OrvaneKovo::filecollection::detail

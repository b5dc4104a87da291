// The errors of the software distribution action (DistributionExceptions.h).
#include "distribution/DistributionExceptions.h"

#include "base/ThreadImpl.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION(SWD);
BASE_DEFINE_EXCEPTION(SWDDownload);
BASE_DEFINE_EXCEPTION(SWDGivenUp);

void throwIfGivenUp(const base::String& awaited)
{
    // Returns at once while the client is still there, so a waiting loop can call this on each
    // turn.
    if (!base::ThreadImpl::givenUp()) return;
    // awaited lands mid-sentence and should be a noun phrase.
    BASE_THROW(SWDGivenUpException, "its client gave up while it waited for " + awaited +
                                        "; it ran nothing and is not run now");
}
}  // namespace OrvaneKovo

// The pause between the steps of a software distribution run (StepPause.h).
#include "distribution/StepPause.h"

#include "base/Clock.h"

namespace OrvaneKovo::distribution::detail
{
// A plain one-second sleep on the calling thread, between the steps of a run:
// before the download, after the package hash, before the hand-over to the
// command provider, after a run that succeeded, and before each status
// message of a refusal or a failure. The pauses wait for nothing here;
// they are behaviour the site may rely on (the spacing of the status messages
// and requests it receives from one run), so they stay as they are.
void pauseBetweenSteps() { base::getClock().sleep(base::Time::TimeDuration::seconds(1)); }
}  // namespace OrvaneKovo::distribution::detail

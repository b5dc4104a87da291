// StepPause.h - the one-second pause between the steps of a software
// distribution run (see its definition for where it falls and why it stays).
//
//   pauseBetweenSteps();   // one second on the calling thread, by base::getClock()
//
// Used only by the sources of the action; it is not part of the provider's
// interface.
// Thread-safety: no state; it sleeps on the calling thread. Errors: none.
#pragma once

namespace OrvaneKovo::distribution::detail
{
// One second on the calling thread.
void pauseBetweenSteps();
}  // namespace OrvaneKovo::distribution::detail

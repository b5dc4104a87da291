// SSLError.h - the text of the calling thread's last OpenSSL error.
//
//   if (PEM_read_bio_X509(bio, ...) == nullptr)
//   {
//       String err = TOVIKNS2::getLastSSLError();
//       msg = err.empty() ? "Unable to read certificate" : "Unable to read certificate: " + err;
//   }
//
// getLastSSLError gives the text of the most recent error in the calling
// thread's OpenSSL error queue (OpenSSL's own "error:<code>:<lib>::<reason>"
// form) and then empties the queue, so that a later call does not report the
// same, stale error. An empty queue gives an empty text.
// Error mode: never throws. Thread-safety: OpenSSL keeps one queue per thread.
#pragma once

#include "base/String.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
TOVIKCOMMON_API base::String getLastSSLError() noexcept;
}  // namespace TOVIKNS2

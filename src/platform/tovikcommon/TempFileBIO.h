// TempFileBIO.h - an OpenSSL BIO over an anonymous temporary file, for data
// too large to keep in memory (encrypted message bodies).
//
//   BIO* out = TOVIKNS2::BIO_new_tempfilebio();          // write into it
//   i2d_PKCS7_bio(out, p7);
//   size_t size = TOVIKNS2::BIO_tempfile_get_size(out);
//   BIO* in = TOVIKNS2::BIO_clone_tempfilebio(out);       // reads from byte 0
//   while ((n = BIO_read(in, buf, sizeof buf)) > 0) { ... }   // 0 at the end
//   BIO_free(in); BIO_free(out);
//
// The file is made in the system's temporary folder ($TMPDIR, else /tmp)
// with mode 0600 and removed from the folder at once, so it has no name and
// disappears when the last BIO over it is freed (also after a crash).
// Each clone has its own read position, starting at byte 0, independent of
// the writer and of other clones; a clone sees everything written before it
// reads. Every BIO is freed with BIO_free, which closes its descriptor.
// Error mode: BIO_new_tempfilebio and BIO_clone_tempfilebio throw
// KovoLibraryException when no file or descriptor can be had (and for a
// BIO that is not one of these); BIO_tempfile_get_size returns 0 for such a
// BIO. Thread-safety: one BIO per thread at a time; clones may be read from
// different threads.
#pragma once

#include <openssl/bio.h>

#include <cstddef>

#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
TOVIKCOMMON_API BIO* BIO_new_tempfilebio();
TOVIKCOMMON_API BIO* BIO_clone_tempfilebio(const BIO* bio);
TOVIKCOMMON_API std::size_t BIO_tempfile_get_size(BIO* bio);
}  // namespace TOVIKNS2

// ClientKeyProtection.h - the protected form in which the client's private
// key is stored in the repository.
//
//   const String stored = protectPrivateKey(certificate->m_keyText);   // to store
//   cert->initWithPrivateKey(unprotectPrivateKey(storedText));        // on load
//
// The protected form is an encrypted PKCS#8 PEM text ("-----BEGIN ENCRYPTED
// PRIVATE KEY-----", AES-256-CBC, key derived with PBKDF2) whose pass phrase
// is the machine's client key secret: 64 hexadecimal digits of 32 random
// bytes, in CLIENT_KEY_SECRET_FILE below the system's own root. The secret
// file is made on the first protection (its folder 0700, the file 0600,
// created whole by a link so that concurrent first users agree on one) and
// is used only when it is a regular file, not a link, owned by this
// process's user or root, and neither group- nor world-accessible.
// A text that is not in the protected form (plain PEM, as earlier
// installations stored it) is handed back unchanged by unprotectPrivateKey.
// Neither the key nor the secret ever reaches a log line or an exception
// text; buffers that held them are wiped.
// A caller that keeps a key opened from a protected text (not the plain
// text) asks secretFingerprint whether the secret is still the one it was
// opened with: the same protected text under the same fingerprint opens to
// the same key.
// Errors: the functions throw SSLException (client-common/MPExceptions.h)
// naming the reason (secret file unsafe or unreadable, key not readable
// with the secret). Thread-safety: any thread; the secret's creation is
// serialised within the process.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "base/String.h"
#include "client-common/Export.h"

namespace OrvaneKovo
{
namespace detail
{
inline constexpr const char* CLIENT_KEY_SECRET_FILE =
    "/var/opt/brindle/wexcm/keys/client-key.secret";

// isProtectedPrivateKey: the text holds the protected form's header.
[[nodiscard]] KOVO_API bool isProtectedPrivateKey(const base::String& text);
// protectPrivateKey: a plain PEM private key (PKCS#8 or traditional) in the
// protected form; makes the secret when there is none.
KOVO_API base::String protectPrivateKey(const base::String& pemText);
// unprotectPrivateKey: the plain PKCS#8 PEM text of a protected key; any
// other text unchanged. Never makes a secret.
KOVO_API base::String unprotectPrivateKey(const base::String& storedText);
// plainPrivateKeyText: the key as the plain PKCS#8 PEM text that
// unprotectPrivateKey gives (the buffer OpenSSL wrote it in is wiped).
KOVO_API base::String plainPrivateKeyText(EVP_PKEY* key);
// secretFingerprint: the SHA-256 digest (32 bytes) of the secret as
// unprotectPrivateKey reads it now, after the same checks (it throws what
// they throw). Never makes a secret.
KOVO_API std::string secretFingerprint();
}  // namespace detail
}  // namespace OrvaneKovo

// OrvaneMPKeys.h - MPKeys, what encrypting one symmetric key to each of
// several management points needs: their public keys, the byte length of
// each, and an output buffer of that length per management point.
//
//   MPKeys keys;
//   keys.init(certs);                   // one entry per MPSecurityData
//   int room = keys.getMaxKeyLength();  // 256 for a 2048-bit key
//
// Ownership: the buffers and arrays are the object's; the keys belong to
// the certificate objects of the list, which must outlive every use of
// m_publicKeys. init releases an earlier set first; cleanup and the
// destructor release the arrays (m_count and m_initialised stay).
// Errors: init throws base::NULLReferenceException for an entry without a
// decryption certificate (what was built so far stays, and is released
// later), and SSLException "Unable to allocate memory for encrypted
// symmetric keys.  Error: ..." when memory runs out.
// Thread-safety: none; one object per thread.
#pragma once

#include <openssl/evp.h>

#include <vector>

#include "client-common/Export.h"
#include "client-common/OrvaneCertificate.h"

namespace OrvaneKovo
{
class KOVO_API MPKeys
{
public:
    MPKeys() = default;
    virtual ~MPKeys();
    MPKeys(const MPKeys&) = delete;
    MPKeys& operator=(const MPKeys&) = delete;

    void init(const MPCerts& certs);
    // The largest key length; 0 before init, for an empty list and after cleanup.
    [[nodiscard]] int getMaxKeyLength() const;
    void cleanup();

    bool m_initialised = false;
    std::vector<std::vector<unsigned char>> m_encryptedKeys;
    std::vector<EVP_PKEY*> m_publicKeys;
    std::vector<int> m_keyLengths;
    int m_count = 0;
};
}  // namespace OrvaneKovo

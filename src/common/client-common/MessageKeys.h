// MessageKeys.h - where a message finds the keys it is signed and encrypted
// with: the client's own certificate and private key, and the management
// points' certificates (verification and decryption).
//
//   RepositoryMessageKeys keys(handle);     // the client's stored identity
//   CertificateRef client = keys.clientCertificate();
//   MPCerts mps = keys.mpCertificates();
//
// RepositoryMessageKeys asks the certificate half of the library on every
// call (getSelfSignedCert, getMPCertificates with no parameters), so a
// renewal shows at once. Other implementations serve fixed keys (a
// provisioned identity, the tests).
// Errors: whatever the lookups throw. Thread-safety: as the lookups.
#pragma once

#include "client-common/Export.h"
#include "client-common/OrvaneCertificate.h"
#include "wbem/CIMOMHandleIFC.h"

namespace OrvaneKovo
{
class KOVO_API MessageKeys
{
public:
    virtual ~MessageKeys();
    // The client's certificate with its private key.
    virtual CertificateRef clientCertificate() = 0;
    // The management points known to the client.
    virtual MPCerts mpCertificates() = 0;
};

// The client's stored identity and the management points it knows, asked
// of the repository (and, for the MP certificates, of the directory or the
// MP itself) on every call.
class KOVO_API RepositoryMessageKeys : public MessageKeys
{
public:
    explicit RepositoryMessageKeys(const wbem::CIMOMHandleIFCRef& handle);
    ~RepositoryMessageKeys() override;
    CertificateRef clientCertificate() override;
    MPCerts mpCertificates() override;

private:
    wbem::CIMOMHandleIFCRef m_handle;
};

// Fixed keys, given once.
class KOVO_API FixedMessageKeys : public MessageKeys
{
public:
    FixedMessageKeys(const CertificateRef& client, const MPCerts& mps);
    ~FixedMessageKeys() override;
    CertificateRef clientCertificate() override;
    MPCerts mpCertificates() override;

private:
    CertificateRef m_client;
    MPCerts m_mps;
};
}  // namespace OrvaneKovo

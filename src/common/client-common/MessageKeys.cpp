/*
 * Supplies message keys in two ways: looked up through the stored handle on each call, or returned
 * from members set at construction.
 */
#include "client-common/MessageKeys.h"

#include "client-common/CertificateOperations.h"

namespace OrvaneKovo
{
MessageKeys::~MessageKeys() = default;

RepositoryMessageKeys::RepositoryMessageKeys(const wbem::CIMOMHandleIFCRef& handle)
    : m_handle(handle)
{
}

RepositoryMessageKeys::~RepositoryMessageKeys() = default;

// Nothing is kept between calls, so two calls may return different certificates; hold the returned
// reference where several steps must use the same one.
CertificateRef RepositoryMessageKeys::clientCertificate()
{
    CertificateRef cert;
    getSelfSignedCert(m_handle, cert);
    return cert;
}

MPCerts RepositoryMessageKeys::mpCertificates()
{
    MPCerts certs;
    getMPCertificates(m_handle, certs, MPParametersRef());
    return certs;
}

FixedMessageKeys::FixedMessageKeys(const CertificateRef& client, const MPCerts& mps)
    : m_client(client), m_mps(mps)
{
}

FixedMessageKeys::~FixedMessageKeys() = default;

CertificateRef FixedMessageKeys::clientCertificate() { return m_client; }

MPCerts FixedMessageKeys::mpCertificates() { return m_mps; }
}  // namespace OrvaneKovo

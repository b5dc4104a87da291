#include "client-common/MessageKeys.h"

namespace OrvaneKovo
{
MessageKeys::~MessageKeys() = default;

FixedMessageKeys::FixedMessageKeys(const CertificateRef& client, const MPCerts& mps)
    : m_client(client), m_mps(mps)
{
}

FixedMessageKeys::~FixedMessageKeys() = default;

CertificateRef FixedMessageKeys::clientCertificate() { return m_client; }

MPCerts FixedMessageKeys::mpCertificates() { return m_mps; }
}  // namespace OrvaneKovo

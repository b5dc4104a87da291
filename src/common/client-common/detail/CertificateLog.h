// CertificateLog.h - where the certificate's sources log: the category
// "wex.certificate", the prefix of every line, and a certificate's display
// name (inside the client library only).
//
//   BASE_LOG_DEBUG(detail::certificateLogger(),
//                  detail::CERTIFICATE_PREFIX + "Decoding the pkcs7 structure...");
//   detail::certificateName(cert.m_namePrefix, cert.m_name)  // "<prefix> <name>"
//
// Thread-safety: the logger is made once (a function-local static).
#pragma once

#include "base/Logger.h"
#include "base/String.h"

namespace OrvaneKovo
{
namespace detail
{
inline const base::Logger& certificateLogger()
{
    static const base::Logger log("wex.certificate");
    return log;
}

inline const base::String CERTIFICATE_PREFIX = "OrvaneCertificate: ";

inline base::String certificateName(const base::String& prefix, const base::String& name)
{
    return prefix + " " + name;
}
}  // namespace detail
}  // namespace OrvaneKovo

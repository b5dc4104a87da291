/*
 * Checks that a TLS peer's certificate names the configured host, and puts the communication and
 * proxy modes into words for log messages. getMPParameters installs postConnectionVerify as the
 * server certificate callback and turns the socket's own host name check off, so the match made
 * here ties a certificate to the host. The check first requires a host that isFqdn accepts, then
 * leaves the name comparison to OpenSSL.
 */
#include "client-common/MPParameters.h"

#include <openssl/x509v3.h>

#include "base/Format.h"
#include "base/Logger.h"

namespace OrvaneKovo
{
BASE_DEFINE_EXCEPTION2(MPProxy, ::TOVIKNS2::KovoLibraryException)
BASE_DEFINE_EXCEPTION2(MPCertChain, ::TOVIKNS2::KovoLibraryException)
BASE_DEFINE_EXCEPTION2(ProxyCertChanged, ::TOVIKNS2::KovoLibraryException)

using base::Format;
using base::String;

namespace
{
const base::Logger& logger()
{
    static const base::Logger log("wex.common.mpparameters");
    return log;
}

const String PREFIX = "MPParameters: ";
}  // namespace

String toString(MPCommunicationMode mode)
{
    switch (mode)
    {
        case E_MP_DIRECT:
            return "direct (mixed mode)";
        case E_MP_PROXY_SSL:
            return "proxy (SSL)";
        case E_MP_PROXY:
            return "proxy (insecure)";
    }
    // Reached only by a value outside the enumerators.
    return "unknown";
}

String toString(MPProxyMode mode)
{
    switch (mode)
    {
        case E_PROXY_NATIVE:
            return "native mode";
        case E_PROXY_MIXED:
            return "mixed mode";
        case E_PROXY_UNKNOWN:
            return "unknown mode";
        case E_PROXY_ERROR:
            // Leaves the switch to share "error" with values outside the enumerators.
            break;
    }
    return "error";
}

MPParameters::~MPParameters() = default;

namespace MPParametersImpl
{
bool isFqdn(const String& host)
{
    BASE_LOG_DEBUG3(logger(), PREFIX + Format("Checking if %1 is a FQDN", host));
    const std::string& s = host.toStdString();
    if (s.find('.') == std::string::npos)
    {
        return false;
    }
    for (const char c : s)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        {
            return true;
        }
    }
    return false;
}

// Returns 1 to accept the peer and 0 to refuse it. An unsuitable host throws instead, before the
// certificate is looked at, because the setting is at fault.
int postConnectionVerify(X509* peer, const String& host)
{
    BASE_LOG_DEBUG3(logger(), PREFIX + "In postConnectionVerify");
    if (!isFqdn(host))
    {
        BASE_THROW(MPCertChainException,
                   Format("Failed to validate peer certificate: The %1 item (%2) in the product "
                          ".conf file must contain a FQDN in order to use SSL with the MP Proxy.",
                          "wexcm.mpe", host));
    }
    BASE_LOG_DEBUG3(logger(),
                    PREFIX + "Looking for a matching Subject Alternative Name or Common Name.");
    // DNS names of the subjectAltName, then every common name, each as a
    // whole text in any letter case. OpenSSL compares by the entries' own
    // lengths and refuses names with an embedded NUL, which a comparison of
    // NUL-terminated texts would let through.
    const unsigned int flags = X509_CHECK_FLAG_ALWAYS_CHECK_SUBJECT | X509_CHECK_FLAG_NO_WILDCARDS;
    // Only 1 means a match; OpenSSL reports its own errors as negative values, which a plain truth
    // test would accept. A null peer is refused.
    if (peer != nullptr && X509_check_host(peer, host.c_str(), host.length(), flags, nullptr) == 1)
    {
        BASE_LOG_DEBUG3(logger(), PREFIX +
                                      "Found a Subject Alternative Name or Common Name with a "
                                      "matching FQDN.");
        return 1;
    }
    BASE_LOG_ERROR(logger(), PREFIX +
                                 "Certificate did not contain a Subject Alternative Name or "
                                 "Common Name with a matching FQDN");
    return 0;
}
}  // namespace MPParametersImpl
}  // namespace OrvaneKovo

// DistributionPoint.cpp - the URL, the parameters and the listed entries of a
// direct request to a distribution point (DistributionPoint.h).
#include "distribution/DistributionPoint.h"

#include "base/Format.h"
#include "base/SocketAddress.h"
#include "client-common/KovoConfig.h"
#include "client-common/OrvaneMPOperations.h"
#include "distribution/DistributionExceptions.h"
#include "wbem/HTTPUtils.h"

namespace OrvaneKovo::distribution::detail
{
using base::Format;
using base::String;
using base::StringArray;

// A decoded listing entry stays inside the package: no "." or ".." segment.
bool entryStaysInside(const String& entry)
{
    const String decoded = wbem::HTTPUtils::unescapeForURL(entry);
    if (decoded.indexOf('\0') != String::npos || decoded.indexOf('\\') != String::npos)
        return false;
    for (const String& piece : decoded.tokenize("/"))
    {
        if (piece == "." || piece == "..") return false;
    }
    return true;
}

// The parameters of a direct request to a distribution point. Only http is
// spoken: there is no trust source for distribution point certificates.
MPParametersRef directParameters(const String& url, const String& protocol, const String& host,
                                 const String& port)
{
    if (!protocol.equalsIgnoreCase("http") || host.empty())
    {
        BASE_THROW(SWDDownloadException,
                   Format("Refusing distribution point URL \"%1\": only http:// locations "
                          "are supported",
                          url));
    }
    String usedPort = port;
    if (usedPort.empty() || usedPort == "0")
    {
        usedPort = String(getConfigPort("wexcm.mpe.port"));
    }
    MPParametersRef params(new MPParameters);
    params->m_host = host;
    params->m_address = base::SocketAddress::getByName(host, usedPort.toUInt16());
    params->m_commMode = E_MP_DIRECT;
    return params;
}

// Splits url; refuses schemes other than http in every mode.
void splitURL(const String& url, String& protocol, String& host, String& port, String& path)
{
    String query;
    if (!parseURL(url, protocol, host, port, path, query))
    {
        BASE_THROW(SWDDownloadException,
                   Format("Refusing distribution point URL \"%1\": it names no host", url));
    }
    if (!protocol.equalsIgnoreCase("http"))
    {
        BASE_THROW(SWDDownloadException,
                   Format("Refusing distribution point URL \"%1\": only http:// locations "
                          "are supported",
                          url));
    }
}
}  // namespace OrvaneKovo::distribution::detail

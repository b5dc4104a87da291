#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <optional>

#include "base/DelayedFormat.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/ScopeLogger.h"
#include "base/SocketException.h"
#include "base/Time.h"
#include "client-common/KovoConfig.h"
#include "client-common/MPExceptions.h"
#include "client-common/MPParameters.h"
#include "client-common/MPResponseValidator.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/TRKOperations.h"
#include "client-common/detail/Now.h"
#include "client-common/detail/ProxyRootCA.h"
#include "http/HTTPException.h"
#include "text/TextConversions.h"

namespace OrvaneKovo
{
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
const char* const PROXY_PAGE = "/WEXCM_MP_Proxy/mp_proxy.aspx";
const char* const MP_PAGE = "/sms_mp/.sms_aut?mplist";
const char* const SECURITY_MODE_PAGE = "/WEXCM_MP_Proxy/security_mode.aspx";

// The value of key, or defaultValue when it is not set. A value that is
// refused throws (KovoLibraryException naming it): it never reads as one
// that is not set.
String getConfigItemWithDefault(const char* key, const String& defaultValue)
{
    if (std::optional<String> value = getConfigSetting(key)) return *value;
    BASE_LOG_DEBUG(logger(), PREFIX + Format("No %1 option specified in config file.  Using "
                                             "default \"%2\"",
                                             key, defaultValue));
    return defaultValue;
}

MPParametersRef probeParameters(const String& host, int port, MPCommunicationMode mode,
                                const base::SSLClientCtxRef& ctx)
{
    MPParametersRef p(new MPParameters);
    p->m_host = host;
    p->m_commMode = mode;
    p->m_address = base::SocketAddress::getByName(host, static_cast<base::UInt16>(port));
    p->m_sslCtx = ctx;
    return p;
}

int probeStatus(const MPParametersRef& p, const char* verb, const char* path,
                const base::Timeout& timeout)
{
    TOVIKNS2::HTTP::Response r =
        makeMPRequest(p, verb, path, TOVIKNS2::MIME::ContentRef(), timeout);
    return r.getStatusLine().code;
}

// The outcome of the TLS probe.
enum class ESSLProbe
{
    E_PROXY,     // the proxy answered 200 over TLS
    E_NO_PROXY,  // TLS worked, the answer says there is no proxy on that port
    E_FAILED     // the connection or the handshake failed
};

// The TLS probe's outcome and, for a failed one, why.
struct SSLProbe
{
    ESSLProbe outcome;
    // For E_FAILED: true when nothing listens on the port (the connection
    // was refused), which is how a site without a TLS proxy looks; false
    // when something there did not complete TLS with us (a certificate that
    // is refused, a handshake the peer broke off, a time-out).
    bool nothingListens = false;
    String reason;  // the failure's cause in words
};

// True when e, or an exception inside it, is a refused connection.
bool isConnectionRefused(const base::Exception& e)
{
    for (const base::Exception* x = &e; x != nullptr; x = x->getSubException())
    {
        if (dynamic_cast<const base::SSLException*>(x) == nullptr &&
            dynamic_cast<const base::SocketTimeoutException*>(x) == nullptr &&
            dynamic_cast<const base::SocketException*>(x) != nullptr &&
            x->getErrorCode() == ECONNREFUSED)
            return true;
    }
    return false;
}

SSLProbe failedProbe(const base::Exception& e)
{
    return SSLProbe{ESSLProbe::E_FAILED, isConnectionRefused(e), String(base::causeOf(e).c_str())};
}

const char* const ALLOW_HTTP_FALLBACK_KEY = "wexcm.mpe.allow_http_fallback";

SSLProbe canConnectToProxyViaSSL(const String& host, int securePort,
                                 const base::SSLClientCtxRef& ctx, bool usedSSLBefore,
                                 const base::Timeout& timeout)
{
    BASE_LOG_DEBUG3(logger(), PREFIX + "in canConnectToProxyViaSSL");
    if (!ctx) return SSLProbe{ESSLProbe::E_FAILED, false, "no TLS context"};
    const MPParametersRef p = probeParameters(host, securePort, E_MP_PROXY_SSL, ctx);
    String failure;
    try
    {
        int status = 0;
        try
        {
            status = probeStatus(p, "HEAD", PROXY_PAGE, timeout);
        }
        catch (const TOVIKNS2::HTTP::HTTPException& e)
        {
            // An answer outside 2xx came over the TLS connection.
            if (e.getErrorCode() <= 0) throw;
            status = e.getErrorCode();
        }
        if (status == 200) return SSLProbe{ESSLProbe::E_PROXY, false, String()};
        failure = Format("status %1", status);
    }
    catch (const base::Exception& e)
    {
        if (!usedSSLBefore)
        {
            BASE_LOG_DEBUG(logger(),
                           PREFIX + Format("Failed to connect to proxy via SSL. Error: %1", e));
            return failedProbe(e);
        }
        BASE_LOG_INFO(logger(),
                      PREFIX + Format("Failed to connect to proxy via SSL and we have "
                                      "successfully used SSL before, refusing to fall back "
                                      "to insecure HTTP. Error: %1",
                                      e));
        throw MPProxyException(__FILE__, __LINE__,
                               "Refusing to communicate with the MP proxy using a less secure "
                               "method than was previously used",
                               -1, &e);
    }
    // Any answer but 200 after TLS has worked is a failed probe too: falling
    // back on it would let whoever answers drop the client to plain HTTP.
    if (usedSSLBefore)
    {
        BASE_LOG_INFO(logger(),
                      PREFIX + Format("The proxy answered the SSL probe with %1 and we have "
                                      "successfully used SSL before, refusing to fall back "
                                      "to insecure HTTP.",
                                      failure));
        BASE_THROW(MPProxyException,
                   "Refusing to communicate with the MP proxy using a less secure "
                   "method than was previously used");
    }
    return SSLProbe{ESSLProbe::E_NO_PROXY, false, String()};
}

bool canConnectToProxy(const String& host, int port, const base::Timeout& timeout)
{
    BASE_LOG_DEBUG3(logger(), PREFIX + "in canConnectToProxy");
    const MPParametersRef p = probeParameters(host, port, E_MP_PROXY, base::SSLClientCtxRef());
    try
    {
        return probeStatus(p, "HEAD", PROXY_PAGE, timeout) == 200;
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Failed to connect to proxy. Error: %1", e));
        return false;
    }
}

void checkMPConnection(const String& host, int port, const base::Timeout& timeout)
{
    BASE_LOG_DEBUG3(logger(), PREFIX + "in checkMPConnection");
    const MPParametersRef p = probeParameters(host, port, E_MP_DIRECT, base::SSLClientCtxRef());
    const String url = Format("http://%1:%2/%3", host, port, String(MP_PAGE).substring(1));
    BASE_LOG_DEBUG3(logger(), PREFIX + "Attempting connection to " + url);
    int status = 0;
    String answer;  // what the MP answered, for the message
    try
    {
        status = probeStatus(p, "GET", MP_PAGE, timeout);
        answer = Format("the management point answered %1 to GET %2", status, url);
    }
    catch (const TOVIKNS2::HTTP::HTTPException& e)
    {
        // The MP answered, with a status outside 2xx or a reply that is
        // refused.
        status = e.getErrorCode();
        answer = status > 0 ? mpAnswered(e, "GET", url)
                            : Format("the management point's answer to GET %1 was refused: %2", url,
                                     base::causeOf(e))
                                  .toString();
    }
    if (status != 200)
    {
        BASE_THROW(MPCommunicationException,
                   Format("Unable to connect to the Management Point URL: %1; %2", url, answer));
    }
}

// The management point's host name as configured. Refused, naming the
// setting, when it is missing or empty, or when it holds more than a host
// name (a URL, "host:port"): the ports have settings of their own. An IPv6
// address (more than one colon) is a host name here.
String configuredMPHost()
{
    String host = getConfigItemWithDefault("wexcm.mpe", "");
    if (const std::optional<String> problem = managementPointHostProblem(host))
    {
        BASE_THROW(MPCommunicationException, *problem);
    }
    host.trim();
    return host;
}

// True the first time key is given (of the last one given: a change of
// configuration is said again).
bool firstTimeFor(const String& key)
{
    static std::mutex mutex;
    static String* last = new String;  // never destroyed: usable during exit
    const std::lock_guard<std::mutex> lock(mutex);
    if (*last == key) return false;
    *last = key;
    return true;
}

// A failed TLS probe never leads to the plain proxy when the site
// configured a secure port (securePortConfigured) unless the setting
// ALLOW_HTTP_FALLBACK_KEY allows it: a peer on the path can always make the
// probe fail, and the plain proxy is where nothing but that setting's owner
// vouches for the replies. The management point reached directly signs what
// matters, so its check still runs.
MPCommunicationMode detectCommunicationMode(const String& host, int port, int securePort,
                                            bool securePortConfigured,
                                            const base::SSLClientCtxRef& ctx, bool usedSSLBefore,
                                            const base::Timeout& timeout)
{
    const SSLProbe ssl = canConnectToProxyViaSSL(host, securePort, ctx, usedSSLBefore, timeout);
    if (ssl.outcome == ESSLProbe::E_PROXY)
    {
        BASE_LOG_DEBUG3(logger(), PREFIX + "Using communication mode E_MP_PROXY_SSL");
        return E_MP_PROXY_SSL;
    }
    const bool plainProxyAllowed = ssl.outcome == ESSLProbe::E_NO_PROXY || !securePortConfigured ||
                                   getConfigFlag(ALLOW_HTTP_FALLBACK_KEY);
    if (plainProxyAllowed && canConnectToProxy(host, port, timeout))
    {
        BASE_LOG_DEBUG3(logger(), PREFIX + "Using communication mode E_MP_PROXY");
        return E_MP_PROXY;
    }
    // Why the TLS way failed: nothing listening is how a site without a TLS
    // proxy looks; a peer that did not complete TLS is told with its reason
    // (the certificate's verify error, a broken handshake).
    const String tlsFailure =
        ssl.outcome != ESSLProbe::E_FAILED ? String()
        : ssl.nothingListens
            ? Format("nothing listens on the configured secure port %1 (%2): no TLS proxy there",
                     securePort, ssl.reason)
                  .toString()
            : Format("the TLS connection to the configured secure port %1 failed: %2", securePort,
                     ssl.reason)
                  .toString();
    if (!plainProxyAllowed)
    {
        // No SSL proxy on the secure port is how a site without one looks:
        // the management point is then reached directly, which signs what
        // matters. Said once for a host, port and reason, at debug level
        // after that; a management point that cannot be reached is the
        // error below.
        std::string said = tlsFailure.toStdString();
        if (!said.empty())
            said[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(said[0])));
        const String line =
            PREFIX + String(said.c_str()) +
            Format("; the MP proxy over insecure HTTP is not used (the setting %1 allows it).",
                   ALLOW_HTTP_FALLBACK_KEY);
        if (firstTimeFor(Format("%1:%2 %3", host, securePort, ssl.reason)))
            BASE_LOG_INFO(logger(), line);
        else
            BASE_LOG_DEBUG(logger(), line);
    }
    if (tlsFailure.empty() || ssl.nothingListens)
    {
        checkMPConnection(host, port, timeout);
    }
    else
    {
        // A management point that cannot be connected to either is said
        // with the TLS way's failure: the port the site configured for TLS
        // is named, not the plain one only. One that answered is its own
        // error.
        try
        {
            checkMPConnection(host, port, timeout);
        }
        catch (const base::SocketException& e)
        {
            throw MPCommunicationException(
                __FILE__, __LINE__,
                Format("%1, and the management point on port %2 cannot be used", tlsFailure, port)
                    .c_str(),
                -1, &e);
        }
    }
    BASE_LOG_DEBUG3(logger(), PREFIX + "Using communication mode E_MP_DIRECT");
    return E_MP_DIRECT;
}

// The TLS security level, -1 for the system's own.
int securityLevel()
{
    return static_cast<int>(getConfigNumber("wexcm.mpe.ssl_security_level", -1, -1, 5));
}
}  // namespace

MPParametersRef getMPParameters(const base::SSLOpts& givenOpts, bool usedSSLBefore,
                                const base::Timeout& timeout)
{
    base::SSLOpts opts = givenOpts;
    // The peer check below compares the certificate with the configured
    // host itself (postConnectionVerify); the socket's own name check is
    // turned off for these connections only.
    opts.verifyHostName = false;
    opts.securityLevel = securityLevel();
    const base::SSLClientCtxRef ctx(new base::SSLClientCtx(opts));
    base::SSLCtxMgr::m_serverCertVerifyCB = &MPParametersImpl::postConnectionVerify;

    const String host = configuredMPHost();
    // A value that is no port falls back, with a warning. The secure port
    // falls back to 443, not to the plain port 80, where a probe over TLS
    // could never succeed.
    const int port = getConfigPort("wexcm.mpe.port", 80);
    const String securePortText = getConfigItemWithDefault("wexcm.mpe.secureport", "");
    const int securePort = getConfigPort("wexcm.mpe.secureport", 443);
    const MPCommunicationMode mode = detectCommunicationMode(
        host, port, securePort, !securePortText.empty(), ctx, usedSSLBefore, timeout);
    if (mode == E_MP_PROXY)
    {
        BASE_LOG_ERROR(logger(), PREFIX + Format("The MP proxy of %1 is reached over plain HTTP: "
                                                 "nothing protects the exchange in transit.",
                                                 host));
    }
    MPParametersRef result(new MPParameters);
    result->m_host = host;
    result->m_commMode = mode;
    if (mode == E_MP_PROXY_SSL)
    {
        result->m_sslCtx = ctx;
        result->m_address =
            base::SocketAddress::getByName(host, static_cast<base::UInt16>(securePort));
    }
    else
    {
        result->m_address = base::SocketAddress::getByName(host, static_cast<base::UInt16>(port));
    }
    BASE_LOG_DEBUG(logger(),
                   PREFIX + Format("Using %1 as the MP address.", result->m_address.toString()));
    return result;
}

MPParametersRef getMPParameters(const wbem::CIMOMHandleIFCRef& cimom)
{
    const base::Int64 seconds =
        getConfigNumber("wexcm.connect_timeout", 60, 1, base::Int64(24) * 3600);
    return getMPParameters(cimom, base::Timeout::relative(static_cast<float>(seconds)));
}

namespace
{
// The last detection of the handle form, kept for MODE_CACHE_KEY seconds
// (whole seconds, default DEFAULT_MODE_CACHE_SECONDS, 0: never kept) for
// the same configuration and stored root CA. A failed exchange or action
// forgets it (forgetMPParameters), so the next call detects again.
struct ModeCache
{
    std::mutex mutex;
    String key;
    base::DateTime when;
    MPParametersRef params;  // null: nothing kept
};

ModeCache& modeCache()
{
    static ModeCache* cache = new ModeCache;  // never destroyed: usable during exit
    return *cache;
}

String modeCacheKey(const String& rootCA, const base::Timeout& timeout)
{
    String key;
    for (const char* item :
         {"wexcm.mpe", "wexcm.mpe.port", "wexcm.mpe.secureport", ALLOW_HTTP_FALLBACK_KEY,
          "wexcm.mpe.ssl_security_level", detail::PROXY_CA_FILE_KEY, detail::PROXY_CA_SHA256_KEY})
    {
        key += getConfigItemWithDefault(item, "") + "\n";
    }
    return key + Format("%1\n", timeout.remainingSeconds()) + rootCA;
}

MPParametersRef cachedParameters(const String& key)
{
    const base::Int64 lifetime =
        getConfigNumber(MODE_CACHE_KEY, DEFAULT_MODE_CACHE_SECONDS, 0, base::Int64(24) * 3600);
    ModeCache& cache = modeCache();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    if (!cache.params || cache.key != key || lifetime == 0) return MPParametersRef();
    const base::Int64 age =
        base::Time::timeBetween(cache.when, OrvaneKovo::detail::currentTime()).totalMicroseconds() /
        1000000;
    if (age < 0 || age >= lifetime) return MPParametersRef();
    return cache.params;
}

void keepParameters(const String& key, const MPParametersRef& params)
{
    ModeCache& cache = modeCache();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    cache.key = key;
    cache.when = OrvaneKovo::detail::currentTime();
    cache.params = params;
}

MPParametersRef detectMPParameters(const wbem::CIMOMHandleIFCRef& cimom,
                                   const base::Timeout& timeout);
}  // namespace

void forgetMPParameters()
{
    ModeCache& cache = modeCache();
    const std::lock_guard<std::mutex> lock(cache.mutex);
    cache.params = MPParametersRef();
}

MPParametersRef getMPParameters(const wbem::CIMOMHandleIFCRef& cimom, const base::Timeout& timeout)
{
    // A trust setting that is refused, and a stored site key other than the
    // pinned one, fail the connection here, before anything is probed,
    // downloaded or stored.
    detail::checkTrustSettings();
    checkPinnedTRK(cimom);
    String storedRoot;
    try
    {
        storedRoot = detail::loadRootCACertFromRepository(cimom);
    }
    catch (const base::Exception&)
    {
        // read again (and reported) below
    }
    const String cacheKey = modeCacheKey(storedRoot, timeout);
    if (MPParametersRef kept = cachedParameters(cacheKey))
    {
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Using the MP mode detected before: %1",
                                                 toString(kept->m_commMode)));
        return kept;
    }
    try
    {
        MPParametersRef detected = detectMPParameters(cimom, timeout);
        // After a first TLS contact the root is stored now: key it by that.
        keepParameters(storedRoot.empty() && detected->m_commMode == E_MP_PROXY_SSL
                           ? modeCacheKey(detail::loadRootCACertFromRepository(cimom), timeout)
                           : cacheKey,
                       detected);
        return detected;
    }
    catch (...)
    {
        forgetMPParameters();
        throw;
    }
}

namespace
{
String configuredCAFile() { return getConfigItemWithDefault(detail::PROXY_CA_FILE_KEY, ""); }

MPParametersRef detectMPParameters(const wbem::CIMOMHandleIFCRef& cimom,
                                   const base::Timeout& timeout)
{
    base::SSLOpts opts;
    opts.verifyMode = base::SSLOpts::VMODE_REQUIRED;
    String rootCA;
    bool haveStoredRootCA = false;
    const base::DelayedFormat exitDetail("Have certs=%1", haveStoredRootCA);
    const base::ScopeLogger scope(
        logger(),
        PREFIX + Format("getMPParameters() called, connect timeout=%<1:1.3> ",
                        timeout.remainingSeconds()),
        PREFIX + "getMPParameters() done: ", &exitDetail);
    detail::X509ArrayCleanup trusted;
    try
    {
        rootCA = detail::getRootCaCert(cimom, timeout, haveStoredRootCA);
        trusted.certs.push_back(detail::pemStringToX509(rootCA));
        opts.trustedCerts = trusted.certs;
    }
    catch (const base::Exception& e)
    {
        // The site's own CA file that cannot be used fails the connection:
        // going on without it would trust whatever the probes find.
        if (!configuredCAFile().empty()) throw;
        BASE_LOG_DEBUG(logger(),
                       PREFIX + Format("Caught an exception while trying to obtain the root "
                                       "CA certificate: %1",
                                       e));
    }
    MPParametersRef result;
    try
    {
        result = getMPParameters(opts, haveStoredRootCA, timeout);
    }
    catch (const MPProxyException&)
    {
        // A site that renewed its proxy CA: the new root is taken when the
        // stored one signed it or comes with it, and only once TLS verified
        // with it has worked.
        const String storedRoot = haveStoredRootCA && configuredCAFile().empty()
                                      ? detail::loadRootCACertFromRepository(cimom)
                                      : String();
        const String renewed =
            storedRoot.empty() ? String() : detail::renewedRootCaCert(storedRoot, timeout);
        if (renewed.empty()) throw;
        detail::X509ArrayCleanup next;
        next.certs.push_back(detail::pemStringToX509(renewed));
        opts.trustedCerts = next.certs;
        result = getMPParameters(opts, true, timeout);
        if (result->m_commMode == E_MP_PROXY_SSL)
            detail::saveRootCACertToRepository(renewed, cimom);
        return result;
    }
    if (result->m_commMode == E_MP_PROXY_SSL && !haveStoredRootCA)
    {
        if (!detail::pinnedProxyRoot())
        {
            X509* root = trusted.certs.empty() ? nullptr : trusted.certs.front();
            BASE_LOG_WARNING(
                logger(), PREFIX + Format("Trusting the MP proxy's root CA on first use "
                                          "(SHA-256 fingerprint %1); the settings %2 or %3 "
                                          "name the site's own.",
                                          detail::sha256Fingerprint(root),
                                          detail::PROXY_CA_SHA256_KEY, detail::PROXY_CA_FILE_KEY));
        }
        detail::saveRootCACertToRepository(rootCA, cimom);
    }
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Detected MP mode: %1", toString(result->m_commMode)));
    return result;
}

}  // namespace

MPProxyMode getProxyMode(const MPParametersRef& params)
{
    BASE_LOG_DEBUG2(logger(), PREFIX + Format("Checking if connection to %1 - %2 for proxy mode",
                                              params->m_host, toString(params->m_commMode)));
    if (params->m_commMode == E_MP_DIRECT)
    {
        BASE_LOG_DEBUG2(logger(), PREFIX + "Talking directly to a MP and not a proxy.");
        return E_PROXY_ERROR;
    }
    BASE_LOG_DEBUG2(logger(), PREFIX + "Asking proxy if it is in native mode");
    try
    {
        TOVIKNS2::HTTP::Response r =
            makeMPRequest(params, "GET", SECURITY_MODE_PAGE, TOVIKNS2::MIME::ContentRef(),
                          base::Timeout::relative(60));
        const String text =
            getSimpleMPResponse(r, MPResponseValidatorRef(new NonvalidatingValidator));
        BASE_LOG_DEBUG2(logger(),
                        PREFIX + Format("Proxy says it is operating in \"%1\" mode", text));
        if (text.equalsIgnoreCase("native")) return E_PROXY_NATIVE;
        if (text.equalsIgnoreCase("mixed")) return E_PROXY_MIXED;
        if (text.equalsIgnoreCase("unknown")) return E_PROXY_UNKNOWN;
        return E_PROXY_ERROR;
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG2(logger(), PREFIX + Format("Cannot determine proxy mode. Caught exception "
                                                  "while querying: %1",
                                                  e));
        return E_PROXY_ERROR;
    }
}

bool isNativeModeProxy(const MPParametersRef& params)
{
    return getProxyMode(params) == E_PROXY_NATIVE;
}

}  // namespace OrvaneKovo

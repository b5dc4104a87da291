#include "client-common/detail/ProxyRootCA.h"

#include <openssl/pem.h>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/CertificateOperations.h"
#include "client-common/MPParameters.h"
#include "client-common/MPResponseValidator.h"
#include "client-common/OrvaneMPOperations.h"
#include "text/CIMPropertyHelpers.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
const base::Logger& logger()
{
    static const base::Logger log("wex.common.mpparameters");
    return log;
}
const String PREFIX = "MPParameters: ";
const String CHAIN_FAILED = "Retrieval of the MP Proxy certificate chain failed: ";
const char* const CHAIN_PAGE = "/WEXCM_MP_Proxy/get_proxy_cert_chain.aspx";
}  // namespace

namespace MPParametersImpl
{
String base64ToPEMFormat(const String& base64)
{
    String pem = "-----BEGIN CERTIFICATE-----\n";
    std::size_t p = 0;
    for (; p + 64 < base64.length(); p += 64) pem += base64.substring(p, 64) + "\n";
    if (p < base64.length()) pem += base64.substring(p) + "\n";
    pem += "-----END CERTIFICATE-----\n";
    return pem;
}

StringArray parseProxyResponse(const String& reply)
{
    if (reply.empty()) BASE_THROW(MPCertChainException, CHAIN_FAILED + "The response is empty.");
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(reply);
    if (root.getName() != "CertChain")
    {
        BASE_THROW(MPCertChainException,
                   CHAIN_FAILED + "Unable to parse the response, it's missing the CertChain tags.");
    }
    StringArray chain;
    for (wbem::XMLNode cert = root.getChild(); cert; cert = cert.getNext())
    {
        if (cert.getName() != "Cert")
        {
            BASE_THROW(MPCertChainException,
                       CHAIN_FAILED + "Unable to parse the response, it's missing the Cert tags.");
        }
        chain.push_back(base64ToPEMFormat(cert.getText()));
    }
    return chain;
}
}  // namespace MPParametersImpl

namespace detail
{
X509ArrayCleanup::~X509ArrayCleanup()
{
    for (X509* c : certs) X509_free(c);
}

X509* pemStringToX509(const String& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.c_str(), static_cast<int>(pem.length()));
    if (bio == nullptr)
    {
        BASE_THROW(MPCertChainException, Format("Unable to allocate new memory for the BIO: %1",
                                                base::SSLCtxMgr::getOpenSSLErrorDescription()));
    }
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr)
    {
        BASE_THROW(MPCertChainException,
                   Format("Unable to read the PEM X509 certificate string: %1",
                          base::SSLCtxMgr::getOpenSSLErrorDescription()));
    }
    return cert;
}

String loadRootCACertFromRepository(const wbem::CIMOMHandleIFCRef& cimom)
{
    BASE_LOG_DEBUG3(logger(), PREFIX + "in loadRootCACertFromRepository");
    const wbem::CIMInstanceArray stored =
        cimom->enumInstancesA(LOCATION_SERVICES_NS, TRUSTED_PROXY_CERT_SIGNER_CLASS);
    if (stored.empty()) return String();
    return TOVIKNS2::getProperty(stored[0], "Cert", String());
}

void removeRootCACertFromRepository(const wbem::CIMOMHandleIFCRef& cimom)
{
    cimom->execQueryA(LOCATION_SERVICES_NS,
                      Format("delete from %1", TRUSTED_PROXY_CERT_SIGNER_CLASS), "wql");
}

void saveRootCACertToRepository(const String& pem, const wbem::CIMOMHandleIFCRef& cimom)
{
    BASE_LOG_DEBUG(logger(), PREFIX + "Saving the root CA certificate to the repository.");
    removeRootCACertFromRepository(cimom);
    wbem::CIMInstance inst(TRUSTED_PROXY_CERT_SIGNER_CLASS);
    TOVIKNS2::setProperty(inst, "Cert", pem);
    cimom->createInstance(LOCATION_SERVICES_NS, inst);
}

StringArray downloadProxyCACertChain(const wbem::CIMOMHandleIFCRef&, const base::Timeout& timeout)
{
    // Nothing is trusted yet: the chain is what tells the client which CA
    // signs the proxy. The handshake is not verified here (the peer check of
    // the host name still runs); the root only becomes trusted once a
    // connection verified with it has worked (getMPParameters).
    base::SSLOpts opts;
    opts.verifyMode = base::SSLOpts::VMODE_NONE;
    opts.verifyHostName = false;
    const MPParametersRef mp = getMPParameters(opts, false, timeout);
    TOVIKNS2::HTTP::Response response =
        makeMPRequest(mp, "GET", CHAIN_PAGE, TOVIKNS2::MIME::ContentRef(), timeout);
    return MPParametersImpl::parseProxyResponse(
        getSimpleMPResponse(response, MPResponseValidatorRef(new NonvalidatingValidator)));
}

String getRootCaCert(const wbem::CIMOMHandleIFCRef& cimom, const base::Timeout& timeout,
                     bool& haveStoredRootCA)
{
    String stored = loadRootCACertFromRepository(cimom);
    if (!stored.empty())
    {
        try
        {
            X509_free(pemStringToX509(stored));
            haveStoredRootCA = true;
            BASE_LOG_DEBUG(logger(),
                           PREFIX + "The root CA certificate was loaded from the repository.");
            return stored;
        }
        catch (const MPCertChainException& e)
        {
            // Kept, it would refuse every TLS connection from now on.
            BASE_LOG_ERROR(logger(),
                           PREFIX + Format("The stored root CA certificate cannot be read "
                                           "and is removed: %1",
                                           e.getMessage()));
            removeRootCACertFromRepository(cimom);
        }
    }
    haveStoredRootCA = false;
    BASE_LOG_DEBUG(logger(), PREFIX +
                                 "The repository does not contain a root CA certificate, "
                                 "attempting to download it.");
    const StringArray chain = downloadProxyCACertChain(cimom, timeout);
    if (chain.empty())
        BASE_THROW(MPCertChainException, "Unable to download the MP Proxy CA cert chain.");
    BASE_LOG_DEBUG(logger(),
                   PREFIX + Format("Successfully downloaded the MP Proxy certificate chain "
                                   "(of length %1).",
                                   chain.size()));
    return chain.back();
}
}  // namespace detail
}  // namespace OrvaneKovo

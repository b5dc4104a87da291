/*
 * Runs one renewal cycle in two stages, directory first and HTTP second. doCertificateMaintenance
 * picks the current key, loads the stored certificates and passes both to renewOverHTTP, which
 * fetches two pages through request, settles which key to trust and checks the served certificates
 * against it. A checked record comes back through the renewed list and is stored by the caller,
 * while a newly accepted key is stored inside renewOverHTTP. The order matters: the key is settled
 * before any served certificate is checked, because Certificate1 is checked with that key and
 * Certificate2 with Certificate1.
 */
#include "client-common/OrvaneMPMaintenance.h"

#include <openssl/evp.h>

#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/CertificateOperations.h"
#include "client-common/KovoConfig.h"
#include "client-common/OrvaneCertificate.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/TRKOperations.h"
#include "text/OrvaneXMLOperations.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/XMLNode.h"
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
    static const base::Logger log("wex.mp.maintenance");
    return log;
}
const String PREFIX = "KovoCertificateMaintenance: ";

// request: the texts of the reply's parts (logged), empty when it has none.
StringArray request(const MPParametersRef& params, const char* page)
{
    TOVIKNS2::HTTP::Response response = makeMPRequest(
        params, "GET", page, TOVIKNS2::MIME::ContentRef(), base::Timeout::relative(60));
    // Only a single blank part counts as no text: a reply of one space gives an empty array, while
    // one with a blank and a filled part keeps both. Callers test for empty and then read part 0.
    StringArray texts = extractHTTPResponseText(response);
    // A reply whose only part is empty holds no text either.
    if (texts.size() == 1 && String(texts[0]).trim().empty()) texts.clear();
    if (!texts.empty())
    {
        BASE_LOG_DEBUG(logger(),
                       PREFIX + Format("Have response to simple request: %1 items:", texts.size()));
        for (std::size_t i = 0; i < texts.size(); ++i)
            BASE_LOG_DEBUG(logger(), PREFIX + Format("response part %1: %2", i, texts[i]));
    }
    return texts;
}

// The cycle's HTTP half; false when a reply ends it without any renewal.
bool renewOverHTTP(const wbem::CIMOMHandleIFCRef& cimom, const MPParametersRef& params,
                   const String& siteCode, CertificateRef& currentTRK, const MPCerts& known,
                   MPCerts& renewed)
{
    const String host = params->m_address.getName();
    const StringArray keyInfo = request(params, "/SMS_MP/.sms_aut?MPKEYINFORMATION");
    if (keyInfo.empty())
    {
        BASE_LOG_ERROR(logger(), PREFIX + Format("Failed to obtain key information from %1",
                                                 params->m_address.toString()));
        return false;
    }
    const wbem::XMLNode keyRoot = wbem::XMLParserDOM::parse(keyInfo[0]);
    // Stays without a verification certificate when the reply has no MACHINENAME. That is not
    // fatal by itself, since a key equal to the current one, or a pinned one, is accepted without
    // this record.
    MPSecurityData answering;
    const wbem::XMLNode machine = TOVIKNS2::XMLNodeSearch(keyRoot, "MPKeyInformation.MACHINENAME");
    if (!machine)
    {
        BASE_LOG_ERROR(logger(),
                       PREFIX + Format("Failed to find machine name in response from %1", host));
    }
    else
    {
        const String name = machine.getText();
        BASE_LOG_DEBUG(logger(), PREFIX + Format("MP %1 reported its name as \"%2\"", host, name));
        if (findCertificateByName(known, name, answering))
        {
            BASE_LOG_DEBUG(logger(),
                           PREFIX + Format("Found existing cert for MP %1 (%2)", host, name));
        }
        else
        {
            BASE_LOG_DEBUG(logger(), PREFIX + Format("Could not find existing cert for MP %1 (%2)",
                                                     host, name));
        }
    }
    const wbem::XMLNode keyNode =
        TOVIKNS2::XMLNodeSearch(keyRoot, "MPKeyInformation.TRUSTEDROOTKEY");
    if (!keyNode)
    {
        // Beside the text, what the management point answered instead (an
        // error page is an <HTML> document).
        BASE_THROW(TOVIKNS2::KovoLibraryException,
                   Format("Failed to extract truested root key node from MP response (the "
                          "answer to GET /SMS_MP/.sms_aut?MPKEYINFORMATION is a <%1> document, "
                          "not <MPKeyInformation>)",
                          keyRoot ? keyRoot.getName().substring(0, 64) : String("empty"))
                       .c_str());
    }
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Snagged TRK node: %1", keyNode.toString()));
    // Trimmed because the text is compared exactly with m_keyText below; a line break around the
    // element's text would otherwise make an unchanged key look like a new one.
    const String mpKey = String(keyNode.getText()).trim();

    // The chain below has five outcomes, tested in order: pinned key, unchanged key, key vouched
    // for by a stored certificate, first contact, and unexplained change. The first three go on
    // with currentTRK set and the last two throw, so the code after the chain may use currentTRK
    // without a test.
    const bool haveKey = currentTRK && currentTRK->m_publicKey != nullptr;
    // Without a key yet, a pinned one is taken as the policy update takes it:
    // the pin and the key's signature by the verification certificate
    // vouch for it, and it is stored once the certificates it checks pass.
    CertificateRef pinnedKey;
    if (!haveKey && !getConfigFingerprint(TRK_SHA256_KEY).empty())
    {
        pinnedKey = CertificateRef(new OrvaneCertificate("Trusted Root Key"));
        pinnedKey->initWithPublicKey(mpKey);
        pinnedKey->setSignature(String(keyNode.getAttribute("Signature")).trim());
        if (pinnedKey->m_publicKey == nullptr)
            BASE_THROW(TOVIKNS2::KovoLibraryException,
                       Format("The trusted root key %1 reported is no public key", host));
        checkPinnedTRK(*pinnedKey, Format("%1 reported", host));
        if (pinnedKey->m_signature.empty())
            BASE_THROW(TOVIKNS2::KovoLibraryException,
                       Format("The trusted root key %1 reported carries no signature; it is "
                              "not accepted.",
                              host));
        // currentTRK has to be set already so that Certificate1 can be checked with it; the key's
        // own signature waits until that certificate is available.
        currentTRK = pinnedKey;
    }
    else if (haveKey && mpKey == currentTRK->m_keyText)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Found no change in the trusted root key.");
    }
    else if (answering.m_verificationCert)
    {
        // Also reached without a current key when no pin is configured, provided a certificate is
        // stored for the answering management point.
        BASE_LOG_DEBUG(logger(), PREFIX + "MP supplied a different TRK. Attempting to validate.");
        CertificateRef key(new OrvaneCertificate("Trusted Root Key"));
        key->initWithPublicKey(mpKey);
        key->setSignature(String(keyNode.getAttribute("Signature")).trim());
        answering.m_verificationCert->verifyPKCS7(key->m_keyBlob, key->m_signature);
        BASE_LOG_DEBUG(logger(), PREFIX +
                                     "Verified trusted root key using current (trusted) "
                                     "management point certificate");
        // Stored at once, unlike a pinned key, because the signature is already checked. If the
        // certificate request below then fails, the new key stays in the repository.
        storeNewTRK(cimom, key, siteCode);
        currentTRK = key;
    }
    else if (!haveKey)
    {
        // The first contact of a client that was given no key: nothing it
        // holds can check the key the management point serves. Said as
        // such, with what the administrator can do, not as a changed key.
        const String msg = Format(
            "No trusted root key is installed yet, so the one \"%1\" reports cannot be "
            "checked and is not taken. Install the site's trusted root key (a "
            "TrustedRootKey instance for site %2 in kovo/ccm/LocationServices, stored with "
            "mofcomp while cimomd is stopped) or pin its SHA-256 digest with %3.",
            host, siteCode, TRK_SHA256_KEY);
        BASE_LOG_ERROR(logger(), PREFIX + msg);
        BASE_THROW(TOVIKNS2::KovoLibraryException, msg);
    }
    else
    {
        const String msg = Format(
            "Unable to find a trusted certificate for \"%1\" and it reported "
            "the TRK differently.  If the TRK has really changed, we may be "
            "stuck in a bad state.",
            host);
        BASE_LOG_ERROR(logger(), PREFIX + msg);
        BASE_THROW(TOVIKNS2::KovoLibraryException, msg);
    }

    BASE_LOG_DEBUG(logger(), PREFIX + Format("Requesting MP certs from %1", host));
    const StringArray certInfo = request(params, "/SMS_MP/.sms_aut?MPCERT1");
    if (certInfo.empty())
    {
        BASE_LOG_ERROR(logger(), PREFIX + "Obtained no results from MP certificate query");
        // A changed key stored above remains stored; a pinned one is dropped, as it is stored only
        // at the end.
        return false;
    }
    const wbem::XMLNode certRoot = wbem::XMLParserDOM::parse(certInfo[0]);
    const wbem::XMLNode first = TOVIKNS2::XMLNodeSearch(certRoot, "MPCertificates.Certificate1");
    const wbem::XMLNode second = TOVIKNS2::XMLNodeSearch(certRoot, "MPCertificates.Certificate2");
    if (!first)
    {
        BASE_LOG_ERROR(
            logger(),
            PREFIX + Format("Failed to obtain siging and encryption certificate for %1", host));
        return false;
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Creating MP verification certificate");
    MPSecurityData record;
    record.m_verificationCert =
        CertificateRef(new OrvaneCertificate("Management Point Verification Certificate"));
    record.m_verificationCert->initWithCert(String(first.getText()).trim());
    record.m_verificationCert->setSignature(String(first.getAttribute("Signature")).trim());
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Set verification certificate signature as %1",
                                             record.m_verificationCert->m_signature));
    BASE_LOG_DEBUG(logger(), PREFIX + "Verifying MP verification certificate");
    // First link of the chain: the signature covers the hex text of the certificate, not its DER
    // bytes, so the text passed must be the trimmed one from the reply. A failure throws before
    // Certificate2 is used.
    currentTRK->verify(record.m_verificationCert->m_hexedCert,
                       record.m_verificationCert->m_signature, EVP_md5());
    if (second)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Creating MP decryption certificate");
        record.m_decryptionCert =
            CertificateRef(new OrvaneCertificate("Management Point Decryption Certificate"));
        record.m_decryptionCert->initWithCert(String(second.getText()).trim());
        record.m_decryptionCert->setSignature(String(second.getAttribute("Signature")).trim());
        BASE_LOG_DEBUG(logger(), PREFIX + "Verifying MP decryption certificate");
        // Second link: here the signature covers the DER bytes and is checked with Certificate1,
        // which is why the check above must come first.
        record.m_verificationCert->verifyPKCS7(record.m_decryptionCert->m_certDER,
                                               record.m_decryptionCert->m_signature);
    }
    else
    {
        // The record is still accepted, with m_decryptionCert empty. MPKeys::init throws for such
        // an entry, so code that encrypts to a list of records has to look for it first.
        BASE_LOG_DEBUG(logger(),
                       PREFIX + Format("No decryption certificate was supplied by %1.", host));
    }
    if (pinnedKey)
    {
        // pinnedKey checked Certificate1 above, and now that certificate checks the key's
        // signature. The two vouch for each other, so it is the pin check made earlier that ties
        // them to something configured on the client.
        record.m_verificationCert->verifyPKCS7(pinnedKey->m_keyBlob, pinnedKey->m_signature);
        BASE_LOG_INFO(logger(), PREFIX + Format("Took the pinned trusted root key from %1.", host));
        // Stored last, after the checks of this function have passed, so a failed one leaves the
        // client without a key, as before.
        storeNewTRK(cimom, pinnedKey, siteCode);
    }
    // The name comes from the certificate that has just passed its check, not from the reported
    // MACHINENAME or the host that was asked.
    record.m_mpName = record.m_verificationCert->getCertificateIssuer();
    renewed.push_back(record);
    return true;
}
}  // namespace

// Returns true from the directory stage alone when it yields both a key and certificates;
// otherwise the result is that of renewOverHTTP. Without a key from the directory, its
// certificates are not looked up.
bool doCertificateMaintenance(const wbem::CIMOMHandleIFCRef& cimom, const MPParametersRef& params)
{
    BASE_LOG_INFO(logger(), PREFIX + "Performing certificate maintenance");
    BASE_LOG_DEBUG(logger(), PREFIX + "Retrieving current TRK");
    const String siteCode = getConfigItem("wexcm.site_code");

    BASE_LOG_DEBUG(logger(), PREFIX + "Attempting to retrieve TRK from Active Directory.");
    // Stays null when neither the directory nor the repository gives a key; renewOverHTTP treats
    // that as a client without a key.
    CertificateRef currentTRK;
    CertificateRef adKey(new OrvaneCertificate("Trusted Root Key"));
    getTRKFromAD(adKey, siteCode);
    if (adKey->m_publicKey != nullptr)
    {
        BASE_LOG_INFO(logger(), PREFIX + Format("Obtained TRK from AD: %1", adKey->m_keyText));
        checkPinnedTRK(*adKey, "Active Directory holds");
        // Stored before the certificates are looked up, and also kept as currentTRK: if the
        // directory lists no certificates, this key becomes the anchor for the HTTP stage.
        storeNewTRK(cimom, adKey, siteCode);
        currentTRK = adKey;
        BASE_LOG_DEBUG(logger(),
                       PREFIX + "Attempting to retrieve MP certificates from Active Directory.");
        MPCerts fromAD;
        getMPCertsFromAD(fromAD, siteCode);
        if (!fromAD.empty())
        {
            BASE_LOG_INFO(logger(),
                          PREFIX + Format("Retrieved %1 MP certificates from AD", fromAD.size()));
            storeNewCerts(cimom, fromAD, siteCode);
            return true;
        }
    }
    else
    {
        // Without a key from AD the stored key is the anchor: an MP key equal
        // to it needs no vouching, a different one needs a stored certificate.
        CertificateRef stored(new OrvaneCertificate("Trusted Root Key"));
        readTRKFromRepository(cimom, stored);
        if (stored->m_publicKey != nullptr) currentTRK = stored;
    }
    BASE_LOG_DEBUG(logger(),
                   PREFIX + "Certificates were not updated through AD.  Attempting HTTP method");

    // Only what is stored vouches for a changed key; a certificate downloaded
    // in this cycle is checked by the key, it never checks it.
    MPCerts known;
    // The result can be ignored because an empty list is acceptable: an unchanged or pinned key
    // needs no stored certificate, and a changed one is refused in renewOverHTTP.
    static_cast<void>(readCertsFromRepository(cimom, known));
    BASE_LOG_DEBUG(logger(),
                   PREFIX + Format("Retrieved %1 MP certs from the repository:", known.size()));
    for (const MPSecurityData& r : known)
        BASE_LOG_DEBUG(logger(), PREFIX + Format("  Certificate for \"%1\"", r.m_mpName));

    MPCerts renewed;
    bool complete = false;
    try
    {
        complete = renewOverHTTP(cimom, params, siteCode, currentTRK, known, renewed);
    }
    catch (const wbem::DOMException& e)
    {
        const String msg =
            Format("Obtained invalid xml from MP \"%1\": %2", params->m_address.getName(), e);
        BASE_LOG_ERROR(logger(), PREFIX + msg);
        BASE_THROW(TOVIKNS2::KovoLibraryException, msg);
    }
    catch (const base::Exception&)
    {
        BASE_LOG_DEBUG(logger(),
                       PREFIX + "Caught something while sending simple request.  Rethrowing.");
        // Rethrown unchanged, so callers see the original type, such as that of a failed signature
        // check; the storing below is skipped.
        throw;
    }
    if (!renewed.empty())
    {
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Storing %1 new certificates.", renewed.size()));
        storeNewCerts(cimom, renewed, siteCode);
    }
    return complete;
}

}  // namespace OrvaneKovo

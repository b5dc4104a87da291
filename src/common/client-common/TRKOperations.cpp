/*
 * Fetches the site's trusted root key, compares it with the configured pin and stores a new one.
 * getTRK tries the repository, then Active Directory, then the management point, and stops at the
 * first source that leaves a key. The functions pass the key through the caller's trk object,
 * where a set m_publicKey is the sign of success. Fetching and storing are separate steps:
 * storeNewTRK is for a key that getTRK reported as newly fetched and that the caller has checked.
 * Nothing but the logger is kept between calls.
 */
#include "client-common/TRKOperations.h"

#include "base/BaseExceptions.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "client-common/CertificateOperations.h"
#include "client-common/KovoConfig.h"
#include "client-common/MPExceptions.h"
#include "client-common/MPResponseValidator.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/detail/ProxyRootCA.h"
#include "software/OrvaneGlentUtils.h"
#include "text/CIMPropertyHelpers.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/SSLError.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
// Built at the first call; the language makes that first construction thread-safe.
const base::Logger& logger()
{
    static const base::Logger log("wex.common.trkoperations");
    return log;
}

const String PREFIX = "TRKOperations: ";
const char* const WQL = "wql";
const char* const KEY_INFORMATION_PAGE = "/SMS_MP/.sms_aut?MPKEYINFORMATION";

// Checks the reference, not whether the object holds a key. The callers here use it for the throw
// alone and ignore the result.
CertificateRef& present(CertificateRef& trk)
{
    if (!trk) BASE_THROW(base::NULLReferenceException, "No trusted root key object given");
    return trk;
}

// Shared by reading and storing, so that both work on the same set of instances.
String trkQuery() { return String("select * from ") + TRUSTED_ROOT_KEY_CLASS; }

// The configured SHA-256 of the site's key, normalised; "" when none is
// set. A pin that is refused throws (KovoLibraryException naming it).
String pinnedTRKFingerprint() { return getConfigFingerprint(TRK_SHA256_KEY); }

// Refuses key when a pin is set and key's digest is another (SSLException
// naming both digests, logged at error level); what names the key.
void checkPin(const OrvaneCertificate& key, const String& what)
{
    // An empty pin means that none is configured, and then any key passes.
    const String wanted = pinnedTRKFingerprint();
    if (wanted.empty()) return;
    // The digest covers the key's bytes, not its hex text, so the way the text is written does not
    // affect the comparison.
    const String digest = detail::sha256Fingerprint(key.m_keyBlob);
    // The pin is already normalised, so the digest must be brought to the same form first. The
    // message below shows the digest as computed.
    if (detail::normalisedFingerprint(digest) == wanted) return;
    const String refusal = Format(
        "The trusted root key %1 (SHA-256 %2) does not match %3 (SHA-256 %4); it is not "
        "accepted.",
        what, digest, TRK_SHA256_KEY, wanted);
    BASE_LOG_ERROR(logger(), PREFIX + refusal);
    BASE_THROW(SSLException, refusal);
}
}  // namespace

void getTRK(const wbem::CIMOMHandleIFCRef& cimom, CertificateRef& trk, const String& siteCode,
            bool& newlyFetched, const MPParametersRef& params)
{
    // Cleared before anything can throw, so the flag is true only after AD or HTTP has delivered a
    // key that passed the checks here.
    newlyFetched = false;
    if (!trk) trk = CertificateRef(new OrvaneCertificate("Trusted Root Key"));
    readTRKFromRepository(cimom, trk);
    // Success is read from m_publicKey, not from a return value, so the object passed in has to
    // arrive without a key. A stored key ends the search without a pin comparison; checkPinnedTRK
    // does that one.
    if (trk->m_publicKey != nullptr) return;

    BASE_LOG_DEBUG(logger(), PREFIX + "Getting the TRK from AD.");
    getTRKFromAD(trk, siteCode);
    if (trk->m_publicKey != nullptr)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Got the TRK from AD.");
        // A mismatch leaves getTRK with an SSLException; it does not fall through to the HTTP
        // download.
        checkPin(*trk, "Active Directory holds");
        newlyFetched = true;
        return;
    }
    BASE_LOG_DEBUG(logger(), PREFIX + "Couldn't get the TRK from AD.");
    // The pin decides only which message is logged. The download follows in both cases, and
    // getTRKOverHTTP applies the pin itself.
    if (pinnedTRKFingerprint().empty())
        BASE_LOG_ERROR(logger(),
                       PREFIX +
                           "!!!!SERIOUS SECURITY CONCERN: TRK WAS NOT SUPPLIED AT INSTALL "
                           "AND WILL BE DOWNLOADED, UNVERIFIED, OVER HTTP!!!!!!");
    else
        BASE_LOG_INFO(logger(), PREFIX + Format("The TRK was not supplied at install: it is "
                                                "downloaded over HTTP and must match %1",
                                                TRK_SHA256_KEY));
    BASE_LOG_DEBUG(logger(), PREFIX + "Getting the TRK over HTTP.");
    getTRKOverHTTP(cimom, trk, params);
    BASE_LOG_DEBUG(logger(), PREFIX + "Got the TRK over HTTP.");
    // Reached only with a signed key, since getTRKOverHTTP throws in all other cases.
    newlyFetched = true;
}

void checkPinnedTRK(const wbem::CIMOMHandleIFCRef& cimom)
{
    if (pinnedTRKFingerprint().empty()) return;
    // A local object receives the stored key, so no key held by a caller is touched.
    CertificateRef stored(new OrvaneCertificate("Trusted Root Key"));
    readTRKFromRepository(cimom, stored);
    // A client with no usable stored key passes: there is nothing to compare yet.
    if (stored->m_publicKey != nullptr) checkPin(*stored, "stored on this client");
}

void checkPinnedTRK(const OrvaneCertificate& key, const String& what) { checkPin(key, what); }

void readTRKFromRepository(const wbem::CIMOMHandleIFCRef& cimom, CertificateRef& trk)
{
    present(trk);
    const wbem::CIMInstanceArray stored = cimom->execQueryA(LOCATION_SERVICES_NS, trkQuery(), WQL);
    // Two or more instances count as none, because nothing tells which of them is valid. getTRK
    // then goes on to AD.
    if (stored.size() != 1) return;
    if (!stored[0].propertyHasValue(TRUSTED_ROOT_KEY_CLASS)) return;
    // Declared outside the try block so that both handlers can log it; it is still empty if
    // reading the property threw.
    String text;
    // Conversion failures are logged and swallowed, so a damaged stored key makes getTRK try the
    // next source. The query above stands outside the block, and its errors reach the caller.
    try
    {
        text = TOVIKNS2::getProperty(stored[0], TRUSTED_ROOT_KEY_CLASS, String());
        trk->initWithPublicKey(text);
    }
    catch (const wbem::CIMException& e)
    {
        BASE_LOG_ERROR(logger(), PREFIX + Format("CIM Exception converting stored TRK to a "
                                                 "String(%1).\nError: %2",
                                                 text, e));
    }
    catch (const SSLException& e)
    {
        BASE_LOG_ERROR(logger(),
                       PREFIX + Format("Could not instantiate certificate from trk stored "
                                       "in repository (%1).\nError: %2",
                                       text, e));
    }
}

void getTRKFromAD(CertificateRef& trk, const String& siteCode)
{
    present(trk);
    // The site code goes through ldapFilterValue because characters such as parentheses and
    // asterisks have a meaning of their own in an LDAP filter. Site ABC gives (cn=SMS-Site-ABC).
    const StringArray args{"-u", "host/", "search",
                           Format("(cn=SMS-Site-%1)", TOVIKNS2::ldapFilterValue(siteCode)),
                           "serviceBindingInformation"};
    StringArray output;
    // A failed search is logged and leaves trk as it was, which getTRK takes as a reason to turn
    // to HTTP.
    if (!TOVIKNS2::runGlenttoolPrivileged(args, output))
    {
        TOVIKNS2::logGlenttoolFailure(
            logger(), PREFIX + Format("glenttool failed to retrieve trk.  Output from "
                                      "glenttool: %1",
                                      TOVIKNS2::untokenize(output, "\n")));
        return;
    }
    for (const String& line : output)
    {
        // Output lines have the form name:value. The part before the first colon must equal the
        // attribute name exactly, so lines for other attributes, and lines without a colon, are
        // skipped.
        const std::size_t colon = line.indexOf(':');
        if (colon == String::npos) continue;
        if (line.substring(0, colon) != "serviceBindingInformation") continue;
        const String key = line.substring(colon + 1);
        BASE_LOG_DEBUG(logger(), PREFIX + Format("Found trk data: %1", key));
        // An SSLException for a text that does not convert is not caught here, unlike in
        // readTRKFromRepository, so it ends getTRK before the HTTP step.
        trk->initWithPublicKey(key);
    }
}

void getTRKOverHTTP(const wbem::CIMOMHandleIFCRef& cimom, CertificateRef& trk,
                    const MPParametersRef& params)
{
    present(trk);
    const MPParametersRef mp = params ? params : getMPParameters(cimom);
    TOVIKNS2::HTTP::Response response = makeMPRequest(
        mp, "GET", KEY_INFORMATION_PAGE, TOVIKNS2::MIME::ContentRef(), base::Timeout::relative(60));
    // The reply is read without validation because the key it carries is itself the anchor for
    // later checks. The pin, the presence of a signature and the caller's check of that signature
    // decide whether the key is accepted.
    const String text =
        getSimpleMPResponse(response, MPResponseValidatorRef(new NonvalidatingValidator));
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Response: %1.", text));

    const wbem::XMLNode root = wbem::XMLParserDOM::parse(text);
    bool found = false;
    // Looks only at direct children of the root element and stops at the first match. Names are
    // compared trimmed and without regard to case.
    for (wbem::XMLNode child = root.getChild(); child; child = child.getNext())
    {
        String name = child.getName();
        if (!name.trim().equalsIgnoreCase("TRUSTEDROOTKEY")) continue;
        String key = child.getText();
        key.trim();
        BASE_LOG_DEBUG(logger(), PREFIX + Format("It's the trusted root key: %1", key));
        trk->initWithPublicKey(key);
        trk->setSignature(child.getAttribute("Signature"));
        found = true;
        break;
    }
    // A matching element alone is not enough: its text must also have produced a public key,
    // otherwise the errors at the end apply.
    if (found && trk->m_publicKey != nullptr)
    {
        // An unsigned key from the network would become the anchor that
        // checks everything else; it is refused (the signature itself is
        // checked against the downloaded certificates by the caller).
        try
        {
            checkPin(*trk, "the management point served");
        }
        catch (const SSLException&)
        {
            // The caller's reference gets a fresh object before the exception goes on, so code
            // that catches it does not find the refused key in trk.
            trk = CertificateRef(new OrvaneCertificate("Trusted Root Key"));
            throw;
        }
        if (trk->m_signature.empty())
        {
            BASE_THROW(
                SSLException,
                Format("The trusted root key %1 downloaded from the management point carries "
                       "no signature; it is not accepted.",
                       trk->m_keyText));
        }
        return;
    }
    // Reached both when the element is missing and when its text gave no public key. The SSL
    // library's reason is added only if there is one.
    const String err = TOVIKNS2::getLastSSLError();
    if (!err.empty())
    {
        BASE_THROW(SSLException,
                   Format("Error converting downloaded trk: %1, to public key.  Error: %2",
                          trk->m_keyText, err));
    }
    BASE_THROW(SSLException,
               Format("Error converting downloaded trk: %1, to public key.", trk->m_keyText));
}

void storeNewTRK(const wbem::CIMOMHandleIFCRef& cimom, const CertificateRef& trk,
                 const String& siteCode)
{
    // present() takes a non-const reference, so the const parameter is checked here directly.
    if (!trk) BASE_THROW(base::NULLReferenceException, "No trusted root key object given");
    wbem::CIMInstance inst(TRUSTED_ROOT_KEY_CLASS);
    // The key is stored as text, the same form that readTRKFromRepository later passes to
    // initWithPublicKey.
    TOVIKNS2::setProperty(inst, TRUSTED_ROOT_KEY_CLASS, trk->m_keyText);
    TOVIKNS2::setProperty(inst, "SiteCode", siteCode);
    BASE_LOG_DEBUG(logger(), PREFIX + Format("Attempting to store trk out to repository: %1",
                                             inst.toString()));
    // Queried before the new instance is created, so the loop below deletes only old ones.
    const wbem::CIMInstanceArray existing =
        cimom->execQueryA(LOCATION_SERVICES_NS, trkQuery(), WQL);
    if (existing.empty())
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Creating new trk instance.");
    }
    // The new key replaces every stored one: several left side by side gave
    // no defined trusted root key.
    for (const wbem::CIMInstance& old : existing)
    {
        BASE_LOG_DEBUG(logger(), PREFIX + "Updating existing trk instance.");
        cimom->deleteInstance(LOCATION_SERVICES_NS, wbem::CIMObjectPath(LOCATION_SERVICES_NS, old));
    }
    // Leaves exactly one instance. With an old one beside it, readTRKFromRepository would count
    // two and report no key.
    cimom->createInstance(LOCATION_SERVICES_NS, inst);
    BASE_LOG_DEBUG(logger(), PREFIX + "New trk stored.");
}

}  // namespace OrvaneKovo

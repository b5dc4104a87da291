/*
 * Prepares the header of an outgoing message and, when it goes straight to the management point,
 * its signatures and encryption. buildMessageHeaders reads the authentication policy, fills a
 * header record from the endpoint table, signs the content, wraps it for encryption and last
 * renders the envelope. Signing comes before wrapping, so the signature covers the plain bytes.
 * The signing path shares two process-wide states: the counter that numbers debug dumps and the
 * last client ID signature, the latter guarded by a mutex.
 */
#include "client-common/detail/MessageSecurity.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/UTF8Utils.h"
#include "client-common/HexText.h"
#include "client-common/KovoConfig.h"
#include "client-common/KovoStateData.h"
#include "client-common/MPExceptions.h"
#include "client-common/detail/KeyBlob.h"
#include "client-common/detail/MPOperationsLog.h"
#include "client-common/detail/StreamContentEncryption.h"
#include "tovikcommon/HostInfo.h"
#include "wbem/CIMException.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMValue.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using MPOperationsImpl::mpLine;
using MPOperationsImpl::mpLogger;
namespace MIME = TOVIKNS2::MIME;

namespace
{
constexpr std::size_t READ_STEP = 4096;
// Atomic because signatures may be made on several threads; each call of generateMessageSignatures
// takes its own number, so two calls do not write to the same dump file names.
std::atomic<int> g_dumpCounter{0};

struct MdCtxFree
{
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// Never gives a null context: a failed allocation becomes an SSLException, so callers can
// dereference the result at once.
MdCtx newContext()
{
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx)
    {
        BASE_THROW(SSLException, "Unable to allocate a digest context.");
    }
    return ctx;
}

// The dump files of one signature: only into the configured private folder,
// each file new (never through a link, never over another file).
class SignatureDumps
{
public:
    // Dumps are on only if every check here passes. Each early return leaves m_dir empty, which is
    // what active() tests, so a missing setting or an unsuitable folder turns dumps off without
    // stopping the signing.
    explicit SignatureDumps(int number) : m_number(number)
    {
        if (!mpLogger().isDebugEnabled())
        {
            return;
        }
        String dir;
        try
        {
            dir = getConfigItem(SIGNATURE_DUMP_DIR_KEY);
        }
        catch (const base::Exception&)
        {
            return;  // no folder configured: no dumps
        }
        dir.trim();
        if (dir.empty() || !privateFolder(dir))
        {
            return;
        }
        m_dir = dir;
        // Keep the newest sets only; a set of the same number from an
        // earlier run of the process gives way to this one.
        for (const char* kind : KINDS)
        {
            (void)base::FileSystem::removeFile(path(kind, m_number));
            // With K sets kept, set K + 1 removes set 1 and set K + 2 removes set 2. Up to number
            // K there is no older set of this run to remove.
            if (m_number > SIGNATURE_DUMPS_KEPT)
            {
                (void)base::FileSystem::removeFile(path(kind, m_number - SIGNATURE_DUMPS_KEPT));
            }
        }
    }

    bool active() const { return !m_dir.empty(); }

    // Gives an empty File when dumps are off, so callers must test the result before writing.
    base::File open(const char* kind) const
    {
        return active() ? base::FileSystem::createFile(path(kind, m_number), 0600) : base::File();
    }

    // The write result is dropped on purpose of the call sites: a dump that fails does not affect
    // the message.
    void write(const char* kind, const void* data, std::size_t n) const
    {
        base::File f = open(kind);
        if (f)
        {
            (void)f.write(data, n);
        }
    }

    // The constructor deletes by this list. A new kind of dump has to be added here too, or its
    // old files would never be removed.
    static constexpr const char* KINDS[] = {"signature.body.body", "signature.body.cid",
                                            "signature.signature.body", "signature.signature.cid",
                                            "signature.key"};

private:
    // Accepts an existing folder or creates one, then checks the result in both cases.
    static bool privateFolder(const String& dir)
    {
        struct stat st = {};
        // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test
        // below and is refused.
        if (::lstat(dir.c_str(), &st) != 0)
        {
            if (!base::FileSystem::makeDirectory(dir, 0700) || ::lstat(dir.c_str(), &st) != 0)
            {
                BASE_LOG_ERROR(mpLogger(), mpLine(Format("Cannot create the signature dump "
                                                         "folder \"%1\"; no dumps are written.",
                                                         dir)));
                return false;
            }
        }
        // No permission bit for group or others may be set: mode 0700 passes, while 0750 is
        // refused because 0750 & 077 is 050. The owner is compared with the effective user, the
        // one whose rights apply when the files are created.
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        {
            BASE_LOG_ERROR(mpLogger(), mpLine(Format("The signature dump folder \"%1\" is not a "
                                                     "private folder of this user; no dumps are "
                                                     "written.",
                                                     dir)));
            return false;
        }
        return true;
    }

    String path(const char* kind, int number) const
    {
        return m_dir + "/" + kind + "." + String(static_cast<base::Int32>(number));
    }

    int m_number;
    String m_dir;
};

// signClientID: the signature of the client ID's bytes by cert's key. The
// signatures are deterministic (PKCS#1 v1.5 over SHA-1), so the same key
// (known by its public half) over the same bytes signs alike: the last one
// is kept and made again only when the key or the bytes differ.
String signClientID(const OrvaneCertificate& cert, const base::Array<char>& cid)
{
    struct Last
    {
        std::mutex mutex;
        std::vector<char> key;
        std::vector<char> data;
        String signature;
    };
    // Shared by all threads and certificates and holding a single entry, so callers that alternate
    // between two keys or two client IDs sign again each time.
    static Last last;
    std::vector<char> key;
    try
    {
        if (cert.m_privateKey != nullptr)
        {
            key = detail::rsaKeyToBlob(cert.m_privateKey, OrvaneCertificate::SignatureKeyBlob);
        }
    }
    catch (const SSLException&)
    {
        key.clear();  // not RSA: signed as it is, never kept
    }
    const std::vector<char> data(cid.begin(), cid.end());
    // An empty key stands for "cannot be identified": there was no private key or no blob could be
    // made of it. Such a key must skip the lookup and the store, or two different keys would
    // compare equal.
    if (!key.empty())
    {
        const std::lock_guard<std::mutex> lock(last.mutex);
        if (last.key == key && last.data == data)
        {
            return last.signature;
        }
    }
    // Signed without holding the mutex, so one slow signature does not block other threads. Two
    // threads may both miss and sign the same bytes; they get the same signature, and the later
    // store changes nothing.
    String signature = cert.sign(cid.begin(), cid.end(), EVP_sha1());
    if (!key.empty())
    {
        // Key, data and signature are replaced under one lock, so a reader cannot pair a new key
        // with an old signature.
        const std::lock_guard<std::mutex> lock(last.mutex);
        last.key = std::move(key);
        last.data = data;
        last.signature = signature;
    }
    return signature;
}

// Separates a property that is null from one that is false: null gives present = false, and toBool
// is then not called.
bool flag(const wbem::CIMInstance& inst, const char* name, bool& present)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    present = !v.isNull();
    return present && v.toBool();
}

// The fixed header fields of one endpoint. An empty string means the field is left out of the
// envelope, since BuildMessageXML skips empty optional values.
struct EndpointRow
{
    EEndpoint endpoint;
    const char* logLine;
    const char* targetAddress;
    const char* replyTo;  // "%1" is the local host name
    const char* targetEndpoint;
    const char* replyMode;
    const char* timeout;
    const char* fileType;
};

// One row per endpoint that buildMessageHeaders can serve; UploadProtocol has none and is refused
// there. swmtr and StateMessage share a target endpoint and differ by file type, which also
// decides the form of their signature hook.
const EndpointRow ENDPOINTS[] = {
    {ddr, "Building ddr request header...", "mp:MP_DdrEndpoint", "mp:MP_DdrEndpoint",
     "MP_DdrEndpoint", "Async", "4838400", ""},
    {hinv, "Building hardware inventory header...", "", "mp:MP_HinvEndpoint", "MP_HinvEndpoint",
     "Async", "4838400", ""},
    {sinv, "Building software inventory header...", "", "mp:MP_SinvEndpoint", "MP_SinvEndpoint",
     "Async", "4838400", ""},
    {swmtr, "Building software metering header...", "", "mp:MP_RelayEndpoint", "MP_RelayEndpoint",
     "Async", "4838400", "SWM"},
    {policy, "Building policy request header...", "mp:[http]MP_PolicyManager",
     "direct:%1:PolicyAgent_ReplyAssignments", "MP_PolicyManager", "Sync", "3900", ""},
    {status, "Building status request header...", "mp:StatusReceiver", "", "StatusReceiver",
     "Async", "45184000", ""},
    {locateDP, "Building content location request header...", "mp:[http]MP_LocationManager",
     "direct:%1:LS_ReplyLocations", "MP_LocationManager", "Sync", "600", ""},
    {fileColl, "Building file collection request header...", "mp:MP_SinvCollFileEndpoint",
     "mp:MP_SinvCollFileEndpoint", "MP_SinvCollFileEndpoint", "Async", "604800", "FILECOLL"},
    {registration, "Building registration request header...", "mp:MP_ClientRegistration", "",
     "MP_ClientRegistration", "Sync", "600", ""},
    {StateMessage, "Building state message request header...", "mp:MP_RelayEndpoint", "",
     "MP_RelayEndpoint", "Async", "604800", "SMX"},
};
}  // namespace

// Fills the signature fields of h. h.sourceID must be set before the call, because the client ID
// signature is made from it. With null content the payload signature stays empty, and
// BuildMessageXML then writes no signature hook.
void generateMessageSignatures(const CertificateRef& clientCert, const MIME::ContentRef& content,
                               HeaderInfo& h, bool dumpPayload)
{
    BASE_LOG_DEBUG(mpLogger(), mpLine("Generating signatures for the message..."));
    const OrvaneCertificate& cert = *clientCert;
    const int number = ++g_dumpCounter;
    const SignatureDumps dumps(number);

    String payloadSignature;
    if (content)
    {
        base::File bodyDump;
        // The caller passes dumpPayload as false for a message that will be encrypted, so its
        // plain body is not left on disk; the other dumps are still written.
        if (dumps.active() && dumpPayload)
        {
            BASE_LOG_DEBUG(mpLogger(), mpLine("Dumping the body to a file."));
            bodyDump = dumps.open("signature.body.body");
        }
        MdCtx ctx = newContext();
        cert.startSigning(*ctx, EVP_sha1());
        base::UInt64 written = 0;
        // Every chunk goes through here in payload order, so the digest and the dump see the same
        // bytes. A short or failed dump write is merely not counted; the digest has already taken
        // the data.
        const auto digest = [&](const char* data, std::size_t n)
        {
            cert.addDataToSignature(*ctx, data, n);
            if (bodyDump && bodyDump.write(data, n) == static_cast<ssize_t>(n))
            {
                written += n;
            }
        };
        // A body held in one block is digested where it lies, a page at a
        // time: over a 44 MB body one call took half as long again as
        // page-sized steps (and 8 KiB steps or more about as long as one).
        const std::string_view held = content->heldBytes();
        // heldBytes is also empty for a body of no bytes. That case goes through the stream, which
        // ends at once, and the signature is then made over empty input.
        if (!held.empty())
        {
            for (std::size_t at = 0; at < held.size(); at += READ_STEP)
            {
                digest(held.data() + at, std::min(READ_STEP, held.size() - at));
            }
        }
        else
        {
            // The stream state is separate from the content, so reading it here does not move the
            // position of a later reader that creates its own state.
            MIME::ContentStreamStateRef state = content->createInitialStreamState();
            std::vector<char> buffer(READ_STEP);
            for (;;)
            {
                const std::size_t n = content->getData(buffer.data(), buffer.size(), state);
                if (n == MIME::END_OF_DATA)
                {
                    break;
                }
                digest(buffer.data(), n);
            }
        }
        if (bodyDump)
        {
            BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Wrote %1 bytes to the file.", written)));
            bodyDump.close();
        }
        cert.finishSigning(*ctx, payloadSignature);
    }
    // Assigned even when empty, so a signature left in h from earlier use cannot survive.
    h.payloadSignature = payloadSignature;
    h.publicKey = hexifyData(cert.convertToBlob(OrvaneCertificate::SignatureKeyBlob));

    // The client ID is signed as UTF-16, low byte first, with a two-byte NUL that is part of the
    // signed data. An ID of "AB" becomes the six bytes 41 00 42 00 00 00.
    const base::Array<base::UInt16> units = base::UTF8Utils::StringToUCS2ReplaceInvalid(h.sourceID);
    base::Array<char> cid;
    for (const base::UInt16 u : units)
    {
        cid.push_back(static_cast<char>(u & 0xFF));
        cid.push_back(static_cast<char>(u >> 8));
    }
    cid.push_back(0);
    cid.push_back(0);
    h.clientIDData = cid;
    h.clientIDSignature = signClientID(cert, h.clientIDData);

    if (dumps.active())
    {
        dumps.write("signature.body.cid", h.clientIDData.data(), h.clientIDData.size());
        dumps.write("signature.signature.body", h.payloadSignature.c_str(),
                    h.payloadSignature.length());
        dumps.write("signature.signature.cid", h.clientIDSignature.c_str(),
                    h.clientIDSignature.length());
        dumps.write("signature.key", h.publicKey.c_str(), h.publicKey.length());
    }
}

// Returns true only when both settings came from a stored policy instance. With no policy at all
// it returns false but still sets sign to true and encrypt to false; in the remaining false cases
// both keep the caller's values, so the caller must initialise them. Query failures are thrown on.
bool readAuthenticationPolicy(const wbem::CIMOMHandleIFCRef& handle, const String& actionID,
                              bool& encrypt, bool& sign)
{
    const char* prefix = "AuthenticationInformation: ";
    if (actionID.empty())
    {
        BASE_LOG_DEBUG(mpLogger(), String(prefix) +
                                       "Cannot get authentication information for "
                                       "an empty action id");
        return false;
    }
    // The action ids are the constants of the endpoint table, never text
    // from outside, so they go into the query as they are.
    const String query = Format(
        "select * from InventoryClientAuthenticationConfig where "
        "InventoryActionID = \"%1\"",
        actionID);
    BASE_LOG_DEBUG(mpLogger(), String(prefix) + Format("Issuing authentication query: %1", query));
    wbem::CIMInstanceArray found;
    try
    {
        found = handle->execQueryA("kovo/policy", query, "wql");
    }
    catch (const wbem::CIMException& e)
    {
        // No policy was ever stored: the class (or the namespace) is not
        // there yet, which is the case of no instances at all.
        if (e.getErrNo() != wbem::CIMException::INVALID_CLASS &&
            e.getErrNo() != wbem::CIMException::INVALID_NAMESPACE)
        {
            throw;
        }
        BASE_LOG_DEBUG(mpLogger(), String(prefix) +
                                       "No authentication configuration policy "
                                       "found.  Enabling signing by default");
        sign = true;
        encrypt = false;
        return false;
    }
    if (!found.empty())
    {
        // If several instances match, the first one decides.
        const wbem::CIMInstance& inst = found[0];
        bool hasSign = false;
        bool hasEncrypt = false;
        const bool wantSign = flag(inst, "Sign", hasSign);
        const bool wantEncrypt = flag(inst, "Encrypt", hasEncrypt);
        // Both settings must be present. They are read into locals first, so an instance with only
        // one of them does not change half of the caller's pair.
        if (!hasSign || !hasEncrypt)
        {
            return false;
        }
        encrypt = wantEncrypt;
        sign = wantSign;
        String summary =
            String(encrypt ? " encryption requested;" : " encryption was not requested;") +
            (sign ? " signature requested;" : " signature was not requested;");
        summary.trim();
        BASE_LOG_DEBUG(mpLogger(), String(prefix) + Format("Results: %1", summary));
        return true;
    }
    BASE_LOG_DEBUG(mpLogger(), String(prefix) + Format("No authentication information for "
                                                       "action id \"%1\"",
                                                       actionID));
    // The second look tells two empty results apart. If the class has instances for other actions,
    // a policy exists that does not mention this one, and the caller's values stand; if it has
    // none, signing is turned on by default.
    if (handle->enumInstancesA("kovo/policy", "InventoryClientAuthenticationConfig").empty())
    {
        BASE_LOG_DEBUG(mpLogger(), String(prefix) +
                                       "No authentication configuration policy "
                                       "found.  Enabling signing by default");
        sign = true;
        encrypt = false;
    }
    return false;
}

// The same lookup for callers that can go on without an answer: exceptions are logged and become
// false. As false also covers the default of no stored policy, it does not by itself mean failure.
// buildMessageHeaders does not use this form, because there a failed lookup must stop the message.
bool getAuthenticationInformation(const wbem::CIMOMHandleIFCRef& handle, const String& actionID,
                                  bool& encrypt, bool& sign)
{
    try
    {
        return readAuthenticationPolicy(handle, actionID, encrypt, sign);
    }
    catch (const wbem::CIMException& e)
    {
        BASE_LOG_ERROR(mpLogger(), Format("AuthenticationInformation: CIM Exception while "
                                          "retrieving authentication information for ID %1: %2",
                                          actionID, e));
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_ERROR(mpLogger(), Format("AuthenticationInformation: Exception while retrieving "
                                          "authentication information for ID %1: %2",
                                          actionID, e));
    }
    return false;
}

// Builds the envelope and may replace content. After encryption, content refers to the wrapper,
// and that is what has to be sent with the returned XML. sizes must describe the plain parts and
// are used unchanged, encrypted or not.
String buildMessageHeaders(const wbem::CIMOMHandleIFCRef& handle, EEndpoint endpoint,
                           const PartSizeArray& sizes, const MPParametersRef& mp,
                           MIME::ContentRef& content, MessageKeys& keys)
{
    HeaderInfo h;
    h.sourceID = getClientID(handle, E_CURRENT_CLIENT_ID);
    h.targetHost = mp->m_address.getAddress();
    // These values stand when a policy exists but has no entry for this action, which means
    // neither signed nor encrypted.
    bool sign = false;
    bool encrypt = false;
    const String actionID = getActionIDForEndpoint(endpoint);
    BASE_LOG_DEBUG(mpLogger(),
                   mpLine(Format("Action ID for endpoint \"%1\" is \"%2\"", endpoint, actionID)));
    try
    {
        (void)readAuthenticationPolicy(handle, actionID, encrypt, sign);
    }
    catch (const base::Exception& e)
    {
        // Sending with less protection than the site asked for is worse than
        // not sending: the message waits for the next cycle.
        BASE_LOG_ERROR(mpLogger(), mpLine(Format("Cannot read the authentication policy for "
                                                 "action id \"%1\"; the message is not sent: %2",
                                                 actionID, e)));
        throw;
    }
    const EndpointRow* row = nullptr;
    for (const EndpointRow& r : ENDPOINTS)
    {
        if (r.endpoint == endpoint)
        {
            row = &r;
        }
    }
    if (row == nullptr)
    {
        const String text = Format("NOT IMPLEMENTED: Sending data to endpoint: %1", endpoint);
        BASE_LOG_ERROR(mpLogger(), mpLine(text));
        BASE_THROW(KovoMPException, text.c_str());
    }
    BASE_LOG_DEBUG(mpLogger(), mpLine(row->logLine));
    const String host = TOVIKNS2::getMyHostname();
    h.targetAddress = row->targetAddress;
    h.replyTo = Format(row->replyTo, host);
    h.priority = "3";
    h.timeout = row->timeout;
    h.targetEndpoint = row->targetEndpoint;
    h.replyMode = row->replyMode;
    h.fileType = row->fileType;
    // Overrides whatever the policy lookup gave: state messages are signed and not encrypted. The
    // order matters, as this must follow the lookup and come before the flags are used.
    if (endpoint == StateMessage)
    {
        sign = true;
        encrypt = false;
    }
    // Through a proxy neither step is done, not even for state messages, and the client
    // certificate and the management point's certificates are not asked for.
    if (mp->m_commMode != E_MP_DIRECT)
    {
        BASE_LOG_DEBUG(mpLogger(), mpLine("Not signing or encrypting.  Talking to the proxy "
                                          "instead of the MP."));
    }
    else
    {
        if (sign)
        {
            BASE_LOG_DEBUG(mpLogger(),
                           mpLine("Signatures are required for this endpoint.  Signing."));
            // Must run before content is replaced below, or the signature would be made over the
            // encrypted stream.
            generateMessageSignatures(keys.clientCertificate(), content, h, !encrypt);
        }
        else
        {
            BASE_LOG_DEBUG(mpLogger(), mpLine("Not signing: Signatures are not requested."));
        }
        if (encrypt)
        {
            h.encrypt = true;
            const MPCerts certs = keys.mpCertificates();
            MIME::ContentRef wrapped(
                new StreamContentEncryption(content, certs, EVP_des_ede3_cbc()));
            content = wrapped;
        }
        else
        {
            BASE_LOG_DEBUG(mpLogger(), mpLine("Not encrypting: Encryption was not requested."));
        }
    }
    // Comes last because the hooks depend on the signatures and on h.encrypt set above.
    String xml = BuildMessageXML(h, sizes);
    BASE_LOG_DEBUG(mpLogger(), mpLine(Format("Request header:\n%1", xml)));
    return xml;
}
}  // namespace OrvaneKovo

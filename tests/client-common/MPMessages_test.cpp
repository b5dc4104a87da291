// Messages against the test management point: the exact request of each
// kind, the signatures and encryption as the peer checks them with its own
// code, synchronous replies (and each forged one refused), staged replies,
// status messages and the signature dumps.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TrustRepository.h"
#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/TestLogAppender.h"
#include "cimom/CIMOMEngine.h"
#include "client-common/CertificateOperations.h"
#include "client-common/HexText.h"
#include "client-common/KovoConfig.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "client-common/detail/MessageSecurity.h"
#include "http/HTTPException.h"
#include "support/TempDir.h"
#include "support/TestManagementPoint.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/MOF.h"

using base::String;
using testsupport::RecordedRequest;
using testsupport::TestManagementPoint;
using namespace OrvaneKovo;
namespace HTTP = TOVIKNS2::HTTP;

namespace
{
// Checks the client by sending real messages to a local server and reading back what that server
// recorded. The fixture prepares a repository with status classes, a site code and the server's
// two certificates. A test usually stores a signing policy, builds a key set, calls a send or
// request function, and then compares the last recorded request and its notes with expected
// values. Policy rows must be stored before the send, since they decide whether the message is
// signed and encrypted. Refusals are tested by switching the server to a named fault and matching
// the exception text, in places with the number of requests that got through.
const char* const AUTH_CLASS =
    "class InventoryClientAuthenticationConfig { [key] string InventoryActionID; boolean Sign; "
    "boolean Encrypt; };";
// The base class stands first because the derived class needs it to exist when the text is
// compiled. Through it the derived event also has Severity, SiteCode, EventID and ThreadID, which
// the status test looks for in the XML.
const char* const STATUS_CLASSES =
    "class SMS_StatusEvent { uint32 ProcessID; string MachineName; string ClientID; "
    "string SiteCode; uint32 ThreadID; uint32 Severity; uint64 EventID; uint32 Win32ErrorCode; "
    "datetime DateTime; };\n"
    "class SoftDistProgramStartedEvent : SMS_StatusEvent { string AdvertisementId; "
    "string ProgramName; };\n";

// The client's key pair, made once for the whole run (RSA key generation
// is the slow part).
CertificateRef clientCertificate()
{
    // A function-local static is initialised once, on the first call, and later calls return a
    // reference to the same certificate. Tests share this pair, so changing it in one test would
    // affect those that run after it.
    static const CertificateRef cert = []
    {
        CertificateRef c(new OrvaneCertificate("Client's Self-Signed Certificate"));
        c->initWithNewCert("testclient");
        return c;
    }();
    return cert;
}

// Lower case is forced so that the result can be compared as plain text with the hex the server
// writes in its notes.
std::string hexOf(const std::string& bytes)
{
    return hexifyData(std::vector<char>(bytes.begin(), bytes.end())).toLowerCase().toStdString();
}

// The text of UTF-16LE bytes given as hex (ASCII only), without a final NUL.
std::string fromUtf16Hex(const std::string& hex)
{
    const std::vector<char> bytes = dehexifyString(String(hex));
    std::string out;
    // Steps over two-byte units and keeps the low byte, so "41004200" gives "AB". A character
    // outside the one-byte range would be mangled without an error, and an odd last byte is
    // ignored.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    {
        // Skipping zero low bytes is what drops the terminator. A NUL in the middle of the text
        // would vanish as well, so this helper cannot show where a terminator stood.
        if (bytes[i] != '\0')
        {
            out += bytes[i];
        }
    }
    return out;
}

// Encodes ASCII as little-endian UTF-16 by adding a zero high byte to each character: "<A/>"
// becomes 8 bytes, or 10 with the terminator. No byte order mark is written.
std::string utf16(const std::string& ascii, bool nul)
{
    std::string out;
    for (const char c : ascii)
    {
        out += c;
        out += '\0';
    }
    if (nul)
    {
        // The count constructor is needed here, because a "\0\0" literal appended as a C string
        // would end at its first byte and add nothing.
        out += std::string(2, '\0');
    }
    return out;
}

// The test framework builds a fresh fixture for each test, so policies, server faults and recorded
// requests do not carry over. The client key pair does, since it lives outside the class.
class Messages : public clienttest::TrustRepository
{
protected:
    TestManagementPoint server;
    testsupport::TempDir dir;
    MPCerts certs;

    void SetUp() override
    {
        // The base set-up has to run first, because the engine and handle used below come from it.
        // The order after that matters too: the namespace, then the qualifiers, then the classes
        // stored in it.
        TrustRepository::SetUp();
        engine->createNameSpace("kovo/status");
        install("schema/cim/qualifiers.mof", "kovo/status");
        wbem::MOF::storeMOF(STATUS_CLASSES, handle, "kovo/status");
        CertificateRef verification(new OrvaneCertificate("MP verification"));
        verification->initFromFile(String(server.file("mp_signing.pem")));
        CertificateRef decryption(new OrvaneCertificate("MP decryption"));
        decryption->initFromFile(String(server.file("mp_encryption.pem")));
        verification->certToHexedString();
        decryption->certToHexedString();
        // The name MPTEST given here comes back in the signature refusals as "MP=MPTEST", next to
        // the site code TST from the configuration line below. Changing either one breaks the
        // expected messages.
        certs.push_back(MPSecurityData{verification, decryption, "MPTEST"});
        config("wexcm.site_code = TST\n");
    }

    // The site's authentication policy: the class, and an instance per
    // (action id, sign, encrypt).
    void authPolicy(const std::vector<std::tuple<const char*, bool, bool>>& rows)
    {
        // The class text is stored even when there are no rows. An empty list therefore gives a
        // policy class without instances, which is a case of its own in the tests.
        std::string mof = AUTH_CLASS;
        for (const auto& [id, sign, encrypt] : rows)
        {
            // The id is put between the quotes unescaped, so it must not hold a quote or
            // backslash. The first literal is wrapped in std::string because two character
            // pointers cannot be added.
            mof += std::string(
                       "instance of InventoryClientAuthenticationConfig { "
                       "InventoryActionID = \"") +
                   id + "\"; Sign = " + (sign ? "true" : "false") +
                   "; Encrypt = " + (encrypt ? "true" : "false") + "; };\n";
        }
        wbem::MOF::storeMOF(String(mof), handle, "kovo/policy");
    }
    MPParametersRef params(MPCommunicationMode mode = E_MP_DIRECT)
    {
        MPParametersRef mp(new MPParameters);
        mp->m_host = TestManagementPoint::LOOPBACK_FQDN;
        // The host name is kept beside the resolved address, and tests expect that name in the
        // Host header, also on the fetch of a staged reply. The port is asked of the running
        // server.
        mp->m_address = base::SocketAddress::getByName(
            TestManagementPoint::LOOPBACK_FQDN, static_cast<base::UInt16>(server.httpPort()));
        mp->m_commMode = mode;
        return mp;
    }
    // Builds a key set from the certificates as they are at the time of the call. A test that
    // alters certs calls this again to get keys that reflect the change.
    FixedMessageKeys keys() { return FixedMessageKeys(clientCertificate(), certs); }
    RecordedRequest last()
    {
        const auto all = server.requests();
        // With no requests recorded this gives an empty record, so a missing message shows up as
        // failed comparisons and not as a read past the end of the list.
        return all.empty() ? RecordedRequest() : all.back();
    }
    std::string note(const RecordedRequest& r, const char* name)
    {
        const auto it = r.notes.find(name);
        return it == r.notes.end() ? std::string("<none>") : it->second;
    }
};
}  // namespace

// Pins the wire format of one signed, unencrypted message, first as raw bytes and then through the
// server's own reading. Comparing whole vectors of header names also fixes their order, not just
// their presence.
TEST_F(Messages, SignedInventoryAsTheManagementPointReadsIt)
{
    authPolicy({{"{00000000-0000-0000-0000-000000000001}", true, false}});
    FixedMessageKeys k = keys();
    (void)postDataToMP(handle, hinv, {{"request", "<Report/>"}, {"attach", "<A/>"}}, params(), k);
    const RecordedRequest r = last();
    EXPECT_EQ(r.method, "CCM_POST");
    EXPECT_EQ(r.target, "/ccm_system/request");
    std::vector<std::string> names;
    for (const auto& [name, value] : r.headers)
    {
        names.push_back(name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"User-Agent", "Host", "Connection", "Cache-Control",
                                               "Pragma", "Accept-Encoding", "Accept",
                                               "Content-Length", "Content-Type"}));
    const std::string boundary = "ZzYyXxV0987654321vDdCcBbAa_endpoint_hinv";
    EXPECT_EQ(r.header("Content-Type"), "multipart/mixed; boundary=" + boundary);
    EXPECT_EQ(r.header("Host"), TestManagementPoint::LOOPBACK_FQDN);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));

    // The whole body, byte for byte, around the envelope the client made.
    const std::string head =
        "--" + boundary + "\r\ncontent-type: text/plain; charset=UTF-16\r\n\r\n";
    const std::string mid =
        "\r\n--" + boundary + "\r\ncontent-type: application/octet-stream\r\n\r\n";
    // The request part ends with a two-byte NUL and the attachment does not. "<Report/>" has 9
    // characters, so it takes 18 bytes plus 2, which is the Length of 20 expected in the envelope
    // further down.
    const std::string payload = utf16("<Report/>", true) + utf16("<A/>", false);
    const std::string tail = "\r\n--" + boundary + "--";
    // Must stop the test if the body is too short, because the subtraction below is unsigned and
    // would wrap to a huge length.
    ASSERT_GT(r.body.size(), head.size() + mid.size() + payload.size() + tail.size());
    // The envelope differs between runs, so it is cut out by length: the body minus the four known
    // pieces. Putting the pieces back together around it then proves that they stand where
    // expected.
    const std::string envelope = r.body.substr(
        head.size(), r.body.size() - head.size() - mid.size() - payload.size() - tail.size());
    EXPECT_EQ(r.body, head + envelope + mid + payload + tail);
    EXPECT_EQ(envelope.substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(envelope.substr(envelope.size() - 2), std::string(2, '\0'));

    EXPECT_EQ(note(r, "framing"), "ok");
    EXPECT_EQ(note(r, "ranges"), "ok");
    EXPECT_EQ(note(r, "payload_hex"), hexOf(payload));
    EXPECT_EQ(note(r, "hook"), "clientauth");
    EXPECT_EQ(note(r, "public_key"), "ok");
    EXPECT_EQ(note(r, "payload_signature"), "ok");
    EXPECT_EQ(note(r, "clientid_signature"), "ok");
    EXPECT_EQ(note(r, "envelope_check"), "ok");
    EXPECT_EQ(note(r, "encrypted"), "false");
    EXPECT_NE(note(r, "envelope").find("<Body Type=\"ByteRange\" Offset=\"0\" Length=\"20\"/>"),
              std::string::npos);
    EXPECT_EQ(note(r, "source_id").substr(0, 5), "GUID:");
}

// Follows one message that is signed and encrypted, then the same endpoint with the decryption
// certificate taken away. Here the payload is 16 bytes of request and 10 of attachment before
// encryption, and the ranges must describe those sizes.
TEST_F(Messages, EncryptedPayloadOpensWithTheManagementPointsKey)
{
    authPolicy({{"{00000000-0000-0000-0000-000000000002}", true, true}});
    FixedMessageKeys k = keys();
    (void)postDataToMP(handle, sinv, {{"request", "<Sinv/>"}, {"attach", "x\r\ny\n"}}, params(), k);
    const RecordedRequest r = last();
    EXPECT_EQ(note(r, "encrypted"), "true");
    EXPECT_EQ(note(r, "decrypted"), "ok");
    EXPECT_EQ(note(r, "recipients"), "1");
    EXPECT_EQ(note(r, "payload_hex"), hexOf(utf16("<Sinv/>", true) + utf16("x\r\ny\n", false)))
        << "line ends pass unchanged";
    EXPECT_EQ(note(r, "ranges"), "ok") << "the ranges give the plain sizes";
    EXPECT_EQ(note(r, "payload_signature"), "ok") << "signed before it was encrypted";
    EXPECT_EQ(note(r, "envelope_check"), "ok");
    EXPECT_NE(note(r, "envelope").find("</Hook2><Hook Name=\"encrypt\"/></Hooks>"),
              std::string::npos);

    // Without a decryption certificate the message is not sent at all.
    certs[0].m_decryptionCert = CertificateRef();
    FixedMessageKeys none = keys();
    // The count is taken before the failing call, so that an equal count afterwards proves the
    // refusal came before a request reached the server. Sending the payload in clear would raise
    // it.
    const std::size_t before = server.requests().size();
    EXPECT_THROW((void)postDataToMP(handle, sinv, {{"request", "<Sinv/>"}}, params(), none),
                 OrvaneKovo::SSLException);
    EXPECT_EQ(server.requests().size(), before);
}

// Runs a table of endpoints and modes against one fixed policy and compares the hook the server
// saw. An empty hook in a row means the message must arrive unsigned.
TEST_F(Messages, SigningByPolicyEndpointAndMode)
{
    struct Case
    {
        EEndpoint endpoint;
        MPCommunicationMode mode;
        const char* verbPath;
        const char* hook;
        const char* why;
    };
    const Case cases[] = {
        {sinv, E_MP_DIRECT, "CCM_POST /ccm_system/request", "", "policy for other actions only"},
        {hinv, E_MP_DIRECT, "CCM_POST /ccm_system/request", "clientauth", "policy asks to sign"},
        {ddr, E_MP_DIRECT, "CCM_POST /ccm_system/request", "clientauth",
         "discovery signs with the clientauth hook"},
        {StateMessage, E_MP_DIRECT, "CCM_POST /ccm_system/request", "clientauth",
         "state messages are always signed"},
        {swmtr, E_MP_DIRECT, "CCM_POST /ccm_system/request", "authenticate",
         "metering signs with the authenticate hook"},
        {policy, E_MP_DIRECT, "CCM_POST /ccm_system/request", "", "requests are not signed"},
        {status, E_MP_DIRECT, "CCM_POST /ccm_system/request", "", "status is never signed"},
        {locateDP, E_MP_DIRECT, "CCM_POST /ccm_system/request", "", "nor a content request"},
        {registration, E_MP_DIRECT, "CCM_POST /ccm_system/request", "", "nor a registration"},
        {hinv, E_MP_PROXY, "POST /WEXCM_MP_Proxy/mp_proxy.aspx", "", "nothing through the proxy"},
        {StateMessage, E_MP_PROXY_SSL, "POST /WEXCM_MP_Proxy/mp_proxy.aspx", "",
         "not even state messages"},
    };
    // The id ending in 0001 is the one for hinv. The id for sinv, ending in 0002, is left out on
    // purpose: once the policy has instances, an action without one goes unsigned, unlike the case
    // with no instances at all.
    authPolicy({{"{00000000-0000-0000-0000-000000000001}", true, false},
                {"{00000000-0000-0000-0000-000000000003}", true, false},
                {"{00000000-0000-0000-0000-000000000106}", true, false}});
    // Gives the server the client's key as hex before the first row is sent. It comes from the
    // same shared pair that keys() uses, so it fits the signatures made in the loop.
    server.set("client_key",
               hexifyData(clientCertificate()->convertToBlob(OrvaneCertificate::SignatureKeyBlob))
                   .toStdString());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        FixedMessageKeys k = keys();
        // The inventory endpoints carry a report and its attachment; the others
        // one request.
        ParamArray parts{{"request", "<R/>"}};
        if (c.endpoint == ddr || c.endpoint == hinv || c.endpoint == sinv || c.endpoint == swmtr)
        {
            parts.push_back({"attach", "<A/>"});
        }
        (void)postDataToMP(handle, c.endpoint, parts, params(c.mode), k);
        const RecordedRequest r = last();
        EXPECT_EQ(note(r, "verb_path"), c.verbPath);
        // The boundary ends with the endpoint's printed name, for example "_endpoint_hinv", so the
        // expected value is built from the row.
        EXPECT_EQ(r.header("Content-Type"),
                  "multipart/mixed; boundary=ZzYyXxV0987654321vDdCcBbAa_endpoint_" +
                      String(base::Format("%1", c.endpoint)).toStdString());
        EXPECT_EQ(note(r, "envelope_bom"), "true");
        EXPECT_EQ(note(r, "envelope_nul"), "true");
        EXPECT_EQ(note(r, "hook"), c.hook);
        // Every header, envelope field and hook as the site requires them.
        EXPECT_EQ(note(r, "envelope_check"), "ok");
        EXPECT_EQ(note(r, "framing"), "ok");
        EXPECT_EQ(note(r, "ranges"), "ok");
        // The conversion to std::string makes this compare text; two character pointers would be
        // compared by address. Rows with an empty hook skip both signature checks.
        if (std::string(c.hook) == "clientauth")
        {
            EXPECT_EQ(note(r, "payload_signature"), "ok");
            EXPECT_EQ(note(r, "clientid_signature"), "ok");
        }
        if (std::string(c.hook) == "authenticate")
        {
            EXPECT_EQ(note(r, "signature"), "ok");
        }
        if (c.endpoint == StateMessage && c.mode == E_MP_DIRECT)
        {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test: the two properties must come first, in this order, and others may follow.
            EXPECT_EQ(note(r, "hook_properties").rfind("AuthSenderMachine,PublicKey", 0), 0u);
            EXPECT_EQ(note(r, "file_type"), "SMX");
        }
    }
}

// Uses the overloads that take no key set, so keys must come from the repository. The certificates
// are stored under TST, the site code the fixture configures. Successful decryption shows that the
// stored server certificate was used.
TEST_F(Messages, TheClientsOwnKeysFromTheRepository)
{
    // The stored MP records and the client's pair, made once and kept.
    storeNewCerts(handle, certs, "TST");
    authPolicy({{"{00000000-0000-0000-0000-000000000001}", true, true}});
    (void)postDataToMP(handle, hinv, {{"request", "<R/>"}, {"attach", "<A/>"}}, params());
    const RecordedRequest first = last();
    EXPECT_EQ(note(first, "decrypted"), "ok");
    EXPECT_EQ(note(first, "payload_signature"), "ok");
    (void)postDataToMP(handle, hinv, {{"request", "<R/>"}, {"attach", "<A/>"}}, params());
    const std::string key = "<Property Name=\"PublicKey\">";
    // Cuts the public key out of the envelope text, from the end of the opening tag to the next
    // "<". Equal values in two messages show that the pair was kept and not generated again.
    const auto keyOf = [&](const RecordedRequest& r)
    {
        const std::string env = note(r, "envelope");
        const std::size_t at = env.find(key) + key.size();
        return env.substr(at, env.find('<', at) - at);
    };
    EXPECT_EQ(keyOf(first), keyOf(last())) << "one client key for both messages";
    EXPECT_EQ(getMPResponse(handle, locateDP, {{"request", "<ContentLocationRequest/>"}},
                            E_SIGNATURE_REQUIRED, params())
                  .indexOf("<ContentLocationReply>"),
              0u);
}

// Signing is the default when the policy says nothing, whether the class is missing or merely has
// no instances. Treating an empty result as "do not sign" would break both halves.
TEST_F(Messages, WithoutAnyAuthenticationPolicyInventoryIsSigned)
{
    // No policy was ever stored: not even the class exists.
    FixedMessageKeys k = keys();
    (void)postDataToMP(handle, hinv, {{"request", "<R/>"}, {"attach", "<A/>"}}, params(), k);
    EXPECT_EQ(note(last(), "payload_signature"), "ok");
    // The class without instances: the same.
    authPolicy({});
    (void)postDataToMP(handle, hinv, {{"request", "<R/>"}, {"attach", "<A/>"}}, params(), k);
    EXPECT_EQ(note(last(), "payload_signature"), "ok");
}

TEST_F(Messages, FileCollectionSendsWhatItDescribes)
{
    authPolicy({{"{00000000-0000-0000-0000-000000000010}", true, false}});
    const std::string a = dir.write("a.txt", "first");
    const std::string b = dir.write("b.txt", "");
    const std::string c = dir.write("c.txt", "abc");
    // The caller measured c before it grew: the message describes what it sends.
    PartSizeArray files{{String(a), 5}, {String(b), 0}, {String(c), 2}};
    FixedMessageKeys k = keys();
    (void)postFileCollDataToMP(handle, fileColl, files, params(), k);
    const RecordedRequest r = last();
    EXPECT_EQ(note(r, "payload_hex"), hexOf("firstabc"));
    EXPECT_EQ(note(r, "ranges"), "ok");
    EXPECT_EQ(note(r, "payload_signature"), "ok");
    // File contents are sent as raw bytes, and in this kind of message the envelope has no closing
    // NUL either, unlike the inventory messages above.
    EXPECT_EQ(note(r, "envelope_nul"), "false");
    EXPECT_NE(note(r, "envelope")
                  .find("<Attachment Name=\"1\" Type=\"ByteRange\" Offset=\"5\" "
                        "Length=\"3\"/>"),
              std::string::npos);
    EXPECT_EQ(files[2].second, 2u) << "the caller's list is left as it was";
}

TEST_F(Messages, TheTestMPLogsLargePayloadsByDigest)
{
    // Above its hex cap the test MP keeps size and SHA-256, not the bytes.
    authPolicy({{"{00000000-0000-0000-0000-000000000010}", true, false}});
    // This makes 204800 bytes, enough to pass the server's cap. The tests with small payloads can
    // therefore go on reading payload_hex directly.
    const std::string data(std::size_t{200} * 1024, 'x');
    const std::string big = dir.write("big.bin", data);
    PartSizeArray files{{String(big), data.size()}};
    FixedMessageKeys k = keys();
    (void)postFileCollDataToMP(handle, fileColl, files, params(), k);
    const RecordedRequest r = last();
    unsigned char md[SHA256_DIGEST_LENGTH];
    ::SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    // The length is passed explicitly because a digest may contain zero bytes, which would cut
    // short a string built from a pointer alone.
    const std::string hex = hexOf(std::string(reinterpret_cast<const char*>(md), sizeof md));
    EXPECT_EQ(note(r, "payload_size"), std::to_string(data.size()));
    EXPECT_EQ(note(r, "payload_sha256"), hex);
    EXPECT_EQ(note(r, "payload_hex_omitted"), "true");
    // Looks for the key itself, so that a note present but empty would fail as well.
    EXPECT_EQ(r.notes.count("payload_hex"), 0u);
    EXPECT_TRUE(r.body.empty()) << "the body is logged by digest too";
}

// Good replies come first, while no fault is set, and then one request per fault. The registration
// reply is asked for with checking turned off, whereas the policy reply must carry a valid
// signature.
TEST_F(Messages, SynchronousRepliesAndForgeries)
{
    FixedMessageKeys k = keys();
    EXPECT_EQ(getMPResponse(handle, policy, {{"request", "<RequestAssignments/>"}},
                            E_SIGNATURE_REQUIRED, params(), k),
              "<ReplyAssignments><PolicyAssignment PolicyID=\"p1\"/></ReplyAssignments>");
    EXPECT_EQ(note(last(), "reply"), "inline");
    EXPECT_NE(getMPResponse(handle, registration, {{"request", "<ClientRegistrationRequest/>"}},
                            E_SIGNATURE_NOT_CHECKED, params(), k)
                  .indexOf("SMSID=\"GUID:"),
              String::npos)
        << "registration: one part, not checked";

    struct Forgery
    {
        const char* fault;
        const char* message;  // part of the refusal
    };
    // Damage to the signature and damage to the content give the same refusal, since both fail in
    // verification. The expected text stops at the colon, leaving the detail after it open.
    const Forgery forgeries[] = {
        {"reply-bad-signature", "Failed verifying signature (MP=MPTEST,SiteCode=TST): "},
        {"reply-tampered", "Failed verifying signature (MP=MPTEST,SiteCode=TST): "},
        {"reply-unsigned", "MP response does not contain a required signature."},
        {"reply-compress", "Cannot verify response: MP returned compressed data!"},
    };
    for (const Forgery& f : forgeries)
    {
        SCOPED_TRACE(f.fault);
        server.setFault(f.fault);
        try
        {
            (void)getMPResponse(handle, locateDP, {{"request", "<ContentLocationRequest/>"}},
                                E_SIGNATURE_REQUIRED, params(), k);
            // Reached only if the call returned. It records a failure without throwing a
            // base::Exception, so the handler below does not swallow it.
            ADD_FAILURE() << "a forged reply was accepted";
        }
        catch (const base::Exception& e)
        {
            EXPECT_NE(String(e.getMessage()).indexOf(f.message), String::npos) << e.getMessage();
        }
    }
}

// Over this route the caller gets the reply although its signature was not checked, so the
// error-level log entry is the sole sign of it. Dropping that entry would hide the difference from
// a verified reply.
TEST_F(Messages, ThroughThePlainProxyTheReplyIsNotVerifiedAndSaysSo)
{
    FixedMessageKeys k = keys();
    EXPECT_EQ(getMPResponse(handle, policy, {{"request", "<RequestAssignments/>"}},
                            E_SIGNATURE_NOT_CHECKED, params(E_MP_PROXY), k),
              "<ReplyAssignments><PolicyAssignment PolicyID=\"p1\"/></ReplyAssignments>");
    EXPECT_EQ(note(last(), "verb_path"), "POST /WEXCM_MP_Proxy/mp_proxy.aspx");
    EXPECT_EQ(note(last(), "reply"), "single");
    EXPECT_TRUE(log->hasMessage("came over plain HTTP through the proxy and was not verified",
                                base::E_ERROR_LEVEL));
}

TEST_F(Messages, StagedReplyIsFetchedVerifiedAndCleanedUp)
{
    // This setting stays on for the rest of the test, so the forgeries below go through the staged
    // path too.
    server.set("staged", "1");
    FixedMessageKeys k = keys();
    EXPECT_EQ(getMPResponse(handle, policy, {{"request", "<RequestAssignments/>"}},
                            E_SIGNATURE_REQUIRED, params(), k),
              "<ReplyAssignments><PolicyAssignment PolicyID=\"p1\"/></ReplyAssignments>");
    const auto all = server.requests();
    // A staged exchange takes three requests: the message, the fetch of the reply, and the
    // clean-up message. The count must hold before the list is indexed below.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(note(all[0], "reply"), "staged");
    EXPECT_EQ(all[1].method, "GET");
    EXPECT_EQ(all[1].path, "/staged/" + note(all[0], "staged_id"));
    // The staged URL names the address; the fetch keeps the host name it
    // was given (the TLS peer check refused an address).
    EXPECT_EQ(all[1].header("Host"), TestManagementPoint::LOOPBACK_FQDN);
    EXPECT_EQ(note(all[2], "endpoint"), "UploadProtocol");
    EXPECT_EQ(note(all[2], "cleaned"), "true");
    EXPECT_EQ(note(all[2], "reply_mode"), "Sync");
    EXPECT_EQ(note(all[2], "hook"), "");
    EXPECT_NE(note(all[2], "envelope").find("<SourceID></SourceID>"), std::string::npos);
    EXPECT_NE(note(all[2], "envelope").find("<Timeout>5184000</Timeout>"), std::string::npos);

    struct Forgery
    {
        const char* fault;
        // Shows how far the exchange got. A count of 1 means the address was refused before a
        // fetch, 2 that the fetched reply was refused and no clean-up followed, and 3 that the
        // clean-up itself failed.
        std::size_t requests;  // what reached the server
        const char* message;
    };
    const Forgery forgeries[] = {
        {"staged-bad-signature", 2, "Failed verifying the signature of the staged reply"},
        {"staged-other-host", 1, "Refusing the staging server \"127.0.0.2:"},
        {"source-other-host", 1, "Refusing the staging source host \"127.0.0.2:"},
        {"staged-error-page", 2, "MP Response was an error page: "},
        {"staged-oversized", 2, "Refusing a response of 68719476736 bytes"},
        {"cleanup-500", 3, "Error response from http server: HTTP/1.1 500"},
    };
    for (const Forgery& f : forgeries)
    {
        SCOPED_TRACE(f.fault);
        server.setFault(f.fault);
        // Taken anew for each fault, because the server's record keeps growing through the loop
        // and the check needs the difference.
        const std::size_t before = server.requests().size();
        try
        {
            (void)getMPResponse(handle, policy, {{"request", "<RequestAssignments/>"}},
                                E_SIGNATURE_REQUIRED, params(), k);
            ADD_FAILURE() << "accepted";
        }
        catch (const base::Exception& e)
        {
            EXPECT_NE(String(e.getMessage()).indexOf(f.message), String::npos) << e.getMessage();
        }
        EXPECT_EQ(server.requests().size() - before, f.requests);
    }
}

// Covers three ways to send a status. The MOF form is completed with properties the text did not
// give, such as SiteCode and EventID, while the instance form must arrive exactly as converted.
TEST_F(Messages, StatusFromMOFXMLAndInstance)
{
    // The quote in A"1 passes through two escapings: one for the MOF text here, and then &quot; in
    // the XML. The server must decode it back to A"1. The last argument lists properties to leave
    // out.
    sendSMSStatusMessageFromMOF("instance of SoftDistProgramStartedEvent { AdvertisementId = \"" +
                                    escapeTextForMof(String("A\"1")) +
                                    "\"; ProgramName = \"P\"; Severity = 2; };",
                                handle, "kovo/status", params(), {"ThreadID"});
    RecordedRequest r = last();
    EXPECT_EQ(note(r, "endpoint"), "StatusReceiver");
    EXPECT_EQ(note(r, "hook"), "");
    const std::string xml = fromUtf16Hex(note(r, "payload_hex"));
    EXPECT_EQ(xml.rfind("<Status SchemaVersion=\"1.0\" CodePage=\"437\" LocaleID=\"1033\">"
                        "<Type>SoftDistProgramStartedEvent</Type><Properties>",
                        0),
              0u)
        << xml;
    EXPECT_NE(xml.find("<Property Name=\"AdvertisementId\">A&quot;1</Property>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<Property Name=\"Severity\">2</Property>"), std::string::npos);
    EXPECT_NE(xml.find("<Property Name=\"SiteCode\">TST</Property>"), std::string::npos);
    EXPECT_NE(xml.find("<Property Name=\"EventID\">0</Property>"), std::string::npos);
    EXPECT_EQ(xml.find("ThreadID"), std::string::npos) << "excluded";
    const std::string env = note(r, "envelope");
    EXPECT_NE(env.find("<TargetAddress>mp:StatusReceiver</TargetAddress>"), std::string::npos);
    // The test MP decodes the status body on its own.
    EXPECT_EQ(note(r, "status"), "ok");
    EXPECT_EQ(note(r, "status_class"), "SoftDistProgramStartedEvent");
    EXPECT_EQ(note(r, "status.AdvertisementId"), "A\"1");
    EXPECT_EQ(note(r, "status.Severity"), "2");
    EXPECT_EQ(r.notes.count("status.ThreadID"), 0u);
    EXPECT_NE(note(r, "status_properties").find("ClientID"), std::string::npos);
    // Two hex digits stand for one byte, so half the hex length must equal the size the server
    // noted.
    EXPECT_EQ(note(r, "payload_size"), std::to_string(note(r, "payload_hex").size() / 2));

    sendSMSStatusMessage(
        String("<SoftDistProgramStartedEvent><AdvertisementId>B</AdvertisementId>"
               "<Severity type=\"uint32\">3</Severity></SoftDistProgramStartedEvent>"),
        handle, params(), {});
    EXPECT_NE(
        fromUtf16Hex(note(last(), "payload_hex")).find("<Property Name=\"Severity\">3</Property>"),
        std::string::npos);

    // One property is set on purpose. The exact comparison below would fail if the sender added a
    // site code or other values of its own.
    wbem::CIMInstance inst("SoftDistProgramStartedEvent");
    inst.setProperty("AdvertisementId", wbem::CIMValue(String("C")));
    sendStatusToMP(convertStatusInstanceToSMSXML(inst), handle, params());
    EXPECT_EQ(fromUtf16Hex(note(last(), "payload_hex")),
              "<Status SchemaVersion=\"1.0\" CodePage=\"437\" LocaleID=\"1033\"><Type>"
              "SoftDistProgramStartedEvent</Type><Properties><Property Name=\"AdvertisementId\">C"
              "</Property></Properties></Status>")
        << "sent as it is, without completion";

    // Text that compiles but holds no instance is refused with the same exception type as a MOF
    // error. The unclosed XML element below fails in the parser instead.
    EXPECT_THROW(sendSMSStatusMessageFromMOF("class OnlyAClass { string A; };", handle,
                                             "kovo/status", params(), {}),
                 wbem::MOFCompilerException);
    EXPECT_THROW(sendSMSStatusMessage(String("<a>"), handle, params(), {}), wbem::DOMException);
}

// Reply envelope checks by requirement, and document verification, on
// replies signed with the openssl command.
#include "client-common/OrvaneMPResponse.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "base/TestLogAppender.h"
#include "client-common/HexText.h"
#include "support/RunCommand.h"
#include "support/TempDir.h"
#include "support/ThreadCpu.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/HostileXMLPrefixes.h"
#include "wbem/XMLNode.h"

using base::String;
using namespace OrvaneKovo;
namespace HTTP = TOVIKNS2::HTTP;

namespace
{
// certPem and keyPem are the paths of files in the temporary directory, not PEM text: they go onto
// the openssl command line. The signer can be used only as long as that directory exists.
struct Signer
{
    CertificateRef cert;
    std::string certPem;
    std::string keyPem;
};

Signer makeSigner(const testsupport::TempDir& dir, const std::string& name)
{
    Signer s;
    s.cert = CertificateRef(new OrvaneCertificate(String(name)));
    s.cert->initWithNewCert(String(name));
    // BIO_get_mem_data gives a pointer into the BIO's own buffer, without a terminating zero. The
    // bytes are therefore copied by length, and the BIO is freed only after they have been written
    // to the file.
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, s.cert->m_cert);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    s.certPem = dir.write(name + ".pem", std::string(data, static_cast<std::size_t>(n)));
    BIO_free(bio);
    s.keyPem = dir.write(name + ".key", s.cert->m_keyText.toStdString());
    // Only the certificate is known to the client, not the key.
    CertificateRef known(new OrvaneCertificate(String(name)));
    known->initWithCert(s.cert->m_hexedCert);
    // This has to come after the key file is written: the object replaced here is the one that
    // holds the key text.
    s.cert = known;
    return s;
}

// The order of the members matters. They are initialised as declared, and both signers write their
// files into dir, so it has to come first; it is then also destroyed last.
struct Fixture
{
    testsupport::TempDir dir;
    Signer mp = makeSigner(dir, "mp");
    Signer other = makeSigner(dir, "other");

    // Hex of a detached DER PKCS#7 signature over data by signer (openssl).
    std::string sign(const Signer& s, const std::string& data)
    {
        // Each call overwrites the same input file, so calls must not overlap. With -binary
        // openssl signs the bytes without converting line ends, with -noattr the signature covers
        // the data itself and no added attributes, and with -nocerts it carries no certificate, so
        // the verifier has to bring its own.
        const std::string in = dir.write("in.bin", data);
        const auto r = testsupport::runCommand(
            "openssl smime -sign -binary -noattr -nocerts -md sha1 -outform DER -in '" + in +
            "' -signer '" + s.certPem + "' -inkey '" + s.keyPem + "'");
        // EXPECT and not ASSERT, as ASSERT returns without a value and does not compile in a
        // function that returns a string.
        EXPECT_TRUE(r.ok()) << r.errorOutput;
        return hexifyData(std::vector<char>(r.output.begin(), r.output.end())).toStdString();
    }
};

// Created at the first use and then shared by the tests in this process, so that the two keys are
// generated once.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

// hooks goes in as raw XML and is not escaped. An empty string gives a valid envelope without a
// signature.
std::string envelope(const std::string& hooks)
{
    return "<Msg SchemaVersion=\"1.1\"><ID>{1}</ID><SourceHost>mp</SourceHost><Payload "
           "Type=\"inline\"/><Hooks>" +
           hooks + "</Hooks></Msg>";
}

// Without identity the sender's machine and site are left out, and a failed verification then
// reads "(MP=,SiteCode=)".
std::string authenticate(const std::string& signature, bool identity = true)
{
    return "<Hook Name=\"Authenticate\"><Property Name=\"Signature\">" + signature + "</Property>" +
           (identity ? "<Property Name=\"AuthSenderMachine\">MP1</Property><Property "
                       "Name=\"MPSiteCode\">S01</Property>"
                     : "") +
           "</Hook>";
}

// Builds the reply as wire text and parses it. The line break after each part belongs to the
// boundary that follows and not to the part, so a part comes back with exactly the bytes passed
// in, which signatures depend on.
HTTP::Response reply(const std::vector<std::string>& parts)
{
    std::string wire =
        "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=B\r\n"
        "X-Test: 1\r\n\r\n";
    for (const std::string& p : parts)
    {
        wire += "--B\r\ncontent-type: application/octet-stream\r\n\r\n" + p + "\r\n";
    }
    wire += "--B--";
    // With no parts the body is just the closing boundary, which handleMPResponse takes as a sign
    // of staging.
    if (parts.empty())
    {
        wire = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n--B--";
    }
    std::istringstream in(wire);
    HTTP::Response r;
    in >> r;
    return r;
}

std::string str(const base::Array<char>& a) { return std::string(a.begin(), a.end()); }
}  // namespace

TEST(MPResponseCheck, ByRequirement)
{
    base::IntrusiveReference<base::TestLogAppender> quiet(new base::TestLogAppender);
    base::LogAppenderScope quietScope(quiet);
    Fixture& f = fixture();
    // The certificate that matches comes second, so the check has to go on after the first one
    // fails.
    FixedMessageKeys keys(CertificateRef(), {MPSecurityData{f.other.cert, {}, "OTHER"},
                                             MPSecurityData{f.mp.cert, {}, "MP1"}});
    // The signature is made over these bytes. The two-byte character would change in a conversion
    // of the text, and the verification would then fail.
    const std::string body = "<Reply>\xC3\xA9</Reply>";
    const std::string signedEnv = envelope(authenticate(f.sign(f.mp, body)));
    const std::string unsignedEnv = envelope("");

    {
        HTTP::Response r = reply({signedEnv, body});
        // With a signature the envelope is taken off: the second part becomes the body and nothing
        // is left over as an extra part.
        const MPResponse m = handleMPResponse(r, E_SIGNATURE_REQUIRED, keys);
        EXPECT_EQ(str(m.body), body);
        EXPECT_TRUE(m.extraParts.empty());
        EXPECT_EQ(m.envelopeText, signedEnv);
        EXPECT_EQ(m.senderMachine, "MP1");
        EXPECT_EQ(m.siteCode, "S01");
        EXPECT_EQ(m.statusLine.code, 200);
        EXPECT_EQ(m.headers.getHeaderValue("X-Test"), "1");
    }
    {
        // UTF-16 with a byte-order mark reads as the same envelope.
        std::string wide = "\xFF\xFE";
        for (const char c : signedEnv)
        {
            wide += c;
            wide += '\0';
        }
        HTTP::Response r = reply({wide, body});
        EXPECT_EQ(handleMPResponse(r, E_SIGNATURE_REQUIRED, keys).envelopeText, signedEnv);
    }
    {
        // The signature in this envelope was made over a body that is not there. That is no
        // verification failure: the caller gets an empty body and the envelope text.
        HTTP::Response r = reply({signedEnv});
        const MPResponse m = handleMPResponse(r, E_SIGNATURE_REQUIRED, keys);
        EXPECT_TRUE(m.body.empty()) << "a signed envelope alone is staged";
        EXPECT_EQ(m.envelopeText, signedEnv);
    }
    {
        // Without a signature nothing is taken off. The envelope itself is returned as the body,
        // and the part after it moves to extraParts.
        HTTP::Response r = reply({unsignedEnv, body});
        const MPResponse m = handleMPResponse(r, E_SIGNATURE_IF_PRESENT, keys);
        EXPECT_EQ(str(m.body), unsignedEnv);
        ASSERT_EQ(m.extraParts.size(), 1u);
        EXPECT_EQ(str(m.extraParts[0]), body);
    }
    {
        // A first part that is not XML is an ordinary body as long as no signature is required;
        // once one is, the parse error reaches the caller. Each call gets a fresh response, since
        // handling one reads its parts.
        HTTP::Response r = reply({"not xml <", "b", "c"});
        const MPResponse m = handleMPResponse(r, E_SIGNATURE_NOT_CHECKED, keys);
        EXPECT_EQ(str(m.body), "not xml <");
        EXPECT_EQ(m.extraParts.size(), 2u);
        EXPECT_TRUE(m.signature.empty());
        HTTP::Response again = reply({"not xml <", "b"});
        EXPECT_EQ(str(handleMPResponse(again, E_SIGNATURE_IF_PRESENT, keys).body), "not xml <");
        HTTP::Response required = reply({"not xml <", "b"});
        EXPECT_THROW((void)handleMPResponse(required, E_SIGNATURE_REQUIRED, keys),
                     wbem::DOMException);
    }
    {
        HTTP::Response r = reply({});
        base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
        base::LogAppenderScope scope(log);
        EXPECT_TRUE(handleMPResponse(r, E_SIGNATURE_REQUIRED, keys).body.empty());
        EXPECT_TRUE(log->hasMessage("MPResponse: Detected MP staging while parsing MP response."));
    }
}

TEST(MPResponseCheck, RefusedReplies)
{
    base::IntrusiveReference<base::TestLogAppender> log(new base::TestLogAppender);
    base::LogAppenderScope scope(log);
    Fixture& f = fixture();
    FixedMessageKeys keys(CertificateRef(), {MPSecurityData{f.mp.cert, {}, "MP1"}});
    const std::string body = "<Reply/>";
    // These attributes come to about 489,000 bytes, below the envelope's limit of 1048576, so it
    // is their number that gets the reply refused. The names all differ, which rules out a
    // duplicate as the reason.
    std::string manyAttributes;
    for (int i = 0; i < 50000; ++i) manyAttributes += " a" + std::to_string(i) + "=\"\"";
    // 100,000 times 5 bytes and 100,000 times 6 make 1,100,000, just above the limit of 1048576
    // bytes, so the size is refused before the depth matters.
    std::string deepEnvelope;
    for (int i = 0; i < 100000; ++i) deepEnvelope += "<Msg>";
    for (int i = 0; i < 100000; ++i) deepEnvelope += "</Msg>";
    struct Case
    {
        std::vector<std::string> parts;
        MPSignatureRequirements requirement;
        const char* message;
        const char* why;
    };
    // The first row shows that E_SIGNATURE_IF_PRESENT excuses a missing signature but not a wrong
    // one. The compressed reply has a valid signature and is refused all the same.
    const Case cases[] = {
        {{envelope(authenticate(f.sign(f.other, body))), body},
         E_SIGNATURE_IF_PRESENT,
         "Failed verifying signature (MP=MP1,SiteCode=S01): ",
         "an unknown signer"},
        {{envelope(authenticate(f.sign(f.mp, body), false)), body + " "},
         E_SIGNATURE_REQUIRED,
         "Failed verifying signature (MP=,SiteCode=): ",
         "one byte more than was signed"},
        {{envelope(""), body},
         E_SIGNATURE_REQUIRED,
         "MP response does not contain a required signature.",
         "unsigned"},
        {{envelope("<Hook Name=\"CoMpReSs\"/>" + authenticate(f.sign(f.mp, body))), body},
         E_SIGNATURE_IF_PRESENT,
         "Cannot verify response: MP returned compressed data!",
         "compressed, in any letter case"},
        {{"<Msg" + manyAttributes + "><Hooks>" + authenticate(f.sign(f.mp, body)) +
              "</Hooks></Msg>",
          body},
         E_SIGNATURE_REQUIRED,
         "more than 64 attributes",
         "a Msg start tag of 50,000 attributes"},
        {{deepEnvelope, body},
         E_SIGNATURE_REQUIRED,
         "The reply envelope has more than 1048576 bytes",
         "an envelope nested 100,000 levels deep"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        HTTP::Response r = reply(c.parts);
        try
        {
            (void)handleMPResponse(r, c.requirement, keys);
            ADD_FAILURE() << "accepted";
        }
        catch (const base::Exception& e)
        {
            // Looks for a part of the message, since the text of a failed verification goes on
            // with its cause.
            EXPECT_NE(String(e.getMessage()).indexOf(c.message), String::npos) << e.getMessage();
        }
    }
    // The log is not cleared between the cases, so this is the total of all six: two failed
    // verifications and two envelopes over their bounds. The missing signature and the compressed
    // reply throw without an error line.
    EXPECT_EQ(log->countAtLevel(base::E_ERROR_LEVEL), 4u)
        << "each failed verification, and the envelopes that do not parse";
}

// The envelope's bounds hold whatever comes before its document element
// (a document type declaration whose literals hold '[', a real internal
// subset, a declaration inside a comment; in UTF-16 too), each refused at
// once one past its bound.
TEST(MPResponseCheck, EnvelopeBoundsHoldWhateverComesFirst)
{
    // The Msg element counts too: 4,096 children and their parent make 4,097, one more than
    // allowed.
    std::string many = "<Msg>";
    for (std::size_t i = 0; i < MAX_ENVELOPE_ELEMENTS; ++i) many += "<H/>";
    many += "</Msg>";
    const struct
    {
        std::string body;
        const char* error;
        const char* why;
    } shapes[] = {
        {"<Msg><Hooks" + testsupport::xmlAttributes(65) + "/></Msg>", "more than 64 attributes",
         "a tag of 65 attributes"},
        {"<Msg><Hooks a=\"" + std::string(64 * 1024, 'x') + "\"/></Msg>", "more than 65536 bytes",
         "a tag of more than 64 KiB"},
        {many, "more than 4096 elements", "4,097 elements"},
    };
    for (const auto& prefix : testsupport::hostileXMLPrefixes())
    {
        SCOPED_TRACE(prefix.why);
        for (const bool wide : {false, true})
        {
            SCOPED_TRACE(wide ? "UTF-16" : "UTF-8");
            const auto encode = [&](const std::string& s)
            { return String(wide ? testsupport::utf16le(s) : s); };
            // The same prefix with a small envelope has to be accepted. This shows that the
            // refusals below come from the shape and not from the prefix or the encoding.
            EXPECT_EQ(parseEnvelope(encode(prefix.text + "<Msg><Hooks/></Msg>")).getName(), "Msg");
            for (const auto& shape : shapes)
            {
                SCOPED_TRACE(shape.why);
                // CPU time of this thread and not elapsed time, so a busy machine does not fail
                // the test but a slow scan of the input does.
                const auto started = testsupport::threadCpu();
                try
                {
                    (void)parseEnvelope(encode(prefix.text + shape.body));
                    ADD_FAILURE() << "accepted";
                }
                catch (const wbem::DOMException& e)
                {
                    EXPECT_NE(String(e.getMessage()).indexOf(shape.error), String::npos)
                        << e.getMessage();
                }
                EXPECT_LT(testsupport::threadCpu() - started, std::chrono::seconds(1));
            }
        }
    }
}

TEST(DocumentVerification, AnyOrNamedCertificate)
{
    Fixture& f = fixture();
    const std::string doc = "document";
    const String sig(f.sign(f.mp, doc));
    // The signer's certificate is again the second one, so a check that stopped at the first would
    // fail below.
    const MPCerts both{MPSecurityData{f.other.cert, {}, "OTHER"},
                       MPSecurityData{f.mp.cert, {}, "MP1"}};
    // Success has no return value to check: these three calls pass by not throwing.
    verifyDocument(both, String(doc), sig);
    verifyDocument(both, std::vector<char>(doc.begin(), doc.end()), sig);
    verifyDocumentForMP(both, "MP1", String(doc), sig);
    try
    {
        verifyDocument(MPCerts(), String(doc), sig);
        FAIL();
    }
    catch (const VerifyException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Cannot verify document: Certificate not located.");
    }
    try
    {
        // Names are compared with case, so "mp1" does not find "MP1", and the message tells this
        // from a signature that does not match.
        verifyDocumentForMP(both, "mp1", String(doc), sig);
        FAIL();
    }
    catch (const VerifyException& e)
    {
        EXPECT_STREQ(e.getMessage(), "Failed to locate certificate for \"mp1\"");
    }
    EXPECT_THROW(verifyDocument(both, String("documenT"), sig), VerifyException);
    // The named certificate is in the list but did not sign. The call must not fall back on the
    // other one, which would verify.
    EXPECT_THROW(verifyDocumentForMP(both, "OTHER", String(doc), sig), VerifyException);
}

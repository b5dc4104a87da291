// Certificate maintenance against the test management point: renewals that
// follow the chain of signatures from what the client already stores are
// taken; anything else is refused and changes nothing.
#include "client-common/OrvaneMPMaintenance.h"

#include <gtest/gtest.h>

#include "MPTestSite.h"
#include "client-common/CertificateOperations.h"
#include "client-common/MPExceptions.h"
#include "client-common/TRKOperations.h"
#include "support/RunCommand.h"
#include "text/CIMPropertyHelpers.h"
#include "tovikcommon/KovoLibraryException.h"

using base::String;
using namespace OrvaneKovo;
using Targets = std::vector<std::string>;

namespace
{
class Maintenance : public clienttest::MPTestSite
{
protected:
    MPParametersRef params;
    void SetUp() override
    {
        MPTestSite::SetUp();
        params = MPParametersRef(new MPParameters);
        params->m_host = "0x7f.0.0.1";
        params->m_address =
            base::SocketAddress::getByName(testsupport::TestManagementPoint::LOOPBACK_FQDN,
                                           static_cast<base::UInt16>(mp.httpPort()));
        glenttool();
    }
    // The client as the first acquisition leaves it: key and records of set 1.
    void acquired()
    {
        MPCerts certs;
        getMPCertificates(handle, certs, params);
        ASSERT_EQ(certs.size(), 1u);
        targets();
    }
    String storedTRK()
    {
        const wbem::CIMInstanceArray k = stored(TRUSTED_ROOT_KEY_CLASS);
        return k.size() == 1 ? TOVIKNS2::getProperty(k[0], "TrustedRootKey", String()) : "<none>";
    }
    std::string storedSigningCert()
    {
        MPCerts certs;
        if (!readCertsFromRepository(handle, certs) || certs.size() != 1) return "<none>";
        return certs[0].m_verificationCert->m_hexedCert.c_str();
    }
    std::string siteBlob2() { return mp.readFile("site2.blob.hex"); }
};
}  // namespace

TEST_F(Maintenance, UnchangedKeyRenewedCertificates)
{
    acquired();
    EXPECT_TRUE(doCertificateMaintenance(handle, params));
    EXPECT_EQ(storedSigningCert(), certHex("mp_signing.pem"));
    EXPECT_TRUE(log->hasMessage("Found no change in the trusted root key."))
        << "the stored key is compared, not validated again";

    mp.set("certs", "2");
    EXPECT_TRUE(doCertificateMaintenance(handle, params));
    EXPECT_EQ(storedSigningCert(), certHex("mp_signing2.pem"));
    EXPECT_EQ(storedTRK(), siteBlobHex());
    EXPECT_EQ(targets(), (Targets{"GET http /SMS_MP/.sms_aut?MPKEYINFORMATION",
                                  "GET http /SMS_MP/.sms_aut?MPCERT1",
                                  "GET http /SMS_MP/.sms_aut?MPKEYINFORMATION",
                                  "GET http /SMS_MP/.sms_aut?MPCERT1"}));
}

// The site's new key is announced signed by the certificate the client has
// stored for that MP; the new certificates are signed by the new key.
TEST_F(Maintenance, ANewKeyVouchedForByTheStoredCertificate)
{
    acquired();
    mp.set("trk", "2");
    mp.set("certs", "2");
    mp.set("trk_signer", "1");
    EXPECT_TRUE(doCertificateMaintenance(handle, params));
    EXPECT_EQ(storedTRK(), siteBlob2());
    EXPECT_EQ(storedSigningCert(), certHex("mp_signing2.pem"));
}

// What cannot be tied to what is stored is refused and nothing changes.
TEST_F(Maintenance, RenewalsOutsideTheChainAreRefused)
{
    struct Case
    {
        std::vector<std::string> settings;
        const char* fault;
        const char* error;
        const char* why;
    };
    const Case cases[] = {
        {{"trk=2", "certs=2", "trk_signer=2"},
         "",
         "VerifyException",
         "the new key vouched for only by a certificate it signs itself"},
        {{"trk=2", "certs=2", "trk_signer=1"},
         "trk-wrong-machine",
         "KovoLibraryException",
         "no stored certificate for the MP that answers"},
        {{"certs=2"},
         "cert1-bad-signature",
         "VerifyException",
         "certificates not signed by the key"},
        {{"certs=2"},
         "cert2-bad-signature",
         "VerifyException",
         "decryption certificate signed by another"},
        {{}, "trk-missing", "KovoLibraryException", "no key in the key information"},
        {{}, "not-xml", "KovoLibraryException", "a reply that is not XML"},
    };
    acquired();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        for (const char* k : {"trk", "certs", "trk_signer"}) mp.set(k, "");
        for (const std::string& s : c.settings)
            mp.set(s.substr(0, s.find('=')), s.substr(s.find('=') + 1));
        mp.setFault(c.fault);
        try
        {
            static_cast<void>(doCertificateMaintenance(handle, params));
            ADD_FAILURE() << "accepted";
        }
        catch (const base::Exception& e)
        {
            EXPECT_STREQ(e.type(), c.error) << e.getMessage();
        }
        EXPECT_EQ(storedTRK(), siteBlobHex());
        EXPECT_EQ(storedSigningCert(), certHex("mp_signing.pem"));
    }
    EXPECT_TRUE(
        log->hasMessage("Obtained invalid xml from MP \"0x7f.0.0.1\"", base::E_ERROR_LEVEL));
    // A stored key and a new one nothing stored vouches for: the changed key
    // is said as such.
    EXPECT_TRUE(
        log->hasMessage("Unable to find a trusted certificate for \"0x7f.0.0.1\" and it "
                        "reported the TRK differently.",
                        base::E_ERROR_LEVEL));
    EXPECT_FALSE(log->hasMessage("No trusted root key is installed yet"));
}

// A client that stores no key and no certificate has nothing that could
// vouch for what the MP says: the cycle fails rather than trust it, and
// says that no key is installed yet and what to do, not that the key
// changed.
TEST_F(Maintenance, NothingStoredNothingTrusted)
{
    try
    {
        static_cast<void>(doCertificateMaintenance(handle, params));
        ADD_FAILURE() << "accepted";
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        EXPECT_EQ(String(e.getMessage()),
                  "No trusted root key is installed yet, so the one \"0x7f.0.0.1\" reports "
                  "cannot be checked and is not taken. Install the site's trusted root key (a "
                  "TrustedRootKey instance for site S01 in kovo/ccm/LocationServices, stored "
                  "with mofcomp while cimomd is stopped) or pin its SHA-256 digest with "
                  "wexcm.mpe.trusted_root_key_sha256.");
    }
    EXPECT_TRUE(log->hasMessage("No trusted root key is installed yet", base::E_ERROR_LEVEL));
    EXPECT_FALSE(log->hasMessage("reported the TRK differently"));
    EXPECT_EQ(storedTRK(), "<none>");
    EXPECT_EQ(storedSigningCert(), "<none>");
}

namespace
{
// The SHA-256 of a site key's blob as 64 hex digits in lower case.
std::string blobDigest(const std::string& hexFile)
{
    const std::string out = testsupport::runOutput("tr -d ' \\n' < '" + hexFile +
                                                   "' | xxd -r -p | openssl dgst -sha256 -r");
    return out.substr(0, out.find(' '));
}

// "AB:CD:...", as openssl x509 -fingerprint prints a digest.
std::string colonForm(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
    {
        if (i > 0) out += ':';
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i])));
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(hex[i + 1])));
    }
    return out;
}
}  // namespace

// A pinned site key: a first maintenance without a stored key takes the
// served key when it has the pinned digest (however the pin is spelt); a
// pin that is no SHA-256 is refused with the setting's name; a stored key
// with another digest fails every connection, naming both digests.
TEST_F(Maintenance, APinnedKeyIsTakenFirstAndCheckedAtEveryConnection)
{
    const std::string digest = blobDigest(mp.file("site.blob.hex"));
    const std::string other = blobDigest(mp.file("site2.blob.hex"));
    ASSERT_EQ(digest.size(), 64u) << digest;
    const std::string colons = colonForm(digest);
    for (const std::string& pin :
         {digest, "\"SHA256 Fingerprint=" + colons + "\"", "sha256:" + digest,
          "\"" + colons.substr(0, 47) + " " + colons.substr(48) + "\""})
    {
        SCOPED_TRACE(pin);
        configure("wexcm.mpe.trusted_root_key_sha256 = " + pin + "\n");
        EXPECT_TRUE(doCertificateMaintenance(handle, params));
        EXPECT_EQ(storedTRK(), siteBlobHex());
        EXPECT_NE(storedSigningCert(), "<none>");
        EXPECT_EQ(getMPParameters(handle)->m_commMode, E_MP_DIRECT);
        handle->execQueryA(LOCATION, "delete from TrustedRootKey", "wql");
        handle->execQueryA(LOCATION, std::string("delete from ") + MP_INFORMATION_CLASS, "wql");
    }

    // The served key is another: refused, nothing stored.
    configure("wexcm.mpe.trusted_root_key_sha256 = " + other + "\n");
    EXPECT_THROW(static_cast<void>(doCertificateMaintenance(handle, params)), SSLException);
    EXPECT_EQ(storedTRK(), "<none>");
    EXPECT_EQ(storedSigningCert(), "<none>");

    for (const char* pin : {"1234abcd", "MD5 Fingerprint=00", "not a digest"})
    {
        SCOPED_TRACE(pin);
        configure(std::string("wexcm.mpe.trusted_root_key_sha256 = ") + pin + "\n");
        for (int call = 0; call < 2; ++call)
        {
            try
            {
                if (call == 0)
                    static_cast<void>(doCertificateMaintenance(handle, params));
                else
                    static_cast<void>(getMPParameters(handle));
                ADD_FAILURE() << "accepted";
            }
            catch (const TOVIKNS2::KovoLibraryException& e)
            {
                EXPECT_NE(String(e.getMessage())
                              .indexOf(String("wexcm.mpe.trusted_root_key_sha256 = \"") + pin),
                          String::npos)
                    << e.getMessage();
            }
        }
        EXPECT_EQ(storedTRK(), "<none>");
    }

    // A key installed before the pin was set, and the pin of another key:
    // refused however the management point is reached.
    configure();
    acquired();
    configure("wexcm.mpe.trusted_root_key_sha256 = " + other + "\n");
    for (const char* mode : {"proxy-ssl", "proxy", "direct"})
    {
        SCOPED_TRACE(mode);
        mp.set("mode", mode);
        log->clear();
        try
        {
            static_cast<void>(getMPParameters(handle));
            ADD_FAILURE() << "accepted";
        }
        catch (const SSLException& e)
        {
            const String text = e.getMessage();
            EXPECT_NE(text.indexOf(String(colonForm(digest).c_str())), String::npos) << text;
            EXPECT_NE(text.indexOf(String(other.c_str()).toUpperCase()), String::npos) << text;
        }
        EXPECT_TRUE(log->hasMessage("does not match wexcm.mpe.trusted_root_key_sha256",
                                    base::E_ERROR_LEVEL));
        EXPECT_TRUE(targets().empty()) << "the management point is not asked";
        EXPECT_EQ(storedTRK(), siteBlobHex()) << "the stored key is kept as it is";
    }
}

// Replies that end the cycle early say so: the result is "not updated".
TEST_F(Maintenance, IncompleteRepliesAreNotReportedAsRenewal)
{
    acquired();
    for (const char* fault : {"empty-reply", "cert1-missing"})
    {
        SCOPED_TRACE(fault);
        mp.set("certs", "2");
        mp.setFault(fault);
        EXPECT_FALSE(doCertificateMaintenance(handle, params));
        EXPECT_EQ(storedSigningCert(), certHex("mp_signing.pem"));
    }
    // Without a decryption certificate the MP still renews.
    mp.setFault("cert2-missing");
    EXPECT_TRUE(doCertificateMaintenance(handle, params));
    EXPECT_EQ(storedSigningCert(), certHex("mp_signing2.pem"));
    MPCerts certs;
    ASSERT_TRUE(readCertsFromRepository(handle, certs));
    EXPECT_FALSE(certs[0].m_decryptionCert);
}

TEST_F(Maintenance, ActiveDirectoryFirst)
{
    glentOutput("SMS-Site-", "serviceBindingInformation: " + siteBlobHex() + "\n");
    glentOutput("mSSMSManagementPoint",
                "dn: x\nserviceBindingInformation: " + certHex("mp_signing.pem") +
                    "\nmSSMSSiteCode: S01\nmSSMSMPName: ADMP\n");
    EXPECT_TRUE(doCertificateMaintenance(handle, params));
    EXPECT_EQ(storedTRK(), " " + siteBlobHex());
    EXPECT_EQ(storedSigningCert(), certHex("mp_signing.pem"));
    EXPECT_TRUE(targets().empty()) << "no request to the MP";

    // The key alone: the MP's key differs from the AD text (its blank), so it
    // takes the validation path with the stored record, named ADMP: not the
    // MP's name, so nothing vouches for it.
    ::unlink(root.file("glent/mSSMSManagementPoint.out").c_str());
    EXPECT_THROW(static_cast<void>(doCertificateMaintenance(handle, params)),
                 TOVIKNS2::KovoLibraryException);

    config("wexcm.mpe = x.example\n");
    targets();
    EXPECT_THROW(static_cast<void>(doCertificateMaintenance(handle, params)),
                 TOVIKNS2::KovoLibraryException);
    EXPECT_TRUE(targets().empty());
}

// Certificate maintenance against the test management point: renewals that
// follow the chain of signatures from what the client already stores are
// taken; anything else is refused and changes nothing.
#include "client-common/OrvaneMPMaintenance.h"

#include <gtest/gtest.h>

#include "MPTestSite.h"
#include "client-common/CertificateOperations.h"
#include "client-common/MPExceptions.h"
#include "client-common/TRKOperations.h"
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
}

// A client that stores no key and no certificate has nothing that could
// vouch for what the MP says: the cycle fails rather than trust it.
TEST_F(Maintenance, NothingStoredNothingTrusted)
{
    try
    {
        static_cast<void>(doCertificateMaintenance(handle, params));
        ADD_FAILURE() << "accepted";
    }
    catch (const TOVIKNS2::KovoLibraryException& e)
    {
        EXPECT_NE(String(e.getMessage()).indexOf("Unable to find a trusted certificate for"),
                  String::npos);
    }
    EXPECT_EQ(storedTRK(), "<none>");
    EXPECT_EQ(storedSigningCert(), "<none>");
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

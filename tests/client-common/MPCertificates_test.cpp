// The site's trusted root key and the management point's certificates:
// taken from the repository, from Active Directory, or downloaded from the
// test management point and accepted only along the chain of signatures.
#include <gtest/gtest.h>

#include "MPTestSite.h"
#include "client-common/CertificateOperations.h"
#include "client-common/MPExceptions.h"
#include "client-common/TRKOperations.h"
#include "support/RunCommand.h"
#include "text/CIMPropertyHelpers.h"
#include "tovikcommon/KovoLibraryException.h"
#include "wbem/XMLNode.h"

using base::String;
using namespace OrvaneKovo;
using Targets = std::vector<std::string>;

namespace
{
const std::string KEYINFO = "GET http /SMS_MP/.sms_aut?MPKEYINFORMATION";
const std::string MPCERT = "GET http /SMS_MP/.sms_aut?MPCERT1";

class SiteTrust : public clienttest::MPTestSite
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
        glenttool();  // joined, but the directory has nothing for the site
    }
    void installTRK(const std::string& hex)
    {
        wbem::CIMInstance k(TRUSTED_ROOT_KEY_CLASS);
        TOVIKNS2::setProperty(k, "TrustedRootKey", String(hex.c_str()));
        TOVIKNS2::setProperty(k, "SiteCode", String("S01"));
        handle->createInstance(LOCATION, k);
    }
    String storedTRK()
    {
        const wbem::CIMInstanceArray k = stored(TRUSTED_ROOT_KEY_CLASS);
        return k.size() == 1 ? TOVIKNS2::getProperty(k[0], "TrustedRootKey", String()) : "<none>";
    }
    MPCerts acquire()
    {
        MPCerts certs;
        getMPCertificates(handle, certs, params);
        return certs;
    }
};
}  // namespace

// A client with nothing installed: the key and the certificates come from
// the MP, each vouching for the other, and are stored once all checks pass.
TEST_F(SiteTrust, DownloadedKeyAndCertificatesAreCheckedThenStored)
{
    const MPCerts certs = acquire();
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(certs[0].m_mpName, "MPTEST") << "named by the verification certificate";
    EXPECT_EQ(certs[0].m_verificationCert->m_hexedCert, certHex("mp_signing.pem"));
    ASSERT_TRUE(certs[0].m_decryptionCert);
    EXPECT_EQ(certs[0].m_decryptionCert->m_hexedCert, certHex("mp_encryption.pem"));
    EXPECT_EQ(storedTRK(), siteBlobHex());
    EXPECT_EQ(stored(MP_INFORMATION_CLASS).size(), 1u);
    EXPECT_EQ(targets(), (Targets{KEYINFO, MPCERT}));
    EXPECT_TRUE(log->hasMessage("Trusted Root Key verified using Management Point Certificate."));
    EXPECT_TRUE(log->hasMessage("TRK WAS NOT SUPPLIED AT INSTALL", base::E_ERROR_LEVEL));

    // From now on the repository answers; not even the configuration is read.
    config("");
    EXPECT_EQ(acquire().size(), 1u);
    EXPECT_TRUE(targets().empty());
}

// Each forged page is refused, and neither the key nor a record is stored.
TEST_F(SiteTrust, ForgedPagesAreRefusedAndNothingIsStored)
{
    struct Case
    {
        const char* fault;
        const char* error;  // the exception's type
    };
    const Case cases[] = {
        {"cert1-bad-signature", "VerifyException"},  // signed by a key the site never had
        {"cert1-tampered", "VerifyException"},       // one digit changed after signing
        {"cert1-truncated", "SSLException"},
        {"cert1-no-signature", "SSLException"},
        {"cert1-missing", "SSLException"},
        {"cert2-bad-signature", "VerifyException"},  // signed by another certificate
        {"cert2-no-signature", "SSLException"},
        {"trk-bad-signature", "VerifyException"},
        {"trk-no-signature", "SSLException"},  // an unsigned key never becomes the anchor
        {"trk-truncated", "SSLException"},
        {"trk-missing", "SSLException"},
        {"error-page", "MPCommunicationException"},
        {"not-xml", "DOMException"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.fault);
        mp.setFault(c.fault);
        try
        {
            acquire();
            ADD_FAILURE() << "accepted";
        }
        catch (const base::Exception& e)
        {
            EXPECT_STREQ(e.type(), c.error) << e.getMessage();
        }
        EXPECT_EQ(storedTRK(), "<none>");
        EXPECT_TRUE(stored(MP_INFORMATION_CLASS).empty());
    }
}

// With the key installed, the MP's pages are checked against it: a page
// signed by another site key is refused even though it is self-consistent.
TEST_F(SiteTrust, AnInstalledKeyChecksTheDownloadedCertificates)
{
    installTRK(siteBlobHex());
    mp.set("trk", "2");  // the MP now serves another key and signs with it
    EXPECT_THROW(acquire(), VerifyException);
    EXPECT_TRUE(stored(MP_INFORMATION_CLASS).empty());
    EXPECT_EQ(targets(), (Targets{MPCERT})) << "the installed key is not replaced";

    mp.set("trk", "1");
    EXPECT_EQ(acquire().size(), 1u);
    EXPECT_EQ(storedTRK(), siteBlobHex());
}

TEST_F(SiteTrust, OptionalDecryptionCertificateAndTrimmedTexts)
{
    mp.setFault("cert2-missing,cert-whitespace,trk-whitespace");
    const MPCerts certs = acquire();
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_FALSE(certs[0].m_decryptionCert);
    EXPECT_TRUE(log->hasMessage("Not verifying encryption certificate for mp: unavailable."));
    MPCerts back;
    ASSERT_TRUE(readCertsFromRepository(handle, back));
    EXPECT_FALSE(back[0].m_decryptionCert);
    EXPECT_EQ(back[0].m_verificationCert->m_hexedCert, certHex("mp_signing.pem"));
}

TEST_F(SiteTrust, ActiveDirectoryComesBeforeTheMP)
{
    glentOutput("mSSMSManagementPoint",
                "dn: x\nserviceBindingInformation: " + certHex("mp_signing.pem") + ";" +
                    certHex("mp_encryption.pem") + "\nmSSMSSiteCode: S01\nmSSMSMPName: ADMP\n");
    const MPCerts certs = acquire();
    ASSERT_EQ(certs.size(), 1u);
    EXPECT_EQ(certs[0].m_mpName, "ADMP");
    EXPECT_TRUE(targets().empty()) << "the MP is not asked";
    EXPECT_EQ(storedTRK(), "<none>") << "no key is fetched for the directory's certificates";
    EXPECT_EQ(stored(MP_INFORMATION_CLASS).size(), 1u);

    storeNewCerts(handle, {}, "S01");
    config("wexcm.mpe = x.example\n");
    EXPECT_THROW(acquire(), TOVIKNS2::KovoLibraryException) << "no site code";
}

// ---------------------------------------------------------------------------

TEST_F(SiteTrust, TheKeyFromEachSource)
{
    // Two stored keys are none.
    installTRK(siteBlobHex());
    installTRK(" " + siteBlobHex());
    glentOutput("SMS-Site-", "dn: CN=SMS-Site-S01\nserviceBindingInformation: " + siteBlobHex() +
                                 "\nServiceBindingInformation: 00\n");
    CertificateRef trk;
    bool fresh = false;
    getTRK(handle, trk, "S01", fresh, params);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(trk->m_keyText, " " + siteBlobHex()) << "the AD value as it stands, blank kept";
    EXPECT_TRUE(trk->m_signature.empty());
    EXPECT_TRUE(targets().empty());

    // One stored key: nothing else is asked.
    handle->execQueryA(LOCATION, "delete from TrustedRootKey", "wql");
    storeNewTRK(handle, trk, "S01");
    CertificateRef again;
    getTRK(handle, again, "S01", fresh, params);
    EXPECT_FALSE(fresh);
    EXPECT_EQ(again->m_keyText, trk->m_keyText);

    // The key information page: found whatever the element's case.
    CertificateRef fromMP(new OrvaneCertificate("Trusted Root Key"));
    getTRKOverHTTP(handle, fromMP, params);
    EXPECT_EQ(fromMP->m_keyText, siteBlobHex());
    EXPECT_FALSE(fromMP->m_signature.empty());
}

// A site that pins its key (wexcm.mpe.trusted_root_key_sha256, written as
// openssl prints it) takes the downloaded key only when its digest matches;
// another key is refused and nothing is stored.
TEST_F(SiteTrust, APinnedKeyIsTheOnlyDownloadTaken)
{
    const std::string hexFile = mp.file("site.blob.hex");
    std::string digest = testsupport::runOutput("tr -d ' \\n' < '" + hexFile +
                                                "' | xxd -r -p | openssl dgst -sha256 -r");
    digest = digest.substr(0, digest.find(' '));
    ASSERT_EQ(digest.size(), 64u) << digest;  // 32 bytes in hex
    configure("wexcm.mpe.trusted_root_key_sha256 = \"" + digest + "\"\n");

    // Another site key served (and consistently signed): refused by the pin.
    mp.set("trk", "2");
    try
    {
        acquire();
        ADD_FAILURE() << "accepted";
    }
    catch (const base::Exception& e)
    {
        EXPECT_STREQ(e.type(), "SSLException");
        EXPECT_NE(
            std::string(e.getMessage())
                .find("does not match wexcm.mpe.trusted_root_key_sha256 (SHA-256 " +
                      String(digest.c_str()).toUpperCase().toStdString() + "); it is not accepted"),
            std::string::npos)
            << e.getMessage();
    }
    EXPECT_EQ(storedTRK(), "<none>");
    EXPECT_TRUE(stored(MP_INFORMATION_CLASS).empty());

    mp.set("trk", "1");
    EXPECT_EQ(acquire().size(), 1u);
    EXPECT_EQ(storedTRK(), siteBlobHex());
    EXPECT_FALSE(log->hasMessage("TRK WAS NOT SUPPLIED AT INSTALL", base::E_ERROR_LEVEL));
    EXPECT_TRUE(log->hasMessage("must match wexcm.mpe.trusted_root_key_sha256"));
}

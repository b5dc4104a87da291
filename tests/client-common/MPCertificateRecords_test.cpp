// The management point's certificate records in the repository, and the
// certificates the site publishes in Active Directory.
#include <gtest/gtest.h>

#include "TrustRepository.h"
#include "client-common/CertificateOperations.h"
#include "client-common/TRKOperations.h"
#include "text/CIMPropertyHelpers.h"

using base::String;
using namespace OrvaneKovo;

namespace
{
String newCertHex(const char* host)
{
    OrvaneCertificate c("c");
    c.initWithNewCert(host);
    return c.m_hexedCert;
}

// Builds a record from hex text. An empty decryption string leaves m_decryptionCert null, which is
// how these tests express a management point without a decryption certificate.
MPSecurityData record(const String& name, const String& verification, const String& decryption)
{
    MPSecurityData r;
    r.m_mpName = name;
    r.m_verificationCert = CertificateRef(new OrvaneCertificate("v"));
    r.m_verificationCert->initWithCert(verification);
    if (!decryption.empty())
    {
        r.m_decryptionCert = CertificateRef(new OrvaneCertificate("d"));
        r.m_decryptionCert->initWithCert(decryption);
    }
    return r;
}

class MPRecords : public clienttest::TrustRepository
{
protected:
    // a1 and a2 are made for the same host, so only their hex text can reveal verification and
    // decryption certificates that were swapped.
    const String a1 = newCertHex("mp1");
    const String a2 = newCertHex("mp1");
    const String b1 = newCertHex("mp2");
};
}  // namespace

TEST_F(MPRecords, StoredRecordsReadBackAndReplaceAllEarlierOnes)
{
    // The "OLD" set exists only to be replaced: storing the same two names again must leave two
    // instances, not four, both marked S01.
    storeNewCerts(handle, {record("MP1", a1, a2), record("MP2", b1, "")}, "OLD");
    storeNewCerts(handle, {record("MP1", a1, a2), record("MP2", b1, "")}, "S01");
    const wbem::CIMInstanceArray inst = stored(MP_INFORMATION_CLASS);
    ASSERT_EQ(inst.size(), 2u);
    for (const wbem::CIMInstance& i : inst)
    {
        EXPECT_EQ(TOVIKNS2::getProperty(i, "SiteCode", String()), "S01");
        // Every record's request time is compared with the first record's update time, so both
        // properties and both records must share one timestamp. The null check below rules out a
        // match between unset values.
        EXPECT_EQ(i.getPropertyValue("MPLastRequestTime"),
                  inst[0].getPropertyValue("MPLastUpdateTime"));
        EXPECT_FALSE(i.getPropertyValue("MPLastRequestTime").isNull());
    }
    EXPECT_TRUE(repositoryContainsCertificates(handle));

    // Starts with one entry to show that reading appends: 1 already held plus 2 stored gives 3.
    MPCerts certs{record("EARLIER", b1, "")};
    ASSERT_TRUE(readCertsFromRepository(handle, certs));
    ASSERT_EQ(certs.size(), 3u);
    EXPECT_EQ(certs[0].m_mpName, "EARLIER") << "appended after what the array held";
    MPSecurityData mp1, mp2;
    ASSERT_TRUE(findCertificateByName(certs, "MP1", mp1));
    ASSERT_TRUE(findCertificateByName(certs, "MP2", mp2));
    EXPECT_EQ(mp1.m_verificationCert->m_hexedCert, a1);
    ASSERT_TRUE(mp1.m_decryptionCert);
    EXPECT_EQ(mp1.m_decryptionCert->m_hexedCert, a2);
    EXPECT_NE(mp1.m_verificationCert->m_certStore, nullptr);
    EXPECT_FALSE(mp2.m_decryptionCert);
    EXPECT_TRUE(
        log->hasMessage("Stored certificate for MP2 does not contain a decryption certificate",
                        base::E_DEBUG_LEVEL));

    // Storing an empty set still removes the earlier records, and reading then returns false and
    // adds nothing.
    storeNewCerts(handle, {}, "S01");
    EXPECT_FALSE(repositoryContainsCertificates(handle));
    MPCerts none;
    EXPECT_FALSE(readCertsFromRepository(handle, none));
    EXPECT_TRUE(none.empty());
}

// A record that no longer decodes makes the whole stored set count as
// absent (so the caller fetches a new one) instead of failing every call.
TEST_F(MPRecords, AnUndecodableRecordIsReportedAndTheSetCountsAsAbsent)
{
    storeNewCerts(handle, {record("MP1", a1, a2)}, "S01");
    // Written directly through the handle because record() would have to decode the text first;
    // "ZZ" is not hexadecimal.
    wbem::CIMInstance bad(MP_INFORMATION_CLASS);
    TOVIKNS2::setProperty(bad, "MP", String("MP9"));
    TOVIKNS2::setProperty(bad, "Thumbprint1", String("30820102ZZ"));
    handle->createInstance(LOCATION, bad);

    MPCerts certs;
    // MP1 alone would decode, yet it is withheld as well, in whichever order the two records are
    // enumerated.
    EXPECT_FALSE(readCertsFromRepository(handle, certs));
    EXPECT_TRUE(certs.empty()) << "nothing half-read is handed out";
    EXPECT_TRUE(log->hasMessage("The stored certificates for MP \"MP9\" cannot be read",
                                base::E_ERROR_LEVEL));

    // With the class gone the check runs into an exception rather than an empty result; it still
    // answers false and leaves a log message.
    handle->deleteClass(LOCATION, MP_INFORMATION_CLASS);
    EXPECT_FALSE(repositoryContainsCertificates(handle));
    EXPECT_TRUE(log->hasMessage("Ignored exception while checking for certificates"));
}

TEST_F(MPRecords, ARecordWithoutVerificationCertificateIsRefused)
{
    MPSecurityData empty;
    EXPECT_THROW(storeNewCerts(handle, {empty}, "S01"), base::NULLReferenceException);
}

// ---------------------------------------------------------------------------

namespace
{
// Supplies the directory tool's output as prepared text, chosen by object class, on top of the
// MPRecords certificates. SetUp publishes S02 as an assigned site, so a lookup for S01 accepts
// entries of S01 and S02 unless a test changes that output.
class ADCerts : public MPRecords
{
protected:
    void SetUp() override
    {
        MPRecords::SetUp();
        glenttool();
        glentOutput("mSSMSSite",
                    "dn: CN=SMS-Site-S02,CN=System Management,DC=example,DC=com\n"
                    "mSSMSSiteCode: S02\n");
    }
    // Formats one directory entry, opened by its dn line. The binding is either a verification
    // certificate alone or "verification;decryption", both in hex.
    std::string entry(const char* site, const char* name, const String& binding)
    {
        return std::string("dn: CN=SMS-MP-") + name + ",DC=example,DC=com\n" +
               "serviceBindingInformation: " + binding.c_str() + "\n" + "mSSMSSiteCode: " + site +
               "\n" + "mSSMSMPName: " + name + "\n";
    }
};
}  // namespace

TEST_F(ADCerts, EntriesOfTheSiteAndOfAssignedSitesAreKept)
{
    struct Case
    {
        std::string output;
        const char* expected;  // "name:d" per entry (d: has a decryption certificate)
        const char* why;
    };
    const String both = a1 + ";" + a2;
    // In the MP6 case the binding comes before "dn: y", so the entry started there has a site and
    // a name but no certificate, and nothing is kept.
    const Case cases[] = {
        {entry("S01", "MP1", both), "MP1:d", "own site, two certificates"},
        {entry("S02", "MP2", both), "MP2:d", "an assigned site"},
        {entry("S03", "MP3", both), "", "another site is skipped"},
        {entry("s01", "MP4", both), "", "site codes are compared exactly"},
        {entry("S01", "MP5", a1), "MP5:", "no delimiter: no decryption certificate"},
        {"DN: x\nserviceBindingInformation: " + std::string(both.c_str()) + "\ndn: y\n" +
             "mSSMSSiteCode: S01\nmSSMSMPName: MP6\n",
         "", "a dn line starts a new entry; DN in capitals does not"},
        {"dn: x\nSERVICEBINDINGINFORMATION:   " + std::string(b1.c_str()) +
             "  \nmssmssitecode: S01\nMSSMSMPNAME: MP7\n",
         "MP7:", "attribute names in any case, values trimmed"},
        {" mSSMSMPName: MP8\nserviceBindingInformation: " + std::string(b1.c_str()) +
             "\nmSSMSSiteCode: S01\n",
         "", "a leading blank hides the attribute"},
        {entry("S01", "BAD", "30820102ZZ") + "\nbanner without colon\n" + entry("S01", "MP9", both),
         "MP9:d", "an undecodable entry is dropped, the next one kept"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Replaces the previous case's output, while the log keeps collecting; that is why the
        // messages are checked after the loop.
        glentOutput("mSSMSManagementPoint", c.output);
        MPCerts certs;
        getMPCertsFromAD(certs, "S01");
        std::string got;
        for (const MPSecurityData& r : certs)
        {
            // Joins the kept records with blanks: MP1 with both certificates gives "MP1:d", MP5
            // with one gives "MP5:", and no records give an empty string.
            got += (got.empty() ? "" : " ") + std::string(r.m_mpName.c_str()) + ":" +
                   (r.m_decryptionCert ? "d" : "");
            EXPECT_TRUE(r.m_verificationCert->m_signature.empty());
        }
        EXPECT_EQ(got, c.expected);
    }
    EXPECT_TRUE(
        log->hasMessage("Skipping certificate for MP3.  It is listed for S03, but we need "
                        "certificates for S01 or one in the set (S02)"));
    EXPECT_TRUE(
        log->hasMessage("Error attempting to initialize mp certificates with cert data 1: "
                        "30820102ZZ",
                        base::E_ERROR_LEVEL));
}

TEST_F(ADCerts, TheToolIsAskedAsRootWithTheSiteCodeEscaped)
{
    // The code holds characters with a meaning in LDAP filters. Each becomes a backslash and its
    // hex code: * is \2a, ) is \29 and ( is \28, while A and x stay as they are.
    glentOutput("mSSMSManagementPoint", entry("A*)(x", "MP1", a1));
    MPCerts certs;
    getMPCertsFromAD(certs, "A*)(x");
    // Each argument is on its own line and "--" closes a call, so this also fixes the order:
    // domain check, assigned sites, management points.
    EXPECT_EQ(
        glentArguments(),
        "info\ndomain\n--\n"
        "-u\nhost/\nsearch\n(&(objectclass=mSSMSSite)(mSSMSAssignmentSiteCode=A\\2a\\29\\28x))\n"
        "mSSMSSiteCode\n--\n"
        "-u\nhost/\nsearch\n(objectclass=mSSMSManagementPoint)\nserviceBindingInformation\n"
        "mSSMSSiteCode\nmSSMSMPName\n--\n");
    // The entry carries the raw code, so comparing it with the escaped form would keep nothing.
    ASSERT_EQ(certs.size(), 1u) << "the site code itself matches unescaped";
}

// The trusted root key's search "(cn=SMS-Site-<code>)" takes the site code
// escaped like the MP search: unescaped, "S01)(cn=*" would widen it to every
// object of the directory and take the first key found.
TEST_F(ADCerts, BothSearchesEscapeTheSiteCode)
{
    struct Case
    {
        const char* siteCode;
        const char* value;  // as it must reach the filter
        const char* why;
    };
    // The backslash case matters because \01 left alone would itself read as an escaped byte in
    // the filter.
    const Case cases[] = {
        {"S01", "S01", "a plain code as it is"},
        {"S01)(cn=*", "S01\\29\\28cn=\\2a", "a code that would widen the filter"},
        {"S\\01", "S\\5c01", "a backslash is escaped itself"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        // Empties the recorded arguments, so each case is compared with its own calls only.
        root.write("glent.args", "", 0666);
        MPCerts certs;
        getMPCertsFromAD(certs, c.siteCode);
        CertificateRef trk(new OrvaneCertificate("Trusted Root Key"));
        // Only the search arguments count here; whether a key is found is not checked.
        getTRKFromAD(trk, c.siteCode);
        const std::string value = c.value;
        // Follows the order of the two lookups above: three calls for the certificates, then a
        // single search for the key. For "S01)(cn=*" that last filter is
        // (cn=SMS-Site-S01\29\28cn=\2a), still one condition.
        EXPECT_EQ(glentArguments(),
                  "info\ndomain\n--\n"
                  "-u\nhost/\nsearch\n(&(objectclass=mSSMSSite)(mSSMSAssignmentSiteCode=" +
                      value +
                      "))\nmSSMSSiteCode\n--\n"
                      "-u\nhost/\nsearch\n(objectclass=mSSMSManagementPoint)\n"
                      "serviceBindingInformation\nmSSMSSiteCode\nmSSMSMPName\n--\n"
                      "-u\nhost/\nsearch\n(cn=SMS-Site-" +
                      value + ")\nserviceBindingInformation\n--\n");
    }
}

TEST_F(ADCerts, NotJoinedOrAFailedSearchGivesNothing)
{
    glenttool(false);
    // A usable entry is prepared, so an empty result can only come from the computer not being
    // joined.
    glentOutput("mSSMSManagementPoint", entry("S01", "MP1", a1));
    MPCerts certs;
    getMPCertsFromAD(certs, "S01");
    EXPECT_TRUE(certs.empty());
    EXPECT_TRUE(log->hasMessage("computer is not joined to AD.", base::E_INFO_LEVEL));
    EXPECT_EQ(glentArguments(), "info\ndomain\n--\n") << "no search at all";

    // Joined again, but with both prepared outputs removed each search fails. The two errors
    // expected below show that a failed site search does not keep the management point search from
    // running.
    glenttool(true);
    ::unlink(root.file("glent/mSSMSManagementPoint.out").c_str());
    ::unlink(root.file("glent/mSSMSSite.out").c_str());
    getMPCertsFromAD(certs, "S01");
    EXPECT_TRUE(certs.empty());
    EXPECT_TRUE(
        log->hasMessage("glenttool failed to retrieve assigned sites.", base::E_ERROR_LEVEL));
    EXPECT_TRUE(
        log->hasMessage("glenttool failed to retrieve mp certificate(s).", base::E_ERROR_LEVEL));
}

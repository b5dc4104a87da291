// Which of several stored client key pairs is kept: the one whose
// certificate starts latest; of two that start in the same second, the one
// with the larger certificate text, whatever the order they were stored in.
#include <algorithm>

#include "TrustRepository.h"
#include "base/Clock.h"
#include "client-common/CertificateOperations.h"
#include "client-common/detail/ClientKeyProtection.h"
#include "text/CIMPropertyHelpers.h"

namespace
{
struct StoredPair
{
    base::String key;
    base::String cert;
};

// A pair made by the client's own code with the clock at `when`.
StoredPair pairMadeAt(std::time_t when)
{
    base::TestClock clock{base::DateTime(when)};
    const base::ClockScope scope(clock);
    OrvaneKovo::OrvaneCertificate c("pair");
    c.initWithNewCert("other-host");
    return {c.m_keyText, c.m_hexedCert};
}

class StoredPairChoice : public clienttest::TrustRepository
{
protected:
    void store(const StoredPair& p)
    {
        wbem::CIMInstance inst(OrvaneKovo::CLIENT_CERT_CLASS);
        TOVIKNS2::setProperty(inst, "Certificate", p.cert);
        TOVIKNS2::setProperty(inst, "PrivateKey", OrvaneKovo::detail::protectPrivateKey(p.key));
        handle->createInstance(LOCATION, inst);
    }
    base::String kept()
    {
        OrvaneKovo::CertificateRef cert;
        OrvaneKovo::getSelfSignedCert(handle, cert);
        EXPECT_EQ(stored(OrvaneKovo::CLIENT_CERT_CLASS).size(), 1u);
        const base::String text = cert->m_hexedCert;
        OrvaneKovo::deleteSelfSignedCert(handle);
        return text;
    }
};
}  // namespace

TEST_F(StoredPairChoice, TheLatestStartWinsAndATieGoesToTheLargerText)
{
    const std::time_t start = base::DateTime::getCurrent().get() - 600;
    const StoredPair older = pairMadeAt(start - 60);
    const StoredPair newer = pairMadeAt(start);
    const StoredPair twin = pairMadeAt(start);
    ASSERT_NE(newer.cert, twin.cert);
    const base::String larger = std::max(newer.cert, twin.cert);

    store(newer);
    store(older);
    EXPECT_EQ(kept(), newer.cert) << "the later start, stored first";
    store(older);
    store(newer);
    EXPECT_EQ(kept(), newer.cert) << "the later start, stored last";
    store(newer);
    store(twin);
    EXPECT_EQ(kept(), larger) << "the same start second";
    store(twin);
    store(newer);
    EXPECT_EQ(kept(), larger) << "the same start second, stored the other way round";
}

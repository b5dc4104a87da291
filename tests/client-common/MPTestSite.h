// The trust repository with a running test management point and the
// client's configuration pointing at it.
#pragma once

#include <string>
#include <vector>

#include "TrustRepository.h"
#include "support/TestManagementPoint.h"

namespace clienttest
{
class MPTestSite : public TrustRepository
{
protected:
    testsupport::TestManagementPoint mp;

    // configure: the configuration file for the test MP under host (the
    // loopback FQDN by default), with extra lines after the usual ones
    // (a later line of the same key wins). Every call detects the mode
    // afresh unless extra sets wexcm.mpe.mode_cache_seconds.
    void configure(const std::string& extra = "",
                   const std::string& host = testsupport::TestManagementPoint::LOOPBACK_FQDN)
    {
        config("wexcm.mpe = " + host + "\nwexcm.mpe.port = " + std::to_string(mp.httpPort()) +
               "\nwexcm.mpe.secureport = " + std::to_string(mp.httpsPort()) +
               "\nwexcm.site_code = S01\nwexcm.connect_timeout = 10\n"
               "wexcm.mpe.mode_cache_seconds = 0\n" +
               extra);
    }
    void SetUp() override
    {
        TrustRepository::SetUp();
        configure();
    }

    // targets: "METHOD scheme target" of every request since the last call.
    std::vector<std::string> targets()
    {
        std::vector<std::string> out;
        const auto all = mp.requests();
        for (std::size_t i = m_seen; i < all.size(); ++i)
            out.push_back(all[i].method + " " + all[i].scheme + " " + all[i].target);
        m_seen = all.size();
        return out;
    }

    // The test site's key material as the client would get it installed.
    std::string siteBlobHex() { return mp.readFile("site.blob.hex"); }
    std::string certHex(const char* pemFile) { return pemFileToHex(mp.file(pemFile)); }

private:
    std::size_t m_seen = 0;
};
}  // namespace clienttest

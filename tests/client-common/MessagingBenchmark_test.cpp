// Figures of the messaging path, run by hand:
//   client_common_tests --gtest_also_run_disabled_tests --gtest_filter='*MessagingBenchmark*'
// Signing and encryption stream the payload; a whole post holds the UTF-16
// body once (it is built in memory) and the encrypted form in a temporary
// file. Each figure is the best of three runs, in CPU and wall time.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

#include "LoopbackServer.h"
#include "TrustRepository.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/detail/MessageSecurity.h"
#include "client-common/detail/StreamContentEncryption.h"
#include "http/ApplicationOctetStreamContent.h"
#include "http/MIMEContentIStream.h"
#include "wbem/MOF.h"

using base::String;
using namespace OrvaneKovo;
namespace MIME = TOVIKNS2::MIME;

namespace
{
struct Timing
{
    double wall = 1e9;
    double cpu = 1e9;
};

template <class F>
Timing bestOfThree(F f)
{
    Timing best;
    for (int i = 0; i < 3; ++i)
    {
        const auto w0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        f();
        best.cpu = std::min(best.cpu, double(std::clock() - c0) / CLOCKS_PER_SEC);
        best.wall =
            std::min(best.wall,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count());
    }
    return best;
}

long peakKiB()
{
    rusage u = {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void report(const char* what, double mb, const Timing& t)
{
    std::printf("%-44s %7.1f MB  cpu %6.3f s (%6.1f MB/s)  wall %6.3f s\n", what, mb, t.cpu,
                mb / t.cpu, t.wall);
}

class MessagingBenchmark : public clienttest::TrustRepository
{
};
}  // namespace

TEST_F(MessagingBenchmark, DISABLED_SignEncryptPost)
{
    CertificateRef client(new OrvaneCertificate("client"));
    client->initWithNewCert("bench");
    CertificateRef mpCert(new OrvaneCertificate("mp"));
    mpCert->initWithNewCert("mp");
    const MPCerts certs{MPSecurityData{mpCert, mpCert, "MP"}};
    const std::size_t size = std::size_t(32) << 20;
    const std::string bytes(size, 'x');
    const MIME::ContentRef content(new MIME::ApplicationOctetStreamContent(bytes.data(), size));
    const double mb = double(size) / 1e6;

    report("payload signature (SHA-1, RSA-1024)", mb,
           bestOfThree(
               [&]
               {
                   HeaderInfo h;
                   generateMessageSignatures(client, content, h);
               }));
    report("encryption to one MP (DES-EDE3-CBC)", mb,
           bestOfThree(
               [&]
               {
                   const MIME::ContentRef e(
                       new StreamContentEncryption(content, certs, EVP_des_ede3_cbc()));
                   (void)e->getContentLength();
               }));

    // A whole signed and encrypted hardware inventory post of a 4 M
    // character report (8 MB as UTF-16) to a loopback peer.
    wbem::MOF::storeMOF(
        "class InventoryClientAuthenticationConfig { [key] string "
        "InventoryActionID; boolean Sign; boolean Encrypt; };"
        "instance of InventoryClientAuthenticationConfig { InventoryActionID = "
        "\"{00000000-0000-0000-0000-000000000001}\"; Sign = true; Encrypt = "
        "true; };",
        handle, "kovo/policy");
    const std::string report4M = "<R>" + std::string(4000000 - 7, 'a') + "</R>";
    FixedMessageKeys keys(client, certs);
    const long before = peakKiB();
    const Timing post = bestOfThree(
        [&]
        {
            httptest::LoopbackServer srv({httptest::Step::send("HTTP/1.1 200 OK\r\nContent-Length: "
                                                               "0\r\n\r\n"),
                                          httptest::Step::close()});
            MPParametersRef mp(new MPParameters);
            mp->m_host = "127.0.0.1";
            mp->m_address = base::SocketAddress::getByName("127.0.0.1", srv.port());
            (void)postDataToMP(handle, hinv, {{"request", String(report4M)}, {"attach", "<A/>"}},
                               mp, keys);
        });
    report("hinv post, signed and encrypted", 8.0, post);
    std::printf("peak memory growth during the posts: %ld KiB (the peer keeps each request)\n",
                peakKiB() - before);
}

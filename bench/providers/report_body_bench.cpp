// The body of a large software inventory report alone (buildReportBody from
// a report writer), without the walk, the signing or the post: the text of
// the report's instances made in pieces, cleaned, written as UTF-16 into the
// body, and the body freed, as the post does it.
//
//   BM_ReportBody/files  a report of that many files, 1,000 to a folder, each
//       the instance text the kept-files benchmark's rule gives
//       (software_inventory_kept.sh), under the default message bound.
// Run by hand: build/bench/providers/providers_report_body_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "client-common/detail/MessageBody.h"
#include "wbem/XMLEscape.h"

namespace
{
using OrvaneKovo::ReportWriter;

// The writer of a report of `files` files: the text doSoftwareInventory
// writes for a rule that keeps every file and asks for no details.
ReportWriter reportOf(std::size_t files)
{
    return [files](std::size_t pieceBytes, const std::function<void(std::string_view)>& sink)
    {
        const std::string open =
            "<Instance ParentClass=\"FileSystemFile\" Class=\"FileSystemFile\" "
            "Namespace=\"\\\\.\\root\\ccm\" Content=\"New\">";
        std::string out = "<Report><ReportHeader/><ReportBody>";
        std::string name = "file0000000.dat";
        std::string folder;
        for (std::size_t i = 0; i < files; ++i)
        {
            // The next name, counted in place ("file%07zu.dat").
            for (std::size_t d = 10; i != 0 && ++name[d] > '9'; --d) name[d] = '0';
            if (i % 1000 == 0)
            {
                std::string n = std::to_string(i / 1000);
                folder = "/tmp/sinvkept-tree." + std::to_string(files) + "/d" +
                         std::string(4 - std::min<std::size_t>(4, n.size()), '0') + n;
            }
            out += open;
            out += "<FileSystemFile><Name>";
            wbem::detail::appendXMLEscaped(out, name);
            out += "</Name><Path>";
            wbem::detail::appendXMLEscaped(out, folder);
            out += "</Path></FileSystemFile></Instance>";
            if (out.size() >= pieceBytes)
            {
                sink(out);
                out.clear();
            }
        }
        out += "</ReportBody></Report>";
        sink(out);
    };
}

void BM_ReportBody(benchmark::State& state)
{
    const auto files = static_cast<std::size_t>(state.range(0));
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        OrvaneKovo::PartSizeArray sizes;
        const TOVIKNS2::MIME::ContentRef body =
            OrvaneKovo::buildReportBody(OrvaneKovo::sinv, sizes, "<ReportHeader/>",
                                        "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-16'?>",
                                        reportOf(files), OrvaneKovo::DEFAULT_MAX_MESSAGE_BYTES);
        bytes = body->getContentLength();
        benchmark::DoNotOptimize(body->heldBytes().data());
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReportBody)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();

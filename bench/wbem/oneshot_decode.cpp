// One-shot decoding: the first and only decode of a fresh process, as a
// client that calls once (the daemon, mofcomp, a tool) pays for it. Each
// iteration runs this program again as a child that reads an
// EnumerateInstances response (policy_response.h) from a file and
// times one decode of it, set-up included: CIMXMLResponse::parse, and
// libxml2's xmlTextReader visiting every node and attribute of the same
// bytes (the floor) in a child of its own. Reports bytes per second of the
// decode alone and, as child_ms, the child's whole run (start-up, reading
// the file, decoding, exit).
//
//   wbem_oneshot_bench                       # the benchmarks
//   wbem_oneshot_bench --child cimxml FILE   # one decode; prints seconds
//   wbem_oneshot_bench --write 100 FILE      # the response, for a profiler
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "base/Exec.h"
#include "policy_response.h"

namespace
{

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int child(const std::string& kind, const char* file)
{
    const std::string text = readFile(file);
    std::size_t seen = 0;
    const auto start = std::chrono::steady_clock::now();
    if (kind == "cimxml")
    {
        const wbem::CIMXMLResponse rsp = wbem::CIMXMLResponse::parse(std::string_view(text));
        seen = rsp.instances.size();
        const auto took = std::chrono::steady_clock::now() - start;
        std::printf("%.9f %zu\n", std::chrono::duration<double>(took).count(), seen);
        return 0;
    }
    xmlTextReaderPtr r = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr,
                                            "UTF-8", XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    while (xmlTextReaderRead(r) == 1)
    {
        ++seen;
        while (xmlTextReaderMoveToNextAttribute(r) == 1)
            benchmark::DoNotOptimize(xmlTextReaderConstValue(r));
    }
    xmlFreeTextReader(r);
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("%.9f %zu\n", std::chrono::duration<double>(took).count(), seen);
    return 0;
}

struct Input
{
    std::string file;
    std::size_t bytes = 0;
    explicit Input(int count)
    {
        char tmpl[] = "/tmp/wexcm-oneshot-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        file = tmpl;
        const wbem::String xml = benchdata::policyResponse(count).encode();
        bytes = xml.length();
        (void)!::write(fd, xml.c_str(), xml.length());
        ::close(fd);
    }
    ~Input() { ::unlink(file.c_str()); }
};

const Input& input(int count)
{
    static const Input large(10000);
    static const Input small(100);
    return count == 100 ? small : large;
}

void oneShot(benchmark::State& state, const char* kind)
{
    const Input& in = input(static_cast<int>(state.range(0)));
    double childSeconds = 0;
    for (auto _ : state)
    {
        base::Exec::Options o;
        o.timeLimit = std::chrono::seconds(60);
        const auto start = std::chrono::steady_clock::now();
        const base::Exec::Result r =
            base::Exec::run({"/proc/self/exe", "--child", kind, base::String(in.file)}, o);
        childSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double seconds = 0;
        std::size_t seen = 0;
        if (!r.succeeded() || std::sscanf(r.output.c_str(), "%lf %zu", &seconds, &seen) != 2 ||
            seen == 0)
        {
            state.SkipWithError(
                (std::string("the child failed: ") + r.errorOutput.c_str()).c_str());
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
    state.counters["size_MB"] = static_cast<double>(in.bytes) / 1e6;
    state.counters["child_ms"] = childSeconds * 1e3 / static_cast<double>(state.iterations());
}

void BM_OneShotCIMXMLDecode(benchmark::State& state) { oneShot(state, "cimxml"); }
void BM_OneShotLibXML2ReaderFloor(benchmark::State& state) { oneShot(state, "libxml2"); }
// The argument: instances in the response (100: about 110 KB, where set-up
// weighs most; 10,000: about 11 MB).
BENCHMARK(BM_OneShotCIMXMLDecode)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_OneShotLibXML2ReaderFloor)
    ->Arg(100)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--write") == 0)
    {
        std::ofstream(argv[3], std::ios::binary)
            << benchdata::policyResponse(std::atoi(argv[2])).encode().toStdString();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The cost of one read through the bounded reader (a hand-off to its thread
// and back) against the same read on the calling thread: the status of one
// file, as the walk reads the status of each file a rule's pattern takes.
//
//   BM_StatusOnTheCallingThread  statFileOrSymlinkPrivileged of a file
//   BM_StatusThroughTheReader    the same through statusOfPath (boundedRead)
// Run by hand: build/bench/providers/providers_bounded_reader_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "filesearch/FileSearch.h"
#include "tovikcommon/FileUtils.h"

namespace
{
const std::string& aFile()
{
    static const std::string path = []
    {
        char name[] = "/tmp/bounded-reader-bench.XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd >= 0) ::close(fd);
        return std::string(name);
    }();
    return path;
}

void BM_StatusOnTheCallingThread(benchmark::State& state)
{
    const base::String path(aFile().c_str());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(TOVIKNS2::FileUtils::statFileOrSymlinkPrivileged(path).size);
    }
}
BENCHMARK(BM_StatusOnTheCallingThread);

void BM_StatusThroughTheReader(benchmark::State& state)
{
    const base::String path(aFile().c_str());
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(OrvaneKovo::statusOfPath(path).size);
    }
}
BENCHMARK(BM_StatusThroughTheReader);
}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::remove(aFile().c_str());
    return 0;
}

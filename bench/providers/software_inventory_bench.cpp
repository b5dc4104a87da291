// Software inventory's search and software distribution's package hash, for
// figures paired with the system's own tools.
//
//   software_inventory_bench --walk ROOT   one software inventory search of
//       ROOT (PathType 0 gives "/"): a recursive rule whose name pattern
//       matches nothing, with the skip-file check of every folder; prints
//       the records kept (0) and the seconds. Pair with `find ROOT -xdev`
//       (bench/providers/file_search_walk.sh does, run by run).
//   software_inventory_bench --keep ROOT   one search of ROOT by a recursive
//       rule that takes every name ("*"), so every file and folder is kept
//       to the end; prints the records, the seconds and the process's peak
//       resident size (VmHWM). Pair with `find ROOT -name '*'`
//       (bench/providers/file_search_many.sh does, on a generated tree).
//   software_inventory_bench --hash DIR [1|2]   the package hash of DIR
//       (version 2, SHA-1, by default); prints it, the bytes and the seconds.
//       Pair with `find DIR -type f -exec sha1sum {} +`.
//   BM_PackageHash/MiB   the package hash of a generated folder of 16 files.
// Run by hand: build/bench/providers/providers_software_inventory_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "SoftwareInventory.h"
#include "distribution/SoftwareDistribution.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMValue.h"

namespace
{
double seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

std::string peakResident()
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
    return "?";
}

int walk(const char* root, const char* pattern = "*.no-such-extension")
{
    wbem::CIMInstance rule("OrvaneKovo_InventoryFilteringRule");
    rule.setProperty("PolicyInstanceID", wbem::CIMValue(base::String("bench")));
    rule.setProperty("Name", wbem::CIMValue(base::String(pattern)));
    const bool whole = std::strcmp(root, "/") == 0;
    rule.setProperty("PathType", wbem::CIMValue(base::UInt16(whole ? 0 : 1)));
    rule.setProperty("PathName", wbem::CIMValue(base::String(root)));
    rule.setProperty("PathSearchSubdirectories", wbem::CIMValue(true));
    rule.setProperty("CaseSensitiveMatch", wbem::CIMValue(false));
    const auto start = std::chrono::steady_clock::now();
    const OrvaneKovo::FoundFiles found = OrvaneKovo::locateFilesForRules(
        OrvaneKovo::getFileLocationRulesForInstances(wbem::CIMInstanceArray{rule}));
    std::printf("%zu records, %.3f s, peak resident%s\n", found.size(), seconds(start),
                peakResident().c_str());
    return 0;
}

int hash(const char* dir, const char* version)
{
    std::uintmax_t bytes = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file()) bytes += e.file_size();
    const auto start = std::chrono::steady_clock::now();
    const base::String h = OrvaneKovo::hashDirectoryFiles(dir, version);
    const double s = seconds(start);
    std::printf("%s  %ju bytes, %.3f s, %.1f MiB/s\n", h.c_str(), bytes, s,
                static_cast<double>(bytes) / (1 << 20) / s);
    return 0;
}

void BM_PackageHash(benchmark::State& state)
{
    const std::string dir = (std::filesystem::temp_directory_path() / "pkghash-bench").string();
    std::filesystem::create_directories(dir);
    const std::string piece(static_cast<std::size_t>(state.range(0)) << 16, 'x');
    for (int i = 0; i < 16; ++i)
        std::ofstream(dir + "/file" + std::to_string(i), std::ios::binary) << piece;
    for (auto _ : state) benchmark::DoNotOptimize(OrvaneKovo::hashDirectoryFiles(dir.c_str(), "2"));
    state.SetBytesProcessed(state.iterations() * 16 * static_cast<int64_t>(piece.size()));
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PackageHash)->Arg(1)->Arg(16)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--walk") == 0) return walk(argv[2]);
    if (argc >= 3 && std::strcmp(argv[1], "--keep") == 0) return walk(argv[2], "*");
    if (argc >= 3 && std::strcmp(argv[1], "--hash") == 0)
        return hash(argv[2], argc >= 4 ? argv[3] : "2");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}

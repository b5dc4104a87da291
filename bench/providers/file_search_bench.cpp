// The file search alone (findMatchingFiles), as file collection and software
// inventory run it, with one recursive rule whose name pattern matches
// nothing, so every entry is listed, examined and matched against the rule
// and nothing is copied.
//
//   BM_Search/files_per_folder  a generated tree of 10 x 10 x 10 folders,
//       each with that many files (under $TMPDIR, made before the clock
//       starts), searched by a rule without filter and by one with the file
//       collection filter.
//   file_search_bench --once ROOT [filter]  one search of ROOT and its local
//       mounts (prints how many records it kept, 0): the whole-process
//       figure to pair with `find ROOT -xdev -printf ''`.
// Run by hand: build/bench/providers/providers_file_search_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "FileCollectFilter.h"
#include "FileSearch.h"

namespace
{
using OrvaneKovo::FileMatchRule;

std::size_t searchOnce(const std::string& root, bool withFilter)
{
    static const OrvaneKovo::CacheMap cache;
    OrvaneKovo::FileFilterRef filter;
    if (withFilter)
    {
        filter = std::make_shared<OrvaneKovo::FileCollectFilter>(1 << 20, 0, base::DateTime(), "",
                                                                 cache);
    }
    OrvaneKovo::FileMatchRules rules{FileMatchRule("bench", "*.no-such-extension", 0, root.c_str(),
                                                   FileMatchRule::E_SEARCH_SUBDIRS,
                                                   FileMatchRule::E_FILE, filter)};
    OrvaneKovo::FileDetailsArray matched, rejected, unchanged;
    OrvaneKovo::FileMatchRules searched;
    OrvaneKovo::findMatchingFiles(rules, matched, rejected, unchanged, searched);
    return matched.size() + rejected.size() + unchanged.size();
}

std::string makeTree(int filesPerFolder)
{
    std::string root = std::filesystem::temp_directory_path().string() + "/wexcm-search-" +
                       std::to_string(filesPerFolder);
    if (std::filesystem::exists(root + "/done")) return root;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c)
            {
                const std::string dir = root + "/" + std::to_string(a) + "/" + std::to_string(b) +
                                        "/" + std::to_string(c);
                std::filesystem::create_directories(dir);
                for (int f = 0; f < filesPerFolder; ++f)
                    std::ofstream(dir + "/file" + std::to_string(f) + ".txt") << "x";
            }
    std::ofstream(root + "/done") << "";
    return root;
}

void BM_Search(benchmark::State& state)
{
    const std::string root = makeTree(static_cast<int>(state.range(0)));
    const bool withFilter = state.range(1) != 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(searchOnce(root, withFilter));
    }
    state.SetItemsProcessed(state.iterations() * 1110 * (state.range(0) + 1));
}
BENCHMARK(BM_Search)->Args({10, 0})->Args({10, 1})->Args({50, 0})->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--once") == 0)
    {
        const bool withFilter = argc >= 4 && std::strcmp(argv[3], "filter") == 0;
        std::printf("%zu\n", searchOnce(argv[2], withFilter));
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

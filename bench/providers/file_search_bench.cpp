// The file search alone (findMatchingFiles), as file collection and software
// inventory run it, with one recursive rule whose name pattern matches
// nothing, so every entry is listed, examined and matched against the rule
// and nothing is copied.
//
//   BM_Search/files_per_folder  a generated tree of 10 x 10 x 10 folders,
//       each with that many files (under $TMPDIR, made before the clock
//       starts), searched by a rule without filter and by one with the file
//       collection filter.
//   file_search_bench --once ROOT [filter|sinv]  one search of ROOT and its
//       local mounts (prints how many records it kept, 0): the whole-process
//       figure to pair with `find ROOT -xdev -printf ''`. "filter" uses the
//       file collection filter with the skip file "skpswi.dat", "sinv" the
//       software inventory filter with its default skip file: both check
//       every folder for the skip file.
//   file_search_bench --list ROOT PATTERN  the full paths a software
//       inventory rule (PATTERN below ROOT, files and folders, skip file
//       "skpswi.dat") finds, sorted, one a line: to compare what two builds
//       find on one machine.
// Run by hand: build/bench/providers/providers_file_search_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OrvaneSoftwareInventoryFilter.h"
#include "filecollection/FileCollectFilter.h"
#include "filesearch/FileSearch.h"

namespace
{
using OrvaneKovo::FileMatchRule;

enum class Filter
{
    none,
    collect,
    inventory
};

OrvaneKovo::FileDetailsArray search(const std::string& root, const char* pattern, Filter kind)
{
    static const OrvaneKovo::CacheMap cache;
    OrvaneKovo::FileFilterRef filter;
    int type = FileMatchRule::E_FILE;
    if (kind == Filter::collect)
    {
        filter = std::make_shared<OrvaneKovo::FileCollectFilter>(1 << 20, 0, base::DateTime(),
                                                                 "skpswi.dat", cache);
    }
    else if (kind == Filter::inventory)
    {
        filter = std::make_shared<OrvaneKovo::SoftwareInventoryFilter>(
            OrvaneKovo::DEFAULT_SOFTWARE_INVENTORY_SKIP_FILE);
        type = FileMatchRule::E_FILE_OR_DIRECTORY;
    }
    OrvaneKovo::FileMatchRules rules{FileMatchRule("bench", pattern, 0, root.c_str(),
                                                   FileMatchRule::E_SEARCH_SUBDIRS, type, filter)};
    OrvaneKovo::FileDetailsArray matched, rejected, unchanged;
    OrvaneKovo::FileMatchRules searched;
    OrvaneKovo::findMatchingFiles(rules, matched, rejected, unchanged, searched);
    for (OrvaneKovo::FileDetails& r : rejected) matched.push_back(r);
    for (OrvaneKovo::FileDetails& r : unchanged) matched.push_back(r);
    return matched;
}

std::size_t searchOnce(const std::string& root, Filter kind)
{
    return search(root, "*.no-such-extension", kind).size();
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
    const Filter kind = state.range(1) != 0 ? Filter::collect : Filter::none;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(searchOnce(root, kind));
    }
    state.SetItemsProcessed(state.iterations() * 1110 * (state.range(0) + 1));
}
BENCHMARK(BM_Search)->Args({10, 0})->Args({10, 1})->Args({50, 0})->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "--once") == 0)
    {
        Filter kind = Filter::none;
        if (argc >= 4 && std::strcmp(argv[3], "filter") == 0) kind = Filter::collect;
        if (argc >= 4 && std::strcmp(argv[3], "sinv") == 0) kind = Filter::inventory;
        std::printf("%zu\n", searchOnce(argv[2], kind));
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "--list") == 0)
    {
        std::vector<std::string> paths;
        for (const OrvaneKovo::FileDetails& r : search(argv[2], argv[3], Filter::inventory))
            paths.push_back(r.getFullFilePath().toStdString());
        std::sort(paths.begin(), paths.end());
        for (const std::string& p : paths) std::printf("%s\n", p.c_str());
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

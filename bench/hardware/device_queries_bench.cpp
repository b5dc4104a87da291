// device_queries_bench: the device queries on this machine (processors,
// memory, the PCI list with its ranges, which runs lspci twice) and the
// parsers alone on captured files.
//
//   build/bench/hardware/hardware_device_queries_bench
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include "hardware/LinuxPCIDevices.h"
#include "hardware/LinuxProcessors.h"
#include "hardware/LinuxSystemQueries.h"

namespace
{
// Times the hardware queries in two ways: the parsers alone on captured text, and the complete
// queries on the running machine. The parser benchmarks load their text through fixture() before
// the loop, so file reading is not timed and the input is the same everywhere. The complete
// queries depend on the machine they run on. fixture() reads a whole file into a string, and a
// file that cannot be opened gives an empty one.
std::string fixture(const char* name)
{
    std::ifstream in(std::string(WEXCM_FIXTURE_DIR) + "/" + name);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void ParseCpuinfo(benchmark::State& state)
{
    const base::String text(fixture("proc/cpuinfo-xeon-vm"));
    for (auto _ : state) benchmark::DoNotOptimize(TOVIKNS2::Platform::parse_cpuinfo(text));
}
BENCHMARK(ParseCpuinfo);

void ParsePciListings(benchmark::State& state)
{
    // Splitting into lines is done here, outside the loop, so the figure is for the parsing only.
    const base::StringArray mb = base::String(fixture("lspci/virtio-mb.out")).tokenize("\n");
    const base::StringArray v = base::String(fixture("lspci/virtio-v.out")).tokenize("\n");
    for (auto _ : state)
    {
        // Parsed anew in each iteration, so that the second step always extends a list that has
        // not been extended before.
        base::Array<TOVIKNS2::pci_information> all = TOVIKNS2::Platform::parse_pci_listing(mb);
        benchmark::DoNotOptimize(TOVIKNS2::Platform::pci_functions::extend_pci_information(all, v));
    }
}
BENCHMARK(ParsePciListings);

void ParseMeminfo(benchmark::State& state)
{
    const base::StringArray lines = base::String(fixture("proc/meminfo-vm")).tokenize("\n");
    base::UInt64 t = 0, f = 0, s = 0, fs = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TOVIKNS2::Platform::parseMemoryInformation(lines, t, f, s, fs));
}
BENCHMARK(ParseMeminfo);

void AllProcessors(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(TOVIKNS2::Platform::get_all_processors());
}
BENCHMARK(AllProcessors)->Unit(benchmark::kMicrosecond);

void MemoryInformation(benchmark::State& state)
{
    base::UInt64 t = 0, f = 0, s = 0, fs = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TOVIKNS2::Platform::get_memory_information(t, f, s, fs));
}
BENCHMARK(MemoryInformation)->Unit(benchmark::kMicrosecond);

void PciDevicesWithRanges(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            TOVIKNS2::Platform::get_pci_devices(TOVIKNS2::PCI_EXTENDED_INFORMATION));
}
// Reported in milliseconds, as each iteration includes starting other programs.
BENCHMARK(PciDevicesWithRanges)->Unit(benchmark::kMillisecond);
}  // namespace

BENCHMARK_MAIN();

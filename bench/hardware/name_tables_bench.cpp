// name_tables_bench: how long the PCI id and MAC prefix tables take to load
// (the first lookup of each, printed once) and how long one lookup takes.
//
//   build/bench/hardware/hardware_name_tables_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "hardware/MacVendors.h"
#include "hardware/PCIDatabase.h"

namespace
{
// A fixed walk over keys that hit and miss.
constexpr unsigned OUIS[] = {0x000C29, 0x00000C, 0x080030, 0x3C5AB4,
                             0xFFFFFF, 0x001B21, 0xAC1F6B, 0x000000};
constexpr unsigned DEVICES[][2] = {{0x8086, 0x100e}, {0x1af4, 0x1000}, {0x10de, 0x1eb8},
                                   {0x1022, 0x1480}, {0x8086, 0xfffe}, {0x0000, 0x0000}};

void MacVendorLookup(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TOVIKNS2::get_ethernet_manufacturer(OUIS[i++ % std::size(OUIS)]));
}
BENCHMARK(MacVendorLookup);

void PciDeviceLookup(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state)
    {
        const auto& d = DEVICES[i++ % std::size(DEVICES)];
        base::String chip;
        base::String description;
        benchmark::DoNotOptimize(TOVIKNS2::PCIDatabase::findDevice(
            static_cast<base::UInt16>(d[0]), static_cast<base::UInt16>(d[1]), chip, description));
    }
}
BENCHMARK(PciDeviceLookup);

void PciVendorLookup(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TOVIKNS2::PCIDatabase::findVendor(
            static_cast<base::UInt16>(DEVICES[i++ % std::size(DEVICES)][0])));
}
BENCHMARK(PciVendorLookup);

template <class F>
double millisecondsOf(F f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}
}  // namespace

int main(int argc, char** argv)
{
    // One table per kind, each filled on its first lookup (the PCI vendors
    // and devices come from one reading of the id list).
    const double mac = millisecondsOf([] { (void)TOVIKNS2::get_ethernet_manufacturer(0x000C29); });
    const double pci = millisecondsOf([] { (void)TOVIKNS2::PCIDatabase::findVendor(0x8086); });
    std::printf("load: MAC prefixes %.1f ms, PCI ids %.1f ms\n", mac, pci);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

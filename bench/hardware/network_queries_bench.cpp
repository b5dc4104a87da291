// network_queries_bench: the network queries on this machine as the network
// adapter and adapter configuration providers make them (the PCI list with
// its ranges runs lspci twice for each of model and manufacturer), the DHCP
// server map (one process listing and the lease files), and the routing
// table reading alone on a captured table.
//
//   build/bench/hardware/hardware_network_queries_bench
#include <benchmark/benchmark.h>

#include "base/Format.h"
#include "base/LogAppender.h"
#include "base/NullAppender.h"
#include "hardware/DHCPServerMap.h"
#include "hardware/LinuxNetworkEnumerator.h"
#include "hardware/LinuxNetworkInterface.h"

namespace
{
using TOVIKNS2::network_interface_ref;
using TOVIKNS2::Platform::linux_network_enumerator;

void EnumerateInterfaces(benchmark::State& state)
{
    const linux_network_enumerator e;
    for (auto _ : state) benchmark::DoNotOptimize(e.getAllInterfaces());
}
BENCHMARK(EnumerateInterfaces)->Unit(benchmark::kMicrosecond);

// What a full TOVIK_NetworkAdapter enumeration asks of each interface.
void AdapterQueries(benchmark::State& state)
{
    const linux_network_enumerator e;
    for (auto _ : state)
    {
        for (const network_interface_ref& i : e.getAllInterfaces())
        {
            if (i->is_loopback()) continue;
            benchmark::DoNotOptimize(i->link_description());
            benchmark::DoNotOptimize(i->mac_address());
            benchmark::DoNotOptimize(i->model());
            benchmark::DoNotOptimize(i->manufacturer());
            benchmark::DoNotOptimize(i->is_up());
        }
    }
}
BENCHMARK(AdapterQueries)->Unit(benchmark::kMillisecond);

// What a full TOVIK_NetworkAdapterConfiguration enumeration asks of each
// interface (the DHCP map is fetched once per enumeration, below).
void AdapterConfigurationQueries(benchmark::State& state)
{
    const linux_network_enumerator e;
    for (auto _ : state)
    {
        for (const network_interface_ref& i : e.getAllInterfaces())
        {
            if (i->is_loopback()) continue;
            benchmark::DoNotOptimize(i->ipv4_address());
            benchmark::DoNotOptimize(i->ipv4_gateways());
            benchmark::DoNotOptimize(i->ipv4_subnet_masks());
            benchmark::DoNotOptimize(i->ipv6_address());
            benchmark::DoNotOptimize(i->ipx_address());
            benchmark::DoNotOptimize(i->mac_address());
        }
    }
}
BENCHMARK(AdapterConfigurationQueries)->Unit(benchmark::kMicrosecond);

void DHCPServerMap(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(TOVIKNS2::Platform::get_dhcp_server_map());
}
BENCHMARK(DHCPServerMap)->Unit(benchmark::kMillisecond);

void RouteLines(benchmark::State& state)
{
    base::StringArray lines;
    for (int n = 0; n < 32; ++n)
    {
        lines.push_back(
            base::Format("eth%1\t0000000A\t010200C0\t0003\t0\t0\t0\t000000FF\t0\t0\t0", n % 4)
                .toString());
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(TOVIKNS2::Platform::gatewaysFromRouteLines(lines, "eth1"));
}
BENCHMARK(RouteLines)->Unit(benchmark::kMicrosecond);
}  // namespace

// Interfaces without IPv4 log an error per query: keep them off the output.
int main(int argc, char** argv)
{
    const base::LogAppenderScope quiet(base::LogAppenderRef(new base::NullAppender));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

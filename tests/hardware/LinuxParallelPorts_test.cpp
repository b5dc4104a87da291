// Parallel ports: the entries of the kernel's parport folder and their modes.
#include "hardware/LinuxParallelPorts.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "DeviceHost.h"

namespace
{
using TOVIKNS2::Platform::find_all_parallel_ports;
using TOVIKNS2::Platform::get_parallel_port_capabilities;

// The folder is built up step by step on one host, so the order matters: first it is absent, then
// it holds only "default", then also real ports.
TEST(ParallelPorts, Entries)
{
    const hardware_test::DeviceHost host;
    EXPECT_TRUE(find_all_parallel_ports().empty()) << "no parport support";
    host.file("/proc/sys/dev/parport/default/timeslice", "200\n");
    EXPECT_TRUE(find_all_parallel_ports().empty()) << "only the defaults";
    // The name "default" is skipped in any letter case; this entry must not appear in the result
    // below.
    host.file("/proc/sys/dev/parport/DEFAULT/x", "");
    host.file("/proc/sys/dev/parport/parport0/modes", "PCSPP\n");
    host.file("/proc/sys/dev/parport/odd name/modes", "");
    base::StringArray ports = find_all_parallel_ports();
    // Folder entries come in no fixed order, so they are sorted before the comparison.
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(ports, (base::StringArray{"odd name", "parport0"}));
}

TEST(ParallelPorts, Modes)
{
    const hardware_test::DeviceHost host;
    using Caps = TOVIKNS2::parallel_port_capabilities;
    struct Case
    {
        const char* modes;
        // Two lists run side by side, a text and a number for each word: "EPP" gives "EPP" and 6,
        // while an unknown word gives its quoted text and 1. Commas and line ends separate words,
        // but blanks do not, hence " DMA" is unknown.
        Caps expected;
        const char* why;
    } const cases[] = {
        {"PCSPP,TRISTATE,COMPAT,EPP,ECP,DMA\n",
         {{"PC-Style SPP", "Bidirectional", "Printer Compatibility Acceleration enabled", "EPP",
           "ECP", "DMA Enabled"},
          {3, 2, 2, 6, 5, 2}},
         "every word of the table"},
        {"pcspp,dma\n", {{"PC-Style SPP", "DMA Enabled"}, {3, 2}}, "case ignored"},
        {"PCSPP, DMA\n",
         {{"PC-Style SPP", "Unknown flag \" DMA\""}, {3, 1}},
         "a blank stays part of the word"},
        {"PCSPP,,DMA,\nEPP\nEPP\n",
         {{"PC-Style SPP", "DMA Enabled", "EPP", "EPP"}, {3, 2, 6, 6}},
         "empty pieces add nothing; repeated words repeat"},
        {"", {}, "an empty file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        host.file("/proc/sys/dev/parport/parport0/modes", c.modes);
        EXPECT_EQ(get_parallel_port_capabilities("parport0"), c.expected);
    }
    EXPECT_EQ(get_parallel_port_capabilities("parport9"), Caps()) << "no such port";
    // This file lies one level above the ports, just where the name ".." would lead. If the name
    // were joined to the path unchecked, the result would show EPP instead of staying empty.
    host.file("/proc/sys/dev/modes", "EPP\n");
    EXPECT_EQ(get_parallel_port_capabilities(".."), Caps()) << "a name never leaves the folder";
    EXPECT_EQ(get_parallel_port_capabilities("../parport/parport0"), Caps());
}
}  // namespace

// TOVIK_MockNetwork.h - a network of the test's own in place of the machine's.
//
//   auto e = TOVIKNS2::Test::createMockEnumerator();
//   TOVIKNS2::Test::MockNetworkDetails eth0;
//   eth0.mac_address = "00:0C:29:01:02:03";
//   TOVIKNS2::Test::addMockInterface(e, "eth0", eth0);
//   TOVIKNS2::Test::MockNetworkChanger()(e);    // every caller now sees eth0
//   ...
//   TOVIKNS2::Test::MockNetworkChanger()(nullptr);  // the machine's again
//
// The mock enumerator keeps a table from interface name to details, in
// ascending name order. Its interfaces hold only their name and answer every
// question from the table at the time of the call (index: the name's
// position in the table, from 0), so details replaced later are seen by
// interfaces made earlier. An interface must not outlive its enumerator.
//
// Thread-safety: none; change the table and install the enumerator while no
// other thread uses it. Errors: none; addMockInterface on an enumerator that
// is not a mock one (or null) does nothing.
#pragma once

#include "base/String.h"
#include "hardware/Export.h"
#include "hardware/NetworkInterface.h"

namespace TOVIKNS2
{
namespace Test
{
// The description of one test interface.
struct HARDWARE_API MockNetworkDetails
{
    bool up = false;
    bool loopback = false;
    base::String mac_address;
    base::StringArray ipv4_addresses;
    base::StringArray ipv4_subnet_masks;
    base::StringArray ipv4_gateways;
    base::StringArray ipv6_addresses;
    base::StringArray ipv6_subnet_masks;
    base::StringArray ipv6_gateways;
    base::StringArray ipx_addresses;
    base::String link_description;
    base::String manufacturer;
    base::String model;
};

// createMockEnumerator: a new mock enumerator with an empty table.
HARDWARE_API network_enumerator_ref createMockEnumerator();

// addMockInterface: stores a copy of details under name, replacing an entry
// of that name; nothing when e is not a mock enumerator.
HARDWARE_API void addMockInterface(network_enumerator_ref& e, const base::String& name,
                                   MockNetworkDetails details);

// MockNetworkChanger: installs e with set_mock_enumerator and returns the
// enumerator installed before.
struct HARDWARE_API MockNetworkChanger
{
    network_enumerator_ref operator()(const network_enumerator_ref& e) const;
};
}  // namespace Test
}  // namespace TOVIKNS2

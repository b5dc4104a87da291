// NetworkInterface.h - the interface through which every caller lists network
// interfaces and reads their addresses.
//
//   base::Reference<TOVIKNS2::network_enumerator> e =
//       TOVIKNS2::network_enumerator::create_network_enumerator();
//   for (const auto& i : e->getAllInterfaces())
//       if (!i->is_loopback()) use(i->mac_address());
//
// create_network_enumerator returns the enumerator a test installed with
// set_mock_enumerator (TOVIK_MockNetwork.h builds one), the same object every
// time; otherwise a new Linux enumerator (LinuxNetworkEnumerator.h) per call.
// It never returns null. Objects are held by base::Reference and destroyed
// with the last reference.
//
// Thread-safety: create_network_enumerator may run on any thread; the slot
// is created once under a lock, but set_mock_enumerator is a test set-up
// step: call it while no other thread creates enumerators. Errors: no
// operation here throws; an address that cannot be read is the empty text or
// an empty array.
#pragma once

#include "base/Array.h"
#include "base/Reference.h"
#include "base/String.h"
#include "base/Types.h"
#include "hardware/Export.h"

namespace TOVIKNS2
{
// One network interface.
class HARDWARE_API network_interface
{
public:
    network_interface() = default;
    network_interface(const network_interface&) = delete;
    network_interface& operator=(const network_interface&) = delete;
    virtual ~network_interface();

    virtual base::String name() const = 0;  // "lo", "eth0", ...
    virtual bool is_up() const = 0;
    virtual bool is_loopback() const = 0;
    // mac_address: six upper-case two-digit hex numbers joined by ":".
    virtual base::String mac_address() const = 0;
    virtual base::StringArray ipv4_address() const = 0;       // dotted notation
    virtual base::StringArray ipv4_subnet_masks() const = 0;  // same order
    virtual base::StringArray ipv4_gateways() const = 0;
    virtual base::StringArray ipv6_address() const = 0;
    virtual base::StringArray ipv6_subnet_masks() const = 0;
    virtual base::StringArray ipv6_gateways() const = 0;
    virtual base::StringArray ipx_address() const = 0;
    // link_description: "Ethernet", "Token Ring", "Loopback", "PPP", ...
    virtual base::String link_description() const = 0;
    virtual base::String manufacturer() const = 0;
    virtual base::String model() const = 0;
    virtual base::UInt32 index() const = 0;
};
using network_interface_ref = base::Reference<network_interface>;

// Lists the network interfaces of the machine.
class HARDWARE_API network_enumerator
{
public:
    network_enumerator() = default;
    network_enumerator(const network_enumerator&) = delete;
    network_enumerator& operator=(const network_enumerator&) = delete;
    virtual ~network_enumerator();

    virtual base::StringArray getInterfaceNames() const = 0;
    // getInterface: the interface of that name; null when there is none.
    virtual network_interface_ref getInterface(const base::String& name) const = 0;
    virtual base::Array<network_interface_ref> getAllInterfaces() const = 0;

    // create_network_enumerator: the installed enumerator, else a new Linux
    // one; never null.
    static base::Reference<network_enumerator> create_network_enumerator();
    // set_mock_enumerator: installs e (null removes the installed one) and
    // returns the enumerator installed before (null when none was).
    static base::Reference<network_enumerator> set_mock_enumerator(
        const base::Reference<network_enumerator>& e);
};
using network_enumerator_ref = base::Reference<network_enumerator>;
}  // namespace TOVIKNS2

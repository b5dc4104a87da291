// LinuxNetworkEnumerator.h - the network interfaces of the running Linux
// system.
//
//   auto e = TOVIKNS2::Platform::linux_network_enumerator::create_network_enumerator();
//   for (const auto& i : e->getAllInterfaces()) use(i->name(), i->index());
//
// Callers reach it through network_enumerator::create_network_enumerator
// (NetworkInterface.h). Every operation reads the interfaces afresh: those of
// "/sys/class/net" (through the root seam) with their "ifindex", in index
// order (an entry without a readable index is passed over), else, where sysfs
// cannot be listed, the kernel's list (if_nameindex) in its order up to the
// first entry with index 0 or no name. Nothing is filtered or merged: the
// loopback, interfaces that are down and interfaces without a hardware
// address are all listed. Each call makes new interface objects
// (LinuxNetworkInterface.h), built from (name, index) without a system call.
// getInterface compares whole names, case-sensitively; the first equal entry
// gives an interface with the name given and that entry's index.
//
// Logging: "tovik.common", prefix "linux_network_enumerator: ". Errors:
// nothing is thrown but std::bad_alloc; a failing if_nameindex (logged at
// error level) gives an empty list and a null interface, and so does an
// unknown name (also logged at error level).
// Thread-safety: the enumerator has no state; any thread, at the same time.
// The interface objects returned belong to the caller's thread.
#pragma once

#include "hardware/Export.h"
#include "hardware/LinuxNetworkInterface.h"
#include "hardware/NetworkInterface.h"

namespace TOVIKNS2
{
namespace Platform
{
class HARDWARE_API linux_network_enumerator : public network_enumerator
{
public:
    base::StringArray getInterfaceNames() const override;
    network_interface_ref getInterface(const base::String& name) const override;
    base::Array<network_interface_ref> getAllInterfaces() const override;

    // create_network_enumerator: a new Linux enumerator; never null.
    static network_enumerator_ref create_network_enumerator();
};
}  // namespace Platform
}  // namespace TOVIKNS2

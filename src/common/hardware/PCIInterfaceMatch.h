// PCIInterfaceMatch.h - the PCI function that drives a network interface.
//
//   base::Array<TOVIKNS2::pci_information> pci = ...;   // with resource ranges
//   std::size_t p = TOVIKNS2::Platform::get_interface_index_pci("eth0", pci);
//   if (p < pci.size()) { ... pci[p] drives eth0 ... }
//
// get_interface_index_pci asks the kernel for the interface's resources
// (SIOCGIFMAP through callIoctl, TOVIK_MockIoctl.h: the memory window
// mem_start..mem_end and the I/O base address) and compares them with the
// memory and I/O port ranges of each function, in list order:
// - a function without memory ranges is skipped when the driver reports a
//   window (both ends non-zero), one without I/O ranges when it reports a
//   base address;
// - memory: the window lies inside one range (exact), or only its last byte
//   lies one beyond a range (near); no window, or no memory range, counts as
//   exact. The comparison is made on the full 64-bit addresses.
// - port: the base address lies inside one I/O range; no base address, or no
//   I/O range, counts as a port match.
// The first function that matches exactly, memory and port, wins. Failing
// that, a near match counts when it is the only one of the whole list.
//
// Result: the position of the match; the list's size means "no match" (also
// for a name that is empty or longer than 15 bytes, a socket or request that
// fails, and a driver that reports no resources at all, as the loopback).
// Logging: "tovik.common", prefix "linux_network_interface: "; the name
// bail-out at error level, the rest at debug level (a driver that reports no
// resources, as virtio's and the loopback's, is no error). Errors:
// nothing is thrown but std::bad_alloc. Thread-safety: any thread; no state.
#pragma once

#include <cstddef>

#include "base/Array.h"
#include "base/String.h"
#include "hardware/Export.h"
#include "hardware/HardwareRecords.h"

namespace TOVIKNS2
{
namespace Platform
{
HARDWARE_API std::size_t get_interface_index_pci(const base::String& name,
                                                 const base::Array<pci_information>& functions);

// interface_reports_resources: false when the driver answers SIOCGIFMAP with
// no resources at all (virtio, the loopback: no PCI list can match, so none
// needs to be read); true otherwise, also when the request cannot be made
// (get_interface_index_pci then says why).
[[nodiscard]] HARDWARE_API bool interface_reports_resources(const base::String& name);
}  // namespace Platform
}  // namespace TOVIKNS2

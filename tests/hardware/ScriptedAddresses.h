// ScriptedAddresses: the kernel's IPv4 address list scripted at the ioctl
// seam (TOVIK_MockIoctl.h), for the enumerator's tests and the network
// providers' tests. SIOCGIFCONF answers with the entries added, in order;
// SIOCGIFNETMASK with the mask given for each address (an address without
// one fails with EADDRNOTAVAIL). listings counts the full listings;
// failSize makes the size query fail (EINVAL).
//
//   hardware_test::ScriptedAddresses kernel;
//   kernel.add("mock0", "10.0.0.1", "255.0.0.0");
//
// Both requests are bound for the object's lifetime. Thread-safety: the
// scripted answers may be read from any thread while no test changes them.
#pragma once

#include <net/if.h>

#include <map>
#include <string>
#include <vector>

#include "hardware/TOVIK_MockIoctl.h"

namespace hardware_test
{
class ScriptedAddresses
{
public:
    ScriptedAddresses();
    void add(const char* label, const char* address, const char* mask = nullptr);
    void clear();
    int listings = 0;
    bool failSize = false;

private:
    int list(int* err, void* argument);
    int mask(int* err, void* argument);

    std::vector<ifreq> m_entries;
    std::map<std::string, std::string> m_masks;
    TOVIKNS2::MockIoctlScope m_list;
    TOVIKNS2::MockIoctlScope m_mask;
};
}  // namespace hardware_test

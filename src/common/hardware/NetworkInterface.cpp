// NetworkInterface.cpp - the enumerator slot that tests fill.
#include "hardware/NetworkInterface.h"

#include <mutex>

#include "hardware/LinuxNetworkEnumerator.h"

namespace TOVIKNS2
{
namespace
{
// The installed enumerator. The slot object is created once (thread-safe
// static); reading and replacing the reference is not locked (see header).
network_enumerator_ref& mockSlot()
{
    static network_enumerator_ref* slot = new network_enumerator_ref();
    return *slot;
}
}  // namespace

network_interface::~network_interface() = default;
network_enumerator::~network_enumerator() = default;

network_enumerator_ref network_enumerator::create_network_enumerator()
{
    network_enumerator_ref installed = mockSlot();
    if (!installed.isNull()) return installed;
    return Platform::linux_network_enumerator::create_network_enumerator();
}

network_enumerator_ref network_enumerator::set_mock_enumerator(const network_enumerator_ref& e)
{
    network_enumerator_ref before = mockSlot();
    mockSlot() = e;
    return before;
}
}  // namespace TOVIKNS2

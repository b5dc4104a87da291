// The enumerator slot, the mock network and the ioctl seam.
#include "hardware/NetworkInterface.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "hardware/LinuxNetworkEnumerator.h"
#include "hardware/PublicHardware.h"
#include "hardware/TOVIK_MockIoctl.h"
#include "hardware/TOVIK_MockNetwork.h"

namespace
{
using TOVIKNS2::network_enumerator;
using TOVIKNS2::network_enumerator_ref;
namespace mock = TOVIKNS2::Test;

// Installs nothing, and removes whatever a test installed.
struct MockSlot : ::testing::Test
{
    // The slot is shared by the whole process, so a mock left in it would answer in later tests
    // too. TearDown also runs when an ASSERT ends a test early. The returned enumerator is dropped
    // on purpose.
    void TearDown() override { (void)network_enumerator::set_mock_enumerator(nullptr); }
};

// Each set_mock_enumerator call hands back what it replaced, so the chain runs nothing, mock,
// second, and then nullptr empties the slot and the Linux enumerator is made again.
TEST_F(MockSlot, InstalledEnumeratorReplacesTheLinuxOneUntilRemoved)
{
    const network_enumerator_ref a = network_enumerator::create_network_enumerator();
    const network_enumerator_ref b = network_enumerator::create_network_enumerator();
    ASSERT_FALSE(a.isNull());
    // Both references are still held here, so the second object cannot have been given the first
    // one's address after a release.
    EXPECT_NE(a.get(), b.get()) << "without a mock every call makes a new Linux enumerator";

    const network_enumerator_ref mock = mock::createMockEnumerator();
    // The changer is a temporary that is gone after this statement, yet the next lines still get
    // the mock: its end does not take the enumerator out of the slot.
    EXPECT_TRUE(mock::MockNetworkChanger()(mock).isNull()) << "nothing was installed before";
    EXPECT_EQ(network_enumerator::create_network_enumerator().get(), mock.get());
    EXPECT_EQ(network_enumerator::create_network_enumerator().get(), mock.get());

    const network_enumerator_ref second = mock::createMockEnumerator();
    EXPECT_EQ(network_enumerator::set_mock_enumerator(second).get(), mock.get());
    EXPECT_EQ(network_enumerator::set_mock_enumerator(nullptr).get(), second.get());
    const network_enumerator_ref linux = network_enumerator::create_network_enumerator();
    EXPECT_NE(linux.get(), second.get());
    EXPECT_NE(linux.get(), mock.get());
}

// eth1 is added before eth0 so that insertion order and name order differ. The index is the
// position in name order counted from 0: eth1 is 1 here, and becomes 2 once a0 is added.
TEST_F(MockSlot, MockInterfacesAnswerFromTheTableInNameOrder)
{
    network_enumerator_ref e = mock::createMockEnumerator();
    mock::MockNetworkDetails eth1;
    eth1.up = true;
    eth1.mac_address = "00:0C:29:00:00:01";
    eth1.ipv4_addresses.push_back("10.0.0.2");
    mock::MockNetworkDetails eth0;
    eth0.loopback = false;
    eth0.mac_address = "00:0C:29:00:00:00";
    mock::addMockInterface(e, "eth1", eth1);
    mock::addMockInterface(e, "eth0", eth0);

    EXPECT_EQ(e->getInterfaceNames(), (base::StringArray{"eth0", "eth1"}));
    const auto all = e->getAllInterfaces();
    ASSERT_EQ(all.size(), 2U);
    EXPECT_EQ(all.at(0)->name(), "eth0");
    const TOVIKNS2::network_interface_ref one = e->getInterface("eth1");
    ASSERT_FALSE(one.isNull());
    EXPECT_EQ(one->index(), 1U);
    EXPECT_TRUE(one->is_up());
    EXPECT_EQ(one->ipv4_address(), (base::StringArray{"10.0.0.2"}));
    EXPECT_TRUE(e->getInterface("eth2").isNull());

    // Details replaced later are what an interface made earlier answers.
    eth1.mac_address = "00:0C:29:00:00:99";
    mock::addMockInterface(e, "eth1", eth1);
    // The interface object was made before the change, so it must look its details up in the
    // enumerator's table when asked rather than keep those it started with.
    EXPECT_EQ(one->mac_address(), "00:0C:29:00:00:99");
    // A name sorting first moves the others up.
    mock::addMockInterface(e, "a0", mock::MockNetworkDetails());
    EXPECT_EQ(one->index(), 2U);

    // Interfaces cannot be added to an enumerator that is not a mock one.
    network_enumerator_ref linux = network_enumerator::create_network_enumerator();
    // The names depend on the machine, so the list is compared with itself before and after the
    // call instead of with fixed names.
    const base::StringArray before = linux->getInterfaceNames();
    mock::addMockInterface(linux, "mock0", eth0);
    EXPECT_EQ(linux->getInterfaceNames(), before);
    network_enumerator_ref none;
    // Nothing is asserted afterwards: the check is that a null reference is tolerated and the call
    // returns.
    mock::addMockInterface(none, "mock0", eth0);
}

TEST(LinuxNetwork, LoopbackIsListedAndReportsItself)
{
    const network_enumerator_ref e =
        TOVIKNS2::Platform::linux_network_enumerator::create_network_enumerator();
    const TOVIKNS2::network_interface_ref lo = e->getInterface("lo");
    if (lo.isNull()) GTEST_SKIP() << "this machine has no loopback interface";
    EXPECT_TRUE(lo->is_loopback());
    EXPECT_TRUE(lo->is_up());
    EXPECT_EQ(lo->mac_address(), "00:00:00:00:00:00");
    EXPECT_EQ(lo->link_description(), "Loopback");
    EXPECT_EQ(lo->ipv4_address(), (base::StringArray{"127.0.0.1"}));
    EXPECT_EQ(lo->ipv4_subnet_masks(), (base::StringArray{"255.0.0.0"}));
    const base::StringArray names = e->getInterfaceNames();
    // Two separate enumerations are compared by size, which relies on no interface coming or going
    // between them.
    EXPECT_EQ(names.size(), e->getAllInterfaces().size());
    EXPECT_TRUE(e->getInterface("no-such-if0").isNull());
    EXPECT_EQ(TOVIKNS2::Platform::linkDescriptionOf("eth0"), "Ethernet");
}

TEST(PublicHardware, DisplayDevicesAreEmptyOnLinux)
{
    EXPECT_TRUE(TOVIKNS2::get_all_keyboards().empty());
    EXPECT_TRUE(TOVIKNS2::get_all_pointing_devices().empty());
    EXPECT_TRUE(TOVIKNS2::get_all_monitors().empty());
    EXPECT_TRUE(TOVIKNS2::get_all_video_controllers().empty());
}

// A request no driver knows, so the system answers ENOTTY on any descriptor.
constexpr int REQUEST = 0x7fff0001;
// A second number without a handler, to show that a binding is looked up by request and does not
// catch other calls.
constexpr int OTHER = 0x7fff0002;

TEST(MockIoctl, BoundHandlersAnswerOnlyTheirRequest)
{
    errno = 0;
    // Descriptor -1 is invalid, so both calls fail with EBADF. It therefore does not matter which
    // of the two the macro evaluates first, although both write errno.
    EXPECT_EQ(TOVIKNS2::callIoctl(-1, REQUEST, nullptr), ::ioctl(-1, REQUEST, nullptr));
    EXPECT_EQ(errno, EBADF) << "without a handler the system's result and errno come back";

    int calls = 0;
    // A handler reports its error through err, not by setting errno itself, and its return value
    // becomes callIoctl's. It captures calls by reference, so it must not be run after this test
    // has ended.
    const auto first = [&](int* err, int fd, int request, void* argument)
    {
        ++calls;
        *static_cast<int*>(argument) = fd + request;
        *err = EIO;
        return -7;
    };
    EXPECT_FALSE(TOVIKNS2::bindMockIoctlFunctionWithRequest(REQUEST, first)) << "none bound before";
    int out = 0;
    errno = 0;
    // -7 is not a result the system gives for a failed ioctl, which returns -1, so it can come
    // from the handler alone.
    EXPECT_EQ(TOVIKNS2::callIoctl(5, REQUEST, &out), -7);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(out, 5 + REQUEST);
    errno = 0;
    EXPECT_EQ(TOVIKNS2::callIoctl(-1, OTHER, nullptr), -1);
    EXPECT_EQ(errno, EBADF) << "another request still goes to the system";
    EXPECT_EQ(calls, 1);

    const auto second = [](int*, int, int, void*) { return 2; };
    const TOVIKNS2::IoctlFunction was = TOVIKNS2::bindMockIoctlFunctionWithRequest(REQUEST, second);
    ASSERT_TRUE(was);
    // The replaced handler is still callable after leaving the slot. This direct call raises calls
    // to 2 and sets errno to EIO, which is why both were checked earlier.
    EXPECT_EQ(was(&errno, 1, REQUEST, &out), -7) << "binding again returns the first handler";
    // Unbinding also keeps the handler from answering this request in tests that run later in the
    // process.
    const TOVIKNS2::IoctlFunction removed = TOVIKNS2::unbindMockIoctlFunctionWithRequest(REQUEST);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed(nullptr, 0, 0, nullptr), 2);
    EXPECT_FALSE(TOVIKNS2::unbindMockIoctlFunctionWithRequest(REQUEST)) << "nothing left to unbind";
}

// Three stages: a handler returning 1 is bound, a scope replaces it with one returning 2, and the
// scope's end leaves the request with no handler at all. Scopes for the same request therefore do
// not nest: an inner one ends the outer one's binding as well. For the same reason nothing is left
// to unbind at the end.
TEST(MockIoctl, ScopeEndSendsTheRequestToTheSystemAgain)
{
    (void)TOVIKNS2::bindMockIoctlFunctionWithRequest(REQUEST,
                                                     [](int*, int, int, void*) { return 1; });
    {
        const TOVIKNS2::MockIoctlScope scope(REQUEST, [](int*, int, int, void*) { return 2; });
        EXPECT_EQ(TOVIKNS2::callIoctl(-1, REQUEST, nullptr), 2);
    }
    errno = 0;
    EXPECT_EQ(TOVIKNS2::callIoctl(-1, REQUEST, nullptr), -1)
        << "the handler before the scope is not restored";
    EXPECT_EQ(errno, EBADF);
}
}  // namespace

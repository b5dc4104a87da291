// TOVIK_MockNetwork.cpp - the mock enumerator and its interfaces.
#include "hardware/TOVIK_MockNetwork.h"

#include <map>
#include <memory>
#include <utility>

namespace TOVIKNS2
{
namespace Test
{
namespace
{
using DetailsRef = std::shared_ptr<const MockNetworkDetails>;
using Table = std::map<base::String, DetailsRef>;

// Owns the table that its interfaces read through. Nothing here locks, so add must not run while
// another thread reads.
class MockNetworkEnumerator : public network_enumerator
{
public:
    base::StringArray getInterfaceNames() const override;
    network_interface_ref getInterface(const base::String& name) const override;
    base::Array<network_interface_ref> getAllInterfaces() const override;

    // A known name gets a whole new record in place of the old one, not a merge. Interfaces handed
    // out earlier show the new details from their next call, since they look the name up each
    // time.
    void add(const base::String& name, MockNetworkDetails details)
    {
        m_table[name] = std::make_shared<const MockNetworkDetails>(std::move(details));
    }

    // lookup: the details of name and its position; null details when the
    // name is unknown.
    DetailsRef lookup(const base::String& name, base::UInt32& index) const
    {
        const auto found = m_table.find(name);
        if (found == m_table.end()) return nullptr;
        // The position follows the map's key order, not the order of adding. With two names the
        // first in key order has 0 and the other 1; adding a name that sorts before both moves
        // them to 1 and 2. An unknown name leaves index untouched.
        index = static_cast<base::UInt32>(std::distance(m_table.begin(), found));
        return found->second;
    }

private:
    Table m_table;
};

// A view made of a name and a reference to its enumerator; it stores no details of its own.
class MockNetworkInterface : public network_interface
{
public:
    MockNetworkInterface(const MockNetworkEnumerator& owner, base::String name)
        : m_owner(owner), m_name(std::move(name))
    {
    }

    base::String name() const override { return m_name; }
    bool is_up() const override { return details().up; }
    bool is_loopback() const override { return details().loopback; }
    base::String mac_address() const override { return details().mac_address; }
    base::StringArray ipv4_address() const override { return details().ipv4_addresses; }
    base::StringArray ipv4_subnet_masks() const override { return details().ipv4_subnet_masks; }
    base::StringArray ipv4_gateways() const override { return details().ipv4_gateways; }
    base::StringArray ipv6_address() const override { return details().ipv6_addresses; }
    base::StringArray ipv6_subnet_masks() const override { return details().ipv6_subnet_masks; }
    base::StringArray ipv6_gateways() const override { return details().ipv6_gateways; }
    base::StringArray ipx_address() const override { return details().ipx_addresses; }
    base::String link_description() const override { return details().link_description; }
    base::String manufacturer() const override { return details().manufacturer; }
    base::String model() const override { return details().model; }
    base::UInt32 index() const override
    {
        // Starts at 0 because lookup writes it only for a known name, so 0 alone does not tell the
        // first entry from an unknown one.
        base::UInt32 index = 0;
        (void)m_owner.lookup(m_name, index);
        return index;
    }

private:
    // details: a copy of the entry's current details (an interface exists
    // only for a name of the table, and entries are never removed).
    MockNetworkDetails details() const
    {
        base::UInt32 index = 0;
        // Holding the shared pointer keeps this record alive until the copy is made, even if the
        // table entry is replaced.
        const DetailsRef current = m_owner.lookup(m_name, index);
        return current ? *current : MockNetworkDetails();
    }

    // Not owning: the enumerator must outlive every interface it hands out, or the next query
    // reads a destroyed table.
    const MockNetworkEnumerator& m_owner;
    base::String m_name;
};

base::StringArray MockNetworkEnumerator::getInterfaceNames() const
{
    base::StringArray names;
    // Key order, so a name's place in this array equals the index() of its interface as long as no
    // name is added.
    for (const auto& entry : m_table) names.push_back(entry.first);
    return names;
}

network_interface_ref MockNetworkEnumerator::getInterface(const base::String& name) const
{
    // Checked before building, because an interface with an unknown name would answer with default
    // details instead of showing that it does not exist.
    if (m_table.find(name) == m_table.end()) return network_interface_ref();
    return network_interface_ref(new MockNetworkInterface(*this, name));
}

base::Array<network_interface_ref> MockNetworkEnumerator::getAllInterfaces() const
{
    base::Array<network_interface_ref> all;
    for (const auto& entry : m_table)
        all.push_back(network_interface_ref(new MockNetworkInterface(*this, entry.first)));
    return all;
}
}  // namespace

network_enumerator_ref createMockEnumerator()
{
    return network_enumerator_ref(new MockNetworkEnumerator());
}

void addMockInterface(network_enumerator_ref& e, const base::String& name,
                      MockNetworkDetails details)
{
    // An enumerator of another kind, or an empty reference, gives null here; the call then does
    // nothing and the details are dropped without an error.
    auto* mock = dynamic_cast<MockNetworkEnumerator*>(e.get());
    if (mock != nullptr) mock->add(name, std::move(details));
}

// Hands e on unchanged and returns whatever set_mock_enumerator gives back.
network_enumerator_ref MockNetworkChanger::operator()(const network_enumerator_ref& e) const
{
    return network_enumerator::set_mock_enumerator(e);
}
}  // namespace Test
}  // namespace TOVIKNS2

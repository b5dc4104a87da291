/*
 * Answers two kernel address requests from memory, so code that lists interface addresses sees
 * just what a test added. add() fills the entry list and the mask table; the constructor binds
 * each request to the member that reads them. The mask request finds its answer by turning the
 * binary address back into the text add() was given.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ScriptedAddresses.h"

namespace hardware_test
{
ScriptedAddresses::ScriptedAddresses()
    : m_list(SIOCGIFCONF, [this](int* err, int, int, void* a) { return list(err, a); }),
      m_mask(SIOCGIFNETMASK, [this](int* err, int, int, void* a) { return mask(err, a); })
{
}

void ScriptedAddresses::add(const char* label, const char* address, const char* mask)
{
    ifreq entry;
    std::memset(&entry, 0, sizeof entry);
    std::strncpy(entry.ifr_name, label, IFNAMSIZ - 1);
    auto* in = reinterpret_cast<sockaddr_in*>(&entry.ifr_addr);
    in->sin_family = AF_INET;
    inet_pton(AF_INET, address, &in->sin_addr);
    m_entries.push_back(entry);
    if (mask != nullptr) m_masks[address] = mask;
}

void ScriptedAddresses::clear()
{
    m_entries.clear();
    m_masks.clear();
}

int ScriptedAddresses::list(int* err, void* argument)
{
    auto* request = static_cast<ifconf*>(argument);
    // Tested before the null check, so a real listing fails too and listings stays unchanged.
    if (failSize)
    {
        *err = EINVAL;
        return -1;
    }
    const int needed = static_cast<int>(m_entries.size() * sizeof(ifreq));
    if (request->ifc_req == nullptr)
    {
        request->ifc_len = needed;
        return 0;
    }
    ++listings;
    // Only whole entries are copied: with 40-byte entries, a 100-byte buffer takes two of three
    // and reports 80.
    const std::size_t fits = std::min(m_entries.size(), request->ifc_len / sizeof(ifreq));
    std::memcpy(request->ifc_req, m_entries.data(), fits * sizeof(ifreq));
    request->ifc_len = static_cast<int>(fits * sizeof(ifreq));
    return 0;
}

int ScriptedAddresses::mask(int* err, void* argument)
{
    auto* entry = static_cast<ifreq*>(argument);
    auto* in = reinterpret_cast<sockaddr_in*>(&entry->ifr_addr);
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &in->sin_addr, address, sizeof address);
    const auto m = m_masks.find(address);
    if (m == m_masks.end())
    {
        *err = EADDRNOTAVAIL;
        return -1;
    }
    // The mask overwrites the queried address, as both share the request's union.
    inet_pton(AF_INET, m->second.c_str(), &in->sin_addr);
    return 0;
}
}  // namespace hardware_test

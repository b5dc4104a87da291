// CIMXMLDecodingBudget.cpp - the bytes of the bodies being decoded, by
// role; see detail/DecodingBudget.h.
#include <algorithm>

#include "base/HeapTrim.h"
#include "cimom/server/detail/DecodingBudget.h"

namespace wbem::cimom_detail
{

namespace
{

// A request body at least this large gives its memory back when it is done.
constexpr std::size_t kTrimAfterBytes = std::size_t{1} * 1024 * 1024;

}  // namespace

std::vector<ByteBudget::Share> sharesByRole(ByteBudget::Share full, ByteBudget::Share clientUser,
                                            ByteBudget::Share tcpUser)
{
    std::vector<ByteBudget::Share> shares(3);
    shares[static_cast<std::size_t>(AccessPolicy::Role::full)] = full;
    shares[static_cast<std::size_t>(AccessPolicy::Role::clientUser)] = clientUser;
    shares[static_cast<std::size_t>(AccessPolicy::Role::tcpUser)] = tcpUser;
    return shares;
}

DecodingBudget::DecodingBudget(std::size_t budget)
    : m_bytes(budget, sharesByRole(ByteBudget::Share{budget, 0}, ByteBudget::Share{budget, 0},
                                   ByteBudget::Share{std::max<std::size_t>(budget / 2, 1), 0}))
{
}

std::size_t DecodingBudget::take(std::size_t n, AccessPolicy::Role who)
{
    return m_bytes.take(n, static_cast<std::size_t>(who));
}

void DecodingBudget::give(std::size_t n, AccessPolicy::Role who)
{
    m_bytes.give(n, static_cast<std::size_t>(who));
    if (n >= kTrimAfterBytes) base::trimHeap();
}

}  // namespace wbem::cimom_detail

// DecodingBudget.h - the bytes of the request bodies the CIM-XML server
// decodes at once, held to the callers' shares (CIMXMLServer.h, Memory).
// Thread-safety: every member may be called from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "cimom/AccessPolicy.h"
#include "wbem/ByteBudget.h"

namespace wbem::cimom_detail
{

// The classes of caller the server's two byte budgets (the bodies being read
// and those being decoded) hold to their shares are the access roles: root
// on the socket (the full role), the client users and the TCP user. The
// shares of a budget, in the roles' order.
std::vector<ByteBudget::Share> sharesByRole(ByteBudget::Share full, ByteBudget::Share clientUser,
                                            ByteBudget::Share tcpUser);

// The decoding budget of BUDGET bytes. The TCP user takes at most half of
// it, so that the socket's callers (root and the client users, each up to
// all of it) always find room for a request of the largest size.
class DecodingBudget
{
public:
    explicit DecodingBudget(std::size_t budget);

    // Waits until N bytes (at most WHO's share) are free within WHO's share
    // and takes them; returns what it took.
    std::size_t take(std::size_t n, AccessPolicy::Role who);
    // N bytes of WHO's back; after a large body its memory goes back to the
    // system.
    void give(std::size_t n, AccessPolicy::Role who);

private:
    ByteBudget m_bytes;  // the bodies being decoded, by role
};

// Bytes of the decoding budget a request holds: given back once, when its
// body is decoded or, at the latest, when the last holder lets go.
class BudgetHold
{
public:
    BudgetHold(std::shared_ptr<DecodingBudget> budget, std::size_t bytes, AccessPolicy::Role who)
        : m_budget(std::move(budget)), m_who(who), m_bytes(m_budget->take(bytes, who))
    {
    }
    ~BudgetHold() { release(); }
    BudgetHold(const BudgetHold&) = delete;
    BudgetHold& operator=(const BudgetHold&) = delete;
    void release()
    {
        if (!m_given.exchange(true)) m_budget->give(m_bytes, m_who);
    }

private:
    std::shared_ptr<DecodingBudget> m_budget;
    AccessPolicy::Role m_who;
    std::size_t m_bytes;
    std::atomic<bool> m_given{false};
};

}  // namespace wbem::cimom_detail

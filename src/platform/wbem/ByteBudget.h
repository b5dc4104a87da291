// ByteBudget.h - the bytes a server holds at once for its callers, in a few
// classes of caller, each held to a share: the request bodies HTTPServer
// reads (Options::readBudget) and those CIMXMLServer decodes are each bound
// by one.
//
//   ByteBudget budget(48 << 20, {{48 << 20, 0}, {24 << 20, 0}});  // class 1: half
//   if (budget.tryTake(n, 1)) { ...; budget.give(n, 1); }         // never waits
//   const std::size_t got = budget.take(n, 0);                     // waits for room
//   ...; budget.give(got, 0);
//
// A class's Share: MOST, the bytes its holders may hold together, and
// LEAVE, the free bytes it may never take (kept for the classes without
// it: the daemon's own calls find room whatever the others hold). A class
// can hold at most mostFor(class) = min(MOST, total - LEAVE) alone.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

#include "wbem/Export.h"

namespace wbem
{

class WBEM_API ByteBudget
{
public:
    struct Share
    {
        std::size_t most = 0;
        std::size_t leave = 0;
    };

    // TOTAL: the bytes held at once by every class together (at least 1);
    // one share a class, by its index.
    ByteBudget(std::size_t total, std::vector<Share> shares);
    ByteBudget(const ByteBudget&) = delete;
    ByteBudget& operator=(const ByteBudget&) = delete;

    [[nodiscard]] std::size_t total() const { return total_; }
    // mostFor: the bytes class WHO can hold when it holds them alone.
    [[nodiscard]] std::size_t mostFor(std::size_t who) const;
    // tryTake: takes N bytes for WHO when they fit now; false otherwise
    // (nothing taken).
    [[nodiscard]] bool tryTake(std::size_t n, std::size_t who);
    // take: waits until N bytes (at most mostFor(WHO)) fit and takes them;
    // returns what it took (a larger request runs alone in its class).
    std::size_t take(std::size_t n, std::size_t who);
    // give: N bytes of WHO's back.
    void give(std::size_t n, std::size_t who);
    // held: the bytes held now, in all or by WHO; peak: the most held at
    // once since the budget was made.
    [[nodiscard]] std::size_t held() const;
    [[nodiscard]] std::size_t held(std::size_t who) const;
    [[nodiscard]] std::size_t peak() const;

private:
    [[nodiscard]] bool fits(std::size_t n, std::size_t who) const;  // with mutex_ held

    std::size_t total_;
    std::vector<Share> shares_;
    mutable std::mutex mutex_;  // guards the counts
    std::condition_variable room_;
    std::size_t held_ = 0;
    std::size_t peak_ = 0;
    std::vector<std::size_t> heldBy_;
};

}  // namespace wbem

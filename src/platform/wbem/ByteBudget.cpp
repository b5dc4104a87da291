// ByteBudget.cpp - a byte budget in shares; see ByteBudget.h.
#include "wbem/ByteBudget.h"

#include <algorithm>

namespace wbem
{

ByteBudget::ByteBudget(std::size_t total, std::vector<Share> shares)
    : total_(std::max<std::size_t>(total, 1)), shares_(std::move(shares))
{
    if (shares_.empty()) shares_.push_back(Share{total_, 0});
    heldBy_.assign(shares_.size(), 0);
}

std::size_t ByteBudget::mostFor(std::size_t who) const
{
    const Share& s = shares_.at(who);
    return std::max<std::size_t>(1, std::min(s.most, total_ - std::min(total_ - 1, s.leave)));
}

bool ByteBudget::fits(std::size_t n, std::size_t who) const
{
    const std::size_t free = total_ - held_;
    return heldBy_[who] + n <= mostFor(who) && n + shares_[who].leave <= free;
}

bool ByteBudget::tryTake(std::size_t n, std::size_t who)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fits(n, who)) return false;
    held_ += n;
    heldBy_[who] += n;
    peak_ = std::max(peak_, held_);
    return true;
}

std::size_t ByteBudget::take(std::size_t n, std::size_t who)
{
    n = std::min(n, mostFor(who));
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return fits(n, who); });
    held_ += n;
    heldBy_[who] += n;
    peak_ = std::max(peak_, held_);
    return n;
}

void ByteBudget::give(std::size_t n, std::size_t who)
{
    if (n == 0) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        held_ -= std::min(n, held_);
        heldBy_.at(who) -= std::min(n, heldBy_.at(who));
    }
    room_.notify_all();
}

std::size_t ByteBudget::held() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

std::size_t ByteBudget::held(std::size_t who) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heldBy_.at(who);
}

std::size_t ByteBudget::peak() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return peak_;
}

}  // namespace wbem

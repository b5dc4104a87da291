// CIMXMLHeldCalls.cpp - the server's method calls on their own threads and
// the bound on those left running; see detail/HeldCalls.h.
#include <cctype>

#include "base/Clock.h"
#include "base/HeapTrim.h"
#include "base/Logger.h"
#include "cimom/server/detail/HeldCalls.h"
#include "wbem/CIMObjectPath.h"

namespace wbem::cimom_detail
{

namespace
{

// Free heap, in bytes, from which an ended call triggers a trim: 16 * 1024 * 1024 = 16777216.
constexpr std::size_t kTrimWhenFreeBytes = std::size_t{16} * 1024 * 1024;

}  // namespace

// Builds the key under which calls are counted and found stuck. Namespace and instance keys drop
// out and case is folded: root/cimv2:Foo.Id="1" with method Reset gives "foo.reset", the same as
// for any other instance of Foo.
std::string callKind(const std::string& cimObject, const std::string& method)
{
    std::string cls;
    try
    {
        cls = CIMObjectPath::parse(String(cimObject.c_str())).getClassName().toStdString();
    }
    catch (const std::exception&)
    {
        cls = cimObject;  // the dispatcher answers its fault
    }
    std::string kind = cls + "." + method;
    // The cast to unsigned char matters: std::tolower is undefined for negative values, which a
    // plain char may hold for non-ASCII bytes.
    for (char& ch : kind) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return kind;
}

// Returns the reason for a refusal, or an empty string once the call is counted. Check and count
// share one lock, so two simultaneous starts cannot both take the last place. A refused call
// changes no counter and must not be reported to callEnded.
std::string CallsLeftRunning::startUnlessRefused(HeldCall& call)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (std::string why = refusal(call.caller, call.by, call.kind, call.toItsEnd); !why.empty())
        return why;
    ++running;
    call.startedAt = base::systemClock().monotonic();
    if (call.toItsEnd) ++toTheirEndBy[call.by];
    return std::string();
}

// Undoes what startUnlessRefused and abandon counted. A null call only lowers the running count.
void CallsLeftRunning::callEnded(HeldCall* call)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        --running;
        if (call != nullptr)
        {
            call->over = true;
            if (call->abandoned) forget(*call);
            // The map is keyed by the call's address and refusal() reads through it, so the entry
            // must go before the HeldCall does.
            cancelledAt.erase(call);
            const auto it = call->toItsEnd ? toTheirEndBy.find(call->by) : toTheirEndBy.end();
            if (it != toTheirEndBy.end() && --it->second == 0) toTheirEndBy.erase(it);
        }
    }
    // Wakes cancelAndWaitForCalls, which waits for the running count to reach 0.
    room.notify_all();
    // A method call (an action) may have built and freed a large report:
    // that memory goes back. Only when much is free: a trim costs a
    // madvise per free chunk, too much after every small call.
    if (base::freeHeapBytes() >= kTrimWhenFreeBytes) base::trimHeap();
}

// The mutex must already be held, as the maps are read without locking. The stuck check comes
// first and binds root too; the limits on counts after it do not.
std::string CallsLeftRunning::refusal(const CallerIdentity& caller, const std::string& by,
                                      const std::string& kind, bool toItsEnd) const
{
    const auto now = base::systemClock().monotonic();
    for (const auto& [call, when] : cancelledAt)
    {
        if (call->kind != kind || now - when < stuckAfter) continue;
        const auto secondsSince = [&](std::chrono::steady_clock::time_point t) {
            return std::to_string(
                std::chrono::duration_cast<std::chrono::seconds>(now - t).count());
        };
        return kind + " is stuck: a call of it by " + call->by + " has run for " +
               secondsSince(call->startedAt) + " s and not ended " + secondsSince(when) +
               " s after its cancel (it waits where no cancel reaches, such as a file system "
               "that does not answer); calls of it are refused until that one ends";
    }
    if (caller.isRoot()) return std::string();
    // Calls that run to their end are limited by how many are running, whether or not their client
    // is still there; the others only by how many were abandoned. With maxToTheirEnd at 2, a
    // caller's third such call is refused while two run.
    if (toItsEnd)
    {
        const auto it = toTheirEndBy.find(by);
        const std::size_t held = it == toTheirEndBy.end() ? 0 : it->second;
        if (held < maxToTheirEnd) return std::string();
        return std::to_string(held) + " calls that run to their end (" + kind + ", ...) by " + by +
               " are still running (at most " + std::to_string(maxToTheirEnd) +
               " at once for one caller); try again once one has ended";
    }
    const auto it = abandonedOf.find({by, kind});
    const std::size_t mine = it == abandonedOf.end() ? 0 : it->second;
    if (mine >= maxPerKind)
        return std::to_string(mine) + " calls of " + kind + " by " + by +
               " are still running after their clients went (at most " +
               std::to_string(maxPerKind) + " of one method for one caller); try again later";
    const auto all = abandonedBy.find(by);
    const std::size_t theirs = all == abandonedBy.end() ? 0 : all->second;
    if (theirs >= maxTotal)
        return std::to_string(theirs) + " method calls by " + by +
               " are still running after their clients went (at most " + std::to_string(maxTotal) +
               " for one caller); try again later";
    return std::string();
}

// Returns true only the first time, and only for a call that has not ended; the over flag is set
// under the same mutex, so a call that ends at the same moment is never counted after its end.
bool CallsLeftRunning::abandon(HeldCall& call)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (call.over || call.abandoned) return false;
    call.abandoned = true;
    ++abandoned;
    // A call that runs to its end gets no cancel time, so it can never make its kind count as
    // stuck.
    if (call.toItsEnd) return true;
    // Starts the clock that refusal() compares with stuckAfter; the thread itself is not cancelled
    // here.
    cancelledAt.emplace(&call, base::systemClock().monotonic());
    ++abandonedBy[call.by];
    ++abandonedOf[{call.by, call.kind}];
    return true;
}

std::size_t CallsLeftRunning::abandonedNow() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return abandoned;
}

// Adds a thread and takes out those that have finished, so the list does not grow with every call
// ever made.
void CallsLeftRunning::keep(const base::ThreadRef& thread)
{
    std::vector<base::ThreadRef> ended;
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = threads.begin(); it != threads.end();)
        {
            if ((*it)->isRunning())
            {
                ++it;
                continue;
            }
            ended.push_back(*it);
            it = threads.erase(it);
        }
        threads.push_back(thread);
    }
    // joined here, outside the lock: they have ended
}

void CallsLeftRunning::cancelCalls()
{
    std::vector<base::ThreadRef> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The copied references keep the threads alive while they are cancelled outside the lock,
        // where ending calls can still take the mutex.
        all = threads;
    }
    for (const base::ThreadRef& t : all) t->cooperativeCancel();
}

std::size_t CallsLeftRunning::runningNow() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return running;
}

// Returns true when every counted call ended by the deadline and the listed threads are joined,
// false when some still run.
bool CallsLeftRunning::cancelAndWaitForCalls(std::chrono::steady_clock::time_point deadline)
{
    std::vector<base::ThreadRef> all;
    {
        std::lock_guard<std::mutex> lock(mutex);
        all.swap(threads);
    }
    for (const base::ThreadRef& t : all) t->cooperativeCancel();
    std::unique_lock<std::mutex> lock(mutex);
    if (!room.wait_until(lock, deadline, [&] { return running == 0; }))
    {
        BASE_LOG_ERROR(base::Logger(CIMXML_SERVER_COMPONENT),
                       std::to_string(running) +
                           " method call(s) still running after their cancel; left to end "
                           "on their own");
        // Without putting the references back, destroying the local list could drop the last ones
        // and join threads that are still running, past the deadline. Appending preserves any
        // thread that keep() added meanwhile.
        threads.insert(threads.end(), all.begin(), all.end());
        return false;
    }
    // The count reaches 0 before a thread has quite finished, so the join may still wait a little;
    // it must not do so holding the mutex.
    lock.unlock();
    all.clear();  // joins
    return true;
}

// Reverses abandon() for a call that was abandoned; the mutex must be held. Entries that fall to 0
// are erased, so the maps hold only callers with abandoned calls: a count of 2 becomes 1 and
// stays, 1 becomes 0 and goes.
void CallsLeftRunning::forget(const HeldCall& call)
{
    --abandoned;
    if (call.toItsEnd) return;
    const auto it = abandonedOf.find({call.by, call.kind});
    if (it != abandonedOf.end() && --it->second == 0) abandonedOf.erase(it);
    const auto all = abandonedBy.find(call.by);
    if (all != abandonedBy.end() && --all->second == 0) abandonedBy.erase(all);
}

}  // namespace wbem::cimom_detail

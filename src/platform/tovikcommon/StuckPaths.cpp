/*
 * Limits how many threads can hang in reads of file systems that do not answer, and keeps further
 * reads away from such paths. run asks blocks about the path, takes a place, starts op on a new
 * thread and waits for it; a read in time ends in giveBack, a late or cancelled one in leave,
 * after which its thread calls answered once op returns. They share one process-wide Record, whose
 * atomics serve the quick checks while its mutex guards the map of paths. A place taken needs
 * exactly one giveBack, or one leave and later one answered.
 */
#include "tovikcommon/StuckPaths.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/ThreadImpl.h"

namespace TOVIKNS2
{
namespace
{
const char* const CATEGORY = "tovik.stuckpaths";

// Never destroyed: a thread left in the kernel may answer while the
// process exits.
struct Record
{
    // One entry per path, however many reads of it are out; since belongs to the first of them and
    // is not moved by later ones.
    struct Path
    {
        std::size_t threads = 0;
        bool givenUp = false;  // false: out when its caller went, not waited for
        std::chrono::steady_clock::time_point since;
    };
    std::mutex mutex;
    std::condition_variable room;       // a place was given back
    std::map<std::string, Path> paths;  // guarded by mutex
    std::size_t left = 0;               // guarded by mutex
    // Places taken (reads under way and reads left), read and changed
    // without the lock on the way of every read; left, read without it.
    std::atomic<std::size_t> taken{0};
    // Copy of left for checks without the lock. Reads left also count in taken: 10 under way and 6
    // left fill all 16 places.
    std::atomic<std::size_t> leftOut{0};
    std::atomic<std::size_t> waiters{0};
    std::atomic<std::chrono::milliseconds::rep> bound{FILE_SYSTEM_BOUND_SECONDS * 1000};
    std::mutex sourceMutex;
    StuckPaths::BoundSource source = nullptr;          // guarded by sourceMutex
    std::chrono::steady_clock::time_point sourceRead;  // guarded by sourceMutex
};

Record& record()
{
    static Record* const r = new Record;
    return *r;
}

// Adds first and takes the addition back when the count was already 16, so two callers cannot both
// get the last place; meanwhile taken can read above 16 for a moment.
bool tryPlace(Record& r)
{
    if (r.taken.fetch_add(1, std::memory_order_acq_rel) < StuckPaths::MAX_THREADS_LEFT) return true;
    r.taken.fetch_sub(1, std::memory_order_acq_rel);
    return false;
}

void wakeWaiters(Record& r)
{
    if (r.waiters.load(std::memory_order_acquire) == 0) return;
    // A waiter holds this mutex from its failed try until it sleeps, so taking it here keeps the
    // notice from falling into that gap.
    const std::lock_guard<std::mutex> lock(r.mutex);
    r.room.notify_all();
}

// One read of run on a thread of its own. Guarded by mutex: the rest.
struct Call
{
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool letGo = false;  // the caller went: the thread gives its place back as answered
    std::string key;
};
}  // namespace

bool StuckPaths::tryTake() { return tryPlace(record()); }

bool StuckPaths::take(std::chrono::steady_clock::time_point until)
{
    Record& r = record();
    if (tryPlace(r)) return true;
    r.waiters.fetch_add(1, std::memory_order_acq_rel);
    bool got = false;
    std::exception_ptr cancelled;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        for (;;)
        {
            if (tryPlace(r))
            {
                got = true;
                break;
            }
            // Every place held by a read given up: no wait helps.
            if (r.left >= MAX_THREADS_LEFT) break;
            const auto now = base::systemClock().monotonic();
            if (now >= until) break;
            // Sleeps in slices of at most 100 ms so that a stop request is noticed even when no
            // place comes back.
            r.room.wait_until(lock, std::min(until, now + std::chrono::milliseconds(100)));
            lock.unlock();
            try
            {
                base::ThreadImpl::testCancel();
            }
            catch (...)
            {
                // Kept, not passed on here: waiters must be lowered first, or each later giveBack
                // would take the mutex for nobody.
                cancelled = std::current_exception();
            }
            lock.lock();
            if (cancelled) break;
        }
    }
    r.waiters.fetch_sub(1, std::memory_order_acq_rel);
    if (cancelled) std::rethrow_exception(cancelled);
    return got;
}

void StuckPaths::giveBack()
{
    Record& r = record();
    r.taken.fetch_sub(1, std::memory_order_acq_rel);
    wakeWaiters(r);
}

void StuckPaths::leave(const std::string& key, bool givenUp)
{
    Record& r = record();
    std::size_t left = 0;
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        const auto [it, added] = r.paths.try_emplace(key);
        // A second read keeps the first one's time: with reads let go at 0 s and 50 s, the path
        // counts as out since 0 s.
        if (added) it->second.since = base::systemClock().monotonic();
        ++it->second.threads;
        it->second.givenUp = it->second.givenUp || givenUp;
        left = ++r.left;
        r.leftOut.store(left, std::memory_order_release);
    }
    BASE_LOG_INFO(
        base::Logger(CATEGORY),
        base::Format("A read of \"%1\" is left waiting (%2); %3 of at most %4 left in "
                     "the process",
                     key, givenUp ? "given up" : "its caller went", left, MAX_THREADS_LEFT));
}

// Needs exactly one earlier leave with the same key, since left is unsigned and would wrap below
// 0. With two reads of a path out, the first answer frees a place but the path stays listed until
// the second.
void StuckPaths::answered(const std::string& key)
{
    Record& r = record();
    {
        const std::lock_guard<std::mutex> lock(r.mutex);
        r.leftOut.store(--r.left, std::memory_order_release);
        const auto it = r.paths.find(key);
        if (it != r.paths.end() && --it->second.threads == 0) r.paths.erase(it);
        r.taken.fetch_sub(1, std::memory_order_acq_rel);
        r.room.notify_all();
    }
    BASE_LOG_INFO(base::Logger(CATEGORY),
                  base::Format("A read of \"%1\" left waiting has answered", key));
}

std::optional<std::chrono::seconds> StuckPaths::blocks(const std::string& key,
                                                       std::chrono::milliseconds limit)
{
    Record& r = record();
    if (r.leftOut.load(std::memory_order_acquire) == 0) return std::nullopt;
    const std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.paths.find(key);
    if (it == r.paths.end()) return std::nullopt;
    const auto since = base::systemClock().monotonic() - it->second.since;
    // With a limit of 60 s, a read whose caller went 20 s ago does not block the path, but one out
    // for 60 s does; a read given up blocks from the start.
    if (!it->second.givenUp && since < limit) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(since);
}

bool StuckPaths::holds(const std::string& key)
{
    Record& r = record();
    if (r.leftOut.load(std::memory_order_acquire) == 0) return false;
    const std::lock_guard<std::mutex> lock(r.mutex);
    return r.paths.count(key) != 0;
}

bool StuckPaths::full()
{
    return record().leftOut.load(std::memory_order_acquire) >= MAX_THREADS_LEFT;
}

std::size_t StuckPaths::threadsLeft() { return record().leftOut.load(std::memory_order_acquire); }

std::size_t StuckPaths::placesTaken() { return record().taken.load(std::memory_order_acquire); }

std::chrono::milliseconds StuckPaths::bound()
{
    Record& r = record();
    {
        const std::lock_guard<std::mutex> lock(r.sourceMutex);
        const auto now = base::systemClock().monotonic();
        if (r.source != nullptr && now - r.sourceRead >= std::chrono::seconds(1))
        {
            // Noted before the call, so that a source that throws is also asked at most once a
            // second.
            r.sourceRead = now;
            try
            {
                // Runs under sourceMutex, which is not recursive: the source must not call bound,
                // setBoundSource or clearBoundSource.
                r.bound.store(r.source().count(), std::memory_order_relaxed);
            }
            catch (const std::exception&)
            {
                // The bound said last stands.
            }
        }
    }
    return std::chrono::milliseconds(r.bound.load(std::memory_order_relaxed));
}

void StuckPaths::setBoundSource(BoundSource source)
{
    Record& r = record();
    const std::lock_guard<std::mutex> lock(r.sourceMutex);
    r.source = source;
    // Back to the clock's epoch, so the next bound() asks the new source instead of waiting out
    // the second.
    r.sourceRead = std::chrono::steady_clock::time_point();
}

void StuckPaths::clearBoundSource(BoundSource source)
{
    Record& r = record();
    const std::lock_guard<std::mutex> lock(r.sourceMutex);
    // A different source set in the meantime stays. Because bound holds this mutex while it calls
    // the source, a call under way has ended before the source is removed, which matters to a
    // plug-in about to be unloaded.
    if (r.source == source) r.source = nullptr;
}

void StuckPaths::setBound(std::chrono::milliseconds limit)
{
    record().bound.store(limit.count(), std::memory_order_relaxed);
}

base::String StuckPaths::whyNot(Outcome outcome, const base::String& path,
                                std::chrono::milliseconds limit, std::chrono::seconds stuckFor)
{
    switch (outcome)
    {
        case E_TIMED_OUT:
            return base::Format(
                       "\"%1\" did not answer within %2 s (a file system that stops "
                       "answering); not asked again until it does",
                       path, std::chrono::duration_cast<std::chrono::seconds>(limit).count())
                .toString();
        case E_STUCK:
            return base::Format(
                       "\"%1\" is not asked: it has not answered for %2 s (a read of it given "
                       "up earlier still waits)",
                       path, stuckFor.count())
                .toString();
        case E_REFUSED:
            // The count is read as the text is made and covers just the reads left, so it can be
            // below 16 after a wait behind reads still under way.
            return base::Format(
                       "\"%1\" is not read: %2 reads of file systems that do not answer are "
                       "still waiting (at most %3), or no thread could be started",
                       path, threadsLeft(), MAX_THREADS_LEFT)
                .toString();
        case E_READ:
            break;
    }
    return base::String();
}

StuckPaths::Outcome StuckPaths::run(const base::String& path, std::chrono::milliseconds limit,
                                    std::function<void()> op, base::String* why)
{
    const std::string& key = path.toStdString();
    Outcome outcome = E_READ;
    std::chrono::seconds stuckFor(0);
    // One deadline serves both waits: of a 60 s limit, 20 s spent on getting a place leave 40 s
    // for the read.
    const auto until = base::systemClock().monotonic() + limit;
    if (const auto since = blocks(key, limit))
    {
        outcome = E_STUCK;
        stuckFor = *since;
    }
    else if (!take(until))
    {
        outcome = E_REFUSED;
    }
    else
    {
        auto call = std::make_shared<Call>();
        call->key = key;
        std::thread worker;
        try
        {
            worker = std::thread(
                [call, op = std::move(op)]
                {
                    // Runs without the lock, so the caller can time out meanwhile. op must not
                    // throw: an exception leaving a thread's function ends the process.
                    op();
                    const std::lock_guard<std::mutex> lock(call->mutex);
                    call->done = true;
                    // done and letGo change under the same mutex, so just one side returns the
                    // place: the caller if it finds done set, this thread if it finds letGo set.
                    if (call->letGo)
                        StuckPaths::answered(call->key);
                    else
                        call->finished.notify_all();
                });
        }
        catch (const std::system_error&)
        {
            giveBack();
            outcome = E_REFUSED;
        }
        if (outcome == E_READ)
        {
            std::unique_lock<std::mutex> lock(call->mutex);
            bool cancelled = false;
            while (!call->done)
            {
                const auto now = base::systemClock().monotonic();
                if (now >= until) break;
                call->finished.wait_until(lock,
                                          std::min(until, now + std::chrono::milliseconds(100)));
                if (call->done) break;
                lock.unlock();
                try
                {
                    base::ThreadImpl::testCancel();
                }
                catch (...)
                {
                    cancelled = true;
                }
                lock.lock();
                if (cancelled) break;
            }
            if (call->done)
            {
                lock.unlock();
                worker.join();
                giveBack();
            }
            else
            {
                // Its place stays taken until it answers; a cancelled read of
                // a path that answers does not keep the path from others.
                call->letGo = true;
                // Still under call->mutex, so the thread cannot reach answered before the read is
                // recorded. Both sides lock call->mutex first and the record's mutex second; the
                // reverse order could deadlock.
                leave(key, !cancelled);
                lock.unlock();
                worker.detach();
                // The first exception was dropped so that the read could be recorded; this relies
                // on testCancel throwing again, which leaves run without the error log.
                if (cancelled) base::ThreadImpl::testCancel();
                outcome = E_TIMED_OUT;
            }
        }
    }
    if (outcome != E_READ)
    {
        const base::String text = whyNot(outcome, path, limit, stuckFor);
        BASE_LOG_ERROR(base::Logger(CATEGORY), text);
        if (why != nullptr) *why = text;
    }
    return outcome;
}
}  // namespace TOVIKNS2

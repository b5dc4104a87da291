/*
 * Opens and lists folders on a detached helper thread, so that the caller can stop waiting when a
 * file system does not answer. Caller and helper meet in one shared Job: the caller fills in a
 * request, wakes the helper and waits for done, while the helper works without the lock and hands
 * its result back under it. Between requests the helper lists sibling folders ahead, which later
 * calls pick up directly. When a wait fails, the job is retired and the next request starts a new
 * helper. Where both mutexes are held, the job's is taken before the one of the stuck folders.
 */
#include "detail/BoundedFolderLister.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Clock.h"
#include "base/ThreadImpl.h"
#include "tovikcommon/FileOperations.h"

namespace OrvaneKovo::FileSearchDetail
{

using base::String;

namespace
{

// The folders whose listing was given up and has not answered yet, by path.
// A static of the plug-in, destroyed when it is unloaded (a listing thread
// still out then waits in its file system call, whose answer can no longer
// reach anything: the plug-in's code goes with it either way).
struct StuckFolders
{
    std::mutex mutex;
    std::set<std::string> paths;  // guarded by mutex
};

StuckFolders& stuckFolders()
{
    static StuckFolders stuck;
    return stuck;
}

}  // namespace

// Waits in slices of at most 100 ms so that a stop request is noticed long before the limit: with
// 60 seconds, testCancel runs about 600 times. An answer that arrives while the lock was released
// wins over both the limit and the stop request.
template <class Ready>
bool BoundedFolderLister::await(std::unique_lock<std::mutex>& lock, Job& job, Ready ready,
                                bool& cancelled) const
{
    cancelled = false;
    const auto until = base::systemClock().monotonic() + m_limit;
    while (!ready())
    {
        if (job.wake.wait_until(lock, std::min(until, base::systemClock().monotonic() +
                                                          std::chrono::milliseconds(100))) ==
                std::cv_status::timeout &&
            !ready())
        {
            if (base::systemClock().monotonic() >= until) return false;
            // testCancel runs without the lock, so the helper can deliver its answer meanwhile.
            // Its exception is only noted here: the caller must retire the job first and then
            // calls testCancel again to throw.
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
            if (ready()) return true;
            if (cancelled) return false;
        }
    }
    return true;
}

// Refuses stuck folders first, leaving fd and entries untouched, then looks for a listing made
// ahead, and otherwise makes a request. One call waits at most twice the limit: a wait lost to
// another folder is repeated once, on a new helper.
BoundedFolderLister::Outcome BoundedFolderLister::list(int parentFd, const String& name,
                                                       const String& path, base::AutoDescriptor& fd,
                                                       FolderListing& entries,
                                                       const std::vector<Next>* next)
{
    const std::string& key = path.toStdString();
    {
        StuckFolders& stuck = stuckFolders();
        const std::lock_guard<std::mutex> lock(stuck.mutex);
        if (stuck.paths.count(key) != 0) return E_STUCK;
    }
    if (m_job)
    {
        // A share of its own: retire drops m_job, but the mutex and the answer are still needed
        // here.
        const std::shared_ptr<Job> job = m_job;
        std::unique_lock<std::mutex> lock(job->mutex);
        const auto at = std::find_if(job->ahead.begin(), job->ahead.end(),
                                     [&](const Job::Ahead& a) { return a.key == key; });
        // The walk asks in order, so entries before the match are obsolete. With B, C and D kept
        // and D asked for, B and C go and D becomes the front, which the wait below relies on.
        if (at != job->ahead.end())
        {
            // The ones before it the walk did not ask for.
            job->ahead.erase(job->ahead.begin(), at);
            bool cancelled = false;
            if (!await(
                    lock, *job, [&] { return job->ahead.front().done; }, cancelled))
            {
                // The thread is on this folder, or still on one before it.
                const bool mine = job->current == key;
                lock.unlock();
                retire(true);
                if (cancelled) base::ThreadImpl::testCancel();
                return mine ? E_TIMED_OUT
                            : request(parentFd, name, path, fd, entries, nullptr, true);
            }
            Job::Ahead& a = job->ahead.front();
            fd = std::move(a.fd);
            std::swap(entries, a.entries);
            // After the swap, a.entries holds the caller's old storage. It is kept for the next
            // listing ahead, unless a spare is already there, instead of being freed with the
            // entry.
            if (job->spare.capacity() == 0) std::swap(job->spare, a.entries);
            const bool ok = a.ok;
            const int error = a.error;
            job->ahead.pop_front();
            lock.unlock();
            // Set last, since the steps before it may change errno and the caller reads it after
            // E_FAILED.
            errno = error;
            return ok ? E_LISTED : E_FAILED;
        }
    }
    return request(parentFd, name, path, fd, entries, next, false);
}

BoundedFolderLister::Outcome BoundedFolderLister::request(int parentFd, const String& name,
                                                          const String& path,
                                                          base::AutoDescriptor& fd,
                                                          FolderListing& entries,
                                                          const std::vector<Next>* next, bool again)
{
    const std::string& key = path.toStdString();
    base::AutoDescriptor parent;
    if (parentFd >= 0)
    {
        // Its own descriptor: the walk may close the parent's meanwhile.
        parent = base::AutoDescriptor(::fcntl(parentFd, F_DUPFD_CLOEXEC, 0));
        if (!parent) return E_FAILED;
    }
    if (!m_job && !startThread())
    {
        // No thread to be had: listed here, unbounded.
        return runListing(parent.get(), name, path, fd, entries) ? E_LISTED : E_FAILED;
    }
    const std::shared_ptr<Job> job = m_job;
    std::unique_lock<std::mutex> lock(job->mutex);
    job->parent = std::move(parent);
    job->name = name;
    job->path = path;
    job->key = key;
    std::swap(job->entries, entries);  // its storage is reused
    job->pending = true;
    job->done = false;
    // Folders are named only when none are left from before, at most MAX_AHEAD: of 20 siblings the
    // first 8. If the parent's descriptor cannot be duplicated, the loop names none and only the
    // request itself is served.
    if (next != nullptr && !next->empty() && parentFd >= 0 && job->ahead.empty())
    {
        job->aheadParent = base::AutoDescriptor(::fcntl(parentFd, F_DUPFD_CLOEXEC, 0));
        for (std::size_t i = 0; job->aheadParent && i < next->size() && i < MAX_AHEAD; ++i)
        {
            Job::Ahead& a = job->ahead.emplace_back();
            a.name = (*next)[i].name;
            a.path = (*next)[i].path;
            a.key = a.path.toStdString();
        }
    }
    job->wake.notify_all();
    bool cancelled = false;
    if (!await(
            lock, *job, [&] { return job->done; }, cancelled))
    {
        // The thread is on this folder, or still on one it lists ahead.
        const bool mine = job->current == key;
        lock.unlock();
        retire(true);
        if (cancelled) base::ThreadImpl::testCancel();
        // If the helper hung on another folder, that one is now stuck and this request gets a
        // fresh helper with an empty queue. again ends the recursion after one repeat.
        return mine || again ? E_TIMED_OUT
                             : request(parentFd, name, path, fd, entries, nullptr, true);
    }
    const bool ok = job->ok;
    const int error = job->error;
    fd = std::move(job->fd);
    std::swap(job->entries, entries);
    lock.unlock();
    errno = error;
    return ok ? E_LISTED : E_FAILED;
}

// Runs without the job's mutex, as either step may block for long. On false, errno is that of the
// step that failed.
bool BoundedFolderLister::runListing(int parentFd, const String& name, const String& path,
                                     base::AutoDescriptor& fd, FolderListing& entries)
{
    fd = parentFd >= 0 ? TOVIKNS2::FileOperations::openSubdirectory(parentFd, name)
                       : TOVIKNS2::FileOperations::openDirectoryPrivileged(path);
    return fd && TOVIKNS2::FileOperations::readDirectory(fd.get(), entries, false);
}

// The helper's loop. It holds its own share of the job, so the lister may be gone while a listing
// is still under way. Results are taken into locals and stored only after the lock is held again
// and the flags have been checked.
void BoundedFolderLister::serve(const std::shared_ptr<Job>& job)
{
    std::unique_lock<std::mutex> lock(job->mutex);
    const auto nextAhead = [&]() -> Job::Ahead*
    {
        for (Job::Ahead& a : job->ahead)
        {
            if (!a.started) return &a;
        }
        return nullptr;
    };
    for (;;)
    {
        job->wake.wait(lock, [&] { return job->pending || job->leave || nextAhead() != nullptr; });
        if (job->leave) return;
        // A request goes first; the folders ahead when there is none.
        const bool asked = job->pending;
        base::AutoDescriptor parent;
        String name;
        String path;
        FolderListing entries;
        if (asked)
        {
            job->pending = false;
            parent = std::move(job->parent);
            name = job->name;
            path = job->path;
            job->current = job->key;
            std::swap(entries, job->entries);
        }
        else
        {
            Job::Ahead& a = *nextAhead();
            a.started = true;
            // A duplicate, because a later request may replace aheadParent while this listing
            // still runs without the lock.
            parent = base::AutoDescriptor(::fcntl(job->aheadParent.get(), F_DUPFD_CLOEXEC, 0));
            name = a.name;
            path = a.path;
            job->current = a.key;
            std::swap(entries, job->spare);
        }
        job->busy = true;
        lock.unlock();
        base::AutoDescriptor fd;
        // Without a descriptor of the parent (none to be had), by its path.
        const bool ok = runListing(parent.get(), name, path, fd, entries);
        // Saved at once: closing the parent's descriptor may overwrite errno.
        const int error = errno;
        parent.reset();
        lock.lock();
        job->busy = false;
        // The caller has gone, so the result is dropped and the helper ends; a new one may already
        // be serving the walk.
        if (job->abandoned)
        {
            // Answered at last: its folder may be asked again.
            StuckFolders& stuck = stuckFolders();
            const std::lock_guard<std::mutex> stuckLock(stuck.mutex);
            stuck.paths.erase(job->current);
            return;
        }
        if (job->leave) return;
        if (asked)
        {
            job->fd = std::move(fd);
            std::swap(job->entries, entries);
            job->ok = ok;
            job->error = error;
            job->done = true;
        }
        else
        {
            // Kept unless the walk has gone past it meanwhile.
            for (Job::Ahead& a : job->ahead)
            {
                // Looked up again by key, since the caller may have erased entries while the lock
                // was released and a reference from before could dangle. Without a match the
                // listing is discarded.
                if (a.key == job->current && a.started && !a.done)
                {
                    a.fd = std::move(fd);
                    std::swap(a.entries, entries);
                    a.ok = ok;
                    a.error = error;
                    a.done = true;
                    break;
                }
            }
        }
        job->wake.notify_all();
    }
}

// The thread is detached, so nobody ever has to join one that hangs. m_job is set only once the
// thread exists; on false, request lists in the calling thread.
bool BoundedFolderLister::startThread()
{
    auto job = std::make_shared<Job>();
    try
    {
        std::thread([job] { serve(job); }).detach();
    }
    catch (const std::system_error&)
    {
        return false;
    }
    m_job = job;
    return true;
}

// Without a job the answer is true, because the next request starts one with an empty queue.
bool BoundedFolderLister::takesFoldersAhead() const
{
    if (!m_job) return true;
    const std::lock_guard<std::mutex> lock(m_job->mutex);
    return m_job->ahead.empty();
}

void BoundedFolderLister::retire(bool abandon)
{
    if (!m_job) return;
    {
        const std::lock_guard<std::mutex> lock(m_job->mutex);
        // Flag and stuck path are set under the job's mutex, which the helper needs before it
        // looks at abandoned. It therefore cannot erase the path before it was inserted, which
        // would leave the folder stuck for good.
        if (abandon && m_job->busy)
        {
            m_job->abandoned = true;
            StuckFolders& stuck = stuckFolders();
            const std::lock_guard<std::mutex> stuckLock(stuck.mutex);
            stuck.paths.insert(m_job->current);
        }
        m_job->leave = true;
        m_job->wake.notify_all();
    }
    m_job.reset();
}

}  // namespace OrvaneKovo::FileSearchDetail

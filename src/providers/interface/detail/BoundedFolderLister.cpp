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

BoundedFolderLister::Outcome BoundedFolderLister::list(int parentFd, const String& name,
                                                       const String& path, base::AutoDescriptor& fd,
                                                       FolderListing& entries)
{
    const std::string& key = path.toStdString();
    {
        StuckFolders& stuck = stuckFolders();
        const std::lock_guard<std::mutex> lock(stuck.mutex);
        if (stuck.paths.count(key) != 0) return E_STUCK;
    }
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
    job->wake.notify_all();
    const auto until = base::systemClock().monotonic() + m_limit;
    while (!job->done)
    {
        if (job->wake.wait_until(lock, std::min(until, base::systemClock().monotonic() +
                                                           std::chrono::milliseconds(100))) ==
                std::cv_status::timeout &&
            !job->done)
        {
            const bool late = base::systemClock().monotonic() >= until;
            bool cancelled = false;
            if (!late)
            {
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
                if (job->done) break;
            }
            if (late || cancelled)
            {
                lock.unlock();
                retire(true);
                if (cancelled) base::ThreadImpl::testCancel();
                return E_TIMED_OUT;
            }
        }
    }
    const bool ok = job->ok;
    const int error = job->error;
    fd = std::move(job->fd);
    std::swap(job->entries, entries);
    lock.unlock();
    errno = error;
    return ok ? E_LISTED : E_FAILED;
}

bool BoundedFolderLister::runListing(int parentFd, const String& name, const String& path,
                                     base::AutoDescriptor& fd, FolderListing& entries)
{
    fd = parentFd >= 0 ? TOVIKNS2::FileOperations::openSubdirectory(parentFd, name)
                       : TOVIKNS2::FileOperations::openDirectoryPrivileged(path);
    return fd && TOVIKNS2::FileOperations::readDirectory(fd.get(), entries, false);
}

void BoundedFolderLister::serve(const std::shared_ptr<Job>& job)
{
    std::unique_lock<std::mutex> lock(job->mutex);
    for (;;)
    {
        job->wake.wait(lock, [&] { return job->pending || job->leave; });
        if (!job->pending) return;
        job->pending = false;
        base::AutoDescriptor parent = std::move(job->parent);
        const String name = job->name;
        const String path = job->path;
        FolderListing entries;
        std::swap(entries, job->entries);
        lock.unlock();
        base::AutoDescriptor fd;
        const bool ok = runListing(parent.get(), name, path, fd, entries);
        const int error = errno;
        parent.reset();
        lock.lock();
        if (job->abandoned)
        {
            // Answered at last: its folder may be asked again.
            StuckFolders& stuck = stuckFolders();
            const std::lock_guard<std::mutex> stuckLock(stuck.mutex);
            stuck.paths.erase(job->key);
            return;
        }
        job->fd = std::move(fd);
        std::swap(job->entries, entries);
        job->ok = ok;
        job->error = error;
        job->done = true;
        job->wake.notify_all();
    }
}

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

void BoundedFolderLister::retire(bool abandon)
{
    if (!m_job) return;
    {
        const std::lock_guard<std::mutex> lock(m_job->mutex);
        if (abandon && !m_job->done)
        {
            m_job->abandoned = true;
            StuckFolders& stuck = stuckFolders();
            const std::lock_guard<std::mutex> stuckLock(stuck.mutex);
            stuck.paths.insert(m_job->key);
        }
        m_job->leave = true;
        m_job->wake.notify_all();
    }
    m_job.reset();
}

}  // namespace OrvaneKovo::FileSearchDetail

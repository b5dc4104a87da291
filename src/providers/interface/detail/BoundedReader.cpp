#include "detail/BoundedReader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>
#include <list>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "base/Clock.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/ThreadImpl.h"
#include "client-common/KovoConfig.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/StuckPaths.h"

namespace OrvaneKovo
{

using base::String;
using TOVIKNS2::StuckPaths;

namespace
{

const char* const CATEGORY = "wex.boundedreader";

// Takes the job's lock, tried a short while before sleeping on it: each side
// holds it only to hand a few listings over, and a sleep on it (a futex wait,
// and a wake at its release) costs more than that.
void takeLock(std::unique_lock<std::mutex>& lock)
{
    constexpr int SPINS = 128;
    for (int i = 0; i < SPINS; ++i)
    {
        if (lock.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    lock.lock();
}

std::chrono::milliseconds readConfiguredLimit() { return BoundedReader::configuredLimit(); }

// The process's bound of one read of a file system (the libraries' reads of
// fixed paths, the hardware plug-ins' too) is read from this plug-in's
// configuration while it is loaded.
struct BoundSourceWhileLoaded
{
    BoundSourceWhileLoaded() { StuckPaths::setBoundSource(&readConfiguredLimit); }
    ~BoundSourceWhileLoaded() { StuckPaths::clearBoundSource(&readConfiguredLimit); }
    BoundSourceWhileLoaded(const BoundSourceWhileLoaded&) = delete;
    BoundSourceWhileLoaded& operator=(const BoundSourceWhileLoaded&) = delete;
};
const BoundSourceWhileLoaded boundSource;
}  // namespace

std::chrono::milliseconds BoundedReader::configuredLimit()
{
    const std::chrono::milliseconds limit = std::chrono::seconds(
        getConfigNumber(FOLDER_LISTING_TIMEOUT_KEY, FOLDER_LISTING_TIMEOUT_SECONDS, 1, 3600));
    // The reads of fixed paths in the libraries below (the package
    // database, the X server log) take the bound from there.
    StuckPaths::setBound(limit);
    return limit;
}

BoundedReader& BoundedReader::ofThisThread()
{
    // The limit read again at most once a second: a walk's files are read
    // through it one by one.
    thread_local std::unique_ptr<BoundedReader> reader;
    thread_local std::chrono::steady_clock::time_point read;
    const auto now = base::systemClock().monotonic();
    if (!reader)
    {
        reader = std::make_unique<BoundedReader>(configuredLimit());
        read = now;
    }
    else if (now - read >= std::chrono::seconds(1))
    {
        reader->m_limit = configuredLimit();
        read = now;
    }
    return *reader;
}

std::size_t BoundedReader::threadsLeft() { return StuckPaths::threadsLeft(); }

String BoundedReader::whyNotRead(Outcome outcome, const String& path) const
{
    switch (outcome)
    {
        case E_TIMED_OUT:
            return StuckPaths::whyNot(StuckPaths::E_TIMED_OUT, path, m_limit);
        case E_STUCK:
            return StuckPaths::whyNot(
                StuckPaths::E_STUCK, path, m_limit,
                StuckPaths::blocks(path.toStdString(), m_limit).value_or(std::chrono::seconds(0)));
        case E_REFUSED:
            return StuckPaths::whyNot(StuckPaths::E_REFUSED, path, m_limit);
        case E_LISTED:
        case E_FAILED:
            break;
    }
    return String();
}

template <class Ready>
bool BoundedReader::await(std::unique_lock<std::mutex>& lock, Job& job, Ready ready,
                          bool& cancelled) const
{
    cancelled = false;
    const auto until = base::systemClock().monotonic() + m_limit;
    while (!ready())
    {
        job.callerWaits = true;
        const std::cv_status woken = job.toCaller.wait_until(
            lock,
            std::min(until, base::systemClock().monotonic() + std::chrono::milliseconds(100)));
        job.callerWaits = false;
        if (woken == std::cv_status::timeout && !ready())
        {
            if (base::systemClock().monotonic() >= until) return false;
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

void BoundedReader::tookAhead(Job& job, std::size_t count, std::size_t entries)
{
    job.kept -= std::min(count, job.kept);
    job.keptEntries -= std::min(entries, job.keptEntries);
    if (job.full && job.kept <= MAX_AHEAD / 2 && job.keptEntries <= MAX_AHEAD_ENTRIES / 2)
    {
        job.full = false;
        if (job.threadWaits) job.toThread.notify_one();
    }
}

void BoundedReader::handBack(Job& job, std::list<Job::Ahead>::iterator first,
                             std::list<Job::Ahead>::iterator last)
{
    while (first != last)
    {
        const auto next = std::next(first);
        if (job.servingKnown && first == job.serving) job.servingKnown = false;
        if (job.unstartedKnown && first == job.unstarted) job.unstartedKnown = false;
        first->fd.reset();
        first->parent.reset();
        // A listing it still holds (one dropped, or the caller's earlier
        // one) goes to the spares when it fits there.
        if (first->entries.capacity() != 0)
        {
            if (job.spares.size() < MAX_AHEAD && first->entries.capacity() <= MAX_SPARE_ENTRIES)
            {
                job.spares.push_back(std::move(first->entries));
            }
            first->entries = FolderListing();
        }
        if (job.used.size() < AHEAD_BATCH)
        {
            job.used.splice(job.used.end(), job.ahead, first);
        }
        else
        {
            job.ahead.erase(first);
        }
        first = next;
    }
}

bool BoundedReader::awaitAhead(std::unique_lock<std::mutex>& lock, Job& job,
                               const std::list<Job::Ahead>::iterator& at, const std::string& key,
                               bool& cancelled) const
{
    std::size_t dropped = 0;
    std::size_t entries = 0;
    for (auto a = job.ahead.begin(); a != at; ++a)
    {
        if (a->done && !a->skipped)
        {
            ++dropped;
            entries += a->entries.size();
        }
    }
    handBack(job, job.ahead.begin(), at);
    tookAhead(job, dropped, entries);
    job.awaitsRequest = false;
    job.awaited = key;
    if (job.full && job.threadWaits) job.toThread.notify_one();
    return await(
        lock, job, [&] { return job.ahead.front().done; }, cancelled);
}

BoundedReader::Outcome BoundedReader::list(int parentFd, const String& name, const String& path,
                                           SharedDescriptor& fd, FolderListing& entries, bool ahead)
{
    const std::string& key = path.toStdString();
    if (StuckPaths::blocks(key, m_limit)) return E_STUCK;
    if (m_job)
    {
        const std::shared_ptr<Job> job = m_job;
        std::unique_lock<std::mutex> lock(job->mutex, std::defer_lock);
        takeLock(lock);
        const auto at =
            std::find_if(job->ahead.begin(), job->ahead.end(),
                         [&](const Job::Ahead& a) { return a.path.toStdString() == key; });
        if (at != job->ahead.end())
        {
            bool cancelled = false;
            if (!awaitAhead(lock, *job, at, key, cancelled))
            {
                // The thread is on this folder, or still on one before it.
                const bool mine = job->current == key;
                lock.unlock();
                retire(!cancelled);
                if (cancelled) base::ThreadImpl::testCancel();
                return mine ? E_TIMED_OUT
                            : request(parentFd, name, path, fd, entries, ahead, true, nullptr);
            }
            Job::Ahead& a = job->ahead.front();
            if (a.skipped)
            {
                handBack(*job, job->ahead.begin(), std::next(job->ahead.begin()));
                lock.unlock();
                return request(parentFd, name, path, fd, entries, ahead, false, nullptr);
            }
            fd = std::move(a.fd);
            std::swap(entries, a.entries);  // the caller's earlier listing goes to the spares
            const bool ok = a.ok;
            const int error = a.error;
            handBack(*job, job->ahead.begin(), std::next(job->ahead.begin()));
            tookAhead(*job, 1, entries.size());
            lock.unlock();
            errno = error;
            return ok ? E_LISTED : E_FAILED;
        }
    }
    return request(parentFd, name, path, fd, entries, ahead, false, nullptr);
}

BoundedReader::Outcome BoundedReader::status(const String& path,
                                             base::FileSystem::FileInformation& info,
                                             LinkLead* lead)
{
    const std::string& key = path.toStdString();
    if (m_job && !StuckPaths::blocks(key, m_limit))
    {
        const std::shared_ptr<Job> job = m_job;
        std::unique_lock<std::mutex> lock(job->mutex, std::defer_lock);
        takeLock(lock);
        const auto at =
            std::find_if(job->ahead.begin(), job->ahead.end(),
                         [&](const Job::Ahead& a) { return a.path.toStdString() == key; });
        if (at != job->ahead.end() && at->status)
        {
            bool cancelled = false;
            if (!awaitAhead(lock, *job, at, key, cancelled))
            {
                const bool mine = job->current == key;
                lock.unlock();
                retire(!cancelled);
                if (cancelled) base::ThreadImpl::testCancel();
                if (mine)
                {
                    BASE_LOG_ERROR(base::Logger(CATEGORY), whyNotRead(E_TIMED_OUT, path));
                    return E_TIMED_OUT;
                }
            }
            else if (!job->ahead.front().skipped)
            {
                Job::Ahead& a = job->ahead.front();
                info = a.info;
                if (lead != nullptr) *lead = std::move(a.lead);
                const bool ok = a.ok;
                const int error = a.error;
                handBack(*job, job->ahead.begin(), std::next(job->ahead.begin()));
                tookAhead(*job, 1, 0);
                errno = error;
                return ok ? E_LISTED : E_FAILED;
            }
            else
            {
                handBack(*job, job->ahead.begin(), std::next(job->ahead.begin()));
            }
        }
    }
    // Its own answer: a read given up ends after this call has returned.
    struct Answer
    {
        base::FileSystem::FileInformation info;
        bool ok = false;
        int error = 0;
    };
    const auto answer = std::make_shared<Answer>();
    const Outcome outcome =
        run(path, [path, answer] { readStatus(path, answer->info, answer->ok, answer->error); });
    if (outcome != E_LISTED) return outcome;
    info = answer->info;
    errno = answer->error;
    return answer->ok ? E_LISTED : E_FAILED;
}

void BoundedReader::readStatus(const String& path, base::FileSystem::FileInformation& info,
                               bool& ok, int& error)
{
    try
    {
        info = TOVIKNS2::FileUtils::statFilePrivileged(path);
        ok = true;
        error = 0;
    }
    catch (const base::FileSystemException& e)
    {
        ok = false;
        error = e.getErrorCode() > 0 ? e.getErrorCode() : EIO;
    }
}

void BoundedReader::readLead(const String& folder, const String& path, LinkLead& lead)
{
    lead.read = true;
    try
    {
        lead.acceptable =
            TOVIKNS2::FileUtils::linkIsAcceptableForRecursion(folder, path, &lead.real);
    }
    catch (...)
    {
        lead.failure = std::current_exception();
    }
}

BoundedReader::Outcome BoundedReader::run(const String& path, std::function<void()> op)
{
    const std::string& key = path.toStdString();
    Outcome outcome = E_STUCK;
    if (!StuckPaths::blocks(key, m_limit))
    {
        SharedDescriptor fd;
        FolderListing entries;
        outcome = request(-1, String(), path, fd, entries, false, false,
                          std::make_shared<const std::function<void()>>(std::move(op)));
    }
    if (outcome != E_LISTED)
    {
        BASE_LOG_ERROR(base::Logger(CATEGORY), whyNotRead(outcome, path));
    }
    return outcome;
}

BoundedReader::Outcome BoundedReader::request(
    int parentFd, const String& name, const String& path, SharedDescriptor& fd,
    FolderListing& entries, bool ahead, bool again,
    const std::shared_ptr<const std::function<void()>>& op)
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
        errno = EAGAIN;
        return E_REFUSED;
    }
    // Each read may be the one that does not answer: its place among the
    // threads that may be left in the kernel is taken before it starts
    // (waited for while reads under way hold them all; none while those
    // left waiting do), given back when it answers in time.
    if (!StuckPaths::take(base::systemClock().monotonic() + m_limit))
    {
        errno = EAGAIN;
        return E_REFUSED;
    }
    const std::shared_ptr<Job> job = m_job;
    std::unique_lock<std::mutex> lock(job->mutex);
    job->parent = std::move(parent);
    job->name = name;
    job->path = path;
    job->key = key;
    job->op = op;
    job->listAhead = ahead && !op;
    std::swap(job->entries, entries);  // its storage is reused
    job->pending = true;
    job->done = false;
    if (job->threadWaits) job->toThread.notify_one();
    job->awaitsRequest = true;
    bool cancelled = false;
    if (!await(
            lock, *job, [&] { return job->done; }, cancelled))
    {
        // The thread is on this read, or still on a folder it lists ahead.
        const bool mine = job->current == key;
        lock.unlock();
        retire(!cancelled);
        if (cancelled) base::ThreadImpl::testCancel();
        return mine || again ? E_TIMED_OUT
                             : request(parentFd, name, path, fd, entries, ahead, true, op);
    }
    const bool ok = job->ok;
    const int error = job->error;
    fd = std::move(job->fd);
    std::swap(job->entries, entries);
    lock.unlock();
    errno = error;
    return ok ? E_LISTED : E_FAILED;
}

bool BoundedReader::runListing(int parentFd, const String& name, const String& path,
                               SharedDescriptor& fd, FolderListing& entries)
{
    base::AutoDescriptor opened = parentFd >= 0
                                      ? TOVIKNS2::FileOperations::openSubdirectory(parentFd, name)
                                      : TOVIKNS2::FileOperations::openDirectoryPrivileged(path);
    if (!opened) return false;
    fd = std::make_shared<const base::AutoDescriptor>(std::move(opened));
    return TOVIKNS2::FileOperations::readDirectory(fd->get(), entries, false);
}

void BoundedReader::serve(const std::shared_ptr<Job>& job)
{
    std::unique_lock<std::mutex> lock(job->mutex);
    // The entry to read next (ahead's end: none).
    const auto nextAhead = [&]() -> std::list<Job::Ahead>::iterator
    {
        if (job->full)
        {
            // With the listings kept at their bound, only the one the
            // caller waits for.
            return std::find_if(job->ahead.begin(), job->ahead.end(),
                                [&](const Job::Ahead& a) {
                                    return !a.started && !job->awaitsRequest &&
                                           a.path.toStdString() == job->awaited;
                                });
        }
        auto a = job->unstartedKnown ? job->unstarted : job->ahead.begin();
        while (a != job->ahead.end() && a->started) ++a;
        job->unstarted = a;
        job->unstartedKnown = a != job->ahead.end();
        return a;
    };
    // A caller waiting on a request is woken once it is answered; one
    // waiting on a folder ahead once that is there and a few listings after
    // it too (or nothing more is to be listed now): it then takes them one
    // after another without sleeping in between.
    const auto answerCaller = [&]
    {
        if (!job->callerWaits) return;
        if (job->awaitsRequest)
        {
            if (job->done) job->toCaller.notify_one();
            return;
        }
        bool there = false;
        for (const Job::Ahead& a : job->ahead)
        {
            if (a.path.toStdString() == job->awaited)
            {
                there = a.done;
                break;
            }
        }
        if (there && (job->kept >= AHEAD_BATCH || job->keptEntries >= AHEAD_BATCH_ENTRIES ||
                      job->pending || nextAhead() == job->ahead.end()))
        {
            job->toCaller.notify_one();
        }
    };
    // The subfolders of a folder just listed, on its own file system, to be
    // listed ahead (built without the lock).
    // The entries the caller handed back (Job::used), to be filled again.
    std::list<Job::Ahead> pool;
    // A new entry at the end of out: one from the pool, cleared (the storage
    // of its texts kept), or else a new one.
    const auto fresh = [&pool](std::list<Job::Ahead>& out) -> Job::Ahead&
    {
        if (pool.empty()) return out.emplace_back();
        out.splice(out.end(), pool, pool.begin());
        Job::Ahead& a = out.back();
        if (!a.name.empty()) a.name.erase();
        if (!a.folder.empty()) a.folder.erase();
        a.device = 0;
        a.status = false;
        a.info = base::FileSystem::FileInformation();
        a.lead = LinkLead();
        a.started = false;
        a.done = false;
        a.skipped = false;
        a.ok = false;
        a.error = 0;
        return a;  // parent, fd and entries were let go when it was handed back
    };
    const auto subfolders = [&fresh](const String& folder, base::UInt64 device,
                                     const SharedDescriptor& fd, const FolderListing& entries)
    {
        std::list<Job::Ahead> out;
        for (const TOVIKNS2::FileOperations::DirectoryEntry& e : entries)
        {
            if (e.error == 0 &&
                e.info.type == base::FileSystem::FileInformation::E_FILE_TYPE_SYMLINK)
            {
                Job::Ahead& a = fresh(out);
                joinPathInto(a.path, folder, e.name);
                a.folder = folder;
                a.status = true;
                continue;
            }
            if (e.error != 0 || !e.complete ||
                e.info.type != base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY ||
                e.info.device != device)
            {
                continue;
            }
            Job::Ahead& a = fresh(out);
            a.name.concat(e.name);  // empty: fresh cleared it
            joinPathInto(a.path, folder, e.name);
            a.parent = fd;
            a.device = e.info.device;
        }
        return out;
    };
    for (;;)
    {
        job->threadWaits = true;
        job->toThread.wait(
            lock, [&] { return job->pending || job->leave || nextAhead() != job->ahead.end(); });
        job->threadWaits = false;
        pool.splice(pool.end(), job->used);
        while (pool.size() > MAX_AHEAD) pool.pop_back();
        if (job->leave) return;
        // A request goes first; the folders ahead when there is none.
        const bool asked = job->pending;
        base::AutoDescriptor parent;
        String name;
        String path;
        FolderListing entries;
        std::shared_ptr<const std::function<void()>> op;
        bool listAhead = false;
        bool readsStatus = false;
        base::FileSystem::FileInformation info;
        LinkLead lead;
        String linkFolder;
        base::UInt64 device = 0;
        SharedDescriptor aheadParent;
        if (asked)
        {
            job->pending = false;
            parent = std::move(job->parent);
            name = job->name;
            path = job->path;
            op = std::move(job->op);
            listAhead = job->listAhead;
            job->current = job->key;
            std::swap(entries, job->entries);
        }
        else
        {
            const auto next = nextAhead();
            Job::Ahead& a = *next;
            a.started = true;
            job->serving = next;
            job->servingKnown = true;
            if (StuckPaths::holds(a.path.toStdString()) || !StuckPaths::tryTake())
            {
                // A folder another thread still waits on is not asked once
                // more ahead of the walk (threads would pile up in the
                // kernel, one a walk): the walk asks for it itself.
                a.done = true;
                a.skipped = true;
                answerCaller();
                continue;
            }
            // What is read needs the name and the folder no longer.
            aheadParent = a.parent;
            name = std::move(a.name);
            path = a.path;
            device = a.device;
            readsStatus = a.status;
            linkFolder = std::move(a.folder);
            listAhead = !a.status;
            job->current = a.path.toStdString();
            if (!readsStatus && !job->spares.empty())
            {
                std::swap(entries, job->spares.back());
                job->spares.pop_back();
            }
        }
        job->busy = true;
        lock.unlock();
        SharedDescriptor fd;
        bool ok = true;
        if (op)
        {
            errno = 0;
            (*op)();
        }
        else if (readsStatus)
        {
            int failure = 0;
            readStatus(path, info, ok, failure);
            if (ok && info.type == base::FileSystem::FileInformation::E_FILE_TYPE_DIRECTORY)
            {
                // The walk asks next where it leads: read now, as it
                // would ask it.
                readLead(linkFolder, path, lead);
            }
            errno = failure;
        }
        else
        {
            // Without a descriptor of the parent (none to be had), by its path.
            ok = runListing(aheadParent ? aheadParent->get() : parent.get(), name, path, fd,
                            entries);
        }
        const int error = errno;
        parent.reset();
        aheadParent.reset();
        op.reset();
        std::list<Job::Ahead> below;
        if (ok && listAhead && fd)
        {
            struct stat st;
            if (asked) device = ::fstat(fd->get(), &st) == 0 ? st.st_dev : 0;
            if (device != 0) below = subfolders(path, device, fd, entries);
        }
        takeLock(lock);
        job->busy = false;
        if (job->abandoned)
        {
            // Answered at last: its path may be asked again.
            StuckPaths::answered(job->current);
            return;
        }
        StuckPaths::giveBack();
        if (job->leave) return;
        // Its subfolders go right after it: the walk goes down into them
        // before it goes on with its siblings.
        auto at = job->ahead.begin();
        bool place = asked;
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
            // Kept unless the walk has gone past it meanwhile (handBack then
            // forgot it).
            if (job->servingKnown && job->serving->started && !job->serving->done)
            {
                at = job->serving;
                job->servingKnown = false;
                at->fd = std::move(fd);
                if (readsStatus)
                {
                    at->info = info;
                    at->lead = std::move(lead);
                }
                else
                    std::swap(at->entries, entries);
                at->ok = ok;
                at->error = error;
                at->done = true;
                ++job->kept;
                job->keptEntries += at->entries.size();
                if (job->kept >= MAX_AHEAD || job->keptEntries >= MAX_AHEAD_ENTRIES)
                {
                    job->full = true;
                }
                ++at;
                place = true;
            }
        }
        if (place && !below.empty() && job->ahead.size() < MAX_NAMED_AHEAD)
        {
            const std::size_t room = MAX_NAMED_AHEAD - job->ahead.size();
            if (below.size() > room)
            {
                below.erase(std::next(below.begin(), static_cast<std::ptrdiff_t>(room)),
                            below.end());
            }
            // Its subfolders come after every entry started so far, but a
            // request's go first: the first not started is looked for anew.
            if (asked) job->unstartedKnown = false;
            job->ahead.splice(at, below);
        }
        answerCaller();
    }
}

bool BoundedReader::startThread()
{
    auto job = std::make_shared<Job>();
    try
    {
        m_thread = std::thread([job] { serve(job); });
    }
    catch (const std::system_error&)
    {
        return false;
    }
    m_job = job;
    return true;
}

void BoundedReader::retire(bool abandon)
{
    if (!m_job) return;
    bool busy = false;
    {
        const std::lock_guard<std::mutex> lock(m_job->mutex);
        busy = m_job->busy;
        if (busy)
        {
            // Whether given up or never waited for (a folder listed ahead
            // when the walk ended), the thread may be in the kernel for
            // good: its path is left waiting and the thread counted until
            // it answers.
            m_job->abandoned = true;
            StuckPaths::leave(m_job->current, abandon);
        }
        if (m_job->pending)
        {
            // Its place was taken for a read the thread never started.
            m_job->pending = false;
            StuckPaths::giveBack();
        }
        m_job->leave = true;
        m_job->toThread.notify_one();
    }
    m_job.reset();
    if (busy)
        m_thread.detach();
    else
        m_thread.join();  // it ends at once
}

}  // namespace OrvaneKovo

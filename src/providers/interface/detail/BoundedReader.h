// BoundedReader.h - every wait of the plug-in on a file system that a
// policy, a rule or a package names, each bounded in time.
//
// Provides: BoundedReader, which runs one read at a time (a folder's
// listing, a status, an open, a statfs, a removal) on a thread of its own
// and waits for it at most a time limit (FOLDER_LISTING_TIMEOUT_KEY,
// FOLDER_LISTING_TIMEOUT_SECONDS by default); the paths left waiting: those
// whose read was given up (or was still out when its reader went) and has
// not answered yet, which no reader of the plug-in asks again until they
// do; and the bound on the threads so left in the kernel
// (MAX_THREADS_LEFT, counted with the process's other reads of file systems
// in TOVIKNS2::StuckPaths: a place taken before each read, given back when
// it answers in time), past which every new read is refused at once,
// logged, naming its path. A read cancelled by its caller leaves its path
// asked again until it has been out for the limit (it is not given up). Used by the walk of
// findMatchingFiles (DirectoryWalk.cpp, FileSearch.cpp), which lists folders ahead, and through
// ofThisThread and boundedRead by the file collection (its copies, its work folder), the filters'
// skip-file checks and the package cache (PackageCache.cpp, PackageHash.cpp, PackageDownload.cpp).
//
//   const base::FileSystem::FileInformation info =
//       boundedRead(path, [path] { return TOVIKNS2::FileUtils::statFilePrivileged(path); });
//
// Thread-safety: a reader belongs to one thread (a walk's, or the calling
// thread's: ofThisThread); its reading thread shares only its job (guarded
// by the job's mutex) and the paths left waiting (guarded by their own
// mutex) with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/BaseExceptions.h"
#include "base/Types.h"
#include "detail/FolderListing.h"
#include "tovikcommon/StuckPaths.h"

namespace OrvaneKovo
{

// An open folder that the walk and the reader's thread share: the walk
// walks it, the thread lists its subfolders ahead relative to it, and it is
// closed once neither needs it (no second descriptor per folder).
using SharedDescriptor = std::shared_ptr<const base::AutoDescriptor>;

// Runs reads of a file system on a thread of its own, each waited for at
// most a time limit: a file system that stops answering (a network server
// gone away) costs the caller that read, not its call. A read given up
// leaves its thread to end by itself (the next read gets a new one); until
// it has, its path is not asked again, by any reader. At most
// MAX_THREADS_LEFT threads are left so: past that, a read is refused at
// once. The walk's reader lists folders ahead of the walk, in the order the
// walk goes down (each folder's subfolders on its own file system right
// after it, before its later siblings), so that the walk mostly takes a
// listing that is there instead of waking the thread and sleeping until it
// answers; each side wakes the other only when it waits, and the walk, once
// it waits, is woken when a few listings are there for it. A folder left
// waiting is never listed ahead.
class BoundedReader
{
public:
    enum Outcome
    {
        E_LISTED,     // done (for run: op ran to its end)
        E_FAILED,     // it cannot be opened or read (errno of the open or read)
        E_TIMED_OUT,  // no answer within the limit: given up now
        E_STUCK,      // an earlier read of it has not answered yet
        E_REFUSED     // not started: MAX_THREADS_LEFT threads are left waiting, or no thread
    };

    explicit BoundedReader(std::chrono::milliseconds limit) : m_limit(limit) {}
    ~BoundedReader() { retire(false); }
    BoundedReader(const BoundedReader&) = delete;
    BoundedReader& operator=(const BoundedReader&) = delete;

    // At most this many folders listed ahead (each held open), holding at
    // most MAX_AHEAD_ENTRIES entries in all, are kept until asked for; the
    // thread goes on listing ahead once the walk has taken half of them (and
    // half of their entries).
    static constexpr std::size_t MAX_AHEAD = 128;
    static constexpr std::size_t MAX_AHEAD_ENTRIES = 65536;
    // A caller that waits is woken once this many listings (or this many
    // entries) are there for it.
    static constexpr std::size_t AHEAD_BATCH = 64;
    static constexpr std::size_t AHEAD_BATCH_ENTRIES = 16384;
    // The storage of a listing taken is given back to the thread (at most
    // MAX_AHEAD of them: as many as it lists ahead before it waits, so that
    // the listings it fills again after a wait are all reused) only when it
    // holds at most this many entries: a large folder's is freed.
    static constexpr std::size_t MAX_SPARE_ENTRIES = 512;
    // At most this many folders are named to be listed ahead.
    static constexpr std::size_t MAX_NAMED_AHEAD = 4096;
    // At most this many threads are left waiting in file systems that do not
    // answer, in the whole process.
    // (The process's one record: TOVIKNS2::StuckPaths, whose places each
    // read takes before it starts.)
    static constexpr std::size_t MAX_THREADS_LEFT = TOVIKNS2::StuckPaths::MAX_THREADS_LEFT;

    // The folder name inside parentFd (never through a link) when parentFd
    // is 0 or more, else the folder path (openDirectoryPrivileged), opened
    // into fd and listed into entries. A stop request of the calling thread
    // (testCancel) ends the wait and throws. ahead: the walk goes down into
    // this folder next; the thread lists its subfolders on the same file
    // system ahead, and theirs (each bounded as a request is), and a later
    // call for one takes its listing without a hand-off. A request always
    // goes before the listings ahead; one that waits behind a listing ahead
    // that does not answer is asked again of a new thread, and the folder
    // that does not answer is the one given up.
    Outcome list(int parentFd, const base::String& name, const base::String& path,
                 SharedDescriptor& fd, FolderListing& entries, bool ahead = false);

    // Where a link to a folder leads, read ahead with its status: whether
    // TOVIKNS2::FileUtils::linkIsAcceptableForRecursion takes it (from the
    // folder holding it) and, if so, its real path
    // (TOVIKNS2::PrivilegedFileSystem::realPath); failure: what those threw.
    struct LinkLead
    {
        bool read = false;  // false: not read ahead, the caller reads it itself
        bool acceptable = false;
        base::String real;
        std::exception_ptr failure;
    };

    // status: the status of what path leads to (links followed, as
    // TOVIKNS2::FileUtils::statFilePrivileged reads it) into info; the
    // thread reads it ahead for the links of a folder it lists ahead (the
    // walk asks where each leads), and for a link to a folder also into
    // lead (when given). E_FAILED with errno when it cannot be read; else as
    // run.
    Outcome status(const base::String& path, base::FileSystem::FileInformation& info,
                   LinkLead* lead = nullptr);

    // run: op, a read of path, on the reader's thread, waited for as a
    // listing is (E_LISTED once it ran; op reports its own failure). op owns
    // what it uses (captured by value): a read given up ends after its
    // caller has gone on. A timeout, a path left waiting and a refusal are
    // logged (error), naming the path.
    Outcome run(const base::String& path, std::function<void()> op);

    // The time limit of wexcm.conf (also published as the process's bound
    // of one read, TOVIKNS2::StuckPaths::setBound).
    static std::chrono::milliseconds configuredLimit();
    // The reader of the calling thread, kept from call to call, its limit
    // the configured one as read now.
    static BoundedReader& ofThisThread();
    // Why path was not read, for an outcome other than E_LISTED and
    // E_FAILED: the text of the log line and of the error.
    base::String whyNotRead(Outcome outcome, const base::String& path) const;
    // How many threads are left waiting now (the tests').
    static std::size_t threadsLeft();

private:
    struct Job
    {
        std::mutex mutex;
        std::condition_variable toThread;  // a request, a leave, room for listings ahead
        std::condition_variable toCaller;  // an answer
        bool threadWaits = false;          // the thread sleeps on toThread
        bool callerWaits = false;          // the caller sleeps on toCaller
        bool pending = false;              // a request waits for the thread
        bool done = false;                 // its answer is there
        bool leave = false;                // the thread ends after its current request
        bool abandoned = false;  // the thread was let go while busy: its path is left waiting
        base::AutoDescriptor parent;
        base::String name;
        base::String path;
        std::string key;
        bool listAhead = false;  // the request's subfolders are listed ahead
        std::shared_ptr<const std::function<void()>> op;  // a request of run
        SharedDescriptor fd;
        FolderListing entries;
        bool ok = false;
        int error = 0;
        // What the thread reads now (a request's key or one listed ahead)
        // while busy.
        std::string current;
        bool busy = false;
        // Storage for the next listings ahead: what the caller's listings
        // held before it took those listed ahead, and those it dropped,
        // given back (handBack) so that the
        // thread writes over the names it allocated (no allocation, and no
        // free on the other thread, per entry).
        std::vector<FolderListing> spares;
        // The folders to list ahead (and the links to read where they lead), in
        // the order the walk asks for them (a list: a folder's subfolders go in
        // after it without moving the ones behind them).
        struct Ahead
        {
            base::String name;
            base::String path;
            SharedDescriptor parent;  // the open folder holding it
            base::UInt64 device = 0;
            bool status = false;  // a link's: the status of what it leads to, not a listing
            base::String folder;  // a link's: the folder holding it
            base::FileSystem::FileInformation info;
            LinkLead lead;  // a link's to a folder
            bool started = false;
            bool done = false;
            bool skipped = false;  // left waiting (or past the bound): asked as a request
            bool ok = false;
            int error = 0;
            SharedDescriptor fd;
            FolderListing entries;
        };
        std::list<Ahead> ahead;
        // The entries the caller is done with (at most AHEAD_BATCH), handed
        // back for the thread to fill again: their paths' storage and their
        // listings' are reused, and freed, if at all, by the thread that
        // allocated them.
        std::list<Ahead> used;
        // The entry of ahead the thread reads now, and the first one it has
        // not started (every one before it has been), each while known:
        // handBack forgets the one it takes out of ahead. They spare the
        // thread a walk through the listings kept for every one it reads.
        std::list<Ahead>::iterator serving;
        bool servingKnown = false;
        std::list<Ahead>::iterator unstarted;
        bool unstartedKnown = false;
        std::size_t kept = 0;         // listed ahead and not taken
        std::size_t keptEntries = 0;  // the entries of those
        // kept reached MAX_AHEAD (or keptEntries MAX_AHEAD_ENTRIES): nothing
        // more until half are taken
        bool full = false;
        // What the caller waits for: the request's answer, or the folder
        // ahead of this key.
        bool awaitsRequest = false;
        std::string awaited;
    };

    // Waits (job's mutex held by lock) until ready() holds, at most the
    // limit: false when the limit passed or a stop request came (cancelled
    // then set).
    template <class Ready>
    bool await(std::unique_lock<std::mutex>& lock, Job& job, Ready ready, bool& cancelled) const;
    // The request path of list and run.
    Outcome request(int parentFd, const base::String& name, const base::String& path,
                    SharedDescriptor& fd, FolderListing& entries, bool ahead, bool again,
                    const std::shared_ptr<const std::function<void()>>& op);
    // The entries [first, last) of job.ahead, which the caller is done
    // with, go to job.used (their descriptors let go now); those past its
    // bound are freed.
    static void handBack(Job& job, std::list<Job::Ahead>::iterator first,
                         std::list<Job::Ahead>::iterator last);
    // The caller took or dropped count listings ahead holding entries
    // entries: the thread lists on when half of the kept ones are taken.
    static void tookAhead(Job& job, std::size_t count, std::size_t entries);
    // The caller asks for the listing ahead AT (job's mutex held by lock):
    // the ones before it, which the walk did not ask for, are dropped and
    // the thread told it waits for KEY; then waits as await does, the
    // listing at the front once it returns true.
    bool awaitAhead(std::unique_lock<std::mutex>& lock, Job& job,
                    const std::list<Job::Ahead>::iterator& at, const std::string& key,
                    bool& cancelled) const;

    static void readStatus(const base::String& path, base::FileSystem::FileInformation& info,
                           bool& ok, int& error);
    static void readLead(const base::String& folder, const base::String& path, LinkLead& lead);
    static bool runListing(int parentFd, const base::String& name, const base::String& path,
                           SharedDescriptor& fd, FolderListing& entries);
    static void serve(const std::shared_ptr<Job>& job);
    bool startThread();

    // Lets the thread go: at once when it is idle (and waits for its end),
    // else after its current read, whose path is then left waiting until it answers: when
    // abandoning it (a read waited for did not answer) as given up, and
    // else (a folder listed ahead that the walk never asked for when it
    // ended) as out, which a later request still asks (a new thread) until
    // it has been out for the limit.
    void retire(bool abandon);

    std::chrono::milliseconds m_limit;
    std::shared_ptr<Job> m_job;
    // Its thread: joined when it is let go idle (its code is the plug-in's,
    // which may be unloaded once the reader's owner has gone), detached
    // when it is left waiting.
    std::thread m_thread;
};

// How long one read of a file system may take (seconds).
inline constexpr const char* FOLDER_LISTING_TIMEOUT_KEY = TOVIKNS2::FILE_SYSTEM_BOUND_KEY;
inline constexpr base::Int64 FOLDER_LISTING_TIMEOUT_SECONDS = TOVIKNS2::FILE_SYSTEM_BOUND_SECONDS;

// boundedRead: the value of op() (a read of path; op owns what it uses)
// through reader, by default the calling thread's. Throws
// base::FileSystemException with whyNotRead's text when it was not read in
// time, is left waiting or was refused (logged by run), and passes on what
// op throws.
template <class Op>
auto boundedRead(BoundedReader& reader, const base::String& path, Op op) -> decltype(op())
{
    using T = decltype(op());
    struct Answer
    {
        std::optional<T> value;
        std::exception_ptr failure;
    };
    const auto answer = std::make_shared<Answer>();
    const BoundedReader::Outcome outcome = reader.run(path,
                                                      [answer, op]
                                                      {
                                                          try
                                                          {
                                                              answer->value.emplace(op());
                                                          }
                                                          catch (...)
                                                          {
                                                              answer->failure =
                                                                  std::current_exception();
                                                          }
                                                      });
    if (outcome != BoundedReader::E_LISTED)
    {
        BASE_THROW(base::FileSystemException, reader.whyNotRead(outcome, path).c_str());
    }
    if (answer->failure) std::rethrow_exception(answer->failure);
    return std::move(*answer->value);
}
template <class Op>
auto boundedRead(const base::String& path, Op op) -> decltype(op())
{
    return boundedRead(BoundedReader::ofThisThread(), path, std::move(op));
}

}  // namespace OrvaneKovo

// BoundedFolderLister.h - folder listings of the walk, each bounded in time.
//
// Provides: BoundedFolderLister, which opens and lists one folder at a time
// on a thread of its own and waits for it at most a time limit
// (FOLDER_LISTING_TIMEOUT_KEY, FOLDER_LISTING_TIMEOUT_SECONDS by default),
// and the stuck folders: the folders whose listing was given up and has not
// answered yet, which no walk of the plug-in asks again until they do. Used
// by the walk of findMatchingFiles (DirectoryWalk.cpp, FileSearch.cpp).
// Thread-safety: a lister belongs to one walk (one thread); its listing
// thread shares only its job (guarded by the job's mutex) and the stuck
// folders (guarded by their own mutex) with it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FileSearch.h"
#include "base/AutoDescriptor.h"
#include "base/Types.h"

namespace OrvaneKovo::FileSearchDetail
{

// Opens and lists folders on a thread of its own, each listing waited for
// at most a time limit: a file system that stops answering (a network
// server gone away) costs the walk that folder, not the walk. A listing
// given up leaves its thread to end by itself (the next listing gets a new
// one); until it has, its folder is not asked again, by any walk. The
// thread lists a few sibling folders ahead of the walk, so that the walk
// mostly takes a listing that is there instead of waking the thread and
// sleeping until it answers (two switches between the threads a folder).
class BoundedFolderLister
{
public:
    enum Outcome
    {
        E_LISTED,
        E_FAILED,     // it cannot be opened or read (errno of the open or read)
        E_TIMED_OUT,  // no answer within the limit: given up now
        E_STUCK       // an earlier listing of it has not answered yet
    };

    explicit BoundedFolderLister(std::chrono::milliseconds limit) : m_limit(limit) {}
    ~BoundedFolderLister() { retire(false); }
    BoundedFolderLister(const BoundedFolderLister&) = delete;
    BoundedFolderLister& operator=(const BoundedFolderLister&) = delete;

    // A folder inside the same parent that the walk is likely to ask for
    // next: its name there and its path.
    struct Next
    {
        base::String name;
        base::String path;
    };
    // At most this many folders are listed ahead and kept until asked for.
    static constexpr std::size_t MAX_AHEAD = 8;

    // The folder name inside parentFd (never through a link) when parentFd
    // is 0 or more, else the folder path (openDirectoryPrivileged), opened
    // into fd and listed into entries. A stop request of the calling thread
    // (testCancel) ends the wait and throws. next (parentFd 0 or more): the
    // folders of the same parent the walk will likely ask for after this
    // one, in order; when none is kept ahead, the thread lists them after
    // this one (each bounded as a request is), and a later call for one
    // takes its listing without a hand-off. A request always goes before
    // the listings ahead; one that waits behind a listing ahead that does
    // not answer is asked again of a new thread, and the folder that does
    // not answer is the one given up.
    Outcome list(int parentFd, const base::String& name, const base::String& path,
                 base::AutoDescriptor& fd, FolderListing& entries,
                 const std::vector<Next>* next = nullptr);

    // Whether a call with next would have them listed ahead now (none is
    // kept ahead): the caller need not name them otherwise.
    bool takesFoldersAhead() const;

private:
    struct Job
    {
        std::mutex mutex;
        std::condition_variable wake;
        bool pending = false;    // a request waits for the thread
        bool done = false;       // its answer is there
        bool leave = false;      // the thread ends after its current request
        bool abandoned = false;  // the walk gave the current request up
        base::AutoDescriptor parent;
        base::String name;
        base::String path;
        std::string key;
        base::AutoDescriptor fd;
        FolderListing entries;
        bool ok = false;
        int error = 0;
        // What the thread lists now (a request's key or one listed ahead)
        // while busy.
        std::string current;
        bool busy = false;
        FolderListing spare;  // storage for the next listing ahead
        // The folders listed ahead, in order, inside aheadParent.
        struct Ahead
        {
            base::String name;
            base::String path;
            std::string key;
            bool started = false;
            bool done = false;
            bool ok = false;
            int error = 0;
            base::AutoDescriptor fd;
            FolderListing entries;
        };
        base::AutoDescriptor aheadParent;
        std::deque<Ahead> ahead;
    };

    // Waits (job's mutex held by lock) until ready() holds, at most the
    // limit: false when the limit passed or a stop request came (cancelled
    // then set).
    template <class Ready>
    bool await(std::unique_lock<std::mutex>& lock, Job& job, Ready ready, bool& cancelled) const;
    // The request path of list.
    Outcome request(int parentFd, const base::String& name, const base::String& path,
                    base::AutoDescriptor& fd, FolderListing& entries, const std::vector<Next>* next,
                    bool again);

    static bool runListing(int parentFd, const base::String& name, const base::String& path,
                           base::AutoDescriptor& fd, FolderListing& entries);
    static void serve(const std::shared_ptr<Job>& job);
    bool startThread();

    // Lets the thread go: at once when it is idle, else after its current
    // listing; when abandoning it (a listing waited for did not answer),
    // that listing's folder is among the stuck ones until it answers. A
    // folder listed ahead that no one waits for any more is not: a later
    // walk asks it again (and gives it up in its own time if it hangs).
    void retire(bool abandon);

    std::chrono::milliseconds m_limit;
    std::shared_ptr<Job> m_job;
};

// How long one folder listing of the walk may take (seconds).
inline constexpr const char* FOLDER_LISTING_TIMEOUT_KEY = "wexcm.folder_listing_timeout";
inline constexpr base::Int64 FOLDER_LISTING_TIMEOUT_SECONDS = 60;

}  // namespace OrvaneKovo::FileSearchDetail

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
#include <memory>
#include <mutex>
#include <string>

#include "FileSearch.h"
#include "base/AutoDescriptor.h"
#include "base/Types.h"

namespace OrvaneKovo::FileSearchDetail
{

// Opens and lists folders on a thread of its own, each listing waited for
// at most a time limit: a file system that stops answering (a network
// server gone away) costs the walk that folder, not the walk. A listing
// given up leaves its thread to end by itself (the next listing gets a new
// one); until it has, its folder is not asked again, by any walk.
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

    // The folder name inside parentFd (never through a link) when parentFd
    // is 0 or more, else the folder path (openDirectoryPrivileged), opened
    // into fd and listed into entries. A stop request of the calling thread
    // (testCancel) ends the wait and throws.
    Outcome list(int parentFd, const base::String& name, const base::String& path,
                 base::AutoDescriptor& fd, FolderListing& entries);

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
    };

    static bool runListing(int parentFd, const base::String& name, const base::String& path,
                           base::AutoDescriptor& fd, FolderListing& entries);
    static void serve(const std::shared_ptr<Job>& job);
    bool startThread();

    // Lets the thread go: after its current request when abandoning it
    // (its folder is among the stuck ones until it answers), else at once.
    void retire(bool abandon);

    std::chrono::milliseconds m_limit;
    std::shared_ptr<Job> m_job;
};

// How long one folder listing of the walk may take (seconds).
inline constexpr const char* FOLDER_LISTING_TIMEOUT_KEY = "wexcm.folder_listing_timeout";
inline constexpr base::Int64 FOLDER_LISTING_TIMEOUT_SECONDS = 60;

}  // namespace OrvaneKovo::FileSearchDetail

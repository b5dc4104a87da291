// StuckPaths.h - the one record, process-wide, of the reads of file systems
// that may never answer (a hard-mounted network file system whose server
// went away), and the bounded call every such read of a fixed path goes
// through.
//
// Provides: StuckPaths, the places for threads that read a file system
// (taken before a read starts, given back when it answers in time, kept
// while a read given up has not answered: at most MAX_THREADS_LEFT in the
// process), the paths left waiting (given up, or out when their caller
// went) with the time since, and the bound of one read (the configuration's
// FILE_SYSTEM_BOUND_KEY, published by the code that reads the configuration
// through setBound or read through the source setBoundSource names,
// FILE_SYSTEM_BOUND_SECONDS until then). boundedCall runs
// one read on a thread of its own under those rules; the plug-in's bounded
// reader (listings ahead of a walk) and the logical disks' statvfs keep
// their own threads and use the record directly.
//
//   const struct stat st = TOVIKNS2::boundedCall(path, [path] { return statOf(path); });
//
// Error mode: boundedCall throws base::FileSystemException with
// StuckPaths::whyNot's text (logged at error under "tovik.stuckpaths") when
// the read did not answer within the bound, its path has not answered
// since an earlier one was given up, or no place was left; what op throws
// passes on. A stop request of the calling thread ends its wait
// (base::ThreadImpl::testCancel throws).
// Thread-safety: every function may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/BaseExceptions.h"
#include "base/String.h"
#include "base/Types.h"
#include "tovikcommon/Export.h"

namespace TOVIKNS2
{
// How long one read of a file system may take (seconds), in wexcm.conf.
inline constexpr const char* FILE_SYSTEM_BOUND_KEY = "wexcm.folder_listing_timeout";
inline constexpr base::Int64 FILE_SYSTEM_BOUND_SECONDS = 60;

class TOVIKCOMMON_API StuckPaths
{
public:
    // Reads out at once (under way, or given up and not answered yet) in the
    // whole process.
    static constexpr std::size_t MAX_THREADS_LEFT = 16;

    enum Outcome
    {
        E_READ,       // op ran to its end (it reports its own failure)
        E_TIMED_OUT,  // no answer within the bound: given up now
        E_STUCK,      // an earlier read of the path was given up and has not answered yet
        E_REFUSED     // not started: MAX_THREADS_LEFT reads are left waiting, or no thread
    };

    // take: a place for one read, taken before it starts. Waits (at most
    // until until, and ended by a stop request of the calling thread, which
    // gives the place up and throws) while every place is held by a read
    // still under way; false at once when MAX_THREADS_LEFT are held by reads
    // given up, and when the wait runs out. tryTake: the same without a
    // wait.
    static bool take(std::chrono::steady_clock::time_point until);
    static bool tryTake();
    // giveBack: the read of a place taken answered in time.
    static void giveBack();
    // leave: the read of a place taken is let go while it still waits on
    // key: given up (givenUp: not asked again until it answers), or out
    // when its caller went (cancelled): asked again until it has been out
    // for the bound. Its place stays taken until answered(key).
    static void leave(const std::string& key, bool givenUp);
    // answered: a read let go answered at last; its place is given back.
    static void answered(const std::string& key);

    // Whether a read of key is not asked now (given up, or out for limit):
    // for how long then.
    static std::optional<std::chrono::seconds> blocks(const std::string& key,
                                                      std::chrono::milliseconds limit);
    // Whether a read of key is left waiting at all.
    static bool holds(const std::string& key);
    // Whether a new read would be refused at once (MAX_THREADS_LEFT left).
    static bool full();
    // How many reads are let go and still waiting; how many places are
    // taken (reads under way with them).
    static std::size_t threadsLeft();
    static std::size_t placesTaken();

    // The bound of one read: what the configuration says, asked of the
    // source that reads it (setBoundSource; at most once a second), else
    // what it said when it was last published (setBound),
    // FILE_SYSTEM_BOUND_SECONDS until then.
    static std::chrono::milliseconds bound();
    static void setBound(std::chrono::milliseconds limit);
    // The reader of the configured bound, set by the code that loads the
    // configuration (a plug-in, which takes it away again as it is
    // unloaded: clearBoundSource of the same function).
    using BoundSource = std::chrono::milliseconds (*)();
    static void setBoundSource(BoundSource source);
    static void clearBoundSource(BoundSource source);

    // The text of the error and the log line for an outcome other than
    // E_READ: path, the bound (E_TIMED_OUT), for how long it has not
    // answered (E_STUCK), the reads left (E_REFUSED).
    static base::String whyNot(Outcome outcome, const base::String& path,
                               std::chrono::milliseconds limit,
                               std::chrono::seconds stuckFor = std::chrono::seconds(0));

    // run: op (a read of path; it owns what it uses: a read given up ends
    // after its caller has gone on) on a thread of its own, waited for at
    // most limit; refused or answered at once as above. An outcome other
    // than E_READ is logged (error), naming the path.
    static Outcome run(const base::String& path, std::chrono::milliseconds limit,
                       std::function<void()> op, base::String* why = nullptr);
};

// boundedCall: the value of op() (a read of path), run by StuckPaths::run
// within the published bound. Throws base::FileSystemException with the
// reason when it was not read; passes on what op throws.
template <class Op>
auto boundedCall(const base::String& path, Op op) -> decltype(op())
{
    using T = decltype(op());
    struct Answer
    {
        std::optional<T> value;
        std::exception_ptr failure;
    };
    const auto answer = std::make_shared<Answer>();
    base::String why;
    const StuckPaths::Outcome outcome = StuckPaths::run(
        path, StuckPaths::bound(),
        [answer, op]
        {
            try
            {
                answer->value.emplace(op());
            }
            catch (...)
            {
                answer->failure = std::current_exception();
            }
        },
        &why);
    if (outcome != StuckPaths::E_READ) BASE_THROW(base::FileSystemException, why.c_str());
    if (answer->failure) std::rethrow_exception(answer->failure);
    return std::move(*answer->value);
}
}  // namespace TOVIKNS2

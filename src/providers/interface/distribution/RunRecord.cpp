// RunRecord.cpp - the record of a program's runs and of a package folder's
// writer, held for as long as the run or the writer lasts (RunRecord.h).
#include "distribution/RunRecord.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/Clock.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/ThreadImpl.h"
#include "client-common/DistributionRunRecord.h"
#include "distribution/DistributionExceptions.h"
#include "distribution/DistributionLog.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
using distribution::detail::debug;
using distribution::detail::logError;
using distribution::detail::swdLogger;
using distribution::detail::text;
}  // namespace

namespace
{
// Makes every missing folder of path (mode 0700); SWDException when one
// cannot be made.
void makeRunRecordFolders(const String& path)
{
    // Builds the path piece by piece: "/a/b" tries "/a", then "/a/b". A folder that exists
    // already, or that another process makes in the meantime, gives EEXIST and is accepted.
    String running;
    for (const String& piece : path.tokenize("/"))
    {
        running += "/" + piece;
        if (::mkdir(running.c_str(), 0700) != 0 && errno != EEXIST)
        {
            const int err = errno;
            BASE_THROW(SWDException, Format("Cannot make the folder %1 of the run records: %2",
                                            running, std::strerror(err)));
        }
    }
}

// The status line of the record (what follows it is its key).
String readRunRecord(int fd)
{
    // Reads at offset 0 whatever the descriptor's position, and no further than the fixed width,
    // so the key behind the line stays out. An empty file and a failed read both give an empty
    // text. The buffer has no terminator, hence the explicit length.
    char buffer[RUN_RECORD_WIDTH];
    ssize_t n = -1;
    do
    {
        n = ::pread(fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? String(buffer, static_cast<std::size_t>(n)) : String();
}

// Waits for the process pid to end, at most timeoutMs; false when it
// cannot be watched (then the caller looks again later).
bool waitForRunProcess(pid_t pid, int timeoutMs)
{
    // A pidfd becomes readable when its process ends and, unlike waitpid, also works for a process
    // that is not a child of this one. True is returned after a timeout too, so callers must check
    // for themselves whether the process has ended.
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
    {
        // The short sleep keeps the callers' loops from spinning when no pidfd can be had: a wait
        // of 1000 ms becomes 200, one of 100 stays 100.
        base::getClock().sleep(
            base::Time::TimeDuration::milliseconds(timeoutMs < 200 ? timeoutMs : 200));
        return false;
    }
    struct pollfd p
    {
    };
    p.fd = fd;
    p.events = POLLIN;
    (void)::poll(&p, 1, timeoutMs);
    ::close(fd);
    return true;
}
}  // namespace

// Closing the descriptor also gives up its flock. When the constructor of RunRecord throws, the
// destructor of RunRecord does not run but those of its finished members do, which is why the
// descriptor has an owner of its own.
RunRecord::OwnedDescriptor::~OwnedDescriptor()
{
    if (fd >= 0) ::close(fd);
}

String RunRecord::recordPath(Kind kind, const String& key)
{
    return distributionRecordPath(kind == E_PROGRAM, key);
}

// Makes the folders, opens the record, takes its exclusive lock and only then reads it, so the
// state found cannot be that of another holder about to change it. The lock lasts as long as the
// object. With E_TRY a record held elsewhere is no error: the object is left with descriptor -1
// and nothing read. O_CLOEXEC keeps the descriptor out of programs started later, which would
// otherwise hold the lock on.
RunRecord::RunRecord(Kind kind, const String& key, Mode mode)
    : m_path(recordPath(kind, key)), m_section(distributionRecordKeySection(key))
{
    // A key's parts are separated by newlines; messages show them with slashes, so "a\nb\nc" reads
    // a/b/c.
    for (std::size_t i = 0; i < key.length(); ++i) m_name += key[i] == '\n' ? '/' : key[i];
    makeRunRecordFolders(m_path.substring(0, m_path.lastIndexOf('/')));
    // Owned before anything can throw: a failure below releases the lock.
    m_fd.fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_fd.fd < 0)
    {
        const int err = errno;
        BASE_THROW(SWDException,
                   Format("Cannot open the run record %1: %2", m_path, std::strerror(err)));
    }
    const char* what = kind == E_PROGRAM ? "program" : "package folder";
    while (::flock(m_fd.fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EWOULDBLOCK && mode == E_TRY)
        {
            ::close(m_fd.fd);
            // Without the -1 the owner would close the same number again, which by then may belong
            // to another file.
            m_fd.fd = -1;
            return;
        }
        if (err != EWOULDBLOCK || m_waited)
        {
            BASE_THROW(SWDException,
                       Format("Cannot lock the run record %1: %2", m_path, std::strerror(err)));
        }
        m_waited = true;
        BASE_LOG_INFO(swdLogger(), String(distribution::detail::PREFIX) +
                                       Format("Another run of the %1 \"%2\" is in progress; "
                                              "waiting for its end",
                                              what, key)
                                           .toString());
        // Looked at a few times a second, never in a blocking flock: the
        // call's cancel (its client went, or a stop) ends the wait, and the
        // descriptor is closed by its owner on the way out.
        while (::flock(m_fd.fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                const int failed = errno;
                BASE_THROW(SWDException, Format("Cannot lock the run record %1: %2", m_path,
                                                std::strerror(failed)));
            }
            base::systemClock().sleep(base::Time::TimeDuration::milliseconds(100));
            base::ThreadImpl::testCancel();
            throwIfGivenUp(Format("the other run of the %1 \"%2\"", what, m_name).toString());
        }
        break;
    }
    struct stat st
    {
    };
    // Tested under the lock, so of two processes that create the record together only one finds it
    // empty. A record with contents is left as it is, since it may tell of an unfinished run.
    if (::fstat(m_fd.fd, &st) == 0 && st.st_size == 0)
    {
        // A new record: its key goes in with its first line.
        writeLine("idle 0", false);
    }
    readFound();
}

// Brings m_found up to date with the file, which the program's wrapper writes to as well.
void RunRecord::readFound()
{
    const String text = readRunRecord(m_fd.fd);
    m_found = parseDistributionRunLine(text);
    if (m_found.unfinished())
    {
        String shown = text;
        shown.trim();
        debug(Format("The run record %1 holds an unfinished run: \"%2\"", m_path, shown));
    }
}

RunRecord::~RunRecord() = default;

// Judges by the line last read into m_found, not by the file. A stage of "run" alone is not
// enough: it remains when the process died without writing its end.
bool RunRecord::programRunning() const
{
    return m_found.stageIs("run") && distributionRunProcessAlive(m_found, m_path);
}

// The limit in the record goes before the fallback. With a recorded limit of 0 and a fallback of
// 7200, a program that has run 7199 seconds is left alone and one at 7200 is ended. No limit, or a
// running time that is not known, also leaves it alone. True means that the program was past its
// limit and its ending was carried through to the last wait.
bool RunRecord::endProgramPastLimit(int fallbackSeconds)
{
    if (!programRunning()) return false;
    const int limit = m_found.limit > 0 ? m_found.limit : fallbackSeconds;
    const base::Int64 ran = distributionRunSeconds(m_found);
    if (limit <= 0 || ran < 0 || ran < limit) return false;
    logError(
        Format("The program of the run record %1 (process group %2) outlived the object "
               "manager that started it and its time limit of %3 seconds: it is ended",
               m_path, m_found.pid, limit));
    // The negative pid addresses the whole process group, so what the program started in that
    // group is signalled too.
    const DistributionRunLine ended = m_found;
    // Each signal only to the wrapper the record names, looked at just
    // before it is sent.
    if (distributionRunProcessAlive(ended, m_path)) (void)::kill(-ended.pid, SIGTERM);
    // Up to 50 waits of 100 ms give the group about 5 seconds to end by itself before SIGKILL, and
    // about 5 more after it; both loops stop as soon as the process is gone.
    for (int i = 0; i < 50 && distributionRunProcessAlive(ended, m_path); ++i)
        (void)waitForRunProcess(ended.pid, 100);
    if (distributionRunProcessAlive(ended, m_path)) (void)::kill(-ended.pid, SIGKILL);
    for (int i = 0; i < 50 && distributionRunProcessAlive(ended, m_path); ++i)
        (void)waitForRunProcess(ended.pid, 100);
    // Read again because the wrapper may have written the real exit during the waits; that result
    // must not be replaced by -1.
    readFound();
    if (m_found.stageIs("run") && !distributionRunProcessAlive(m_found, m_path))
    {
        // Its wrapper was ended before it could write the program's end.
        writeLine(Format("exited:-1 %1", m_found.startText).toString(), false);
    }
    return true;
}

String RunRecord::takeProgramOutput(std::size_t limit)
{
    return takeDistributionRunOutput(m_path, limit);
}

// Looks through all the records again in each round and returns only when a whole pass finds no
// live program of the package. The record of exceptKey is passed over, so a caller can leave out
// its own program.
void RunRecord::waitForPackageRuns(const String& packageID, const String& exceptKey)
{
    const String folder = base::fixedPath(RUN_RECORD_DIR);
    bool said = false;
    for (;;)
    {
        StringArray names;
        // A folder that cannot be opened leaves names empty, and the method returns at once.
        if (DIR* d = ::opendir(folder.c_str()))
        {
            while (const dirent* entry = ::readdir(d)) names.push_back(String(entry->d_name));
            ::closedir(d);
        }
        pid_t running = 0;
        String runningKey;
        for (const String& name : names)
        {
            bool isProgram = false;
            String key;
            if (!distributionRecordKey(folder, name, isProgram, key) || !isProgram ||
                key == exceptKey)
                continue;
            // A program's key has three parts, the second being the package; keys of another shape
            // are skipped.
            const StringArray ids = key.tokenize("\n", false, true);
            if (ids.size() != 3 || ids[1] != packageID) continue;
            const String path = distributionRecordPath(true, key);
            // Read without taking the lock, since its holder may keep it for a whole run.
            // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a link in
            // the record's place.
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) continue;
            const DistributionRunLine line = parseDistributionRunLine(readRunRecord(fd));
            ::close(fd);
            if (line.stageIs("run") && distributionRunProcessAlive(line, path))
            {
                running = line.pid;
                runningKey = key;
                // One live program is enough to wait for; others are found by the next pass.
                break;
            }
        }
        if (running == 0) return;
        // Logged once per call, even if a later round waits for a different program.
        if (!said)
        {
            said = true;
            String shown;
            for (std::size_t i = 0; i < runningKey.length(); ++i)
                shown += runningKey[i] == '\n' ? '/' : runningKey[i];
            BASE_LOG_INFO(swdLogger(),
                          String(distribution::detail::PREFIX) +
                              Format("The program %1 still runs in the folder of the package "
                                     "\"%2\" (process group %3, started by an earlier object "
                                     "manager); waiting for its end",
                                     shown, packageID, running)
                                  .toString());
        }
        base::ThreadImpl::testCancel();
        throwIfGivenUp(
            Format("a program still running in the folder of the package \"%1\"", packageID)
                .toString());
        (void)waitForRunProcess(running, 1000);
    }
}

// Returns false at once when no program runs, and true after a wait, whether the program ended by
// itself or was ended for its limit.
bool RunRecord::waitForProgram(int fallbackSeconds)
{
    if (!programRunning()) return false;
    m_waited = true;
    BASE_LOG_INFO(swdLogger(), String(distribution::detail::PREFIX) +
                                   Format("The program %1 still runs (process group %2, started "
                                          "by an earlier object manager); waiting for its end",
                                          m_name, m_found.pid)
                                       .toString());
    while (programRunning())
    {
        // Checked in every round, so a program still within its limit when the wait began is ended
        // once it passes it.
        if (endProgramPastLimit(fallbackSeconds)) break;
        base::ThreadImpl::testCancel();
        throwIfGivenUp(Format("the earlier run of the program %1", m_name).toString());
        (void)waitForRunProcess(m_found.pid, 1000);
        // Without this the loop would go on judging by the old line and miss an end that the
        // wrapper has written. readFound would log the unfinished run in every round.
        m_found = parseDistributionRunLine(readRunRecord(m_fd.fd));
    }
    readFound();
    debug(Format("The program of the run record %1 has ended: \"%2\"", m_path, m_found.stage));
    return true;
}

// With mustWrite a failure is thrown; without it the failure is logged and m_found keeps its
// former value.
void RunRecord::writeLine(const String& text, bool mustWrite)
{
    // One line of fixed width, written over the last one: after its first
    // write a record needs no new block, even on a full disk.
    const String line = formatDistributionRunLine(text);
    const String whole = line + m_section;
    // Counts as written only when every byte was taken and fdatasync has brought it to the disk,
    // so a caller that goes on can rely on the line outlasting a crash.
    const bool ok = ::pwrite(m_fd.fd, whole.c_str(), whole.length(), 0) ==
                        static_cast<ssize_t>(whole.length()) &&
                    ::fdatasync(m_fd.fd) == 0;
    if (!ok)
    {
        const int err = errno;
        const String message = Format("Cannot write the run record: %1", std::strerror(err));
        if (mustWrite) BASE_THROW(SWDException, message);
        logError(message);
        return;
    }
    m_found = parseDistributionRunLine(line);
}

// Called once for each stage. Only the first call saves the line found before it, so after several
// stages putBack still returns to the state before the first. The write must succeed, or a stage
// could start with no record of it.
void RunRecord::begin(const String& stage, const base::DateTime& start)
{
    if (!m_begun)
    {
        m_beforeBegin = readRunRecord(m_fd.fd);
        // The line is read at its full width; the padding is taken off here and added again when
        // putBack writes it.
        m_beforeBegin.trim();
        m_begun = true;
    }
    writeLine(Format("%1 %2", stage, start.get()).toString(), true);
}

// An rc of 3010 without a valid start gives "idle:3010 0". A failed write is only logged, as the
// run is already over. m_begun stays set, so a putBack after this would write the earlier line
// over the result.
void RunRecord::end(base::Int32 rc, const base::DateTime& start)
{
    writeLine(Format("idle:%1 %2", rc, start.isNotADateTime() ? 0 : start.get()).toString(), false);
}

// Does nothing without a begin. Clearing m_begun lets the next begin save the line afresh.
void RunRecord::putBack()
{
    if (!m_begun) return;
    writeLine(m_beforeBegin, false);
    m_begun = false;
}

// Has the form of end under a stage name of its own, so a reader can tell this result from that of
// a run closed by end.
void RunRecord::recovered(base::Int32 rc, const base::DateTime& start)
{
    writeLine(Format("recovered:%1 %2", rc, start.isNotADateTime() ? 0 : start.get()).toString(),
              false);
}
}  // namespace OrvaneKovo

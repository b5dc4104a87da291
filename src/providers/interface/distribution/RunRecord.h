// RunRecord.h - the record of a program's runs and of a package folder's
// writer: a file per program and per package, held (flock) for as long as the
// run or the writer lasts, so that a program runs once at a time and a package
// folder has one writer at a time, within the object manager and across its
// restarts.
//
//   RunRecord run(RunRecord::E_PROGRAM, distributionProgramKey(adv, pkg, prg));
//   run.begin("download", start);  ...  run.end(rc, start);
//
// Used by the action (SoftwareDistribution.h) and its tests.
// Errors: SWDException (SoftwareDistribution.h) when a record cannot be made,
// held or written.
// Thread-safety: one object is used by one thread; two objects of one key
// take turns (the second waits, or with E_TRY does not take it).
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include <cstddef>

#include "base/DateTime.h"
#include "base/String.h"
#include "base/Time.h"
#include "base/Types.h"
#include "client-common/DistributionRunRecord.h"

namespace OrvaneKovo
{
// One run of a program at a time, and one writer of a package folder at a
// time, within the object manager and across its restarts. Each holds a lock
// (flock) on its file in RUN_RECORD_DIR (DistributionRunRecord.h; the folder
// is made with mode 0700) for as long as it lasts: the program's file from
// before its dependencies until its history is written, the package's from
// before the download until its folder is removed. A program's key is its
// advertisement, package and program (distributionProgramKey): two programs
// of one policy have records of their own. A program's file is also its
// start record (the status line of DistributionRunRecord.h, the key after
// it; the file is named by a digest of the key): begin() writes the
// run's stage and start time durably, end() writes an idle line with the
// run's result over it, in place. The wrapped program writes its process and
// its end into the same record, so a program that outlives the object
// manager still shows there: the next holder waits for it (waitForProgram),
// and then finds how it ended.
class RunRecord
{
public:
    enum Kind
    {
        E_PROGRAM,
        E_PACKAGE
    };
    // Takes the lock of key, waiting while another run holds it (E_WAIT:
    // looked at a few times a second, a cancel of the thread ends the wait
    // with ThreadCancelledException, a give-up of its work with
    // SWDGivenUpException: see throwIfGivenUp), or
    // not at all (E_TRY: held() says whether it was taken); SWDException when
    // its file cannot be made or locked. A record that does not parse is an
    // unfinished run of unknown stage.
    enum Mode
    {
        E_WAIT,
        E_TRY
    };
    RunRecord(Kind kind, const base::String& key, Mode mode = E_WAIT);
    ~RunRecord();  // releases the lock; the record stays as it is
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    [[nodiscard]] bool held() const { return m_fd.fd >= 0; }
    // The key as logs name it ("adv/package/program" for a program).
    [[nodiscard]] const base::String& name() const { return m_name; }
    // Whether another run held the lock, or its program still ran, when the
    // lock was asked for.
    [[nodiscard]] bool waited() const { return m_waited; }
    // The record as it was found (after waitForProgram: as the program left it).
    [[nodiscard]] const DistributionRunLine& found() const { return m_found; }
    // The stage of the unfinished run found in the record ("" when none) and
    // its start time.
    [[nodiscard]] base::String unfinishedStage() const
    {
        return m_found.unfinished() ? m_found.stage : base::String();
    }
    [[nodiscard]] const base::DateTime& unfinishedStart() const { return m_found.start; }
    // Whether the program of the record still runs (its wrapper outlived the
    // object manager that started it; DistributionRunRecord.h says when a
    // process is taken for it).
    [[nodiscard]] bool programRunning() const;
    // Waits while the program of the record runs; once its time limit has
    // passed since the program's start (the limit the record names, else
    // fallbackSeconds), its process group is ended (TERM, then KILL). Reads
    // the record again after. True when it waited. A stop of the thread ends
    // the wait (ThreadCancelledException), and so does a give-up of its work
    // (SWDGivenUpException); the program runs on.
    bool waitForProgram(int fallbackSeconds);
    // Ends the record's program group at once when its time limit (as above)
    // has passed since the program's start; true when it did. A program so
    // ended that left no end of its own in the record is recorded as ended
    // with -1.
    bool endProgramPastLimit(int fallbackSeconds);
    // The output the wrapped program left beside the record (at most limit
    // bytes; "" when none); the file is removed.
    base::String takeProgramOutput(std::size_t limit);
    // Waits while a program of the package other than the one of exceptKey
    // still runs in its folder after the object manager that started it
    // stopped (its record shows its live wrapper). Called by the folder's
    // writer before it empties the folder. A stop of the thread ends the
    // wait (ThreadCancelledException), a give-up of its work too
    // (SWDGivenUpException).
    static void waitForPackageRuns(const base::String& packageID, const base::String& exceptKey);
    // Records the run's stage and start time (written and synced before it
    // returns); SWDException when it cannot be written.
    void begin(const base::String& stage, const base::DateTime& start);
    // Writes back the line the record held before this object's first
    // begin(): a call that ends before its run began (its client gave up)
    // leaves the record as it found it.
    void putBack();
    // An idle line with the run's result: the run reached its end.
    void end(base::Int32 rc, const base::DateTime& start);
    // A run that ended with nobody waiting for it ("recovered:<rc>").
    void recovered(base::Int32 rc, const base::DateTime& start);
    // The record file of a key (rooted).
    static base::String recordPath(Kind kind, const base::String& key);

private:
    void readFound();
    void writeLine(const base::String& text, bool mustWrite);
    struct OwnedDescriptor
    {
        int fd = -1;
        ~OwnedDescriptor();
    };
    OwnedDescriptor m_fd;
    bool m_waited = false;
    base::String m_path;
    base::String m_name;
    base::String m_section;  // the key section, written after the status line
    DistributionRunLine m_found;
    bool m_begun = false;
    base::String m_beforeBegin;  // the status line before the first begin()
};
}  // namespace OrvaneKovo

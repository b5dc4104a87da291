// SoftwareDistribution.h - the steps of the software distribution action
// (KovoSMSInterface::doSoftwareDistribution): the trigger, the content
// location request, the WebDAV listing of the package on the distribution
// point, the download into the package cache, the package hash, and the
// removal of the package's cache folder.
//
//   String url = makePackageLocationRequest(handle, record, mp);   // locateDP
//   StringArray paths;
//   downloadFiles(handle, record, url, paths, mp);    // list, fetch, hash, events
//   ... RunSoftwareDistCommand(PolicyID, TriggerMessage, LocalFilePaths = paths) ...
//   recursiveDeleteFiles(packageCacheFolder(record.packageID), true);
//
// The package cache folder of a package is "/var/opt/brindle/wexcm/packagecache/"
// and the package id (through the system root seam where it meets the file
// system). A package id is used only when it is one path component
// (isValidPackageID): not empty, no "/", not "." or "..", no NUL.
//
// Distribution points are reached over plain HTTP only: a URL whose scheme is
// not "http" is refused before anything is sent (there is no trust source for
// distribution point certificates yet). The content location reply must be
// signed in the direct mode; through the SSL proxy the TLS session vouches for
// it; through the plain proxy nothing would, so no location is accepted
// there. Listing entries must stay inside the package: an href that cannot be
// placed below the distribution point URL, or whose decoded form has a ".."
// or "." segment, refuses the whole package. Downloaded bodies are streamed to
// disk in 4096-byte pieces; files get mode 0755, directories 0700 when made
// and 0755 after the download.
//
// Bounds of a download: a listing has at most MAX_LISTING_ENTRIES entries,
// each element at most MAX_LISTING_ENTRY_BYTES, at most MAX_LISTING_BYTES in
// all; it is read as it arrives and refused at the first step past a bound.
// The package's size is the sum of the sizes its listing gives
// (getcontentlength); its cost on disk counts each file in whole blocks of
// the cache's file system (a folder or an empty file one block) and each
// entry an inode. When the cost is more than the package cache's free space,
// or the entries more than its free inodes,
// SoftDistErrorInsufficientCacheEvent is sent and nothing is fetched: its
// SizeRequired is the cost in bytes, CacheSpaceAvailable and FreeDiskSpace
// the free space and TotalCacheSize the size of the cache's file system (the
// cache has no bound of its own), each in whole MiB (-1 when unknown). Each file may bring at most
// its listed size and what is left of the package's (of the free space, when a file has no listed
// size): a body announced larger is refused before it is read, one that runs on is cut there; both
// fail the download. A transfer has no limit in time as long as data keeps coming: it fails when
// the distribution point is silent for "wexcm.swd.download_inactivity" seconds (default 60), not at
// the management point's request deadline.
//
// Runs in progress (DistributionLock below): a call of a program that
// another run holds waits for it and returns that run's result from its
// record (nothing is located, fetched, run or reported again); so does a
// call that finds the program still running after the object manager that
// started it stopped, until the program ends. A call that finds the
// program's record of a run that never ended reports it once: a program
// that ended meanwhile with its end (SoftDistProgramCompletedSuccessfullyEvent
// or SoftDistProgramErrorEvent with its status), a run cut during its
// download failed (SoftDistDownloadFailedEvent and
// SoftDistAdvertDownloadFailedEvent), any other failed
// (SoftDistProgramErrorEvent); it writes its history, and runs the program
// only when its rerun rule says so after that result. A run that
// reportUnfinishedRuns reported is taken the same way by the next call. The
// package folder is emptied before the download, under its writer's lock,
// and removed only by that writer. A history that cannot be written is
// logged and named in ErrorMessage after the run's own cause; the result
// stays the run's. Dependencies are followed before the program's lock is
// taken: a chain that comes back to a program on it is refused before any
// lock, so two calls of programs that depend on each other never wait for
// each other.
//
// Errors: SWDDownloadException for everything that stops content from being
// located, listed, fetched or accepted; SWDException for the program's own
// refusals (a hash mismatch, a bad id, a dependency). Both carry error code -1
// unless stated. Thread-safety: no state; each call works on its arguments.
// Logging: "wex.softwareDistribution", prefix "SoftwareDistribution: ".
#pragma once

#include "Hasher.h"
#include "base/Array.h"
#include "base/DateTime.h"
#include "base/Exception.h"
#include "base/Logger.h"
#include "base/String.h"
#include "base/StringArray.h"
#include "client-common/DistributionRunRecord.h"
#include "client-common/MPParameters.h"
#include "client-common/SoftwareDistributionInformation.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMOMHandleIFC.h"
#include "wbem/XMLNode.h"

namespace OrvaneKovo
{
BASE_DECLARE_EXCEPTION(SWD);
BASE_DECLARE_EXCEPTION(SWDDownload);

inline constexpr const char* PACKAGE_CACHE_DIR = "/var/opt/brindle/wexcm/packagecache/";
// The longest dependency chain followed in one call.
inline constexpr int MAX_DEPENDENCY_DEPTH = 16;

const base::Logger& swdLogger();

// True when id is one path component (see above).
[[nodiscard]] bool isValidPackageID(const base::String& id);
// The package's cache folder, unrooted ("/var/opt/brindle/.../<id>").
base::String packageCacheFolder(const base::String& packageID);

// --- Trigger and result -----------------------------------------------------
// The dependency's trigger text (ids XML-escaped).
base::String buildDeploymentTrigger(const base::String& advertisementID,
                                    const base::String& packageID, const base::String& programID);
// NumDistributed + 1 and one entry in each of the four arrays.
void setOutputData(const SoftwareDistributionInformation& record, wbem::CIMInstance& result);
void addOutputItem(const base::String& text, const char* property, wbem::CIMInstance& result);

// --- Content location -------------------------------------------------------
// The IPAddress elements of every interface that is up and not the loopback;
// KovoLibraryException when there is no enumerator or no address.
base::String getIPAddressesAndSubnets();
// The ContentLocationRequest document (attribute values XML-escaped).
base::String buildContentLocationRequest(const base::String& packageID,
                                         const base::String& sourceVersion,
                                         const base::String& siteCode, const base::String& adSite,
                                         const base::String& addresses);
// Asks the management point (locateDP) and returns the chosen URL.
base::String makePackageLocationRequest(const wbem::CIMOMHandleIFCRef& handle,
                                        const SoftwareDistributionInformation& record,
                                        const MPParametersRef& mp);
base::String getDistributionURLFromContentLocationQueryXML(const base::String& reply);
base::String getDistributionURLFromContentLocationQueryXML(const wbem::XMLNode& reply);

// --- Listing ------------------------------------------------------------------
// The prefix the element binds to "DAV:" ("" when none); the text form reads
// the root element's start tag of a reply (the parser keeps no namespace
// declarations).
base::String getDAVNamespace(const wbem::XMLNode& element);
base::String getDAVNamespace(const base::String& reply);
// The most entries a package listing may have; a longer one refuses the
// package before anything is fetched.
inline constexpr std::size_t MAX_LISTING_ENTRIES = 65536;
// The largest element of a listing (a response element: an href of a path
// of 260 bytes, each escaped, with the three properties the request asks
// for), and so the largest listing: one element for each entry, one for the
// collection itself and one for the document around them. The listing is
// scanned as it arrives and refused at the first entry, element or byte past
// these bounds; only its response elements are kept, and each is parsed
// alone once the text has ended (no tree of the whole listing is built).
inline constexpr std::size_t MAX_LISTING_ENTRY_BYTES = 2048;
inline constexpr std::size_t MAX_LISTING_BYTES =
    (MAX_LISTING_ENTRIES + 2) * MAX_LISTING_ENTRY_BYTES;
// The size of a listing entry that gives none (or none that reads as a
// number); as a bound it means none.
inline constexpr base::UInt64 UNKNOWN_ENTRY_SIZE = ~base::UInt64(0);
// The listing entries relative to dpURL, escaped, in reply order; with
// sizes, each entry's listed size (UNKNOWN_ENTRY_SIZE when none) in the same
// order.
base::StringArray getRelativeFileURLsFromWebDAVResponse(const base::String& dpURL,
                                                        const base::String& reply,
                                                        base::Array<base::UInt64>* sizes = nullptr);
// PROPFIND (direct) or the proxy page; the entries (and their sizes).
base::StringArray getListofFilesViaWebDAV(const base::String& dpURL, const MPParametersRef& mp,
                                          base::Array<base::UInt64>* sizes = nullptr);

// --- Download -----------------------------------------------------------------
// One entry into the package folder, at most maxBytes of it; its local path
// (rooted).
base::String downloadHTTPFileToCache(const base::String& baseURL, const base::String& extraPath,
                                     const wbem::CIMOMHandleIFCRef& handle,
                                     const SoftwareDistributionInformation& record,
                                     const MPParametersRef& mp,
                                     base::UInt64 maxBytes = UNKNOWN_ENTRY_SIZE);
// The whole package: started event, listing, downloads, hash, completed event.
void downloadFiles(const wbem::CIMOMHandleIFCRef& handle,
                   const SoftwareDistributionInformation& record, const base::String& dpURL,
                   base::StringArray& localFiles, const MPParametersRef& mp);

// --- Package hash ---------------------------------------------------------------
// The package hash of root (a folder path as the file system sees it): MD5
// for version "1", SHA-1 with per-file SHA-1 otherwise; upper-case hex.
base::String hashDirectoryFiles(const base::String& root, const base::String& version);
void enumerateDir(const base::String& dir, base::StringArray& entries);
void hashFile(const base::String& path, const base::String& relative, const HasherRef& digest,
              const base::String& version);
// Compares two hex texts without regard to letter case.
[[nodiscard]] bool hashesMatch(const base::String& computed, const base::String& expected);

// --- Package cache files -----------------------------------------------------------
[[nodiscard]] bool isFile(const base::String& path);
// path is unrooted: the privileged operations place it below the system root.
[[nodiscard]] bool isDirectoryPrivileged(const base::String& path);
void recursiveDeleteFiles(const base::String& path, bool remove);
// --- Runs in progress -----------------------------------------------------------
// One run of a program at a time, and one writer of a package folder at a
// time, within the object manager and across its restarts. Each holds a lock
// (flock) on its file in RUN_RECORD_DIR (DistributionRunRecord.h; the folder
// is made with mode 0700) for as long as it lasts: the program's file from
// before its dependencies until its history is written, the package's from
// before the download until its folder is removed. A program's key is its
// advertisement, package and program (distributionProgramKey): two programs
// of one policy have records of their own. A program's file is also its
// start record (the line of DistributionRunRecord.h): begin() writes the
// run's stage and start time durably, end() writes an idle line with the
// run's result over it, in place. The wrapped program writes its process and
// its end into the same record, so a program that outlives the object
// manager still shows there: the next holder waits for it (waitForProgram),
// and then finds how it ended.
class DistributionLock
{
public:
    enum Kind
    {
        E_PROGRAM,
        E_PACKAGE
    };
    // Takes the lock of key, waiting while another run holds it (E_WAIT), or
    // not at all (E_TRY: held() says whether it was taken); SWDException when
    // its file cannot be made or locked. A record that does not parse is an
    // unfinished run of unknown stage.
    enum Mode
    {
        E_WAIT,
        E_TRY
    };
    DistributionLock(Kind kind, const base::String& key, Mode mode = E_WAIT);
    ~DistributionLock();  // releases the lock; the record stays as it is
    DistributionLock(const DistributionLock&) = delete;
    DistributionLock& operator=(const DistributionLock&) = delete;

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
    // object manager that started it).
    [[nodiscard]] bool programRunning() const;
    // Waits while the program of the record runs; once limit has passed since
    // its start (not a date time: no limit), its process group is ended (TERM,
    // then KILL). Reads the record again after. True when it waited.
    bool waitForProgram(const base::Time::TimeDuration& limit);
    // Ends the record's program group at once when limit has passed since its
    // start; true when it did.
    bool endProgramPastLimit(const base::Time::TimeDuration& limit);
    // Records the run's stage and start time (written and synced before it
    // returns); SWDException when it cannot be written.
    void begin(const base::String& stage, const base::DateTime& start);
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
    DistributionRunLine m_found;
};

// The unfinished runs the records show, reported as a call of their program
// would report them (their end when they ended while no object manager ran,
// else failed once), each record then closed ("recovered:<rc>") for the next
// call of the program to take by its rerun rule. A program that still runs
// (it outlived the object manager) is left for a later look, or ended once
// past its time limit; a record that another call holds is that call's. The
// number of seconds until the next look is needed (0: none).
base::Int32 reportUnfinishedRuns(const wbem::CIMOMHandleIFCRef& handle);
}  // namespace OrvaneKovo

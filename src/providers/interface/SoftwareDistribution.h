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
// Bounds of a download: a listing has at most MAX_LISTING_ENTRIES entries.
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
// history (nothing is located, fetched, run or reported again); a call that
// finds the program's start record of a run that never ended reports that
// run failed once (SoftDistDownloadFailedEvent and
// SoftDistAdvertDownloadFailedEvent when it was cut during its download,
// SoftDistProgramErrorEvent otherwise), writes its history (result -1), and
// runs the program only when its rerun rule says so after that failure. The
// package folder is emptied before the download, under its writer's lock,
// and removed only by that writer. A history that cannot be written is
// logged and named in ErrorMessage after the run's own cause; the result
// stays the run's.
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
// (flock) on its file in RUN_RECORD_DIR (through the system root seam; the
// folder is made with mode 0700) for as long as it lasts: the program's file
// from before its dependencies until its history is written, the package's
// from before the download until its folder is removed. A program's file is
// also its start record: begin() writes the run's stage and start time
// durably, end() empties it. A record found non-empty by the next holder is a
// run that never reached its end (the object manager stopped during it).
// File names are "program-" and "package-" and the hex of the id's bytes.
inline constexpr const char* RUN_RECORD_DIR = "/var/opt/brindle/wexcm/swdruns/";

class DistributionLock
{
public:
    enum Kind
    {
        E_PROGRAM,
        E_PACKAGE
    };
    // Takes the lock of id, waiting while another run holds it; SWDException
    // when its file cannot be made or locked.
    DistributionLock(Kind kind, const base::String& id);
    ~DistributionLock();  // releases the lock; the record stays as it is
    DistributionLock(const DistributionLock&) = delete;
    DistributionLock& operator=(const DistributionLock&) = delete;

    // Whether another run held the lock when it was asked for.
    [[nodiscard]] bool waited() const { return m_waited; }
    // The stage of the unfinished run found in the record ("" when none) and
    // its start time.
    [[nodiscard]] const base::String& unfinishedStage() const { return m_stage; }
    [[nodiscard]] const base::DateTime& unfinishedStart() const { return m_start; }
    // Records the run's stage and start time (written and synced before it
    // returns); SWDException when it cannot be written.
    void begin(const base::String& stage, const base::DateTime& start);
    // Empties the record: the run reached its end.
    void end();
    // The record file of an id (rooted).
    static base::String recordPath(Kind kind, const base::String& id);

private:
    int m_fd = -1;
    bool m_waited = false;
    base::String m_stage;
    base::DateTime m_start{base::Time::E_NOT_A_DATE_TIME};
};
}  // namespace OrvaneKovo

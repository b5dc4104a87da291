// PackageDownload.cpp - the download of a package into the package cache,
// with the cost of the package on disk checked against the cache's free
// space first (PackageDownload.h).
#include "distribution/PackageDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/AutoDescriptor.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/ThreadCancelledException.h"
#include "client-common/OrvaneMPOperations.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "detail/BoundedReader.h"
#include "distribution/DistributionEvents.h"
#include "distribution/DistributionExceptions.h"
#include "distribution/DistributionLog.h"
#include "distribution/DistributionPoint.h"
#include "distribution/PackageCache.h"
#include "distribution/PackageHash.h"
#include "distribution/StepPause.h"
#include "http/TextContent.h"
#include "text/OrvaneTextOperations.h"
#include "text/OrvaneXMLOperations.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "wbem/HTTPUtils.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
using distribution::detail::debug;
using distribution::detail::directParameters;
using distribution::detail::entryStaysInside;
using distribution::detail::logError;
using distribution::detail::packageEventMOF;
using distribution::detail::pauseBetweenSteps;
using distribution::detail::READ_SIZE;
using distribution::detail::sendEvent;
using distribution::detail::splitURL;
using distribution::detail::text;
}  // namespace

namespace
{
// Set by chmod once an entry has arrived, because files are created with 0600 and folders with
// 0700. chmod, unlike open and mkdir, is not narrowed by the umask.
constexpr mode_t FILE_MODE = 0755;

// Fills version and expected from the package's requirements XML. A version other than "1" or "2"
// is no error here: expected then keeps what the caller passed in, which is empty in
// downloadFiles, and the package is refused there as a hash mismatch.
void readRequirements(const String& requirements, String& version, String& expected)
{
    if (requirements.empty())
    {
        BASE_THROW(SWDDownloadException, Format("Invalid XML: %1", requirements));
    }
    debug("PRG_Requirements = " + requirements);
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(requirements);
    if (!root)
    {
        BASE_THROW(SWDDownloadException, Format("Invalid XML: %1", requirements));
    }
    if (root.getName() != "SWDReserved")
    {
        BASE_THROW(SWDDownloadException,
                   Format("Expected to find SWDReserved node, found %1 instead", root.toString()));
    }
    version = root.mustChildFindElement("PackageHashVersion").getText();
    if (version == "1")
    {
        expected = root.mustChildFindElement("PackageHash.1").getText();
        debug("PackageHashVersion = 1, using md5");
    }
    else if (version == "2")
    {
        expected = root.mustChildFindElement("PackageHash.2").getText();
        debug("PackageHashVersion = 2, using sha1");
    }
}

// The file system of path (its nearest existing folder): bytes free to the
// process, total bytes, block size and free inodes; every field
// UNKNOWN_ENTRY_SIZE when that cannot be told.
struct CacheSpace
{
    // The defaults make a fresh CacheSpace mean "unknown", so each field has to be compared with
    // UNKNOWN_ENTRY_SIZE before it is used as a number.
    base::UInt64 freeBytes = UNKNOWN_ENTRY_SIZE;
    base::UInt64 totalBytes = UNKNOWN_ENTRY_SIZE;
    base::UInt64 blockSize = UNKNOWN_ENTRY_SIZE;
    base::UInt64 freeInodes = UNKNOWN_ENTRY_SIZE;
};

// path is a copy because it is shortened at each turn. Before a package's first download its
// folder does not exist, so "/cache/ABC" fails with ENOENT and "/cache" is asked next.
CacheSpace cacheSpaceFor(String path)
{
    for (;;)
    {
        // Through the bounded reader: the package cache may lie in a file
        // system that does not answer (its space is then unknown).
        std::pair<struct statvfs, int> answer;
        try
        {
            answer = boundedRead(path,
                                 [path]
                                 {
                                     struct statvfs got
                                     {
                                     };
                                     // errno is saved in the same step as the call and travels
                                     // with the result, since anything that runs before the caller
                                     // looks at it may overwrite it.
                                     const int error =
                                         ::statvfs(path.c_str(), &got) == 0 ? 0 : errno;
                                     return std::make_pair(got, error);
                                 });
        }
        catch (const base::FileSystemException&)
        {
            // Unknown space is not an error: downloadFiles skips its space checks then and goes on
            // with the download.
            return CacheSpace();
        }
        const struct statvfs& vfs = answer.first;
        errno = answer.second;
        if (answer.second == 0)
        {
            CacheSpace space;
            // f_bavail leaves out the blocks reserved for the superuser, and both counts are in
            // units of f_frsize: 1000 blocks of 4096 give 4096000 bytes. The casts come before the
            // product so that it is computed in 64 bits.
            space.freeBytes = base::UInt64(vfs.f_bavail) * base::UInt64(vfs.f_frsize);
            space.totalBytes = base::UInt64(vfs.f_blocks) * base::UInt64(vfs.f_frsize);
            // Never zero, because downloadFiles divides by the block size.
            space.blockSize = vfs.f_frsize > 0 ? base::UInt64(vfs.f_frsize) : 1;
            // A file system without inode accounting reports none at all.
            if (vfs.f_files != 0) space.freeInodes = base::UInt64(vfs.f_favail);
            return space;
        }
        const std::size_t slash = path.lastIndexOf('/');
        // Only a missing path moves up to its parent; another error would not be cured by
        // climbing. The climb ends at the first level, so a missing "/var" gives unknown space and
        // "/" itself is not asked.
        if (errno != ENOENT || slash == String::npos || slash == 0) return CacheSpace();
        path = path.substring(0, slash);
    }
}

// Bytes as the whole MiB the event's 32-bit fields carry (rounded down,
// saturated); -1 when unknown.
base::Int32 mebibytes(base::UInt64 bytes)
{
    if (bytes == UNKNOWN_ENTRY_SIZE) return -1;
    // Shifting by 20 divides by 1048576: 5242880 bytes give 5, and 1048575 bytes give 0.
    const base::UInt64 mib = bytes >> 20;
    return mib > 0x7fffffffULL ? 0x7fffffff : static_cast<base::Int32>(mib);
}

// The package cache has no bound of its own: the space it has left is the
// free space of its file system, its size that file system's size.
void sendInsufficientCache(const wbem::CIMOMHandleIFCRef& handle, const MPParametersRef& mp,
                           const SoftwareDistributionInformation& record, base::UInt64 required)
{
    // The space is read afresh for the event, so its numbers can differ from those downloadFiles
    // compared, for instance after a write has filled the disk.
    const CacheSpace space = cacheSpaceFor(base::fixedPath(packageCacheFolder(record.packageID)));
    // The failure it reports is the caller's to name: a failure to send
    // this event is logged, never put in its place.
    try
    {
        sendEvent(
            handle, mp,
            Format("instance of SoftDistErrorInsufficientCacheEvent{  "
                   "AdvertisementId=\"%1\";  PackageName=\"%2\";  ProgramName=\"%3\";  "
                   "CacheSpaceAvailable=%4;  TotalCacheSize=%5;  FreeDiskSpace=%6;  "
                   "SizeRequired=%7;};",
                   escapeTextForMof(record.advertisementID), escapeTextForMof(record.packageName),
                   escapeTextForMof(record.programName), mebibytes(space.freeBytes),
                   mebibytes(space.totalBytes), mebibytes(space.freeBytes), required)
                .toString(),
            "PackageId PackageVersion");
    }
    catch (const base::ThreadCancelledException&)
    {
        // Cancellation is the one failure that replaces the caller's own error; the caller's throw
        // after this call is then not reached.
        throw;
    }
    catch (const base::Exception& e)
    {
        logError("Failed to send the insufficient cache status message: " + text(e));
    }
}
}  // namespace

// Fetches one listed entry, extraPath below baseURL, and returns its local path. Folder entries
// end in "/" and are only created. The checks come first, then the folders, the file and the
// request. On failure the partly written file stays on disk. maxBytes bounds the body whatever
// length the reply announces.
String downloadHTTPFileToCache(const String& baseURL, const String& extraPath,
                               const wbem::CIMOMHandleIFCRef& handle,
                               const SoftwareDistributionInformation& record,
                               const MPParametersRef& mp, base::UInt64 maxBytes)
{
    debug(Format("downloadHTTPFileToCache baseurl = %1, extraPath = %2", baseURL, extraPath));
    // packageCacheFolder simply appends the id to the cache directory, so an id such as ".." has
    // to be stopped before a path is built from it.
    if (!isValidPackageID(record.packageID))
    {
        BASE_THROW(SWDException, Format("Invalid package ID \"%1\"", record.packageID));
    }
    const String url = baseURL + extraPath;
    String protocol;
    String host;
    String port;
    String path;
    // The whole URL is split before the mode is looked at, so the http rule holds for requests
    // through the management point too.
    splitURL(url, protocol, host, port, path);
    MPParametersRef params = mp;
    String requestPath;
    String usedPort = port;
    // In direct mode the request goes to the distribution point itself, with parameters made for
    // its host. Otherwise mp stays the target, and host and path travel as query values; they are
    // escaped so that a "&" in a file name does not begin a new query argument.
    if (mp->m_commMode == E_MP_DIRECT)
    {
        params = directParameters(url, protocol, host, port);
        // directParameters falls back to the configured port when the URL gives none or 0, so the
        // port really used is read back for the log line below.
        usedPort = String(params->m_address.getPort());
        requestPath = escapeURL(path);
    }
    else
    {
        requestPath = Format("/WEXCM_MP_Proxy/get_file_from_dp.aspx?dp=%1&file=%2",
                             wbem::HTTPUtils::escapeAllButUnreserved(host),
                             wbem::HTTPUtils::escapeAllButUnreserved(path))
                          .toString();
    }
    // This must come before localPath is built, which uses the decoded entry: "a/%2E%2E/b" looks
    // harmless until it is decoded to "a/../b".
    if (!entryStaysInside(extraPath))
    {
        BASE_THROW(SWDDownloadException,
                   Format("Refusing to download \"%1\": the entry leads outside the package "
                          "folder",
                          extraPath));
    }
    // The name on disk is the decoded one: the entry "docs/read%20me.txt" is stored as "docs/read
    // me.txt", while the request is made from the URL's own path.
    String localPath = base::fixedPath(packageCacheFolder(record.packageID)) + "/" +
                       wbem::HTTPUtils::unescapeForURL(extraPath);
    const std::size_t lastSlash = localPath.lastIndexOf('/');
    // Cutting at the last slash serves both kinds of entry: ".../ABC/sub/x.txt" and the folder
    // entry ".../ABC/sub/" both give ".../ABC/sub", so a folder entry gets its own folder made by
    // the loop below.
    String dirPart = localPath.substring(0, lastSlash);
    debug(Format("downloading \"%1\" to \"%2\" (originally from \"%3\", port %4)", host + path,
                 localPath, url, usedPort));
    // The folders, the file and later its status through the bounded reader:
    // the package folder may lie in a file system that does not answer.
    String running;
    // mkdir makes one level only, so the path is built up from the root: "/var", "/var/opt" and so
    // on. Levels that already exist answer EEXIST, which counts as success, so entries may arrive
    // in any order.
    for (const String& piece : dirPart.tokenize("/"))
    {
        running += "/" + piece;
        int err = 0;
        try
        {
            err = boundedRead(
                running, [running]
                { return ::mkdir(running.c_str(), 0700) != 0 && errno != EEXIST ? errno : 0; });
        }
        catch (const base::FileSystemException& e)
        {
            BASE_THROW(SWDDownloadException,
                       Format("Failed creating download dir %1: %2", running, e.getMessage()));
        }
        if (err != 0)
        {
            BASE_THROW(SWDDownloadException, Format("Failed creating download dir %1 %2(%3)",
                                                    running, err, std::strerror(err)));
        }
    }
    if (localPath.endsWith('/'))
    {
        debug("Created directory " + localPath + " (not downloading)");
        // The returned path has no trailing slash; downloadFiles sets the mode on it and adds it
        // to its list like a file's path.
        return dirPart;
    }
    // The file is created before the request: an empty body leaves an empty
    // file, and a file that cannot be created is a failure of its own.
    std::pair<base::AutoDescriptor, int> created;
    try
    {
        created = boundedRead(localPath,
                              [localPath]
                              {
                                  // O_TRUNC drops what an earlier download left under this name.
                                  // O_NOFOLLOW makes the open fail when the last component is a
                                  // symbolic link, so the body is not written through it to some
                                  // other file.
                                  base::AutoDescriptor out(::open(
                                      localPath.c_str(),
                                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
                                  const int error = out ? 0 : errno;
                                  return std::make_pair(std::move(out), error);
                              });
    }
    catch (const base::FileSystemException& e)
    {
        BASE_THROW(SWDDownloadException, Format("Failed to create the downloaded file %1: %2",
                                                localPath, e.getMessage()));
    }
    if (!created.first)
    {
        const int err = created.second;
        BASE_THROW(SWDDownloadException, Format("Failed to create the downloaded file %1: %2",
                                                localPath, std::strerror(err)));
    }
    // The descriptor moves from its owner to the guard below, so that the normal way out can close
    // it by hand and look at the result of close.
    const int fd = created.first.release();
    // Closed on every way out, a failed request's included.
    struct FileGuard
    {
        int fd;
        ~FileGuard()
        {
            if (fd >= 0) ::close(fd);
        }
        // Leaves -1 behind, so the destructor does not close the number a second time, when
        // another thread might already have been given it.
        int release() { return std::exchange(fd, -1); }
    } guard{fd};
    // The two counts part only when a write falls short; that difference is how a full disk is
    // told from a short reply after the loop.
    base::UInt64 bytesRead = 0;
    base::UInt64 bytesWritten = 0;
    int writeError = 0;
    bool hasLength = false;
    std::size_t length = 0;
    try
    {
        debug("Get line is: GET " + requestPath);
        // Bound by silence and by size, not by the time the whole file takes.
        TOVIKNS2::HTTP::Response response = makeMPRequest(
            params, "GET", requestPath, TOVIKNS2::HTTP::Headers(), TOVIKNS2::MIME::ContentRef(),
            mpDownloadInactivity(), mpDownloadLimits(maxBytes));
        if (!statusIsGood(response))
        {
            const String message = Format(
                                       "Failed downloading SWD file (%1). Received HTTP error "
                                       "status line: %2",
                                       path, response.getStatusLine().toString())
                                       .toString();
            debug(message);
            BASE_THROW(SWDDownloadException, message);
        }
        debug("HTTP status code indicates success.");
        const TOVIKNS2::MIME::ContentRef content = response.getNextPart();
        if (!content)
        {
            BASE_THROW(SWDDownloadException,
                       "Failed downloading SWD file (" + path + "): the reply has no body");
        }
        hasLength = content->hasContentLength();
        length = hasLength ? content->getContentLength() : 0;
        if (hasLength)
        {
            debug(Format("Downloading %1 bytes of data for \"%2\"", length, localPath));
        }
        else
        {
            debug(
                "The response did not include a content length. Downloading an unknown number "
                "of bytes for \"" +
                localPath + "\"");
        }
        const TOVIKNS2::MIME::ContentStreamStateRef state = content->createInitialStreamState();
        char buffer[READ_SIZE];
        for (;;)
        {
            const std::size_t n = content->getData(buffer, sizeof buffer, state);
            if (n == TOVIKNS2::MIME::END_OF_DATA) break;
            // bytesRead never exceeds maxBytes, so the subtraction cannot wrap, as the sum
            // bytesRead + n could. With maxBytes 10000 and 8192 read, 1808 are left, and a piece
            // of 4096 is refused before any of it is written.
            if (n > maxBytes - bytesRead)
            {
                BASE_THROW(SWDDownloadException,
                           Format("Refusing the rest of \"%1\": the distribution point sent "
                                  "more than the %2 bytes expected of it",
                                  localPath, maxBytes));
            }
            bytesRead += n;
            std::size_t done = 0;
            // write may take only part of the buffer, so the rest is offered again, and an
            // interrupted call is repeated. A result of 0 also ends the loop but leaves writeError
            // at 0, which is why the error below has a text of its own for that case.
            while (done < n)
            {
                const ssize_t w = ::write(fd, buffer + done, n - done);
                if (w < 0 && errno == EINTR) continue;
                if (w < 0) writeError = errno;
                if (w <= 0) break;
                done += static_cast<std::size_t>(w);
            }
            bytesWritten += done;
            if (done < n)
            {
                debug(Format("Failed writing to %1 after %2 bytes read", localPath, bytesRead));
                // Leaves the loop without throwing, so that the file is closed and the event about
                // the cache is sent before the error is raised.
                break;
            }
        }
        // close can report a write error that the file system had put off, so its result counts as
        // part of the writing.
        const bool closed = ::close(guard.release()) == 0;
        // An error from write came first and is kept; that of close is used only when there was
        // none.
        if (!closed && writeError == 0) writeError = errno;
        debug(Format("Finished downloading \"%1\", total bytes read=%2, total bytes written=%3.",
                     localPath, bytesRead, bytesWritten));
        // A disk that took no more ends the transfer early: that, not the
        // short read it leaves, is the cause.
        if (bytesWritten < bytesRead || !closed)
        {
            // The announced length is the better figure for the space needed; without one, the
            // bytes received so far have to do.
            sendInsufficientCache(handle, mp, record, hasLength ? base::UInt64(length) : bytesRead);
            BASE_THROW(SWDDownloadException,
                       Format("Failed writing to disk downloaded file: %1: %2", localPath,
                              writeError != 0 ? std::strerror(writeError)
                                              : "the disk took no more bytes"));
        }
        // Reached only when everything read was also written: a reply that announces 5000 bytes
        // and ends after 3000 fails here. Without an announced length a cut reply is not noticed
        // here, and the hash check in downloadFiles has to catch it.
        if (hasLength && length > bytesRead)
        {
            BASE_THROW(SWDDownloadException,
                       Format("Failed downloading software distribution file (short read at "
                              "byte %1 of %2): %3",
                              bytesRead, length, localPath));
        }
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const SWDDownloadException&)
    {
        // Errors of this type pass unchanged and keep their own place and text; the handlers below
        // turn the rest into this type, so that callers have one type to catch for a failed
        // transfer.
        throw;
    }
    catch (const base::Exception& e)
    {
        BASE_THROW(SWDDownloadException, e.what());
    }
    catch (...)
    {
        BASE_THROW(SWDDownloadException, "Caught Unknown Error in downloadHTTPFileToCache.");
    }
    return localPath;
}

// Downloads the whole package: started event, listing, space check, each entry in listing order,
// then the hash over the package folder. Files are appended to localFiles as they arrive, so after
// a failure it names those already fetched; nothing is removed here. A failure to send one of the
// direct events ends the download as well.
void downloadFiles(const wbem::CIMOMHandleIFCRef& handle,
                   const SoftwareDistributionInformation& record, const String& dpURL,
                   StringArray& localFiles, const MPParametersRef& mp)
{
    sendEvent(handle, mp, packageEventMOF("SoftDistDownloadStartedEvent", record),
              "AdvertisementId ProgramName");
    StringArray entries;
    base::Array<base::UInt64> sizes;
    try
    {
        // sizes runs parallel to entries: the loops below use one index for both.
        entries = getListofFilesViaWebDAV(dpURL, mp, &sizes);
    }
    catch (const base::ThreadCancelledException&)
    {
        throw;
    }
    catch (const base::Exception& e)
    {
        BASE_THROW(SWDDownloadException,
                   Format("WebDAV request failed.  Check the WebDAV settings on your "
                          "distribution point.  Error text: %1",
                          e.getMessage()));
    }
    // The package's size is what its listing gives; it must fit into the
    // cache's free space before anything is fetched, and no file may bring
    // more than its listed size, nor the package more than its own. On disk
    // each entry costs whole blocks (a folder or an empty file one) and an
    // inode: that cost is what must fit.
    const CacheSpace space = cacheSpaceFor(base::fixedPath(packageCacheFolder(record.packageID)));
    const base::UInt64 freeBytes = space.freeBytes;
    // With an unknown block size a block of 1 makes the cost equal to the listed bytes, without
    // rounding.
    const base::UInt64 block = space.blockSize == UNKNOWN_ENTRY_SIZE ? 1 : space.blockSize;
    base::UInt64 packageSize = 0;
    base::UInt64 cost = 0;
    bool sized = true;
    // Adds without wrapping and stops one below UNKNOWN_ENTRY_SIZE, so a huge cost still compares
    // as huge and is not mistaken for an unknown one.
    auto add = [](base::UInt64& sum, base::UInt64 n)
    { sum = n > UNKNOWN_ENTRY_SIZE - 1 - sum ? UNKNOWN_ENTRY_SIZE - 1 : sum + n; };
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        if (entries[i].endsWith('/') || sizes[i] == 0)
        {
            add(cost, block);
            continue;
        }
        // An entry of unlisted size, or one that would push the total past the limit, makes the
        // package unsized. It is counted as one block, the least it can take, so the cost is then
        // only a lower bound.
        if (sizes[i] == UNKNOWN_ENTRY_SIZE || sizes[i] > UNKNOWN_ENTRY_SIZE - packageSize)
        {
            sized = false;
            add(cost, block);
            continue;
        }
        packageSize += sizes[i];
        // Rounds up to whole blocks: 10000 bytes in blocks of 4096 are 2 full blocks plus one for
        // the remainder, 12288 bytes. Dividing first avoids the overflow that adding block - 1 to
        // a very large size could cause.
        add(cost, sizes[i] / block * block + (sizes[i] % block != 0 ? block : 0));
    }
    debug(
        Format("The package lists %1 bytes in %2 entries%3, %4 bytes on disk; %5 bytes and %6 "
               "inodes are free in the package cache",
               packageSize, entries.size(), sized ? "" : " (and files of no listed size)", cost,
               freeBytes, space.freeInodes));
    // A package that fits exactly is let through. When the free space is unknown the check is
    // skipped, and a full disk shows up only at the write.
    if (freeBytes != UNKNOWN_ENTRY_SIZE && cost > freeBytes)
    {
        sendInsufficientCache(handle, mp, record, cost);
        BASE_THROW(SWDDownloadException,
                   Format("The package needs %1 bytes, more than the %2 bytes free in the "
                          "package cache",
                          cost, freeBytes));
    }
    if (space.freeInodes != UNKNOWN_ENTRY_SIZE && entries.size() > space.freeInodes)
    {
        sendInsufficientCache(handle, mp, record, cost);
        BASE_THROW(SWDDownloadException,
                   Format("The package has %1 entries, more than the %2 files the package "
                          "cache can still hold",
                          entries.size(), space.freeInodes));
    }
    // What the remaining files may bring together: the listed total when it is known, otherwise
    // what the cache had free at the start.
    base::UInt64 budget = sized ? packageSize : freeBytes;
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const String& entry = entries[i];
        // The smaller limit wins: a file listed with 3000 bytes may bring 3000 while the budget is
        // 10000, and 2000 once only that much is left. A file of unlisted size is held by the
        // budget alone.
        const base::UInt64 bound = std::min(sizes[i], budget);
        const String local = downloadHTTPFileToCache(dpURL, entry, handle, record, mp, bound);
        // Its size and mode through the bounded reader, in one read.
        const bool folder = entry.endsWith('/');
        struct Sized
        {
            bool sized = false;
            base::UInt64 got = 0;
            int chmodError = 0;
        };
        Sized done;
        debug(Format("Setting permissions on file %1 to %2", local, "755"));
        try
        {
            done = boundedRead(local,
                               [local, folder]
                               {
                                   Sized d;
                                   // Folders are not measured, so sized stays false for them and
                                   // they take nothing from the budget.
                                   d.sized = !folder && base::FileSystem::getFileSize(local, d.got);
                                   d.chmodError =
                                       ::chmod(local.c_str(), FILE_MODE) != 0 ? errno : 0;
                                   return d;
                               });
        }
        catch (const base::FileSystemException& e)
        {
            BASE_THROW(SWDDownloadException,
                       Format("Failed to read the downloaded file %1: %2", local, e.getMessage()));
        }
        if (done.sized)
        {
            // The size found on disk is charged, not the listed one: a budget of 10000 less a file
            // of 3000 leaves 7000. The min keeps the unsigned budget from wrapping below zero.
            budget -= std::min(done.got, budget);
        }
        // A mode that cannot be set does not stop the download; it is only logged, and the file
        // still counts as fetched.
        if (done.chmodError != 0)
        {
            const int err = done.chmodError;
            debug(Format("Failed changing permissions downloaded file (error %1): %2", err,
                         std::strerror(err)));
        }
        localFiles.push_back(local);
    }
    String version;
    String expected;
    readRequirements(record.requirements, version, expected);
    // The hash is asked for the package folder, not for localFiles, so it can only be taken after
    // the last entry is in place.
    const String computed =
        hashDirectoryFiles(base::fixedPath(packageCacheFolder(record.packageID)), version);
    debug(Format("Computed hash. expected:\n%1, computed:\n%2", expected, computed));
    pauseBetweenSteps();
    // An empty expected hash never passes: requirements that name no usable hash end in the
    // mismatch below instead of being accepted unchecked.
    if (!expected.empty() && hashesMatch(computed, expected))
    {
        sendEvent(handle, mp, packageEventMOF("SoftDistDownloadCompletedEvent", record),
                  "AdvertisementId ProgramName");
        return;
    }
    // The event goes out before the throw, so if sending it fails, that error reaches the caller
    // in place of the mismatch. The mismatch itself is an SWDException, which tells it apart from
    // a failed transfer.
    sendEvent(handle, mp, packageEventMOF("SoftDistAdvertHashMismatchEvent", record),
              "AdvertisementId ProgramName");
    BASE_THROW(SWDException, Format("Hashes are not equal! computedHash=\n%1, expectedHash=\n%2",
                                    computed, expected));
}
}  // namespace OrvaneKovo

// FileDetails, the record of one file or folder, its status reads and its
// temporary copy for file collection (FileDetails.h).
#include "filesearch/FileDetails.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "detail/BoundedReader.h"
#include "filesearch/SearchLogCategories.h"
#include "tovikcommon/FileAccess.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"
#include "tovikcommon/PrivilegedFileSystem.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;

using filesearch::detail::COLLECTION_CATEGORY;
using filesearch::detail::DETAILS_CATEGORY;

// The lambda takes its own copy of path, because a read given up for lateness may still be running
// after this call has returned and thrown. A reference to the caller's string could by then be
// dangling.
base::FileSystem::FileInformation statusOfPath(const String& path)
{
    return boundedRead(path,
                       [path] { return TOVIKNS2::FileUtils::statFileOrSymlinkPrivileged(path); });
}

// Used where a listing gave only the type: the search has already judged the entry by that type,
// so a status of another type must not be merged into the record. Only the type is compared, so an
// entry replaced by another of the same type passes here; makeTempCopy compares device and inode
// for that.
base::FileSystem::FileInformation statusOfListed(const String& path,
                                                 base::FileSystem::FileInformation::EFileType type)
{
    base::FileSystem::FileInformation info = statusOfPath(path);
    if (info.type != type)
    {
        BASE_THROW(base::FileSystemException,
                   Format("\"%1\" changed its type after it was listed", path).toString());
    }
    return info;
}

// The status is read while the arguments of the delegated constructor are evaluated, so when the
// read throws no record comes into being. The body only logs.
FileDetails::FileDetails(const String& dir, const String& name)
    : FileDetails(dir, name, statusOfPath(joinPath(dir, name.view())))
{
    static const base::Logger logger(DETAILS_CATEGORY);
    BASE_LOG_DEBUG2(logger,
                    Format("FileCollection: Nabbed details for file \"%1\" --> "
                           "type=%2, size=%3",
                           getFullFilePath(), static_cast<int>(m_fileInfo.type), m_fileInfo.size));
}

// Makes a folder text of its own for this record. A caller with many records of one folder uses
// the shared_ptr constructor below, which avoids a copy of the text for each.
FileDetails::FileDetails(const String& dir, const String& name,
                         const base::FileSystem::FileInformation& info, bool complete)
    : FileDetails(std::make_shared<const String>(dir), name.view(), info, complete)
{
}

// The folder pointer must not be null: it is not checked here, and getFileDir and getFullFilePath
// dereference it.
FileDetails::FileDetails(std::shared_ptr<const String> dir, std::string_view name,
                         const base::FileSystem::FileInformation& info, bool complete)
    : m_fileDir(std::move(dir)), m_fileName(name), m_fileInfo(info), m_complete(complete)
{
}

// The folder text and m_dirPlain stay as they are, which is right only while the new entry lies in
// the same folder. All other state of the previous entry is overwritten, emptied or marked stale
// here, so a field added to the class needs a line here too.
void FileDetails::refill(std::string_view name, const base::FileSystem::FileInformation& info,
                         bool complete)
{
    // Emptied, their storage kept.
    const auto empty = [](String& text)
    {
        if (!text.empty()) text.erase();
    };
    empty(m_fileName);
    m_fileName.concat(name);
    // getFullFilePath takes a non-empty text as already joined, so without this it would answer
    // with the previous entry's path.
    empty(m_fullFilePath);
    empty(m_tmpFilePath);
    empty(m_expression);
    empty(m_reason);
    m_fileInfo = info;
    m_complete = complete;
    // The old ids stay in the array but matchedRuleIds hides them from now on. With an empty array
    // there is nothing to hide and the flag is false.
    m_idsStale = !m_matchedRuleIds.empty();
    m_listing = nullptr;
}

// Gives matchedRuleIds, which returns a reference, an empty list that outlives the call while the
// record's own ids are stale.
const base::StringArray& FileDetails::noIds()
{
    static const base::StringArray none;
    return none;
}

const String& FileDetails::getFullFilePath() const
{
    // A joined path is never empty.
    if (m_fullFilePath.empty())
    {
        m_fullFilePath = joinPath(*m_fileDir, m_fileName.view());
    }
    return m_fullFilePath;
}

// Completes a record whose listing gave the type only. The members are mutable so that const
// getters can do this. When the read throws, neither m_fileInfo nor m_complete has changed, so the
// next getter tries again.
const base::FileSystem::FileInformation& FileDetails::status() const
{
    if (!m_complete)
    {
        m_fileInfo = statusOfListed(getFullFilePath(), m_fileInfo.type);
        m_complete = true;
    }
    return m_fileInfo;
}

bool FileDetails::makeTempCopy()
{
    // A non-empty path means a finished copy exists. A second one would overwrite the only record
    // of the first, which would then stay in the work folder. m_reason is left as it was.
    if (!m_tmpFilePath.empty())
    {
        return false;
    }
    const base::Logger logger(COLLECTION_CATEGORY);
    if (!isRegularFile())
    {
        // Links and special files are never copied: what the copy would
        // read is not what was examined.
        m_reason = "not a regular file";
        BASE_LOG_DEBUG(logger, Format("FileCollection: ERROR: Matched file is not a regular "
                                      "file: \"%1\"",
                                      getFullFilePath()));
        return false;
    }
    // Opened through the thread's bounded reader: the file may lie in a file
    // system that does not answer.
    const String& path = getFullFilePath();
    // errno belongs to the thread that made the call, so the opening lambda returns its value with
    // the descriptor and it is kept here for the message.
    int openError = 0;
    base::AutoDescriptor in;
    try
    {
        auto opened = boundedRead(path,
                                  [path]
                                  {
                                      // O_NOFOLLOW makes the open fail when the final name has
                                      // become a link, and O_NONBLOCK keeps it from waiting for a
                                      // writer when the name has become a FIFO.
                                      base::AutoDescriptor fd = TOVIKNS2::openFilePrivileged(
                                          path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
                                      const int error = errno;
                                      return std::make_pair(std::move(fd), error);
                                  });
        in = std::move(opened.first);
        openError = opened.second;
    }
    catch (const base::FileSystemException& e)
    {
        m_reason = e.getMessage();
        return false;
    }
    if (in.get() < 0)
    {
        m_reason = Format("the file could not be opened: %1", std::strerror(openError)).toString();
        BASE_LOG_DEBUG(logger, Format("FileCollection: ERROR: Matched file could not be opened: "
                                      "\"%1\"",
                                      getFullFilePath()));
        return false;
    }
    struct stat st;
    // The open descriptor is examined, not the path, so what is compared is the very file that
    // will be read, whatever the path names by now.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<base::UInt64>(st.st_dev) != status().device ||
        static_cast<base::UInt64>(st.st_ino) != status().inode)
    {
        m_reason = "the file was replaced after it was examined";
        BASE_LOG_ERROR(logger, Format("FileCollection: Matched file \"%1\" was replaced between "
                                      "examining and copying it; not copied.",
                                      getFullFilePath()));
        return false;
    }
    String tmpName;
    base::File out;
    try
    {
        out = base::FileSystem::createTempFile(tmpName, base::fixedPath(FILE_COLLECTION_WORK_DIR));
    }
    catch (const base::FileSystemException& e)
    {
        m_reason = "no temporary copy could be made";
        BASE_LOG_ERROR(logger, Format("FileCollection: Error: Creating Temp File %1 for File %2 "
                                      "(%3)",
                                      tmpName, getFullFilePath(), e.getMessage()));
        return false;
    }
    BASE_LOG_DEBUG(logger, Format("FileCollection: FileDetails::makeTempCopy copying %1 to %2",
                                  getFullFilePath(), tmpName));
    // Each piece is read through the thread's bounded reader as the open
    // was: a file whose open answers but whose read does not (a network
    // server gone away) is given up within the bound, its copy removed,
    // and later reads of it are answered at once while it has not answered.
    // The reading thread shares the descriptor and the piece it reads
    // into, so a read given up ends without either going from under it.
    struct Piece
    {
        std::shared_ptr<const base::AutoDescriptor> fd;
        std::unique_ptr<char[]> bytes;
    };
    // 65536 bytes. A file recorded with 150000 bytes is read in pieces of 65536, 65536 and 18928
    // when no read falls short.
    constexpr std::size_t PIECE_BYTES = std::size_t{64} << 10;
    const auto shared = std::make_shared<const base::AutoDescriptor>(std::move(in));
    base::UInt64 copied = 0;
    // Fixed before the loop: bytes appended after the file was examined are not copied, so a
    // growing log cannot keep the loop running.
    const base::UInt64 target = status().size;
    // The test stands at the end so that a recorded size of 0 still makes one pass, with want 0.
    do
    {
        const std::size_t want =
            static_cast<std::size_t>(std::min<base::UInt64>(target - copied, PIECE_BYTES));
        // Each pass has a new piece, held by the lambda as well, so the buffer lives as long as
        // the read that fills it.
        auto piece = std::make_shared<Piece>();
        piece->fd = shared;
        piece->bytes = std::make_unique_for_overwrite<char[]>(want);
        ssize_t n = -1;
        int err = 0;
        try
        {
            const auto answer = boundedRead(path,
                                            [piece, want]
                                            {
                                                const ssize_t got = base::FileSystem::read(
                                                    piece->fd->get(), piece->bytes.get(), want);
                                                return std::make_pair(got, errno);
                                            });
            n = answer.first;
            err = answer.second;
        }
        catch (const base::FileSystemException& e)
        {
            BASE_LOG_ERROR(logger, Format("FileCollection: Reading file \"%1\" failed: %2",
                                          getFullFilePath(), e.getMessage()));
            base::FileSystem::close(out);
            (void)base::FileSystem::removeFile(tmpName);
            m_reason = e.getMessage();
            return false;
        }
        // The file ended before its recorded size. The size is lowered to the bytes copied so that
        // record and copy agree, and this counts as success.
        if (n == 0)
        {
            m_fileInfo.size = copied;
            break;
        }
        if (n < 0)
        {
            BASE_LOG_ERROR(logger, Format("FileCollection: Failed reading file \"%1\" :%2:%3",
                                          getFullFilePath(), err, std::strerror(err)));
            base::FileSystem::close(out);
            (void)base::FileSystem::removeFile(tmpName);
            m_reason = Format("the file could not be read: %1", std::strerror(err)).toString();
            return false;
        }
        // A read may return less than want; the next pass then asks for what remains, counted from
        // here.
        copied += static_cast<base::UInt64>(n);
        // A short write is treated as a failure, not continued.
        if (base::FileSystem::write(out, piece->bytes.get(), static_cast<std::size_t>(n)) != n)
        {
            // Saved before the logging and closing below, which may change errno.
            const int werr = errno;
            BASE_LOG_ERROR(logger, Format("FileCollection: Failed writing to temp file \"%1\" "
                                          ":%2:%3",
                                          tmpName, werr, std::strerror(werr)));
            base::FileSystem::close(out);
            (void)base::FileSystem::removeFile(tmpName);
            m_reason = "the temporary copy could not be written";
            return false;
        }
    } while (copied < target);
    // A file system may report a delayed write error only at close, so the copy does not count
    // until close has succeeded.
    if (base::FileSystem::close(out) != 0)
    {
        (void)base::FileSystem::removeFile(tmpName);
        m_reason = "the temporary copy could not be written";
        return false;
    }
    // Set last, so that a non-empty path stands for a complete copy; after any failure it is still
    // empty and a later call starts afresh.
    m_tmpFilePath = tmpName;
    return true;
}

}  // namespace OrvaneKovo

/*
 * Delivers application/octet-stream bodies piece by piece, from a byte array or from a list of
 * files. A reader takes a state from createInitialStreamState and passes it to repeated getData
 * calls until END_OF_DATA. Progress is kept in that state and not in the content, so each new
 * state starts at the beginning. For files, openCurrent records the size of the file whose turn it
 * is, and getData counts it down before moving to the next.
 */
#include "http/ApplicationOctetStreamContent.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "base/FileSystem.h"
#include "base/Format.h"

namespace TOVIKNS2
{
namespace MIME
{
namespace
{
ContentTypeHeader octetStream() { return ContentTypeHeader("application", "octet-stream"); }
}  // namespace

ApplicationOctetStreamContentStreamState::~ApplicationOctetStreamContentStreamState() = default;

ApplicationOctetStreamContent::ApplicationOctetStreamContent(const char* data, std::size_t length)
    : m_bytes(reinterpret_cast<const base::UInt8*>(data),
              reinterpret_cast<const base::UInt8*>(data) + length)
{
}

ApplicationOctetStreamContent::ApplicationOctetStreamContent(const base::Array<base::UInt8>& bytes)
    : m_bytes(bytes)
{
}

ApplicationOctetStreamContent::~ApplicationOctetStreamContent() = default;

ContentTypeHeader ApplicationOctetStreamContent::getContentType() { return octetStream(); }

bool ApplicationOctetStreamContent::hasContentLength() { return true; }

std::size_t ApplicationOctetStreamContent::getContentLength() { return m_bytes.size(); }

std::size_t ApplicationOctetStreamContent::getData(char* buffer, std::size_t n,
                                                   const ContentStreamStateRef& state)
{
    ApplicationOctetStreamContentStreamState& st =
        *state.cast_to<ApplicationOctetStreamContentStreamState>();
    const base::Array<base::UInt8>& bytes = m_bytes;
    // Also ends an empty body on the first call, and keeps the subtraction below from wrapping. A
    // 10-byte body read with n = 4 gives 4, 4 and 2 bytes, then END_OF_DATA.
    if (st.position >= bytes.size())
    {
        return END_OF_DATA;
    }
    const std::size_t k = std::min(n, bytes.size() - st.position);
    std::memcpy(buffer, bytes.data() + st.position, k);
    st.position += k;
    return k;
}

ContentStreamStateRef ApplicationOctetStreamContent::createInitialStreamState() const
{
    return ContentStreamStateRef(new ApplicationOctetStreamContentStreamState);
}

std::string_view ApplicationOctetStreamContent::heldBytes() const
{
    // The view points into m_bytes, so it must not be used after this content is gone.
    return {reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size()};
}

FileApplicationOctetStreamContentStreamState::~FileApplicationOctetStreamContentStreamState() =
    default;

FileApplicationOctetStreamContent::FileApplicationOctetStreamContent(const base::StringArray& paths)
    : m_paths(paths)
{
}

FileApplicationOctetStreamContent::~FileApplicationOctetStreamContent() = default;

ContentTypeHeader FileApplicationOctetStreamContent::getContentType() { return octetStream(); }

bool FileApplicationOctetStreamContent::hasContentLength() { return true; }

std::size_t FileApplicationOctetStreamContent::getContentLength()
{
    std::size_t total = 0;
    for (const base::String& path : m_paths)
    {
        struct stat sb
        {
        };
        // One failing path fails the whole call, so a partial sum is never returned. A path listed
        // twice counts twice, just as getData reads it twice.
        if (::stat(path.c_str(), &sb) != 0)
        {
            BASE_THROW_ERRNO_MSG(ContentException, "stat");
        }
        total += static_cast<std::size_t>(sb.st_size);
    }
    return total;
}

// The caller makes sure that fileIndex is within m_paths.
void FileApplicationOctetStreamContent::openCurrent(
    FileApplicationOctetStreamContentStreamState& st) const
{
    const base::String& path = m_paths[st.fileIndex];
    st.file = base::FileSystem::openFile(path, O_RDONLY);
    struct stat sb
    {
    };
    // The size is taken from the open descriptor and not from the path, so it belongs to the very
    // file being read even if the path is replaced meanwhile.
    if (!st.file || ::fstat(st.file.getFd(), &sb) != 0)
    {
        // errno is saved first because building the message could change it.
        const int err = errno;
        BASE_THROW_ERR(ContentException, base::Format("Cannot read %1: %2", path, ::strerror(err)),
                       err);
    }
    st.opened = true;
    st.size = static_cast<base::UInt64>(sb.st_size);
    st.remaining = st.size;
}

std::size_t FileApplicationOctetStreamContent::getData(char* buffer, std::size_t n,
                                                       const ContentStreamStateRef& state)
{
    FileApplicationOctetStreamContentStreamState& st =
        *state.cast_to<FileApplicationOctetStreamContentStreamState>();
    if (st.atEnd)
    {
        // Reached with an empty path list: the first call finds nothing to open, returns 0 and
        // sets atEnd, and the next one ends here.
        if (st.fileIndex >= m_paths.size())
        {
            return END_OF_DATA;
        }
        st.file = base::File();
        st.opened = false;
        st.atEnd = false;
        if (++st.fileIndex >= m_paths.size())
        {
            return END_OF_DATA;
        }
    }
    if (!st.opened && st.fileIndex < m_paths.size())
    {
        openCurrent(st);
    }
    // Capping at remaining keeps out bytes appended since the file was opened. The minimum is
    // taken in 64 bits, so a large size is not cut before the comparison.
    const std::size_t want = static_cast<std::size_t>(std::min<base::UInt64>(n, st.remaining));
    std::size_t got = 0;
    if (want > 0)
    {
        const ssize_t r = st.file.read(buffer, want);
        got = r > 0 ? static_cast<std::size_t>(r) : 0;
        if (got < want)
        {
            const int err = r < 0 ? errno : 0;
            // The count covers earlier calls too: with size 10, 6 remaining and 2 just read, the
            // message says 6 of its 10 bytes. A file that ends early has no errno, so its code is
            // -1.
            BASE_THROW_ERR(
                ContentException,
                base::Format("%1 delivered %2 of its %3 bytes%4", m_paths[st.fileIndex],
                             st.size - st.remaining + got, st.size,
                             err ? base::String(": ") + ::strerror(err) : base::String()),
                err ? err : -1);
        }
    }
    st.remaining -= got;
    // Asking for more than the file holds is what meets its end.
    if (want < n)
    {
        // A return of 0 is therefore not the end of the body: an 8-byte file read with n = 4 gives
        // 4, 4 and 0, and only the next call opens the following file or returns END_OF_DATA.
        st.atEnd = true;
    }
    return got;
}

ContentStreamStateRef FileApplicationOctetStreamContent::createInitialStreamState() const
{
    return ContentStreamStateRef(new FileApplicationOctetStreamContentStreamState);
}

}  // namespace MIME
}  // namespace TOVIKNS2

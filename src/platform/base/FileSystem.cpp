/*
 * Wraps POSIX file and directory calls for callers that use String paths and File objects. Status
 * queries go through stat or lstat, and informationOf turns a raw status into the library's
 * record. Opening goes through openFile, which createFile and readAll build on; readAll in turn
 * feeds getFileContents and getFileLines. The throwing functions hand their failures to throwFor,
 * which relies on errno still being that of the failed call.
 */
#include "base/FileSystem.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace base
{
namespace FileSystem
{
namespace
{

// Call it directly after the failure: any system call in between could replace the errno that ends
// up in the message.
[[noreturn]] void throwFor(const char* what, const String& path)
{
    std::string msg = std::string(what) + " \"" + path.toStdString() + "\"";
    BASE_THROW_ERRNO_MSG(FileSystemException, msg.c_str());
}

FileInformation::EFileType typeOf(mode_t mode)
{
    if (S_ISREG(mode))
    {
        return FileInformation::E_FILE_TYPE_FILE;
    }
    if (S_ISDIR(mode))
    {
        return FileInformation::E_FILE_TYPE_DIRECTORY;
    }
    if (S_ISLNK(mode))
    {
        return FileInformation::E_FILE_TYPE_SYMLINK;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode))
    {
        return FileInformation::E_FILE_TYPE_SPECIAL;
    }
    return FileInformation::E_FILE_TYPE_UNKNOWN;
}

// Collects the file in pieces of up to 65536 bytes until a read gives 0. It does not ask for the
// size first, so it also works for files that report size 0 yet have content, as many under /proc
// do.
std::string readAll(const String& path)
{
    File f = openFile(path, O_RDONLY);
    if (!f)
    {
        throwFor("Cannot open", path);
    }
    std::string data;
    char buf[65536];
    for (;;)
    {
        ssize_t n = f.read(buf, sizeof(buf));
        if (n < 0)
        {
            throwFor("Cannot read", path);
        }
        if (n == 0)
        {
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    return data;
}

}  // namespace

FileInformation informationOf(const struct stat& st)
{
    FileInformation info;
    info.mtime = DateTime(st.st_mtime);
    info.atime = DateTime(st.st_atime);
    info.ctime = DateTime(st.st_ctime);
    info.size = static_cast<UInt64>(st.st_size);
    info.type = typeOf(st.st_mode);
    info.owner = st.st_uid;
    info.group = st.st_gid;
    // The mask drops the file type bits and keeps set-uid, set-gid and sticky: 0100644 becomes
    // 0644.
    info.permissions = st.st_mode & 07777;
    info.device = static_cast<UInt64>(st.st_dev);
    info.inode = static_cast<UInt64>(st.st_ino);
    return info;
}

FileInformation getFileInformation(const String& path, bool followLinks)
{
    struct stat st;
    int rc = followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0)
    {
        throwFor(followLinks ? "stat" : "lstat", path);
    }
    return informationOf(st);
}

bool exists(const String& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool canRead(const String& path) { return ::access(path.c_str(), R_OK) == 0; }

bool canWrite(const String& path) { return ::access(path.c_str(), W_OK) == 0; }

bool isExecutable(const String& path) { return ::access(path.c_str(), X_OK) == 0; }

bool isDirectory(const String& path)
{
    struct stat st;
    // st is filled only when stat succeeds, so the result test has to come first.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isLink(const String& path)
{
    struct stat st;
    // lstat is needed here, because stat would report the link's target and S_ISLNK would never
    // hold.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool getFileSize(const String& path, UInt64& size)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
    {
        return false;
    }
    size = static_cast<UInt64>(st.st_size);
    return true;
}

bool getDirectoryContents(const String& dir, StringArray& contents)
{
    contents.clear();
    DIR* d = ::opendir(dir.c_str());
    if (!d)
    {
        return false;
    }
    // readdir returns null both at the end and on an error; only a changed errno tells them apart,
    // so it is cleared before the loop.
    errno = 0;
    while (struct dirent* e = ::readdir(d))
    {
        contents.push_back(String(e->d_name));
    }
    // Saved before closedir, which may itself change errno; the failure branch puts it back for
    // the caller.
    int err = errno;
    ::closedir(d);
    if (err != 0)
    {
        contents.clear();
        errno = err;
        return false;
    }
    return true;
}

bool makeDirectory(const String& path, mode_t mode) { return ::mkdir(path.c_str(), mode) == 0; }

bool removeFile(const String& path) { return ::unlink(path.c_str()) == 0; }

bool removeDirectory(const String& path) { return ::rmdir(path.c_str()) == 0; }

File openFile(const String& path, int flags, mode_t mode)
{
    int fd;
    do
    {
        // An open interrupted by a signal is tried again; other failures leave the loop with fd at
        // -1, which makes the returned File empty.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return File(fd);
}

File createFile(const String& path, mode_t mode)
{
    return openFile(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, mode);
}

File createTempFile(String& name, const String& dir)
{
    std::string folder = dir.toStdString();
    if (folder.empty())
    {
        const char* tmp = ::getenv("TMPDIR");
        // A TMPDIR that is set but empty counts as unset, so folder is never empty when back() is
        // called below.
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    std::string templ = folder + (folder.back() == '/' ? "" : "/") + "tmpXXXXXX";
    // mkostemp overwrites the six X characters in place, so templ must be a writable buffer and
    // holds the real path afterwards.
    int fd = ::mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
    {
        throwFor("Cannot create a temporary file in", String(folder));
    }
    // Assigned only after success, so name keeps its old value when the function throws.
    name = String(templ);
    return File(fd);
}

String getFileContents(const String& path) { return String(readAll(path)); }

StringArray getFileLines(const String& path)
{
    const std::string data = readAll(path);
    StringArray lines;
    size_t start = 0;
    // For "a\n\nb" start goes 0, 2, 3 and then 5, giving "a", "" and "b". After a final "\n" start
    // equals the size, so no empty line is added.
    while (start < data.size())
    {
        size_t end = data.find('\n', start);
        if (end == std::string::npos)
        {
            end = data.size();
        }
        lines.push_back(String(data.c_str() + start, end - start));
        start = end + 1;
    }
    return lines;
}

String realPath(const String& path)
{
    // With a null buffer realpath allocates the result, which must be freed once it has been
    // copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
    {
        throwFor("Cannot resolve", path);
    }
    String result(resolved);
    ::free(resolved);
    return result;
}

// Unlike File::read, this does not go on until n bytes are there: a pipe or socket may give fewer,
// and 0 means end of file.
ssize_t read(int fd, void* buf, size_t n)
{
    ssize_t r;
    do
    {
        r = ::read(fd, buf, n);
    } while (r < 0 && errno == EINTR);
    return r;
}

// Goes to the descriptor overload, so it makes one transfer and may return short, whereas the File
// overload of write below loops until everything is written.
ssize_t read(const File& f, void* buf, size_t n) { return read(f.getFd(), buf, n); }

ssize_t write(int fd, const void* buf, size_t n)
{
    const char* p = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n)
    {
        ssize_t w = ::write(fd, p + done, n - done);
        if (w < 0)
        {
            if (errno == EINTR)
            {
                continue;
            }
            // The count written so far is not reported, so after -1 the caller cannot tell how
            // much went out.
            return -1;
        }
        done += static_cast<size_t>(w);
    }
    return static_cast<ssize_t>(done);
}

ssize_t write(const File& f, const void* buf, size_t n) { return f.write(buf, n); }

// The leading :: picks the system call; a plain close here would find the overloads of this
// namespace.
int close(int fd) { return ::close(fd); }

int close(File& f) { return f.close(); }

}  // namespace FileSystem
}  // namespace base

// FileSystem.h - file and directory access of the base library.
//
//   if (base::FileSystem::exists(path) && base::FileSystem::canRead(path)) { ... }
//   base::FileSystem::FileInformation info = base::FileSystem::getFileInformation(path);
//   base::StringArray lines = base::FileSystem::getFileLines(path);   // throws
//   base::String name;
//   base::File tmp = base::FileSystem::createTempFile(name, "/var/tmp");
//
// Error modes, one per function, stated with each:
// - queries (exists, canRead, isDirectory, ...) answer false on any failure;
// - operations that change the file system return bool (or an empty File)
//   and leave errno set;
// - getFileInformation, getFileLines, getFileContents, createTempFile and
//   realPath throw FileSystemException whose message names the path and ends
//   with the errno text.
// Access tests (canRead, canWrite, isExecutable) ask with the process's real
// ids (access(2)), so a set-uid program gets the answers of its caller.
// Thread-safety: all functions may be called from any thread.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include "base/BaseExceptions.h"
#include "base/DateTime.h"
#include "base/Export.h"
#include "base/File.h"
#include "base/String.h"
#include "base/Types.h"

namespace base
{
namespace FileSystem
{

struct BASE_API FileInformation
{
    enum EFileType
    {
        E_FILE_TYPE_UNKNOWN = 0,
        E_FILE_TYPE_FILE = 1,
        E_FILE_TYPE_DIRECTORY = 2,
        E_FILE_TYPE_SYMLINK = 3,
        E_FILE_TYPE_SPECIAL = 4  // device, fifo or socket
    };

    DateTime mtime;  // last modification
    DateTime atime;  // last access
    DateTime ctime;  // last status change
    UInt64 size = 0;
    EFileType type = E_FILE_TYPE_UNKNOWN;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t permissions = 0;  // the permission bits (07777)
    UInt64 device = 0;       // the device and inode: which object this is
    UInt64 inode = 0;
};

// getFileInformation: status of path; with followLinks false, of a final
// symbolic link itself (type E_FILE_TYPE_SYMLINK). Throws FileSystemException.
BASE_API FileInformation getFileInformation(const String& path, bool followLinks = true);
// informationOf: the same record from a status the caller read (fstat(2),
// fstatat(2)).
BASE_API FileInformation informationOf(const struct stat& st);

// Queries: false when the answer is no or the path cannot be examined.
[[nodiscard]] BASE_API bool exists(const String& path);  // a dangling link does not exist
[[nodiscard]] BASE_API bool canRead(const String& path);
[[nodiscard]] BASE_API bool canWrite(const String& path);
[[nodiscard]] BASE_API bool isExecutable(const String& path);  // also true for a searchable dir
[[nodiscard]] BASE_API bool isDirectory(const String& path);   // follows links
[[nodiscard]] BASE_API bool isLink(const String& path);

// getFileSize: the size of the file at path (following links); false when
// it cannot be examined (size untouched).
[[nodiscard]] BASE_API bool getFileSize(const String& path, UInt64& size);

// getDirectoryContents: the bare names of dir's entries, "." and ".."
// included, in the order the system gives. Replaces contents. False when the
// folder cannot be read (contents then empty).
[[nodiscard]] BASE_API bool getDirectoryContents(const String& dir, StringArray& contents);

// makeDirectory: creates one folder with mode (less the umask). False when it
// cannot be made, also when the path exists.
[[nodiscard]] BASE_API bool makeDirectory(const String& path, mode_t mode = 0777);
// removeFile / removeDirectory: false on failure (errno set).
[[nodiscard]] BASE_API bool removeFile(const String& path);
[[nodiscard]] BASE_API bool removeDirectory(const String& path);

// openFile: open(2) with O_CLOEXEC added; an empty File on failure (errno).
BASE_API File openFile(const String& path, int flags, mode_t mode = 0600);
// createFile: a new file opened for reading and writing, created exclusively
// (fails when path exists, also as a dangling link, which is never followed).
// An empty File on failure (errno set).
BASE_API File createFile(const String& path, mode_t mode = 0600);
// createTempFile: a new file of mode 0600 with a unique name in dir (the
// system temporary folder when dir is empty), open for reading and writing;
// name receives its path. Throws FileSystemException.
BASE_API File createTempFile(String& name, const String& dir = String());

// getFileContents: the whole file as one text (bytes as they are).
// getFileLines: the file cut at "\n"; a final line without "\n" counts, the
// empty piece after a final "\n" does not; "\r" is kept.
// Both throw FileSystemException when the file cannot be opened or read.
BASE_API String getFileContents(const String& path);
BASE_API StringArray getFileLines(const String& path);

// realPath: the absolute path with every link resolved; throws
// FileSystemException when a component does not exist.
BASE_API String realPath(const String& path);

// Descriptor I/O. read: one read(2) (retried on EINTR), the count or -1.
// write: writes all n bytes (retrying short writes), n or -1.
// close: 0 or -1. errno is left set on failure.
BASE_API ssize_t read(int fd, void* buf, size_t n);
BASE_API ssize_t read(const File& f, void* buf, size_t n);
BASE_API ssize_t write(int fd, const void* buf, size_t n);
BASE_API ssize_t write(const File& f, const void* buf, size_t n);
BASE_API int close(int fd);
BASE_API int close(File& f);

}  // namespace FileSystem
}  // namespace base

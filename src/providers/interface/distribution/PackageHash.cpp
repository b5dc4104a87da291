// PackageHash.cpp - the package hash of a folder in the package cache
// (PackageHash.h).
#include "distribution/PackageHash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/AutoDescriptor.h"
#include "base/FileSystem.h"
#include "base/Format.h"
#include "base/UTF8Utils.h"
#include "detail/BoundedReader.h"
#include "distribution/DistributionExceptions.h"
#include "distribution/DistributionLog.h"
#include "distribution/PackageCache.h"
#include "text/TextEncodings.h"
#include "tovikcommon/FileOperations.h"
#include "tovikcommon/FileUtils.h"

namespace OrvaneKovo
{
using base::Format;
using base::String;
using base::StringArray;

namespace
{
using distribution::detail::debug;
using distribution::detail::text;
}  // namespace

namespace
{
// The piece size has no effect on the hash: the digests take the bytes as one stream, however they
// are cut.
constexpr std::size_t HASH_READ_SIZE = 32768;
}  // namespace

// Only the expected text is trimmed, so " ab12 " matches a computed "AB12". An empty or blank
// expected hash matches only an empty computed one.
bool hashesMatch(const String& computed, const String& expected)
{
    String e(expected);
    e.trim();
    return computed.equalsIgnoreCase(e);
}

// Appends to entries without clearing it: first the folder's files, then its subfolders, then the
// contents of each subfolder in turn. A root r with files b and a and a folder d holding c gives
// r/a, r/b, r/d, r/d/c. This order decides the hash, so any change to it changes the result for
// the same files. The paths keep dir as their prefix, which hashDirectoryFiles cuts off again.
void enumerateDir(const String& dir, StringArray& entries)
{
    debug("enumerating dir: " + dir);
    // The folder is listed and its entries told apart in one read through
    // the bounded reader: a package folder may lie in a file system that
    // does not answer, and the hash then fails with the reader's reason.
    struct Listing
    {
        bool ok = false;
        int error = 0;
        StringArray files;
        StringArray dirs;
    };
    Listing listing;
    try
    {
        // The lambda has its own copy of dir and hands its result back by value, so the read
        // refers to nothing in this frame.
        listing =
            boundedRead(dir,
                        [dir]
                        {
                            Listing l;
                            StringArray names;
                            l.ok = base::FileSystem::getDirectoryContents(dir, names);
                            // Kept at once, because the stat calls below overwrite errno; it is
                            // looked at only when ok is false.
                            l.error = errno;
                            for (const String& name : names)
                            {
                                // Following "." would list the folder inside itself without end,
                                // and ".." would lead out of the package.
                                if (!l.ok || name == "." || name == "..") continue;
                                const String path = dir + "/" + name;
                                // A link to a directory is not descended into: a cycle of
                                // links cannot make the walk endless.
                                struct stat st
                                {
                                };
                                // stat follows links, so a link to a regular file counts as a file
                                // under the link's own name. What is neither a regular file nor a
                                // real directory, such as a socket or a dangling link, enters
                                // neither list and leaves the hash unchanged.
                                if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                                    l.files.push_back(path);
                                else if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                                    l.dirs.push_back(path);
                            }
                            return l;
                        });
    }
    catch (const base::FileSystemException& e)
    {
        BASE_THROW_ERR(SWDException, Format("enumerateDir(%1): %2", dir, e.getMessage()),
                       ETIMEDOUT);
    }
    if (!listing.ok)
    {
        BASE_THROW_ERR(SWDException,
                       Format("enumerateDir(%1): %2", dir, std::strerror(listing.error)),
                       listing.error);
    }
    StringArray& files = listing.files;
    StringArray& dirs = listing.dirs;
    for (const String& f : files) debug("found file: " + f);
    // A directory is read in no fixed order; without the sort the same files could give different
    // hashes on two machines.
    std::sort(files.begin(), files.end(), LocaleIndependentSort());
    std::sort(dirs.begin(), dirs.end(), LocaleIndependentSort());
    for (const String& f : files) entries.push_back(f);
    for (const String& d : dirs) entries.push_back(d);
    for (const String& d : dirs)
    {
        enumerateDir(d, entries);
    }
}

namespace
{
// Feeds each unit low byte first, with no length or terminator: "\a" goes in as 5C 00 61 00.
void feedUCS2(Hasher& h, const String& text)
{
    const base::Array<base::UInt16> units = base::UTF8Utils::StringToUCS2ReplaceInvalid(text);
    base::Array<unsigned char> bytes;
    bytes.reserve(units.size() * 2);
    for (base::UInt16 u : units)
    {
        bytes.push_back(static_cast<unsigned char>(u & 0xFF));
        bytes.push_back(static_cast<unsigned char>(u >> 8));
    }
    h.update(bytes.data(), bytes.size());
}
}  // namespace

// Feeds the lower-cased name, then the raw contents. For versions other than "1" the file's own
// SHA-1 follows as hex text.
void hashFile(const String& path, const String& relative, const HasherRef& digest,
              const String& version)
{
    std::string bytes(relative.c_str(), relative.length());
    // The name is hashed in Windows form: "/Dir/A.txt" becomes "\dir\a.txt", the leading separator
    // included.
    std::replace(bytes.begin(), bytes.end(), '/', '\\');
    const String name = TOVIKNS2::unicodeLowerCase(String(bytes));
    debug("Adding UCS2 version of " + name + " to the final hash");
    feedUCS2(*digest, name);
    // Its status and its open through the bounded reader, in one read.
    std::pair<base::AutoDescriptor, int> opened;
    try
    {
        // The pair tells three cases apart: a descriptor with 0 is an open file, no descriptor
        // with 0 is nothing to read, and no descriptor with an errno is a failed open.
        opened =
            boundedRead(path,
                        [path]
                        {
                            struct stat st
                            {
                            };
                            if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                                return std::make_pair(base::AutoDescriptor(), 0);
                            base::AutoDescriptor in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
                            const int error = in ? 0 : errno;
                            return std::make_pair(std::move(in), error);
                        });
    }
    catch (const base::FileSystemException& e)
    {
        BASE_THROW_ERR(SWDException, Format("Failed to open: %1: %2", path, e.getMessage()),
                       ETIMEDOUT);
    }
    // A folder ends here with its name already fed, so even an empty folder changes the package
    // hash.
    if (!opened.first && opened.second == 0) return;  // not a regular file
    HasherRef fileDigest;
    if (version != "1")
    {
        debug("hashVersion = " + version + ", using SHA1");
        fileDigest = new SHA1Hasher;
    }
    if (!opened.first)
    {
        const int err = opened.second;
        BASE_THROW_ERR(SWDException, Format("Failed to open: %1: %2", path, std::strerror(err)),
                       err);
    }
    const int fd = opened.first.get();
    base::Array<char> buffer(HASH_READ_SIZE);
    for (;;)
    {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal before any data was read is no end of file; leaving the loop here would hash
        // only part of the contents.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        digest->update(buffer.data(), static_cast<std::size_t>(n));
        if (fileDigest) fileDigest->update(buffer.data(), static_cast<std::size_t>(n));
    }
    if (fileDigest)
    {
        const String hex = fileDigest->finish();
        debug("Adding UCS2 version of " + hex + " (file hash) to the final hash");
        // The digest is fed as text, not as its 20 raw bytes: 40 hex digits make 80 bytes. Their
        // letter case therefore counts in the final hash, unlike in hashesMatch.
        feedUCS2(*digest, hex);
    }
}

// Only the exact text "1" selects MD5; any other version, an empty one included, selects SHA-1.
String hashDirectoryFiles(const String& root, const String& version)
{
    // The casts give both branches one type, which the conditional operator needs for two
    // different hasher pointers.
    HasherRef digest(version == "1" ? static_cast<Hasher*>(new MD5Hasher)
                                    : static_cast<Hasher*>(new SHA1Hasher));
    StringArray entries;
    enumerateDir(root, entries);
    for (const String& entry : entries)
    {
        // With root "/c/P1" the entry "/c/P1/a" leaves "/a". A root ending in a slash gives the
        // same, since enumerateDir adds its own slash and the longer prefix is cut.
        hashFile(entry, entry.substring(root.length()), digest, version);
    }
    return digest->finish();
}
}  // namespace OrvaneKovo

/*
 * Creates, reopens and measures OpenSSL descriptor BIOs over a temporary file that is unlinked
 * right after its creation. From then on open descriptors alone keep the file, so a clone starts
 * from a live BIO's descriptor instead of a path. Both makers end in wrap; cloning and sizing
 * begin with descriptorOf.
 */
#include "tovikcommon/TempFileBIO.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tovikcommon/KovoLibraryException.h"
#include "tovikcommon/detail/PathWalk.h"

namespace TOVIKNS2
{
namespace
{
std::string tempFolder()
{
    const char* dir = ::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? std::string(dir) : std::string("/tmp");
}

// Takes over fd: BIO_CLOSE ties it to the BIO, and a failed wrap closes it before throwing.
BIO* wrap(int fd)
{
    BIO* bio = BIO_new_fd(fd, BIO_CLOSE);
    if (bio == nullptr)
    {
        ::close(fd);
        BASE_THROW(KovoLibraryException, "Unable to create a BIO over a temporary file");
    }
    return bio;
}

int descriptorOf(const BIO* bio)
{
    int fd = -1;
    if (bio == nullptr || BIO_method_type(bio) != BIO_TYPE_FD ||
        BIO_get_fd(const_cast<BIO*>(bio), &fd) <= 0)
    {
        return -1;
    }
    return fd;
}
}  // namespace

BIO* BIO_new_tempfilebio()
{
    std::string name = tempFolder() + "/tovik-bio-XXXXXX";
    // mkostemp replaces the X characters in place, so name must be writable and afterwards holds
    // the real path for unlink.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
    {
        BASE_THROW_ERRNO_MSG(KovoLibraryException, "Unable to create a temporary file");
    }
    ::unlink(name.c_str());
    return wrap(fd);
}

BIO* BIO_clone_tempfilebio(const BIO* bio)
{
    const int fd = descriptorOf(bio);
    if (fd < 0)
    {
        BASE_THROW(KovoLibraryException, "Not a temporary-file BIO");
    }
    // A new open of the same file: its own position, from byte 0.
    const int copy = detail::reopen(fd, O_RDONLY);
    if (copy < 0)
    {
        BASE_THROW_ERRNO_MSG(KovoLibraryException, "Unable to reopen a temporary file");
    }
    return wrap(copy);
}

std::size_t BIO_tempfile_get_size(BIO* bio)
{
    const int fd = descriptorOf(bio);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0)
    {
        return 0;
    }
    return static_cast<std::size_t>(st.st_size);
}
}  // namespace TOVIKNS2

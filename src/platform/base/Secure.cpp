/*
 * Supplies a fixed environment, switches the process to another user and makes sure OpenSSL's
 * random generator is seeded. The switch goes from supplementary groups to group id to user id,
 * because giving up root first would take away the privilege that the group calls need.
 */
#include "base/Secure.h"

#include <errno.h>
#include <grp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace base
{

BASE_DEFINE_EXCEPTION(Secure);

namespace Secure
{

const char* const MINIMAL_PATH = "/bin:/sbin:/usr/bin:/usr/sbin";

StringArray minimalEnvironment()
{
    StringArray env;
    env.push_back(String("PATH=") + MINIMAL_PATH);
    return env;
}

void runAs(const String& userName, EChildGroupAction action)
{
    // The strings in pw point into this buffer, so it must live until initgroups has used pw_name.
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = ::getpwnam_r(userName.c_str(), &pw, buf.data(), buf.size(), &found);
    if (rc != 0 || !found)
    {
        // getpwnam_r returns its error code, and reports an unknown name as 0 with a null result;
        // ENOENT stands for that case.
        errno = rc ? rc : ENOENT;
        BASE_THROW_ERRNO_MSG(SecureException,
                             "runAs: unknown user \"" + userName.toStdString() + "\"");
    }
    const uid_t uid = pw.pw_uid;
    const gid_t gid = pw.pw_gid;
    if (::geteuid() == uid && ::getuid() == uid && uid != 0)
    {
        return;
    }
    if (action == E_SOURCE_EXTENDED_GROUPS)
    {
        if (::initgroups(pw.pw_name, gid) != 0)
        {
            BASE_THROW_ERRNO_MSG(SecureException, "runAs: initgroups");
        }
    }
    else if (::setgroups(0, nullptr) != 0)
    {
        BASE_THROW_ERRNO_MSG(SecureException, "runAs: setgroups");
    }
    if (::setresgid(gid, gid, gid) != 0)
    {
        BASE_THROW_ERRNO_MSG(SecureException, "runAs: setresgid");
    }
    if (::setresuid(uid, uid, uid) != 0)
    {
        BASE_THROW_ERRNO_MSG(SecureException, "runAs: setresuid");
    }
    // Both calls are meant to fail. The test is skipped for uid 0, where they would succeed.
    if (uid != 0 && (::setuid(0) == 0 || ::seteuid(0) == 0))
    {
        BASE_THROW(SecureException, "runAs: the process could regain root after the switch");
    }
}

void rand_init()
{
    if (RAND_status() != 1 && RAND_poll() != 1)
    {
        BASE_THROW(SecureException, "rand_init: the random generator cannot be seeded");
    }
}

}  // namespace Secure
}  // namespace base

/*
 * Answers questions about users from the system's user database. The reentrant calls put an
 * entry's strings into a buffer supplied by the caller, so that buffer must live as long as the
 * passwd entry is used. getUserId and getIdentity share lookUp.
 */
#include "base/UserUtils.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace base
{
namespace UserUtils
{
namespace
{

bool lookUp(const String& name, struct passwd& pw, std::vector<char>& buf)
{
    buf.resize(16384);
    struct passwd* found = nullptr;
    // An unknown name also returns 0 but leaves found null, so both tests are needed.
    return ::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) == 0 && found;
}

}  // namespace

UserID getUserId(const String& userName, bool& validName)
{
    struct passwd pw;
    std::vector<char> buf;
    validName = lookUp(userName, pw, buf);
    return validName ? pw.pw_uid : 0;
}

String getUserName(UserID uid, bool& ok)
{
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    ok = ::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found;
    return ok ? String(pw.pw_name) : String();
}

UserID getCurrentUserId() { return ::geteuid(); }

std::optional<Exec::Identity> getIdentity(const String& userName)
{
    struct passwd pw;
    std::vector<char> buf;
    if (!lookUp(userName, pw, buf))
    {
        return std::nullopt;
    }
    Exec::Identity id;
    id.uid = pw.pw_uid;
    id.gid = pw.pw_gid;
    int count = 32;
    std::vector<gid_t> groups(count);
    // When the list is too small, getgrouplist fails and puts the number needed into count. With
    // 50 groups the first try sets count to 50, the second has room for 82 and sets 50 again, to
    // which the list is then cut.
    while (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0)
    {
        groups.resize(static_cast<size_t>(count) + 32);
        count = static_cast<int>(groups.size());
    }
    groups.resize(static_cast<size_t>(count));
    id.supplementaryGroups = groups;
    return id;
}

}  // namespace UserUtils
}  // namespace base

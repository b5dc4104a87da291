#include "tovikcommon/detail/Identity.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "base/Exception.h"
#include "tovikcommon/TovikConfig.h"
#include "tovikcommon/TovikConstants.h"

namespace TOVIKNS2
{
namespace detail
{
namespace
{
bool lookUp(const std::string& name, base::Exec::Identity& identity, std::string& reason)
{
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    {
        reason = "no such user: " + name;
        return false;
    }
    identity.uid = pw.pw_uid;
    identity.gid = pw.pw_gid;
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(name.c_str(), pw.pw_gid, groups.data(), &count) < 0)
    {
        groups.resize(static_cast<std::size_t>(count));
        if (::getgrouplist(name.c_str(), pw.pw_gid, groups.data(), &count) < 0)
        {
            count = 0;
        }
    }
    groups.resize(static_cast<std::size_t>(count));
    identity.supplementaryGroups = groups;
    return true;
}

std::string ownUserName()
{
    struct passwd pw;
    struct passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr)
    {
        return std::to_string(::geteuid());
    }
    return pw.pw_name;
}
}  // namespace

bool privilegedIdentity(const base::String& user, RunAs& runAs, std::string& reason)
{
    const std::string name = user.empty() ? std::string("root") : user.toStdString();
    runAs.identity.reset();
    if (::geteuid() == 0)
    {
        runAs.userName = name;
        if (name == "root")
        {
            return true;
        }
        base::Exec::Identity identity;
        if (!lookUp(name, identity, reason))
        {
            return false;
        }
        runAs.identity = identity;
        return true;
    }
    const std::string self = ownUserName();
    runAs.userName = self;
    if (name == "root" || name == self)
    {
        return true;
    }
    reason = "cannot run as " + name + " without root rights";
    return false;
}

bool unprivilegedIdentity(RunAs& runAs, std::string& reason)
{
    runAs.identity.reset();
    if (::geteuid() != 0)
    {
        runAs.userName = ownUserName();
        return true;
    }
    std::string name = TovikConstants::DEFAULT_UNPRIVILEGED_USER;
    try
    {
        name = getTovikConfigItem(TovikConstants::TOVIK_OPT_UNPRIVILEGED_USER).toStdString();
    }
    catch (const base::Exception&)
    {
        // No configuration file or no item: the default user.
    }
    runAs.userName = name;
    base::Exec::Identity identity;
    if (!lookUp(name, identity, reason))
    {
        reason = "the unprivileged user cannot be used: " + reason;
        return false;
    }
    if (identity.uid == 0)
    {
        reason = "the unprivileged user " + name + " is root";
        return false;
    }
    runAs.identity = identity;
    return true;
}

bool switchIdentity(const base::Exec::Identity& identity)
{
    return ::setgroups(identity.supplementaryGroups.size(), identity.supplementaryGroups.data()) ==
               0 &&
           ::setgid(identity.gid) == 0 && ::setuid(identity.uid) == 0;
}
}  // namespace detail
}  // namespace TOVIKNS2

// CimomdConfig.cpp - cimomd's settings; see CimomdConfig.h.
#include "cimom/cimomd/CimomdConfig.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/FileSystem.h"
#include "wbem/ConfigFile.h"
#include "wbem/detail/LocalPaths.h"

namespace cimomd
{

std::string rootedPath(const std::string& path) { return wbem::detail::rootPrefixedPath(path); }

void makeParentFolders(const std::string& path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    std::string dir = path.substr(0, slash);
    struct stat st
    {
    };
    if (::stat(dir.c_str(), &st) == 0) return;
    makeParentFolders(dir);
    if (!base::FileSystem::makeDirectory(dir.c_str(), 0755) && ::stat(dir.c_str(), &st) != 0)
        throw CimomdConfigError("cannot create the folder " + dir);
}

namespace
{

std::string item(const CimomdConfig& c, const std::string& key, const std::string& dflt)
{
    auto it = c.items.find(key);
    return it == c.items.end() ? dflt : it->second;
}

long number(const CimomdConfig& c, const std::string& key, long dflt, long min, long max)
{
    std::string text = item(c, key, "");
    if (text.empty()) return dflt;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 10);
    while (end && (*end == ' ' || *end == '\t')) ++end;
    if (errno != 0 || end == text.c_str() || *end != '\0' || v < min || v > max)
        throw CimomdConfigError(key + ": not a number from " + std::to_string(min) + " to " +
                                std::to_string(max) + ": " + text);
    return v;
}

uid_t userId(const std::string& key, const std::string& name)
{
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* res = nullptr;
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res) == 0 && res != nullptr)
        return pw.pw_uid;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<uid_t>(std::stoul(name));
    throw CimomdConfigError(key + ": unknown user " + name);
}

gid_t groupId(const std::string& key, const std::string& name)
{
    std::vector<char> buf(16384);
    group gr{};
    group* res = nullptr;
    if (::getgrnam_r(name.c_str(), &gr, buf.data(), buf.size(), &res) == 0 && res != nullptr)
        return gr.gr_gid;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<gid_t>(std::stoul(name));
    throw CimomdConfigError(key + ": unknown group " + name);
}

}  // namespace

CimomdConfig loadCimomdConfig(const std::string& file, bool allowMissing)
{
    CimomdConfig c;
    c.configFile = file;
    struct stat st
    {
    };
    if (::stat(file.c_str(), &st) == 0 || !allowMissing)
    {
        wbem::ConfigFile::ConfigMap map;
        try
        {
            wbem::ConfigFile::loadConfigFile(base::String(file.c_str()), map);
        }
        catch (const std::exception& e)
        {
            throw CimomdConfigError("cannot read " + file + ": " + e.what());
        }
        for (const auto& [key, values] : map)
            if (!values.empty()) c.items[key.c_str()] = values[values.size() - 1].value.c_str();
    }
    c.socketPath = rootedPath(item(c, "cimomd.socket_path", wbem::detail::DEFAULT_CIMOM_SOCKET));
    std::string group = item(c, "cimomd.socket_group", "");
    if (!group.empty()) c.socketGroup = groupId("cimomd.socket_group", group);
    std::string users = item(c, "cimomd.client_users", "wexsms");
    std::size_t pos = 0;
    while (pos < users.size())
    {
        std::size_t end = users.find_first_of(", \t", pos);
        std::string name =
            users.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? users.size() : end + 1;
        if (name.empty()) continue;
        try
        {
            c.clientUids.insert(userId("cimomd.client_users", name));
        }
        catch (const CimomdConfigError&)
        {
            // A client user that does not exist (yet) cannot connect anyway.
            if (item(c, "cimomd.client_users", "").empty()) continue;
            throw;
        }
    }
    c.providerDir =
        rootedPath(item(c, "cimomd.provider_dir", "/opt/brindle/wexcm/lib/cimom/providers"));
    c.repositoryFile =
        rootedPath(item(c, "cimomd.repository", "/var/opt/brindle/wexcm/cimomd/repository.db"));
    c.unprivilegedUser = item(c, "cimomd.unprivileged_user", "nobody");
    c.pidFile = rootedPath(item(c, "cimomd.pid_file", "/var/opt/brindle/wexcm/cimomd/cimomd.pid"));
    c.httpPort = static_cast<int>(number(c, "cimomd.http_port", -1, -1, 65535));
    c.httpUser = item(c, "cimomd.http_user", "");
    c.httpPassword = item(c, "cimomd.http_password", "");
    if (c.httpPort >= 0 && (c.httpUser.empty() || c.httpPassword.empty()))
        throw CimomdConfigError("cimomd.http_port needs cimomd.http_user and cimomd.http_password");
    c.maxRequestBytes =
        static_cast<std::size_t>(number(c, "cimomd.max_request_bytes", 16 << 20, 1024, 1L << 31));
    c.readTimeout = std::chrono::milliseconds(1000 * number(c, "cimomd.read_timeout", 30, 1, 3600));
    c.maxConnections = static_cast<std::size_t>(number(c, "cimomd.max_connections", 64, 1, 4096));
    c.maxTCPConnections =
        static_cast<std::size_t>(number(c, "cimomd.max_tcp_connections", 32, 1, 4096));
    return c;
}

}  // namespace cimomd

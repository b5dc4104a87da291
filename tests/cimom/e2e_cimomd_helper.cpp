// e2e_cimomd_helper.cpp - see e2e_cimomd_helper.h.
#include "e2e_cimomd_helper.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/FixedPath.h"
#include "cimom/CIMOMEngine.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/Slowdown.h"
#include "support/TestPaths.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/ClientCIMOMHandle.h"

namespace e2e
{

#ifdef CIMOM_CIMOMD
std::string cimomdBinary() { return testsupport::testPath("CIMOM_CIMOMD"); }
#else
std::string cimomdBinary() { return std::string(); }
#endif

namespace
{
using testsupport::socketAnswers;

// Waits up to TIMEOUT for PID to end; returns its wait status or -1.
int waitFor(pid_t pid, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 || std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

CimomdProcess::CimomdProcess() : m_dir("wexcm-e2e"), m_root(m_dir.path())
{
    for (const char* folder : {"run", "var", "etc"}) m_dir.mkdir(folder);
    config["cimomd.socket_path"] = socketPath();
    config["cimomd.repository"] = repositoryPath();
    config["cimomd.provider_dir"] = testsupport::testPath("CIMOM_TEST_PLUGIN_DIR");
    config["cimomd.client_users"] = "root";
    config["log.main.type"] = "file";
    config["log.main.location"] = logPath();
    config["log.main.level"] = "debug";
    config["cimomd.pid_file"] = m_root + "/run/cimomd.pid";
}

CimomdProcess::~CimomdProcess()
{
    if (m_pid > 0) stop();
}

void CimomdProcess::createNameSpace(const std::string& ns)
{
    wbem::CIMOMEngine::Options o;
    o.repositoryPath = repositoryPath();
    wbem::CIMOMEngineRef engine(new wbem::CIMOMEngine(o));
    engine->createNameSpace(ns.c_str());
    engine->shutdown();
}

void CimomdProcess::writeConfig()
{
    // It may hold the TCP password: its owner's alone.
    std::string text;
    for (const auto& [k, v] : config) text += k + " = " + v + "\n";
    testsupport::writeFile(m_root + "/etc/cimomd.conf", text, 0600);
}

std::string CimomdProcess::logText() const
{
    std::ifstream in(logPath());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool CimomdProcess::start()
{
    writeConfig();
    std::string conf = m_root + "/etc/cimomd.conf";
    pid_t pid = ::fork();
    if (pid == 0)
    {
        // Paths in the configuration are absolute already, outside the
        // system's folders, so they are used as written.
        if (systemRoot.empty())
            ::unsetenv(base::SYSTEM_ROOT_VARIABLE);
        else
            ::setenv(base::SYSTEM_ROOT_VARIABLE, systemRoot.c_str(), 1);
        ::unsetenv(base::HOST_ROOT_VARIABLE);
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        std::string out = m_root + "/var/cimomd.out";
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        ::dup2(o, 1);
        ::dup2(o, 2);
        std::string bin = cimomdBinary();
        ::execl(bin.c_str(), "cimomd", "-f", "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m_pid = pid;
    // Its start (the plug-ins' loads, the repository's open) is its own work.
    auto end = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(20));
    while (std::chrono::steady_clock::now() < end)
    {
        if (socketAnswers(socketPath())) return true;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    lastError = testsupport::runOutput("cat " + m_root + "/var/cimomd.out " + logPath() +
                                       " 2>/dev/null | tail -n 30");
    if (m_pid > 0) kill9();
    return false;
}

std::string CimomdProcess::openToOthers()
{
    const int port = testsupport::freeLoopbackPort();
    config["cimomd.client_users"] = "nobody";
    config["cimomd.socket_group"] = "nogroup";
    config["cimomd.http_port"] = std::to_string(port);
    config["cimomd.http_user"] = "tools";
    config["cimomd.http_password"] = "Tools-pass1";
    return "http://tools:Tools-pass1@127.0.0.1:" + std::to_string(port);
}

void CimomdProcess::letOthersIn() const
{
    ::chmod(m_root.c_str(), 0755);
    ::chmod((m_root + "/run").c_str(), 0755);
}

int CimomdProcess::stop()
{
    if (m_pid <= 0) return -1;
    ::kill(m_pid, SIGTERM);
    int status = waitFor(m_pid, std::chrono::seconds(10));
    if (status == -1)
    {
        ::kill(m_pid, SIGKILL);
        waitFor(m_pid, std::chrono::seconds(5));
    }
    m_pid = -1;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool CimomdProcess::running() const { return testsupport::childRunning(m_pid); }

void CimomdProcess::kill9()
{
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    waitFor(m_pid, std::chrono::seconds(5));
    m_pid = -1;
}

pid_t CimomdProcess::killUnreaped()
{
    const pid_t pid = m_pid;
    if (pid <= 0) return -1;
    ::kill(pid, SIGKILL);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    siginfo_t info{};
    while (std::chrono::steady_clock::now() < end &&
           !(::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m_pid = -1;
    return pid;
}

pid_t CimomdProcess::signalAndForget(int sig)
{
    const pid_t pid = m_pid;
    if (pid <= 0) return -1;
    ::kill(pid, sig);
    m_pid = -1;
    return pid;
}

std::string asUser(uid_t uid, gid_t gid, const std::function<std::string()>& body)
{
    return testsupport::asUser(uid, gid,
                               [&]
                               {
                                   try
                                   {
                                       return body();
                                   }
                                   catch (const wbem::CIMException& e)
                                   {
                                       return "CIM error " + std::to_string(e.getErrNo()) + ": " +
                                              e.getMessage();
                                   }
                               });
}

std::string invokeAs(uid_t uid, gid_t gid, const std::string& socketPath, const std::string& ns,
                     const std::string& className, const std::string& method,
                     const std::vector<std::pair<std::string, std::string>>& stringParams)
{
    return asUser(uid, gid,
                  [&]
                  {
                      wbem::ClientCIMOMHandle h(("unix:" + socketPath).c_str());
                      wbem::CIMParamValueArray in;
                      for (const auto& [name, value] : stringParams)
                          in.push_back(wbem::CIMParamValue(
                              name.c_str(), wbem::CIMValue(wbem::String(value.c_str()))));
                      wbem::CIMParamValueArray out;
                      wbem::CIMValue v = h.invokeMethod(
                          ns.c_str(), wbem::CIMObjectPath(className.c_str(), ns.c_str()),
                          method.c_str(), in, out);
                      std::string text = std::string("value: ") + v.toString().c_str();
                      for (const auto& p : out)
                          text += "\n" + std::string(p.getName().c_str()) + "=" +
                                  p.getValue().toString().c_str();
                      return text;
                  });
}

}  // namespace e2e

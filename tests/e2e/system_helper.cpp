// The whole system on a temporary root (SystemUnderTest.h).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "SystemUnderTest.h"
#include "base/Clock.h"
#include "base/Timeout.h"
#include "support/ChildProcess.h"
#include "support/LoopbackPort.h"
#include "support/RunCommand.h"
#include "support/Slowdown.h"
#include "support/TestPaths.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMInstance.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMParamValue.h"
#include "wbem/CIMValue.h"
#include "wbem/ClientCIMOMHandle.h"

namespace e2etest
{
namespace
{
using testsupport::readFile;
using testsupport::socketAnswers;

std::vector<std::string> split(const std::string& text, char sep)
{
    std::vector<std::string> out;
    std::string piece;
    std::istringstream in(text);
    while (std::getline(in, piece, sep))
    {
        if (!piece.empty()) out.push_back(piece);
    }
    return out;
}

std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }
}  // namespace

SystemUnderTest::SystemUnderTest(const std::vector<std::string>& mpSettings)
    : m_root(m_dir.path()),
      m_mp(testsupport::TestManagementPoint::Options{.stateDir = "",
                                                     .fault = "",
                                                     .settings = mpSettings,
                                                     .timeLimit = std::chrono::seconds(900),
                                                     .httpsPort = 0})
{
}

SystemUnderTest::~SystemUnderTest()
{
    stop();
    // Every message the site received, judged as the site judges its
    // headers, envelope and hooks (tests/mp, "envelope_check").
    for (const auto& r : m_mp.requests())
    {
        const auto check = r.notes.find("envelope_check");
        if (check != r.notes.end() && check->second != "ok")
        {
            const auto endpoint = r.notes.find("endpoint");
            ADD_FAILURE() << "the site would not take a message to "
                          << (endpoint == r.notes.end() ? "?" : endpoint->second) << ": "
                          << check->second;
        }
    }
}

std::string SystemUnderTest::start()
{
    // The daemon's own service account, made where it is missing as the demo
    // and an installer make it; without root everything runs as this user.
    if (::geteuid() == 0)
    {
        const testsupport::CommandResult account = testsupport::runCommand(
            shellQuoted(testsupport::testPath("WEXCM_SOURCE_DIR") + "/scripts/service-account.sh"),
            testsupport::scaled(std::chrono::seconds(60)));
        if (!account.ok()) return "service account: " + account.errorOutput;
        m_user = account.output.substr(0, account.output.find('\n'));
    }
    else
    {
        const struct passwd* me = ::getpwuid(::geteuid());
        if (!me) return "no name for this user";
        m_user = me->pw_name;
    }
    const struct passwd* pw = ::getpwnam(m_user.c_str());
    if (!pw) return "no user " + m_user + " to run the daemon as";
    for (const char* folder : {"var/opt/brindle/wexcm/logs", "var/opt/brindle/wexcm/wexcmd"})
    {
        const std::string path = m_dir.mkdir(folder);
        if (::geteuid() == 0 && ::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            return "cannot give " + path + " to " + m_user;
    }
    m_dir.mkdir("var/opt/brindle/wexcm/cimomd");
    // With a machine root of its own, the plug-in folder is one of the
    // system's own paths, which that root does not move.
    const std::string providerFolder =
        hostRoot.empty() ? "providers" : "opt/brindle/wexcm/lib/cimom/providers";
    const std::string providers =
        hostRoot.empty() ? m_dir.mkdir(providerFolder) : "/" + providerFolder;
    if (!hostRoot.empty()) m_dir.mkdir(providerFolder);
    for (const std::string& plugin : split(testsupport::testPath("E2E_PLUGINS"), ':'))
    {
        (void)m_dir.symlink(providerFolder + "/" + plugin.substr(plugin.rfind('/') + 1), plugin);
    }
    m_tcpPort = testsupport::freeLoopbackPort();
    const std::string password = testsupport::randomPassword();
    m_tcpURL = "http://e2e:" + password + "@127.0.0.1:" + std::to_string(m_tcpPort);
    const std::string conf = m_dir.mkdir("etc/opt/brindle/wexcm") + "/cimomd.conf";
    testsupport::writeFile(conf,
                           "cimomd.provider_dir = " + providers + "\ncimomd.client_users = " +
                               m_user + "\ncimomd.socket_group = " + std::to_string(pw->pw_gid) +
                               "\ncimomd.http_port = " + std::to_string(m_tcpPort) +
                               "\ncimomd.http_user = e2e\ncimomd.http_password = " + password +
                               "\nlog.main.type = file\n"
                               "log.main.location = /var/opt/brindle/wexcm/cimomd/cimomd.log\n"
                               "log.main.level = " +
                               cimomdLogLevel + "\n",
                           0600);
    // wbemcli's host indirection file: the object path "cimomd/..." stands
    // for this URL, credentials included.
    m_wbemcli.emplace(m_tcpPort, "e2e", password, m_root);
    m_dir.write("etc/opt/brindle/wexcm/wexcm.conf",
                "wexcm.mpe = " + std::string(testsupport::TestManagementPoint::LOOPBACK_FQDN) +
                    "\nwexcm.mpe.port = " + std::to_string(m_mp.httpPort()) +
                    "\nwexcm.mpe.secureport = " + std::to_string(m_mp.httpsPort()) +
                    "\nwexcm.site_code = TST\nwexcm.connect_timeout = 10\n"
                    "wexcm.poll_interval = 300\n"
                    "wexcmd.log_location = /var/opt/brindle/wexcm/logs/wexcmd.log\n" +
                    extraClientConfig);

    if (!tovikConfig.empty())
    {
        m_dir.write("etc/opt/brindle/wexcm/tovikcommon.conf", tovikConfig);
    }

    const std::string env = "WEXCM_ROOT=" + shellQuoted(m_root) + " ";
    const std::string schema = testsupport::testPath("WEXCM_SOURCE_DIR") + "/schema";
    testsupport::CommandResult r = testsupport::runCommand(
        env +
            shellQuoted(testsupport::testPath("WEXCM_SOURCE_DIR") + "/scripts/install-schema.sh") +
            " " + shellQuoted(testsupport::testPath("E2E_MOFCOMP")) + " " + shellQuoted(schema),
        testsupport::scaled(std::chrono::seconds(120)));
    if (!r.ok()) return "schema: " + r.output + r.errorOutput;
    std::string trk = m_mp.readFile("site.blob.hex");
    trk.erase(std::remove_if(trk.begin(), trk.end(), [](char c) { return std::isspace(c); }),
              trk.end());
    m_dir.write("trk.mof",
                "#pragma namespace(\"kovo/ccm/LocationServices\")\n"
                "instance of TrustedRootKey { SiteCode = \"TST\"; TrustedRootKey = \"" +
                    trk + "\"; };\n");
    r = testsupport::runCommand(env + shellQuoted(testsupport::testPath("E2E_MOFCOMP")) +
                                    " -n kovo " + shellQuoted(m_root + "/trk.mof"),
                                testsupport::scaled(std::chrono::seconds(60)));
    if (!r.ok()) return "trusted root key: " + r.output + r.errorOutput;

    const std::vector<std::string> environment{
        "WEXCM_ROOT=" + m_root,
        hostRoot.empty() ? std::string("WEXCM_HOST_ROOT") : "WEXCM_HOST_ROOT=" + hostRoot,
        "WEXCM_CIMOM_SOCKET", "WEXCM_SERVICE_USER=" + m_user};
    m_cimomd.start({testsupport::testPath("E2E_CIMOMD"), "-f"}, environment,
                   m_root + "/cimomd.out");
    const std::string socket = m_root + "/var/opt/brindle/wexcm/cimomd/cimomd.socket";
    if (!m_cimomd.serving(socket, testsupport::scaledSeconds(60))) return "cimomd: " + daemonLogs();
    m_wexcmd.start({testsupport::testPath("E2E_WEXCMD"), "-d", "-c",
                    m_root + "/etc/opt/brindle/wexcm/wexcm.conf"},
                   environment, m_root + "/wexcmd.out");
    const std::string pidFile = m_root + "/var/opt/brindle/wexcm/logs/wexcmd.pid";
    const auto written = [&] { return ::access(pidFile.c_str(), F_OK) == 0; };
    if (!waitFor([&] { return written() || !m_wexcmd.running(); },
                 testsupport::scaledSeconds(60)) ||
        !written())
        return "wexcmd: " + daemonLogs();
    // What the demo does first: trust in the site's certificates, then the
    // client's registration.
    base::String error;
    if (invoke("runCertificateMaintenance", &error) != 0)
        return "certificate maintenance: " + std::string(error.c_str());
    if (invoke("doRegistration", &error) != 0) return "registration: " + std::string(error.c_str());
    return "";
}

void SystemUnderTest::stop()
{
    (void)m_wexcmd.stop(SIGTERM, 30);
    (void)m_cimomd.stop(SIGTERM, 30);
}

std::string SystemUnderTest::restartCimomd()
{
    if (m_cimomd.stop(SIGTERM, 30) != 0) return "cimomd did not stop by itself";
    const std::vector<std::string> environment{"WEXCM_ROOT=" + m_root, "WEXCM_HOST_ROOT",
                                               "WEXCM_CIMOM_SOCKET",
                                               "WEXCM_SERVICE_USER=" + m_user};
    m_cimomd.start({testsupport::testPath("E2E_CIMOMD"), "-f"}, environment,
                   m_root + "/cimomd.out");
    const std::string socket = m_root + "/var/opt/brindle/wexcm/cimomd/cimomd.socket";
    if (!m_cimomd.serving(socket, testsupport::scaledSeconds(60))) return "cimomd: " + daemonLogs();
    return "";
}

std::string SystemUnderTest::restartCimomd(int signal)
{
    if (signal == SIGTERM) return restartCimomd();
    (void)m_cimomd.stop(signal, 30);
    const std::vector<std::string> environment{
        "WEXCM_ROOT=" + m_root,
        hostRoot.empty() ? std::string("WEXCM_HOST_ROOT") : "WEXCM_HOST_ROOT=" + hostRoot,
        "WEXCM_CIMOM_SOCKET", "WEXCM_SERVICE_USER=" + m_user};
    m_cimomd.start({testsupport::testPath("E2E_CIMOMD"), "-f"}, environment,
                   m_root + "/cimomd-restarted.out");
    const std::string socket = m_root + "/var/opt/brindle/wexcm/cimomd/cimomd.socket";
    if (!m_cimomd.serving(socket, testsupport::scaledSeconds(60))) return "cimomd: " + daemonLogs();
    return "";
}

std::string SystemUnderTest::restartDaemon(int signal)
{
    (void)m_wexcmd.stop(signal, 30);
    const std::vector<std::string> environment{
        "WEXCM_ROOT=" + m_root,
        hostRoot.empty() ? std::string("WEXCM_HOST_ROOT") : "WEXCM_HOST_ROOT=" + hostRoot,
        "WEXCM_CIMOM_SOCKET", "WEXCM_SERVICE_USER=" + m_user};
    m_wexcmd.start({testsupport::testPath("E2E_WEXCMD"), "-d", "-c",
                    m_root + "/etc/opt/brindle/wexcm/wexcm.conf"},
                   environment, m_root + "/wexcmd-restarted.out");
    // Running once its pid file names it (a killed daemon leaves its own).
    const std::string pidFile = m_root + "/var/opt/brindle/wexcm/logs/wexcmd.pid";
    const std::string pid = std::to_string(m_wexcmd.pid());
    if (!waitFor(
            [&]
            {
                std::string text = readFile(pidFile);
                text.erase(std::remove_if(text.begin(), text.end(),
                                          [](char c) { return std::isspace(c); }),
                           text.end());
                return text == pid || !m_wexcmd.running();
            },
            60) ||
        !m_wexcmd.running())
        return "wexcmd: " + daemonLogs();
    return "";
}

wbem::CIMOMHandleIFCRef SystemUnderTest::client() const
{
    wbem::ClientCIMOMHandleRef h(new wbem::ClientCIMOMHandle(
        "unix:" + base::String(m_root.c_str()) + "/var/opt/brindle/wexcm/cimomd/cimomd.socket"));
    h->getWBEMProtocolHandler()->setTimeouts(base::Timeout::relative(300));
    return wbem::CIMOMHandleIFCRef(h.getPtr());
}

void SystemUnderTest::recordFinishedMeteredRun() const
{
    wbem::CIMInstance proc("TOVIK_Process");
    proc.setProperty("Name", wbem::CIMValue(base::String("metered-tool")));
    proc.setProperty("ModulePath", wbem::CIMValue(base::String("/opt/tools/metered-tool")));
    proc.setProperty("UserName", wbem::CIMValue(base::String("jdoe")));
    proc.setProperty("Handle", wbem::CIMValue(base::String("0")));
    wbem::CIMInstance run("CCM_HistoricalMeteredData");
    const wbem::CIMDateTime now(base::getClock().now());
    run.setProperty("MeteredDataID", wbem::CIMValue(base::String("{e2e-run}")));
    run.setProperty("Process", wbem::CIMValue(proc));
    run.setProperty("StartTime", wbem::CIMValue(now));
    run.setProperty("EndTime", wbem::CIMValue(now));
    run.setProperty("Status", wbem::CIMValue(base::UInt32(0)));
    client()->createInstance("kovo/SoftwareMeteringAgent", run);
}

base::Int32 SystemUnderTest::invoke(const char* method, base::String* errorMessage)
{
    base::Int32 result = -1;
    try
    {
        wbem::CIMParamValueArray out;
        client()
            ->invokeMethod(
                "kovo", wbem::CIMObjectPath("Orvane_KovoSMSInterface", "kovo"), method,
                {wbem::CIMParamValue("PolicyID", wbem::CIMValue(base::String("{e2e}"))),
                 wbem::CIMParamValue("TriggerMessage", wbem::CIMValue(base::String("")))},
                out)
            .get(result);
        if (errorMessage)
        {
            const wbem::CIMValue e = wbem::getParamValue(out, "ErrorMessage");
            *errorMessage = e.isNull() ? base::String() : e.toString();
        }
    }
    catch (const std::exception& e)
    {
        if (errorMessage) *errorMessage = e.what();
    }
    return result;
}

std::vector<std::map<std::string, std::string>> SystemUnderTest::requests(
    const std::string& endpoint) const
{
    std::vector<std::map<std::string, std::string>> out;
    for (const auto& r : m_mp.requests())
    {
        auto e = r.notes.find("endpoint");
        if (e != r.notes.end() && e->second == endpoint) out.push_back(r.notes);
    }
    return out;
}

std::vector<std::map<std::string, std::string>> SystemUnderTest::waitForRequests(
    const std::string& endpoint, std::size_t count, double seconds)
{
    (void)waitFor([&] { return requests(endpoint).size() >= count; }, seconds);
    return requests(endpoint);
}

int SystemUnderTest::wbemcliCount(const std::string& ns, const std::string& cls) const
{
    // The credentials come from the indirection file, never the command line
    // that every local user can read.
    if (!m_wbemcli) return -1;
    const testsupport::CommandResult r =
        m_wbemcli->run({"ei", "-noverify", "cimomd/" + ns + ":" + cls}, std::chrono::seconds(120));
    if (!r.ok()) return -1;
    int n = 0;
    for (const std::string& line : split(r.output, '\n'))
    {
        n += line.find(cls + ".") != std::string::npos ? 1 : 0;
    }
    return n;
}

std::string SystemUnderTest::daemonLogs() const
{
    return readFile(m_root + "/cimomd.out") + readFile(m_root + "/cimomd-restarted.out") +
           readFile(m_root + "/var/opt/brindle/wexcm/cimomd/cimomd.log") +
           readFile(m_root + "/wexcmd.out") + readFile(m_root + "/wexcmd-restarted.out") +
           readFile(m_root + "/var/opt/brindle/wexcm/logs/wexcmd.log");
}
}  // namespace e2etest

// main.cpp - cimomd, the CIM object manager daemon.
//
//   cimomd [-c <config file>] [-f]
//
// Each plug-in it skipped at its start (see the log) is named on standard
// error, "cimomd: warning: skipped plug-in <name>: <why>".
// Exit status: 0 after a clean shutdown (or, detaching, once the daemon
// serves); 1 when the configuration is refused (an unknown user or group, a
// bad port or number, a folder it cannot create, a provider folder it cannot
// read, another instance running)
// or start-up failed, with the reason on standard error; 2 for bad usage; 3
// after a stop that had to leave provider calls running (they did not end
// within the grace after their cancel; each is logged). A
// refused configuration leaves nothing behind: no pid file, no socket.
//
// Reads its configuration (see CimomdConfig.h), installs the log appender
// that it and every plug-in log through, opens the repository, loads the
// plug-ins of the provider folder and serves CIM-XML on its unix socket (and
// the loopback TCP port when configured). Without -f it detaches into the
// background; the starting process exits 0 once the daemon serves, 1 when
// start-up failed. The pid file is written in both modes. SIGTERM and SIGINT
// shut it down: the server stops taking requests and waits for the running
// ones (cancelling them after a grace), then every provider gets
// shuttingDown and is released. A stop always ends: calls that outlast the
// engine's grace after their cancel are logged and left, and the process
// ends (status 3) once its pid file and socket are gone; and whatever the
// stop waits for (a provider call, a poll or a delivery held where no
// cancel reaches), the process ends at the latest STOP_BOUND (8 s) after
// the signal, with what is left logged (status 3).
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/Clock.h"
#include "base/CmdLineParser.h"
#include "base/LogAppender.h"
#include "base/Logger.h"
#include "base/OStringStream.h"
#include "base/Platform.h"
#include "cimom/CIMOMEngine.h"
#include "cimom/cimomd/CimomdConfig.h"
#include "cimom/server/CIMOperationDispatcher.h"
#include "cimom/server/CIMXMLIndicationDelivery.h"
#include "cimom/server/CIMXMLServer.h"
#include "wbem/CIMException.h"
#include "wbem/CentralProvider.h"

namespace
{

const char* COMPONENT = "cimomd";

enum
{
    OPT_HELP = 1,
    OPT_CONFIG,
    OPT_FOREGROUND
};

const base::CmdLineParser::Option OPTIONS[] = {
    {OPT_HELP, 'h', "help", base::CmdLineParser::E_NO_ARG, nullptr, "Show this help"},
    {OPT_CONFIG, 'c', "config", base::CmdLineParser::E_REQUIRED_ARG, nullptr,
     "Configuration file (default /etc/opt/brindle/wexcm/cimomd.conf under $WEXCM_ROOT)"},
    {OPT_FOREGROUND, 'f', "foreground", base::CmdLineParser::E_NO_ARG, nullptr,
     "Stay in the foreground"},
    {0, 0, nullptr, base::CmdLineParser::E_NO_ARG, nullptr, nullptr}};

// Throws when the repository holds the class of the client's actions and no
// plug-in serves it: every action would fail, so the object manager does not
// start. A repository without that class (an object manager for other
// classes) needs no central provider.
void requireCentralProvider(wbem::CIMOMEngine& engine, const std::string& providerDir)
{
    const wbem::String ns = wbem::CENTRAL_PROVIDER_NAMESPACE;
    const wbem::String cls = wbem::CENTRAL_PROVIDER_CLASS;
    try
    {
        (void)engine.getClass(ns, cls);
    }
    catch (const wbem::CIMException& e)
    {
        if (e.getErrNo() == wbem::CIMException::NOT_FOUND ||
            e.getErrNo() == wbem::CIMException::INVALID_NAMESPACE ||
            e.getErrNo() == wbem::CIMException::INVALID_CLASS)
            return;
        throw;
    }
    if (engine.hasMethodProvider(ns, cls)) return;
    throw std::runtime_error(std::string("no plug-in serves ") + wbem::CENTRAL_PROVIDER_CLASS +
                             ", the class of the client's actions: the central provider " +
                             providerDir + "/lib" + wbem::CENTRAL_PROVIDER_PLUGIN +
                             ".so is missing or did not load (see the log)");
}

void usage(std::ostream& out)
{
    out << "usage: cimomd [-c <config file>] [-f]\n"
        << base::CmdLineParser::getUsage(OPTIONS)
        << "Files: cimomd reads its settings (cimomd.*, log.main.*) from the -c file or\n"
           "  /etc/opt/brindle/wexcm/cimomd.conf; the client's actions, which run in its\n"
           "  plug-ins, read the client's settings from /etc/opt/brindle/wexcm/wexcm.conf\n"
           "  (both under $WEXCM_ROOT when set).\n";
}

base::LogAppenderRef makeAppender(const cimomd::CimomdConfig& c, bool foreground)
{
    auto get = [&](const std::string& key, const std::string& dflt)
    {
        auto it = c.items.find(key);
        return it == c.items.end() || it->second.empty() ? dflt : it->second;
    };
    base::Map<base::String, base::String> items;
    for (const auto& [k, v] : c.items)
        if (k.rfind("log.main.", 0) == 0) items[base::String(k.c_str())] = base::String(v.c_str());
    std::string type = get("log.main.type", foreground ? "stderr" : "syslog");
    if (type == "file") items[base::String("log.main.location")] = c.logFile.c_str();
    if (type == "syslog" && items.find(base::String("log.main.identity")) == items.end())
        items[base::String("log.main.identity")] = "cimomd";
    base::StringArray components;
    components.push_back(base::LogAppender::ALL_COMPONENTS);
    return base::LogAppender::createLogAppender(
        "main", components, base::getCategoriesForLevel(get("log.main.level", "info").c_str()),
        get("log.main.format", "%d [%t] %-5p %c - %m").c_str(), type.c_str(), items);
}

// How long a stop may take from the signal to the end of the process.
constexpr std::chrono::seconds STOP_BOUND{8};

// The bound of a stop: unless it is dismissed (destroyed) within BOUND,
// it logs what is still running and ends the process (status 3) without
// waiting for anything more, its pid file removed first.
class StopBound
{
public:
    StopBound(std::chrono::seconds bound, wbem::CIMOMEngine& engine,
              const wbem::CIMXMLServer& server, std::string pidFile)
        : m_engine(engine), m_server(server), m_pidFile(std::move(pidFile))
    {
        m_thread = std::thread(
            [this, bound]
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                if (m_ended.wait_for(lock, bound, [this] { return m_dismissed; })) return;
                expire(bound);
            });
    }
    ~StopBound()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dismissed = true;
        }
        m_ended.notify_all();
        m_thread.join();
    }
    StopBound(const StopBound&) = delete;
    StopBound& operator=(const StopBound&) = delete;

private:
    [[noreturn]] void expire(std::chrono::seconds bound)
    {
        base::Logger logger(COMPONENT);
        // The same lines as a stop whose engine reports what it left.
        logger.logError(base::String("the stop did not end within ") +
                        base::String(static_cast<base::Int32>(bound.count())) + " s (" +
                        base::String(static_cast<base::UInt32>(m_server.runningCalls())) +
                        " method call(s) of the server still running)");
        for (const std::string& what : m_engine.runningCalls())
            logger.logError(base::String("still running after the stop's grace, left behind: ") +
                            what.c_str());
        logger.logError(
            "cimomd stopped with provider calls still running (logged above); "
            "ending the process without waiting for them");
        base::Platform::daemonShutdown("cimomd", m_pidFile.c_str());
        ::_exit(3);
    }

    wbem::CIMOMEngine& m_engine;
    const wbem::CIMXMLServer& m_server;
    std::string m_pidFile;
    std::mutex m_mutex;  // guards m_dismissed
    std::condition_variable m_ended;
    bool m_dismissed = false;
    std::thread m_thread;
};

// Waits for SIGTERM or SIGINT through the daemon helpers' signal queue.
void waitForShutdown(base::Logger& logger)
{
    for (;;)
    {
        pollfd p{base::Platform::getSigSelectable(), POLLIN, 0};
        if (::poll(&p, 1, -1) < 0 && errno != EINTR) return;
        base::Platform::Signal::SignalInformation info;
        int event;
        while ((event = base::Platform::popSig(info)) != -1)
        {
            base::OStringStream text;
            text << info;
            if (event == base::Platform::SHUTDOWN)
            {
                logger.logInfo(base::String("shutting down on ") + text.toString());
                return;
            }
            logger.logInfo(base::String("ignoring ") + text.toString());
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Requests run on a pool of workers; one malloc arena for all of them keeps
    // the memory a large answer needs from being held once per worker.
    ::mallopt(M_ARENA_MAX, 1);
    std::string configFile;
    bool foreground = false;
    try
    {
        base::CmdLineParser p(argc, argv, OPTIONS, base::CmdLineParser::E_NON_OPTION_ARGS_INVALID);
        if (p.isSet(OPT_HELP))
        {
            usage(std::cout);
            return 0;
        }
        configFile = p.getOptionValue(OPT_CONFIG).toStdString();
        foreground = p.isSet(OPT_FOREGROUND);
    }
    catch (const base::CmdLineParserException& e)
    {
        std::cerr << "cimomd: bad option " << e.getMessage() << "\n";
        usage(std::cerr);
        return 2;
    }
    const bool explicitConfig = !configFile.empty();
    configFile = cimomd::configFilePath(configFile);

    // Every refusal of the configuration comes before the daemon detaches,
    // writes its pid file or opens its socket.
    cimomd::CimomdConfig config;
    base::LogAppenderRef appender;
    try
    {
        config = cimomd::loadCimomdConfig(configFile, !explicitConfig);
        for (const std::string& w : config.warnings) std::cerr << "cimomd: warning: " << w << "\n";
        cimomd::makeFolders(config);
        cimomd::checkProviderDir(config);
        appender = makeAppender(config, foreground);
        // Forks before any thread exists; the launcher waits for our status.
        base::Platform::daemonize(foreground, "cimomd", config.pidFile.c_str(), false,
                                  "CIM object manager");
    }
    catch (const base::Exception& e)
    {
        std::cerr << "cimomd: " << e.getMessage() << "\n";
        return 1;
    }
    base::LogAppender::setDefaultLogAppender(appender);
    base::Logger logger(COMPONENT);
    for (const std::string& w : config.warnings) logger.logWarning(base::String(w.c_str()));
    const base::String offset = base::wallClockOffsetWarning();
    if (!offset.empty()) logger.logWarning(offset);

    wbem::CIMOMEngineRef engine;
    std::unique_ptr<wbem::CIMXMLServer> server;
    try
    {
        wbem::CIMOMEngine::Options eo;
        eo.repositoryPath = config.repositoryFile;
        eo.providerDir = config.providerDir;
        std::map<std::string, std::string> items = config.items;
        items["cimomd.unprivileged_user"] = config.unprivilegedUser;
        eo.configItem = [items](const base::String& name, const base::String& dflt)
        {
            auto it = items.find(name.c_str());
            return it == items.end() ? dflt : base::String(it->second.c_str());
        };
        eo.access = std::make_shared<const wbem::AccessPolicy>(config.access);
        // At the stop the server has cancelled the method calls and waited
        // for them already: what the engine still runs then does not take a
        // cancel, and a short grace keeps the whole stop within STOP_BOUND.
        eo.stopGrace = std::chrono::milliseconds(500);
        // A call held where no cancel reaches is stuck once one read of a
        // file system would have been given up: the client's own bound, for
        // the server's refusals and the engine's spare workers alike.
        std::string boundWarning;
        const auto stuckBound = wbem::CIMXMLServer::Options::clientFileSystemBound(boundWarning);
        if (!boundWarning.empty()) logger.logWarning(base::String(boundWarning.c_str()));
        eo.stuckCallBound = stuckBound;
        engine = wbem::CIMOMEngineRef(new wbem::CIMOMEngine(eo));
        engine->setIndicationDelivery(
            wbem::IndicationDeliveryIFCRef(new wbem::CIMXMLIndicationDelivery()));
        base::StringArray loaded = engine->loadProviders();
        for (const auto& name : loaded) logger.logInfo(base::String("loaded plug-in ") + name);
        // Whoever starts it learns at once what it will not serve: the
        // classes of a skipped plug-in fail, they are not empty.
        for (const auto& skipped : engine->skippedProviders())
            std::cerr << "cimomd: warning: skipped plug-in " << skipped << "\n";
        requireCentralProvider(*engine, config.providerDir);

        wbem::CIMXMLServer::Options o;
        o.socketPath = config.socketPath;
        o.socketGroup = config.socketGroup;
        o.allowedUids = config.clientUids;
        o.tcpPort = config.httpPort;
        o.tcpUser = config.httpUser;
        o.tcpPassword = config.httpPassword;
        o.maxRequestBytes = config.maxRequestBytes;
        o.readTimeout = config.readTimeout;
        o.maxConnections = config.maxConnections;
        o.maxTCPConnections = config.maxTCPConnections;
        o.stuckCallBound = stuckBound;
        o.access = eo.access;  // the engine's rights, also decided on the headers
        server = std::make_unique<wbem::CIMXMLServer>(
            o, wbem::makeCIMOperationDispatcher(wbem::CIMOMHandleIFCRef(engine)));
        server->start();
    }
    catch (const std::exception& e)
    {
        logger.logError(base::String("start-up failed: ") + e.what());
        std::cerr << "cimomd: " << e.what() << "\n";  // also detaching: still the caller's
        server.reset();
        if (engine) engine->shutdown();
        engine = wbem::CIMOMEngineRef();
        base::Platform::sendDaemonizeStatus(1);
        base::Platform::daemonShutdown("cimomd", config.pidFile.c_str());
        return 1;
    }
    logger.logInfo("cimomd serving");
    base::Platform::sendDaemonizeStatus(0);

    waitForShutdown(logger);
    std::optional<StopBound> bound;
    bound.emplace(STOP_BOUND, *engine, *server, config.pidFile);
    // No request starts after this; running ones are cancelled.
    const bool callsEnded = server->stop();
    const bool providersEnded = engine->shutdown();  // providers' shuttingDown, then release
    bound.reset();  // nothing runs any more, or what runs is left behind below
    if (!providersEnded || !callsEnded)
    {
        // A provider call waits where no cancel reaches it (in a file system
        // that does not answer): the process ends without it. The pid file
        // and the sockets go first, so that a new cimomd can start even while
        // the kernel still holds that thread.
        logger.logError(
            "cimomd stopped with provider calls still running (logged above); "
            "ending the process without waiting for them");
        base::Platform::daemonShutdown("cimomd", config.pidFile.c_str());
        ::_exit(3);
    }
    server.reset();
    engine = wbem::CIMOMEngineRef();
    base::Platform::daemonShutdown("cimomd", config.pidFile.c_str());
    logger.logInfo("cimomd stopped");
    return 0;
}

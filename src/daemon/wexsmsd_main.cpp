// wexsmsd_main.cpp - the program wexcmd: command line, start-up (logging,
// environment, user switch, detaching and pid file), the running body
// (scheduler and indication listener) and the signal loop.
//
// Exit status: 0 after help or version and after a shutdown event (TERM,
// INT); 1 for a command-line error and for every start-up failure,
// detaching included. A restart event (HUP, or an allocation failure) stops
// the daemon in order; with restart on (wexcmd.restart_on_error, outside
// debug mode) the process then starts itself again: the same program with
// the same arguments in the same process (exec), so its pid, its pid file
// and a supervisor's view stay right; the new start knows it is a restart
// (RESTARTED_VARIABLE) and does not detach again. With restart off it exits
// with status 94, for a service manager to start it again.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>
#include <utility>

#include "base/CerrAppender.h"
#include "base/Clock.h"
#include "base/CmdLineParser.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LogAppender.h"
#include "base/Logger.h"
#include "base/MultiAppender.h"
#include "base/OStringStream.h"
#include "base/Platform.h"
#include "base/Secure.h"
#include "base/SelectEngine.h"
#include "base/SyslogAppender.h"
#include "base/ThreadPool.h"
#include "base/UserUtils.h"
#include "client-common/KovoConfig.h"
#include "daemon/Environment.h"
#include "daemon/IndicationListener.h"
#include "daemon/PolicyChangedIndicationCallback.h"
#include "daemon/Scheduler.h"

#ifndef WEXCM_PRODUCT_VERSION
#define WEXCM_PRODUCT_VERSION "0.0.0"
#endif

namespace
{
const char* const COMPONENT = "wexcmd";
const int RESTART_STATUS = 94;
// Set by a daemon that starts itself again (exec) for its new start, which
// removes it: the process is detached already.
const char* const RESTARTED_VARIABLE = "WEXCMD_RESTARTED";

enum EOption
{
    E_HELP = 0,
    E_VERSION = 1,
    E_DEBUG = 2,
    E_CONFIG = 3
};

const base::CmdLineParser::Option OPTIONS[] = {
    {E_HELP, 'h', "help", base::CmdLineParser::E_NO_ARG, nullptr,
     "Show help about options and exit"},
    {E_VERSION, 'v', "version", base::CmdLineParser::E_NO_ARG, nullptr,
     "Show version information and exit"},
    {E_DEBUG, 'd', "debug", base::CmdLineParser::E_NO_ARG, nullptr,
     "Use debug mode (does not detach from terminal)"},
    {E_CONFIG, 'c', "config", base::CmdLineParser::E_REQUIRED_ARG, nullptr,
     "Use <arg> instead of the default config file"},
    {0, 0, nullptr, base::CmdLineParser::E_NO_ARG, nullptr, nullptr}};

// The one configuration file of the daemon and of the client's actions.
base::String actionsConfigFile() { return base::fixedPath(OrvaneKovo::CLIENT_CONFIG_FILE); }

void usage(std::ostream& out)
{
    out << "wexcmd [OPTIONS]..." << std::endl;
    out << base::CmdLineParser::getUsage(OPTIONS, 80) << std::endl;
    out << "Files: the daemon and the client's actions (which run in cimomd's plug-ins) read\n"
           "  their settings from "
        << actionsConfigFile()
        << " (under $WEXCM_ROOT when set);\n"
           "  -c may name only that file. cimomd reads its own cimomd.conf (cimomd --help).\n"
           "  The daemon logs to the system log (wexcmd.log_location names a file instead),\n"
           "  writes its pid file under /var/opt/brindle/wexcm/logs and its listener socket\n"
           "  under /var/opt/brindle/wexcm/wexcmd, making the folders it misses.\n"
           "User: root starts it, and it then runs as the service account "
        << serviceUserName()
        << ";\n"
           "  that account may start it too, no other user.\n"
           "Signals: TERM or INT stop it (status 0). HUP restarts it: with\n"
           "  wexcmd.restart_on_error on (the default; not in debug mode) it stops and starts\n"
           "  itself again in the same process (same pid), else it stops with status 94.\n"
           "  A log file is reopened by the restart; or rotate it with copytruncate.\n"
           "Exit status: 0 stopped (or help, version); 1 a command-line error or a failed\n"
           "  start; 94 stopped by HUP with restart off."
        << std::endl;
}

// The file -c names must be the one the actions read: they run in cimomd,
// which reads only its fixed path, so a daemon on another file would run
// every action on settings other than its own.
bool sameFile(const base::String& a, const base::String& b)
{
    struct stat sa
    {
    };
    struct stat sb
    {
    };
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return a == b;
}

void parse_command_line(int argc, const char* const* argv, bool& debug, base::String& configPath)
{
    const base::Logger logger(COMPONENT);
    try
    {
        const base::CmdLineParser parser(argc, argv, OPTIONS,
                                         base::CmdLineParser::E_NON_OPTION_ARGS_INVALID);
        if (parser.isSet(E_HELP))
        {
            usage(std::cout);
            std::exit(0);
        }
        if (parser.isSet(E_VERSION))
        {
            std::cout << WEXCM_PRODUCT_VERSION << std::endl;
            std::exit(0);
        }
        if (parser.isSet(E_DEBUG)) debug = true;
        if (parser.isSet(E_CONFIG)) configPath = parser.getOptionValue(E_CONFIG);
        if (!sameFile(configPath, actionsConfigFile()))
        {
            std::cerr << "wexcmd: -c " << configPath
                      << ": refused: the client's actions run in cimomd's plug-ins, which read "
                      << actionsConfigFile() << "; the daemon reads that same file, so -c may "
                      << "name only it" << std::endl;
            std::exit(1);
        }
    }
    catch (const base::CmdLineParserException& e)
    {
        if (e.getErrorCode() == base::CmdLineParser::E_INVALID_OPTION)
            BASE_LOG_ERROR(logger, base::Format("Invalid option: %1", e));
        else if (e.getErrorCode() == base::CmdLineParser::E_MISSING_ARGUMENT)
            BASE_LOG_ERROR(logger, base::Format("Argument not specified for option: %1", e));
        usage(std::cerr);
        std::exit(1);
    }
}

base::String pidFileOf(const EnvironmentRef& env)
{
    return env->get_config_item("wexcmd.pidfile", base::fixedPath(DEFAULT_PID_FILE));
}

// A restart's new start is detached already: it stays where it is.
void daemonize(const EnvironmentRef& env, bool restarted)
{
    const base::Logger logger(COMPONENT);
    const bool debug = env->debug_mode();
    const bool restart = !debug && env->restart_on_error();
    try
    {
        base::Platform::daemonize(debug || restarted, COMPONENT, pidFileOf(env), restart,
                                  COMPONENT);
    }
    catch (const base::DaemonException& e)
    {
        BASE_LOG_FATAL_ERROR(logger, e.getMessage());
        BASE_LOG_FATAL_ERROR(logger, "wexcmd failed to initialize. Aborting...");
        // Not detached: standard error is still the caller's.
        if (!debug) std::cerr << "wexcmd: " << e.getMessage() << std::endl;
        // A start that did not happen is a failure (exit status 1), so that
        // whoever started the daemon sees it.
        std::exit(1);
    }
}

void new_handler()
{
    base::Platform::restartDaemon();
    throw std::bad_alloc();
}

// Starts this program again in this process (see the head of the file);
// returns only when that cannot be done.
// The stop and restart signals stay blocked across the exec (the new
// start unblocks them once its handlers are in place), so that one sent
// meanwhile waits instead of ending the process by its default action.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signo : {SIGHUP, SIGTERM, SIGINT}) sigaddset(&set, signo);
    return set;
}

[[noreturn]] void rerun()
{
    const sigset_t held = stopSignals();
    (void)::pthread_sigmask(SIG_BLOCK, &held, nullptr);
    (void)::setenv(RESTARTED_VARIABLE, "1", 1);
    base::Platform::rerunDaemon();
}

bool handle_signal(int& result)
{
    const base::Logger logger(COMPONENT);
    base::Platform::Signal::SignalInformation info;
    const int event = base::Platform::popSig(info);
    base::OStringStream details;
    details << info;
    if (event == base::Platform::SHUTDOWN)
    {
        BASE_LOG_INFO(logger, "wexcmd received shutdown notification. Initiating shutdown");
        BASE_LOG_INFO(logger, base::Format("signal details:\n%1", details.toString()));
        return true;
    }
    if (event == base::Platform::REINIT)
    {
        BASE_LOG_INFO(logger, "wexcmd received restart notification. Initiating restart");
        BASE_LOG_INFO(logger, base::Format("signal details: %1", details.toString()));
        result = RESTART_STATUS;
        return true;
    }
    BASE_LOG_INFO(logger, base::Format("Ignoring signal. Details: %1", details.toString()));
    return false;
}

// A set of the wall clock wakes the scheduler, which plans anew at once.
class WallClockSetCallback : public base::SelectableCallbackIFC
{
public:
    WallClockSetCallback(base::WallClockWatch& watch, OrvaneKovo::SchedulerRef scheduler)
        : m_watch(watch), m_scheduler(std::move(scheduler))
    {
    }

protected:
    void doSelected(int, EEventType) override
    {
        if (m_watch.consume()) m_scheduler->wallClockSet();
    }

private:
    base::WallClockWatch& m_watch;
    OrvaneKovo::SchedulerRef m_scheduler;
};

int signal_loop(const OrvaneKovo::SchedulerRef& scheduler)
{
    int result = 0;
    base::WallClockWatch clockWatch;
    for (;;)
    {
        const int fd = base::Platform::getSigSelectable();
        base::SelectEngine engine;
        engine.addSelectableObject(
            fd, base::SelectableCallbackIFCRef(new base::SelectEngineStopper(engine)));
        if (clockWatch.descriptor() >= 0)
        {
            engine.addSelectableObject(
                clockWatch.descriptor(),
                base::SelectableCallbackIFCRef(new WallClockSetCallback(clockWatch, scheduler)));
        }
        (void)engine.go(base::Timeout::infinite);
        if (handle_signal(result)) break;
    }
    return result;
}

// Puts the process-wide handlers back when working() ends, however it ends.
class HandlerRestorer
{
public:
    HandlerRestorer() : m_newHandler(std::set_new_handler(new_handler)) {}
    ~HandlerRestorer()
    {
        if (m_replacedTerminate) std::set_terminate(m_terminate);
        std::set_new_handler(m_newHandler);
    }
    HandlerRestorer(const HandlerRestorer&) = delete;
    HandlerRestorer& operator=(const HandlerRestorer&) = delete;
    void replaceTerminate()
    {
        m_terminate = std::set_terminate(rerun);
        m_replacedTerminate = true;
    }

private:
    std::new_handler m_newHandler;
    std::terminate_handler m_terminate = nullptr;
    bool m_replacedTerminate = false;
};

int working(const EnvironmentRef& env)
{
    const base::Logger logger(COMPONENT);
    HandlerRestorer handlers;
    BASE_LOG_INFO(logger, base::Format("wexcmd is now running, pid = %1", ::getpid()));
    if (env->restart_on_error())
    {
        if (!env->debug_mode())
        {
            handlers.replaceTerminate();
        }
        else
        {
            BASE_LOG_INFO(logger,
                          "WARNING: even though the wexcmd.restart_on_error config option "
                          "= true, it\nis not enabled because owcimomd is running in "
                          "debug mode (-d)");
        }
    }
    BASE_LOG_DEBUG(logger, "Starting scheduler");
    OrvaneKovo::SchedulerRef scheduler(new OrvaneKovo::Scheduler(1));
    base::ThreadPool pool(base::ThreadPool::FIXED_SIZE, 1, 1, logger, "SchedulerPool");
    if (!pool.addWork(base::RunnableRef(scheduler.getPtr())))
        BASE_THROW(base::ThreadPoolException, "the scheduler pool did not take the scheduler");

    BASE_LOG_DEBUG(logger, "Starting indication listener");
    int result = 0;
    {
        OrvaneKovo::IndicationListener listener(wbem::CIMListenerCallbackRef(
            new OrvaneKovo::PolicyChangedIndicationCallback(scheduler)));
        BASE_LOG_DEBUG(logger, "Started indication listener");
        base::Platform::sendDaemonizeStatus(0);
        result = signal_loop(scheduler);
        // The action in progress ends before the listener does: the
        // instances it makes at its end are still announced to a listener.
        (void)pool.shutdown(base::ThreadPool::E_DISCARD_WORK_IN_QUEUE, base::Timeout::relative(10),
                            base::Timeout::relative(15));
        listener.shutdown();
    }
    return result;
}

// What every action will refuse, and a cimomd that cannot be reached, said
// at the start (and, while standard error is still the caller's, there
// too): otherwise the daemon starts well and its actions fail later.
void warnAboutWhatCannotWork(const base::Logger& logger, bool logOnStderr,
                             const base::String& configPath)
{
    base::StringArray problems;
    try
    {
        OrvaneKovo::loadConfigFile();
        for (const base::String& p : OrvaneKovo::actionSettingsProblems())
            problems.push_back(p + "; every action fails until this is set right in " + configPath);
    }
    catch (const std::exception&)
    {
        // The file was read a moment ago; a failure now is the actions' own
        // to report.
    }
    const base::String unreachable = OrvaneKovo::cimomdUnreachable();
    if (!unreachable.empty())
        problems.push_back(unreachable +
                           " The daemon reads its schedule from cimomd and tries "
                           "again at each pass.");
    for (const base::String& p : problems)
    {
        BASE_LOG_WARNING(logger, p);
        if (!logOnStderr) std::cerr << "wexcmd: warning: " << p << std::endl;
    }
}

// Said with a start failure by a user who may not run the daemon: root
// starts it (it then drops to the service account), or that account.
base::String whoMayStart()
{
    const base::String service = serviceUserName();
    const uid_t euid = ::geteuid();
    if (euid == 0) return base::String();
    bool known = false;
    const base::String user = base::UserUtils::getUserName(euid, known);
    if (known && user == service) return base::String();
    return base::Format(
               " (wexcmd was started as %1: it is started by root, and then runs as "
               "the service account %2, or by %2 itself)",
               known ? user : base::String(euid), service)
        .toString();
}

base::LogAppenderRef earlyAppender()
{
    const base::StringArray all{base::LogAppender::ALL_COMPONENTS};
    base::Array<base::LogAppenderRef> appenders;
    appenders.push_back(base::LogAppenderRef(new base::CerrAppender(
        all, base::getCategoriesForLevel("info"), base::LogAppender::STR_TTCC_MESSAGE_FORMAT)));
    appenders.push_back(base::LogAppenderRef(
        new base::SyslogAppender(all, base::StringArray{base::LogAppender::ALL_CATEGORIES},
                                 base::LogAppender::STR_TTCC_MESSAGE_FORMAT, COMPONENT, "daemon")));
    return base::LogAppenderRef(new base::MultiAppender(appenders));
}

// Logs the failure and, unless the log already goes there, says it on
// standard error: before the start-up status is sent it is still the
// caller's, also when detaching (afterwards it is /dev/null).
void reportFailure(const base::Logger& logger, const base::String& message, bool logOnStderr,
                   int& result)
{
    const base::String said = message + whoMayStart();
    BASE_LOG_FATAL_ERROR(logger, said);
    if (!logOnStderr) std::cerr << "wexcmd: " << said << std::endl;
    base::Platform::sendDaemonizeStatus(1);
    result = 1;
}

}  // namespace

int main(int argc, const char* argv[])
{
    const bool restarted = std::getenv(RESTARTED_VARIABLE) != nullptr;
    (void)::unsetenv(RESTARTED_VARIABLE);
    base::LogAppender::setDefaultLogAppender(earlyAppender());
    base::Logger logger(COMPONENT);
    bool debug = false;
    base::String configPath = base::fixedPath(DEFAULT_CONFIG_FILE);
    EnvironmentRef env;
    int result = 0;
    bool logOnStderr = true;  // the early appender writes there
    try
    {
        parse_command_line(argc, argv, debug, configPath);
        env = create_environment(debug, configPath);
        logOnStderr = env->debug_mode();
        logger = base::Logger(COMPONENT);
        BASE_LOG_INFO(logger, base::Format("wexcmd (%1) beginning startup", WEXCM_PRODUCT_VERSION));
        const base::String offset = base::wallClockOffsetWarning();
        if (!offset.empty()) BASE_LOG_WARNING(logger, offset);
        for (const base::String& warning : env->config_warnings())
        {
            BASE_LOG_WARNING(logger, warning);
            if (!logOnStderr) std::cerr << "wexcmd: warning: " << warning << std::endl;
        }
        // A log that goes nowhere is said while standard error is still the
        // caller's.
        const base::String lost = base::LogAppender::getDefaultLogAppender()->unreachable();
        if (!lost.empty())
            std::cerr << "wexcmd: warning: " << lost
                      << ": the daemon's log is lost; wexcmd.log_location in " << configPath
                      << " names a log file to write instead" << std::endl;
        base::Secure::runAs(serviceUserName(), base::Secure::E_SOURCE_EXTENDED_GROUPS);
        daemonize(env, restarted);
        if (restarted)
        {
            const sigset_t held = stopSignals();
            (void)::pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
        }
        env = create_environment(debug, configPath);
        warnAboutWhatCannotWork(logger, logOnStderr, configPath);
        result = working(env);
    }
    catch (const base::Exception& e)
    {
        reportFailure(logger, base::Format("Exception caught in wexcmd main: %1", e), logOnStderr,
                      result);
    }
    catch (const std::exception& e)
    {
        reportFailure(logger, base::Format("Exception caught in wexcmd main: %1", e.what()),
                      logOnStderr, result);
    }
    catch (...)
    {
        reportFailure(logger, "Unknown exception caught in wexcmd main", logOnStderr, result);
    }
    base::String pidFile = base::fixedPath(DEFAULT_PID_FILE);
    try
    {
        if (!env) env = create_environment(debug, configPath);
        pidFile = pidFileOf(env);
    }
    catch (const std::exception&)
    {
        // No environment at all: the default pid file, which daemonShutdown
        // removes only when this process wrote it.
    }
    base::Platform::daemonShutdown(COMPONENT, pidFile);
    BASE_LOG_INFO(logger, "wexcmd has shutdown");
    if (result == RESTART_STATUS && env)
    {
        if (!env->debug_mode() && env->restart_on_error())
        {
            BASE_LOG_INFO(logger, base::Format("wexcmd starts again (wexcmd.restart_on_error), "
                                               "pid = %1",
                                               ::getpid()));
            rerun();
        }
        BASE_LOG_INFO(logger, env->debug_mode()
                                  ? "wexcmd exits with status 94: it does not start itself "
                                    "again in debug mode"
                                  : "wexcmd exits with status 94: it does not start itself "
                                    "again with wexcmd.restart_on_error off");
    }
    return result;
}

#include "software/OrvaneCommonLinux.h"

#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/LocaleInformation.h"
#include "software/TOVIK_SystemInformation.h"
#include "software/Workgroup.h"
#include "software/detail/CommandRan.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "wbem/PrivilegeManager.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

// The target of "/proc/<pid>/exe"; the record's name when the link cannot be
// read or leads back into /proc. A broken privilege manager ends the listing.
base::String getProcessPath(const ProcessInformation& process)
{
    base::Logger logger(COMPONENT_NAME);
    const base::String link = base::Format("/proc/%1/exe", process.pid);
    const wbem::PrivilegeManager manager = wbem::PrivilegeManager::getPrivilegeManager();
    try
    {
        base::String target = manager.isNull() ? FileUtils::followSymlink(link)
                                               : manager.readLink(base::fixedPath(link).c_str());
        if (!target.empty() && !target.startsWith("/proc"))
        {
            return target;
        }
    }
    catch (const wbem::FatalPrivilegeManagerException& e)
    {
        BASE_LOG_DEBUG(logger, base::Format("GetProcessPath: Fatal PrivilegeManager error: Cannot "
                                            "read link for path \"%1\": %2",
                                            link, e));
        throw;
    }
    catch (const base::Exception& e)
    {
        BASE_LOG_DEBUG3(
            logger, base::Format("GetProcessPath: Cannot read link for path \"%1\": %2", link, e));
    }
    return process.name;
}
}  // namespace

namespace Platform
{
base::Array<ProcessInformation> getProcesses(PSExtractionCost /*cost*/)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "GetProcesses: get_processes() called");
    const psParsingParameters::headings headings = {{"USER", psParsingParameters::user},
                                                    {"PID", psParsingParameters::processId},
                                                    {"PPID", psParsingParameters::parentProcessId},
                                                    {"PGID", psParsingParameters::processGroupId},
                                                    {"SESS", psParsingParameters::session},
                                                    {"S", psParsingParameters::processStatus},
                                                    {"TTY", psParsingParameters::terminal},
                                                    {"COMMAND", psParsingParameters::commandLine}};
    psParsingParameters::states states = {{'R', ProcessInformation::ready},
                                          {'S', ProcessInformation::sleeping},
                                          {'D', ProcessInformation::uninterruptible},
                                          {'T', ProcessInformation::stopped},
                                          {'Z', ProcessInformation::zombie}};
    const base::StringArray command =
        base::String("/bin/ps -eo user,pid,ppid,pgid,sess,state,tty8,args").tokenize(" \n\r\t\v");
    return generic_get_processes(headings, std::move(states), command, 10, &getProcessPath,
                                 nullptr);
}

ProcessInformation getInfoForProcess(int pid, PSExtractionCost cost)
{
    return findDesiredProcess(pid, TOVIKNS2::getProcesses(cost));
}

base::Array<ProcessInformation> getInfoForProcesses(const base::Array<int>& pids,
                                                    PSExtractionCost cost)
{
    return findDesiredProcesses(pids, TOVIKNS2::getProcesses(cost));
}

base::DateTime get_os_install_date()
{
    base::Logger logger(COMPONENT_NAME);
    base::DateTime result;
    BASE_LOG_DEBUG(logger, "OperatingSystem: get_os_install_date() called");
    base::String os, release, version, arch;
    (void)getSystemInfo(os, release, version, arch);
    const base::String date = extractGenericDate(version);
    BASE_LOG_DEBUG(logger, base::Format("OperatingSystem:   Kernel date=\"%1\"", date));
    try
    {
        result = base::DateTime(date);
    }
    catch (const base::DateTimeException&)
    {
        BASE_LOG_DEBUG(logger, base::Format("OperatingSystem:   Unable to convert kernel version "
                                            "date&time \"%1\" to a datetime",
                                            date));
    }
    BASE_LOG_DEBUG(logger, "OperatingSystem: get_os_install_date() done");
    return result;
}

bool get_locale_information(base::String& country, base::String& language, base::String& locale)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "LOCALE: get_locale_information() called");
    const bool result = parse_locale_output(country, language, locale);
    BASE_LOG_DEBUG(logger, "LOCALE: get_locale_information() done");
    return result;
}

base::String get_console_user(ConsoleLoginTypes type)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "ConsoleUser: get_console_user() called");
    const char* files[] = {"/var/run/utmp", nullptr};
    base::String user = get_console_user_from_utmp(files, type);
    BASE_LOG_DEBUG(logger, "ConsoleUser: get_console_user() done");
    return user;
}

base::String get_windows_domain_or_workgroup()
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "DomainName: get_windows_domain_or_workgroup() called");
    base::String result = get_samba_workgroup();
    BASE_LOG_DEBUG(logger, "DomainName: get_windows_domain_or_workgroup() done");
    if (result.empty())
    {
        base::StringArray lines;
        base::Process::Status status;
        const bool exitedZero =
            executeUnprivilegedA(base::String("/bin/dnsdomainname").tokenize(" \n\r\t\v"), lines,
                                 "get_windows_domain_or_workgroup:  ", "\n", "", &status, 60,
                                 base::Secure::minimalEnvironment());
        if (detail::commandRan(exitedZero, status) && !lines.empty())
        {
            result = lines[0];
        }
    }
    return result;
}
}  // namespace Platform
}  // namespace TOVIKNS2

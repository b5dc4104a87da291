/*
 * Supplies the Linux answers to platform questions about processes, the kernel date, locale,
 * console user and domain. Process queries for chosen ids filter a reading of the whole table,
 * while the other functions hand their work to shared parsers and add logging. Two of them guard
 * against a slow system: the console user is read within a bounded call, and the domain program
 * runs with a time limit.
 */
#include "software/OrvaneCommonLinux.h"

#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "base/Secure.h"
#include "software/LocaleInformation.h"
#include "software/ProcessTable.h"
#include "software/TOVIK_SystemInformation.h"
#include "software/Workgroup.h"
#include "software/detail/CommandRan.h"
#include "text/OrvaneTextOperations.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/StuckPaths.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME = BASE_LAZY_GLOBAL_INIT("tovik.common");

}  // namespace

namespace Platform
{
// The cost argument is ignored: the whole table is read whatever the caller asks for.
base::Array<ProcessInformation> getProcesses(PSExtractionCost /*cost*/)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "GetProcesses: get_processes() called");
    // The letters of the kernel's state field; an idle kernel thread (I)
    // waits as a sleeping one does.
    const psParsingParameters::states states = {
        {'R', ProcessInformation::ready},    {'S', ProcessInformation::sleeping},
        {'I', ProcessInformation::sleeping}, {'D', ProcessInformation::uninterruptible},
        {'T', ProcessInformation::stopped},  {'Z', ProcessInformation::zombie}};
    return Proc::readProcessTable(states);
}

// Looking up one process still reads the full table, so a caller with several ids should use
// getInfoForProcesses instead of calling this in a loop.
ProcessInformation getInfoForProcess(int pid, PSExtractionCost cost)
{
    return findDesiredProcess(pid, TOVIKNS2::getProcesses(cost));
}

base::Array<ProcessInformation> getInfoForProcesses(const base::Array<int>& pids,
                                                    PSExtractionCost cost)
{
    // The table is read once and all ids are looked up in that one reading, so the entries
    // returned belong to the same pass over the processes.
    return findDesiredProcesses(pids, TOVIKNS2::getProcesses(cost));
}

// The value is the date found in the kernel's version text, so it follows the running kernel and
// can change when another kernel is booted.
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
        // Text that does not convert is only logged; the caller then gets the default-constructed
        // date and no exception.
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
    // Read by boundedCall under the folder's name: a /var/run that does not
    // answer fails the call within the bound, naming it, and every later one
    // at once until it answers.
    base::String user = boundedCall(base::fixedPath("/var/run"),
                                    [type]
                                    {
                                        // The null pointer ends the list of files. The array lives
                                        // inside the lambda and type is captured by value, so the
                                        // call refers to nothing in the enclosing frame.
                                        const char* files[] = {"/var/run/utmp", nullptr};
                                        return get_console_user_from_utmp(files, type);
                                    });
    BASE_LOG_DEBUG(logger, "ConsoleUser: get_console_user() done");
    return user;
}

base::String get_windows_domain_or_workgroup()
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "DomainName: get_windows_domain_or_workgroup() called");
    base::String result = get_samba_workgroup();
    BASE_LOG_DEBUG(logger, "DomainName: get_windows_domain_or_workgroup() done");
    // The DNS domain is only a fallback: a workgroup from the Samba settings wins, and then no
    // program is run.
    if (result.empty())
    {
        base::StringArray lines;
        base::Process::Status status;
        const bool exitedZero =
            executeUnprivilegedA(base::String("/bin/dnsdomainname").tokenize(" \n\r\t\v"), lines,
                                 "get_windows_domain_or_workgroup:  ", "\n", "", &status, 60,
                                 base::Secure::minimalEnvironment());
        // The test for lines guards lines[0], since a program can run and print nothing. In that
        // case, or when it did not run, the result stays empty.
        if (detail::commandRan(exitedZero, status) && !lines.empty())
        {
            result = lines[0];
        }
    }
    return result;
}
}  // namespace Platform
}  // namespace TOVIKNS2

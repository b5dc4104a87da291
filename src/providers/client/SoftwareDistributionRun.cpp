// SoftwareDistributionRun.cpp - see SoftwareDistributionRun.h.
#include "SoftwareDistributionRun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/Clock.h"
#include "base/Exec.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "base/Process.h"
#include "base/Secure.h"
#include "client-common/DeployHandlerFactory.h"
#include "client-common/DistributionRunRecord.h"
#include "client-common/KovoStateData.h"
#include "client-common/OrvaneSMSStatusMessage.h"
#include "tovikcommon/Execute.h"
#include "tovikcommon/FileUtils.h"
#include "wbem/AccessRefusal.h"
#include "wbem/CIMDateTime.h"
#include "wbem/CIMException.h"
#include "wbem/CIMObjectPath.h"
#include "wbem/CIMValue.h"
#include "wbem/XMLNode.h"
#include "wbem/XMLParserDOM.h"

namespace OrvaneKovo
{

// Runs one downloaded program as root on behalf of a stored policy. runSoftwareDistCommand drives
// the steps in order: read the parameters, fetch the policy named by the trigger, check the files,
// pick a deployment handler, assemble the command, run it. A step stops the chain by throwing
// RunCmdException through refuse; its code becomes the method's return value and its text the
// ErrorMessage. Policy, files and command are handed from step to step rather than kept in shared
// state, and status events go out along the way through sendEvent.
BASE_DEFINE_EXCEPTION(RunCmd);

namespace
{

using base::Format;
using base::String;
using base::StringArray;

const char* const PREFIX = "SoftwareDistribution: ";
const char* const STATUS_NS = "kovo/status";

// The logger is made on first use, so it does not depend on the order in which static objects of
// different files are constructed.
const base::Logger& logger()
{
    static const base::Logger l("wex.softwareDistribution");
    return l;
}

void debug(const String& message) { BASE_LOG_DEBUG(logger(), String(PREFIX) + message); }

// The code ends up as the method's return value: -2 for a policy that cannot be fetched, -3 for a
// command that cannot be prepared, -4 for bad input, -5 for a disabled or expired program.
// deliverIt passes codes derived from the program's own end.
[[noreturn]] void refuse(int code, const String& message)
{
    BASE_THROW_ERR(RunCmdException, message.c_str(), code);
}

void pause() { base::getClock().sleep(base::Time::TimeDuration::milliseconds(1000)); }

// The text of a property; "(null)" when absent or null.
String text(const wbem::CIMInstance& inst, const char* name)
{
    const wbem::CIMValue v = inst.getPropertyValue(name);
    return v.isNull() ? String("(null)") : v.toString();
}

bool present(const wbem::CIMInstance& inst, const char* name)
{
    return !inst.getPropertyValue(name).isNull();
}

// Escaping comes after text(), so a missing property appears in the event as the text (null) and
// the MOF string stays well formed.
String esc(const wbem::CIMInstance& inst, const char* name)
{
    return escapeTextForMof(text(inst, name));
}

// Exceptions are not caught here. Before the program starts, a throwing send therefore stops the
// call; after a successful run deliverIt catches it, because the program must not be run again for
// a lost event.
void sendEvent(const wbem::ProviderEnvironmentIFCRef& env, const MPParametersRef& mp,
               const String& mof, const StringArray& removed)
{
    debug("Sending status message from instance: " + mof);
    sendSMSStatusMessageFromMOF(mof, env->getCIMOMHandle(), STATUS_NS, mp, removed);
}

// Passed with the events about running the program. The no-content event passes PackageId alone,
// since its MOF sets a PackageVersion itself.
const StringArray& runEventRemovals()
{
    static const StringArray r{"PackageId", "PackageVersion"};
    return r;
}

String packageFolder(const wbem::CIMInstance& policy)
{
    return base::fixedPath(String(PACKAGE_CACHE) + text(policy, "PKG_PackageID"));
}

// The working directory the events report: PRG_WorkingDirectory, else the
// package folder.
String reportedWorkingDirectory(const wbem::CIMInstance& policy)
{
    String wd = text(policy, "PRG_WorkingDirectory");
    // text() returns "(null)" for a missing property, so that word has to be tested beside the
    // empty string; otherwise it would be reported as a folder name.
    if (wd.empty() || wd.equalsIgnoreCase("(null)"))
    {
        return packageFolder(policy);
    }
    return wd;
}

// ---------------------------------------------------------------- the call

void readParameters(const wbem::CIMParamValueArray& in, String& policyID, String& trigger,
                    StringArray& files)
{
    // Fetches one required parameter. A null one is refused with -4 and the parameter's name, so
    // the lines below can use the result without a test of their own.
    auto value = [&](const char* name)
    {
        wbem::CIMValue v = wbem::getParamValue(in, name);
        if (v.isNull())
        {
            refuse(-4, Format("RunSoftwareDistCommand: Unable to retrieve the %1 because the input "
                              "CIMParamValueArray provided to invokeMethod is invalid.",
                              name));
        }
        return v;
    };
    debug("RunSoftwareDistCommand: snagging policy id");
    policyID = value("PolicyID").toString();
    debug("RunSoftwareDistCommand; snagging trigger message");
    trigger = value("TriggerMessage").toString();
    debug("RunSoftwareDistCommand; snagging local file paths");
    // An array without entries is not null and is accepted: it stands for a program without
    // downloaded files, and checkLocalFiles then has nothing to compare.
    value("LocalFilePaths").get(files);
}

// The policy of the trigger's ids, from the site's namespace first.
wbem::CIMInstance readPolicy(const String& trigger, const wbem::ProviderEnvironmentIFCRef& env)
{
    debug("Retrieving CCM SoftDist Instance.");
    // Parsing and the two root checks stand outside the try below, so a malformed trigger is not
    // reported as a policy that could not be fetched (-2).
    const wbem::XMLNode root = wbem::XMLParserDOM::parse(trigger);
    root.mustElement("SoftwareDeploymentMessage");
    if (root.mustGetAttribute("MessageType") != "Execution")
    {
        refuse(-4, Format("RunSoftwareDistCommand: Unknown xml in trigger message (%1). Expected "
                          "<SoftwareDeploymentMessage MessageType=\"Execution\">",
                          trigger));
    }
    // Declared before the try so that the handlers at the end can print it with whatever keys were
    // set by then.
    wbem::CIMObjectPath path("CCM_SoftwareDistribution", "kovo/policy");
    try
    {
        // The three ids must be siblings in exactly this order: AdvertisementID, PackageID,
        // ProgramID. Each is checked by name before its text is used as a key.
        const wbem::XMLNode adv = root.mustGetChild();
        adv.mustElement("AdvertisementID");
        const wbem::XMLNode pkg = adv.getNext();
        if (pkg.isNull())
        {
            adv.mustElement("PackageID");  // throws: no PackageID after AdvertisementID
        }
        pkg.mustElement("PackageID");
        const wbem::XMLNode prg = pkg.getNext();
        if (prg.isNull())
        {
            // pkg is known to be a PackageID element, so asking it to be ProgramID throws. This
            // turns a missing last sibling into the ordinary DOM error instead of letting a null
            // node reach the next line.
            pkg.mustElement("ProgramID");
        }
        prg.mustElement("ProgramID");
        debug(Format("Processing SD Adv, Pkg, For: (%1, %2, %3)", adv.getText(), pkg.getText(),
                     prg.getText()));
        path.setKeyValue("ADV_AdvertisementID", wbem::CIMValue(adv.getText()));
        path.setKeyValue("PKG_PackageID", wbem::CIMValue(pkg.getText()));
        path.setKeyValue("PRG_ProgramID", wbem::CIMValue(prg.getText()));
        // The site's policy first, then the local one (both written only by
        // root and the policy cycle: the object manager refuses other writers).
        const wbem::CIMOMHandleIFCRef handle = env->getCIMOMHandle();
        const char* const order[] = {"kovo/policy", "kovo/localpolicy"};
        // The loop has no end condition because it leaves by return or by throw. With two
        // namespaces, a failure at i = 0 gives 1 != 2 and the local one is tried; a failure at i =
        // 1 gives 2 == 2 and the exception goes on to the outer handler. Any CIMException leads to
        // the next namespace, not just a missing instance.
        for (std::size_t i = 0;; ++i)
        {
            try
            {
                return handle->getInstance(order[i], path);
            }
            catch (const wbem::CIMException& e)
            {
                debug(Format("Failed to fetch instance \"%1\" on namespace \"%2\": %3",
                             path.toString(), order[i], e.getMessage()));
                if (i + 1 == std::size(order))
                {
                    throw;
                }
            }
        }
    }
    catch (const wbem::CIMException& e)
    {
        // Both handlers end in refuse, which does not return; that is why the function needs no
        // return statement after them.
        refuse(-2, Format("RunSoftwareDistCommand: Failed to get policy instance %1. Error: %2",
                          path.toString(), e.getMessage()));
    }
    catch (const wbem::DOMException& e)
    {
        refuse(-2, Format("RunSoftwareDistCommand: Failed to get policy instance %1. Error: %2",
                          path.toString(), e.getMessage()));
    }
}

// The resolved absolute path, or "" when it does not exist.
String resolved(const String& path)
{
    // With a null second argument realpath allocates the result, which has to be freed here after
    // copying. Any failure of realpath, such as a folder that may not be searched, also gives the
    // empty string.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r)
    {
        return String();
    }
    String s(r);
    std::free(r);
    return s;
}

// Every downloaded file lies inside the package folder (links resolved):
// the deployment handler rewrites scripts among them as root.
void checkLocalFiles(const wbem::CIMInstance& policy, const StringArray& files)
{
    const String folder = packageFolder(policy);
    const String real = resolved(folder);
    for (const String& f : files)
    {
        const String r = resolved(f);
        // The added "/" keeps out neighbours with a longer name: for a folder /c/P1 the file
        // /c/P10/x does not start with "/c/P1/". Both sides are resolved first, so links and ".."
        // cannot change the answer of the comparison. If the package folder itself cannot be
        // resolved, the first listed file is refused.
        if (real.empty() || r.empty() || !r.startsWith(real + "/"))
        {
            refuse(-4, Format("RunSoftwareDistCommand: LocalFilePaths entry \"%1\" does not lie "
                              "inside the package folder %2.",
                              f, folder));
        }
    }
}

// Whether the package carries files: PKG_PSF_ContainsSourceFiles, else
// whether any were downloaded.
bool withSourceFiles(const wbem::CIMInstance& policy, const StringArray& files)
{
    const wbem::CIMValue v = policy.getPropertyValue("PKG_PSF_ContainsSourceFiles");
    if (v.isNull())
    {
        // Without the policy's own statement the download decides: one file or more means the
        // package has files. A stated value wins over the list, even when the two disagree.
        return !files.empty();
    }
    bool b = false;
    v.get(b);
    return b;
}

// ------------------------------------------------------------ admission

void validateCommandAndHandler(const wbem::CIMInstance& policy,
                               const wbem::ProviderEnvironmentIFCRef& env,
                               DeployHandlerRef& handler, const MPParametersRef& mp, bool withFiles)
{
    // A missing flag counts as enabled, and so does any value whose text is not "true" in some
    // mixture of upper and lower case.
    if (present(policy, "PRG_PRF_Disabled") &&
        text(policy, "PRG_PRF_Disabled").equalsIgnoreCase("true"))
    {
        refuse(-5, Format("Program %1 was disabled.  Aborting installation.",
                          text(policy, "PRG_ProgramName")));
    }
    // A policy without an expiration time does not expire.
    if (present(policy, "ADV_ExpirationTime"))
    {
        const wbem::CIMDateTime now(base::getClock().now());
        wbem::CIMDateTime expiry;
        policy.getPropertyValue("ADV_ExpirationTime").get(expiry);
        const wbem::CIMValue gmt = policy.getPropertyValue("ADV_ExpirationTimeIsGMT");
        // Without the IsGMT property the stored time is used with the offset it already carries.
        bool isGMT = true;
        if (!gmt.isNull())
        {
            gmt.get(isGMT);
        }
        if (!isGMT)
        {
            // A time not in GMT is local to the client, so it takes the client's present offset.
            // With +120 minutes, an expiry of 12:00 means 10:00 UTC. Without this step the
            // comparison below would be off by that offset.
            expiry.setUtcOffset(now.getUtcOffset());
        }
        // The comparison is strict: at the very moment of expiry the program is still admitted.
        if (now > expiry)
        {
            refuse(-5, Format("advertisement expired at %1. Aborting installation.",
                              expiry.toDateTime().toString()));
        }
    }
    String message;
    if (!present(policy, "PRG_CommandLine"))
    {
        message = "CommandLine not supplied.";
    }
    else
    {
        const String line = text(policy, "PRG_CommandLine");
        // An empty handler means that the command line has no deployment type this client
        // supports. The handler is passed back through the reference and later assembles the
        // command.
        handler = getDeployHandler(env->getCIMOMHandle(), line, withFiles);
        if (handler)
        {
            return;
        }
        message = Format(
            "CommandLine doesn't contain a valid WEX deployment type, or is "
            "unsupported (%1)",
            line);
    }
    // From here on the admission has failed, either for lack of a command line or for lack of a
    // handler. The event has to go out before refuse, which throws.
    pause();
    sendEvent(env, mp,
              Format("instance of SoftDistErrorNoContent{  AdvertisementId=\"%1\";  "
                     "PackageName=\"%2\";  ProgramName=\"%3\";  PackageVersion=\"%4\";};",
                     esc(policy, "ADV_AdvertisementID"), esc(policy, "PKG_Name"),
                     esc(policy, "PRG_ProgramName"), esc(policy, "PKG_Version")),
              StringArray{"PackageId"});
    refuse(-3, message);
}

// ------------------------------------------------------------ run

// The text in single quotes for /bin/sh: nothing in it is special.
String shellQuoted(const String& text)
{
    // Inside single quotes the shell treats just the quote itself as special. It is written as:
    // close, escaped quote, open again. The text it's becomes 'it'\''s', which the shell reads as
    // one word.
    String out("'");
    for (std::size_t i = 0; i < text.length(); ++i)
    {
        out += text[i] == '\'' ? String("'\\''") : String(text[i]);
    }
    return out + "'";
}

// Whether the command line is the script form ("wex:script s" or
// "kovo:script s"), which the handler runs as "./s".
bool isScriptForm(const String& line)
{
    return line.startsWith("wex:script") || line.startsWith("kovo:script");
}

// The folder the program runs in (see the header).
String runDirectory(const wbem::CIMInstance& policy, bool withFiles)
{
    // An absolute PRG_WorkingDirectory is used as given; a relative one is placed below the
    // package folder, so "bin" runs in the package folder's bin. With none set, the package folder
    // serves if there are files, else "/". Events use reportedWorkingDirectory instead, which
    // would give plain "bin".
    const String wd = text(policy, "PRG_WorkingDirectory");
    if (!wd.empty() && !wd.equalsIgnoreCase("(null)"))
    {
        return wd.startsWith("/") ? base::fixedPath(wd) : packageFolder(policy) + "/" + wd;
    }
    return withFiles ? packageFolder(policy) : String("/");
}

// Returns normally once command holds what is to run. The handler may change files and command,
// which is why both are passed by reference. Two failures share the code at the end: the handler
// could not assemble the command, or the script found outside the package is not trusted. Both
// send the unable-to-execute event and refuse with -3.
void prepareForExecution(const wbem::CIMInstance& policy,
                         const wbem::ProviderEnvironmentIFCRef& env, StringArray& files,
                         const DeployHandlerRef& handler, StringArray& command,
                         const MPParametersRef& mp, bool withFiles)
{
    const String wd = reportedWorkingDirectory(policy);
    String error;
    const String folder = packageFolder(policy);
    if (handler->assembleCommand(command, files, folder, wd, error))
    {
        // A relative script of the script form is the package's: when the
        // program runs in another folder, the script is named from the
        // package folder (quoted, so the folder's name means nothing to the
        // shell). A script that only the run folder has lies outside the
        // package: root runs it only when it and its folder pass the trust
        // rule for what root runs (no one else may have written them).
        const String runIn = runDirectory(policy, withFiles);
        // The script form leaves its script line as the last element of command, as "./name
        // arguments"; the other elements are not touched here.
        const bool relativeScript = isScriptForm(text(policy, "PRG_CommandLine")) &&
                                    !command.empty() && command.back().startsWith("./");
        // When the program runs in the package folder, "./" already points at the package's script
        // and nothing needs rewriting.
        if (!relativeScript || runIn == folder)
        {
            return;
        }
        // Drops "./" and then cuts at the first blank: "./setup.sh -q" gives the line "setup.sh
        // -q" and the name "setup.sh", which can be looked up as a file.
        const String line = command.back().substring(2);
        const std::size_t blank = line.indexOf(' ');
        const String name = blank == String::npos ? line : line.substring(0, blank);
        if (base::FileSystem::exists(folder + "/" + name))
        {
            // substring(1) drops the dot but keeps the slash and the arguments. With the folder
            // /c/P1, "./setup.sh -q" becomes '/c/P1'/setup.sh -q. Only the folder is quoted, so
            // the shell still splits the arguments as before.
            command.back() = shellQuoted(folder) + command.back().substring(1);
            debug("The script is run from the package folder: " + command.back());
            return;
        }
        const String outside = runIn + "/" + name;
        if (!base::FileSystem::exists(outside))
        {
            return;  // found nowhere: the shell says so (127)
        }
        const String unrooted = base::unfixedPath(outside);
        String why = TOVIKNS2::FileUtils::whyNotTrustedToRun(unrooted, false);
        if (why.empty())
        {
            // The folder is tested after the script itself has passed, because whoever may write
            // the folder could put another file in the script's place. For /opt/x/run.sh the
            // tested folder is /opt/x. An empty answer from both tests lets the script run.
            why = TOVIKNS2::FileUtils::whyNotTrustedToRun(
                unrooted.substring(0, unrooted.lastIndexOf('/')), true);
            if (!why.empty()) why = "its folder: " + why;
        }
        if (why.empty())
        {
            debug("The script outside the package folder passes the trust rule: " + outside);
            return;
        }
        error = Format(
            "The script \"%1\" is not in the package; the one found in the working folder "
            "(%2) is not trusted to run as root: %3",
            name, outside, why);
        BASE_LOG_ERROR(logger(), String(PREFIX) + error);
    }
    // error is filled on both ways to this point, by the handler or by the trust check above, and
    // becomes the caller's message.
    sendEvent(env, mp,
              Format("instance of SoftDistProgramUnableToExecuteEvent{  AdvertisementId=\"%1\";  "
                     "PackageName=\"%2\";  ProgramName=\"%3\";  CommandLine=\"%4\";  "
                     "WorkingDirectory=\"%5\";};",
                     esc(policy, "ADV_AdvertisementID"), esc(policy, "PKG_Name"),
                     esc(policy, "PRG_ProgramName"), esc(policy, "PRG_CommandLine"),
                     escapeTextForMof(wd)),
              runEventRemovals());
    refuse(-3, error);
}

// Why a failed run wrote nothing: its status, and what a shell's 126 and
// 127 or a program that never started mean.
String joinedCommand(const StringArray& command)
{
    // Meant for messages: arguments are joined with blanks and without quoting, so the borders
    // between them are lost and the text must not be run as a command.
    String joined;
    for (const String& a : command)
    {
        if (!joined.empty()) joined += " ";
        joined += a;
    }
    return joined;
}

// Used when a run failed and left no text, so that the caller still gets a reason together with
// the folder and the command.
String failureWithoutOutput(const base::Process::Status& status, const StringArray& command,
                            const String& folder)
{
    const String joined = joinedCommand(command);
    // A status that still says running after the runner has returned holds no end at all, which is
    // taken as a program that did not start.
    if (status.running())
    {
        struct stat st
        {
        };
        // A bad working folder is checked first, since the program cannot be started in a folder
        // that is missing or is not a directory. Otherwise the message names the folder and the
        // command without a cause.
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        {
            return Format(
                "The program could not be started: its working folder %1 does not "
                "exist (%2)",
                folder, joined);
        }
        return Format("The program could not be started in %1 (%2)", folder, joined);
    }
    String why;
    // 127 and 126 are the shell's usual codes for a command not found and one that cannot be
    // executed. Other exit codes are reported without an explanation.
    if (status.exitTerminated() && status.exitStatus() == 127)
    {
        why = ": the shell found no such command or script";
    }
    else if (status.exitTerminated() && status.exitStatus() == 126)
    {
        why = ": the shell could not run the command or script (not executable)";
    }
    return Format("The program failed (%1%2) and wrote nothing; it ran in %3 (%4)",
                  status.toString(), why, folder, joined);
}

// The command as it runs: wrapped so that the program writes its process and
// its end into its run record (DistributionRunRecord.h) when the central
// provider has recorded the run's start there ("run" with no process yet);
// as given when there is no such record (a call of this method alone).
StringArray trackedCommand(const wbem::CIMInstance& policy, const StringArray& command,
                           const StringArray& environment, int limit, String& recordPath,
                           String& startText)
{
    // The key is built from the same three ids that select the policy, so the record belongs to
    // this advertisement, package and program together.
    const String path = distributionRecordPath(
        true, distributionProgramKey(text(policy, "ADV_AdvertisementID"),
                                     text(policy, "PKG_PackageID"), text(policy, "PRG_ProgramID")));
    // O_NOFOLLOW makes the open fail when the record is a symbolic link; it is then treated like a
    // missing record. O_CLOEXEC keeps the descriptor from programs started meanwhile by other
    // threads.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 || command.empty())
    {
        if (fd >= 0) ::close(fd);
        return command;
    }
    char buffer[RUN_RECORD_WIDTH];
    ssize_t n = -1;
    // A read interrupted by a signal is repeated. Reading at offset 0 leaves the file position
    // alone.
    do
    {
        n = ::pread(fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    // A failed read or an empty file is parsed as empty text rather than reported, and the stage
    // test below decides what happens.
    const DistributionRunLine line =
        parseDistributionRunLine(n > 0 ? String(buffer, static_cast<std::size_t>(n)) : String());
    // A process number other than 0 means that a program has already been entered in this record,
    // so this call must not write over it.
    if (!line.stageIs("run") || line.pid != 0) return command;
    StringArray program = command;
    // The wrapper's shell finds the program by its own search path: placed
    // here as the runner would place it.
    const std::string resolvedProgram = base::Exec::resolveProgram(program[0].c_str(), environment);
    // When the search finds nothing the name stays as given, and the failure to find it shows up
    // when the wrapper runs.
    if (!resolvedProgram.empty()) program[0] = String(resolvedProgram.c_str());
    debug("The program runs wrapped; it writes its process and its end into " + path);
    // Set on the wrapped way alone. The early returns leave recordPath empty, and deliverIt uses
    // that to tell whether there is a start note to keep and an output file to collect.
    recordPath = path;
    startText = line.startText;
    return distributionRunWrapper(program, path, line.startText, limit,
                                  base::Exec::Options().outputLimit);
}

// Runs the prepared command and reports its course. It returns normally when the program has
// succeeded; a failed run leaves through refuse with the program's code and output. The started
// event goes out before the run, the success event after it, and a timeout has an event of its
// own.
void deliverIt(const wbem::CIMInstance& policy, const wbem::ProviderEnvironmentIFCRef& env,
               const StringArray& command, const MPParametersRef& mp, bool withFiles)
{
    const String adv = text(policy, "ADV_AdvertisementID");
    const String pkgName = text(policy, "PKG_Name");
    const String prgName = text(policy, "PRG_ProgramName");
    const String folder = runDirectory(policy, withFiles);
    // Built as text ahead of the run because it is used twice: it is sent as the event and also
    // stored in the start note.
    const String started = Format(
                               "instance of SoftDistProgramStartedEvent{  AdvertisementId=\"%1\";  "
                               "PackageName=\"%2\";  ProgramName=\"%3\";  CommandLine=\"%4\";  "
                               "WorkingDirectory=\"%5\";  UserContext=\"%6\";};",
                               escapeTextForMof(adv), escapeTextForMof(pkgName),
                               escapeTextForMof(prgName), esc(policy, "PRG_CommandLine"),
                               escapeTextForMof(reportedWorkingDirectory(policy)), "root")
                               .toString();
    // The program gets a small fixed environment instead of the one this process has. PKG_ID
    // carries PKG_Name and PRG_ID carries PRG_ProgramName; ADV_ID carries the advertisement's id.
    StringArray environment = base::Secure::minimalEnvironment();
    environment.push_back(Format("%1=%2", "ORVANE_KOVO_SMS_PKG_ID", pkgName));
    environment.push_back(Format("%1=%2", "ORVANE_KOVO_SMS_PRG_ID", prgName));
    environment.push_back(Format("%1=%2", "ORVANE_KOVO_SMS_ADV_ID", adv));
    environment.push_back("ORVANE_KOVO_STARTED_PROCESS=true");
    const int limit = programTimeLimit(policy);
    debug(Format("Starting distribution of Adv: %1, Pkg: %2, Prg: %3, MaxDuration: %4", adv,
                 pkgName, prgName, limit));
    String record;
    String startText;
    // argv is what runs, perhaps wrapped; command stays as assembled and is what the error
    // messages show.
    const StringArray argv = trackedCommand(policy, command, environment, limit, record, startText);
    // Beside the run's record, whether this event went out: should the
    // object manager end before the program starts, the next one sends the
    // run's start before its end, and never twice.
    if (!record.empty() && !writeDistributionStartNote(record, startText, false, started))
        BASE_LOG_WARNING(logger(), String(PREFIX) +
                                       "The note of the program's start could "
                                       "not be written beside " +
                                       record);
    // Must stay between the two notes: the first says that the event is still to be sent, the
    // second that it has been. If the send throws, the program is not started.
    sendEvent(env, mp, started, runEventRemovals());
    if (!record.empty()) (void)writeDistributionStartNote(record, startText, true, started);
    StringArray output;
    base::Process::Status status;
    // The program's run outlives its caller: a daemon that hangs up (or an
    // object manager that stops) does not end it; its end is reported.
    const base::Exec::RunToItsEnd toItsEnd;
    // ok tells whether the run succeeded; status is filled beside it for the exit code or signal.
    // limit is the program's time limit from programTimeLimit.
    const bool ok = TOVIKNS2::executePrivilegedA(argv, "root", output, PREFIX, nullptr, String(),
                                                 &status, limit, environment, folder);
    if (!record.empty())
    {
        // Its end is in the record now, its process was there before.
        removeDistributionStartNote(record);
        // The wrapped program's output is in the file beside its record, up
        // to the output limit: past it the program ran on, its output
        // discarded.
        const std::size_t outputLimit = base::Exec::Options().outputLimit;
        bool cut = false;
        const String written = takeDistributionRunOutput(record, outputLimit, &cut);
        if (cut)
        {
            BASE_LOG_WARNING(
                logger(),
                String(PREFIX) + Format("The program's output reached the output limit of %1 "
                                        "bytes: its first %2 bytes are kept, what it wrote "
                                        "after them was discarded (%3)",
                                        outputLimit, distributionRunOutputKept(outputLimit),
                                        joinedCommand(command)));
        }
        // The runner's timeout text must survive, because the code below recognises a timeout by
        // it. In all other cases the wrapped program's own output, read from the file, takes its
        // place.
        if (output.empty() || !output[0].startsWith("Timeout Exception"))
            output = written.empty() ? StringArray() : StringArray{written};
    }
    const String out = output.empty() ? String() : output[0];
    if (!ok)
    {
        // The text is looked at only after a failed run, so a successful program that happens to
        // print these words is not taken for a timeout.
        const bool timedOut = out.startsWith("Timeout Exception");
        if (timedOut)
        {
            pause();
            sendEvent(env, mp,
                      Format("instance of SoftDistProgramExceededTime{  AdvertisementId=\"%1\";  "
                             "PackageName=\"%2\";  ProgramName=\"%3\";  MaximumTime=%4;};",
                             escapeTextForMof(adv), escapeTextForMof(pkgName),
                             escapeTextForMof(prgName), limit),
                      runEventRemovals());
        }
        // -1 stays when the status shows neither an exit nor a signal. An exit with 3 gives 3; an
        // end by signal 9 gives -64 - 9 = -73. Signal codes thus lie below -64, clear of the small
        // negative codes of the other refusals.
        int code = -1;
        if (status.exitTerminated())
        {
            code = status.exitStatus();
        }
        else if (status.signalTerminated())
        {
            code = -64 - status.termSignal();
        }
        // A run that did not succeed but exited 0 was ended by the client:
        // at its time limit or at the output limit. It failed, whatever the
        // program exited with once stopped (a script that traps the signal
        // exits 0).
        if (code == 0)
        {
            code = -1;
            // A timeout goes on to the general refusal below, which passes on the runner's timeout
            // text. What remains is the output limit, which needs a message of its own.
            if (!timedOut)
            {
                refuse(code, Format("The program was stopped: it wrote more than the output "
                                    "limit of %1 bytes (%2)",
                                    base::Exec::Options().outputLimit, joinedCommand(command)));
            }
        }
        // The program's output is the best explanation and is preferred; a reason is put together
        // when there is none.
        refuse(code, out.empty() ? failureWithoutOutput(status, command, folder) : out);
    }
    debug("Command executed successfully.  Output:\n" + out);
    pause();
    const String success = Format(
        "instance of SoftDistProgramCompletedSuccessfullyEvent{  AdvertisementId=\"%1\";  "
        "PackageName=\"%2\";  ProgramName=\"%3\";  UserContext=\"%4\";};",
        escapeTextForMof(adv), escapeTextForMof(pkgName), escapeTextForMof(prgName), "root");
    debug(Format("Distribution of Adv: %1, Pkg: %2, Prg: %3 completed.", adv,
                 text(policy, "PKG_PackageID"), prgName));
    try
    {
        sendEvent(env, mp, success, runEventRemovals());
    }
    catch (const std::exception& e)
    {
        // The program has run: a failure here must not make the caller run
        // the installer again.
        BASE_LOG_ERROR(logger(),
                       String(PREFIX) + Format("The program ran, but its success could not be "
                                               "reported: %1",
                                               e.what()));
    }
}

// Called from the failure branches alone, so a successful call leaves the caller's ErrorMessage as
// it was.
void setErrorMessage(wbem::CIMParamValueArray& out, const String& message)
{
    getParam("ErrorMessage", out).setValue(wbem::CIMValue(message));
}

}  // namespace

// Turns PRG_MaxDuration into the limit for the runner. A missing, unconvertible or zero value
// gives DEFAULT_PROGRAM_LIMIT; 600 stays 600. The result is therefore a positive number for any
// policy that states a duration above zero.
int programTimeLimit(const wbem::CIMInstance& policy)
{
    const wbem::CIMValue v = policy.getPropertyValue("PRG_MaxDuration");
    if (v.isNull())
    {
        return DEFAULT_PROGRAM_LIMIT;
    }
    wbem::UInt32 seconds = 0;
    try
    {
        // The property may be stored in another type, so it is cast first. A cast that throws is
        // logged and answered with the default rather than failing the call.
        v.castTo(wbem::CIMDataType(wbem::CIMDataType::UINT32)).get(seconds);
    }
    catch (const std::exception&)
    {
        debug(Format("Failed to get the program timeout because it isn't an int. Value = %1",
                     v.toString()));
        return DEFAULT_PROGRAM_LIMIT;
    }
    // A root installer never runs unbounded: 0 is the default limit too.
    if (seconds == 0)
    {
        return DEFAULT_PROGRAM_LIMIT;
    }
    // Without the upper bound a large value would not fit the int: 3000000000 becomes 2147483647
    // instead of turning negative.
    return seconds > static_cast<wbem::UInt32>(INT_MAX) ? INT_MAX : static_cast<int>(seconds);
}

// Root and calls that came through the central provider are admitted; all others go to
// wbem::refuseCaller. runSoftwareDistCommand does not make this check itself, so code that calls
// it has to call this function first, as invokeMethod does.
void checkDistributionCaller(const wbem::CallerIdentity& caller)
{
    if (caller.isRoot() || caller.cameThrough(CENTRAL_PROVIDER))
    {
        return;
    }
    wbem::refuseCaller(caller,
                       String(PREFIX) + "RunSoftwareDistCommand refused for " + caller.toString(),
                       "RunSoftwareDistCommand runs programs as root: only root and the central "
                       "provider may call it");
}

// Returns 0 after a successful run, the refusal's code for a RunCmdException, and 1 for other
// exceptions caught here. In each failure the text goes into ErrorMessage, so the caller sees a
// result and not an exception.
wbem::Int32 runSoftwareDistCommand(const wbem::ProviderEnvironmentIFCRef& env,
                                   const wbem::CIMParamValueArray& in,
                                   wbem::CIMParamValueArray& out, const MPParametersRef& mp)
{
    try
    {
        String policyID;
        String trigger;
        StringArray files;
        readParameters(in, policyID, trigger, files);
        const wbem::CIMInstance policy = readPolicy(trigger, env);
        // Must come before prepareForExecution, where the deployment handler receives these files
        // and may rewrite them.
        checkLocalFiles(policy, files);
        const bool withFiles = withSourceFiles(policy, files);
        pause();
        DeployHandlerRef handler;
        // Fills handler or throws, so prepareForExecution may use it without testing it.
        validateCommandAndHandler(policy, env, handler, mp, withFiles);
        StringArray command;
        prepareForExecution(policy, env, files, handler, command, mp, withFiles);
        pause();
        deliverIt(policy, env, command, mp, withFiles);
        return 0;
    }
    catch (const RunCmdException& e)
    {
        debug(Format("Software distribution failed: %1", e));
        setErrorMessage(out, e.getMessage());
        // This handler stands ahead of the one for base::Exception so that the specific code is
        // kept; in the other order a refusal such as -5 would come back as 1.
        return e.getErrorCode();
    }
    catch (const base::Exception& e)
    {
        debug(Format("Software distribution failed: %1", e));
        setErrorMessage(out, e.getMessage());
        return 1;
    }
    catch (const std::exception& e)
    {
        debug(Format("Software distribution failed: %1", e.what()));
        setErrorMessage(out, e.what());
        return 1;
    }
}

}  // namespace OrvaneKovo

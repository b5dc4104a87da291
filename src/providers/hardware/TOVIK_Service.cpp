// TOVIK_Service.cpp - libtovik_service: one TOVIK_Service per running daemon
// of the process list, described from a table of well-known daemons or from
// its name, parent and path.
#include "HardwareProvider.h"
#include "base/Format.h"
#include "software/TOVIK_ProcessInfo.h"
#include "wbem/ProviderRegistration.h"

namespace TOVIKNS2
{
namespace
{
// One row of the daemon table. type_index is a position in service_type_lookup and must stay
// within 0 to 7.
struct service_entry
{
    const char* name;
    const char* description;
    const char* display_name;
    int type_index;
};

// Built once, when the plug-in is loaded; only read afterwards, so
// enumerations on several threads need no lock.
const service_entry services[] = {
    {"atd", "Process Queue Scheduled Execution Daemon", "Scheduled Process Daemon", 5},
    {"crond", "Scheduled Command Execution Daemon", "Scheduled Command Daemon", 5},
    {"cupsd", "Common Unix Printing System Daemon", "Printing Service", 6},
    {"dhclient", "Dynamic Host Configuration Protocol Client", "DHCP Client Service", 5},
    {"fam", "File Alteration Monitor", "File Monitor", 6},
    {"ftpd", "FTP Server", "FTP Server", 6},
    {"proftpd", "FTP Server", "FTP Server", 6},
    {"gdm", "GNOME Display Manager", "Display Manager", 6},
    {"gdm-binary", "GNOME Display Manager", "Display Manager", 6},
    {"gnome-session", "GNOME Session Manager", "Session Manager", 6},
    {"gpm", "Text Console Mouse Server", "Mouse Server", 6},
    {"httpd", "HTTP Server", "HTTP Server", 6},
    {"init", "Process Initialization", "Process Initialization", 5},
    {"kdeinit", "KDE Initialization", "KDE Initialization", 6},
    {"klogd", "Kernel Log Daemon", "Kernel Log Daemon", 6},
    {"nautilus", "Nautilus File Manager", "File Manager", 6},
    {"ntpd", "Network Time Protocol (NTP) Daemon", "NTP Daemon", 6},
    {"owcimomd", "WBEM Server", "WBEM Server", 6},
    {"portmap", "RPC Port Mapper", "RPC Port Mapper", 6},
    {"rpc.statd", "NSM Status Monitor", "Network Status Monitor", 6},
    {"sendmail", "E-Mail Transport Agent", "E-Mail Agent", 6},
    {"sshd", "Secure Login Daemon", "Secure Login", 6},
    {"ssh-agent", "SSH Authentication Agent", "Authentication Agent", 5},
    {"syslogd", "System Log Daemon", "System Log", 5},
    {"X", "X Windows Server", "X Windows", 6},
    {"xinetd", "Extended Internet Services Daemon", "Internet Services Daemon", 6},
    {"xfs", "X Windows Font Server", "Font Server", 6},
};
// The position of each text is its meaning: rows of services refer to it by index, so 5 gives "Own
// Process" and 6 gives "Share Process". Inserting or reordering entries changes the type of every
// row that points past the change.
const char* const service_type_lookup[] = {
    "Unknown",           "Kernel Driver", "File System Driver", "Adapter",
    "Recognizer Driver", "Own Process",   "Share Process",      "Interactive Process"};

// Compares whole names, so "gdm" does not cover "gdm-binary" and each has its own row. The result
// points into the static table and must not be freed; nullptr means the daemon is not listed.
const service_entry* findService(const base::String& name)
{
    for (const service_entry& s : services)
        if (name == s.name) return &s;
    return nullptr;
}

// The three properties that follow from a process status, kept together so that they cannot
// disagree.
struct StateRow
{
    const char* state;
    const char* status;
    bool started;
};

// Uninterruptible processes still count as started although they are shown as paused, while
// stopped and zombie ones do not.
StateRow stateOf(ProcessInformation::ProcessStatus s)
{
    switch (s)
    {
        case ProcessInformation::unknown:
            return {"Unknown", "Unknown", false};
        case ProcessInformation::running:
        case ProcessInformation::ready:  // runnable (R): running as far as a service goes
        case ProcessInformation::sleeping:
            return {"Running", "OK", true};
        case ProcessInformation::uninterruptible:
            return {"Paused", "Degraded", true};
        case ProcessInformation::stopped:
            return {"Stopped", "Stopping", false};
        case ProcessInformation::zombie:
            return {"Stop Pending", "Error", false};
        // Takes in the statuses not listed above, such as starting, swapped and growing. Their
        // state is unknown but the process exists, so started is true, unlike for the status
        // unknown itself.
        default:
            return {"Unknown", "Unknown", true};
    }
}

// Filters the process listing down to daemons and describes each one, taking texts from the table
// first and deriving whatever the table does not supply.
class TOVIK_Service : public HardwareProvider
{
public:
    TOVIK_Service()
        : HardwareProvider(
              "TOVIK_Service", "tovik.hardware.Service",
              {TovikConstants::PROP_SystemCreationClassName, TovikConstants::PROP_SystemName,
               TovikConstants::PROP_CreationClassName, TovikConstants::PROP_Name})
    {
    }

private:
    void collect(Enumeration& e) const override
    {
        e.each(getProcesses(E_PS_DEFAULT_COST), "the process listing",
               [&](const ProcessInformation& p)
               {
                   // An empty instance drops the process; this comes first so that nothing is
                   // looked up for processes that are not daemons.
                   if (!p.daemon) return wbem::CIMInstance();
                   // The process id is part of the key because several daemons can share a name:
                   // httpd with id 812 becomes "httpd-812". A daemon restarted under another id
                   // therefore appears as a different instance.
                   wbem::CIMInstance i =
                       e.device(TovikConstants::PROP_Name, base::Format("%1-%2", p.name, p.pid));
                   if (!e.all()) return i;
                   // Looked up by the bare name, since the key with its process id would match no
                   // row.
                   const service_entry* known = findService(p.name);
                   base::String description = known ? known->description : "";
                   base::String display = known ? known->display_name : "";
                   base::String type = known ? service_type_lookup[known->type_index] : "";
                   // The display name must be settled before the description, which falls back to
                   // it. An unlisted daemon "food" gets "food Daemon" for both.
                   if (display.empty()) display = p.name + " Daemon";
                   if (description.empty()) description = display;
                   // Applies only to unlisted daemons, as each table row gives a type. The first
                   // match wins: parent id 0 means "Kernel Driver" even with an empty path, then
                   // an empty path gives "Unknown", and a path such as "[kswapd0]" gives "Kernel
                   // Driver". The listed init keeps "Own Process" from its row although its parent
                   // id is 0.
                   if (type.empty())
                       type = p.ppid == 0              ? "Kernel Driver"
                              : p.path.empty()         ? "Unknown"
                              : p.path.startsWith('[') ? "Kernel Driver"
                                                       : "Share Process";
                   const StateRow state = stateOf(p.status);
                   setIfNotEmpty(i, "Description", description);
                   setIfNotEmpty(i, "DisplayName", display);
                   setIfNotEmpty(i, "PathName", p.path);
                   setIfNotEmpty(i, "ServiceType", type);
                   setProperty(i, "Started", state.started);
                   // A fixed text, not read from the system's start configuration.
                   setIfNotEmpty(i, "StartMode", base::String("Auto"));
                   setIfNotEmpty(i, "StartName", p.user);
                   setIfNotEmpty(i, "State", base::String(state.state));
                   setIfNotEmpty(i, "Status", base::String(state.status));
                   return i;
               });
    }
};
}  // namespace
}  // namespace TOVIKNS2

WBEM_PROVIDER_FACTORY(TOVIKNS2::TOVIK_Service, tovik_service)

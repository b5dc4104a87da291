// Workgroup.h - the Windows domain or workgroup of the machine.
//
//   String domain = TOVIKNS2::get_windows_domain_or_workgroup();
//
// In order: the AD domain (get_glent_domain, OrvaneGlentUtils.h), taken when
// the AD tool answers, even with an empty domain; else the "workgroup = NAME"
// line of the first Samba configuration that has one ("/etc/samba/smb.conf",
// "/usr/local/lib/samba/smb.conf", "/usr/samba/lib/smb.conf", "/etc/smb.conf",
// "/etc/opt/samba/smb.conf"; read with the process's rights); else the first
// line that "/bin/dnsdomainname" prints (whatever its exit status); else empty.
// In a Samba file "workgroup" is matched in lower case, at the start of a line
// after blanks; the name is letters, digits, "_", "-" and "." (it ends at a
// blank) and the last such line of a file wins.
//
// Logging: category "tovik.common.system" ("SMBWorkgroup: "), the Linux
// back-end "tovik.common" ("DomainName: ").
// get_windows_domain_or_workgroup gives the answer it found for the pass
// (PassCache.h: 30 s, per host root): the AD tool, the files and the program
// are read once for every caller of the pass; its Platform back-end reads
// anew on every call.
//
// Errors: empty when nothing is found; nothing is thrown of its own.
// Thread-safety: any thread; callers of one pass wait for the one reading.
#pragma once

#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
// sambaWorkgroupFromLines: the workgroup of the last workgroup line among
// lines; empty when none is one.
SOFTWARE_API base::String sambaWorkgroupFromLines(const base::StringArray& lines);

// get_samba_workgroup: the workgroup of the first Samba file that names one.
SOFTWARE_API base::String get_samba_workgroup();

SOFTWARE_API base::String get_windows_domain_or_workgroup();
}  // namespace TOVIKNS2

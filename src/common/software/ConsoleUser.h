// ConsoleUser.h - the user logged in at a console, from utmp records.
//
//   String user = TOVIKNS2::get_console_user(TOVIKNS2::E_CONSOLE_USER_OR_UNKNOWN);
//
// The records (the x86-64 utmp layout, 384 bytes each) are read in file
// order. Console lines are tty0..tty11, ttyp0..ttypf, pts/0..pts/255,
// vty0..vty8 and :0..:99. The first user login (type 7) on a console line
// wins unless an earlier record of that line was a login prompt (type 6), a
// "LOGIN" user or a logout (type 8): a later logout is then known and the
// login is passed over. Lines that are no console are passed over.
//
// Logging: category "tovik.common.system", prefix "ConsoleUser: ".
// Errors: a missing or unreadable utmp file is passed over; the result is
// then empty (E_CONSOLE_USER_OR_EMPTY) or "unknown". Nothing is thrown.
// Thread-safety: no state; any thread may call.
#pragma once

#include <cstddef>

#include "base/Map.h"
#include "base/String.h"
#include "software/Export.h"

namespace TOVIKNS2
{
enum ConsoleLoginTypes
{
    E_CONSOLE_USER_OR_EMPTY = 0,    // nothing found: ""
    E_CONSOLE_USER_OR_UNKNOWN = 1,  // nothing found: "unknown"
};

// ConsoleUserScan: the scan over records of one or more utmp files; the state
// (lines known to be logged out) carries from one file to the next.
class SOFTWARE_API ConsoleUserScan
{
public:
    static constexpr std::size_t RECORD_SIZE = 384;

    ConsoleUserScan();
    // scanRecord: one whole record (RECORD_SIZE bytes); true once a user is
    // found (further records are not looked at).
    bool scanRecord(const char* record);
    [[nodiscard]] bool found() const { return m_found; }
    const base::String& user() const { return m_user; }

private:
    base::Map<base::String, base::String> m_consoles;  // line -> label
    base::Map<base::String, bool> m_loggedOut;         // line -> later logout known
    base::String m_user;
    bool m_found = false;
};

// get_console_user_from_utmp: the scan over the files of the null-terminated
// array, in order, until a user is found.
SOFTWARE_API base::String get_console_user_from_utmp(const char** files, ConsoleLoginTypes type);

// get_console_user: Platform::get_console_user, unchanged.
SOFTWARE_API base::String get_console_user(ConsoleLoginTypes type);
}  // namespace TOVIKNS2

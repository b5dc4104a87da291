/*
 * Finds who is logged in at a console by walking fixed-size binary login records. The constructor
 * of the scan expands a small table of name patterns into every console line it accepts, and each
 * record is then checked against that set. One scan object serves the whole file array, so a
 * logout seen in one file still blocks a login in the next. The walk stops at the first match, and
 * the requested type only decides what an empty result turns into.
 */
#include "software/ConsoleUser.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Format.h"
#include "base/IFileStream.h"
#include "base/LazyGlobal.h"
#include "base/Logger.h"
#include "software/OrvaneCommonLinux.h"
#include "tovikcommon/FileAccess.h"

namespace TOVIKNS2
{
namespace
{
base::LazyGlobal<base::String, const char*> COMPONENT_NAME =
    BASE_LAZY_GLOBAL_INIT("tovik.common.system");

// One row stands for the lines made by putting first up to, but not including, first + count into
// pattern. The pattern must take exactly one int, and label is used only in log text.
struct RangedDevice
{
    const char* pattern;
    const char* label;
    int first;
    int count;
};

// The row with the null pattern ends the constructor's loop, so new rows go before it.
const RangedDevice ranged_devices[] = {{"tty%d", "text console", 0, 12},
                                       {"ttyp%x", "text console", 0, 16},
                                       {"pts/%d", "text console [remote]", 0, 256},
                                       {"vty%d", "text console [serial]", 0, 9},
                                       {":%d", "X console", 0, 100},
                                       {nullptr, nullptr, 0, 0}};

// Byte positions inside one record. The text fields follow each other without gaps: 8 + 32 = 40,
// 40 + 4 = 44, 44 + 32 = 76, and the host ends at 332, within the 384 bytes of a record.
const std::size_t TYPE_OFFSET = 0;
const std::size_t LINE_OFFSET = 8, LINE_SIZE = 32;
const std::size_t ID_OFFSET = 40, ID_SIZE = 4;
const std::size_t USER_OFFSET = 44, USER_SIZE = 32;
const std::size_t HOST_OFFSET = 76, HOST_SIZE = 256;

const int LOGIN_PROCESS = 6;
const int USER_PROCESS = 7;
const int DEAD_PROCESS = 8;

// A value that fills its field has no closing null, so the length is capped at size; a
// four-character ID gives all four characters and does not run on into the user.
base::String field(const char* record, std::size_t offset, std::size_t size)
{
    return base::String(record + offset, ::strnlen(record + offset, size));
}

base::String entryText(const base::String& line, const base::String& user, int type,
                       const base::String& id, const base::String& host)
{
    return base::Format("Dev: %1  UserName: %2 Type: %3 ID: %4 %5", line, user, type, id,
                        base::Format("Host: %1", host));
}
}  // namespace

ConsoleUserScan::ConsoleUserScan()
{
    for (const RangedDevice* row = ranged_devices; row->pattern != nullptr; ++row)
    {
        for (int i = row->first; i < row->first + row->count; ++i)
        {
            char name[1024];
            std::snprintf(name, sizeof name, row->pattern, i);
            m_consoles[name] = row->label;
            // Each console line starts with an entry here, so a login is accepted until some
            // record sets it to true.
            m_loggedOut[name] = false;
        }
    }
}

// With records of type 8 on pts/3, type 7 on pts/3 and type 7 on tty1, the first marks pts/3, the
// second is skipped and the third supplies the user.
bool ConsoleUserScan::scanRecord(const char* record)
{
    if (m_found)
    {
        return true;
    }
    base::Logger logger(COMPONENT_NAME);
    std::int16_t type = 0;
    // Copied bytewise because a char buffer promises no alignment for a 16-bit read.
    std::memcpy(&type, record + TYPE_OFFSET, sizeof type);
    const base::String line = field(record, LINE_OFFSET, LINE_SIZE);
    const base::String user = field(record, USER_OFFSET, USER_SIZE);
    const base::String id = field(record, ID_OFFSET, ID_SIZE);
    const base::String host = field(record, HOST_OFFSET, HOST_SIZE);
    const auto console = m_consoles.find(line);
    if (type == LOGIN_PROCESS)
    {
        BASE_LOG_DEBUG3(logger, base::String("ConsoleUser:     Noting entry.  ") +
                                    entryText(line, user, type, id, host));
        // Set even for a line that is no console; this does no harm, since the flag is read only
        // after the line was found in m_consoles.
        m_loggedOut[line] = true;
    }
    else if (type == USER_PROCESS)
    {
        BASE_LOG_DEBUG3(logger, base::String("ConsoleUser:     Checking entry.  ") +
                                    entryText(line, user, type, id, host));
        if (user == "LOGIN")
        {
            BASE_LOG_DEBUG3(logger,
                            "ConsoleUser:     Terminal owned by login, must be some prior "
                            "logout (or no activity)");
            m_loggedOut[line] = true;
        }
        else if (console != m_consoles.end())
        {
            if (!m_loggedOut[line])
            {
                m_user = user;
                m_found = true;
                BASE_LOG_DEBUG3(logger, base::Format("ConsoleUser:     User %1 matches (%2).", user,
                                                     console->second));
            }
            else
            {
                BASE_LOG_DEBUG3(logger, base::Format("ConsoleUser:     Later logout for text "
                                                     "console %1 known -- Skipping",
                                                     line));
            }
        }
    }
    else if (type == DEAD_PROCESS && console != m_consoles.end())
    {
        BASE_LOG_DEBUG3(logger, base::Format("ConsoleUser:     Found logout on %2 \"%1\"", line,
                                             console->second));
        m_loggedOut[line] = true;
    }
    else
    {
        BASE_LOG_DEBUG3(logger, base::String("ConsoleUser:     Ignoring entry.  ") +
                                    entryText(line, user, type, id, host));
    }
    return m_found;
}

base::String get_console_user_from_utmp(const char** files, ConsoleLoginTypes type)
{
    base::Logger logger(COMPONENT_NAME);
    BASE_LOG_DEBUG(logger, "ConsoleUser: get_console_user_from_utmp() called");
    ConsoleUserScan scan;
    // A null array or an empty one skips the loop and gives the same result as a scan without a
    // match.
    for (const char** file = files; file != nullptr && *file != nullptr && !scan.found(); ++file)
    {
        BASE_LOG_DEBUG(logger,
                       base::Format("ConsoleUser:   Attempting to open utmp file: %1", *file));
        base::IFileStream in;
        if (!openFileUnprivileged(*file, in))
        {
            BASE_LOG_DEBUG2(logger, base::Format("ConsoleUser:   Could not open %1", *file));
            continue;
        }
        BASE_LOG_DEBUG3(logger, base::Format("ConsoleUser:   %1 opened", *file));
        char record[ConsoleUserScan::RECORD_SIZE];
        // found() is tested before the read, so no record is fetched after a match.
        while (!scan.found() && in.read(record, sizeof record))
        {
            scan.scanRecord(record);
        }
    }
    base::String result = scan.user();
    // This tests the text and not found(), so a matching record with an empty user name also
    // becomes "unknown".
    if (result.empty() && type != E_CONSOLE_USER_OR_EMPTY)
    {
        result = "unknown";
    }
    BASE_LOG_DEBUG(logger, "ConsoleUser: get_console_user_from_utmp() done");
    return result;
}

base::String get_console_user(ConsoleLoginTypes type) { return Platform::get_console_user(type); }
}  // namespace TOVIKNS2

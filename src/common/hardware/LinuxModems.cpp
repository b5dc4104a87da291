// LinuxModems.cpp - the modem dialogue and the probe of the serial ports.
#include "hardware/LinuxModems.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/AutoDescriptor.h"
#include "base/Clock.h"
#include "base/FileSystem.h"
#include "base/FixedPath.h"
#include "base/Format.h"
#include "base/Logger.h"
#include "hardware/TOVIK_MockIoctl.h"
#include "text/RegularExpression.h"
#include "tovikcommon/FileAccess.h"
#include "tovikcommon/FileUtils.h"

// Messages are built only when the level admits them, and name the
// function that logs.
#define MODEM_DEBUG(LOGGER, MESSAGE) \
    BASE_LOG_DEBUG(LOGGER, base::String("Linux POTSModem: ") + (MESSAGE))

namespace TOVIKNS2
{
namespace Platform
{
namespace modem_functions
{
namespace
{
// Finds modems by talking to the serial ports. get_all_modems walks a fixed set of device names;
// probe_serial_port opens each, turns away what is no serial port, a console or in use, and sends
// "at". A port that answers OK goes on to describeModem, which asks for model, auto-answer and
// speed. The dialogue is layered: get_input collects bytes, get_modem_response sends a command and
// joins the chunks, get_filtered_modem_response splits the reply into lines. LineSettings has to
// be in force before the first command and puts the line back when the probe returns.
constexpr std::size_t MAX_GATHERED = std::size_t{16} * 1024;
// Tested before a chunk is added, so a reply can exceed this by up to one chunk. MAX_GATHERED
// limits a single get_input call, this one the whole reply.
constexpr std::size_t MAX_REPLY = std::size_t{64} * 1024;
}  // namespace

int delay(int milliseconds)
{
    base::getClock().sleep(base::Time::TimeDuration::milliseconds(milliseconds));
    return 0;
}

// The timeout applies to each wait for data, not to the call: a line that keeps sending holds the
// loop until the byte limit, and silence ends it.
base::String get_input(int fd, int timeoutMilliseconds, int minimumChunk)
{
    base::String result;
    char buffer[1024];
    // Bounded by the bytes read, not by the text kept: a line that sends
    // only NUL bytes adds nothing to the text and must still end.
    std::size_t gathered = 0;
    while (gathered < MAX_GATHERED)
    {
        struct pollfd p = {fd, POLLIN, 0};
        int ready;
        do
        {
            ready = ::poll(&p, 1, timeoutMilliseconds);
        } while (ready < 0 && errno == EINTR);
        // Covers the timeout, a failed poll, and a hangup or error reported without data to read.
        if (ready <= 0 || (p.revents & POLLIN) == 0) return result;
        // One byte is held back so that the terminator fits after a full read.
        const ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
        // Ends on errors (-1), end of file (0) and reads that are too short, whose bytes are not
        // kept. minimumChunk must be at least 1: with 0, end of file would pass without advancing
        // the byte count that bounds the loop.
        if (n < minimumChunk) return result;
        gathered += static_cast<std::size_t>(n);
        buffer[n] = '\0';
        result += buffer;  // a NUL byte ends what is taken of the chunk
    }
    return result;
}

// With a delay of 500 an unanswered command takes about one second (the sleep, then 500 ms of
// silence) and an answered one about two, because a further 1000 ms of silence must confirm the
// end. A failed write gives the same empty text as no answer.
base::String get_modem_response(int fd, const base::String& command, int delayMilliseconds)
{
    base::String result;
    if (::write(fd, command.c_str(), command.length()) <= 0) return result;
    (void)delay(delayMilliseconds);
    base::String chunk = get_input(fd, delayMilliseconds, 2);
    while (!chunk.empty() && chunk != "\n" && result.length() < MAX_REPLY)
    {
        result += chunk;
        chunk = get_input(fd, 1000, 2);
    }
    return result;
}

base::StringArray get_filtered_modem_response(int fd, const base::String& command,
                                              int delayMilliseconds)
{
    base::StringArray lines;
    // Modems echo commands themselves, which clearing ECHO on the line does not prevent. The echo
    // has to go because callers take the first line or the first number: "ats0?" would supply a 0
    // of its own.
    for (const base::String& piece :
         get_modem_response(fd, command + "\n", delayMilliseconds).tokenize("\n"))
    {
        if (piece != command && piece != "OK") lines.push_back(piece);
    }
    return lines;
}

base::UInt32 guess_speed(const base::String& text)
{
    static const struct
    {
        const char* prefix;
        base::UInt32 speed;
    } speeds[] = {{"56", 56000}, {"33", 33600}, {"28", 28800}, {"19", 19200},
                  {"14", 14400}, {"96", 9600},  {"24", 2400},  {"12", 1200}};
    // Only the leading two digits decide: "56K" and "5601" both give 56000, while "115200" matches
    // no prefix and gives 0.
    for (const auto& s : speeds)
    {
        if (text.startsWith(s.prefix)) return s.speed;
    }
    return 0;
}
}  // namespace modem_functions

namespace
{
constexpr int DIALOGUE_DELAY_MS = 500;

// A kernel console on the device (major:minor in the last column of
// /proc/consoles).
bool isConsole(dev_t device)
{
    base::StringArray lines;
    // An unreadable list counts as no console, so the probe goes on. The first serial port appears
    // in the list as "4:64".
    if (!FileUtils::readContentsPrivileged("/proc/consoles", lines)) return false;
    const base::String number = base::Format("%1:%2", major(device), minor(device));
    for (const base::String& line : lines)
    {
        const base::StringArray words = line.tokenize();
        if (!words.empty() && words.back() == number) return true;
    }
    return false;
}

// Another process holds the device open.
bool openElsewhere(dev_t device)
{
    base::StringArray pids;
    if (!base::FileSystem::getDirectoryContents(base::fixedPath("/proc"), pids)) return false;
    // The probe itself holds the device open at this point, so its own process would match.
    const base::String self(static_cast<base::Int32>(::getpid()));
    for (const base::String& pid : pids)
    {
        if (pid.empty() || pid == self ||
            pid.view().find_first_not_of("0123456789") != std::string_view::npos)
            continue;
        const base::String fdDir = base::fixedPath("/proc/" + pid + "/fd");
        base::StringArray fds;
        // A process that has ended or whose directory cannot be read is passed over; false
        // therefore means that no user was seen, not that there is none.
        if (!base::FileSystem::getDirectoryContents(fdDir, fds)) continue;
        for (const base::String& fd : fds)
        {
            struct stat st
            {
            };
            // stat follows the link to the opened file, and comparing device numbers finds the
            // port under another node name as well. The character test is needed because block
            // devices use the same range of numbers.
            if (fd != "." && fd != ".." && ::stat((fdDir + "/" + fd).c_str(), &st) == 0 &&
                S_ISCHR(st.st_mode) && st.st_rdev == device)
                return true;
        }
    }
    return false;
}

// The line settings for the dialogue, and the saved ones put back at the end.
class LineSettings
{
public:
    LineSettings(const base::Logger& logger, int fd) : m_fd(fd)
    {
        if (::tcgetattr(fd, &m_saved) != 0)
        {
            MODEM_DEBUG(logger, "  Could not get current termios status");
            return;
        }
        // Set before the change is tried, so the destructor puts the settings back even when
        // tcsetattr reports failure.
        m_haveSaved = true;
        struct termios dialogue = m_saved;
        // Without ICANON a read returns bytes before a line is complete; without ECHO the terminal
        // does not send the modem's replies back to it.
        dialogue.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
        // TCSAFLUSH also discards input not yet read, so old bytes are not taken for an answer.
        const bool cleared = ::tcsetattr(fd, TCSAFLUSH, &dialogue) == 0;
        MODEM_DEBUG(logger, cleared ? "  Cleared local echo and canonical mode."
                                    : "  Could not clear local echo of cannonical mode.");
    }
    // Output still unsent is dropped first, so it does not go out under the restored settings.
    ~LineSettings()
    {
        (void)::tcflush(m_fd, TCOFLUSH);
        if (m_haveSaved) (void)::tcsetattr(m_fd, TCSANOW, &m_saved);
    }
    // A copy would restore the line a second time, possibly after the descriptor is closed.
    LineSettings(const LineSettings&) = delete;
    LineSettings& operator=(const LineSettings&) = delete;

private:
    // Borrowed, not closed here; it must stay open longer than this object.
    int m_fd;
    struct termios m_saved
    {
    };
    bool m_haveSaved = false;
};

// The model is asked for first because the device type and the name are derived from it. An
// unanswered question leaves its field at the record's default and the dialogue goes on, except
// that the speed comes last and simply returns.
void describeModem(const base::Logger& logger, int fd, modem_information& m)
{
    using modem_functions::get_filtered_modem_response;
    const base::StringArray model = get_filtered_modem_response(fd, "ati3", DIALOGUE_DELAY_MS);
    if (model.empty())
        MODEM_DEBUG(logger, base::Format("  Found no model from command \"%1\"", "ati3"));
    else
    {
        MODEM_DEBUG(logger,
                    base::Format("  Model command (%1) returned %2 lines:", "ati3", model.size()));
        for (const base::String& line : model) MODEM_DEBUG(logger, "    Line: " + line);
        m.model = model[0];
        m.model.trim();
        MODEM_DEBUG(logger, base::Format("  Using \"%1\" as the model", m.model));
    }

    MODEM_DEBUG(logger, "  Checking auto-answer status");
    const base::StringArray rings = get_filtered_modem_response(fd, "ats0?", DIALOGUE_DELAY_MS);
    const base::String digits =
        RegularExpression(base::String("[0-9]+")).first_matching_substring(rings);
    if (digits.empty())
        MODEM_DEBUG(logger,
                    base::Format("  Could not find a numeric value for anwer rings from command "
                                 "\"%1\"",
                                 "ats0?"));
    else
    {
        // A number too large to convert leaves 0 here and so counts as no auto-answer. A reply of
        // "000" gives mode 3, "002" gives mode 5.
        base::UInt32 count = 0;
        try
        {
            count = digits.toUInt32(10);
        }
        catch (const base::StringConversionException&)
        {
            MODEM_DEBUG(logger,
                        base::Format("  Could not convert \"%1\" to an integer, assuming no "
                                     "auto-answer.",
                                     digits));
        }
        if (count == 0)
        {
            MODEM_DEBUG(logger, "  No auto-answer");
            m.answer_mode = 3;
        }
        else
        {
            MODEM_DEBUG(logger, base::Format("  The modem should answer after %1 rings", count));
            m.answer_mode = 5;
        }
    }

    const base::String internal =
        RegularExpression(base::String("(INT)|(Internal)")).matching_substring(m.model);
    const base::String external =
        RegularExpression(base::String("(EXT)|(External)")).matching_substring(m.model);
    // A model text that names both kinds, or neither, stays "Unknown", and the name is then built
    // from the model instead of the type.
    if (!internal.empty() && external.empty())
    {
        m.device_type = "Internal Modem";
        MODEM_DEBUG(logger,
                    base::Format("  Assuming an internal modem (model matched %1)", internal));
    }
    else if (internal.empty() && !external.empty())
    {
        m.device_type = "External Modem";
        MODEM_DEBUG(logger,
                    base::Format("  Assuming an external modem (model matched %1)", external));
    }
    else
    {
        m.device_type = "Unknown";
        MODEM_DEBUG(logger, "  Internal/External unknown");
    }
    if (m.device_type == "Unknown")
        m.name = m.model.empty() ? base::String("Unknown modem") : m.model + " modem";
    else
        m.name = m.device_type;

    const base::StringArray speed = get_filtered_modem_response(fd, "ati0", DIALOGUE_DELAY_MS);
    if (speed.empty())
    {
        MODEM_DEBUG(logger, base::Format("  Unable to guess the speed (%1 failed)", "ati0"));
        return;
    }
    MODEM_DEBUG(logger, base::Format("  %1 returned %2 lines:", "ati0", speed.size()));
    for (const base::String& line : speed) MODEM_DEBUG(logger, "    Line: " + line);
    const base::String text =
        RegularExpression(base::String("([0-9]+[Kk])|([0-9]+)")).first_matching_substring(speed);
    m.max_baud_rate_to_phone = modem_functions::guess_speed(text);
    if (m.max_baud_rate_to_phone > 0)
        MODEM_DEBUG(logger, base::Format("  Set the modem speed as %1 bps (from %2)",
                                         m.max_baud_rate_to_phone, text));
    else
        MODEM_DEBUG(logger, base::Format("  Unable to guess speed for \"%1\"", text));
}
}  // namespace

// serialPort reports separately from the result: it is true for a real port even when the function
// returns false because the port is busy or silent. record is written only once a modem has
// answered.
bool probe_serial_port(const base::String& path, base::UInt32 index, modem_information& record,
                       bool& serialPort)
{
    const base::Logger logger("tovik.common");
    serialPort = false;
    // O_NONBLOCK keeps the open from waiting for a carrier signal, and O_NOCTTY keeps the port
    // from becoming the process's controlling terminal.
    const base::AutoDescriptor fd = openFilePrivileged(path, O_RDWR | O_NONBLOCK | O_NOCTTY);
    if (fd.get() < 0) return false;
    struct serial_struct serial;
    // A failed ioctl is only logged; the zeroed type then makes the next test reject the device.
    // Type 0 is also what the driver reports for a node with no UART behind it.
    std::memset(&serial, 0, sizeof serial);
    if (callIoctl(fd.get(), TIOCGSERIAL, &serial) < 0)
        MODEM_DEBUG(logger, base::Format("Unable to obtain serial information.  ioctl failed: %1",
                                         std::strerror(errno)));
    if (serial.type == 0) return false;
    serialPort = true;
    MODEM_DEBUG(logger, base::Format("  Device %1 exists", path));
    char port[32];
    std::snprintf(port, sizeof port, "0x%3x", static_cast<unsigned>(serial.port));
    MODEM_DEBUG(logger, base::Format("  port=%1, irq=%2", port, serial.irq));

    struct stat st
    {
    };
    // Must precede LineSettings and the first write, since both would disturb a console or another
    // program's session. A failed fstat counts as in use.
    if (::fstat(fd.get(), &st) != 0 || isConsole(st.st_rdev) || openElsewhere(st.st_rdev))
    {
        MODEM_DEBUG(logger, base::Format("  Device %1 is a console or in use; not probed.", path));
        return false;
    }

    // Declared after fd and therefore destroyed before it, while the descriptor can still take the
    // saved settings.
    const LineSettings settings(logger, fd.get());
    const base::String reply =
        modem_functions::get_modem_response(fd.get(), "at\n", DIALOGUE_DELAY_MS);
    bool modem = false;
    if (!reply.empty())
    {
        const base::StringArray lines = reply.tokenize("\n");
        MODEM_DEBUG(logger, base::Format("  Response contained %1 lines:", lines.size()));
        for (const base::String& line : lines)
        {
            MODEM_DEBUG(logger, "    Line: " + line);
            // Copied because trim changes the text in place. One OK among the lines is enough, so
            // an echoed "at" before it does no harm.
            base::String word = line;
            if (word.trim().equalsIgnoreCase("OK")) modem = true;
        }
    }
    if (!modem)
    {
        MODEM_DEBUG(logger, "  No valid response located. Probably not a modem.");
        if (!reply.empty())
            MODEM_DEBUG(logger, "  It is, however, a serial port that is attached to something.");
        return false;
    }
    // Clears whatever the caller's record held, so unanswered questions show defaults.
    record = modem_information();
    record.device_id = path;
    record.index = index;
    record.status = "OK";
    MODEM_DEBUG(logger,
                base::Format("  Setting the device id as %1, and index as %2", path, record.index));
    record.max_baud_rate_to_serial_port = static_cast<base::UInt32>(serial.baud_base);
    MODEM_DEBUG(logger,
                base::Format("  The current baud base is %1", record.max_baud_rate_to_serial_port));
    describeModem(logger, fd.get(), record);
    return true;
}

base::Array<modem_information> get_all_modems()
{
    const base::Logger logger("tovik.common");
    MODEM_DEBUG(logger, "get_all_modems() called");
    // The end is exclusive: ttyS0 to ttyS31, then ttyS00 to ttyS08.
    static const struct
    {
        const char* pattern;
        int first;
        int end;
    } modem_devices[] = {{"/dev/ttyS%d", 0, 32}, {"/dev/ttyS0%d", 0, 9}};
    base::Array<modem_information> result;
    base::UInt32 serialPorts = 0;
    for (std::size_t row = 0; row < sizeof modem_devices / sizeof modem_devices[0]; ++row)
    {
        for (int n = modem_devices[row].first; n < modem_devices[row].end; ++n)
        {
            char path[1024];
            std::snprintf(path, sizeof path, modem_devices[row].pattern, n);
            modem_information record;
            bool serialPort = false;
            // The row offset keeps indexes distinct as long as a row stays below 100 numbers:
            // /dev/ttyS3 gets 3, /dev/ttyS03 gets 103.
            if (probe_serial_port(path, static_cast<base::UInt32>(row * 100 + n), record,
                                  serialPort))
                result.push_back(record);
            if (serialPort) ++serialPorts;
        }
    }
    MODEM_DEBUG(logger,
                base::Format("Found %1 total serial ports, %2 modems", serialPorts, result.size()));
    MODEM_DEBUG(logger, "get_all_modems() done");
    return result;
}
}  // namespace Platform
}  // namespace TOVIKNS2

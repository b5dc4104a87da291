// DistributionRunRecord.cpp - see DistributionRunRecord.h.
#include "client-common/DistributionRunRecord.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>

#include "base/FixedPath.h"
#include "client-common/HexText.h"

namespace OrvaneKovo
{
using base::String;
using base::StringArray;

namespace
{
// The latest start time a record may name (the end of the year 9999).
constexpr base::Int64 LATEST_RECORD_TIME = 253402300799LL;

// A field of digits (an optional leading '-' when allowed) that fits; false
// otherwise.
bool runRecordNumber(const String& text, bool negative, base::Int64& value)
{
    if (text.empty() || text.length() > 18) return false;
    for (std::size_t i = 0; i < text.length(); ++i)
    {
        const char c = text[i];
        if (!(c >= '0' && c <= '9') && !(negative && i == 0 && c == '-' && text.length() > 1))
            return false;
    }
    try
    {
        value = text.toInt64(10);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

const char* const KNOWN_STAGES[] = {"idle",   "start", "download", "run",
                                    "exited", "ended", "recovered"};
}  // namespace

String distributionProgramKey(const String& advertisementID, const String& packageID,
                              const String& programID)
{
    return advertisementID + "\n" + packageID + "\n" + programID;
}

String distributionRecordPath(bool program, const String& key)
{
    const std::vector<char> bytes(key.c_str(), key.c_str() + key.length());
    return base::fixedPath(String(RUN_RECORD_DIR) + (program ? "program-" : "package-") +
                           hexifyData(bytes));
}

bool distributionRecordKey(const String& fileName, bool& program, String& key)
{
    String hex;
    if (fileName.startsWith("program-"))
    {
        program = true;
        hex = fileName.substring(8);
    }
    else if (fileName.startsWith("package-"))
    {
        program = false;
        hex = fileName.substring(8);
    }
    else
    {
        return false;
    }
    if (hex.empty() || hex.length() % 2 != 0) return false;
    for (std::size_t i = 0; i < hex.length(); ++i)
    {
        const char c = hex[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    const std::vector<char> bytes = dehexifyString(hex);
    key = String(bytes.data(), bytes.size());
    return true;
}

bool DistributionRunLine::stageIs(const char* name) const
{
    const std::size_t colon = stage.indexOf(':');
    return (colon == String::npos ? stage : stage.substring(0, colon)) == name;
}

bool DistributionRunLine::unfinished() const { return !stageIs("idle") && !stageIs("recovered"); }

base::Int32 DistributionRunLine::result() const
{
    const std::size_t colon = stage.indexOf(':');
    base::Int64 rc = -1;
    if (colon == String::npos || !runRecordNumber(stage.substring(colon + 1), true, rc) ||
        rc < -2147483648LL || rc > 2147483647LL)
        return -1;
    return static_cast<base::Int32>(rc);
}

DistributionRunLine parseDistributionRunLine(const String& text)
{
    DistributionRunLine line;
    line.startText = "0";
    bool blank = true;
    for (std::size_t i = 0; i < text.length(); ++i)
        if (text[i] != ' ' && text[i] != '\n') blank = false;
    if (blank)
    {
        line.stage = "idle";
        return line;
    }
    line.stage = "unknown";
    // One line of printable text, at most four fields.
    std::size_t end = text.indexOf('\n');
    if (end == String::npos) end = text.length();
    if (end + 1 < text.length()) return line;
    for (std::size_t i = 0; i < end; ++i)
    {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c > 0x7E) return line;
    }
    const StringArray fields = text.substring(0, end).tokenize();
    if (fields.size() < 2 || fields.size() > 4 || fields.size() == 3) return line;
    DistributionRunLine parsed;
    parsed.stage = fields[0];
    bool known = false;
    for (const char* stage : KNOWN_STAGES) known = known || parsed.stageIs(stage);
    const bool withResult = parsed.stage.indexOf(':') != String::npos;
    const bool mayHaveResult = parsed.stageIs("idle") || parsed.stageIs("exited") ||
                               parsed.stageIs("ended") || parsed.stageIs("recovered");
    base::Int64 value = 0;
    if (!known || (withResult && !mayHaveResult) ||
        (withResult &&
         !runRecordNumber(parsed.stage.substring(parsed.stage.indexOf(':') + 1), true, value)))
        return line;
    base::Int64 start = 0;
    if (!runRecordNumber(fields[1], false, start) || start > LATEST_RECORD_TIME) return line;
    parsed.startText = fields[1];
    if (start > 0) parsed.start = base::DateTime(static_cast<std::time_t>(start));
    if (fields.size() == 4)
    {
        base::Int64 pid = 0;
        base::Int64 ticks = 0;
        if (!runRecordNumber(fields[2], false, pid) || pid <= 0 || pid > 4194304 ||
            !runRecordNumber(fields[3], false, ticks))
            return line;
        parsed.pid = static_cast<pid_t>(pid);
        parsed.processStart = static_cast<base::UInt64>(ticks);
    }
    return parsed;
}

String formatDistributionRunLine(const String& text)
{
    String line = text.substring(0, RUN_RECORD_WIDTH - 1);
    while (line.length() < RUN_RECORD_WIDTH - 1) line += ' ';
    return line + "\n";
}

base::UInt64 distributionProcessStart(pid_t pid)
{
    // The real machine's process table: no system root applies here.
    const String path = "/proc/" + String(static_cast<base::Int64>(pid)) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[1024];
    ssize_t n = -1;
    do
    {
        n = ::read(fd, buffer, sizeof buffer - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return 0;
    const String stat(buffer, static_cast<std::size_t>(n));
    const std::size_t paren = stat.lastIndexOf(')');
    if (paren == String::npos) return 0;
    // Fields after the command: the state is field 3, the start time 22.
    const StringArray fields = stat.substring(paren + 1).tokenize();
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return 0;
    base::Int64 ticks = 0;
    return runRecordNumber(fields[19], false, ticks) ? static_cast<base::UInt64>(ticks) : 0;
}

bool distributionRunProcessAlive(const DistributionRunLine& line)
{
    if (line.pid <= 0) return false;
    const base::UInt64 started = distributionProcessStart(line.pid);
    if (started == 0) return false;
    return line.processStart == 0 || started == line.processStart;
}

StringArray distributionRunWrapper(const StringArray& program, const String& recordPath,
                                   const String& startText)
{
    // The record is written in place ("1<>" neither truncates nor appends).
    // The group's TERM at the time limit is the program's to answer: the
    // wrapper catches it (a handler, which the program does not inherit) and
    // ends as the program ends. A program ended by a signal ends its wrapper
    // with the same signal (no core of the shell), but for the signals that
    // stop or are ignored.
    static const char* const SCRIPT =
        "r=$1; s=$2; shift 2\n"
        "trap : TERM\n"
        "wexcm_start() { p=0; [ $# -ge 20 ] && p=${20}; }\n"
        "st=; read -r st < /proc/$$/stat 2>/dev/null\n"
        "wexcm_start ${st##*\") \"}\n"
        "printf '%-63.63s\\n' \"run $s $$ $p\" 1<>\"$r\" 2>/dev/null\n"
        "\"$@\"; c=$?\n"
        "printf '%-63.63s\\n' \"exited:$c $s\" 1<>\"$r\" 2>/dev/null\n"
        "if [ $c -gt 128 ] && [ $c -le 192 ]; then\n"
        "  case $((c - 128)) in 17|18|19|20|21|22|23|28) ;; *) ulimit -c 0 2>/dev/null;"
        " trap - TERM; kill -$((c - 128)) $$ ;; esac\n"
        "fi\n"
        "exit $c\n";
    StringArray argv{"/bin/sh", "-c", SCRIPT, "wexcm-run", recordPath, startText};
    for (const String& a : program) argv.push_back(a);
    return argv;
}
}  // namespace OrvaneKovo

// DistributionRunRecord.cpp - see DistributionRunRecord.h.
#include "client-common/DistributionRunRecord.h"

#include <fcntl.h>
#include <limits.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <new>
#include <vector>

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

const char* const KNOWN_STAGES[] = {"idle", "start",  "locate", "download",
                                    "run",  "exited", "ended",  "recovered"};

// The earlier version's names and the digest's.
const char* const OLD_PROGRAM = "program-";
const char* const OLD_PACKAGE = "package-";
const char* const PROGRAM_PREFIX = "run-";
const char* const PACKAGE_PREFIX = "folder-";
constexpr std::size_t DIGEST_HEX = 64;
// The unit of the shell's file size limit ("ulimit -f").
constexpr std::size_t OUTPUT_BLOCK = 512;

bool isHex(const String& text)
{
    for (std::size_t i = 0; i < text.length(); ++i)
    {
        const char c = text[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

String hexOf(const String& text)
{
    return hexifyData(std::vector<char>(text.c_str(), text.c_str() + text.length()));
}

String digestOf(const String& key)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(key.c_str(), key.length(), md, &length, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();  // the digest of a buffer fails for want of memory only
    return hexifyData(std::vector<unsigned char>(md, md + length));
}

// At most max bytes of the file from offset; "" when it cannot be read.
String readPart(const String& path, off_t offset, std::size_t max)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return String();
    std::string out;
    char buffer[4096];
    while (out.size() < max)
    {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
    ::close(fd);
    if (out.size() > max) out.resize(max);
    return String(out.c_str(), out.size());
}
}  // namespace

String distributionProgramKey(const String& advertisementID, const String& packageID,
                              const String& programID)
{
    return advertisementID + "\n" + packageID + "\n" + programID;
}

String distributionRecordPath(bool program, const String& key)
{
    const String folder(RUN_RECORD_DIR);
    const String old = String(program ? OLD_PROGRAM : OLD_PACKAGE) + hexOf(key);
    if (old.length() <= NAME_MAX)
    {
        String path = base::fixedPath(folder + old);
        struct stat st
        {
        };
        if (::lstat(path.c_str(), &st) == 0) return path;
    }
    return base::fixedPath(folder + (program ? PROGRAM_PREFIX : PACKAGE_PREFIX) + digestOf(key));
}

String distributionRecordKeySection(const String& key) { return "key " + hexOf(key) + "\n"; }

String distributionRunOutputPath(const String& recordPath) { return recordPath + ".out"; }

namespace
{
String startNotePath(const String& recordPath) { return recordPath + ".started"; }
}  // namespace

bool writeDistributionStartNote(const String& recordPath, const String& startText, bool sent,
                                const String& mof)
{
    const String path = startNotePath(recordPath);
    const String temporary = path + ".new";
    const String text = startText + (sent ? " sent\n" : " pending\n") + mof;
    (void)::unlink(temporary.c_str());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.length())
    {
        const ssize_t n = ::write(fd, text.c_str() + done, text.length() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) (void)::unlink(temporary.c_str());
    return ok;
}

DistributionStartNote readDistributionStartNote(const String& recordPath, const String& startText)
{
    DistributionStartNote note;
    const String text = readPart(startNotePath(recordPath), 0, std::size_t{64} * 1024);
    const std::size_t end = text.indexOf('\n');
    if (end == String::npos) return note;
    const String head = text.substring(0, end);
    if (head == startText + " sent")
        note.sent = true;
    else if (head != startText + " pending")
        return note;
    note.found = true;
    note.mof = text.substring(end + 1);
    return note;
}

void removeDistributionStartNote(const String& recordPath)
{
    (void)::unlink(startNotePath(recordPath).c_str());
}

std::size_t distributionRunOutputKept(std::size_t limit)
{
    return limit / OUTPUT_BLOCK * OUTPUT_BLOCK;
}

String takeDistributionRunOutput(const String& recordPath, std::size_t limit, bool* cut)
{
    const String path = distributionRunOutputPath(recordPath);
    String text = readPart(path, 0, limit);
    (void)::unlink(path.c_str());
    if (cut != nullptr) *cut = limit > 0 && text.length() >= distributionRunOutputKept(limit);
    return text;
}

bool distributionRecordKey(const String& folder, const String& fileName, bool& program, String& key)
{
    const auto decoded = [](const String& hex, String& out)
    {
        if (hex.empty() || hex.length() % 2 != 0 || !isHex(hex)) return false;
        const std::vector<char> bytes = dehexifyString(hex);
        out = String(bytes.data(), bytes.size());
        return true;
    };
    for (const bool isProgram : {true, false})
    {
        const String old(isProgram ? OLD_PROGRAM : OLD_PACKAGE);
        if (fileName.startsWith(old))
        {
            program = isProgram;
            return decoded(fileName.substring(old.length()), key);
        }
        const String prefix(isProgram ? PROGRAM_PREFIX : PACKAGE_PREFIX);
        if (!fileName.startsWith(prefix)) continue;
        const String digest = fileName.substring(prefix.length());
        if (digest.length() != DIGEST_HEX || !isHex(digest)) return false;
        // The key section: one line after the status line.
        const String section = readPart((folder.endsWith("/") ? folder : folder + "/") + fileName,
                                        RUN_RECORD_WIDTH, std::size_t{256} * 1024);
        const std::size_t end = section.indexOf('\n');
        if (!section.startsWith("key ") || end == String::npos) return false;
        String found;
        if (!decoded(section.substring(4, end - 4), found) ||
            !digestOf(found).equalsIgnoreCase(digest))
            return false;
        program = isProgram;
        key = found;
        return true;
    }
    return false;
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

DistributionRunLine parseDistributionRunLine(const String& all)
{
    DistributionRunLine line;
    line.startText = "0";
    const String text = all.substring(0, RUN_RECORD_WIDTH);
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
    if (fields.size() < 2 || fields.size() > 5 || fields.size() == 3) return line;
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
    if (fields.size() >= 4)
    {
        // No process of 1 or below is ever a run's: kill(-1) would reach
        // every process of the machine.
        base::Int64 pid = 0;
        base::Int64 ticks = 0;
        if (!runRecordNumber(fields[2], false, pid) || pid <= 1 || pid > 4194304 ||
            !runRecordNumber(fields[3], false, ticks))
            return line;
        parsed.pid = static_cast<pid_t>(pid);
        parsed.processStart = static_cast<base::UInt64>(ticks);
    }
    if (fields.size() == 5)
    {
        base::Int64 limit = 0;
        if (!runRecordNumber(fields[4], false, limit) || limit > 2147483647LL) return line;
        parsed.limit = static_cast<int>(limit);
    }
    return parsed;
}

String formatDistributionRunLine(const String& text)
{
    String line = text.substring(0, RUN_RECORD_WIDTH - 1);
    while (line.length() < RUN_RECORD_WIDTH - 1) line += ' ';
    return line + "\n";
}

namespace
{
// The fields of /proc/<pid>/stat after the command (the state is the first);
// empty when there is no such live process.
StringArray processFields(pid_t pid)
{
    // The real machine's process table: no system root applies here.
    const String stat =
        readPart("/proc/" + String(static_cast<base::Int64>(pid)) + "/stat", 0, 1024);
    const std::size_t paren = stat.lastIndexOf(')');
    if (paren == String::npos) return StringArray();
    StringArray fields = stat.substring(paren + 1).tokenize();
    if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return StringArray();
    return fields;
}
}  // namespace

base::UInt64 distributionProcessStart(pid_t pid)
{
    const StringArray fields = processFields(pid);
    base::Int64 ticks = 0;
    return !fields.empty() && runRecordNumber(fields[19], false, ticks)
               ? static_cast<base::UInt64>(ticks)
               : 0;
}

bool distributionRunProcessAlive(const DistributionRunLine& line, const String& recordPath)
{
    if (line.pid <= 1 || line.pid == ::getpid() || line.processStart == 0) return false;
    const StringArray fields = processFields(line.pid);
    base::Int64 ticks = 0;
    if (fields.empty() || !runRecordNumber(fields[19], false, ticks) ||
        static_cast<base::UInt64>(ticks) != line.processStart ||
        fields[2] != String(static_cast<base::Int64>(line.pid)))
        return false;
    // The wrapper's own command line, naming this record.
    const String cmdline =
        readPart("/proc/" + String(static_cast<base::Int64>(line.pid)) + "/cmdline", 0, 65536);
    StringArray args;
    std::size_t at = 0;
    while (args.size() < 5 && at < cmdline.length())
    {
        std::size_t end = cmdline.indexOf('\0', at);
        if (end == String::npos) end = cmdline.length();
        args.push_back(cmdline.substring(at, end - at));
        at = end + 1;
    }
    return args.size() == 5 && args[3] == "wexcm-run" && args[4] == recordPath;
}

base::Int64 distributionRunSeconds(const DistributionRunLine& line)
{
    const long hz = ::sysconf(_SC_CLK_TCK);
    const String uptime = readPart("/proc/uptime", 0, 128);
    const std::size_t dot = uptime.indexOf('.');
    base::Int64 up = 0;
    if (line.processStart == 0 || hz <= 0 || dot == String::npos ||
        !runRecordNumber(uptime.substring(0, dot), false, up))
        return -1;
    const base::Int64 started = static_cast<base::Int64>(line.processStart / hz);
    return up >= started ? up - started : 0;
}

StringArray distributionRunWrapper(const StringArray& program, const String& recordPath,
                                   const String& startText, int limit, std::size_t outputLimit)
{
    // The wrapper's standard output and error go to the file beside the
    // record; the program's (and the wrapper's own while the program runs)
    // to a pipe that a reader of the wrapper's own copies into that file up
    // to the output limit (a file size limit of the reader alone: the
    // program's own files have none) and drains past it. So the program never
    // writes to a reader that may be gone, and its output never ends it. The
    // pipe is a FIFO beside the record, opened at both ends and removed at
    // once. The reader ignores TERM, so that the group's TERM at the time
    // limit leaves the program a reader; it ends with the output, and what a
    // child left behind still holds is not waited for past 2 s (a trapped
    // USR1 ends the wait). The record is written in place ("1<>" neither
    // truncates nor appends). The group's TERM is the program's to answer:
    // the wrapper catches it (a handler, which the program does not inherit)
    // and ends as the program ends, with its status.
    static const char* const SCRIPT =
        "r=$1; s=$2; l=$3; n=$4; shift 4\n"
        "if true 2>/dev/null >\"$r.out\"; then exec >\"$r.out\" 2>&1; else exec >/dev/null 2>&1;"
        " fi\n"
        "trap : TERM\n"
        "wexcm_start() { p=0; [ $# -ge 20 ] && p=${20}; }\n"
        "st=; read -r st < /proc/$$/stat 2>/dev/null\n"
        "wexcm_start ${st##*\") \"}\n"
        "printf '%-63.63s\\n' \"run $s $$ $p $l\" 1<>\"$r\" 2>/dev/null\n"
        "f=$r.pipe; w=; rm -f \"$f\"\n"
        "if mkfifo -m 600 \"$f\" 2>/dev/null && true 4<>\"$f\" 2>/dev/null; then\n"
        "  exec 4<>\"$f\" 5<\"$f\" 6>\"$f\" 4>&-; rm -f \"$f\"\n"
        "  (trap '' TERM XFSZ; ulimit -f $((n / 512)) && cat 2>/dev/null; exec cat >/dev/null)"
        " <&5 5<&- 6>&- &\n"
        "  w=$!; exec 5<&- 2>&6\n"
        "else rm -f \"$f\"; exec 6>/dev/null 2>&6; fi\n"
        "\"$@\" >&6 6>&-; c=$?\n"
        "exec 6>&- 2>/dev/null\n"
        "if [ -n \"$w\" ]; then\n"
        "  trap : USR1; (sleep 2; kill -USR1 $$) & t=$!; wait $w; kill $t\n"
        "fi\n"
        "printf '%-63.63s\\n' \"exited:$c $s\" 1<>\"$r\" 2>/dev/null\n"
        "exit $c\n";
    StringArray argv{"/bin/sh",
                     "-c",
                     SCRIPT,
                     "wexcm-run",
                     recordPath,
                     startText,
                     String(static_cast<base::Int64>(limit)),
                     String(static_cast<base::UInt64>(distributionRunOutputKept(outputLimit)))};
    for (const String& a : program) argv.push_back(a);
    return argv;
}
}  // namespace OrvaneKovo

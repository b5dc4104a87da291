/*
 * Sends formatted log records to the system log. Construction turns the facility name into its
 * syslog code and reopens the process-wide log connection under a lock, with the identity kept in
 * a string that outlives the appender. Each record then takes its priority from the level of its
 * category, while a separate probe connects to the log's socket to tell whether records can
 * arrive.
 */
#include "base/SyslogAppender.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/BaseExceptions.h"

namespace base
{
namespace
{
int facilityCode(const String& name)
{
    // LOG_* facility codes, matched without regard to case: "LOCAL0" finds LOG_LOCAL0.
    static const struct
    {
        const char* name;
        int code;
    } FACILITIES[] = {{"user", LOG_USER},         {"daemon", LOG_DAEMON}, {"auth", LOG_AUTH},
                      {"authpriv", LOG_AUTHPRIV}, {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
                      {"local2", LOG_LOCAL2},     {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},
                      {"local5", LOG_LOCAL5},     {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7}};
    for (const auto& f : FACILITIES)
        if (name.equalsIgnoreCase(f.name)) return f.code;
    BASE_THROW(LoggerException, "Unknown syslog facility \"" + name + "\"");
}

// openlog keeps the pointer it is given: the identity must outlive it.
std::mutex& syslogMutex()
{
    // Allocated once and not deleted, so the mutex stays usable while static objects are destroyed
    // at exit; the identity string is kept the same way.
    static std::mutex* m = new std::mutex;
    return *m;
}
std::string& syslogIdentity()
{
    static std::string* s = new std::string;
    return *s;
}
}  // namespace

SyslogAppender::SyslogAppender(const StringArray& components, const StringArray& categories,
                               const String& pattern, const String& identity,
                               const String& facility)
    : LogAppender(components, categories, pattern)
{
    // Resolved before the lock and closelog(), so an unknown name throws with the current log
    // connection untouched.
    const int code = facilityCode(facility);
    std::lock_guard<std::mutex> lock(syslogMutex());
    // Closed before the assignment, which may free the characters that the earlier openlog() still
    // points to.
    closelog();
    syslogIdentity() = identity.toStdString();
    // LOG_NDELAY connects now instead of at the first record; LOG_PID adds the process id to each
    // one.
    openlog(syslogIdentity().c_str(), LOG_PID | LOG_NDELAY, code);
}
SyslogAppender::~SyslogAppender() = default;

String SyslogAppender::unreachable() const
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address was zeroed and one byte is held back, so the path stays terminated.
    std::strncpy(address.sun_path, _PATH_LOG, sizeof(address.sun_path) - 1);
    int err = 0;
    for (const int type : {SOCK_DGRAM, SOCK_STREAM})  // as syslog(3) tries them
    {
        const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
        if (fd < 0)
        {
            err = errno;
            continue;
        }
        const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        // errno is saved before close() can change it. A failed datagram attempt leads to the
        // stream one, and the message reports the error of the last attempt.
        err = rc == 0 ? 0 : errno;
        ::close(fd);
        if (rc == 0) return String();
    }
    char buf[256];
    return String(std::string("the system log cannot be reached (") + _PATH_LOG + ": " +
                  strerror_r(err, buf, sizeof(buf)) + ")");
}
void SyslogAppender::doProcessLogMessage(const String& formattedMessage,
                                         const LogMessage& message) const
{
    // INFO and custom categories match no case below and keep this value.
    int priority = LOG_INFO;
    switch (getLevelForCategory(message.category))
    {
        case E_FATAL_ERROR_LEVEL:
            priority = LOG_CRIT;
            break;
        case E_ERROR_LEVEL:
            priority = LOG_ERR;
            break;
        case E_WARNING_LEVEL:
            priority = LOG_WARNING;
            break;
        case E_DEBUG_LEVEL:
        case E_DEBUG2_LEVEL:
        case E_DEBUG3_LEVEL:
            priority = LOG_DEBUG;
            break;
        default:
            break;
    }
    syslog(priority, "%s", formattedMessage.c_str());
}

}  // namespace base

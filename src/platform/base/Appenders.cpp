// The concrete appenders: null, standard error, syslog, file, multi, test.
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "base/BaseExceptions.h"
#include "base/CerrAppender.h"
#include "base/Exception.h"
#include "base/FileAppender.h"
#include "base/MultiAppender.h"
#include "base/NullAppender.h"
#include "base/SyslogAppender.h"
#include "base/TestLogAppender.h"

namespace base
{
namespace
{
// Writes the whole buffer, retrying on EINTR and short writes.
void writeAll(int fd, const std::string& text)
{
	// The pointer and the remaining count move together: if write takes 4 of 10 bytes, the next
	// pass starts 4 bytes further on with 6 left.
	const char* p = text.data();
	std::size_t left = text.size();
	while (left > 0)
	{
		ssize_t n = ::write(fd, p, left);
		if (n < 0)
		{
			// An interrupted write has taken no bytes, so the same position and count are tried
			// again.
			if (errno == EINTR)
				continue;
			// Any other error drops the rest of the text, and the caller is not told.
			return;
		}
		p += n;
		left -= static_cast<std::size_t>(n);
	}
}

std::mutex& stderrMutex()
{
	// Allocated once and not deleted, so code that logs during static destruction at exit still
	// finds a live mutex.
	static std::mutex* m = new std::mutex;
	return *m;
}

// Turns a category name back into its level by comparing it with the name of each level in turn. A
// category that matches none of them gives E_NONE_LEVEL.
ELogLevel levelOf(const String& category)
{
	for (ELogLevel l : {E_FATAL_ERROR_LEVEL, E_ERROR_LEVEL, E_INFO_LEVEL, E_DEBUG_LEVEL, E_DEBUG2_LEVEL,
	                    E_DEBUG3_LEVEL})
		if (category == getCategoryForLevel(l))
			return l;
	return E_NONE_LEVEL;
}
} // namespace

// ---- NullAppender
NullAppender::NullAppender() : LogAppender(StringArray(), StringArray(), "%m") {}
NullAppender::~NullAppender() = default;
// Discards the record whatever it holds.
void NullAppender::doProcessLogMessage(const String&, const LogMessage&) const {}

// ---- CerrAppender
CerrAppender::CerrAppender(const StringArray& components, const StringArray& categories,
                           const String& pattern)
    : LogAppender(components, categories, pattern)
{
}
CerrAppender::~CerrAppender() = default;
void CerrAppender::doProcessLogMessage(const String& formattedMessage, const LogMessage&) const
{
	// The newline is joined to the text so that both go out in one buffer. Building it before
	// taking the lock keeps the locked part down to the write itself.
	std::string line = formattedMessage.toStdString() + "\n";
	std::lock_guard<std::mutex> lock(stderrMutex());
	writeAll(STDERR_FILENO, line);
}

// ---- SyslogAppender
namespace
{
// Finds the syslog code by a linear search without regard to letter case, so "LOCAL0" and "local0"
// give the same result. An unknown name throws LoggerException.
int facilityCode(const String& name)
{
	static const struct
	{
		const char* name;
		int code;
	} FACILITIES[] = {{"user", LOG_USER},     {"daemon", LOG_DAEMON}, {"auth", LOG_AUTH},
	                  {"authpriv", LOG_AUTHPRIV}, {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
	                  {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},
	                  {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7}};
	for (const auto& f : FACILITIES)
		if (name.equalsIgnoreCase(f.name))
			return f.code;
	BASE_THROW(LoggerException, "Unknown syslog facility \"" + name + "\"");
}

// openlog keeps the pointer it is given: the identity must outlive it.
std::mutex& syslogMutex()
{
	static std::mutex* m = new std::mutex;
	return *m;
}
std::string& syslogIdentity()
{
	static std::string* s = new std::string;
	return *s;
}
} // namespace

SyslogAppender::SyslogAppender(const StringArray& components, const StringArray& categories,
                               const String& pattern, const String& identity, const String& facility)
    : LogAppender(components, categories, pattern)
{
	// Looked up before the lock and closelog, so that a bad facility name throws while the
	// process's current syslog connection is still untouched.
	const int code = facilityCode(facility);
	std::lock_guard<std::mutex> lock(syslogMutex());
	// The order matters: assigning the identity may free the buffer that openlog was given
	// earlier, so the connection is closed first, then the string replaced, then the connection
	// opened with the new pointer. Identity and facility belong to the whole process, so the
	// SyslogAppender constructed last sets them for all.
	closelog();
	syslogIdentity() = identity.toStdString();
	openlog(syslogIdentity().c_str(), LOG_PID | LOG_NDELAY, code);
}
// Leaves the connection open, because it is shared by the process and not owned by one appender.
SyslogAppender::~SyslogAppender() = default;
void SyslogAppender::doProcessLogMessage(const String& formattedMessage, const LogMessage& message) const
{
	// LOG_INFO stands for the info level and also for categories levelOf does not know.
	int priority = LOG_INFO;
	switch (levelOf(message.category))
	{
	case E_FATAL_ERROR_LEVEL: priority = LOG_CRIT; break;
	case E_ERROR_LEVEL: priority = LOG_ERR; break;
	case E_DEBUG_LEVEL:
	case E_DEBUG2_LEVEL:
	case E_DEBUG3_LEVEL: priority = LOG_DEBUG; break;
	default: break;
	}
	// The text is passed as an argument and not as the format, so percent signs in a message are
	// printed as they are. No facility is given here, so the one from openlog applies.
	syslog(priority, "%s", formattedMessage.c_str());
}

// ---- FileAppender
FileAppender::FileAppender(const StringArray& components, const StringArray& categories,
                           const String& fileName, const String& pattern)
    : LogAppender(components, categories, pattern), m_fileName(fileName), m_fd(-1)
{
	// O_APPEND places each write at the current end of the file, even when another process has
	// appended meanwhile. A newly created file is accessible to its owner only.
	m_fd = ::open(fileName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if (m_fd < 0)
		BASE_THROW_ERRNO_MSG(LoggerException, "Unable to open log file \"" + fileName + "\"");
}
FileAppender::~FileAppender()
{
	if (m_fd >= 0)
		::close(m_fd);
}
void FileAppender::doProcessLogMessage(const String& formattedMessage, const LogMessage&) const
{
	// One write per record with O_APPEND keeps lines whole.
	writeAll(m_fd, formattedMessage.toStdString() + "\n");
}

// ---- MultiAppender
namespace
{
// Builds a list with one element, for passing to the LogAppender constructor in an initializer
// list.
StringArray allOf(const char* what)
{
	StringArray a;
	a.push_back(what);
	return a;
}
} // namespace

MultiAppender::MultiAppender(const Array<LogAppenderRef>& appenders)
    : LogAppender(allOf(ALL_COMPONENTS), allOf(ALL_CATEGORIES), "%m"), m_appenders(appenders)
{
}
MultiAppender::~MultiAppender() = default;
// Ignores its own formatted text and hands the original record to each appender in array order.
// Null entries are skipped.
void MultiAppender::doProcessLogMessage(const String&, const LogMessage& message) const
{
	for (const LogAppenderRef& a : m_appenders)
		if (a)
			a->logMessage(message);
}

// ---- TestLogAppender
TestLogAppender::TestLogAppender(const StringArray& categories, const String& pattern)
    : LogAppender(allOf(ALL_COMPONENTS), categories, pattern)
{
}
TestLogAppender::~TestLogAppender() = default;

void TestLogAppender::doProcessLogMessage(const String& formattedMessage, const LogMessage& m) const
{
	// Copies what the test may ask for later and derives the level from the category. This happens
	// before the lock is taken, so only the push_back is serialized.
	Record r{m.component, m.category, levelOf(m.category), m.message, formattedMessage,
	         String(m.filename), m.fileline, String(m.methodname)};
	std::lock_guard<std::mutex> lock(m_mutex);
	m_records.push_back(std::move(r));
}

std::vector<TestLogAppender::Record> TestLogAppender::records() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	// Returns a copy made under the lock, so the caller can walk it while other threads go on
	// logging.
	return m_records;
}

StringArray TestLogAppender::messages() const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	StringArray out;
	for (const Record& r : m_records)
		out.push_back(r.message);
	return out;
}

void TestLogAppender::clear()
{
	std::lock_guard<std::mutex> lock(m_mutex);
	m_records.clear();
}

// Looks for text anywhere inside the unformatted message. E_ALL_LEVEL accepts a record of any
// level.
bool TestLogAppender::hasMessage(const String& text, ELogLevel level) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	for (const Record& r : m_records)
		if ((level == E_ALL_LEVEL || r.level == level) && r.message.indexOf(text) != String::npos)
			return true;
	return false;
}

// Compares levels exactly: unlike in hasMessage, E_ALL_LEVEL is no wildcard here.
std::size_t TestLogAppender::countAtLevel(ELogLevel level) const
{
	std::lock_guard<std::mutex> lock(m_mutex);
	std::size_t n = 0;
	for (const Record& r : m_records)
		if (r.level == level)
			++n;
	return n;
}

} // namespace base

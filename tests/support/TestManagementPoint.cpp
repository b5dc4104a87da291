/*
 * Runs a Python HTTP server as a child process for the lifetime of an object and lets a test steer
 * it and read what it received. The constructor starts the command on a thread and waits for the
 * port file, which yields both ports and the process id. Control calls are plain HTTP requests to
 * paths under /__mp/, while received requests come back through a log of one JSON record per line.
 * stop() ends the server and joins the thread, after which the command's result is complete.
 */
#include "support/TestManagementPoint.h"

#include <signal.h>
#include <strings.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "base/Exception.h"
#include "base/Socket.h"
#include "base/SocketAddress.h"
#include "base/Timeout.h"
#include "support/TestPaths.h"

namespace testsupport
{
namespace
{
std::string serverScript() { return testPath("WEXCM_SOURCE_DIR") + "/tests/mp/mpserver.py"; }

// Single quotes for /bin/sh; the texts come from the test itself.
std::string shellQuoted(const std::string& s)
{
    // A quote inside the text closes the quoted part, adds an escaped quote and opens a new part:
    // it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : s)
    {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The key material is made once per build tree and shared by every test
// process (the server makes it under a lock); without a build tree, once
// per process.
std::string sharedStateDir()
{
    std::string dir = testPath("WEXCM_BINARY_DIR") + "/tests/mp-state";
    // The error is dropped because the is_directory test below decides: a folder that exists is
    // used, otherwise the fallback is taken.
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    if (std::filesystem::is_directory(dir)) return dir;
    // The lock keeps two threads from both making the fallback folder. Being static, the folder
    // stays until the process exits, so later servers of this process find the same keys.
    static std::mutex mutex;
    static std::unique_ptr<TempDir> temp;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!temp) temp = std::make_unique<TempDir>("wexcm-mp-keys");
    return temp->path();
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A reader of the JSON that Python's json.dumps writes: objects, arrays,
// strings (escapes included; ensure_ascii keeps them below U+FFFF or in
// surrogate pairs), numbers, true, false, null. Scalars come back as their
// text (strings unquoted), nested values as their raw JSON text.
class Json
{
public:
    // Only a reference to the text is kept, so the text must outlive the reader.
    explicit Json(const std::string& text) : m_s(text) {}

    // Calls onMember with each key while the cursor stands just after the colon. The callback must
    // consume exactly one value, or the check for a comma or closing brace fails.
    template <typename F>
    void object(F onMember)
    {
        expect('{');
        if (peek() == '}')
        {
            ++m_i;
            return;
        }
        for (;;)
        {
            const std::string key = string();
            expect(':');
            onMember(key);
            if (peek() == ',')
            {
                ++m_i;
                continue;
            }
            expect('}');
            return;
        }
    }

    // Works as object() does, without keys: onElement must consume exactly one element per call.
    template <typename F>
    void array(F onElement)
    {
        expect('[');
        if (peek() == ']')
        {
            ++m_i;
            return;
        }
        for (;;)
        {
            onElement();
            if (peek() == ',')
            {
                ++m_i;
                continue;
            }
            expect(']');
            return;
        }
    }

    std::string string()
    {
        expect('"');
        std::string out;
        while (m_i < m_s.size() && m_s[m_i] != '"')
        {
            char c = m_s[m_i++];
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (m_i >= m_s.size()) fail("truncated escape");
            // The escaped character is taken here, so an escaped quote does not end the loop. The
            // default case below covers the quote, the backslash and the slash, which stand for
            // themselves.
            c = m_s[m_i++];
            switch (c)
            {
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u':
                    utf8(out, codePoint());
                    break;
                default:
                    out += c;
                    break;
            }
        }
        // Text that ends before the closing quote leaves the loop too and fails here.
        expect('"');
        return out;
    }

    // value: a scalar's text, or the raw text of an object or array.
    std::string value()
    {
        const char c = peek();
        if (c == '"') return string();
        // peek() has already skipped white space, so the raw text starts at the value's first
        // character.
        const std::size_t start = m_i;
        // The nested calls serve only to move the cursor past the matching bracket; their results
        // are dropped and the text is cut out below.
        if (c == '{')
            object([this](const std::string&) { value(); });
        else if (c == '[')
            array([this] { value(); });
        else
            while (m_i < m_s.size() &&
                   std::string(",}] \t\r\n").find(m_s[m_i]) == std::string::npos)
                ++m_i;
        return m_s.substr(start, m_i - start);
    }

private:
    unsigned hex4()
    {
        if (m_i + 4 > m_s.size()) fail("truncated \\u escape");
        const unsigned v = std::stoul(m_s.substr(m_i, 4), nullptr, 16);
        m_i += 4;
        return v;
    }
    unsigned codePoint()
    {
        unsigned cp = hex4();
        if (cp >= 0xD800 && cp < 0xDC00 && m_s.compare(m_i, 2, "\\u") == 0)
        {
            m_i += 2;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4() - 0xDC00);
        }
        return cp;
    }
    // Appends cp as one to four bytes, the lead byte holding the top bits and each later byte six
    // more. U+00E9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
    static void utf8(std::string& out, unsigned cp)
    {
        if (cp < 0x80)
        {
            out += static_cast<char>(cp);
        }
        else if (cp < 0x800)
        {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else if (cp < 0x10000)
        {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
        else
        {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    char peek()
    {
        while (m_i < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_i]))) ++m_i;
        // Failing at the end of the text lets callers use the returned character without a bounds
        // check.
        if (m_i >= m_s.size()) fail("unexpected end");
        return m_s[m_i];
    }
    void expect(char c)
    {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++m_i;
    }
    [[noreturn]] void fail(const std::string& what) const
    {
        throw std::runtime_error("request log: " + what + " at " + std::to_string(m_i));
    }

    const std::string& m_s;
    std::size_t m_i = 0;
};

// Turns each pair of digits into one byte, so "0d0a" gives a carriage return and a line feed.
// Bodies may therefore hold zero bytes and line feeds without breaking the line-based log.
std::string fromHex(const std::string& hex)
{
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Builds a request from one log line. The nested callbacks share the one reader j, so they must
// consume the values in the order in which the text holds them.
RecordedRequest parseRecord(const std::string& line)
{
    RecordedRequest r;
    Json j(line);
    j.object(
        [&](const std::string& key)
        {
            if (key == "headers")
            {
                j.array(
                    [&]
                    {
                        std::pair<std::string, std::string> h;
                        int n = 0;
                        // A header is an array of name and value: the first string goes to
                        // h.first, the next to h.second.
                        j.array([&] { (n++ == 0 ? h.first : h.second) = j.string(); });
                        r.headers.push_back(h);
                    });
            }
            else if (key == "notes")
            {
                // A note that is itself an object or array is kept as raw JSON text.
                j.object([&](const std::string& name) { r.notes[name] = j.value(); });
            }
            else
            {
                // Read before the key is looked at, so that an unknown member is skipped and the
                // cursor stays in step.
                const std::string v = j.value();
                if (key == "scheme") r.scheme = v;
                if (key == "port") r.port = std::stoi(v);
                if (key == "method") r.method = v;
                if (key == "target") r.target = v;
                if (key == "path") r.path = v;
                if (key == "query") r.query = v;
                if (key == "body_hex") r.body = fromHex(v);
                if (key == "status") r.status = std::stoi(v);
                if (key == "fault") r.fault = v;
            }
        });
    return r;
}

// Returns 0 when the key is absent, which stop() takes as "no process id known". Every member is
// read, but only the wanted one is converted, so the others may hold any text.
int jsonInt(const std::string& text, const std::string& key)
{
    int value = 0;
    Json j(text);
    j.object(
        [&](const std::string& k)
        {
            const std::string v = j.value();
            if (k == key) value = std::stoi(v);
        });
    return value;
}

}  // namespace

// Names are compared without regard to case and the first match wins. An absent header and an
// empty one both give an empty string.
std::string RecordedRequest::header(const std::string& name) const
{
    for (const auto& h : headers)
        if (::strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return "";
}

TestManagementPoint::TestManagementPoint(const Options& options)
    : m_stateDir(options.stateDir.empty() ? sharedStateDir() : options.stateDir), m_run("wexcm-mp")
{
    const std::string portFile = m_run.file("ports.json");
    // exec puts Python in the shell's place, so no shell stays between the runner and the server.
    std::string command = "exec /usr/bin/python3 " + shellQuoted(serverScript()) + " --state " +
                          shellQuoted(m_stateDir) + " --port-file " + shellQuoted(portFile) +
                          " --log " + shellQuoted(m_run.file("requests.jsonl")) + " --time-limit " +
                          std::to_string(options.timeLimit.count());
    if (!options.fault.empty()) command += " --fault " + shellQuoted(options.fault);
    for (const std::string& s : options.settings) command += " --set " + shellQuoted(s);
    if (options.httpsPort != 0) command += " --https-port " + std::to_string(options.httpsPort);
    // The runner's limit lies 15 seconds beyond the one handed to the server, which leaves the
    // server time to end by itself first.
    const std::chrono::milliseconds limit = options.timeLimit + std::chrono::seconds(15);
    // command and limit are captured by value because the thread goes on after the constructor's
    // locals are gone.
    m_thread = std::thread(
        [this, command, limit]
        {
            // The result is stored before m_finished is set, so whoever sees the flag finds a
            // finished run.
            m_result = runCommand(command, limit);
            m_finished = true;
        });
    // A bound on a start that hangs, not on its speed: the machine may be
    // busy with the suite's other daemons.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string ports;
    // A server that ends early, for instance over a bad option, stops the wait at once instead of
    // using up the minute.
    while (std::chrono::steady_clock::now() < until && !m_finished)
    {
        std::ifstream in(portFile);
        if (in)
        {
            // Only the first line counts; an empty one is treated below as a failed start.
            std::getline(in, ports);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ports.empty())
    {
        // The destructor does not run when a constructor throws, and destroying a joinable
        // std::thread would terminate the process. The join inside stop() also completes m_result,
        // whose error text the message uses.
        stop();
        throw std::runtime_error("the test management point did not start: " +
                                 m_result.errorOutput);
    }
    m_httpPort = jsonInt(ports, "http");
    m_httpsPort = jsonInt(ports, "https");
    m_pid = jsonInt(ports, "pid");
}

// The destructor's body runs before the members are destroyed, so the run folder still exists
// while the server ends.
TestManagementPoint::~TestManagementPoint() { stop(); }

std::string TestManagementPoint::readFile(const std::string& name) const
{
    return slurp(file(name));
}

// Sends one control request over a new connection and throws std::runtime_error unless the answer
// is 200. Connection failures are turned into the same type, so callers have one exception to
// catch.
void TestManagementPoint::control(const std::string& what) const
{
    std::string reply;
    try
    {
        base::Socket s;
        s.setConnectTimeout(base::Timeout::relative(10));
        s.setReadTimeout(base::Timeout::relative(10));
        s.connect(
            base::SocketAddress::getByName("127.0.0.1", static_cast<base::UInt16>(m_httpPort)));
        // Connection: close makes the server end the connection after its reply, which is what
        // ends the read loop below.
        const std::string request =
            "GET /__mp/" + what + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        s.write(request.data(), request.size());
        char buf[4096];
        for (int n; (n = s.read(buf, sizeof buf)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
    }
    catch (const base::Exception& e)
    {
        throw std::runtime_error("test management point control " + what + ": " + e.getMessage());
    }
    // Twelve characters cover the version and the status code. An empty reply differs as well and
    // is reported as a refusal.
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0)
        throw std::runtime_error("test management point refused " + what + ": " + reply);
}

void TestManagementPoint::setFault(const std::string& faults) { control("fault?" + faults); }

void TestManagementPoint::set(const std::string& key, const std::string& value)
{
    // Key and value enter the request line unescaped, so both must already be fit for a URL query.
    control("set?" + key + "=" + value);
}

std::vector<RecordedRequest> TestManagementPoint::requests() const
{
    // A report is read after its reply: wait until every request answered
    // so far has its record. A server that has ended wrote them all.
    if (!m_finished)
    {
        try
        {
            control("settle");
        }
        catch (const std::runtime_error&)
        {
            // Ending meanwhile, or still pending after the server's bound:
            // the log as it stands.
        }
    }
    std::vector<RecordedRequest> out;
    std::ifstream in(m_run.file("requests.jsonl"), std::ios::binary);
    for (std::string line; std::getline(in, line);)
    {
        // A record without its line feed is still being written (a large
        // one reaches the file in pieces): it is read the next time.
        if (in.eof()) break;
        if (line.empty()) continue;
        RecordedRequest r = parseRecord(line);
        // Control requests, the "settle" above among them, are left out, so a test sees only the
        // traffic it caused itself.
        if (r.path.compare(0, 6, "/__mp/") != 0) out.push_back(std::move(r));
    }
    return out;
}

// Ends the server in steps: the control request, then SIGTERM, then the runner's time limit. The
// first call does the work and later ones, such as the destructor's, return the same result.
const CommandResult& TestManagementPoint::stop()
{
    if (m_stopped) return m_result;
    m_stopped = true;
    if (m_thread.joinable())
    {
        if (!m_finished)
        {
            try
            {
                control("stop");
            }
            catch (const std::runtime_error&)
            {
                // Not listening (yet): the signal ends it; the runner's time
                // limit is the last resort.
                int pid = m_pid;
                // m_pid is still 0 when the constructor gave up before reading the port file; the
                // separate pid file is tried then.
                if (pid == 0)
                {
                    try
                    {
                        pid = jsonInt(slurp(m_run.file("ports.json.pid")), "pid");
                    }
                    catch (const std::exception&)
                    {
                        pid = 0;
                    }
                }
                // The guard matters because kill() with pid 0 would signal the test's own process
                // group.
                if (pid > 0) ::kill(pid, SIGTERM);
            }
        }
        // Waits until runCommand has returned; only then may m_result be read without a race.
        m_thread.join();
    }
    return m_result;
}

}  // namespace testsupport

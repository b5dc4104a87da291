// Modems: the AT dialogue and the port probe, over a pseudo-terminal pair
// whose other side answers as a modem does. No real serial port is touched:
// the probe of all ports runs on a simulated machine.
#include "hardware/LinuxModems.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/serial.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>

#include "DeviceHost.h"
#include "base/Clock.h"
#include "hardware/TOVIK_MockIoctl.h"

namespace
{
using namespace TOVIKNS2::Platform;
using namespace TOVIKNS2::Platform::modem_functions;
using TOVIKNS2::modem_information;

TEST(ModemDialogue, GuessSpeed)
{
    const struct
    {
        const char* text;
        base::UInt32 speed;
    } cases[] = {{"56K", 56000},   {"33600", 33600}, {"28.8", 28800}, {"9600", 9600},
                 {"2400", 2400},   {"300", 0},       {"", 0},         {"1200", 1200},
                 {"14400", 14400}, {"12000", 1200},  {"5600", 56000}, {"19200", 19200}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(guess_speed(c.text), c.speed);
    }
}

// A pseudo-terminal pair: the probe's side (the slave, as a serial port) and
// the modem's side (the master).
class PtyPair
{
public:
    PtyPair()
    {
        char name[256];
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) m_path = name;
    }
    ~PtyPair()
    {
        if (ok())
        {
            ::close(m_master);
            ::close(m_slave);
        }
    }
    // ok: the system gave a pair (a container may have no /dev/ptmx).
    bool ok() const { return !m_path.empty(); }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return m_master; }
    int slave() const { return m_slave; }
    const std::string& path() const { return m_path; }

    // arrived: waits until what the modem side wrote has reached the probe's
    // side (bounded). consumed: waits until the probe has read it (bounded).
    void arrived(std::chrono::milliseconds limit) const { waitFor(true, limit); }
    void consumed() const { waitFor(false, std::chrono::seconds(5)); }

private:
    void waitFor(bool data, std::chrono::milliseconds limit) const
    {
        int n = 0;
        const auto end = std::chrono::steady_clock::now() + limit;
        while (::ioctl(m_slave, FIONREAD, &n) == 0 && (n > 0) != data &&
               std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};

// The modem: answers each command line with its echo and the reply lines
// given (which end in "OK" where the modem accepts the command), then ends
// the reply with two lone line feeds (each a read of one byte, which ends
// the probe's gathering at once instead of a silence). The probe's pause
// after a command is a sleep on the test clock: the modem ends it once its
// reply has arrived, so the reply is there when the probe starts reading,
// however slowly this thread is scheduled.
class FakeModem
{
public:
    FakeModem(const PtyPair& pty, base::TestClock& clock,
              std::map<std::string, std::string> replies)
        : m_pty(pty), m_clock(clock), m_replies(std::move(replies)), m_thread([this] { run(); })
    {
    }
    ~FakeModem()
    {
        m_stop = true;
        m_thread.join();
    }
    FakeModem(const FakeModem&) = delete;
    FakeModem& operator=(const FakeModem&) = delete;

    std::string commands() const { return m_commands; }  // after the probe ended

private:
    void write(const std::string& text) const
    {
        if (::write(m_pty.master(), text.data(), text.size()) < 0) ADD_FAILURE() << "write";
    }

    // The reply to one command, the probe asleep in its pause meanwhile.
    void answer(const std::string* reply)
    {
        if (!m_clock.waitForSleepers(1)) ADD_FAILURE() << "the probe did not pause";
        if (reply != nullptr)
        {
            write(*reply);
            m_pty.arrived(std::chrono::seconds(2));
        }
        m_clock.step(base::Time::TimeDuration::milliseconds(500));
        if (reply == nullptr) return;  // silence
        m_pty.consumed();
        for (int i = 0; i < 2; ++i)
        {
            write("\n");
            m_pty.arrived(std::chrono::milliseconds(50));
            m_pty.consumed();
        }
    }

    void run()
    {
        std::string pending;
        while (!m_stop)
        {
            struct pollfd p = {m_pty.master(), POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(m_pty.master(), buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;)
            {
                std::string command = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!command.empty() && command.back() == '\r') command.pop_back();
                m_commands += command + ";";
                const auto found = m_replies.find(command);
                const std::string reply =
                    found == m_replies.end() ? std::string() : command + "\r\n" + found->second;
                answer(found == m_replies.end() ? nullptr : &reply);
            }
        }
    }

    const PtyPair& m_pty;
    base::TestClock& m_clock;
    std::map<std::string, std::string> m_replies;
    std::string m_commands;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// TIOCGSERIAL answered as a 16550A UART at 0x3f8, irq 4, 115200 base baud.
TOVIKNS2::MockIoctlScope uart()
{
    return TOVIKNS2::MockIoctlScope(TIOCGSERIAL,
                                    [](int*, int, int, void* argument)
                                    {
                                        auto* s = static_cast<struct serial_struct*>(argument);
                                        s->type = PORT_16550A;
                                        s->port = 0x3f8;
                                        s->irq = 4;
                                        s->baud_base = 115200;
                                        return 0;
                                    });
}

class ModemProbe : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!m_pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
    }
    bool probe(modem_information& record, bool& serialPort)
    {
        return probe_serial_port(m_pty.path(), 3, record, serialPort);
    }

    // The dialogue's pauses wait for the modem to step it.
    base::TestClock m_clock{base::DateTime(2026, 1, 1, 0, 0, 0, 0, base::DateTime::E_UTC_TIME),
                            base::TestClock::E_SLEEP_WAITS_FOR_STEP};
    base::ClockScope m_clockScope{m_clock};
    testsupport::ScopedEnv m_realDevices{"WEXCM_HOST_ROOT", nullptr};
    PtyPair m_pty;
};

TEST_F(ModemProbe, AModemIsDescribed)
{
    struct termios before
    {
    };
    ASSERT_EQ(::tcgetattr(m_pty.slave(), &before), 0);
    const TOVIKNS2::MockIoctlScope serial = uart();
    modem_information m;
    bool serialPort = false;
    {
        const FakeModem modem(m_pty, m_clock,
                              {{"at", "OK\r\n"},
                               {"ati3", "Internal 56K Voice\r\nsecond line\r\nOK\r\n"},
                               {"ats0?", "002\r\nOK\r\n"},
                               {"ati0", "33.6K\r\nOK\r\n"}});
        ASSERT_TRUE(probe(m, serialPort));
    }
    EXPECT_TRUE(serialPort);
    EXPECT_EQ(m.device_id, m_pty.path());
    EXPECT_EQ(m.index, 3U);
    EXPECT_EQ(m.status, "OK");
    EXPECT_EQ(m.max_baud_rate_to_serial_port, 115200U);
    EXPECT_EQ(m.model, "Internal 56K Voice");
    EXPECT_EQ(m.device_type, "Internal Modem");
    EXPECT_EQ(m.name, "Internal Modem");
    EXPECT_EQ(m.answer_mode, 5) << "answers after 2 rings";
    EXPECT_EQ(m.max_baud_rate_to_phone, 33600U) << "33.6K gives the digits 33";
    EXPECT_EQ(m.string_format, "ASCII string format");

    struct termios after
    {
    };
    ASSERT_EQ(::tcgetattr(m_pty.slave(), &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "the line settings are put back";
}

TEST_F(ModemProbe, RepliesDecideTheRecord)
{
    const TOVIKNS2::MockIoctlScope serial = uart();
    struct Case
    {
        std::map<std::string, std::string> replies;
        bool modem;
        const char* type;
        const char* name;
        base::UInt16 answerMode;
        base::UInt32 speed;
        const char* why;
    } const cases[] = {
        {{{"at", " ok \r\n"}},
         true,
         "Unknown",
         "Unknown modem",
         1,
         0,
         "an \"ok\" line with blanks; no further replies"},
        {{{"at", "NOT OK\r\n"}}, false, "", "", 0, 0, "NOT OK is no answer"},
        {{}, false, "", "", 0, 0, "silence: a serial port, no modem"},
        {{{"at", "OK\r\n"},
          {"ati3", "INT EXT box\r\nOK\r\n"},
          {"ats0?", "000\r\nOK\r\n"},
          {"ati0", "115200\r\nOK\r\n"}},
         true,
         "Unknown",
         "INT EXT box modem",
         3,
         0,
         "both kinds; no auto-answer; unknown speed"},
        {{{"at", "OK\r\n"},
          {"ati3", "External x\r\n"},
          {"ats0?", "1234567890123456789012345\r\n"},
          {"ati0", "56K\r\n"}},
         true,
         "External Modem",
         "External Modem",
         3,
         56000,
         "a ring count beyond 32 bits"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        modem_information m;
        bool serialPort = false;
        bool found = false;
        {
            const FakeModem modem(m_pty, m_clock, c.replies);
            found = probe(m, serialPort);
        }
        EXPECT_TRUE(serialPort);
        ASSERT_EQ(found, c.modem);
        if (!found) continue;
        EXPECT_EQ(m.device_type, c.type);
        EXPECT_EQ(m.name, c.name);
        EXPECT_EQ(m.answer_mode, c.answerMode);
        EXPECT_EQ(m.max_baud_rate_to_phone, c.speed);
    }
}

TEST_F(ModemProbe, PortsThatAreNotProbed)
{
    modem_information m;
    bool serialPort = true;
    {
        const FakeModem modem(m_pty, m_clock, {{"at", "OK\r\n"}});
        EXPECT_FALSE(probe(m, serialPort)) << "a pseudo-terminal reports no UART";
        EXPECT_FALSE(serialPort);
        EXPECT_EQ(modem.commands(), "") << "nothing was written to it";
    }

    // A port that another process holds open (a getty, say) is left alone.
    const TOVIKNS2::MockIoctlScope serial = uart();
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0)
    {
        ::alarm(30);
        char byte;
        ::close(release[1]);
        // The slave stays open until the parent closes its end.
        ::_exit(::read(release[0], &byte, 1) < 0 ? 1 : 0);
    }
    ::close(release[0]);
    {
        const FakeModem modem(m_pty, m_clock, {{"at", "OK\r\n"}});
        EXPECT_FALSE(probe(m, serialPort));
        EXPECT_TRUE(serialPort);
        EXPECT_EQ(modem.commands(), "");
    }
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
}

TEST(ModemDialogue, WritesAndShortReads)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    EXPECT_EQ(get_modem_response(p[0], "at\n", 500), "") << "a descriptor that takes no write";
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    EXPECT_EQ(get_input(p[0], 500, 2), "") << "a first read of one byte";
    ASSERT_EQ(::write(p[1], "abc", 3), 3);
    ::close(p[1]);
    EXPECT_EQ(get_input(p[0], 500, 2), "abc") << "the end of input ends the gathering";
    ::close(p[0]);

    // A line that sends only NUL bytes: the gathering stops at its byte
    // limit (16 KiB) and leaves the rest unread.
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::fcntl(p[1], F_SETFL, O_NONBLOCK), 0);
    const std::string zeros(1024, '\0');
    int written = 0;
    for (ssize_t n; (n = ::write(p[1], zeros.data(), zeros.size())) > 0;) written += int(n);
    if (written < 32 * 1024) GTEST_SKIP() << "a pipe of " << written << " bytes";
    EXPECT_EQ(get_input(p[0], 200, 2), "");
    int left = 0;
    ASSERT_EQ(::ioctl(p[0], FIONREAD, &left), 0);
    EXPECT_GE(left, written - 17 * 1024);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(ModemDialogue, FilteredLines)
{
    base::TestClock clock(base::DateTime(2026, 1, 1, 0, 0, 0, 0, base::DateTime::E_UTC_TIME),
                          base::TestClock::E_SLEEP_WAITS_FOR_STEP);
    const base::ClockScope scope(clock);
    const PtyPair pty;
    if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal";
    struct termios raw
    {
    };
    ASSERT_EQ(::tcgetattr(pty.slave(), &raw), 0);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL);
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &raw), 0);
    const FakeModem modem(pty, clock, {{"at", "OK\r\n"}, {"ati3", "Model\r\nOK\r\n"}});
    EXPECT_EQ(get_filtered_modem_response(pty.slave(), "at", 500),
              (base::StringArray{"at\r", "OK\r"}))
        << "with carriage returns kept, neither the echo nor OK equals its text";
    EXPECT_EQ(get_modem_response(pty.slave(), "ati3\n", 500), "ati3\r\nModel\r\nOK\r\n");
}

TEST(Modems, NoSerialPortOnTheMachine)
{
    const hardware_test::DeviceHost host;
    EXPECT_TRUE(get_all_modems().empty());
    host.file("/dev/ttyS0", "not a terminal");
    EXPECT_TRUE(get_all_modems().empty());
}

// A port that is a kernel console (its "major:minor" is the last word of a
// line of /proc/consoles) is never written to: an AT command on the console
// would reach whoever reads it, and a getty would take the modem's replies
// as input. A plain file of the simulated machine stands for the port: it
// opens for reading and writing, its device number is 0:0, and the probe's
// first command lands in it when the dialogue begins.
TEST(Modems, AConsoleIsNotProbed)
{
    const hardware_test::DeviceHost host;
    base::TestClock clock;  // the dialogue's pauses pass at once
    const base::ClockScope clockScope(clock);
    const TOVIKNS2::MockIoctlScope serial = uart();
    const std::string consoles = host.root() + "/proc/consoles";
    struct Case
    {
        const char* consoles;  // nullptr: no /proc/consoles
        bool probed;
        const char* why;
    } const cases[] = {
        {"ttyS1                -W- (EC  p a)    0:0\n", false, "the port is the console"},
        {"tty0                 -WU (E   p  )    4:1\nttyS1                -W- (EC  p a)    0:0\n",
         false, "the port is the second of two consoles"},
        {"ttyS0                -W- (EC  p a)    4:64\n", true, "another port is the console"},
        {"ttyS0                -W- (EC  p a)    10:0\n", true, "a number that only ends in 0:0"},
        {"ttyS0                -W- (EC  p a)    0:00\n", true, "no number but the device's"},
        {"0:0 ttyS0            -W- (EC  p a)    4:64\n", true, "only the last column counts"},
        {"", true, "no console at all"},
        {nullptr, true, "no /proc/consoles: nothing is known to be a console"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.why);
        if (c.consoles != nullptr)
            host.file("/proc/consoles", c.consoles);
        else
            std::remove(consoles.c_str());
        const std::string port = host.file("/dev/ttyS1", "", 0666);
        struct stat st
        {
        };
        ASSERT_EQ(::stat(port.c_str(), &st), 0);
        ASSERT_EQ(st.st_rdev, makedev(0, 0));
        modem_information m;
        bool serialPort = false;
        EXPECT_FALSE(probe_serial_port("/dev/ttyS1", 1, m, serialPort)) << "no modem answers";
        EXPECT_TRUE(serialPort) << "a console is still a serial port";
        std::ifstream written(port);
        const std::string text((std::istreambuf_iterator<char>(written)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(text, c.probed ? "at\n" : "");
    }
}
}  // namespace

// The auto-answer register decides the answer mode at its edge: no rings is
// "no auto-answer" (3), one ring already answers (5), and a reply without
// digits leaves the mode unknown (1).
TEST_F(ModemProbe, AnswerModeAtZeroAndOneRing)
{
    const TOVIKNS2::MockIoctlScope serial = uart();
    const struct
    {
        const char* rings;
        base::UInt16 answerMode;
        const char* why;
    } cases[] = {
        {"0\r\nOK\r\n", 3, "no rings"},
        {"1\r\nOK\r\n", 5, "one ring"},
        {"001\r\nOK\r\n", 5, "one ring, zeros before"},
        {"ERROR\r\n", 1, "no digits"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.why);
        modem_information m;
        bool serialPort = false;
        bool found = false;
        {
            const FakeModem modem(m_pty, m_clock, {{"at", "OK\r\n"}, {"ats0?", c.rings}});
            found = probe(m, serialPort);
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(m.answer_mode, c.answerMode);
    }
}

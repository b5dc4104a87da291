// TestManagementPoint.h - runs the test management point (tests/mp/mpserver.py)
// for one test, bounded in time, and reads what it recorded.
//
//   testsupport::TestManagementPoint mp({.settings = {"mode=proxy-ssl"}});
//   config << "wexcm.mpe = " << testsupport::TestManagementPoint::LOOPBACK_FQDN;
//   config << "wexcm.mpe.port = " << mp.httpPort();
//   ... the client talks to it ...
//   mp.setFault("cert1-bad-signature");       // from the next request on
//   for (const auto& r : mp.requests()) { r.method; r.target; r.body; }
//   const std::string trk = mp.readFile("site.blob.hex");
//
// The server is an independent peer: /usr/bin/python3 with
// python3-cryptography, no code of the client. It listens on 127.0.0.1, one
// plain and one TLS port chosen by the system (the TLS one may be fixed in
// the options); the key material (PEM files named in tests/mp/README) lives
// in the state folder and is generated once per folder. Without a state
// folder in the options the servers share the build tree's "tests/mp-state",
// so that the keys are made once per build; the request log is always the
// object's own.
// Lifetime: the constructor returns once both ports listen; it throws
// std::runtime_error (with the server's standard error) when the server
// does not come up within 20 s. The server ends itself after timeLimit;
// stop() or the destructor ends it sooner and waits for it.
// Errors: setFault and set throw std::runtime_error when the server refuses.
// Thread-safety: one thread drives the object; the server itself serves
// concurrent clients.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/RunCommand.h"
#include "support/TempDir.h"

namespace testsupport
{
// One request as the server recorded it.
struct RecordedRequest
{
    std::string scheme;  // "http" or "https"
    int port = 0;
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::string query;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;                                          // raw bytes
    int status = 0;                                            // what the server answered
    std::string fault;                                         // the faults in force
    std::map<std::string, std::string> notes;  // a page's findings; text values unquoted

    // header: the first header of that name, ignoring case; "" when none.
    std::string header(const std::string& name) const;
};

class TestManagementPoint
{
public:
    // A host name that the client's FQDN test accepts (a dot and a letter)
    // and the C library reads as 127.0.0.1; the TLS certificate names it.
    static constexpr const char* LOOPBACK_FQDN = "0x7f.0.0.1";

    struct Options
    {
        std::string stateDir;               // "" = the process's shared folder
        std::string fault;                  // comma-separated fault names
        std::vector<std::string> settings;  // "key=value" page settings
        std::chrono::seconds timeLimit{120};
        // The TLS port: 0 = chosen by the system; a fixed one is for a test
        // in a network of its own (443 needs root).
        int httpsPort = 0;
    };

    TestManagementPoint() : TestManagementPoint(Options{}) {}
    explicit TestManagementPoint(const Options& options);
    ~TestManagementPoint();
    TestManagementPoint(const TestManagementPoint&) = delete;
    TestManagementPoint& operator=(const TestManagementPoint&) = delete;

    int httpPort() const { return m_httpPort; }
    int httpsPort() const { return m_httpsPort; }
    const std::string& stateDir() const { return m_stateDir; }
    // file: the path of a file in the state folder ("tls_ca.pem", ...).
    std::string file(const std::string& name) const { return m_stateDir + "/" + name; }
    // readFile: its whole content; throws std::runtime_error when missing.
    std::string readFile(const std::string& name) const;

    // setFault: the faults for the following requests ("" clears them).
    void setFault(const std::string& faults);
    // set: a page setting ("" as value removes it).
    void set(const std::string& key, const std::string& value);

    // requests: every request answered so far, in arrival order, once its
    // record is written (a report's notes come after its reply: this waits
    // for them); a request still being answered comes with a later call.
    std::vector<RecordedRequest> requests() const;

    // stop: ends the server and waits for it; returns its run (standard
    // error holds a page's traceback, if any). Idempotent.
    const CommandResult& stop();

private:
    void control(const std::string& what) const;

    std::string m_stateDir;
    TempDir m_run;  // port file and request log
    int m_httpPort = 0;
    int m_httpsPort = 0;
    int m_pid = 0;
    std::thread m_thread;
    std::atomic<bool> m_finished{false};
    CommandResult m_result;
    bool m_stopped = false;
};

}  // namespace testsupport

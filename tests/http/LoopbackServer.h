// A scripted HTTP peer on 127.0.0.1 for the client tests, plain or TLS.
//
//   LoopbackServer srv({Step::send("HTTP/1.1 200 OK\r\n\r\nhi"), Step::close()});
//   Request r(RequestLine("GET", "/", srv.hostPort(), HTTP_1_1), ...);
//   getPage(r, ...);
//   srv.request(0);     // the bytes the client sent on the first connection
//
// Each accepted connection reads one request (the header block, then as
// many body bytes as its Content-Length says), then plays the script. Every
// wait is bounded (5 s without a connection or a byte, 10 s for waitClose),
// and the destructor joins the server thread.
#pragma once

#include <openssl/ssl.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/AutoDescriptor.h"
#include "base/Types.h"

namespace httptest
{
struct Step
{
    enum EKind
    {
        E_SEND,
        E_PAUSE,
        E_WAIT_CLOSE,
        E_CLOSE
    };
    static Step send(std::string bytes) { return Step{E_SEND, std::move(bytes), 0}; }
    static Step pause(int ms) { return Step{E_PAUSE, {}, ms}; }
    // Keeps the connection open until the client closes it.
    static Step waitClose() { return Step{E_WAIT_CLOSE, {}, 0}; }
    static Step close() { return Step{E_CLOSE, {}, 0}; }
    EKind kind;
    std::string bytes;
    int ms;
};

// Certificates made once per test run with the openssl command: a CA, a
// server certificate for 127.0.0.1 and one for another name, both signed by
// the CA, and a self-signed one for 127.0.0.1.
struct TestCertificates
{
    static const TestCertificates& get();
    std::string dir;
    std::string ca() const { return dir + "/ca.pem"; }
    std::string cert(const std::string& name) const { return dir + "/" + name + ".pem"; }
    std::string key(const std::string& name) const { return dir + "/" + name + ".key"; }
};

class LoopbackServer
{
public:
    // tlsName: "" for plain TCP, else the certificate to serve ("server",
    // "othername", "selfsigned").
    explicit LoopbackServer(std::vector<Step> script, int connections = 1,
                            const std::string& tlsName = "");
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    base::UInt16 port() const { return m_port; }
    std::string hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    // The request bytes of connection i ("" when there was none).
    std::string request(std::size_t i) const;
    // How many connections were accepted (after the destructor's join, or
    // whenever the test knows the server is done).
    int accepted() const;
    // Waits for the server thread to end.
    void join();

private:
    void serve();
    base::AutoDescriptor m_listen;
    base::UInt16 m_port = 0;
    std::vector<Step> m_script;
    int m_connections;
    SSL_CTX* m_ctx = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;  // guarded by m_mutex
    std::thread m_thread;
};

}  // namespace httptest

// A server that speaks just enough of the PostgreSQL protocol to let a client log in
// (no TLS, no password asked, a cancel key given) and then never answers: statements and
// cancel requests are read and left without reply, as a frozen server would. Listens on
// 127.0.0.1 on a free port until it is destroyed.
#pragma once

#include <atomic>
#include <thread>

namespace pgtest {

class SilentServer {
public:
#ifdef _WIN32
    using Socket = unsigned long long; // Winsock's SOCKET
#else
    using Socket = int;
#endif

    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int port() const {
        return port_;
    }
    int sessions() const {
        return sessions_;
    } // logins completed
    int cancelRequests() const {
        return cancels_;
    } // cancel requests received
    int statementsSeen() const {
        return statements_;
    } // statements received (never answered)

private:
    void run();
    Socket listener_{};
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> sessions_{0}, cancels_{0}, statements_{0};
    std::thread thread_;
};

} // namespace pgtest

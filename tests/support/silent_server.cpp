/*
 * Runs a loopback TCP server on its own thread that speaks just enough of the PostgreSQL wire
 * protocol to log a client in and then never answers. It counts sessions, statements and cancel
 * requests. The constructor binds a free port and starts run(). run polls the listener and every
 * client every 50 ms and buffers each client's bytes. It parses them in two phases, startup then
 * statements. The destructor sets stop_, joins the thread and closes the listener.
 */
#include "silent_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace pgtest {
namespace {

// The few socket calls, with Winsock's names on Windows.
#ifdef _WIN32
using PollFd = WSAPOLLFD;
constexpr SilentServer::Socket kNoSocket = INVALID_SOCKET;
constexpr int kNoSignal = 0; // Winsock raises no signal on a broken link
int pollSockets(PollFd* fds, std::size_t n, int ms) {
    return WSAPoll(fds, static_cast<ULONG>(n), ms);
}
void closeSocket(SilentServer::Socket s) {
    ::closesocket(s);
}
#else
using PollFd = pollfd;
constexpr SilentServer::Socket kNoSocket = -1;
// MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE in the
// test process.
constexpr int kNoSignal = MSG_NOSIGNAL;
int pollSockets(PollFd* fds, std::size_t n, int ms) {
    return ::poll(fds, n, ms);
}
void closeSocket(SilentServer::Socket s) {
    ::close(s);
}
#endif

// Reads four bytes big-endian starting at `at`, which needs four bytes there: 00 00 00 0C gives
// 12.
std::uint32_t be32(const std::string& b, std::size_t at) {
    return (std::uint32_t(std::uint8_t(b[at])) << 24) |
           (std::uint32_t(std::uint8_t(b[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(b[at + 2])) << 8) | std::uint32_t(std::uint8_t(b[at + 3]));
}

void put32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += char((v >> shift) & 0xff);
}

// Gives up quietly once the peer closes or an error occurs.
void sendAll(SilentServer::Socket fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const auto n =
            ::send(fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), kNoSignal);
        if (n <= 0)
            return;
        sent += std::size_t(n);
    }
}

struct Client {
    SilentServer::Socket fd;
    std::string in;
    bool started = false; // startup done: what follows are statements
};

} // namespace

SilentServer::SilentServer() {
#ifdef _WIN32
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        throw std::runtime_error("SilentServer: cannot start Winsock");
#endif
    // The zeroed address leaves port 0, so the system picks a free port, which getsockname reads
    // back.
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ == kNoSocket ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error(std::string("SilentServer: ") + std::strerror(errno));
    port_ = ntohs(a.sin_port);
    // Started last, after listener_ and port_ hold their values.
    thread_ = std::thread([this] { run(); });
}

SilentServer::~SilentServer() {
    stop_ = true;
    thread_.join();
    closeSocket(listener_);
#ifdef _WIN32
    WSACleanup();
#endif
}

void SilentServer::run() {
    std::vector<Client> clients;
    while (!stop_) {
        // fds[0] is the listener and fds[i] is clients[i - 1]. A client accepted this round is
        // appended after fds was built, so the mapping holds.
        std::vector<PollFd> fds{{listener_, POLLIN, 0}};
        for (const Client& c : clients)
            fds.push_back({c.fd, POLLIN, 0});
        if (pollSockets(fds.data(), fds.size(), 50) <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            const SilentServer::Socket fd = ::accept(listener_, nullptr, nullptr);
            if (fd != kNoSocket)
                clients.push_back({fd, {}});
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            Client& c = clients[i - 1];
            char buf[65536];
            const auto n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                closeSocket(c.fd);
                // Marked rather than erased, which keeps the index mapping intact until the
                // erase_if below.
                c.fd = kNoSocket;
                continue;
            }
            c.in.append(buf, std::size_t(n));
            if (c.started) {
                // Statements: counted by their Sync ('S') or simple Query ('Q') messages.
                while (c.in.size() >= 5 && c.in.size() >= 1 + be32(c.in, 1)) {
                    if (c.in[0] == 'S' || c.in[0] == 'Q')
                        ++statements_;
                    c.in.erase(0, 1 + be32(c.in, 1));
                }
                continue;
            }
            // Startup packets have no type byte: the length at 0 counts itself and a code follows
            // at 4. Several may arrive in one read.
            while (!c.started && c.in.size() >= 8 && c.in.size() >= be32(c.in, 0)) {
                const std::uint32_t length = be32(c.in, 0), code = be32(c.in, 4);
                c.in.erase(0, length);
                if (code == 80877103 || code == 80877104) { // SSL or GSS encryption request
                    // 'N' refuses encryption, so the client goes on in plain text with its startup
                    // message.
                    sendAll(c.fd, "N");
                } else if (code == 80877102) { // cancel request: read, never answered
                    ++cancels_;
                } else { // startup: logged in at once, with a cancel key
                    // Sends AuthenticationOk, BackendKeyData and ReadyForQuery with status idle,
                    // each as a type byte followed by its length.
                    std::string out = "R";
                    put32(out, 8);
                    put32(out, 0);
                    out += 'K';
                    put32(out, 12);
                    put32(out, 4242);
                    put32(out, 0x5eed);
                    out += 'Z';
                    put32(out, 5);
                    out += 'I';
                    sendAll(c.fd, out);
                    c.started = true;
                    ++sessions_;
                }
            }
        }
        std::erase_if(clients, [](const Client& c) { return c.fd == kNoSocket; });
    }
    for (const Client& c : clients)
        closeSocket(c.fd);
}

} // namespace pgtest

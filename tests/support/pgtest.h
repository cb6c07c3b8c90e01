// Test support for everything that talks to PostgreSQL: the throw-away servers that CTest
// starts (scripts/pg-local, fixture "pg"), superuser statements against them, fresh
// databases, login roles, and private servers that a test may stop.
//
// Everything here connects with libpq directly (not through the pg layer under test), as
// the superuser over TCP without TLS, with every connection keyword given, so PG*
// environment variables that a test sets do not disturb it. Failures throw
// std::runtime_error with a message that says what was attempted and the server's reason.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pgtest {

// libpq's words for a connection the server's machine refused: on Windows they carry
// the socket error's numbers.
#ifdef _WIN32
inline constexpr const char* kConnectionRefused = "Connection refused (0x0000274D/10061)";
#else
inline constexpr const char* kConnectionRefused = "Connection refused";
#endif

struct Server {
    std::string host; // numeric address (127.0.0.1)
    int port = 0;
    std::string superuser, password;
    bool ssl = false;
    std::string socketDir, dataDir;
};

// The server "tls" (ssl on) or "plain" (ssl off) that CTest started, read from
// $VORN_PG_STATE/<name>.env. Throws when VORN_PG_STATE is unset or the file is missing
// (the test was not run through CTest's "pg" fixture).
Server server(const std::string& name);

// Makes sure a login role exists with that password (CREATE ROLE ... LOGIN, or ALTER its
// password and LOGIN when it exists). Safe when tests in other processes do the same.
void ensureRole(const Server&, const std::string& user, const std::string& password);

// Creates a new database with a unique name (owned by `owner` when given, which must
// exist), runs each SQL file (paths) in it as superuser, one file as one multi-statement
// query, and returns the database name. Objects the files create belong to the superuser;
// the files grant what other roles need.
std::string createDatabase(const Server&, const std::vector<std::string>& sqlFiles = {},
                           const std::string& owner = "");

// Drops a database, ending its sessions first.
void dropDatabase(const Server&, const std::string& db);

// Runs SQL (one or more statements) in database `db` as superuser; throws with the
// server's message.
void exec(const Server&, const std::string& db, const std::string& sql);

// The first column of the first row of the last statement's result; "" when there is no
// row or the value is null.
std::string value(const Server&, const std::string& db, const std::string& sql);
// The same for one statement with text parameters $1..$n.
std::string value(const Server&, const std::string& db, const std::string& sql,
                  const std::vector<std::string>& params);

// A private server (scripts/pg-local start into a temporary state directory) for tests
// that must stop a server. The constructor waits until it accepts connections; stop()
// shuts it down at once (immediate mode, sessions are cut) and may be called from another
// thread while the test is blocked on it; the destructor stops it if still running.
class PrivateServer {
public:
    explicit PrivateServer(bool ssl);
    ~PrivateServer();
    PrivateServer(const PrivateServer&) = delete;
    PrivateServer& operator=(const PrivateServer&) = delete;

    const Server& server() const { return server_; }
    void stop();
    bool running() const;

private:
    std::string stateDir_;
    Server server_;
    mutable std::mutex mutex_;
    bool running_ = false;
};

// Runs `action` on another thread once the session whose application_name is
// `application` is busy with a statement on server `s` (looked up every 25 ms for at most
// 10 s). The destructor waits for that thread; the action runs at most once.
class WhenBusy {
public:
    WhenBusy(const Server& s, std::string application, std::function<void()> action);
    ~WhenBusy();
    WhenBusy(const WhenBusy&) = delete;
    WhenBusy& operator=(const WhenBusy&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace pgtest

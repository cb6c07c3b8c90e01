// Connections against the real test servers: implicit connect, sessions in disconnected
// and ordinary mode, retargeting, TLS modes, the connect time-out, failures, notices.
#include "pg_test_util.h"
#include "thrown.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <clocale>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

using pg::SslMode;
using Clock = std::chrono::steady_clock;

// Each test gets both servers, the TLS one and the plain one, with the test role made sure of on
// each before the body runs.
class ConnectionTest : public testing::Test {
protected:
    void SetUp() override {
        tls = pgtest::server("tls");
        plain = pgtest::server("plain");
        pgtest::ensureRole(tls, pgtest::kUser, pgtest::kPassword);
        pgtest::ensureRole(plain, pgtest::kUser, pgtest::kPassword);
    }

    // Waits until the server counts `expected` sessions of that application.
    void expectSessionsOnServer(const pgtest::Server& s, const std::string& app, int expected) {
        // Starting at -1, which no session count can equal, forces at least one poll. Polling up
        // to 100 times with 50 ms gaps gives the server's count about five seconds to catch up
        // with a session the client has just opened or closed.
        int seen = -1;
        for (int i = 0; i < 100 && seen != expected; ++i) {
            seen = pgtest::sessionsOnServer(s, app);
            if (seen != expected)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Reports the last count seen, so a timeout shows how far off the server was.
        EXPECT_EQ(seen, expected) << "sessions of " << app << " on port " << s.port;
    }

    pgtest::Server tls, plain;
};

// The defaults are checked before any use: a 15-second connect timeout and TLS required. No
// session exists until the probe, which connects with the settings current at that moment and
// counts one session.
TEST_F(ConnectionTest, FirstUseConnectsWithTheCurrentSettings) {
    const std::string app = pgtest::uniqueName("implicit");
    pg::Connection c(app);
    pgtest::pointAt(c, tls, "postgres");
    EXPECT_EQ(c.connectTimeout(), 15);
    EXPECT_EQ(c.sslMode(), SslMode::Require);
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.sessionsOpened(), 0);

    pgtest::Probe p = pgtest::probe(c);
    // Fields in order: database, user, port, TLS, application name, client encoding, search_path.
    EXPECT_EQ(p.summary(), "postgres|" + pgtest::kUser + "|" + std::to_string(tls.port) + "|ssl|" +
                               app + "|UTF8|\"$user\", public");
    EXPECT_TRUE(c.connected());
    EXPECT_TRUE(c.encrypted());
    EXPECT_EQ(c.sessionsOpened(), 1);
}

// In disconnected mode each operation (open, probe, exec) opens a session of its own and closes it
// afterwards. Three operations therefore give three different backend pids and sessionsOpened of
// 3, while the server ends up counting none for this application.
TEST_F(ConnectionTest, DisconnectedModeMakesEveryOperationASessionOfItsOwn) {
    const std::string app = pgtest::uniqueName("disconnected");
    pg::Connection c(app);
    pgtest::pointAt(c, tls, "postgres");
    c.setDisconnectedMode(true);

    using K = pg::FieldKind;
    pg::Query rows("dsRows", c, "select pg_backend_pid() as pid, n from generate_series(1, 3) n",
                   {{"pid", K::Integer}, {"n", K::Integer}});
    rows.open();
    EXPECT_FALSE(c.connected());
    const int firstPid = rows.field("pid").asInteger();

    const int secondPid = pgtest::probe(c).pid;
    EXPECT_FALSE(c.connected());
    auto res = c.exec("select pg_backend_pid()", {});
    const int thirdPid = std::stoi(PQgetvalue(res.get(), 0, 0));
    EXPECT_FALSE(c.connected());

    EXPECT_NE(firstPid, secondPid);
    EXPECT_NE(secondPid, thirdPid);
    EXPECT_NE(firstPid, thirdPid);
    EXPECT_EQ(c.sessionsOpened(), 3);
    expectSessionsOnServer(tls, app, 0);

    // The first query's rows outlive its session.
    ASSERT_TRUE(rows.isOpen());
    // The rows were fetched in full before the first session closed, so they stay readable after
    // it.
    ASSERT_EQ(rows.rowCount(), 3);
    for (int i = 0; i < 3; ++i) {
        rows.setRecNo(i);
        EXPECT_EQ(rows.field("n").asInteger(), i + 1);
        EXPECT_EQ(rows.field("pid").asInteger(), firstPid);
    }
}

TEST_F(ConnectionTest, OrdinaryConnectionKeepsOneSession) {
    const std::string app = pgtest::uniqueName("ordinary");
    pg::Connection c(app);
    pgtest::pointAt(c, tls, "postgres");
    const int pid = pgtest::probe(c).pid;
    EXPECT_EQ(pgtest::probe(c).pid, pid);
    c.exec("select 1", {});
    EXPECT_EQ(pgtest::probe(c).pid, pid);
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(c.sessionsOpened(), 1);
    expectSessionsOnServer(tls, app, 1);
    c.disconnect();
    EXPECT_FALSE(c.connected());
    expectSessionsOnServer(tls, app, 0);
}

// Setters that store a value equal to the current one keep the session. Counting sessions: the
// probe here opens 1, the probe after the database change opens 2, the probe after the port change
// opens 3, and the probe after "localhost" opens 4. Changing the user to another name closes the
// session without opening a new one, since no operation follows before the user is set back.
TEST_F(ConnectionTest, RetargetingDisconnectsOnlyForADifferentValue) {
    const std::string other = pgtest::createDatabase(tls);
    pg::Connection c(pgtest::uniqueName("retarget"));
    pgtest::pointAt(c, tls, "postgres");
    const int pid = pgtest::probe(c).pid;

    // Equal values, and the TLS mode the connection already has: nothing changes.
    c.setServer(tls.host);
    c.setPort(tls.port);
    c.setDatabase("postgres");
    c.setSslMode(SslMode::Require);
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(pgtest::probe(c).pid, pid);

    // Another TLS mode only while closed.
    EXPECT_THROW(c.setSslMode(SslMode::Prefer), pg::Error);
    EXPECT_EQ(c.sslMode(), SslMode::Require);
    EXPECT_TRUE(c.connected());

    c.setUser(pgtest::kUser);
    EXPECT_TRUE(c.connected());
    c.setUser("vorn_someone_else"); // another login is another session
    EXPECT_FALSE(c.connected());
    c.setUser(pgtest::kUser);

    c.setDatabase(other);
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(pgtest::probe(c).database, other);

    c.setPort(plain.port);
    EXPECT_FALSE(c.connected());
    // Allowed here because the port change has already closed the connection. Prefer is needed
    // since the plain server refuses a required TLS session.
    c.setSslMode(SslMode::Prefer);
    c.setDatabase("postgres");
    pgtest::Probe p = pgtest::probe(c);
    EXPECT_EQ(p.port, plain.port);
    EXPECT_FALSE(p.ssl);

    // Another spelling of the same machine is another value.
    c.setServer("localhost");
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(pgtest::probe(c).port, plain.port);
    EXPECT_EQ(c.sessionsOpened(), 4);
}

// One negotiation case. The outcome is either the expected kind of session or the exact error
// text.
struct TlsCase {
    const char* name;
    const char* server; // "tls" or "plain"
    SslMode mode;
    const char* outcome; // "ssl", "plain" or the error message
};
// Lets gtest print a case by its name instead of dumping the struct's bytes.
void PrintTo(const TlsCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const TlsCase kTlsCases[] = {
    {"require_tls_server",     "tls",   SslMode::Require, "ssl"},
    {"prefer_tls_server",      "tls",   SslMode::Prefer,  "ssl"},
    {"disable_tls_server",     "tls",   SslMode::Disable, "plain"},
    {"require_plain_server",   "plain", SslMode::Require, "SSL connection is not allowed"},
    {"prefer_plain_server",    "plain", SslMode::Prefer,  "plain"},
};
// clang-format on

class TlsModes : public ConnectionTest, public testing::WithParamInterface<TlsCase> {};

TEST_P(TlsModes, NegotiateAsTheModeSays) {
    const TlsCase& t = GetParam();
    // Chooses between the fixture's servers by the case's server name.
    const pgtest::Server& s = std::string(t.server) == "tls" ? tls : plain;
    pg::Connection c(pgtest::uniqueName("tls"));
    pgtest::pointAt(c, s, "postgres");
    c.setSslMode(t.mode);
    const std::string outcome = t.outcome;
    if (outcome == "ssl" || outcome == "plain") {
        pgtest::Probe p = pgtest::probe(c);
        EXPECT_EQ(p.ssl, outcome == "ssl");
        EXPECT_EQ(c.encrypted(), outcome == "ssl");
        EXPECT_EQ(p.port, s.port);
        return;
    }
    // Only the refusal case reaches this point. A refused negotiation must leave no session open
    // and none counted.
    EXPECT_EQ(thrownMessage<pg::Error>([&] { pgtest::probe(c); }), t.outcome);
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.sessionsOpened(), 0);
}

// Names each instance after its case, for example
// Modes/TlsModes.NegotiateAsTheModeSays/require_plain_server.
INSTANTIATE_TEST_SUITE_P(Modes, TlsModes, testing::ValuesIn(kTlsCases),
                         [](const auto& info) { return std::string(info.param.name); });

#ifdef LC_MESSAGES
// A program that sets its locale gets libpq's messages translated; the refusal must
// still be recognised. (The Windows libpq is built without translations and Windows has
// no LC_MESSAGES: there is nothing to translate.)
TEST_F(ConnectionTest, TlsRefusalIsRecognisedInATranslatedLibpq) {
    // Sets the message locale and LANGUAGE so that libpq's gettext picks German texts.
    ASSERT_NE(setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
    portable::setEnv("LANGUAGE", "de");
    // libpq really speaks German now:
    const std::string port = std::to_string(plain.port);
    const char* keys[] = {"host", "port", "dbname", "user", "password", "sslmode", nullptr};
    const char* values[] = {
        plain.host.c_str(),        port.c_str(), "postgres", pgtest::kUser.c_str(),
        pgtest::kPassword.c_str(), "require",    nullptr};
    // A raw libpq connection shows the translation is really active, so that recognising the
    // English refusal below proves something.
    PGconn* raw = PQconnectdbParams(keys, values, 0);
    const std::string libpqText = PQerrorMessage(raw);
    PQfinish(raw);

    pg::Connection c(pgtest::uniqueName("translated"));
    pgtest::pointAt(c, plain, "postgres");
    std::string message;
    message = thrownMessage<pg::Error>([&] { c.exec("select 1", {}); });
    // The locale and environment are restored before the checks, so later tests run with
    // untranslated libpq messages.
    portable::unsetEnv("LANGUAGE");
    setlocale(LC_MESSAGES, "C");
    EXPECT_NE(libpqText.find("SSL wurde verlangt"), std::string::npos) << libpqText;
    // The translated refusal is still reported in the connection's own English words.
    EXPECT_EQ(message, "SSL connection is not allowed");
}
#endif

// A local port held by the test: listening, it completes the TCP handshake and then never
// says a word; not listening, it refuses connections.
class LocalPort {
public:
    // Binds to loopback with port 0 (the zeroed address), so the system picks a free port, and
    // getsockname then reads that port back. When listening, the kernel completes handshakes into
    // the backlog of 8 without any accept. When only bound, connections to the port are refused.
    explicit LocalPort(bool listening) {
#ifdef _WIN32
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            throw std::runtime_error("cannot start Winsock");
#endif
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ == kNoSocket || bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            (listening && listen(fd_, 8) != 0) ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("cannot hold a local port");
        // The port comes back in network byte order.
        port_ = ntohs(a.sin_port);
    }
    // On Windows each object pairs its own WSAStartup with this WSACleanup.
    ~LocalPort() {
#ifdef _WIN32
        closesocket(fd_);
        WSACleanup();
#else
        close(fd_);
#endif
    }
    // Copies are forbidden because two objects would close the same socket.
    LocalPort(const LocalPort&) = delete;
    LocalPort& operator=(const LocalPort&) = delete;
    int port() const {
        return port_;
    }

private:
#ifdef _WIN32
    using Socket = SOCKET;
    static constexpr Socket kNoSocket = INVALID_SOCKET;
#else
    using Socket = int;
    static constexpr Socket kNoSocket = -1;
#endif
    Socket fd_ = kNoSocket;
    int port_ = 0;
};

// The listening port never answers the startup, so only the 2-second connect timeout ends the
// attempt. The upper bound of 6 s leaves slack for a slow machine, and no session is counted since
// none was ever established.
TEST_F(ConnectionTest, ConnectGivesUpAfterTheTimeout) {
    LocalPort silent(true);
    pg::Connection c(pgtest::uniqueName("timeout"));
    c.setServer("127.0.0.1");
    c.setPort(silent.port());
    c.setDatabase("postgres");
    c.setUser(pgtest::kUser);
    c.setPassword(pgtest::kPassword);
    c.setConnectTimeout(2);
    const auto start = Clock::now();
    // The exact libpq text, including host and port, is passed through unchanged.
    EXPECT_EQ(thrownMessage<pg::Error>([&] { c.exec("select 1", {}); }),
              "connection to server at \"127.0.0.1\", port " + std::to_string(silent.port()) +
                  " failed: timeout expired");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 6.0);
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.sessionsOpened(), 0);
}

// Only successful connects are counted: a rejected password leaves sessionsOpened at 0. The same
// connection then serves for a refused port and finally for a good connect, which makes the count
// 1.
TEST_F(ConnectionTest, FailedConnectLeavesTheConnectionClosed) {
    pg::Connection c(pgtest::uniqueName("refused"));
    pgtest::pointAt(c, tls, "postgres");
    c.setPassword("wrong password");
    const std::string error = thrownMessage<pg::Error>([&] { c.exec("select 1", {}); });
    EXPECT_NE(error.find("password authentication failed for user \"" + pgtest::kUser + "\""),
              std::string::npos)
        << error;
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.sessionsOpened(), 0);

    // A closed port: libpq's own text.
    LocalPort closed(false);
    c.setPort(closed.port());
    c.setPassword(pgtest::kPassword);
    const std::string refused = thrownMessage<pg::Error>([&] { c.exec("select 1", {}); });
    EXPECT_NE(refused.find("Connection refused"), std::string::npos) << refused;
    EXPECT_FALSE(c.connected());

    // Nothing to connect to.
    pg::Connection empty("conEmpty");
    // With no server set, the error is prefixed with the connection's name.
    EXPECT_EQ(thrownMessage<pg::Error>([&] { empty.exec("select 1", {}); }),
              "conEmpty: no server is set");

    // Once the settings are right the next operation connects.
    pgtest::pointAt(c, tls, "postgres");
    EXPECT_EQ(pgtest::probe(c).port, tls.port);
    EXPECT_EQ(c.sessionsOpened(), 1);
}

TEST_F(ConnectionTest, StatementErrorKeepsAnOrdinarySessionAndReleasesADisconnectedOne) {
    for (bool disconnected : {false, true}) {
        SCOPED_TRACE(disconnected ? "disconnected mode" : "ordinary");
        pg::Connection c(pgtest::uniqueName("stmt"));
        pgtest::pointAt(c, tls, "postgres");
        c.setDisconnectedMode(disconnected);
        const int pid = pgtest::probe(c).pid;
        // Holds the thrown error if there was one. The ASSERT below stops the pass before it is
        // dereferenced when nothing was thrown.
        const auto error = thrown<pg::Error>([&] { c.exec("select * from no_such_table", {}); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->sqlstate(), "42P01"); // undefined_table
        // After a statement error an ordinary session survives under the same pid, while a
        // disconnected-mode session is released, so the next probe gets a new backend.
        EXPECT_EQ(c.connected(), !disconnected);
        EXPECT_EQ(pgtest::probe(c).pid == pid, !disconnected);
    }
}

// Server notices and warnings are gathered on the connection instead of going to stderr. They are
// kept in the order raised, with the severity prefix, without a trailing newline, and with their
// UTF-8 text intact.
TEST_F(ConnectionTest, NoticesAreKeptNotPrinted) {
    pg::Connection c(pgtest::uniqueName("notices"));
    pgtest::pointAt(c, tls, "postgres");
    testing::internal::CaptureStderr();
    c.exec("do $$ begin raise notice 'salut %', 'ăș'; raise warning 'atenție'; end $$", {});
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(c.notices(), (std::vector<std::string>{"NOTICE:  salut ăș", "WARNING:  atenție"}));
}

} // namespace

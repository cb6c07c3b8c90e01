// Links that break in the middle of a statement: the server stops, or the session is
// terminated from another one. The statement ends with libpq's own message and the
// connection lets the dead session go, so the next operation connects again.
#include "pg_test_util.h"
#include "thrown.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

TEST(BrokenLink, ServerStoppedDuringAStatement) {
    pgtest::PrivateServer server(false);
    const pgtest::Server& s = server.server();
    const std::string app = pgtest::uniqueName("stopped");
    pg::Connection c(app);
    c.setServer(s.host);
    c.setPort(s.port);
    c.setDatabase("postgres");
    c.setUser(s.superuser);
    c.setPassword(s.password);
    c.setSslMode(pg::SslMode::Prefer);
    c.exec("select 1", {});
    ASSERT_TRUE(c.connected());

    const auto start = Clock::now();
    std::string message;
    {
        pgtest::WhenBusy stopper(s, app, [&] { server.stop(); });
        message = thrownMessage<pg::Error>([&] { c.exec("select pg_sleep(60)", {}); });
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 30.0);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(message, "server closed the connection unexpectedly\n"
                       "\tThis probably means the server terminated abnormally\n"
                       "\tbefore or while processing the request.");
    EXPECT_FALSE(c.connected());

    // The next operation tries to connect again, and that fails too.
    const std::string error = thrownMessage<pg::Error>([&] { c.exec("select 1", {}); });
    EXPECT_NE(error.find("Connection refused"), std::string::npos) << error;
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.sessionsOpened(), 1);
}

TEST(BrokenLink, SessionTerminatedDuringAStatement) {
    const pgtest::Server s = pgtest::server("tls");
    pgtest::ensureRole(s, pgtest::kUser, pgtest::kPassword);
    const std::string app = pgtest::uniqueName("terminated");
    pg::Connection c(app);
    pgtest::pointAt(c, s, "postgres");
    const int pid = pgtest::probe(c).pid;

    std::string message;
    {
        pgtest::WhenBusy killer(s, app, [&] {
            pgtest::value(s, "postgres", "select pg_terminate_backend($1)", {std::to_string(pid)});
        });
        message = thrownMessage<pg::Error>([&] { c.exec("select pg_sleep(60)", {}); });
    }
    EXPECT_EQ(message, "FATAL:  terminating connection due to administrator command\n"
                       "SSL connection has been closed unexpectedly");
    EXPECT_FALSE(c.connected());

    // The session is gone, the connection is not: the next operation opens a new one.
    EXPECT_NE(pgtest::probe(c).pid, pid);
    EXPECT_EQ(c.sessionsOpened(), 2);
}

} // namespace

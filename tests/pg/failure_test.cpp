// Links that break in the middle of a statement: the server stops, or the session is
// terminated from another one. The statement ends with libpq's own message and the
// connection lets the dead session go, so the next operation connects again.
#include "pg_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Runs `action` on another thread once the session of `application` is busy with a
// statement on server `s`.
class WhenBusy {
public:
    WhenBusy(const pgtest::Server& s, std::string application, std::function<void()> action)
        : thread_([=, this] {
              for (int i = 0; i < 400 && !stop_; ++i) {
                  try {
                      if (pgtest::value(s, "postgres",
                                        "select count(*) from pg_stat_activity "
                                        "where application_name = $1 and state = 'active'",
                                        {application}) == "1") {
                          action();
                          return;
                      }
                  } catch (const std::exception&) {
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(25));
              }
          }) {}
    ~WhenBusy() {
        stop_ = true;
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(BrokenLink, ServerStoppedDuringAStatement) {
    pgtest::PrivateServer server(false);
    const pgtest::Server& s = server.server();
    const std::string app = pgt::uniqueName("stopped");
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
        WhenBusy stopper(s, app, [&] { server.stop(); });
        try {
            c.exec("select pg_sleep(60)", {});
        } catch (const pg::Error& e) {
            message = e.what();
        }
    }
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 30.0);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(message, "server closed the connection unexpectedly\n"
                       "\tThis probably means the server terminated abnormally\n"
                       "\tbefore or while processing the request.");
    EXPECT_FALSE(c.connected());

    // The next operation tries to connect again, and that fails too.
    try {
        c.exec("select 1", {});
        FAIL() << "the stopped server answered";
    } catch (const pg::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c.connected());
    EXPECT_EQ(c.sessionsOpened(), 1);
}

TEST(BrokenLink, SessionTerminatedDuringAStatement) {
    const pgtest::Server s = pgtest::server("tls");
    pgtest::ensureRole(s, pgt::kUser, pgt::kPassword);
    const std::string app = pgt::uniqueName("terminated");
    pg::Connection c(app);
    pgt::pointAt(c, s, "postgres");
    const int pid = pgt::probe(c).pid;

    std::string message;
    {
        WhenBusy killer(s, app, [&] {
            pgtest::value(s, "postgres", "select pg_terminate_backend($1)", {std::to_string(pid)});
        });
        try {
            c.exec("select pg_sleep(60)", {});
        } catch (const pg::Error& e) {
            message = e.what();
        }
    }
    EXPECT_EQ(message, "FATAL:  terminating connection due to administrator command\n"
                       "SSL connection has been closed unexpectedly");
    EXPECT_FALSE(c.connected());

    // The session is gone, the connection is not: the next operation opens a new one.
    EXPECT_NE(pgt::probe(c).pid, pid);
    EXPECT_EQ(c.sessionsOpened(), 2);
}

} // namespace

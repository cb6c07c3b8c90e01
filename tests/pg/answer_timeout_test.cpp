// A statement without answer: past the connection's answer time-out it is cancelled and
// the caller gets one error saying so, whether the server is busy (it takes the cancel)
// or does not answer at all (it does not even take the cancel).
#include "pg_test_util.h"
#include "silent_server.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The message, and how long exec() took to give it.
std::pair<std::string, double> failure(pg::Connection& c, const std::string& sql) {
    const auto start = Clock::now();
    try {
        c.exec(sql, {});
        return {"", secondsSince(start)};
    } catch (const pg::Error& e) {
        return {e.what(), secondsSince(start)};
    }
}

TEST(AnswerTimeout, BusyServerTakesTheCancelAndTheSessionGoesOn) {
    const pgtest::Server s = pgtest::server("tls");
    pgtest::ensureRole(s, pgtest::kUser, pgtest::kPassword);
    const std::string app = pgtest::uniqueName("busy");
    pg::Connection c(app);
    pgtest::pointAt(c, s, "postgres");
    c.setAnswerTimeout(1);
    const int pid = pgtest::probe(c).pid;

    const auto [message, took] = failure(c, "select pg_sleep(60)");
    EXPECT_EQ(message, "Serverul bazei de date nu a raspuns in 1 s; comanda a fost anulata");
    EXPECT_GE(took, 1.0);
    EXPECT_LT(took, 3.0);
    std::printf("[ figure ] busy server: statement cancelled after %.2f s\n", took);
    // The server stopped the statement, and the session is still there to use.
    EXPECT_TRUE(c.connected());
    EXPECT_EQ(pgtest::probe(c).pid, pid);
    EXPECT_EQ(pgtest::value(s, "postgres",
                            "select count(*) from pg_stat_activity where pid = $1"
                            " and query like '%pg_sleep(60)%' and state = 'active'",
                            {std::to_string(pid)}),
              "0");
}

TEST(AnswerTimeout, AnAnswerWithinTheLimitIsTaken) {
    const pgtest::Server s = pgtest::server("tls");
    pgtest::ensureRole(s, pgtest::kUser, pgtest::kPassword);
    pg::Connection c(pgtest::uniqueName("quick"));
    pgtest::pointAt(c, s, "postgres");
    c.setAnswerTimeout(3);
    EXPECT_EQ(failure(c, "select pg_sleep(1)").first, "");
    // A large statement text goes out and its answer comes back through the same loop.
    const std::string big = "select length('" + std::string(8 << 20, 'x') + "')";
    pg::Connection::Result r = c.exec(big, {});
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), std::to_string(8 << 20).c_str());
}

TEST(AnswerTimeout, ServerThatNeverAnswersIsGivenUp) {
    pgtest::SilentServer silent;
    pg::Connection c(pgtest::uniqueName("silent"));
    c.setServer("127.0.0.1");
    c.setPort(silent.port());
    c.setDatabase("nyx1");
    c.setUser("nyx");
    c.setPassword("x");
    c.setSslMode(pg::SslMode::Prefer);
    c.setAnswerTimeout(1);

    const auto [message, took] = failure(c, "select 1");
    EXPECT_EQ(message, "Serverul bazei de date nu a raspuns in 1 s; comanda a fost anulata");
    // The time-out, then the few seconds the cancel is given; the cancel itself (which this
    // server never answers) does not hold the caller.
    EXPECT_GE(took, 6.0);
    EXPECT_LT(took, 9.0);
    std::printf("[ figure ] silent server: statement given up after %.2f s\n", took);
    EXPECT_EQ(silent.sessions(), 1);
    EXPECT_EQ(silent.statementsSeen(), 1);
    EXPECT_EQ(silent.cancelRequests(), 1);
    EXPECT_FALSE(c.connected()) << "a session that does not answer is dropped";
}

} // namespace

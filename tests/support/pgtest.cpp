/*
 * Reads the connection details of the servers CTest started from KEY=VALUE files, opens superuser
 * libpq connections to them, runs statements, and creates and drops uniquely named databases and
 * login roles. Each public call opens its own connection through connectAs and runs SQL through
 * run. Any ServerError is turned into a std::runtime_error prefixed with "pgtest: ". ensureRole
 * retries while the server reports one of three race states. PrivateServer owns a temporary state
 * folder from construction to destruction. WhenBusy polls pg_stat_activity on its own thread until
 * a named session is active.
 */
#include "pgtest.h"

#include "portable.h"

#include <libpq-fe.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pgtest {
namespace {

// Lets Conn close the connection with PQfinish when it leaves scope, including when a function
// below throws.
struct ConnDeleter {
    void operator()(PGconn* c) const { PQfinish(c); }
};
// Lets Result free a query result with PQclear, so run can read its error fields and then throw
// without leaking it.
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::runtime_error failure(const std::string& what) {
    return std::runtime_error("pgtest: " + what);
}

// Strips only trailing newlines, spaces and carriage returns, so "refused\n" becomes "refused";
// libpq error texts end with a newline.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r'))
        s.pop_back();
    return s;
}

// Splits each line at its first '=', so a value may itself hold '='. Lines without '=' are
// skipped, and a repeated key keeps its last value.
Server readServerFile(const std::string& path, const std::string& what) {
    std::ifstream in(path);
    if (!in)
        throw failure("no " + what + ": " + path +
                      " does not exist (CTest's pg_servers_start writes it before the "
                      "database tests)");
    std::map<std::string, std::string> kv;
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq != std::string::npos)
            kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // All seven keys are required and must be non-empty. PGL_PORT then goes through std::stoi,
    // which throws on non-numeric text.
    auto get = [&](const char* key) {
        auto it = kv.find(key);
        if (it == kv.end() || it->second.empty())
            throw failure(path + " lacks " + key);
        return it->second;
    };
    Server s;
    s.host = get("PGL_HOST");
    s.port = std::stoi(get("PGL_PORT"));
    s.superuser = get("PGL_SUPERUSER");
    s.password = get("PGL_PASSWORD");
    // Only the exact text "on" turns TLS on.
    s.ssl = get("PGL_SSL") == "on";
    s.socketDir = get("PGL_SOCKET");
    s.dataDir = get("PGL_DATA");
    return s;
}

// Discards server notices, such as the one DROP DATABASE IF EXISTS sends for a missing database,
// so they never reach stderr.
void ignoreNotice(void*, const char*) {}

// libpq ignores a keyword whose value is empty, which is why every value is non-empty and
// "options" is a single space. keys and values must stay aligned index by index and both end in
// nullptr. The final 0 keeps `db` from being read as a connection string.
Conn connectAs(const Server& s, const std::string& db) {
    const std::string port = std::to_string(s.port);
    // Every keyword that could fall back on the environment or a service file is given.
    // clang-format off
    const char* keys[] = {"host", "hostaddr", "port", "dbname", "user", "password",
        "passfile", "sslmode", "gssencmode", "channel_binding", "options", "client_encoding",
        "application_name", "fallback_application_name", "connect_timeout",
        "target_session_attrs", "sslcert", "sslkey", "sslrootcert", "sslcrl", "sslcrldir",
        "sslcompression", "sslsni", "ssl_min_protocol_version", "ssl_max_protocol_version",
        "krbsrvname", "gsslib", "keepalives", "tcp_user_timeout", "replication", nullptr};
    // host and hostaddr both get the numeric address, so no name lookup happens; connect_timeout
    // is 15 seconds.
    const char* values[] = {s.host.c_str(), s.host.c_str(), port.c_str(), db.c_str(),
        s.superuser.c_str(), s.password.c_str(),
        "/dev/null/none", "disable", "disable", "disable", " ", "UTF8",
        "pgtest", "pgtest", "15",
        "any", "/dev/null/none", "/dev/null/none", "/dev/null/none", "/dev/null/none", "/dev/null/none",
        "0", "1", "TLSv1.2", "TLSv1.3",
        "postgres", "gssapi", "1", "0", "false", nullptr};
    // clang-format on
    Conn c(PQconnectdbParams(keys, values, 0));
    // A null Conn means libpq could not allocate the connection at all.
    if (!c || PQstatus(c.get()) != CONNECTION_OK)
        throw failure("cannot connect to " + s.host + ":" + port + "/" + db + ": " +
                      trimmed(c ? PQerrorMessage(c.get()) : "out of memory"));
    PQsetNoticeProcessor(c.get(), &ignoreNotice, nullptr);
    return c;
}

// Carries the SQLSTATE beside the message so ensureRole can tell an existing role or a race from
// other errors; the public functions rethrow it as a plain failure.
struct ServerError : std::runtime_error {
    ServerError(const std::string& message, std::string state)
        : std::runtime_error(message), sqlstate(std::move(state)) {}
    std::string sqlstate;
};

// Without params this uses PQexec, which accepts several statements and keeps the last result.
// With params it uses PQexecParams: one statement, parameter types inferred by the server, and
// text results. `values` points into *params.
Result run(PGconn* c, const std::string& sql, const std::vector<std::string>* params = nullptr) {
    std::vector<const char*> values;
    if (params)
        for (const auto& p : *params)
            values.push_back(p.c_str());
    Result r(params ? PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr,
                                   values.data(), nullptr, nullptr, 0)
                    : PQexec(c, sql.c_str()));
    // A null result counts as a fatal error, and an empty query string succeeds.
    ExecStatusType st = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY)
        return r;
    const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const char* state = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    // The message and SQLSTATE are copied into the exception before r frees them. Without a
    // result, the connection's message is used and the SQLSTATE is empty.
    throw ServerError(primary ? primary : trimmed(PQerrorMessage(c)), state ? state : "");
}

std::string quoteIdent(PGconn* c, const std::string& name) {
    std::unique_ptr<char, decltype(&PQfreemem)> q(PQescapeIdentifier(c, name.c_str(), name.size()),
                                                  &PQfreemem);
    if (!q)
        throw failure("cannot quote " + name);
    return q.get();
}

// Used for the password, because CREATE ROLE and ALTER ROLE take no $n parameters; the escaped
// text is copied before PQfreemem.
std::string quoteLiteral(PGconn* c, const std::string& text) {
    std::unique_ptr<char, decltype(&PQfreemem)> q(PQescapeLiteral(c, text.c_str(), text.size()),
                                                  &PQfreemem);
    if (!q)
        throw failure("cannot quote a literal");
    return q.get();
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw failure("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs scripts/pg-local with these arguments and waits for it.
void pgLocal(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {VORN_PG_LOCAL};
    argv.insert(argv.end(), args.begin(), args.end());
    // Any non-zero status, including -1 when the script could not run, fails with the subcommand's
    // name.
    if (portable::runHostProgram(argv) != 0)
        throw failure("pg-local " + args.at(0) + " failed");
}

} // namespace

Server server(const std::string& name) {
    // An empty value is rejected like an unset one; the file read is, for example,
    // $VORN_PG_STATE/tls.env.
    const char* dir = std::getenv("VORN_PG_STATE");
    if (!dir || !*dir)
        throw failure("VORN_PG_STATE is not set; run the database tests through CTest, "
                      "which starts the servers");
    return readServerFile(std::string(dir) + "/" + name + ".env", "server \"" + name + "\"");
}

void ensureRole(const Server& s, const std::string& user, const std::string& password) {
    Conn c = connectAs(s, "postgres");
    const std::string role = quoteIdent(c.get(), user);
    const std::string secret = quoteLiteral(c.get(), password);
    // Tests in other processes may create or alter the same role at the same moment:
    // a lost race shows as a unique violation or a concurrent catalog update; try again.
    for (int attempt = 0;; ++attempt) {
        // The inner try turns an existing role into an ALTER; the outer try retries races. Twenty
        // retries after the first try allow 21 tries, with sleeps of 20, 30, … 210 ms, 2.3 s in
        // all. Any other SQLSTATE fails at once.
        try {
            try {
                run(c.get(), "CREATE ROLE " + role + " LOGIN PASSWORD " + secret);
            } catch (const ServerError& e) {
                if (e.sqlstate != "42710") // duplicate_object: it exists
                    throw;
                run(c.get(), "ALTER ROLE " + role + " WITH LOGIN PASSWORD " + secret);
            }
            return;
        } catch (const ServerError& e) {
            bool race = e.sqlstate == "23505" || e.sqlstate == "XX000" || e.sqlstate == "40001";
            if (!race || attempt >= 20)
                throw failure("cannot set up role " + user + ": " + e.what());
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + 10 * attempt));
        }
    }
}

std::string createDatabase(const Server& s, const std::vector<std::string>& sqlFiles,
                           const std::string& owner) {
    static std::atomic<int> counter{0};
    std::random_device rd;
    // Joins the process id, a per-process counter and a random number below one million: process
    // 4711, third call and draw 52 give vorn_t4711_3_52.
    const std::string name = "vorn_t" + std::to_string(portable::processId()) + "_" +
                             std::to_string(++counter) + "_" + std::to_string(rd() % 1000000);
    {
        Conn c = connectAs(s, "postgres");
        std::string sql = "CREATE DATABASE " + quoteIdent(c.get(), name) + " TEMPLATE template0";
        if (!owner.empty())
            sql += " OWNER " + quoteIdent(c.get(), owner);
        try {
            run(c.get(), sql);
        } catch (const ServerError& e) {
            throw failure("cannot create database " + name + ": " + e.what());
        }
    }
    if (!sqlFiles.empty()) {
        // The second connection, to the new database, is opened only when there are files; the
        // postgres connection is already closed.
        Conn c = connectAs(s, name);
        for (const auto& file : sqlFiles) {
            try {
                // Each file goes as one PQexec string, and the first error stops the loop, so
                // later files are not run.
                run(c.get(), readFile(file));
            } catch (const ServerError& e) {
                throw failure(file + ": " + e.what());
            }
        }
    }
    return name;
}

void dropDatabase(const Server& s, const std::string& db) {
    Conn c = connectAs(s, "postgres");
    try {
        // FORCE ends other sessions first; IF EXISTS makes a missing database a no-op.
        run(c.get(), "DROP DATABASE IF EXISTS " + quoteIdent(c.get(), db) + " WITH (FORCE)");
    } catch (const ServerError& e) {
        throw failure("cannot drop database " + db + ": " + e.what());
    }
}

void exec(const Server& s, const std::string& db, const std::string& sql) {
    Conn c = connectAs(s, db);
    try {
        run(c.get(), sql);
    } catch (const ServerError& e) {
        throw failure(e.what());
    }
}

// The empty list sends run down the PQexec path, so this form may hold several statements.
std::string value(const Server& s, const std::string& db, const std::string& sql) {
    return value(s, db, sql, {});
}

std::string value(const Server& s, const std::string& db, const std::string& sql,
                  const std::vector<std::string>& params) {
    Conn c = connectAs(s, db);
    try {
        Result r = run(c.get(), sql, params.empty() ? nullptr : &params);
        // No row, no column and SQL NULL all give "", the same as an empty text value.
        if (PQntuples(r.get()) == 0 || PQnfields(r.get()) == 0 || PQgetisnull(r.get(), 0, 0))
            return "";
        return PQgetvalue(r.get(), 0, 0);
    } catch (const ServerError& e) {
        throw failure(e.what());
    }
}

PrivateServer::PrivateServer(bool ssl) {
    stateDir_ = portable::makeTempDir("vorn-pgtest.").string();
    try {
        pgLocal({"start", stateDir_, "private", ssl ? "on" : "off"});
        server_ = readServerFile(stateDir_ + "/private.env", "private server");
    } catch (...) {
        try {
            pgLocal({"stop", stateDir_});
        } catch (...) {
        }
        std::error_code ec;
        std::filesystem::remove_all(stateDir_, ec);
        throw;
    }
    running_ = true;
}

// Errors from stop() are dropped so the destructor never throws; the folder is removed in every
// case.
PrivateServer::~PrivateServer() {
    try {
        stop();
    } catch (...) {
    }
    std::error_code ec;
    std::filesystem::remove_all(stateDir_, ec);
}

// The mutex stays held while pg-local runs, so a second caller waits and then returns. running_
// turns false first, so a failed stop is not retried.
void PrivateServer::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_)
        return;
    running_ = false;
    pgLocal({"stop", stateDir_});
}

bool PrivateServer::running() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

// [=, this] copies s, application and action into the thread. stop_ is declared before thread_, so
// it is set before the thread starts.
WhenBusy::WhenBusy(const Server& s, std::string application, std::function<void()> action)
    : thread_([=, this] {
          // 400 rounds of 25 ms give the 10 s limit, plus each query's time; each round opens a
          // new connection through value().
          for (int i = 0; i < 400 && !stop_; ++i) {
              try {
                  // Only exactly one active session with that name counts.
                  if (value(s, "postgres",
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

// The loop ends at its next check, but join still waits for a query in flight or an action already
// running.
WhenBusy::~WhenBusy() {
    stop_ = true;
    thread_.join();
}

} // namespace pgtest

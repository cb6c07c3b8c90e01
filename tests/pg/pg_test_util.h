// Shared pieces of the pg layer's server tests: the login role they use, pointing a
// connection at a test server, and a probe of what the server sees of a session.
#pragma once

#include "pg.h"
#include "pgtest.h"
#include "portable.h"

#include <string>

namespace pgtest {

// A password with blanks, quotes, a backslash and non-ASCII letters: it would need
// quoting in a conninfo string, so it proves that none is built.
inline const std::string kUser = "vorn_pg_user";
inline const std::string kPassword = "pa ss'w\\ord\" ăș=x";

inline std::string fixtureSql() {
    return VORN_TEST_DATA "/fixture.sql";
}

// An application name no other test process uses, to find our sessions on the server.
inline std::string uniqueName(const std::string& base) {
    return base + "_" + std::to_string(portable::processId());
}

inline void pointAt(pg::Connection& c, const pgtest::Server& s, const std::string& db) {
    c.setServer(s.host);
    c.setPort(s.port);
    c.setDatabase(db);
    c.setUser(kUser);
    c.setPassword(kPassword);
}

// What the server says of the session that runs the probe.
struct Probe {
    std::string database, user;
    int port = 0;
    bool ssl = false;
    std::string application, encoding, searchPath;
    int pid = 0;

    std::string summary() const {
        return database + "|" + user + "|" + std::to_string(port) + "|" + (ssl ? "ssl" : "plain") +
               "|" + application + "|" + encoding + "|" + searchPath;
    }
};

inline const char* kProbeSql =
    "select current_database()::text as db, current_user::text as usr,\n"
    "       inet_server_port() as port, pg_backend_pid() as pid,\n"
    "       coalesce((select ssl from pg_stat_ssl where pid = pg_backend_pid()), false) as ssl,\n"
    "       current_setting('application_name') as app,\n"
    "       current_setting('client_encoding') as enc,\n"
    "       current_setting('search_path') as sp";

// Runs the probe through the layer (one open of a query).
inline Probe probe(pg::Connection& c) {
    using K = pg::FieldKind;
    pg::Query q("dsProbe", c, kProbeSql,
                {{"db", K::LongText},
                 {"usr", K::LongText},
                 {"port", K::Integer},
                 {"pid", K::Integer},
                 {"ssl", K::Boolean},
                 {"app", K::LongText},
                 {"enc", K::LongText},
                 {"sp", K::LongText}});
    q.open();
    Probe p;
    p.database = q.field("db").asString();
    p.user = q.field("usr").asString();
    p.port = q.field("port").asInteger();
    p.pid = q.field("pid").asInteger();
    p.ssl = q.field("ssl").asBoolean();
    p.application = q.field("app").asString();
    p.encoding = q.field("enc").asString();
    p.searchPath = q.field("sp").asString();
    return p;
}

// How many server sessions carry this application name right now. A session closed by
// the client may linger for a moment, so callers that expect a count wait for it.
inline int sessionsOnServer(const pgtest::Server& s, const std::string& application) {
    return std::stoi(pgtest::value(
        s, "postgres", "select count(*) from pg_stat_activity where application_name = $1",
        {application}));
}

} // namespace pgtest

// A small PostgreSQL access layer over libpq: connections, queries with named
// parameters and typed fields, and statement execution. No Qt in here, and
// libpq-fe.h stays out of this header.
//
// Failures are pg::Error exceptions carrying the message the user should see:
// the server's primary message for a statement error, libpq's own text for a
// connection failure, "SSL connection is not allowed" when a server declines TLS
// under SslMode::Require, and "<query>: Field '<col>' not found" /
// "<query>: Type mismatch for field '<col>', expecting: <kind> actual: <kind>"
// for a declared field that does not fit the result.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace pg {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SslMode { Disable, Prefer, Require };

// Kinds of typed fields and the column types they accept:
// ShortText varchar(1043), LongText text(25), Integer int4(23), Float float8(701),
// Boolean bool(16), Date date(1082), DateTime timestamp(1114).
enum class FieldKind { ShortText, LongText, Integer, Float, Boolean, Date, DateTime };

// The name used in the type-mismatch message ("ShortText", "LongText", ...).
const char* kindName(FieldKind kind);

struct FieldDef {
    std::string column;
    FieldKind kind;
    int size = 0; // characters, for ShortText (not compared with the column's)
};

// One database connection's settings and, while connected, its server session.
// It connects implicitly at the first open or execution. In disconnected mode
// every operation is a server session of its own: connect, run, fetch all, disconnect.
// Changing server, port or database to a different value disconnects first; an equal
// value changes nothing. The TLS mode may change only while disconnected (setting
// the current mode is always allowed). Every libpq keyword is passed explicitly, so
// PG* environment variables, service files and ~/.pgpass never steer a connection.
class Connection {
public:
    explicit Connection(std::string name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& name() const { return name_; }

    void setServer(const std::string& host);
    void setPort(int port);
    void setDatabase(const std::string& db);
    void setUser(const std::string& user);
    void setPassword(const std::string& password);
    void setSslMode(SslMode mode); // throws Error while connected with another mode
    void setDisconnectedMode(bool on);
    void setConnectTimeout(int seconds); // 15 unless changed

    const std::string& server() const { return host_; }
    int port() const { return port_; }
    const std::string& database() const { return database_; }
    const std::string& user() const { return user_; }
    SslMode sslMode() const { return sslMode_; }
    bool disconnectedMode() const { return disconnectedMode_; }
    int connectTimeout() const { return connectTimeout_; }

    bool connected() const { return conn_ != nullptr; }
    void disconnect();

    // How many server sessions this connection has opened so far.
    int sessionsOpened() const { return sessionsOpened_; }
    // Whether the current session runs over TLS (false when not connected).
    bool encrypted() const;
    // Server notices received so far (never printed).
    const std::vector<std::string>& notices() const { return notices_; }

    // Runs one statement with text parameters ($1..$n) and returns its whole result.
    // Connects first when needed; in disconnected mode disconnects afterwards, however
    // the statement ended. Used by Query; tests may use it directly.
    struct ResultDeleter {
        void operator()(pg_result* r) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;
    Result exec(const std::string& sql, const std::vector<std::optional<std::string>>& params);

private:
    void connect();
    void release();
    static void onNotice(void* self, const char* message);

    std::string name_;
    std::string host_;
    int port_ = 5432;
    std::string database_;
    std::string user_;
    std::string password_;
    SslMode sslMode_ = SslMode::Require;
    bool disconnectedMode_ = false;
    int connectTimeout_ = 15;
    pg_conn* conn_ = nullptr;
    int sessionsOpened_ = 0;
    std::vector<std::string> notices_;
};

class Query;

// A typed field bound by column name to the current row of its query.
class Field {
public:
    const std::string& name() const { return name_; } // query name + column
    const FieldDef& def() const { return def_; }
    bool isNull() const;
    std::string asString() const; // the value as text; empty when null
    int asInteger() const;
    double asFloat() const;
    bool asBoolean() const;

private:
    friend class Query;
    Field(const Query& q, FieldDef def, std::string name)
        : query_(&q), def_(std::move(def)), name_(std::move(name)) {}
    const Query* query_;
    FieldDef def_;
    std::string name_;
    int column_ = -1; // result column, bound at open
};

// A query: SQL text with named :parameters (found without regard to case, bound as
// text, rewritten to $n; string literals, quoted identifiers and :: casts untouched),
// declared typed fields, all rows fetched at open. Rows stay readable after the
// connection disconnects.
class Query {
public:
    Query(std::string name, Connection& connection, std::string sql,
          std::vector<FieldDef> fields = {});
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    const std::string& name() const { return name_; }
    const std::string& sql() const { return sql_; }
    Connection& connection() const { return *connection_; }

    // Sets a parameter by name, case ignored; Error "<query>: Parameter '<name>' not found".
    void setParam(std::string_view name, std::string value);
    void setParamNull(std::string_view name);
    std::vector<std::string> paramNames() const;

    void open();    // no-op when already open
    void close();   // drops the rows
    void refresh(); // runs an open query again with the current parameter values
    void execute(); // closes a previous result, then runs the statement (stored-function use)
    bool isOpen() const { return result_ != nullptr; }

    int rowCount() const;
    int recNo() const { return row_; } // current row, 0-based; 0 after open
    void setRecNo(int row);

    const std::vector<Field>& fields() const { return fields_; }
    // The declared field of that column; Error "<query>: Field '<column>' not found".
    const Field& field(std::string_view column) const;

private:
    friend class Field;
    void run();

    struct Param {
        std::string name;
        std::optional<std::string> value;
    };
    std::string name_;
    Connection* connection_;
    std::string sql_;
    std::string rewritten_; // $n form
    std::vector<Param> params_;
    std::vector<int> order_; // for each $n, the index into params_
    std::vector<Field> fields_;
    Connection::Result result_;
    int row_ = 0;
};

} // namespace pg

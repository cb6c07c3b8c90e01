// A small PostgreSQL access layer over libpq: connections, queries with named
// parameters and typed fields, and statement execution. No Qt in here, and
// libpq-fe.h stays out of this header.
//
// Failures are pg::Error exceptions carrying the message the user should see:
// the server's primary message (and its SQLSTATE) for a statement error, libpq's own text for a
// connection failure, "SSL connection is not allowed" when a server declines TLS
// under SslMode::Require, and "<query>: Field '<col>' not found" /
// "<query>: Type mismatch for field '<col>', expecting: <kind> actual: <kind>"
// for a declared field that does not fit the result.
//
// Lifetimes: a Connection must outlive the queries built on it; neither can be copied
// or moved. Everything runs on the caller's thread; one object is not for two threads.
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
    explicit Error(const std::string& message, std::string sqlstate = {})
        : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
    explicit Error(const char* message) : Error(std::string(message)) {}
    // The server's SQLSTATE for a statement error ("42P01", "P0001", ...); empty for a
    // failure on the client's side or of the link, where the server sent none.
    const std::string& sqlstate() const { return sqlstate_; }

private:
    std::string sqlstate_;
};

enum class SslMode { Disable, Prefer, Require };

// Removes every variable whose name begins with "PG" (in any letter case on Windows,
// where names are compared so) from this process's environment, so that libpq finds
// none of them: PGSERVICE, PGOPTIONS, PGTZ, PGDATESTYLE, PGGEQO and the others would
// otherwise still reach a connection. The programs call it first thing in main(), before
// any libpq call; it is not thread-safe. Returns the names it removed.
std::vector<std::string> removePgEnvironment();

// Kinds of typed fields and the column types they accept:
// ShortText varchar(1043), LongText text(25), Integer int4(23), Float float8(701),
// Boolean bool(16), Date date(1082), DateTime timestamp(1114).
// Nothing else matches: character(n) (bpchar) is not ShortText, bigint is not Integer,
// numeric is not Float, timestamptz is not DateTime.
enum class FieldKind { ShortText, LongText, Integer, Float, Boolean, Date, DateTime };

// The name used in the type-mismatch message ("ShortText", "LongText", ...).
const char* kindName(FieldKind kind);

// The name a result column's type goes by in the type-mismatch message: the kind's name
// for the seven types above, a fixed name for other common types
// ("FixedChar" for character(n), "LargeInt" for bigint, "Numeric", "DateTimeTZ", ...),
// else "type OID <n>".
std::string typeName(unsigned int oid);

// SQL with its named parameters rewritten to $1..$n.
struct NamedParamSql {
    std::string sql;                // the text with every :name replaced by $n
    std::vector<std::string> names; // names[n-1] is $n, spelled as at its first use
};

// Rewrites :name parameters (a letter or _ first, then letters, digits, _; names match
// without regard to ASCII case, so :pA and :pa are the same $n). Left untouched: string
// literals ('..' with '' inside, E'..' with backslash escapes), dollar-quoted strings
// ($$..$$, $tag$..$tag$), quoted identifiers ("..", ""), -- and /* */ comments (nested),
// :: casts and a colon not followed by a name. Pure; throws Error when the text already
// uses positional $n parameters and also names some, since the two would collide.
NamedParamSql rewriteNamedParams(std::string_view sql);

struct FieldDef {
    std::string column;
    FieldKind kind;
    int size = 0; // characters, for ShortText (not compared with the column's)
};

// One database connection's settings and, while connected, its server session.
// It connects implicitly at the first open or execution. In disconnected mode
// every operation is a server session of its own: connect, run, fetch all, disconnect.
// Changing server, port, database or user to a different value disconnects first; an
// equal value changes nothing. The TLS mode may change only while disconnected (setting
// the current mode is always allowed). Every libpq keyword is passed explicitly and the
// server name is resolved here, so PG* environment variables, service files and ~/.pgpass
// never steer a connection (pg_conninfo.h lists what libpq still reads).
//
// Connecting: each address of the server is tried in turn, each for at most the connect
// time-out (15 s; 0 waits without limit). Failures are Error with libpq's message, or
// "SSL connection is not allowed" when the server declines TLS under SslMode::Require;
// the connection then stays closed. A statement that fails leaves an ordinary session
// connected, except in disconnected mode or when the session broke (then it is released
// and the next operation connects again).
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
    void setSslMode(SslMode mode);       // throws Error while connected with another mode
    void setDisconnectedMode(bool on);   // switching it on releases a held session
    void setConnectTimeout(int seconds); // 15 unless changed
    // How long a statement may go without its whole answer (0, the default: no limit).
    // Past it the statement is cancelled (PQcancel) and, unless the server then answers
    // within a few seconds with anything but the cancel, exec() throws Error
    // "Serverul bazei de date nu a raspuns in <n> s; comanda a fost anulata"; a session
    // that did not answer the cancel either is dropped.
    void setAnswerTimeout(int seconds);
    // A certificate authority (PEM text) pinned for this connection: when set, the
    // server's certificate must be issued by it and name the server as configured
    // (sslmode verify-full), and the password exchange must be bound to the TLS channel
    // (channel_binding require). Empty, the default: the TLS mode alone decides.
    // Changing it disconnects.
    void setRootCertificate(const std::string& pem);
    // The session's application_name; the connection's name unless changed.
    void setApplicationName(const std::string& applicationName);

    const std::string& server() const { return host_; }
    int port() const { return port_; }
    const std::string& database() const { return database_; }
    const std::string& user() const { return user_; }
    SslMode sslMode() const { return sslMode_; }
    bool disconnectedMode() const { return disconnectedMode_; }
    int connectTimeout() const { return connectTimeout_; }
    int answerTimeout() const { return answerTimeout_; }
    const std::string& rootCertificate() const { return rootCertificate_; }
    const std::string& applicationName() const { return applicationName_; }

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
    // A statement that returns rows or completes gives its result; a server error throws
    // Error with the server's primary message; a broken link throws libpq's message; a
    // statement without answer past the answer time-out throws as setAnswerTimeout says.
    struct ResultDeleter {
        void operator()(pg_result* r) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;
    Result exec(const std::string& sql, const std::vector<std::optional<std::string>>& params);

private:
    struct ConnDeleter {
        void operator()(pg_conn* c) const;
    };
    using ConnPtr = std::unique_ptr<pg_conn, ConnDeleter>;

    void connect();
    // One attempt at one address; nullptr and the reason in `error` when it fails.
    ConnPtr connectTo(const std::string& address, std::string& error);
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
    int answerTimeout_ = 0;
    std::string rootCertificate_;
    std::string applicationName_;
    ConnPtr conn_;
    int sessionsOpened_ = 0;
    std::vector<std::string> notices_;
};

class Query;

// A typed field bound by column name to the current row of its query. Reading it on a
// closed query throws Error; on an open query without rows it is null. A null value reads
// as "", 0, 0.0 or false; text that does not parse as the asked type throws Error.
class Field {
public:
    const std::string& name() const { return name_; } // query name + column
    const FieldDef& def() const { return def_; }
    bool isNull() const;
    std::string asString() const; // the server's text form; empty when null
    int asInteger() const;
    double asFloat() const; // also "NaN", "Infinity", "-Infinity"
    bool asBoolean() const; // "t"/"true" or "f"/"false"

private:
    friend class Query;
    Field(const Query& q, FieldDef def, std::string name)
        : query_(&q), def_(std::move(def)), name_(std::move(name)) {}
    const char* text() const; // nullptr when null; checks that the query is open
    const Query* query_;      // the owning query, which holds this field
    FieldDef def_;
    std::string name_;
    int column_ = -1; // result column, bound at open
};

// A query: SQL text with named :parameters (found without regard to case, bound as
// text, rewritten to $n; string literals, quoted identifiers and :: casts untouched),
// declared typed fields, all rows fetched at open. Rows stay readable after the
// connection disconnects. Parameters not set are sent as NULL; the server infers each
// parameter's type from where it is used.
//
// Opening binds every declared field to the result column of its name and checks its
// kind; a field that does not fit fails the open and the query stays closed. Columns
// without a declared field are ignored.
class Query {
public:
    // The connection is not owned and must outlive the query. Throws Error when the SQL
    // mixes positional $n parameters with named ones.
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

    void open();  // no-op when already open
    void close(); // drops the rows
    // Runs an open query again with the current parameter values and replaces its rows;
    // Error on a closed query. When the new run fails the query is closed, so rows of an
    // earlier run are never read as current.
    void refresh();
    void execute(); // closes a previous result, then runs the statement (stored-function use)
    bool isOpen() const { return result_ != nullptr; }

    int rowCount() const;              // 0 when closed
    int recNo() const { return row_; } // current row, 0-based; 0 after open
    void setRecNo(int row);            // Error unless 0 <= row < rowCount()

    const std::vector<Field>& fields() const { return fields_; }
    // The declared field of that column; Error "<query>: Field '<column>' not found".
    const Field& field(std::string_view column) const;

private:
    friend class Field;
    struct Param {
        std::string name;
        std::optional<std::string> value;
    };
    void run();
    Param& param(std::string_view name);

    std::string name_;
    Connection* connection_; // not owned
    std::string sql_;
    std::string rewritten_;     // $n form
    std::vector<Param> params_; // params_[n-1] is $n
    std::vector<Field> fields_;
    Connection::Result result_;
    int row_ = 0;
};

} // namespace pg

#include "pg.h"

#include "pg_conninfo.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstring>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

namespace pg {
namespace {

using Clock = std::chrono::steady_clock;

// Type OIDs of the pg_type rows the typed fields care about.
constexpr Oid kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
              kText = 25, kOid = 26, kJson = 114, kXml = 142, kCidr = 650, kFloat4 = 700,
              kFloat8 = 701, kUnknown = 705, kMoney = 790, kMacaddr = 829, kInet = 869,
              kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083, kTimestamp = 1114,
              kTimestamptz = 1184, kInterval = 1186, kTimetz = 1266, kBit = 1560, kVarbit = 1562,
              kNumeric = 1700, kRecord = 2249, kVoid = 2278, kUuid = 2950, kJsonb = 3802;

std::string trimmed(const char* text) {
    std::string s = text ? text : "";
    size_t end = s.find_last_not_of(" \t\r\n");
    s.erase(end == std::string::npos ? 0 : end + 1);
    size_t begin = s.find_first_not_of(" \t\r\n");
    s.erase(0, begin == std::string::npos ? s.size() : begin);
    return s;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i]))
            return false;
    return true;
}

bool accepts(FieldKind kind, Oid oid) {
    switch (kind) {
    case FieldKind::ShortText:
        return oid == kVarchar;
    case FieldKind::LongText:
        return oid == kText;
    case FieldKind::Integer:
        return oid == kInt4;
    case FieldKind::Float:
        return oid == kFloat8;
    case FieldKind::Boolean:
        return oid == kBool;
    case FieldKind::Date:
        return oid == kDate;
    case FieldKind::DateTime:
        return oid == kTimestamp;
    }
    return false;
}

enum class WaitResult { Ready, TimedOut, Failed };

// Waits until the socket can be read (or written, or either), or the deadline passes.
WaitResult waitSocket(int socket, bool forRead, const Clock::time_point* deadline,
                      bool orWrite = false) {
    for (;;) {
        int timeoutMs = -1;
        if (deadline) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0)
                return WaitResult::TimedOut;
            timeoutMs = left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
        }
#ifdef _WIN32
        WSAPOLLFD p{};
        p.fd = static_cast<SOCKET>(socket);
        p.events =
            static_cast<SHORT>((forRead ? POLLRDNORM : POLLWRNORM) | (orWrite ? POLLWRNORM : 0));
        int rc = WSAPoll(&p, 1, timeoutMs);
        if (rc > 0)
            return WaitResult::Ready;
        if (rc < 0)
            return WaitResult::Failed;
#else
        pollfd p{};
        p.fd = socket;
        p.events = static_cast<short>((forRead ? POLLIN : POLLOUT) | (orWrite ? POLLOUT : 0));
        int rc = poll(&p, 1, timeoutMs);
        if (rc > 0)
            return WaitResult::Ready;
        if (rc < 0 && errno != EINTR)
            return WaitResult::Failed;
#endif
    }
}

// Asks the server to cancel the statement running on `c`. PQcancel opens a connection
// of its own and waits for the server to close it, which a server that does not answer
// never does; so it runs on a thread of its own that owns the cancel object, and nobody
// waits for it.
void sendCancel(PGconn* c) {
    PGcancel* cancel = PQgetCancel(c);
    if (!cancel)
        return;
    try {
        std::thread([cancel] {
            char reason[256];
            PQcancel(cancel, reason, sizeof reason);
            PQfreeCancel(cancel);
        }).detach();
    } catch (const std::system_error&) {
        PQfreeCancel(cancel); // no thread: the statement is still given up below
    }
}

// How long an answer may take after the cancel was sent before the session is dropped.
constexpr std::chrono::seconds kCancelGrace{5};

bool isIdentStart(char ch) {
    auto c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isNameChar(char c) {
    return isIdentStart(c) || isDigit(c);
}
// A character that continues an SQL identifier ($ may appear after the first one).
bool isIdentChar(char c) {
    return isNameChar(c) || c == '$';
}

// Whether a statement error with this SQLSTATE ends the server session, beside what the
// connection's status shows: connection exceptions (class 08) and operator intervention
// (class 57: shutdown, a terminated backend, a dropped database), except a cancelled
// statement (57014), after which the session goes on.
bool endsSession(std::string_view sqlstate) {
    return sqlstate.starts_with("08") || (sqlstate.starts_with("57") && sqlstate != "57014");
}

// The end of the quoted run at s[i], the quote doubled inside; a backslash escapes the
// next character when `backslash` is set (E'..' strings).
size_t quotedEnd(std::string_view s, size_t i, char quote, bool backslash) {
    const size_t n = s.size();
    size_t j = i + 1;
    while (j < n) {
        if (backslash && s[j] == '\\') {
            j += 2;
        } else if (s[j] == quote) {
            if (j + 1 < n && s[j + 1] == quote)
                j += 2;
            else
                return j + 1;
        } else {
            ++j;
        }
    }
    return n;
}

// The end of the /* */ comment at s[i]; comments nest.
size_t blockCommentEnd(std::string_view s, size_t i) {
    const size_t n = s.size();
    size_t j = i + 2;
    int depth = 1;
    while (j < n && depth > 0) {
        if (s[j] == '/' && j + 1 < n && s[j + 1] == '*') {
            ++depth;
            j += 2;
        } else if (s[j] == '*' && j + 1 < n && s[j + 1] == '/') {
            --depth;
            j += 2;
        } else {
            ++j;
        }
    }
    return j;
}

// At a '$': the end of a positional $n (and `positional` set), of a dollar-quoted
// string, or just past the '$' (inside an identifier such as a$b, or alone).
size_t dollarEnd(std::string_view s, size_t i, bool& positional) {
    const size_t n = s.size();
    if (i > 0 && isIdentChar(s[i - 1]))
        return i + 1;
    size_t j = i + 1;
    if (j < n && isDigit(s[j])) {
        positional = true;
        while (j < n && isDigit(s[j]))
            ++j;
        return j;
    }
    if (j < n && isIdentStart(s[j]))
        while (j < n && isNameChar(s[j]))
            ++j;
    if (j < n && s[j] == '$') {
        const std::string_view tag = s.substr(i, j - i + 1);
        const size_t close = s.find(tag, j + 1);
        return close == std::string_view::npos ? n : close + tag.size();
    }
    return i + 1;
}

// The end of what passes unchanged from s[i], which does not start a named parameter:
// a string, a quoted identifier, a comment, a dollar run, a :: cast, else one character.
size_t verbatimEnd(std::string_view s, size_t i, bool& positional) {
    const size_t n = s.size();
    const bool hasNext = i + 1 < n;
    switch (s[i]) {
    case '\'': {
        const bool escapes =
            i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') && (i < 2 || !isIdentChar(s[i - 2]));
        return quotedEnd(s, i, '\'', escapes);
    }
    case '"':
        return quotedEnd(s, i, '"', false);
    case '-':
        if (hasNext && s[i + 1] == '-') {
            const size_t eol = s.find('\n', i);
            return eol == std::string_view::npos ? n : eol;
        }
        break;
    case '/':
        if (hasNext && s[i + 1] == '*')
            return blockCommentEnd(s, i);
        break;
    case '$':
        return dollarEnd(s, i, positional);
    case ':':
        if (hasNext && s[i + 1] == ':')
            return i + 2;
        break;
    }
    return i + 1;
}

} // namespace

const char* kindName(FieldKind kind) {
    switch (kind) {
    case FieldKind::ShortText:
        return "ShortText";
    case FieldKind::LongText:
        return "LongText";
    case FieldKind::Integer:
        return "Integer";
    case FieldKind::Float:
        return "Float";
    case FieldKind::Boolean:
        return "Boolean";
    case FieldKind::Date:
        return "Date";
    case FieldKind::DateTime:
        return "DateTime";
    }
    return "Unknown";
}

std::string typeName(unsigned int oid) {
    // clang-format off
    static const struct { Oid oid; const char* name; } names[] = {
        {kVarchar, "ShortText"}, {kBpchar, "FixedChar"}, {kText, "LongText"},
        {kInt4, "Integer"}, {kFloat8, "Float"}, {kBool, "Boolean"}, {kDate, "Date"},
        {kTimestamp, "DateTime"}, {kInt8, "LargeInt"}, {kInt2, "SmallInt"},
        {kFloat4, "Single"}, {kNumeric, "Numeric"}, {kMoney, "Currency"},
        {kTimestamptz, "DateTimeTZ"}, {kTime, "Time"}, {kTimetz, "TimeTZ"},
        {kInterval, "Interval"}, {kBytea, "Bytes"}, {kChar, "Char"}, {kName, "Name"},
        {kOid, "OID"}, {kJson, "JSON"}, {kJsonb, "JSONB"}, {kXml, "XML"}, {kUuid, "Guid"},
        {kInet, "Inet"}, {kCidr, "Cidr"}, {kMacaddr, "MacAddr"}, {kBit, "Bit"},
        {kVarbit, "VarBit"}, {kUnknown, "Unknown"}, {kRecord, "Record"}, {kVoid, "Void"},
    };
    // clang-format on
    for (const auto& n : names)
        if (n.oid == oid)
            return n.name;
    return "type OID " + std::to_string(oid);
}

NamedParamSql rewriteNamedParams(std::string_view s) {
    NamedParamSql out;
    out.sql.reserve(s.size());
    bool positional = false;
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        if (s[i] == ':' && i + 1 < n && isIdentStart(s[i + 1])) {
            size_t j = i + 1;
            while (j < n && isNameChar(s[j]))
                ++j;
            const std::string_view name = s.substr(i + 1, j - i - 1);
            size_t index = 0;
            while (index < out.names.size() && !equalsIgnoringCase(out.names[index], name))
                ++index;
            if (index == out.names.size())
                out.names.emplace_back(name);
            out.sql += '$';
            out.sql += std::to_string(index + 1);
            i = j;
            continue;
        }
        const size_t end = std::min(verbatimEnd(s, i, positional), n);
        out.sql.append(s.substr(i, end - i));
        i = end;
    }
    if (positional && !out.names.empty())
        throw Error("SQL text uses both positional ($n) and named (:name) parameters");
    return out;
}

// ---------------------------------------------------------------------------------------
// Connection

void Connection::ResultDeleter::operator()(pg_result* r) const {
    PQclear(r);
}

void Connection::ConnDeleter::operator()(pg_conn* c) const {
    PQfinish(c);
}

Connection::Connection(std::string name) : name_(std::move(name)) {
    setApplicationName("");
}

Connection::~Connection() = default;

void Connection::setServer(const std::string& host) {
    if (host == host_)
        return;
    release();
    host_ = host;
}

void Connection::setPort(int port) {
    if (port == port_)
        return;
    release();
    port_ = port;
}

void Connection::setDatabase(const std::string& db) {
    if (db == database_)
        return;
    release();
    database_ = db;
}

void Connection::setUser(const std::string& user) {
    if (user == user_)
        return;
    release();
    user_ = user;
}

void Connection::setPassword(const std::string& password) {
    password_ = password;
}

void Connection::setSslMode(SslMode mode) {
    if (mode == sslMode_)
        return;
    if (conn_)
        throw Error(name_ + ": the TLS mode cannot be changed while connected");
    sslMode_ = mode;
}

void Connection::setDisconnectedMode(bool on) {
    disconnectedMode_ = on;
    if (on)
        release();
}

void Connection::setConnectTimeout(int seconds) {
    connectTimeout_ = seconds;
}

void Connection::setAnswerTimeout(int seconds) {
    answerTimeout_ = seconds;
}

void Connection::setRootCertificate(const std::string& pem) {
    if (pem == rootCertificate_)
        return;
    release();
    rootCertificate_ = pem;
}

void Connection::setApplicationName(const std::string& applicationName) {
    applicationName_ = !applicationName.empty() ? applicationName
                       : !name_.empty()         ? name_
                                                : std::string("vorn");
}

void Connection::disconnect() {
    release();
}

void Connection::release() {
    conn_.reset();
}

bool Connection::encrypted() const {
    return conn_ && PQsslInUse(conn_.get()) == 1;
}

void Connection::onNotice(void* self, const char* message) {
    try {
        static_cast<Connection*>(self)->notices_.push_back(trimmed(message));
    } catch (...) {
        // Out of memory while keeping a notice: drop it rather than unwind through libpq.
    }
}

Connection::ConnPtr Connection::connectTo(const std::string& address, std::string& error) {
    detail::ConnectSettings settings{host_,     address,  port_,           database_,        user_,
                                     password_, sslMode_, connectTimeout_, applicationName_, {}};
    // A pinned certificate authority: libpq reads it from a file while the TLS session is
    // set up, so it is written to a private temporary file for the attempt.
    std::unique_ptr<detail::TemporaryFile> rootCert;
    if (!rootCertificate_.empty()) {
        rootCert = std::make_unique<detail::TemporaryFile>(rootCertificate_);
        settings.rootCertFile = rootCert->path();
    }
    const detail::Keywords keywords = detail::connectKeywords(settings);
    std::vector<const char*> keys, values;
    for (const auto& [k, v] : keywords) {
        keys.push_back(k.c_str());
        values.push_back(v.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);

    ConnPtr c(PQconnectStartParams(keys.data(), values.data(), 0));
    if (!c) {
        error = "out of memory";
        return nullptr;
    }
    // Before the first byte goes out, so that notices of the start-up are ours too.
    PQsetNoticeProcessor(c.get(), &Connection::onNotice, this);

    const std::string where = "connection to server at \"" + host_ + "\"" +
                              (address == host_ ? "" : " (" + address + ")") + ", port " +
                              std::to_string(port_) + " failed: ";
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(connectTimeout_);
    const Clock::time_point* limit = connectTimeout_ > 0 ? &deadline : nullptr;

    PostgresPollingStatusType state =
        PQstatus(c.get()) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        int socket = PQsocket(c.get());
        if (socket < 0) {
            state = PGRES_POLLING_FAILED;
            break;
        }
        WaitResult w = waitSocket(socket, state == PGRES_POLLING_READING, limit);
        if (w == WaitResult::TimedOut) {
            error = where + "timeout expired";
            return nullptr;
        }
        if (w == WaitResult::Failed) {
            error = where + "could not wait for the server: " + std::strerror(errno);
            return nullptr;
        }
        state = PQconnectPoll(c.get());
    }
    if (state != PGRES_POLLING_OK) {
        error = trimmed(PQerrorMessage(c.get()));
        return nullptr;
    }
    if (password_.empty() && PQconnectionUsedPassword(c.get())) {
        // The server asked for a password and libpq found one that we did not give
        // (PGPASSWORD): refuse the session.
        error = where + "fe_sendauth: no password supplied";
        return nullptr;
    }
    return c;
}

void Connection::connect() {
    if (host_.empty())
        throw Error(name_ + ": no server is set");
    if (database_.empty())
        throw Error(name_ + ": no database is set");
    if (user_.empty())
        throw Error(name_ + ": no user name is set");

    std::string errors;
    for (const std::string& address : detail::resolveHost(host_)) {
        std::string error;
        ConnPtr c = connectTo(address, error);
        if (c) {
            // Statements are sent without blocking, so that a server that stops reading
            // cannot hold the sender beyond the answer time-out.
            PQsetnonblocking(c.get(), 1);
            conn_ = std::move(c);
            ++sessionsOpened_;
            return;
        }
        if (sslMode_ == SslMode::Require && detail::isTlsRefusal(error))
            throw Error("SSL connection is not allowed");
        if (!errors.empty())
            errors += '\n';
        errors += error;
    }
    throw Error(errors);
}

Connection::Result Connection::exec(const std::string& sql,
                                    const std::vector<std::optional<std::string>>& params) {
    if (!conn_)
        connect();

    // However the statement ends: a disconnected-mode connection lets its session go, and a
    // session that broke is dropped so that the next operation connects again.
    struct Release {
        Connection& c;
        ~Release() {
            if (c.conn_ && (c.disconnectedMode_ || PQstatus(c.conn_.get()) != CONNECTION_OK))
                c.release();
        }
    } guard{*this};

    if (params.size() > 65535)
        throw Error("too many parameters: " + std::to_string(params.size()));
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params)
        values.push_back(p ? p->c_str() : nullptr);

    PGconn* const c = conn_.get();
    if (!PQsendQueryParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                           nullptr, nullptr, 0))
        throw Error(trimmed(PQerrorMessage(c)));

    // Sends the statement and reads its answer, waiting at most the answer time-out for it.
    // Past it the statement is cancelled; an answer that still comes in the grace time is
    // taken as it is (a success did commit), else the session is given up.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(answerTimeout_);
    const Clock::time_point* limit = answerTimeout_ > 0 ? &deadline : nullptr;
    bool cancelled = false;
    const auto timedOut = [&] {
        return Error("Serverul bazei de date nu a raspuns in " + std::to_string(answerTimeout_) +
                     " s; comanda a fost anulata");
    };
    const auto linkBroken = [&] { return Error(trimmed(PQerrorMessage(c))); };
    Result res;
    for (bool done = false; !done;) {
        const int flushed = PQflush(c);
        if (flushed < 0)
            throw linkBroken();
        while (flushed == 0 && !PQisBusy(c)) {
            Result next(PQgetResult(c));
            if (!next) {
                done = true;
                break;
            }
            const ExecStatusType st = PQresultStatus(next.get());
            if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
                // The session is now in the middle of a copy; there is no way on but to drop it.
                conn_.reset();
                throw Error("COPY is not supported");
            }
            // The first result, unless a later one is an error.
            if (!res || (st == PGRES_FATAL_ERROR && PQresultStatus(res.get()) != st))
                res = std::move(next);
        }
        if (done)
            break;
        const WaitResult w = waitSocket(PQsocket(c), true, limit, flushed == 1);
        if (w == WaitResult::Failed)
            throw Error(std::string("could not wait for the server: ") + std::strerror(errno));
        if (w == WaitResult::TimedOut) {
            if (cancelled) {
                conn_.reset();
                throw timedOut();
            }
            sendCancel(c);
            cancelled = true;
            deadline = Clock::now() + kCancelGrace;
            continue;
        }
        if (!PQconsumeInput(c))
            throw linkBroken();
    }
    if (!res)
        throw linkBroken();
    if (cancelled && PQresultStatus(res.get()) == PGRES_FATAL_ERROR) {
        const char* state = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
        if (state && std::strcmp(state, "57014") == 0) // query_canceled: ours
            throw timedOut();
    }
    switch (PQresultStatus(res.get())) {
    case PGRES_TUPLES_OK:
    case PGRES_COMMAND_OK:
    case PGRES_EMPTY_QUERY:
        return res;
    default:
        break;
    }
    const char* primary = PQresultErrorField(res.get(), PG_DIAG_MESSAGE_PRIMARY);
    const char* sqlstate = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
    if (sqlstate && endsSession(sqlstate))
        conn_.reset(); // the server ends this session
    if (primary)
        throw Error(primary, sqlstate ? sqlstate : "");
    // No error fields: the link broke or libpq itself failed. Its own text says which.
    std::string message = conn_ ? trimmed(PQerrorMessage(conn_.get())) : std::string();
    if (message.empty())
        message = trimmed(PQresultErrorMessage(res.get()));
    throw Error(message);
}

// ---------------------------------------------------------------------------------------
// Query and Field

Query::Query(std::string name, Connection& connection, std::string sql,
             std::vector<FieldDef> fields)
    : name_(std::move(name)), connection_(&connection), sql_(std::move(sql)) {
    NamedParamSql rewritten = rewriteNamedParams(sql_);
    rewritten_ = std::move(rewritten.sql);
    for (auto& p : rewritten.names)
        params_.push_back(Param{std::move(p), std::nullopt});
    fields_.reserve(fields.size());
    for (auto& def : fields) {
        std::string fieldName = name_ + def.column;
        fields_.push_back(Field(*this, std::move(def), std::move(fieldName)));
    }
}

Query::~Query() = default;

Query::Param& Query::param(std::string_view name) {
    for (auto& p : params_)
        if (equalsIgnoringCase(p.name, name))
            return p;
    throw Error(name_ + ": Parameter '" + std::string(name) + "' not found");
}

void Query::setParam(std::string_view name, std::string value) {
    param(name).value = std::move(value);
}

void Query::setParamNull(std::string_view name) {
    param(name).value.reset();
}

std::vector<std::string> Query::paramNames() const {
    std::vector<std::string> out;
    for (const auto& p : params_)
        out.push_back(p.name);
    return out;
}

void Query::run() {
    std::vector<std::optional<std::string>> values;
    values.reserve(params_.size());
    for (const auto& p : params_)
        values.push_back(p.value);
    Connection::Result res = connection_->exec(rewritten_, values);

    const int columns = PQnfields(res.get());
    std::vector<int> bound;
    bound.reserve(fields_.size());
    for (const Field& f : fields_) {
        const std::string& want = f.def_.column;
        int column = -1;
        for (int c = 0; c < columns && column < 0; ++c)
            if (want == PQfname(res.get(), c))
                column = c;
        for (int c = 0; c < columns && column < 0; ++c)
            if (equalsIgnoringCase(want, PQfname(res.get(), c)))
                column = c;
        if (column < 0)
            throw Error(name_ + ": Field '" + want + "' not found");
        Oid type = PQftype(res.get(), column);
        if (!accepts(f.def_.kind, type))
            throw Error(name_ + ": Type mismatch for field '" + want +
                        "', expecting: " + kindName(f.def_.kind) + " actual: " + typeName(type));
        bound.push_back(column);
    }
    for (size_t i = 0; i < fields_.size(); ++i)
        fields_[i].column_ = bound[i];
    result_ = std::move(res);
    row_ = 0;
}

void Query::open() {
    if (isOpen())
        return;
    run();
}

void Query::close() {
    result_.reset();
    row_ = 0;
    for (Field& f : fields_)
        f.column_ = -1;
}

void Query::refresh() {
    if (!isOpen())
        throw Error(name_ + ": Cannot refresh a closed query");
    close();
    run();
}

void Query::execute() {
    close();
    run();
}

int Query::rowCount() const {
    return result_ ? PQntuples(result_.get()) : 0;
}

void Query::setRecNo(int row) {
    if (row < 0 || row >= rowCount())
        throw Error(name_ + ": row " + std::to_string(row) + " is out of range");
    row_ = row;
}

const Field& Query::field(std::string_view column) const {
    for (const Field& f : fields_)
        if (f.def_.column == column)
            return f;
    for (const Field& f : fields_)
        if (equalsIgnoringCase(f.def_.column, column))
            return f;
    throw Error(name_ + ": Field '" + std::string(column) + "' not found");
}

const char* Field::text() const {
    if (!query_->isOpen())
        throw Error(query_->name() + ": Cannot read field '" + def_.column + "' of a closed query");
    if (query_->rowCount() == 0 || column_ < 0)
        return nullptr;
    const pg_result* res = query_->result_.get();
    if (PQgetisnull(res, query_->row_, column_))
        return nullptr;
    return PQgetvalue(res, query_->row_, column_);
}

bool Field::isNull() const {
    return text() == nullptr;
}

std::string Field::asString() const {
    const char* t = text();
    return t ? std::string(t) : std::string();
}

int Field::asInteger() const {
    const char* t = text();
    if (!t)
        return 0;
    std::string_view s = t;
    int value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        throw Error(name_ + ": '" + std::string(s) + "' is not a valid integer");
    return value;
}

double Field::asFloat() const {
    const char* t = text();
    if (!t)
        return 0.0;
    std::string_view s = t;
    double value = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        throw Error(name_ + ": '" + std::string(s) + "' is not a valid floating-point value");
    return value;
}

bool Field::asBoolean() const {
    const char* t = text();
    if (!t)
        return false;
    std::string_view s = t;
    if (s == "t" || equalsIgnoringCase(s, "true"))
        return true;
    if (s == "f" || equalsIgnoringCase(s, "false"))
        return false;
    throw Error(name_ + ": '" + std::string(s) + "' is not a valid boolean");
}

} // namespace pg

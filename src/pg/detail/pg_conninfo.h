// How a pg::Connection talks to libpq when it connects: the keyword list handed to
// PQconnectStartParams, the resolution of the server name, and the recognition of a
// server that declines TLS. Internal to the pg layer; exposed for its tests.
//
// libpq falls back on PG* environment variables, a service file (PGSERVICE, PGSERVICEFILE)
// and a password file for every keyword it is not given, and it ignores an empty value as
// if it were not given. So every keyword gets a non-empty value that means what we want:
// host and hostaddr (the address resolved here, so PGHOSTADDR cannot redirect), TLS files
// pointing at a path that cannot exist (no client certificate, no root certificate: a
// root.crt found in ~/.postgresql or through PGSSLROOTCERT would otherwise switch on
// verification under sslmode=require), passfile likewise, options " " (whitespace, which
// the server reads as no options), gssencmode=disable, target_session_attrs=any, ...
//
// What libpq still reads and we cannot switch off through keywords:
// - PGSERVICE naming a service that no service file defines makes libpq refuse to
//   connect; a defined service fills nothing, since every keyword is set.
// - PGDATESTYLE, PGTZ and PGGEQO are sent to the server as session settings.
// The programs therefore remove every PG* variable at start-up (removePgEnvironment).
// - An empty password cannot be passed, so libpq would take PGPASSWORD; Connection then
//   refuses a session that authenticated with a password it was not given.
#pragma once

#include "pg.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pg::detail {

struct ConnectSettings {
    std::string host;     // as configured (a name or a numeric address)
    std::string hostaddr; // the numeric address to connect to
    int port = 5432;
    std::string database;
    std::string user;
    std::string password;
    SslMode sslMode = SslMode::Require;
    int connectTimeout = 15;
    std::string applicationName;
    // A file holding the pinned certificate authority; when set: verify-full against it
    // and channel_binding=require.
    std::string rootCertFile;
};

// TCP keep-alive: the first probe after 30 s of silence, then every 10 s, the link given
// up after 3 unanswered ones; data unacknowledged for 60 s gives it up too. A dead peer
// is noticed within about a minute.
inline constexpr int kKeepalivesIdle = 30, kKeepalivesInterval = 10, kKeepalivesCount = 3;
inline constexpr int kTcpUserTimeoutMs = 60000;

// A file of private text (mode 0600, a fresh name) in the temporary folder, removed when
// the object goes. Throws Error when it cannot be written.
class TemporaryFile {
public:
    explicit TemporaryFile(const std::string& content);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    // The name as libpq opens it: on Windows libpq takes file names in the ANSI code
    // page, so a folder with letters outside it (C:\Users\Ștefan\AppData\Local\Temp) is
    // named by its short 8.3 form.
    const std::string& path() const { return path_; }

private:
    std::filesystem::path file_;
    std::string path_;
};

using Keywords = std::vector<std::pair<std::string, std::string>>;

// The keyword/value pairs for one connection attempt, limited to the keywords the libpq
// in use knows. Every value is non-empty except password, which is left out when empty.
Keywords connectKeywords(const ConnectSettings& settings);

// Keywords this libpq knows that connectKeywords leaves unset on purpose, each with the
// reason; used by the tests to notice a libpq that grew new keywords.
const std::vector<std::pair<std::string, std::string>>& keywordsLeftUnset();

// Every keyword the libpq in use knows (from PQconndefaults).
const std::vector<std::string>& libpqKeywords();

// The numeric addresses of a server name (a numeric address gives itself), in the order
// the resolver returns them, without duplicates. Throws Error
// "could not translate host name "<host>" to address: <reason>".
std::vector<std::string> resolveHost(const std::string& host);

// Whether a libpq connect error says that the server declined TLS under sslmode=require,
// in English or in the language libpq translates its messages to.
bool isTlsRefusal(const std::string& libpqMessage);

} // namespace pg::detail

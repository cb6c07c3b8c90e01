/*
 * Builds the libpq connection keywords so that only the program's own settings steer a session:
 * every keyword is given a value, file keywords point at a path that cannot exist, and keywords
 * the linked libpq does not know are dropped. It also writes a pinned CA certificate to a
 * temporary file that libpq can open by name, and resolves a host name to numeric addresses for
 * the connection to try in turn. It recognizes libpq's TLS refusal even when the message is
 * translated, and strips PG* variables from the environment. connectKeywords depends on
 * libpqKeywords, which reads the library's keyword list once and keeps it for the process.
 */
#include "pg_conninfo.h"
#include "utf8_path.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif
#if defined(__GLIBC__)
#include <libintl.h>
#endif

#ifndef _WIN32
// POSIX defines environ but no header has to declare it; removePgEnvironment walks it.
extern char** environ;
#endif

namespace pg::detail {
namespace {

// A path that can never name a file: /dev/null is not a directory. libpq treats a
// certificate, key, CRL or password file it cannot stat as absent.
constexpr const char* kNoFile = "/dev/null/vorn-no-file";

// The final return covers a value outside the three enumerators and falls back to require.
const char* sslModeKeyword(SslMode mode) {
    switch (mode) {
    case SslMode::Disable:
        return "disable";
    case SslMode::Prefer:
        return "prefer";
    case SslMode::Require:
        return "require";
    }
    return "require";
}

#ifdef _WIN32
// The lambda runs once per process, even with concurrent callers. getaddrinfo needs Winsock
// started. The result is ignored, so a failed start shows up later as a getaddrinfo error.
void startWinsock() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}
#endif

} // namespace

const std::vector<std::string>& libpqKeywords() {
    // PQconndefaults lists every keyword the linked libpq accepts. If it returns null, the list
    // stays empty and connectKeywords then filters out every keyword.
    static const std::vector<std::string> keywords = [] {
        std::vector<std::string> out;
        PQconninfoOption* options = PQconndefaults();
        if (options) {
            for (const PQconninfoOption* o = options; o->keyword; ++o)
                out.emplace_back(o->keyword);
            PQconninfoFree(options);
        }
        return out;
    }();
    return keywords;
}

// These are the keywords connectKeywords deliberately leaves out, each paired with the reason.
const std::vector<std::pair<std::string, std::string>>& keywordsLeftUnset() {
    static const std::vector<std::pair<std::string, std::string>> unset = {
        {"service", "setting it makes libpq look the name up in a service file"},
        {"requirepeer", "checked on Unix-domain sockets only; connections here are TCP"},
        {"sslpassword", "passphrase of a client key; no client key is ever loaded"},
    };
    return unset;
}

Keywords connectKeywords(const ConnectSettings& s) {
    // A pinned root certificate overrides the chosen TLS mode: sslmode becomes verify-full and
    // channel_binding require. Without one, the mode's own keyword is used with channel_binding
    // prefer.
    const bool pinned = !s.rootCertFile.empty();
    // options is a single space rather than empty so that the loop below keeps it.
    Keywords all = {
        {"host", s.host},
        {"hostaddr", s.hostaddr},
        {"port", std::to_string(s.port)},
        {"dbname", s.database},
        {"user", s.user},
        {"password", s.password},
        {"passfile", kNoFile},
        {"channel_binding", pinned ? "require" : "prefer"},
        {"connect_timeout", std::to_string(s.connectTimeout)},
        {"client_encoding", "UTF8"},
        {"options", " "},
        {"application_name", s.applicationName},
        {"fallback_application_name", s.applicationName},
        {"keepalives", "1"},
        {"keepalives_idle", std::to_string(kKeepalivesIdle)},
        {"keepalives_interval", std::to_string(kKeepalivesInterval)},
        {"keepalives_count", std::to_string(kKeepalivesCount)},
        {"tcp_user_timeout", std::to_string(kTcpUserTimeoutMs)},
        {"sslmode", pinned ? "verify-full" : sslModeKeyword(s.sslMode)},
        {"sslcompression", "0"},
        {"sslcert", kNoFile},
        {"sslkey", kNoFile},
        {"sslrootcert", pinned ? s.rootCertFile : kNoFile},
        {"sslcrl", kNoFile},
        {"sslcrldir", kNoFile},
        {"sslsni", "1"},
        {"ssl_min_protocol_version", "TLSv1.2"},
        {"ssl_max_protocol_version", "TLSv1.3"},
        {"gssencmode", "disable"},
        {"krbsrvname", "postgres"},
#ifdef _WIN32
        {"gsslib", "sspi"},
#else
        {"gsslib", "gssapi"},
#endif
        {"replication", "false"},
        {"target_session_attrs", "any"},
        // Keywords of later libpq versions, passed only where the library knows them.
        {"sslcertmode", "disable"},
        {"load_balance_hosts", "disable"},
        {"gssdelegation", "0"},
        {"sslnegotiation", "postgres"},
    };
    // libpq rejects a connection that names a keyword it does not know, so entries missing from
    // the linked library's list are skipped. This covers the later-version keywords at the end of
    // the list.
    const auto& known = libpqKeywords();
    Keywords out;
    for (auto& kv : all) {
        if (std::find(known.begin(), known.end(), kv.first) == known.end())
            continue;
        if (kv.second.empty())
            continue; // only an empty password: libpq would ignore it anyway
        out.push_back(std::move(kv));
    }
    return out;
}

#ifdef _WIN32
namespace {

// `name` in the ANSI code page, or nothing when a letter of it is not there.
std::optional<std::string> ansiName(const std::wstring& name) {
    // With WC_NO_BEST_FIT_CHARS, any character that has no exact ANSI equivalent sets lossy, and
    // the name is then refused rather than altered. The first call only measures the size, and an
    // empty name gives n == 0.
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(),
                                      static_cast<int>(name.size()), nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy)
        return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, name.data(), static_cast<int>(name.size()),
                        out.data(), n, nullptr, &lossy);
    return out;
}

// A name of the existing file `file` that libpq's narrow file calls can open.
std::optional<std::string> narrowName(const std::filesystem::path& file) {
    if (auto name = ansiName(file.native()))
        return name;
    // The fallback is the file's short name, which can be unavailable. The first call returns the
    // size including the terminator. The second returns the length without it, so written >= n
    // means the buffer was too small.
    const DWORD n = GetShortPathNameW(file.c_str(), nullptr, 0);
    if (n == 0)
        return std::nullopt;
    std::wstring shortName(n, L'\0');
    const DWORD written = GetShortPathNameW(file.c_str(), shortName.data(), n);
    if (written == 0 || written >= n)
        return std::nullopt;
    shortName.resize(written);
    return ansiName(shortName);
}

} // namespace
#endif

TemporaryFile::TemporaryFile(const std::string& content) {
#ifdef _WIN32
    // The atomic counter gives each attempt in this process a new name. _O_EXCL makes the open
    // fail when the name already exists, and the loop then tries the next number, up to 100 times.
    // Setting file_ ends the loop.
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec)
        throw Error("cannot create a temporary file for the pinned certificate: " + ec.message());
    for (int attempt = 0; attempt < 100 && file_.empty(); ++attempt) {
        const std::filesystem::path p = dir / ("vorn-ca-" + std::to_string(GetCurrentProcessId()) +
                                               "-" + std::to_string(counter++) + ".pem");
        const int fd =
            _wopen(p.c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0)
            continue;
        file_ = p;
        const bool ok = _write(fd, content.data(), static_cast<unsigned>(content.size())) ==
                        static_cast<int>(content.size());
        _close(fd);
        if (!ok) {
            _wunlink(p.c_str());
            throw Error("cannot write the pinned certificate to a temporary file");
        }
    }
    if (file_.empty())
        throw Error("cannot create a temporary file for the pinned certificate");
    // libpq opens sslrootcert through narrow-character calls, so the wide path must be converted.
    // When that is impossible, the file is removed before throwing.
    std::optional<std::string> name = narrowName(file_);
    if (!name) {
        _wunlink(file_.c_str());
        throw Error("the temporary folder \"" + files::utf8Of(dir) +
                    "\" has a name the PostgreSQL library cannot open (letters outside the "
                    "system code page and no short name); set TMP to a folder with a plain name");
    }
    path_ = std::move(*name);
#else
    // mkstemp replaces the XXXXXX in place. Writes repeat until the whole text is written, and
    // EINTR retries. A zero or failed write stops the loop, and the short count then removes the
    // file and throws.
    std::string name = (std::filesystem::temp_directory_path() / "vorn-ca.XXXXXX").string();
    const int fd = mkstemp(name.data()); // mode 0600, a name nobody else holds
    if (fd < 0)
        throw Error(std::string("cannot create a temporary file for the pinned certificate: ") +
                    std::strerror(errno));
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (written != content.size()) {
        ::unlink(name.c_str());
        throw Error("cannot write the pinned certificate to a temporary file");
    }
    // file_ is what the destructor removes, and path_ is the name given to libpq. Here they are
    // the same; on Windows path_ may be the ANSI or short form.
    file_ = name;
    path_ = std::move(name);
#endif
}

// Errors are captured in ec so that removal can never throw from the destructor.
TemporaryFile::~TemporaryFile() {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
}

// Returns numeric address strings in resolver order, without duplicates. For example, a host with
// one IPv4 and one IPv6 address gives two entries. SOCK_STREAM keeps the resolver from listing
// each address once per socket type. Entries that are not IPv4 or IPv6, or that cannot be printed,
// are skipped. If none remain, Error is thrown.
std::vector<std::string> resolveHost(const std::string& host) {
#ifdef _WIN32
    startWinsock();
#endif
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0 || !list) {
        std::string reason = rc != 0 ? gai_strerror(rc) : "no address";
        throw Error("could not translate host name \"" + host + "\" to address: " + reason);
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(list, &freeaddrinfo);
    std::vector<std::string> out;
    for (const addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6)
            continue;
        char text[NI_MAXHOST];
        if (getnameinfo(a->ai_addr, static_cast<socklen_t>(a->ai_addrlen), text, sizeof text,
                        nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        if (std::find(out.begin(), out.end(), text) == out.end())
            out.emplace_back(text);
    }
    if (out.empty())
        throw Error("could not translate host name \"" + host + "\" to address: no address");
    return out;
}

// This is a substring match on the English text, without its trailing newline. Under glibc the
// same ids are also looked up in libpq's catalog. For example, PQlibVersion 160002 gives the
// domain "libpq5-16".
bool isTlsRefusal(const std::string& message) {
    // libpq 15 ends the message id with a newline, later versions do not.
    static const char* const ids[] = {"server does not support SSL, but SSL was required\n",
                                      "server does not support SSL, but SSL was required"};
    for (const char* id : ids) {
        std::string_view text = id;
        if (text.back() == '\n')
            text.remove_suffix(1);
        if (message.find(text) != std::string::npos)
            return true;
#if defined(__GLIBC__)
        // libpq translates its messages when the program has set a locale; look for the
        // text in the catalog libpq uses ("libpq5-<major>").
        const std::string domain = "libpq5-" + std::to_string(PQlibVersion() / 10000);
        std::string_view translated = dgettext(domain.c_str(), id);
        if (!translated.empty() && translated.back() == '\n')
            translated.remove_suffix(1);
        // dgettext returns the id itself when there is no translation. After the newline is
        // stripped, that equals text, and this check skips it.
        if (translated != text && !translated.empty() &&
            message.find(translated) != std::string::npos)
            return true;
#endif
    }
    return false;
}

} // namespace pg::detail

namespace pg {

std::vector<std::string> removePgEnvironment() {
    std::vector<std::string> names;
#ifdef _WIN32
    // Names are collected first and removed afterwards, because removing a variable changes the
    // block or array being walked.
    std::vector<std::wstring> wide;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
            const std::wstring_view e(entry);
            // The search starts at index 1 so that entries such as "=C:" are not split at their
            // leading '='. Requiring eq >= 2 means the name is at least the two letters P and G.
            const auto eq = e.find(L'=', 1); // "=C:" entries begin with '='
            if (eq != std::wstring_view::npos && eq >= 2 && (e[0] == L'P' || e[0] == L'p') &&
                (e[1] == L'G' || e[1] == L'g'))
                wide.emplace_back(e.substr(0, eq));
        }
        FreeEnvironmentStringsW(block);
    }
    for (const std::wstring& name : wide) {
        _wputenv_s(name.c_str(), L""); // removes it from the C runtime's copy and the process
        SetEnvironmentVariableW(name.c_str(), nullptr);
        std::string narrow;
        // Returned names are ASCII only; each character from 0x80 up becomes '?'.
        for (wchar_t c : name)
            narrow += c < 0x80 ? static_cast<char>(c) : '?';
        names.push_back(std::move(narrow));
    }
#else
    // Here the prefix is compared case-sensitively, so a "pg" variable stays. An entry without '='
    // is skipped.
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const auto eq = entry.find('=');
        if (entry.rfind("PG", 0) == 0 && eq != std::string_view::npos)
            names.emplace_back(entry.substr(0, eq));
    }
    for (const std::string& name : names)
        unsetenv(name.c_str());
#endif
    return names;
}

} // namespace pg

#include "pg_conninfo.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <sys/socket.h>
#include <sys/types.h>
#endif
#if defined(__GLIBC__)
#include <libintl.h>
#endif

namespace pg::detail {
namespace {

// A path that can never name a file: /dev/null is not a directory. libpq treats a
// certificate, key, CRL or password file it cannot stat as absent.
constexpr const char* kNoFile = "/dev/null/vorn-no-file";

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

const std::vector<std::pair<std::string, std::string>>& keywordsLeftUnset() {
    static const std::vector<std::pair<std::string, std::string>> unset = {
        {"service", "setting it makes libpq look the name up in a service file"},
        {"requirepeer", "checked on Unix-domain sockets only; connections here are TCP"},
        {"sslpassword", "passphrase of a client key; no client key is ever loaded"},
        {"keepalives_idle", "TCP keep-alive timing; no value means the system's own"},
        {"keepalives_interval", "TCP keep-alive timing; no value means the system's own"},
        {"keepalives_count", "TCP keep-alive timing; no value means the system's own"},
    };
    return unset;
}

Keywords connectKeywords(const ConnectSettings& s) {
    Keywords all = {
        {"host", s.host},
        {"hostaddr", s.hostaddr},
        {"port", std::to_string(s.port)},
        {"dbname", s.database},
        {"user", s.user},
        {"password", s.password},
        {"passfile", kNoFile},
        {"channel_binding", "prefer"},
        {"connect_timeout", std::to_string(s.connectTimeout)},
        {"client_encoding", "UTF8"},
        {"options", " "},
        {"application_name", s.applicationName},
        {"fallback_application_name", s.applicationName},
        {"keepalives", "1"},
        {"tcp_user_timeout", "0"},
        {"sslmode", sslModeKeyword(s.sslMode)},
        {"sslcompression", "0"},
        {"sslcert", kNoFile},
        {"sslkey", kNoFile},
        {"sslrootcert", kNoFile},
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
        if (translated != text && !translated.empty() &&
            message.find(translated) != std::string::npos)
            return true;
#endif
    }
    return false;
}

} // namespace pg::detail

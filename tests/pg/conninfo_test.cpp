// What the layer hands to libpq when it connects, checked without a server.
#include "pg_conninfo.h"
#include "pgtest.h"
#include "portable.h"
#include "thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Builds one baseline with every field shown here set to a non-empty value and no root
// certificate, so each test starts from the same settings; a test that pins an authority adds
// rootCertFile to its own copy.
pg::detail::ConnectSettings settings() {
    pg::detail::ConnectSettings s;
    s.host = "db.example";
    s.hostaddr = "192.0.2.7";
    s.port = 5433;
    s.database = "nyx1";
    s.user = "nyx";
    s.password = "secret";
    s.sslMode = pg::SslMode::Prefer;
    s.connectTimeout = 15;
    s.applicationName = "conNyx";
    return s;
}

// Scans the pairs in order and returns the first match; "<unset>" marks a missing keyword, so a
// keyword given with an empty value still counts as given here and is caught by the emptiness
// check further down.
std::string valueOf(const pg::detail::Keywords& kw, const std::string& key) {
    for (const auto& [k, v] : kw)
        if (k == key)
            return v;
    return "<unset>";
}

// libpq falls back on the environment, a service file or its compiled default for every
// keyword it is not given; a libpq that grows a keyword must be looked at here.
TEST(ConnectKeywords, EveryLibpqKeywordIsGivenOrDeliberatelyLeftOut) {
    const auto kw = pg::detail::connectKeywords(settings());
    const auto& unset = pg::detail::keywordsLeftUnset();
    // Every keyword in libpq's own list must be either handed over or named in keywordsLeftUnset,
    // so a keyword that a newer libpq adds makes this test fail instead of silently falling back.
    for (const std::string& key : pg::detail::libpqKeywords()) {
        bool given = valueOf(kw, key) != "<unset>";
        bool excused =
            std::any_of(unset.begin(), unset.end(), [&](const auto& u) { return u.first == key; });
        // The != of two bools works as an exclusive or: a keyword that is both given and excused
        // fails, and so does one that is neither.
        EXPECT_TRUE(given != excused) << key << (given ? " is given and excused" : " is unset");
    }
    // A given but empty value would pass the check above, so each value is checked for emptiness
    // on its own.
    for (const auto& [k, v] : kw)
        EXPECT_FALSE(v.empty()) << k << " would fall back on libpq's defaults";
}

// A dead peer is noticed within about a minute; a pinned authority means verify-full and
// channel binding; otherwise no root certificate and channel binding only when offered.
TEST(ConnectKeywords, KeepalivesAndTheTlsCheck) {
    // The settings are kept in s so the second half can add a root certificate to the same
    // baseline and see what that changes.
    auto s = settings();
    auto kw = pg::detail::connectKeywords(s);
    // With no root certificate: connect_timeout 15 and sslmode prefer come from settings(), while
    // no field set there carries the keepalive values; idle 30 s plus 3 probes 10 s apart gives 60
    // s, which matches tcp_user_timeout's 60000 ms.
    const std::pair<const char*, const char*> plain[] = {
        {"keepalives", "1"},
        {"keepalives_idle", "30"},
        {"keepalives_interval", "10"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "60000"},
        {"connect_timeout", "15"},
        {"sslmode", "prefer"},
        {"channel_binding", "prefer"},
        {"sslrootcert", "/dev/null/vorn-no-file"},
    };
    for (const auto& [key, value] : plain)
        EXPECT_EQ(valueOf(kw, key), value) << key;

    // Pinning a file switches three keywords at once: sslmode goes from the Prefer setting to
    // verify-full, sslrootcert becomes the path, and channel_binding becomes require.
    s.rootCertFile = "/tmp/vorn-ca.test";
    kw = pg::detail::connectKeywords(s);
    EXPECT_EQ(valueOf(kw, "sslmode"), "verify-full");
    EXPECT_EQ(valueOf(kw, "sslrootcert"), "/tmp/vorn-ca.test");
    EXPECT_EQ(valueOf(kw, "channel_binding"), "require");
    // verify-full checks the certificate against host, so host must keep the configured name even
    // though hostaddr is also set.
    EXPECT_EQ(valueOf(kw, "host"), "db.example") << "the name the certificate must carry";
}

// Every PG* variable goes, whatever it holds; nothing else does.
TEST(RemovePgEnvironment, RemovesEveryPgVariableAndNothingElse) {
    // clang-format off
    const std::vector<std::pair<std::string, std::string>> vars = {
        {"PGSERVICE", "nosuch"}, {"PGSERVICEFILE", "/nonexistent"}, {"PGSYSCONFDIR", "/nonexistent"},
        {"PGOPTIONS", "-c statement_timeout=1"}, {"PGTZ", "Nowhere/Else"},
        {"PGDATESTYLE", "nonsense"}, {"PGGEQO", "nonsense"}, {"PGHOST", "127.0.0.2"},
        {"PGPORT", "1"}, {"PGPASSWORD", "x"}, {"PGSSLMODE", "disable"}, {"PGCLIENTENCODING", "LATIN1"},
        {"PGAPPNAME", "intrus"}, {"PGFUTURE_SETTING", "anything"}, {"PG", "empty name after PG"},
#ifndef _WIN32
        {"PGEMPTY", ""}, // Windows' C runtime takes an empty value as removing the variable
#endif
    };
    // clang-format on
    for (const auto& [name, value] : vars)
        portable::setEnv(name, value);
    // Decoys: one holds PG only in the middle of its name, the other holds a full PG* name behind
    // a leading X, so only a test on the name's start keeps both.
    portable::setEnv("VORN_PG_KEEP", "kept");
    portable::setEnv("XPGHOST", "kept");

    // Each variable set above must be both gone from the environment and named in the returned
    // list, including the empty-named "PG" and an unknown PGFUTURE_SETTING.
    std::vector<std::string> removed = pg::removePgEnvironment();
    for (const auto& [name, value] : vars) {
        EXPECT_EQ(std::getenv(name.c_str()), nullptr) << name;
        EXPECT_NE(std::find(removed.begin(), removed.end(), name), removed.end()) << name;
    }
    for (const char* kept : {"VORN_PG_KEEP", "XPGHOST"})
        EXPECT_STREQ(std::getenv(kept), "kept") << kept;
    // A second call finds nothing, so the list names only variables that were really there.
    EXPECT_TRUE(pg::removePgEnvironment().empty()) << "nothing left to remove";
    portable::unsetEnv("VORN_PG_KEEP");
    portable::unsetEnv("XPGHOST");
}

// Numeric addresses come back as a single element unchanged; localhost may map to IPv4, IPv6 or
// both, so either loopback satisfies the check.
TEST(ResolveHost, GivesNumericAddresses) {
    EXPECT_EQ(pg::detail::resolveHost("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(pg::detail::resolveHost("::1"), std::vector<std::string>{"::1"});
    auto local = pg::detail::resolveHost("localhost");
    ASSERT_FALSE(local.empty());
    EXPECT_TRUE(std::find(local.begin(), local.end(), "127.0.0.1") != local.end() ||
                std::find(local.begin(), local.end(), "::1") != local.end());
    const std::string error =
        thrownMessage<pg::Error>([&] { pg::detail::resolveHost("no-such-host.invalid"); });
    // rfind(prefix, 0) == 0 is a starts-with test: only the opening of the message is fixed, and
    // the resolver's reason after the colon may vary.
    EXPECT_EQ(error.rfind("could not translate host name \"no-such-host.invalid\" to address: ", 0),
              0u)
        << error;
}

TEST(TlsRefusal, RecognisesLibpqsMessageOnly) {
    // Only the server's refusal of TLS when TLS is required counts as a refusal; a refused TCP
    // connection and a certificate failure do not, even though the last one mentions SSL.
    EXPECT_TRUE(pg::detail::isTlsRefusal("connection to server at \"127.0.0.1\", port 5432 "
                                         "failed: server does not support SSL, but SSL was "
                                         "required"));
    EXPECT_FALSE(pg::detail::isTlsRefusal("connection to server at \"127.0.0.1\", port 5432 "
                                          "failed: Connection refused"));
    EXPECT_FALSE(pg::detail::isTlsRefusal("SSL error: certificate verify failed"));
}

TEST(PgTestServer, ExplainsAMissingServer) {
    // The old value is copied into saved before unsetEnv, because the pointer getenv returned may
    // not survive a change to the variable.
    const char* old = std::getenv("VORN_PG_STATE");
    std::string saved = old ? old : "";
    portable::unsetEnv("VORN_PG_STATE");
    EXPECT_THROW(pgtest::server("tls"), std::runtime_error);
    // With the variable pointing at a folder that does not exist, the message must name the file
    // that was looked for, the folder followed by /tls.env.
    portable::setEnv("VORN_PG_STATE", "/nonexistent-vorn-state");
    try {
        pgtest::server("tls");
        ADD_FAILURE() << "no error for a missing state file";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-vorn-state/tls.env"), std::string::npos)
            << e.what();
    }
    // old is only tested for null here; the value to restore comes from saved.
    if (old)
        portable::setEnv("VORN_PG_STATE", saved);
    else
        portable::unsetEnv("VORN_PG_STATE");
}

} // namespace

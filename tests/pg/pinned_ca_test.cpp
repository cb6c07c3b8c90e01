// A connection with a pinned certificate authority talks only to a server whose
// certificate that authority issued for the configured name.
#include "pg_test_util.h"
#include "portable.h"
#include "utf8_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary folder of this test's own, as the temporary folder of the process (TMPDIR;
// TMP on Windows), so its files can be counted.
class PrivateTmp {
public:
#ifdef _WIN32
    static constexpr const char* kVariable = "TMP";
#else
    static constexpr const char* kVariable = "TMPDIR";
#endif
    explicit PrivateTmp(const std::string& prefix) : dir_(portable::makeTempDir(prefix)) {
        const char* old = std::getenv(kVariable);
        old_ = old ? old : "";
        portable::setEnv(kVariable, files::utf8Of(dir_));
    }
    ~PrivateTmp() {
        if (old_.empty())
            portable::unsetEnv(kVariable);
        else
            portable::setEnv(kVariable, old_);
        fs::remove_all(dir_);
    }
    int files() const {
        return static_cast<int>(std::distance(fs::directory_iterator(dir_), {}));
    }

private:
    fs::path dir_;
    std::string old_;
};

struct PinCase {
    const char* name;
    const char* server;   // "tls" or "plain"
    const char* host;     // as configured; the certificate names "localhost"
    bool ownCertificate;  // pin the server's own (self-signed) certificate, else an unrelated CA
    const char* expected; // "" to connect, else a part of the message
    // The temporary folder's name: most have a letter outside the Windows code pages, as
    // a profile folder such as C:\Users\Ștefan gives the temporary folder.
    const char* folder = "vorn-pin-Ștefan-";
};
void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class PinnedCa : public testing::TestWithParam<PinCase> {};

TEST_P(PinnedCa, ConnectsOnlyToTheCertifiedServer) {
    const PinCase& t = GetParam();
    const pgtest::Server s = pgtest::server(t.server);
    pgtest::ensureRole(s, pgtest::kUser, pgtest::kPassword);
    const std::string tlsCert = pgtest::server("tls").dataDir + "/server.crt";
    const std::string pem =
        readText(t.ownCertificate ? tlsCert : std::string(VORN_TEST_DATA "/unrelated-ca.pem"));
    ASSERT_NE(pem.find("BEGIN CERTIFICATE"), std::string::npos);
    const PrivateTmp tmp(t.folder);

    pg::Connection c(pgtest::uniqueName("pinned"));
    pgtest::pointAt(c, s, "postgres");
    c.setServer(t.host);
    c.setRootCertificate(pem);
    std::string message;
    try {
        c.exec("select 1", {});
    } catch (const pg::Error& e) {
        message = e.what();
    }
    if (std::string(t.expected).empty()) {
        EXPECT_EQ(message, "");
        EXPECT_TRUE(c.encrypted());
    } else {
        EXPECT_NE(message.find(t.expected), std::string::npos) << message;
        EXPECT_FALSE(c.connected());
    }
    EXPECT_EQ(tmp.files(), 0) << "the certificate's file is left behind";
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, PinnedCa, testing::Values(
    PinCase{"CertifiedName", "tls", "localhost", true, ""},
    PinCase{"CertifiedNameInAPlainFolder", "tls", "localhost", true, "", "vorn-pin-"},
    PinCase{"OtherName", "tls", "127.0.0.1", true, "does not match host name \"127.0.0.1\""},
    PinCase{"UnrelatedAuthority", "tls", "localhost", false, "certificate verify failed"},
    PinCase{"ServerWithoutTls", "plain", "localhost", true, "SSL connection is not allowed"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

} // namespace

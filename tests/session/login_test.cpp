// The login procedure against real servers: the directory on the TLS server, company
// databases on the TLS and the plain server.
#include "login.h"
#include "pgtest.h"
#include "vorn_config.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

// Root of the source tree, used to find the SQL scripts that build each test database.
const std::string kSource = VORN_SOURCE_DIR;

// Each test gets fresh databases: a directory on the TLS server, and company A on the plain server
// registered in it as "VORN" with hash type "HashSHA2". The directory query is built on conNyxMob,
// and dm starts with no session.
class LoginTest : public ::testing::Test {
protected:
    // Set up per test: a failure here fails the test (a failing SetUpTestSuite would
    // only mark the tests skipped).
    void SetUp() override {
        // The tls and plain pointers point at these two members, so every use of *tls or *plain
        // depends on these assignments coming first.
        tlsServer = pgtest::server("tls");
        plainServer = pgtest::server("plain");
        // The application's role is ensured on both servers before any database is created on
        // them.
        for (const auto* s : {tls, plain})
            pgtest::ensureRole(*s, vorn_config::dbUser(), vorn_config::dbPassword());
        directory = pgtest::createDatabase(*tls, {kSource + "/db/directory.sql"});
        companyA = makeCompany(*plain);
        // conNyxMob must target the directory before makeDirectoryQuery at the end, which builds
        // its query on this connection.
        dm.conNyxMob.setServer(tls->host);
        dm.conNyxMob.setPort(tls->port);
        dm.conNyxMob.setDatabase(directory);
        // addCompany writes into `directory`, so it must follow that database's creation.
        addCompany("VORN", *plain, companyA, "HashSHA2");
        dsNyxMobil = login::makeDirectoryQuery(dm.conNyxMob);
    }

    // A company database holding the user "ion" (password "parolă"), the application
    // "wvorn" granted to him as "contabil", and one eu row.
    std::string makeCompany(const pgtest::Server& s, const std::string& pw = "") {
        const std::string db =
            pgtest::createDatabase(s, {kSource + "/db/company.sql", kSource + "/db/invoices.sql"});
        // With pw empty, the stored password is sha256Hex("parolă"), which matches HashSHA2 logins
        // typed as "parolă". A non-empty pw is stored exactly as given, so other tests can store
        // plain text or a chosen digest.
        pgtest::exec(s, db,
                     "INSERT INTO emitent (emitent, operator_parola, eu_punct_lucru) VALUES "
                     "('ion', '" +
                         (pw.empty() ? login::sha256Hex("parolă") : pw) +
                         "', 'Punct 1');"
                         "INSERT INTO aplicatie_mob (aplicatie_mob, activ) VALUES ('wvorn', true);"
                         "INSERT INTO aplicatie_mob_emitent VALUES ('wvorn', 'ion', 'contabil');"
                         "INSERT INTO eu (eu, jas_ip) VALUES ('VORN', '10.1.1.1:8080');");
        return db;
    }

    // Inserts an m_firma row by column position: name, host, port, database, active flag, a fixed
    // false, then the hash type. The hash "NULL" becomes SQL NULL rather than a string. Values are
    // spliced in unquoted, so they must not contain an apostrophe.
    void addCompany(const std::string& name, const pgtest::Server& s, const std::string& db,
                    const std::string& hash, bool activ = true) {
        pgtest::exec(*tls, directory,
                     "INSERT INTO m_firma VALUES ('" + name + "', '" + s.host + "', " +
                         std::to_string(s.port) + ", '" + db + "', " + (activ ? "true" : "false") +
                         ", false, " + (hash == "NULL" ? "NULL" : "'" + hash + "'") + ")");
    }

    // Runs SQL on companyA on the plain server, the database behind the company "VORN".
    void exec(const std::string& sql) const { pgtest::exec(*plain, companyA, sql); }

    // Logs in with the fixture's dm and directory query. Title "wvorn" is the application granted
    // to "ion" by makeCompany.
    void login(const std::string& company, const std::string& user, const std::string& password,
               const std::string& title = "wvorn") {
        login::run(dm, *dsNyxMobil, {company, user, password, title});
    }

    // Returns the exception's message, or "(no error)" when the login succeeds, so comparing with
    // an expected message also catches an unexpected success.
    std::string failure(const std::string& company, const std::string& user,
                        const std::string& password, const std::string& title = "wvorn") {
        try {
            login(company, user, password, title);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no error)";
    }

    // tls and plain point into this same object; the fixture is never copied, so they stay valid.
    pgtest::Server tlsServer, plainServer;
    const pgtest::Server* tls = &tlsServer;
    const pgtest::Server* plain = &plainServer;
    std::string directory, companyA;
    // Holds the connections, the company queries and the gl* session values that login::run fills.
    TdmCon dm;
    std::unique_ptr<pg::Query> dsNyxMobil;
};

TEST_F(LoginTest, SuccessFillsTheSessionAndLeavesTheRightQueriesOpen) {
    const auto start = std::chrono::steady_clock::now();
    login("VORN", "ion", "parolă");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_EQ(dm.glNumeFirma, "VORN");
    EXPECT_EQ(dm.glUser, "ion");
    EXPECT_EQ(dm.glUserPass, "parolă");
    EXPECT_EQ(dm.glDataBase, companyA);
    EXPECT_EQ(dm.glUserRol, "contabil");
    EXPECT_EQ(dm.glEuPL, "Punct 1");
    EXPECT_EQ(dm.glJasIP, "10.1.1.1:8080");
    EXPECT_EQ(dm.glJasProtocol, "http");
    EXPECT_EQ(dm.glUserDocsPath, "");

    EXPECT_EQ(dm.conNyx.server(), plain->host);
    EXPECT_EQ(dm.conNyx.port(), plain->port);
    EXPECT_EQ(dm.conNyx.database(), companyA);
    // After login, the company connection is configured but left disconnected, while the directory
    // connection stays open.
    EXPECT_EQ(dm.conNyx.sslMode(), pg::SslMode::Prefer);
    EXPECT_FALSE(dm.conNyx.connected());
    EXPECT_TRUE(dm.conNyxMob.connected());

    EXPECT_TRUE(dm.dsEu.isOpen());
    EXPECT_TRUE(dm.dsAplicatieMobEmitent.isOpen());
    EXPECT_FALSE(dm.dsEmitent.isOpen());
    EXPECT_FALSE(dm.dsAplicatieMob.isOpen());
    EXPECT_FALSE(dsNyxMobil->isOpen());

    // One session on the directory, one per company query (4).
    EXPECT_EQ(dm.conNyxMob.sessionsOpened(), 1);
    // Each of the four company queries opened its own session on conNyx.
    EXPECT_EQ(dm.conNyx.sessionsOpened(), 4);
    std::cout << "[ figures  ] one login on loopback, directory over TLS: " << ms << " ms, "
              << dm.conNyxMob.sessionsOpened() + dm.conNyx.sessionsOpened() << " sessions\n";

    // A second login for the same company: equal targets, nothing disconnected,
    // dsEu refreshed rather than reopened.
    exec("UPDATE eu SET jas_ip = 'rapoarte.vorn.ro'");
    // Still one directory session after the second login, so conNyxMob was reused. The protocol
    // turning to "https" shows eu was read again after the UPDATE.
    login("VORN", "ion", "parolă");
    EXPECT_EQ(dm.conNyxMob.sessionsOpened(), 1);
    EXPECT_EQ(dm.glJasProtocol, "https");
}

TEST_F(LoginTest, EachCheckFailsWithItsMessage) {
    // The rows added here set up each failure: "oprita" is inactive, "alta" is active but not
    // granted to ion, and "oprita" is granted to ion anyway.
    exec("INSERT INTO aplicatie_mob VALUES ('oprita', NULL, false);"
         "INSERT INTO aplicatie_mob VALUES ('alta', NULL, true);"
         "INSERT INTO emitent (emitent, operator_parola) VALUES ('maria', 'x');"
         "INSERT INTO aplicatie_mob_emitent VALUES ('oprita', 'ion', 'r');");
    const std::string ok = "parolă";
    // clang-format off
    struct Case { const char* company; const char* user; std::string password; const char* title; const char* message; };
    // The company name must match exactly, including case and trailing blanks, and the user name
    // is case-sensitive. Each application failure has its own message: unknown, inactive, or not
    // granted to this user.
    const Case cases[] = {
        {"Vorn", "ion",  ok,        "wvorn",  "Companie inexistenta"},
        {"VORN ", "ion", ok,        "wvorn",  "Companie inexistenta"},
        {"",     "",     "",        "wvorn",  "Companie inexistenta"},
        {"VORN", "ion",  "parola",  "wvorn",  "User, Password eronate"},
        {"VORN", "Ion",  ok,        "wvorn",  "User, Password eronate"},
        {"VORN", "ion",  ok,        "nimic",  "Aplicatia nimic nu este disponibila"},
        {"VORN", "ion",  ok,        "oprita", "Aplicatia oprita nu este disponibila"},
        {"VORN", "ion",  ok,        "alta",   "Aplicatia alta nu este disponibila pentru user-ul ion"},
    };
    // clang-format on
    for (const Case& c : cases) {
        EXPECT_EQ(failure(c.company, c.user, c.password, c.title), c.message)
            << c.company << "/" << c.user << "/" << c.title;
        // The typed company is recorded even when a check fails, while glUser shows no session was
        // written.
        EXPECT_EQ(dm.glNumeFirma, c.company);
        EXPECT_EQ(dm.glUser, "") << "the session is written only after every check";
        EXPECT_FALSE(dm.dsEmitent.isOpen());
        EXPECT_FALSE(dm.dsAplicatieMob.isOpen());
        EXPECT_FALSE(dsNyxMobil->isOpen());
    }
}

TEST_F(LoginTest, PasswordFormFollowsPwHashTypeExactly) {
    EXPECT_EQ(login::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(login::passwordForm("x", "HashSHA2"), login::sha256Hex("x"));

    // clang-format off
    struct Case { const char* hashType; std::string stored; std::string typed; };
    // Only the exact string "HashSHA2" hashes the typed password before comparing. Lowercase,
    // other names, empty, and SQL NULL compare the typed text with the stored one as is.
    const Case cases[] = {
        {"HashSHA2", login::sha256Hex(""),  ""},          // the digest of no bytes
        {"hashsha2", "parolă",              "parolă"},    // compared as typed
        {"SHA2",     "parolă",              "parolă"},
        {"",         "parolă",              "parolă"},
        {"NULL",     "parolă",              "parolă"},
    };
    // clang-format on
    int n = 0;
    // Each case gets its own company database and an m_firma row Firma0, Firma1, …, so the stored
    // passwords never mix.
    for (const Case& c : cases) {
        const std::string name = "Firma" + std::to_string(n++);
        const std::string db = makeCompany(*plain, c.stored);
        addCompany(name, *plain, db, c.hashType);
        EXPECT_NO_THROW(login(name, "ion", c.typed)) << c.hashType;
        EXPECT_EQ(dm.glDataBase, db);
        // The digest itself, typed as a password, is not accepted under HashSHA2.
        if (std::string(c.hashType) == "HashSHA2") {
            // Under HashSHA2 the typed digest is hashed again, so it no longer equals the stored
            // value.
            EXPECT_EQ(failure(name, "ion", c.stored), "User, Password eronate");
        }
    }
}

// The application title is compared case-insensitively against 'VORN-Invoice'. A company whose
// active flag is false still logs in.
TEST_F(LoginTest, ApplicationNameFoldsCaseAndInactiveCompanyIsAccepted) {
    exec("INSERT INTO aplicatie_mob VALUES ('VORN-Invoice', NULL, true);"
         "INSERT INTO aplicatie_mob_emitent VALUES ('VORN-Invoice', 'ion', 'cli');");
    const std::string db = makeCompany(*plain);
    addCompany("Inactiva", *plain, db, "HashSHA2", false);
    EXPECT_NO_THROW(login("VORN", "ion", "parolă", "vorn-invoice"));
    EXPECT_EQ(dm.glUserRol, "cli");
    EXPECT_NO_THROW(login("Inactiva", "ion", "parolă"));
}

// Each case changes eu, then logs in again on the same fixture, so it also exercises repeated
// logins. An empty, NULL or missing jas_ip leaves glJasIP empty with "https".
TEST_F(LoginTest, ReportProtocolFromJasIp) {
    // clang-format off
    struct Case { const char* sql; const char* ip; const char* protocol; };
    const Case cases[] = {
        {"UPDATE eu SET jas_ip = 'srv:8080/jasperserver'", "srv:8080/jasperserver", "http"},
        {"UPDATE eu SET jas_ip = '10.0.0.1:18080'",        "10.0.0.1:18080",        "http"},
        {"UPDATE eu SET jas_ip = 'rapoarte.vorn.ro:8443'", "rapoarte.vorn.ro:8443", "https"},
        {"UPDATE eu SET jas_ip = ''",                      "",                      "https"},
        {"UPDATE eu SET jas_ip = NULL",                    "",                      "https"},
        {"DELETE FROM eu",                                 "",                      "https"},
    };
    // clang-format on
    for (const Case& c : cases) {
        exec(c.sql);
        login("VORN", "ion", "parolă");
        EXPECT_EQ(dm.glJasIP, c.ip) << c.sql;
        EXPECT_EQ(dm.glJasProtocol, c.protocol) << c.sql;
    }
}

// Company B lives on the TLS server, so switching to it must change the server and port as well as
// the database.
TEST_F(LoginTest, FailedAttemptThenAnotherCompanyRetargetsTheCompanyConnection) {
    const std::string companyB = makeCompany(*tls);
    addCompany("B", *tls, companyB, "HashSHA2");

    EXPECT_EQ(failure("VORN", "ion", "gresit"), "User, Password eronate");
    // The failed attempt got past the company lookup, so conNyx already targets companyA.
    EXPECT_EQ(dm.conNyx.database(), companyA) << "a found company stays the target";
    EXPECT_EQ(dm.glUser, "");

    login("B", "ion", "parolă");
    EXPECT_EQ(dm.conNyx.server(), tls->host);
    EXPECT_EQ(dm.conNyx.port(), tls->port);
    EXPECT_EQ(dm.conNyx.database(), companyB);
    EXPECT_EQ(dm.glDataBase, companyB);
    EXPECT_EQ(dm.glNumeFirma, "B");
}

// The directory is moved to the plain server, which refuses TLS. The lookup fails with the
// server's message and leaves conNyxMob disconnected.
TEST_F(LoginTest, DirectoryThatDeclinesTlsFailsTheLookup) {
    const std::string dir = pgtest::createDatabase(*plain, {kSource + "/db/directory.sql"});
    dm.conNyxMob.setServer(plain->host);
    dm.conNyxMob.setPort(plain->port);
    dm.conNyxMob.setDatabase(dir);
    EXPECT_EQ(failure("VORN", "ion", "parolă"), "SSL connection is not allowed");
    EXPECT_FALSE(dm.conNyxMob.connected());
    // The typed company is recorded before the directory lookup runs.
    EXPECT_EQ(dm.glNumeFirma, "VORN");
}

TEST_F(LoginTest, UnreachableCompanyServerGivesTheLayersMessage) {
    // Port 1 makes the company server unreachable. The layer's message, which names the host, is
    // passed through unchanged.
    pgtest::exec(*tls, directory, "UPDATE m_firma SET port = 1");
    const std::string message = failure("VORN", "ion", "parolă");
    EXPECT_NE(message.find("127.0.0.1"), std::string::npos) << message;
    EXPECT_FALSE(dsNyxMobil->isOpen()) << "the closing step ran";
}

} // namespace

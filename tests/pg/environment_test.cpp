// libpq's fallbacks (PG* environment variables, service files, password files, a root
// certificate in the home directory) must not steer a connection. Each case sets some of
// them; a plain libpq connection with the usual explicit keywords shows that they do
// change libpq's behaviour, and the layer's connection must see exactly what it asked for.
#include "pg_test_util.h"
#include "thrown.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    // Only the first set of a name records the old value, so setting a name twice still restores
    // what it held before the scope began.
    void set(const std::string& name, const std::string& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name.c_str());
            // nullopt records that the variable was absent, so the destructor removes it rather
            // than leaving it set to an empty string.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        portable::setEnv(name, value);
    }
    // Restoring in the destructor also runs when a test fails or throws, so one case's variables
    // never reach the next case.
    ~ScopedEnv() {
        for (const auto& [name, old] : saved_) {
            if (old)
                portable::setEnv(name, *old);
            else
                portable::unsetEnv(name);
        }
    }

private:
    // Maps each touched name to its value before the first set, or to nullopt if it was absent.
    std::map<std::string, std::optional<std::string>> saved_;
};

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is flushed and closed at the end of this statement, before the
    // permissions are narrowed.
    std::ofstream(path) << text;
    // Owner-only access matters because libpq ignores a password file that others may read, and
    // the password case would then pass for the wrong reason.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

struct EnvCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars; // {dir} is the temporary home
    // When this is false the control check against plain libpq is skipped, since nothing would
    // show there.
    bool libpqIsSteered; // whether a plain libpq connection notices these variables
};
// gtest prints a parameter through PrintTo; printing only the name keeps failure output readable.
void PrintTo(const EnvCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const std::vector<std::pair<std::string, std::string>> kBasics = {
    {"PGHOST", "127.0.0.2"}, {"PGPORT", "1"}, {"PGDATABASE", "vorn_nowhere"},
    {"PGUSER", "vorn_nobody"}, {"PGPASSWORD", "wrong"}, {"PGSSLMODE", "disable"},
    {"PGCONNECT_TIMEOUT", "1"}, {"PGCHANNELBINDING", "require"}, {"PGKRBSRVNAME", "vorn"},
    {"PGSSLSNI", "0"}, {"PGSSLCOMPRESSION", "1"}, {"PGSSLCRL", "{dir}/garbage.crt"},
    {"PGREQUIREPEER", "vorn_nobody"},
};
// Each of these also has a case of its own in kEnvCases that is marked as steering plain libpq,
// while kBasics forms a single case marked as not steering it.
const std::vector<std::pair<std::string, std::string>> kSteering = {
    {"PGHOSTADDR", "127.0.0.2"},
    {"PGOPTIONS", "-c search_path=vorn_env"},
    {"PGAPPNAME", "vorn_env"},
    {"PGCLIENTENCODING", "LATIN1"},
    {"PGTARGETSESSIONATTRS", "read-only"},
    {"PGGSSENCMODE", "require"},
    {"PGSSLROOTCERT", "{dir}/.postgresql/root.crt"},
    {"PGSSLCERT", "{dir}/garbage.crt"},
    {"PGSSLKEY", "{dir}/garbage.crt"},
    {"PGSSLMAXPROTOCOLVERSION", "TLSv1.1"},
    {"PGSERVICEFILE", "{dir}/pg_service.conf"},
    {"PGSERVICE", "vorn_env"},
};

// Adds to both tables the variables that send libpq to the temporary home for files: HOME,
// PGPASSFILE and PGSYSCONFDIR, the folders where SetUp writes .pgpass, the service files and
// .postgresql.
std::vector<std::pair<std::string, std::string>> everything() {
    auto all = kBasics;
    all.insert(all.end(), kSteering.begin(), kSteering.end());
    all.push_back({"HOME", "{dir}"});
    all.push_back({"PGPASSFILE", "{dir}/.pgpass"});
    all.push_back({"PGSYSCONFDIR", "{dir}"});
    return all;
}

// Each case is named by its first field; that name is also the test's name, so it may hold only
// letters, digits and underscores.
const EnvCase kEnvCases[] = {
    {"hostaddr",       {{"PGHOSTADDR", "127.0.0.2"}}, true},
    {"options",        {{"PGOPTIONS", "-c search_path=vorn_env"}}, true},
    {"appname",        {{"PGAPPNAME", "vorn_env"}}, true},
    {"client_encoding",{{"PGCLIENTENCODING", "LATIN1"}}, true},
    {"session_attrs",  {{"PGTARGETSESSIONATTRS", "read-only"}}, true},
    {"gssencmode",     {{"PGGSSENCMODE", "require"}}, true},
    {"root_cert",      {{"PGSSLROOTCERT", "{dir}/.postgresql/root.crt"}}, true},
    {"client_cert",    {{"PGSSLCERT", "{dir}/garbage.crt"}, {"PGSSLKEY", "{dir}/garbage.crt"}}, true},
    {"tls_version",    {{"PGSSLMAXPROTOCOLVERSION", "TLSv1.1"}}, true},
    {"service_file",   {{"PGSERVICEFILE", "{dir}/pg_service.conf"}, {"PGSERVICE", "vorn_env"}}, true},
    {"basics",         kBasics, false},
    {"everything",     everything(), true},
};
// clang-format on

class Environment : public testing::Test {
protected:
    // Creates a second role whose password is written to the .pgpass below, so a libpq that reads
    // the file can log in with it.
    void SetUp() override {
        server = pgtest::server("tls");
        pgtest::ensureRole(server, pgtest::kUser, pgtest::kPassword);
        pgtest::ensureRole(server, kEnvUser, kEnvPassword);
        dir = portable::makeTempDir("vorn-pgenv.");
        std::ifstream ca(VORN_TEST_DATA "/unrelated-ca.pem");
        std::string caText((std::istreambuf_iterator<char>(ca)), {});
        // An empty read means the authority file was not found, and the root_cert case would then
        // prove nothing.
        ASSERT_FALSE(caText.empty());
        // Every setting in the service differs from the test server, so a connection that reads it
        // ends up elsewhere or reports another application name or search path.
        const std::string service = "[vorn_env]\nhost=127.0.0.2\nport=1\ndbname=vorn_nowhere\n"
                                    "user=vorn_nobody\noptions=-c search_path=vorn_service\n"
                                    "application_name=vorn_service\nsslmode=disable\n";
        writeFile(dir / "garbage.crt", "not a certificate\n");
        writeFile(dir / "pg_service.conf", service);
        // Written under both names, so the service is found through PGSYSCONFDIR or PGSERVICEFILE
        // as well as through the home folder.
        writeFile(dir / ".pg_service.conf", service);
        // The *:*:*: prefix matches any host, port and database, so the file supplies the password
        // for kEnvUser wherever libpq connects.
        writeFile(dir / ".pgpass", "*:*:*:" + kEnvUser + ":" + kEnvPassword + "\n");
        writeFile(dir / ".postgresql" / "root.crt", caText);
        // Unusable client certificate and key files, so a libpq that picks them up from the home
        // folder fails to connect.
        writeFile(dir / ".postgresql" / "postgresql.crt", "not a certificate\n");
        writeFile(dir / ".postgresql" / "postgresql.key", "not a key\n");
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    void setAll(ScopedEnv& env, const std::vector<std::pair<std::string, std::string>>& vars) {
        // The pair is taken by value, so the shared tables keep their placeholders; the loop
        // searches again from the start after each replacement of the 5-character "{dir}", so with
        // the home at D, "{dir}/.pgpass" becomes D/.pgpass.
        for (auto [name, value] : vars) {
            for (size_t at; (at = value.find("{dir}")) != std::string::npos;)
                value.replace(at, 5, dir.string());
            env.set(name, value);
        }
    }

    // A libpq connection the way most programs make one: the obvious keywords, explicitly.
    std::string plainLibpq(const std::string& user, const std::string* password) {
        // The port text is held in a local because values stores c_str pointers that must stay
        // valid until PQconnectdbParams returns.
        const std::string port = std::to_string(server.port);
        std::vector<const char*> keys = {"host", "port", "dbname", "user", "sslmode"};
        std::vector<const char*> values = {server.host.c_str(), port.c_str(), "postgres",
                                           user.c_str(), "require"};
        if (password) {
            keys.push_back("password");
            values.push_back(password->c_str());
        }
        // PQconnectdbParams reads both arrays up to the null key, so the same null also ends
        // values; an expand_dbname of 0 keeps dbname from being parsed as a conninfo string.
        keys.push_back(nullptr);
        values.push_back(nullptr);
        std::unique_ptr<PGconn, decltype(&PQfinish)> c(
            PQconnectdbParams(keys.data(), values.data(), 0), &PQfinish);
        // Failures come back as text instead of throwing, so a steered connection that cannot
        // connect still differs from expected("").
        if (PQstatus(c.get()) != CONNECTION_OK)
            return std::string("failed: ") + PQerrorMessage(c.get());
        std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(c.get(), pgtest::kProbeSql),
                                                        &PQclear);
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK)
            return std::string("failed: ") + PQerrorMessage(c.get());
        auto col = [&](const char* name) {
            return std::string(PQgetvalue(r.get(), 0, PQfnumber(r.get(), name)));
        };
        // Uses the same format as Probe::summary, so the plain and layer results compare as
        // strings.
        return col("db") + "|" + col("usr") + "|" + col("port") + "|" +
               (col("ssl") == "t" ? "ssl" : "plain") + "|" + col("app") + "|" + col("enc") + "|" +
               col("sp");
    }

    // plainLibpq sets no application name, so expected("") is what an unsteered plain connection
    // reports.
    std::string expected(const std::string& app) const {
        return "postgres|" + pgtest::kUser + "|" + std::to_string(server.port) + "|ssl|" + app +
               "|UTF8|\"$user\", public";
    }

    static inline const std::string kEnvUser = "vorn_pg_env";
    static inline const std::string kEnvPassword = "env-secret";
    pgtest::Server server;
    fs::path dir;
};

class EnvironmentCases : public Environment, public testing::WithParamInterface<EnvCase> {};

TEST_P(EnvironmentCases, DoNotSteerTheConnection) {
    const EnvCase& t = GetParam();
    // A per-process name that must come back in the probe, which shows that neither PGAPPNAME nor
    // the service file replaced it.
    const std::string app = pgtest::uniqueName("env");
    ScopedEnv env;
    setAll(env, t.vars);

    // The control check: if plain libpq reported the unsteered result anyway, the case would not
    // be testing anything.
    if (t.libpqIsSteered) {
        // ... so the case really tests something:
        EXPECT_NE(plainLibpq(pgtest::kUser, &pgtest::kPassword), expected(""))
            << "libpq ignored it";
    }
    pg::Connection c(app);
    pgtest::pointAt(c, server, "postgres");
    // An exact match of the whole summary, so any variable that reached the layer would show as a
    // different database, user, port, TLS state, name, encoding or search path.
    EXPECT_EQ(pgtest::probe(c).summary(), expected(app));
}

INSTANTIATE_TEST_SUITE_P(Variables, EnvironmentCases, testing::ValuesIn(kEnvCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With no password of its own a connection must not borrow one from PGPASSWORD or a
// password file, although plain libpq would.
TEST_F(Environment, PasswordsAreNotTakenFromTheEnvironment) {
    // Three places libpq may take a password from: the variable, an explicit password file, and
    // .pgpass in the home folder.
    const std::vector<std::pair<std::string, std::string>> sources[] = {
        {{"PGPASSWORD", kEnvPassword}},
        {{"PGPASSFILE", "{dir}/.pgpass"}},
        {{"HOME", "{dir}"}},
    };
    for (const auto& vars : sources) {
        SCOPED_TRACE(vars.front().first);
        ScopedEnv env;
        setAll(env, vars);
        if (vars.front().first != "HOME") { // libpq 15 takes the home directory from passwd
            // Plain libpq without a password still logs in as kEnvUser, which proves the source is
            // read; rfind with 0 tests only the start.
            EXPECT_EQ(plainLibpq(kEnvUser, nullptr).rfind("postgres|" + kEnvUser + "|", 0), 0u);
        }

        // The layer's connection gets no password, so it must fail with libpq's own message and
        // stay disconnected.
        pg::Connection c(pgtest::uniqueName("nopass"));
        c.setServer(server.host);
        c.setPort(server.port);
        c.setDatabase("postgres");
        c.setUser(kEnvUser);
        const std::string error = thrownMessage<pg::Error>([&] { c.exec("select 1", {}); });
        EXPECT_NE(error.find("no password supplied"), std::string::npos) << error;
        EXPECT_FALSE(c.connected());
    }
}

} // namespace

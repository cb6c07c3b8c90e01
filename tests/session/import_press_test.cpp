// The import press against a real company database with the real import function.
#include "import_press.h"
#include "invoice.h"
#include "invoice_fixture.h"
#include "pgtest.h"
#include "regional.h"
#include "silent_server.h"
#include "visible_text.h"
#include "vorn_config.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

namespace {

struct OneLineCase {
    const char* message;
    const char* line;
};

// clang-format off
const OneLineCase kOneLine[] = {
    {"Factura refuzata",                         "Factura refuzata"},
    {"connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
     "\tIs the server running on that host and accepting TCP/IP connections?",
     "connection to server at \"127.0.0.1\", port 1 failed: Connection refused "
     "Is the server running on that host and accepting TCP/IP connections?"},
    {"linia 1\r\n\r\n\tlinia 2\rlinia 3",         "linia 1 linia 2 linia 3"},
    {"\n\tinceput si sfarsit\r\n",                 "inceput si sfarsit"},
    {"FATAL:  doua  blancuri raman\nSSL closed",  "FATAL:  doua  blancuri raman SSL closed"},
    {"\r\n\t",                                    ""},
    {"",                                           ""},
    // The other control characters are escaped, not turned into blanks.
    {"valoare \"1\x1B[2J\"\r\n\tlinia\x0B\x0C 2",   "valoare \"1\\x1B[2J\" linia\\x0B\\x0C 2"},
    {"NEL\xC2\x85LS\xE2\x80\xA8" "PS\xE2\x80\xA9",     "NEL\\x85LS\\u2028PS\\u2029"},
    {"C:\\facturi\\x.xlsx",                         "C:\\facturi\\x.xlsx"},
};
// clang-format on

TEST(ImportPressLine, EveryMessageIsOneLine) {
    for (const OneLineCase& c : kOneLine) {
        EXPECT_EQ(import_press::oneLine(c.message), c.line) << c.message;
        EXPECT_EQ(import_press::errorLine(c.message), std::string("EROARE - ") + c.line);
    }
}

struct EscapeCase {
    std::string text;
    const char* line; // Form::Line
    const char* cell; // Form::Cell
    const char* box;  // Form::Box
};

// clang-format off
const EscapeCase kEscape[] = {
    // C0 controls, DEL
    {"a\x1B[2Jb",             "a\\x1B[2Jb",        "a\\x1B[2Jb",        "a\\x1B[2Jb"},
    {std::string("\0\a\x1F\x7F", 4),
                              "\\x00\\x07\\x1F\\x7F", "\\x00\\x07\\x1F\\x7F", "\\x00\\x07\\x1F\\x7F"},
    {"1\t2\r3\n4",             "1\\x092\\x0D3\\x0A4", "1\\t2\\r3\\n4",       "1\t2\r3\n4"},
    // C1 controls as UTF-8, the first and last of them; U+00A0 after them is a letter
    {"\xC2\x80\xC2\x9B" "1m\xC2\x9F\xC2\xA0",
                              "\\x80\\x9B" "1m\\x9F\xC2\xA0", "\\x80\\x9B" "1m\\x9F\xC2\xA0",
                              "\\x80\\x9B" "1m\\x9F\xC2\xA0"},
    // bytes 0x80-0x9F outside a well-formed sequence: lone, after a cut sequence, in an
    // overlong form; other malformed bytes pass
    {"a\x85" "b",               "a\\x85" "b",         "a\\x85" "b",         "a\\x85" "b"},
    {"\xE2\x80" "a\xC0\x9B\xE0\x80\x9B\xED\xA0\x80",
                              "\xE2\\x80" "a\xC0\\x9B\xE0\\x80\\x9B\xED\xA0\\x80",
                              "\xE2\\x80" "a\xC0\\x9B\xE0\\x80\\x9B\xED\xA0\\x80",
                              "\xE2\\x80" "a\xC0\\x9B\xE0\\x80\\x9B\xED\xA0\\x80"},
    {"\xFF\xA0\xF8",            "\xFF\xA0\xF8",       "\xFF\xA0\xF8",       "\xFF\xA0\xF8"},
    // line separators and bidirectional controls; their neighbours U+2027, U+202F, U+2065,
    // U+206A are not escaped
    {"\xE2\x80\xA7\xE2\x80\xA8\xE2\x80\xAA\xE2\x80\xAE\xE2\x80\xAF",
                              "\xE2\x80\xA7\\u2028\\u202A\\u202E\xE2\x80\xAF",
                              "\xE2\x80\xA7\\u2028\\u202A\\u202E\xE2\x80\xAF",
                              "\xE2\x80\xA7\\u2028\\u202A\\u202E\xE2\x80\xAF"},
    {"\xE2\x81\xA5\xE2\x81\xA6\xE2\x81\xA9\xE2\x81\xAA",
                              "\xE2\x81\xA5\\u2066\\u2069\xE2\x81\xAA",
                              "\xE2\x81\xA5\\u2066\\u2069\xE2\x81\xAA",
                              "\xE2\x81\xA5\\u2066\\u2069\xE2\x81\xAA"},
    // Romanian letters and the rest of Unicode as they are
    {"Ștefan: ă â î ș ț Ă Â Î Ș Ț ş ţ € 😀",
                              "Ștefan: ă â î ș ț Ă Â Î Ș Ț ş ţ € 😀",
                              "Ștefan: ă â î ș ț Ă Â Î Ș Ț ş ţ € 😀",
                              "Ștefan: ă â î ș ț Ă Â Î Ș Ț ş ţ € 😀"},
    // Backslashes: in a cell always doubled; in a line only before what reads as an escape
    {"C:\\x64\\new\\ab\\",      "C:\\\\x64\\new\\ab\\", "C:\\\\x64\\\\new\\\\ab\\\\",
                              "C:\\\\x64\\new\\ab\\"},
    {"\\\\srv\\f\\xy",         "\\\\srv\\f\\xy",     "\\\\\\\\srv\\\\f\\\\xy",
                              "\\\\srv\\f\\xy"},
    {"\\x1B \\x1b \\u202e \\\\x41",
                              "\\\\x1B \\\\x1b \\\\u202e \\\\\\\\x41",
                              "\\\\x1B \\\\x1b \\\\u202e \\\\\\\\x41",
                              "\\\\x1B \\\\x1b \\\\u202e \\\\\\\\x41"},
    {"\\\x1B \\\\\x85 \\\t",  "\\\\\\x1B \\\\\\\\\\x85 \\\\\\x09",
                              "\\\\\\x1B \\\\\\\\\\x85 \\\\\\t", "\\\\\\x1B \\\\\\\\\\x85 \\\t"},
};
// clang-format on

TEST(VisibleText, EscapesWhatATerminalOrAWidgetWouldActOn) {
    using visible_text::Form;
    for (const EscapeCase& c : kEscape) {
        EXPECT_EQ(visible_text::escaped(c.text, Form::Line), c.line) << c.text;
        EXPECT_EQ(visible_text::escaped(c.text, Form::Cell), c.cell) << c.text;
        EXPECT_EQ(visible_text::escaped(c.text, Form::Box), c.box) << c.text;
    }
}

// No text can pass for another: every string of up to five pieces made of backslashes,
// the text of escapes, controls and a bidirectional control is written differently from
// every other, and nothing a terminal acts on is left in it.
TEST(VisibleText, NoTwoTextsAreWrittenAlike) {
    using visible_text::Form;
    const std::vector<std::string> pieces = {"\\", "x1B",  "x09", "u202E",
                                             "x",  "\x1B", "\t",  "\xE2\x80\xAE"};
    std::vector<std::string> texts = {""};
    for (std::size_t from = 0, length = 0; length < 5; ++length) {
        const std::size_t to = texts.size();
        for (std::size_t i = from; i < to; ++i)
            for (const std::string& p : pieces)
                texts.push_back(texts[i] + p);
        from = to;
    }
    for (const Form form : {Form::Line, Form::Cell, Form::Box}) {
        std::set<std::string> written;
        for (const std::string& t : texts) {
            const std::string out = visible_text::escaped(t, form);
            EXPECT_TRUE(written.insert(out).second) << "written twice: " << out;
            for (const unsigned char c : out)
                ASSERT_TRUE((c >= 0x20 && c < 0x7F) || (form == Form::Box && c == '\t')) << t;
            ASSERT_EQ(out.find("\xE2\x80\xAE"), std::string::npos) << t;
        }
    }
}

// In JSON text the same characters become JSON escapes, so the text is the same value.
TEST(VisibleText, JsonKeepsTheValue) {
    const std::string json = R"({"a":"\\x1B\u001b)"
                             "\x7F\xC2\x9B\xE2\x80\xAE\xE2\x80\xA8\x85ș\"}";
    EXPECT_EQ(visible_text::escaped(json, visible_text::Form::Json),
              R"({"a":"\\x1B\u001b\u007f\u009b\u202e\u2028\ufffdș"})");
}

const std::string kSource = VORN_SOURCE_DIR;
using xlsxtest::kRo;

// As the login leaves it: the company's server, TLS when offered, one session per call.
void point(TdmCon& d, const pgtest::Server& server, const std::string& db) {
    d.conNyx.setServer(server.host);
    d.conNyx.setPort(server.port);
    d.conNyx.setDatabase(db);
    d.conNyx.setSslMode(pg::SslMode::Prefer);
}

// SQL that replaces the import function by one of that language and body.
std::string importFunction(const std::string& language, const std::string& body) {
    return "CREATE OR REPLACE FUNCTION o_import_factCI_EL_Vorn(pemitent text, pjson text) "
           "RETURNS bigint LANGUAGE " +
           language + " AS $$ " + body + " $$";
}

class ImportPressTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = pgtest::server("tls");
        pgtest::ensureRole(server, vorn_config::dbUser(), vorn_config::dbPassword());
        db = pgtest::createDatabase(server,
                                    {kSource + "/db/company.sql", kSource + "/db/invoices.sql"});
        pgtest::exec(server, db,
                     "INSERT INTO emitent (emitent, operator_parola) VALUES ('ion', 'x')");
        point(dm, server, db);
        dm.glUser = "ion";
        function = import_press::makeImportFunction(dm.conNyx);
    }

    int invoices() const {
        return std::stoi(pgtest::value(server, db, "SELECT count(*) FROM factura_ci_el"));
    }

    std::string press(const invoicetest::Cells& cells) {
        const xlsx::Workbook wb = invoicetest::workbook(cells);
        return import_press::press(dm, *function, wb.sheet(0), kRo);
    }

    pgtest::Server server;
    std::string db;
    TdmCon dm;
    std::unique_ptr<pg::Query> function;
};

TEST_F(ImportPressTest, FailedCheckSendsNothing) {
    auto cells = invoicetest::validInvoice();
    cells.erase("G16");
    EXPECT_EQ(press(cells),
              "EROARE - Pe linia 16 din fisier, pe coloana G trebuie scris numarul facturii.");
    EXPECT_EQ(press({}), "EROARE - Factura nu contine codul fiscal VORN = RO7102846");
    EXPECT_EQ(dm.conNyx.sessionsOpened(), 0) << "no server session for a refused workbook";
    EXPECT_EQ(invoices(), 0);
}

TEST_F(ImportPressTest, SecondPressOfTheSameInvoiceIsRefusedAsDuplicate) {
    const auto cells = invoicetest::validInvoice();
    EXPECT_EQ(press(cells), "Factura s-a importat in NYX");
    EXPECT_EQ(press(cells),
              "EROARE - Factura VRN 100245 pentru clientul 123 a fost deja importata");
    EXPECT_EQ(dm.conNyx.sessionsOpened(), 2) << "the function was called twice";
    EXPECT_FALSE(dm.conNyx.connected());
    EXPECT_EQ(invoices(), 1);
    EXPECT_EQ(pgtest::value(server, db,
                            "SELECT emitent || '|' || data_emitere || '|' || val_fara_tva "
                            "FROM factura_ci_el JOIN factura_ci_el_poz ON factura_id = id"),
              "ion|27.11.2025|803.91");
}

TEST_F(ImportPressTest, ServerMessageReachesTheLogUnchangedOnOneLine) {
    pgtest::exec(server, db,
                 importFunction("plpgsql", "BEGIN RAISE EXCEPTION 'Clientul nu există în baza de "
                                           "date' USING HINT = 'verificați', DETAIL = 'detaliu'; "
                                           "END"));
    EXPECT_EQ(press(invoicetest::validInvoice()), "EROARE - Clientul nu există în baza de date");

    // A message with line breaks and tabs of its own, raised from a nested function, so
    // that the error also carries a CONTEXT: still one line.
    pgtest::exec(server, db,
                 "CREATE FUNCTION refuza() RETURNS void LANGUAGE plpgsql AS $$ BEGIN "
                 "RAISE EXCEPTION E'Factura refuzata:\\n\\tlinia 3\\r\\nlinia 4'; END $$;" +
                     importFunction("plpgsql", "BEGIN PERFORM refuza(); RETURN 0; END"));
    EXPECT_EQ(press(invoicetest::validInvoice()), "EROARE - Factura refuzata: linia 3 linia 4");
}

// The import function quotes a value (the user name) in its message: the control characters
// in it (a clipboard write, a clear screen, a C1 CSI) reach the log escaped.
TEST_F(ImportPressTest, ServerMessageQuotingControlCharactersIsEscaped) {
    // The invoice's own members may hold no control character; the user name the server
    // quotes when it does not know it may.
    dm.glUser = "x\x1b]52;c;aGk=\x07\x1b[2J\xC2\x9B";
    EXPECT_EQ(press(invoicetest::validInvoice()),
              "EROARE - User-ul x\\x1B]52;c;aGk=\\x07\\x1B[2J\\x9B nu exista");
    EXPECT_EQ(invoices(), 0);
}

TEST_F(ImportPressTest, UnknownUserAndStoppedServer) {
    dm.glUser = "necunoscut";
    EXPECT_EQ(press(invoicetest::validInvoice()), "EROARE - User-ul necunoscut nu exista");

    pgtest::PrivateServer gone(false);
    dm.conNyx.setServer(gone.server().host);
    dm.conNyx.setPort(gone.server().port);
    gone.stop();
    EXPECT_EQ(press(invoicetest::validInvoice()),
              "EROARE - connection to server at \"127.0.0.1\", port " +
                  std::to_string(gone.server().port) + " failed: " + pgtest::kConnectionRefused +
                  " Is the server running on that host and accepting TCP/IP connections?");
}

struct BrokenCase {
    const char* name;
    bool stopServer; // else the session is terminated from another one
    const char* line;
};
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}

class ImportPressBroken : public testing::TestWithParam<BrokenCase> {};

// The link breaks while the import function runs: libpq's text, on one line.
TEST_P(ImportPressBroken, MidPressWritesOneLine) {
    const BrokenCase& c = GetParam();
    pgtest::PrivateServer server(false);
    const pgtest::Server& s = server.server();
    pgtest::ensureRole(s, vorn_config::dbUser(), vorn_config::dbPassword());
    const std::string db =
        pgtest::createDatabase(s, {kSource + "/db/company.sql", kSource + "/db/invoices.sql"});
    pgtest::exec(s, db,
                 "INSERT INTO emitent (emitent, operator_parola) VALUES ('ion', 'x');" +
                     importFunction("sql", "SELECT 0 FROM pg_sleep(60)"));
    TdmCon dm;
    point(dm, s, db);
    const std::string app = std::string("press-") + c.name;
    dm.conNyx.setApplicationName(app);
    dm.glUser = "ion";
    const auto function = import_press::makeImportFunction(dm.conNyx);
    const xlsx::Workbook wb = invoicetest::workbook(invoicetest::validInvoice());

    std::string line;
    {
        pgtest::WhenBusy breaker(s, app, [&] {
            if (c.stopServer)
                server.stop();
            else
                pgtest::value(s, "postgres",
                              "select pg_terminate_backend(pid) from pg_stat_activity "
                              "where application_name = $1",
                              {app});
        });
        line = import_press::press(dm, *function, wb.sheet(0), kRo);
    }
    EXPECT_EQ(line, c.line);
    EXPECT_FALSE(dm.conNyx.connected());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Link, ImportPressBroken, testing::Values(
    BrokenCase{"ServerStopped", true,
               "EROARE - server closed the connection unexpectedly This probably means the server "
               "terminated abnormally before or while processing the request."},
    BrokenCase{"SessionTerminated", false,
               "EROARE - FATAL:  terminating connection due to administrator command "
               "CONTEXT:  SQL function \"o_import_factci_el_vorn\" statement 1 "
               "server closed the connection unexpectedly This probably means the server "
               "terminated abnormally before or while processing the request."}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A press whose statement gets no answer ends after the answer time-out with one line
// saying so, and nothing is recorded: the server is held up by another session that is
// importing the same invoice, or is a server that never answers at all.
TEST_F(ImportPressTest, UnansweredStatementIsCancelledWithOneLine) {
    EXPECT_EQ(dm.conNyx.answerTimeout(), vorn_config::answerTimeout());
    EXPECT_EQ(vorn_config::answerTimeout(), 120) << "the build's setting";
    dm.conNyx.setAnswerTimeout(2);
    const auto timed = [&](double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        std::string line = press(invoicetest::validInvoice());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return line;
    };
    const std::string expected =
        "EROARE - Serverul bazei de date nu a raspuns in 2 s; comanda a fost anulata";

    // Another session holds the invoice: recorded, not committed.
    TdmCon other;
    point(other, server, db);
    pg::Connection& holder = other.conNyx;
    holder.setDisconnectedMode(false);
    holder.exec("BEGIN", {});
    const xlsx::Workbook wb = invoicetest::workbook(invoicetest::validInvoice());
    holder.exec("SELECT o_import_factCI_EL_Vorn($1, $2)",
                {std::string("ion"), invoice::readDocument(wb.sheet(0), kRo)});
    double busy = 0;
    EXPECT_EQ(timed(busy), expected);
    EXPECT_GE(busy, 2.0);
    EXPECT_LT(busy, 4.0);
    std::printf("[ figure ] press cancelled on a busy server after %.2f s\n", busy);
    holder.exec("ROLLBACK", {});
    EXPECT_EQ(invoices(), 0);

    pgtest::SilentServer silent;
    dm.conNyx.setServer("127.0.0.1");
    dm.conNyx.setPort(silent.port());
    double unanswered = 0;
    EXPECT_EQ(timed(unanswered), expected);
    EXPECT_GE(unanswered, 7.0); // the time-out and the cancel's grace
    EXPECT_LT(unanswered, 10.0);
    std::printf("[ figure ] press given up on a silent server after %.2f s\n", unanswered);
    EXPECT_EQ(silent.statementsSeen(), 1);
    EXPECT_EQ(silent.cancelRequests(), 1);
    EXPECT_EQ(invoices(), 0);
}

TEST_F(ImportPressTest, ClientsImportingAtOnceRecordEachInvoiceOnce) {
    constexpr int kClients = 4;
    std::vector<std::string> lines(2 * kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            TdmCon mine;
            point(mine, server, db);
            mine.glUser = "ion";
            const auto fn = import_press::makeImportFunction(mine.conNyx);
            // Each client imports its own invoice, and all of them the same shared one.
            const xlsx::Workbook own =
                invoicetest::workbook(invoicetest::validInvoice(std::to_string(500 + i)));
            const xlsx::Workbook same = invoicetest::workbook(invoicetest::validInvoice("999"));
            lines[2 * i] = import_press::press(mine, *fn, own.sheet(0), kRo);
            lines[2 * i + 1] = import_press::press(mine, *fn, same.sheet(0), kRo);
        });
    }
    for (auto& t : threads)
        t.join();
    int shared = 0;
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(lines[2 * i], "Factura s-a importat in NYX");
        shared += lines[2 * i + 1] == "Factura s-a importat in NYX";
        if (lines[2 * i + 1] != "Factura s-a importat in NYX") {
            EXPECT_EQ(lines[2 * i + 1],
                      "EROARE - Factura VRN 999 pentru clientul 123 a fost deja importata");
        }
    }
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(invoices(), kClients + 1);
}

} // namespace

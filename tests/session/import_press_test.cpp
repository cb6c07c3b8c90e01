// The import press against a real company database with the real import function.
#include "import_press.h"
#include "invoice_fixture.h"
#include "pgtest.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

const std::string kSource = VORN_SOURCE_DIR;
const xlsx::Regional kRo{",", "dd.MM.yyyy", "HH:mm:ss"};

class ImportPressTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = pgtest::server("tls");
        pgtest::ensureRole(server, vorn_config::dbUser(), vorn_config::dbPassword());
        db = pgtest::createDatabase(server, {kSource + "/db/company.sql"});
        pgtest::exec(server, db,
                     "INSERT INTO emitent (emitent, operator_parola) VALUES ('ion', 'x')");
        point(dm);
        dm.glUser = "ion";
        function = import_press::makeImportFunction(dm.conNyx);
    }

    // As the login leaves it: the company's server, TLS when offered, one session per call.
    void point(TdmCon& d) const {
        d.conNyx.setServer(server.host);
        d.conNyx.setPort(server.port);
        d.conNyx.setDatabase(db);
        d.conNyx.setSslMode(pg::SslMode::Prefer);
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

TEST_F(ImportPressTest, ServerMessageReachesTheLogUnchanged) {
    pgtest::exec(server, db,
                 "CREATE OR REPLACE FUNCTION o_import_factCI_EL_Vorn(pemitent text, pjson text) "
                 "RETURNS bigint LANGUAGE plpgsql AS $$ BEGIN "
                 "RAISE EXCEPTION 'Clientul nu există în baza de date' USING HINT = 'verificați', "
                 "DETAIL = 'detaliu'; END $$");
    EXPECT_EQ(press(invoicetest::validInvoice()), "EROARE - Clientul nu există în baza de date");
}

TEST_F(ImportPressTest, UnknownUserAndStoppedServer) {
    dm.glUser = "necunoscut";
    EXPECT_EQ(press(invoicetest::validInvoice()), "EROARE - User-ul necunoscut nu exista");

    pgtest::PrivateServer gone(false);
    dm.conNyx.setServer(gone.server().host);
    dm.conNyx.setPort(gone.server().port);
    gone.stop();
    const std::string line = press(invoicetest::validInvoice());
    EXPECT_EQ(line.rfind("EROARE - ", 0), 0u) << line;
    EXPECT_NE(line.find(std::to_string(gone.server().port)), std::string::npos) << line;
}

TEST_F(ImportPressTest, ClientsImportingAtOnceRecordEachInvoiceOnce) {
    constexpr int kClients = 4;
    std::vector<std::string> lines(2 * kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            TdmCon mine;
            point(mine);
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

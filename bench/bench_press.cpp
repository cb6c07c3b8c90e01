// One press of the import button on a loaded 2,000-line invoice (read the cells, build
// the document, call the import function on a fresh TLS session), beside the floor: a
// bare libpq connect + execute of the same statement with the same document. Also the
// whole check of the workbook file beside its load alone.
//
// Starts its own PostgreSQL server with TLS (scripts/pg-local), so it needs nothing running:
//   cmake --build build --target bench_press && build/bench/bench_press
#include "import_press.h"
#include "invoice.h"
#include "invoice_fixture.h"
#include "pgtest.h"
#include "regional.h"
#include "vorn_config.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

// Number of generated rows, reported as BM_Press's lines counter.
constexpr int kLines = 2000;
using xlsxtest::kRo;

invoicetest::Cells bigInvoice() {
    using namespace xlsxtest;
    invoicetest::Cells cells = invoicetest::validInvoice();
    for (int i = 0; i < kLines; ++i) {
        const std::string r = std::to_string(26 + i);
        cells["A" + r] = number(i + 1);
        cells["B" + r] = text("Energie activa, zona " + std::to_string(i % 40));
        cells["H" + r] = text("kWh");
        cells["I" + r] = number(1234.5 + i, "#,##0.00");
        cells["J" + r] = number(0.6512);
        cells["K" + r] = number(803.91 + i);
        cells["L" + r] = number(152.74);
    }
    return cells;
}

// The server, the company database and the loaded workbook, shared by the benchmarks.
struct World {
    pgtest::PrivateServer server{true};
    std::string db;
    std::string path;
    xlsx::Workbook workbook = xlsx::Workbook::blank();
    std::string document;

    // The workbook is written to disk and then loaded back, so the press reads a workbook parsed
    // from a real file, the same file that BM_Check and BM_Floor_LoadOnly reload on each
    // iteration.
    World() {
        const auto& s = server.server();
        pgtest::ensureRole(s, vorn_config::dbUser(), vorn_config::dbPassword());
        db = pgtest::createDatabase(s, {std::string(VORN_SOURCE_DIR) + "/db/company.sql",
                                        std::string(VORN_SOURCE_DIR) + "/db/invoices.sql"});
        // The name ion matches the glUser that BM_Press sets and the first parameter the libpq
        // floor sends.
        pgtest::exec(s, db, "INSERT INTO emitent (emitent, operator_parola) VALUES ('ion', 'x')");
        path = (std::filesystem::temp_directory_path() / "vorn-bench-factura.xlsx").string();
        xlsxtest::writeFile(path, invoicetest::workbookBytes(bigInvoice()));
        workbook = xlsx::Workbook::load(path);
        document = invoice::readDocument(workbook.sheet(0), kRo);
    }
    ~World() { std::filesystem::remove(path); }

    // Empties both invoice tables, so each iteration imports the same invoice into empty tables
    // rather than next to the previous iteration's rows; both callers run it with timing paused,
    // which keeps it out of the measured time.
    void forgetInvoices() const {
        pgtest::exec(server.server(), db, "TRUNCATE factura_ci_el, factura_ci_el_poz");
    }
};

// A function-local static is constructed on its first call, so the server is started only when a
// benchmark first needs it.
World& world() {
    static World w;
    return w;
}

// The connection goes to the private server with sslmode prefer, the same mode the libpq floor
// passes.
void BM_Press(benchmark::State& state) {
    World& w = world();
    TdmCon dm;
    dm.conNyx.setServer(w.server.server().host);
    dm.conNyx.setPort(w.server.server().port);
    dm.conNyx.setDatabase(w.db);
    dm.conNyx.setSslMode(pg::SslMode::Prefer);
    dm.glUser = "ion";
    // Made once, before the loop, so building the import function stays out of the timed part.
    const auto fn = import_press::makeImportFunction(dm.conNyx);
    for (auto _ : state) {
        state.PauseTiming();
        w.forgetInvoices();
        state.ResumeTiming();
        // Any returned line other than kSuccess marks the benchmark as failed, with that line as
        // its message.
        const std::string line = import_press::press(dm, *fn, w.workbook.sheet(0), kRo);
        if (line != import_press::kSuccess)
            state.SkipWithError(line.c_str());
    }
    state.counters["lines"] = kLines;
    state.counters["document_bytes"] = double(w.document.size());
}

// Connects anew on each iteration with the same host, database, credentials and sslmode, so the
// connection setup is timed together with the statement, as in the press.
void BM_Floor_LibpqConnectExecute(benchmark::State& state) {
    World& w = world();
    const auto& s = w.server.server();
    const std::string port = std::to_string(s.port);
    const std::string user = vorn_config::dbUser(), password = vorn_config::dbPassword();
    const char* keys[] = {"host",     "port",    "dbname",          "user",
                          "password", "sslmode", "client_encoding", nullptr};
    const char* values[] = {s.host.c_str(),   port.c_str(), w.db.c_str(), user.c_str(),
                            password.c_str(), "prefer",     "UTF8",       nullptr};
    // The same two values the press imports: the user, then the document that World read from the
    // workbook.
    const char* params[] = {"ion", w.document.c_str()};
    for (auto _ : state) {
        state.PauseTiming();
        w.forgetInvoices();
        state.ResumeTiming();
        PGconn* c = PQconnectdbParams(keys, values, 0);
        if (PQstatus(c) != CONNECTION_OK)
            state.SkipWithError(PQerrorMessage(c));
        // With null types, lengths and formats, libpq sends both parameters as text and the server
        // infers their types; result format 0 asks for text results.
        PGresult* r = PQexecParams(c, "SELECT * FROM o_import_factCI_EL_Vorn($1, $2)", 2, nullptr,
                                   params, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK)
            state.SkipWithError(PQresultErrorMessage(r));
        PQclear(r);
        PQfinish(c);
    }
}

// The whole check: each iteration tests the file name's extension, reloads the file, requires the
// sheet and reads the document.
void BM_Check(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        invoice::requireXlsxExtension(w.path);
        const xlsx::Workbook wb = xlsx::Workbook::load(w.path);
        invoice::requireFacturaSheet(wb);
        benchmark::DoNotOptimize(invoice::readDocument(wb.sheet(0), kRo));
    }
}

// Only the load; its time subtracted from BM_Check's gives the cost of the checks and of
// readDocument.
void BM_Floor_LoadOnly(benchmark::State& state) {
    World& w = world();
    for (auto _ : state)
        benchmark::DoNotOptimize(xlsx::Workbook::load(w.path));
}

} // namespace

// Both database benchmarks run for at least three seconds each; the floor is registered first, so
// it runs before the press.
BENCHMARK(BM_Floor_LibpqConnectExecute)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Press)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_Floor_LoadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

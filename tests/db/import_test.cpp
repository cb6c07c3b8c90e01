// o_import_factCI_EL_Vorn (db/company.sql) on a real server, called as the client's
// database account: what it records, each refusal and its message, duplicates, and
// several clients importing at the same time.
#include "pgtest.h"
#include "u_dmCon.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Params = std::vector<std::optional<std::string>>;

const std::string kDbDir = VORN_SOURCE_DIR "/db/";
const char* const kClientStatement = "SELECT * FROM o_import_factCI_EL_Vorn(:pemitent, :pjson)";

Json line(const char* nrCrt, const char* articol, const char* um, const char* cantitate,
          const char* pretUnitar, const char* valFaraTva, const char* valTva) {
    return Json{{"nrCrt", nrCrt},         {"articol", articol},       {"um", um},
                {"cantitate", cantitate}, {"pretUnitar", pretUnitar}, {"valFaraTva", valFaraTva},
                {"valTva", valTva}};
}

// An invoice document as the client builds it: fifteen strings, then the lines.
Json invoice(const std::string& nrFact = "100", const std::string& cuiClient = "123456",
             const std::string& serieFact = "VRN") {
    return Json{
        {"cuiVorn", "7102846"},
        {"contIbanVorn", "RO49AAAA1B31007593840000"},
        {"bancaVorn", "Banca Transilvania"},
        {"cuiClient", cuiClient},
        {"client", "Client Ș\"A\\B\nSRL"},
        {"codClient", "CL-7"},
        {"pod", "RO005E123456789"},
        {"contIbanClient", "RO09BCYP0000001234567890"},
        {"bancaClient", "BCR"},
        {"nrContractPerioadaValabilitate", "12/2024, 01.01.2024-31.12.2024"},
        {"dataEmitere", "05.02.2024"},
        {"dataScadenta", "05.03.2024"},
        {"serieFact", serieFact},
        {"nrFact", nrFact},
        {"perioadaFact", "01.01.2024-31.01.2024"},
        {"poz", Json::array({line("1", "Energie activa", "kWh", "1234,5", "0,6", "740,7", "140,73"),
                             line("2", "Acciza", "MWh", "1.2345", "2.5", "3.09", "0.59")})}};
}

// The client's side of a call: its own connection as the client's database account,
// one server session per call, like the company connection after a login.
class Client {
public:
    Client(const pgtest::Server& srv, const std::string& db, bool disconnected = true) {
        con_.setServer(srv.host);
        con_.setPort(srv.port);
        con_.setDatabase(db);
        con_.setUser(vorn_config::dbUser());
        con_.setPassword(vorn_config::dbPassword());
        con_.setSslMode(pg::SslMode::Prefer);
        con_.setDisconnectedMode(disconnected);
    }

    // Imports a document and returns the new invoice's id; pg::Error carries the
    // server's message when the function refuses it.
    std::string import(const std::string& user, const std::optional<std::string>& doc) {
        return value("SELECT * FROM o_import_factCI_EL_Vorn($1, $2)", {user, doc});
    }

    // The first value of a statement's result ("" for none or null).
    std::string value(const std::string& sql, const Params& params = {}) {
        pg::Connection::Result res = con_.exec(sql, params);
        if (PQntuples(res.get()) == 0 || PQgetisnull(res.get(), 0, 0))
            return "";
        return PQgetvalue(res.get(), 0, 0);
    }

    pg::Connection& connection() { return con_; }

private:
    pg::Connection con_{"conNyx"};
};

// The message a call fails with, or "" when it succeeds.
std::string refusal(Client& client, const std::string& user,
                    const std::optional<std::string>& doc) {
    try {
        client.import(user, doc);
        return "";
    } catch (const pg::Error& e) {
        return e.what();
    }
}

class DbImport : public testing::Test {
protected:
    void SetUp() override {
        srv_ = pgtest::server("tls");
        pgtest::ensureRole(srv_, vorn_config::dbUser(), vorn_config::dbPassword());
        db_ = pgtest::createDatabase(srv_, {kDbDir + "company.sql", kDbDir + "demo-company.sql"});
    }

    std::string sql(const std::string& statement) { return pgtest::value(srv_, db_, statement); }
    // Invoices and lines recorded so far, as "invoices/lines".
    std::string recorded() {
        return sql("select (select count(*) from factura_ci_el) || '/' ||"
                   " (select count(*) from factura_ci_el_poz)");
    }

    pgtest::Server srv_;
    std::string db_;
};

TEST_F(DbImport, RecordsTheHeaderTheLinesAndTheDocument) {
    Client client(srv_, db_);
    const Json doc = invoice();
    const std::string id = client.import("demo", doc.dump());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(recorded(), "1/2");

    const std::string header = client.value(
        "select concat_ws('|', emitent, cui_vorn, cont_iban_vorn, banca_vorn, cui_client, client,"
        " cod_client, pod, cont_iban_client, banca_client, nr_contract_perioada_valabilitate,"
        " data_emitere, data_scadenta, serie_fact, nr_fact, perioada_fact, importat_de,"
        " importat_la > now() - interval '1 minute', document = $2::jsonb)"
        " from factura_ci_el where id = $1",
        {id, doc.dump()});
    std::string expected = "demo";
    for (const auto& [member, value] : doc.items())
        if (member != "poz")
            expected += "|" + value.get<std::string>();
    expected += "|" + vorn_config::dbUser() + "|t|t";
    EXPECT_EQ(header, expected);

    const std::string lines = client.value(
        "select string_agg(concat_ws('|', nr_linie, nr_crt, articol, um, cantitate, pret_unitar,"
        " val_fara_tva, val_tva), E'\\n' order by nr_linie)"
        " from factura_ci_el_poz where factura_id = $1",
        {id});
    EXPECT_EQ(lines, "1|1|Energie activa|kWh|1234.5|0.6|740.7|140.73\n"
                     "2|2|Acciza|MWh|1.2345|2.5|3.09|0.59");
}

// Amounts come in the importing user's regional form: either decimal separator, blanks
// around, a sign, an exponent; an empty amount is no amount.
TEST_F(DbImport, ParsesAmountsInEitherRegionalForm) {
    // clang-format off
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"1234,5", "1234.5"}, {"1234.5", "1234.5"}, {" 617,25 ", "617.25"}, {"-0,5", "-0.5"},
        {"+3", "3"}, {"1E-05", "0.00001"}, {"1,5e3", "1500"}, {",5", "0.5"}, {"5,", "5"},
        {"0", "0"}, {"", "NULL"}, {"   ", "NULL"},
    };
    // clang-format on
    Json doc = invoice();
    doc["poz"] = Json::array();
    std::string expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string nr = std::to_string(i + 1);
        doc["poz"].push_back(line(nr.c_str(), "Energie", "kWh", cases[i].first, cases[i].first,
                                  cases[i].first, cases[i].first));
        const std::string v = cases[i].second;
        expected += (i ? "\n" : "") + v + " " + v + " " + v + " " + v;
    }
    Client client(srv_, db_);
    const std::string id = client.import("demo", doc.dump());
    EXPECT_EQ(
        client.value("select string_agg(concat_ws(' ', coalesce(cantitate::text, 'NULL'),"
                     " coalesce(pret_unitar::text, 'NULL'), coalesce(val_fara_tva::text, 'NULL'),"
                     " coalesce(val_tva::text, 'NULL')), E'\\n' order by nr_linie)"
                     " from factura_ci_el_poz where factura_id = $1",
                     {id}),
        expected);
}

// The same series and number for the same client is one invoice, whoever sends it
// again and however the client's statement is run.
TEST_F(DbImport, RefusesAnInvoiceAlreadyImported) {
    TdmCon dm;
    dm.conNyx.setServer(srv_.host);
    dm.conNyx.setPort(srv_.port);
    dm.conNyx.setDatabase(db_);
    dm.conNyx.setSslMode(pg::SslMode::Prefer);
    pg::Query call("o_import_factCI_EL_Vorn", dm.conNyx, kClientStatement);
    call.setParam("pEmitent", "demo");
    call.setParam("pJson", invoice().dump());
    call.execute();
    EXPECT_EQ(recorded(), "1/2");
    try {
        call.execute();
        ADD_FAILURE() << "the same invoice was imported twice";
    } catch (const pg::Error& e) {
        EXPECT_STREQ(e.what(), "Factura VRN 100 pentru clientul 123456 a fost deja importata");
    }
    EXPECT_EQ(recorded(), "1/2");

    Client client(srv_, db_);
    // clang-format off
    const std::vector<std::pair<Json, const char*>> cases = {
        {invoice(" 100 ", "123456", " vrn"), "Factura vrn 100 pentru clientul 123456 a fost deja importata"},
        {invoice("100", " 123456", "VRN"), "Factura VRN 100 pentru clientul 123456 a fost deja importata"},
        {invoice("100", "654321", "VRN"), ""},
        {invoice("101", "123456", "VRN"), ""},
        {invoice("100", "123456", "VRX"), ""},
    };
    // clang-format on
    for (const auto& [doc, message] : cases)
        EXPECT_EQ(refusal(client, "demo", doc.dump()), message) << doc.dump();
    EXPECT_EQ(recorded(), "4/8");
}

// The caller's own objects cannot stand in for the function's tables: a session that
// puts temporary look-alikes first on its search_path neither adds a user nor catches
// the invoice.
TEST_F(DbImport, IgnoresTheCallersTemporaryTables) {
    Client client(srv_, db_, false);
    client.value("create temp table emitent (emitent varchar(100))");
    client.value("insert into emitent values ('ghost')");
    client.value("create temp table factura_ci_el (like public.factura_ci_el)");
    client.value("set search_path = pg_temp, public");
    EXPECT_EQ(refusal(client, "ghost", invoice().dump()), "User-ul ghost nu exista");
    EXPECT_EQ(refusal(client, "demo", invoice().dump()), "");
    EXPECT_EQ(recorded(), "1/2");
    EXPECT_EQ(client.value("select count(*) from pg_temp.factura_ci_el"), "0");
}

// Every member of the document is required, in the order the client writes them.
TEST_F(DbImport, NamesEachMissingMember) {
    Client client(srv_, db_);
    const Json valid = invoice();
    for (const auto& [member, value] : valid.items()) {
        Json doc = invoice();
        doc.erase(member);
        EXPECT_EQ(refusal(client, "demo", doc.dump()),
                  "Documentul factura nu contine campul " + member);
    }
    EXPECT_EQ(recorded(), "0/0");
}

struct Refusal {
    const char* name;
    const char* user;
    void (*change)(Json&); // applied to a valid document
    const char* raw;       // sent instead of the document when set
    bool nullDocument;
    const char* message;
};

// Printed as the case name, which then names the case in test listings.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class DbImportRefusal : public DbImport, public testing::WithParamInterface<Refusal> {};

// Each refusal has its message and leaves nothing behind.
TEST_P(DbImportRefusal, RaisesItsMessageAndRecordsNothing) {
    const Refusal& r = GetParam();
    Json doc = invoice();
    if (r.change)
        r.change(doc);
    std::optional<std::string> text = r.raw ? std::string(r.raw) : doc.dump();
    if (r.nullDocument)
        text.reset();
    Client client(srv_, db_);
    EXPECT_EQ(refusal(client, r.user, text), r.message);
    EXPECT_EQ(recorded(), "0/0");
}

void setAmount(Json& doc, int line, const char* member, const char* value) {
    doc["poz"][line][member] = value;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Document, DbImportRefusal, testing::Values(
    Refusal{"UnknownUser", "nimeni", nullptr, nullptr, false, "User-ul nimeni nu exista"},
    Refusal{"UserInOtherCase", "DEMO", nullptr, nullptr, false, "User-ul DEMO nu exista"},
    Refusal{"NotJson", "demo", nullptr, "{\"cuiVorn\":\"7102846\",", false, "Documentul factura nu este JSON valid"},
    Refusal{"NulCharacter", "demo", nullptr, "{\"cuiVorn\":\"\\u0000\"}", false, "Documentul factura nu este JSON valid"},
    Refusal{"NoDocument", "demo", nullptr, nullptr, true, "Documentul factura nu este JSON valid"},
    Refusal{"NotAnObject", "demo", nullptr, "[]", false, "Documentul factura nu este un obiect JSON"},
    Refusal{"MemberNotText", "demo", [](Json& d) { d["nrFact"] = 100; }, nullptr, false,
            "Campul nrFact din documentul factura nu este text"},
    Refusal{"MemberNull", "demo", [](Json& d) { d["client"] = nullptr; }, nullptr, false,
            "Campul client din documentul factura nu este text"},
    Refusal{"LinesNotAList", "demo", [](Json& d) { d["poz"] = Json::object(); }, nullptr, false,
            "Campul poz din documentul factura nu este o lista"},
    Refusal{"NoLines", "demo", [](Json& d) { d["poz"] = Json::array(); }, nullptr, false,
            "Factura VRN 100 nu contine nicio linie"},
    Refusal{"BlankNumber", "demo", [](Json& d) { d["nrFact"] = " "; }, nullptr, false,
            "Campul nrFact din documentul factura este gol"},
    Refusal{"EmptyClientCode", "demo", [](Json& d) { d["cuiClient"] = ""; }, nullptr, false,
            "Campul cuiClient din documentul factura este gol"},
    Refusal{"LineNotAnObject", "demo", [](Json& d) { d["poz"][1] = "2"; }, nullptr, false,
            "Linia 2 din documentul factura nu este un obiect JSON"},
    Refusal{"LineMissingMember", "demo", [](Json& d) { d["poz"][0].erase("valTva"); }, nullptr, false,
            "Linia 1 din documentul factura nu contine campul valTva"},
    Refusal{"LineMemberNotText", "demo", [](Json& d) { d["poz"][0]["cantitate"] = 3; }, nullptr, false,
            "Campul cantitate de pe linia 1 din documentul factura nu este text"},
    Refusal{"ThousandsSeparator", "demo", [](Json& d) { setAmount(d, 1, "valFaraTva", "1.234,5"); }, nullptr, false,
            "Pe linia 2 a facturii (nr. crt. 2), campul valFaraTva nu este un numar: \"1.234,5\""},
    Refusal{"BlankThousands", "demo", [](Json& d) { setAmount(d, 0, "cantitate", "1 234"); }, nullptr, false,
            "Pe linia 1 a facturii (nr. crt. 1), campul cantitate nu este un numar: \"1 234\""},
    Refusal{"TrailingLetters", "demo", [](Json& d) { setAmount(d, 0, "pretUnitar", "0,6 lei"); }, nullptr, false,
            "Pe linia 1 a facturii (nr. crt. 1), campul pretUnitar nu este un numar: \"0,6 lei\""},
    Refusal{"NotANumber", "demo", [](Json& d) { setAmount(d, 1, "valTva", "NaN"); }, nullptr, false,
            "Pe linia 2 a facturii (nr. crt. 2), campul valTva nu este un numar: \"NaN\""},
    Refusal{"TwoSigns", "demo", [](Json& d) { setAmount(d, 1, "valTva", "--1"); }, nullptr, false,
            "Pe linia 2 a facturii (nr. crt. 2), campul valTva nu este un numar: \"--1\""},
    Refusal{"ExponentOnly", "demo", [](Json& d) { setAmount(d, 1, "cantitate", "e5"); }, nullptr, false,
            "Pe linia 2 a facturii (nr. crt. 2), campul cantitate nu este un numar: \"e5\""},
    Refusal{"HugeExponent", "demo", [](Json& d) { setAmount(d, 1, "cantitate", "1e5000"); }, nullptr, false,
            "Pe linia 2 a facturii (nr. crt. 2), campul cantitate nu este un numar: \"1e5000\""},
    Refusal{"ErrorValue", "demo", [](Json& d) { setAmount(d, 0, "valFaraTva", "#N/A"); }, nullptr, false,
            "Pe linia 1 a facturii (nr. crt. 1), campul valFaraTva nu este un numar: \"#N/A\""}));
// clang-format on

// Four clients, each on its own connections, import different invoices at once: each
// invoice is recorded exactly once with its lines.
TEST_F(DbImport, ConcurrentClientsRecordEachInvoiceOnce) {
    constexpr int kClients = 4, kEach = 10;
    std::atomic<int> failures{0};
    std::latch start(kClients);
    std::vector<std::thread> threads;
    for (int t = 0; t < kClients; ++t)
        threads.emplace_back([&, t] {
            Client client(srv_, db_);
            start.arrive_and_wait();
            for (int i = 0; i < kEach; ++i)
                if (!refusal(client, "demo", invoice(std::to_string(t * 100 + i)).dump()).empty())
                    ++failures;
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(recorded(), "40/80");
    EXPECT_EQ(sql("select count(distinct nr_fact) from factura_ci_el"), "40");
}

// The same invoice sent by several clients at the same moment is recorded once; every
// other client is told it was already imported.
TEST_F(DbImport, SameInvoiceSentConcurrentlyIsRecordedOnce) {
    constexpr int kClients = 4, kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        const std::string doc = invoice(std::to_string(500 + round)).dump();
        std::vector<std::string> outcomes(kClients);
        std::latch start(kClients);
        std::vector<std::thread> threads;
        for (int t = 0; t < kClients; ++t)
            threads.emplace_back([&, t] {
                Client client(srv_, db_, false);
                client.value("select 1"); // connected before the start
                start.arrive_and_wait();
                outcomes[t] = refusal(client, "demo", doc);
            });
        for (std::thread& th : threads)
            th.join();
        int ok = 0;
        for (const std::string& o : outcomes) {
            if (o.empty())
                ++ok;
            else
                EXPECT_EQ(o, "Factura VRN " + std::to_string(500 + round) +
                                 " pentru clientul 123456 a fost deja importata");
        }
        EXPECT_EQ(ok, 1) << "round " << round;
    }
    EXPECT_EQ(recorded(), std::to_string(kRounds) + "/" + std::to_string(2 * kRounds));
}

// How the first client's transaction ends: "COMMIT" or "ROLLBACK".
struct TransactionEnd {
    const char* sql;
};
void PrintTo(const TransactionEnd& e, std::ostream* os) {
    *os << e.sql;
}

class DbImportRace : public DbImport, public testing::WithParamInterface<TransactionEnd> {};

// A second client importing an invoice that another client's transaction has recorded
// but not yet committed waits for it: a commit makes the second call a duplicate, a
// rollback lets it record the invoice.
TEST_P(DbImportRace, SecondImportWaitsForTheFirst) {
    const std::string end = GetParam().sql;
    const std::string doc = invoice().dump();
    Client first(srv_, db_, false);
    first.value("BEGIN");
    first.import("demo", doc);

    std::string outcome = "not finished";
    std::thread second([&] {
        Client client(srv_, db_);
        outcome = refusal(client, "demo", doc);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < deadline) {
        waiting = sql("select count(*) from pg_stat_activity where datname = current_database()"
                      " and wait_event_type = 'Lock'") == "1";
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    first.value(end);
    second.join();
    EXPECT_TRUE(waiting) << "the second import never waited for the first";
    EXPECT_EQ(outcome, end == "COMMIT"
                           ? "Factura VRN 100 pentru clientul 123456 a fost deja importata"
                           : "");
    EXPECT_EQ(recorded(), "1/2");
}

INSTANTIATE_TEST_SUITE_P(FirstEnds, DbImportRace,
                         testing::Values(TransactionEnd{"COMMIT"}, TransactionEnd{"ROLLBACK"}));

} // namespace

// o_import_factCI_EL_Vorn (db/invoices.sql) on a real server, called as the client's
// database account: what it records, each refusal and its message, duplicates, and
// several clients importing at the same time.
#include "pgtest.h"
#include "thrown.h"
#include "u_dmCon.h"
#include "vorn_config.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <latch>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;
using Params = std::vector<std::optional<std::string>>;

// The trailing slash lets script names be appended directly, as in kDbDir + "invoices.sql".
const std::string kDbDir = VORN_SOURCE_DIR "/db/";
// 56 << 20 is 56 × 1,048,576 = 58,720,256 bytes; the size-bound test pads a document to exactly
// this many bytes, and the oversized case sends one byte more.
constexpr std::size_t kMaxDocument = 56u << 20;
// Named parameters, bound by pg::Query::setParam in RefusesAnInvoiceAlreadyImported;
// Client::import sends the same call with positional $1, $2 instead.
const char* const kClientStatement = "SELECT * FROM o_import_factCI_EL_Vorn(:pemitent, :pjson)";

// ordered_json keeps the members in this insertion order, and dump() writes them in that order.
Json line(const char* nrCrt, const char* articol, const char* um, const char* cantitate,
          const char* pretUnitar, const char* valFaraTva, const char* valTva) {
    return Json{{"nrCrt", nrCrt},         {"articol", articol},       {"um", um},
                {"cantitate", cantitate}, {"pretUnitar", pretUnitar}, {"valFaraTva", valFaraTva},
                {"valTva", valTva}};
}

// An invoice document as the client builds it: fifteen strings, then the lines.
Json invoice(const std::string& nrFact = "100", const std::string& cuiClient = "123456",
             const std::string& serieFact = "VRN") {
    // Member order matters: the recording test builds its expected header by walking these members
    // in order, and NamesEachMissingMember removes them in order. The client name holds a Romanian
    // letter, a quote, a backslash and a line break, so JSON escaping and storage are both
    // exercised.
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
    // With disconnected left true, each call gets its own server session; tests that need BEGIN
    // and ROLLBACK across calls, temporary tables, or a backend pid that stays the same pass
    // false.
    Client(const pgtest::Server& srv, const std::string& db, bool disconnected = true) {
        con_.setServer(srv.host);
        con_.setPort(srv.port);
        con_.setDatabase(db);
        // The build-configured database account, the one whose privileges
        // TheClientsAccountCanOnlyReadTheLoginAndCallTheFunction lists.
        con_.setUser(vorn_config::dbUser());
        con_.setPassword(vorn_config::dbPassword());
        // Prefer uses TLS when the server offers it and falls back to a plain connection
        // otherwise.
        con_.setSslMode(pg::SslMode::Prefer);
        con_.setDisconnectedMode(disconnected);
    }

    // Imports a document and returns the new invoice's id; pg::Error carries the
    // server's message when the function refuses it.
    std::string import(const std::string& user, const std::optional<std::string>& doc) {
        // The function's first result column of the first row is the new invoice id; an empty
        // result gives "".
        return value("SELECT * FROM o_import_factCI_EL_Vorn($1, $2)", {user, doc});
    }

    // The first value of a statement's result ("" for none or null).
    std::string value(const std::string& sql, const Params& params = {}) {
        // A failing statement surfaces as pg::Error, which refusal turns into its message.
        pg::Connection::Result res = con_.exec(sql, params);
        // No rows and SQL NULL both become "", so callers cannot tell them apart; the tests only
        // compare non-null values.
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
    // Only pg::Error is turned into a message; any other exception leaves the test through gtest
    // as an error.
    try {
        client.import(user, doc);
        return "";
    } catch (const pg::Error& e) {
        return e.what();
    }
}

class DbImport : public testing::Test {
protected:
    // Each test gets a fresh server-side database built from the three scripts, so recorded()
    // starts at "0/0" every time. The client's role is ensured before the database is built.
    void SetUp() override {
        srv_ = pgtest::server("tls");
        pgtest::ensureRole(srv_, vorn_config::dbUser(), vorn_config::dbPassword());
        db_ = pgtest::createDatabase(
            srv_, {kDbDir + "company.sql", kDbDir + "invoices.sql", kDbDir + "demo-company.sql"});
    }

    // Reads through pgtest's own connection, not a Client, so checks can read invoice tables the
    // client's account is refused (see the privileges test).
    std::string sql(const std::string& statement, const std::vector<std::string>& params = {}) {
        return pgtest::value(srv_, db_, statement, params);
    }
    // Invoices and lines recorded so far, as "invoices/lines".
    std::string recorded() {
        // For example, after one invoice with two lines the result is "1/2".
        return sql("select (select count(*) from factura_ci_el) || '/' ||"
                   " (select count(*) from factura_ci_el_poz)");
    }

    pgtest::Server srv_;
    std::string db_;
};

// The import returns the new id, which the two queries below select by.
TEST_F(DbImport, RecordsTheHeaderTheLinesAndTheDocument) {
    Client client(srv_, db_);
    const Json doc = invoice();
    const std::string id = client.import("demo", doc.dump());
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(recorded(), "1/2");

    // The last two columns are booleans and print as "t" when the timestamp is recent and the
    // stored jsonb equals the sent document.
    const std::string header = sql(
        "select concat_ws('|', emitent, cui_vorn, cont_iban_vorn, banca_vorn, cui_client, client,"
        " cod_client, pod, cont_iban_client, banca_client, nr_contract_perioada_valabilitate,"
        " data_emitere, data_scadenta, serie_fact, nr_fact, perioada_fact, importat_de,"
        " importat_la > now() - interval '1 minute', document = $2::jsonb)"
        " from factura_ci_el where id = $1",
        {id, doc.dump()});
    // Expected text: emitent "demo", then each header member in document order (which matches the
    // column order above), skipping "poz", then importat_de, which is the database account rather
    // than the emitent, then the two booleans.
    std::string expected = "demo";
    for (const auto& [member, value] : doc.items())
        if (member != "poz")
            expected += "|" + value.get<std::string>();
    expected += "|" + vorn_config::dbUser() + "|t|t";
    EXPECT_EQ(header, expected);

    const std::string lines = sql(
        "select string_agg(concat_ws('|', nr_linie, nr_crt, articol, um, cantitate, pret_unitar,"
        " val_fara_tva, val_tva), E'\\n' order by nr_linie)"
        " from factura_ci_el_poz where factura_id = $1",
        {id});
    // Both decimal separators are read as a decimal point: "1234,5" is stored as 1234.5, and
    // "1.2345" stays 1.2345.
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
        // the ends of the allowed range
        {"99999999999999,999999", "99999999999999.999999"}, {"0,000001", "0.000001"},
        {"-1e-6", "-0.000001"}, {"-0e999", "0"},
    };
    // clang-format on
    Json doc = invoice();
    // One line per case replaces the two default lines; each line's four amounts all hold the
    // case's text, so each expected row repeats one value four times.
    doc["poz"] = Json::array();
    std::string expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string nr = std::to_string(i + 1);
        doc["poz"].push_back(line(nr.c_str(), "Energie", "kWh", cases[i].first, cases[i].first,
                                  cases[i].first, cases[i].first));
        const std::string v = cases[i].second;
        // Rows are joined with a newline, as string_agg does with E'\n'; the first row is "1234.5
        // 1234.5 1234.5 1234.5", and "" or blanks give "NULL" through coalesce.
        expected += (i ? "\n" : "") + v + " " + v + " " + v + " " + v;
    }
    Client client(srv_, db_);
    const std::string id = client.import("demo", doc.dump());
    EXPECT_EQ(sql("select string_agg(concat_ws(' ', coalesce(cantitate::text, 'NULL'),"
                  " coalesce(pret_unitar::text, 'NULL'),"
                  " coalesce(val_fara_tva::text, 'NULL'),"
                  " coalesce(val_tva::text, 'NULL')), E'\\n' order by nr_linie)"
                  " from factura_ci_el_poz where factura_id = $1",
                  {id}),
              expected);
}

// The same series and number for the same client is one invoice, whoever sends it
// again and however the client's statement is run.
TEST_F(DbImport, RefusesAnInvoiceAlreadyImported) {
    // The call goes through TdmCon and pg::Query with the named-parameter statement, so the
    // duplicate rule is also checked on that path, not only through Client.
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
    // Executing the same Query a second time must throw; the ASSERT stops the test before the
    // result is dereferenced if nothing was thrown.
    const auto duplicate = thrown<pg::Error>([&] { call.execute(); });
    ASSERT_TRUE(duplicate);
    EXPECT_STREQ(duplicate->what(), "Factura VRN 100 pentru clientul 123456 a fost deja importata");
    // 23505 is PostgreSQL's unique_violation, so the refusal comes from the uniqueness rule, not
    // from a plain raised error.
    EXPECT_EQ(duplicate->sqlstate(), "23505"); // unique_violation
    EXPECT_EQ(recorded(), "1/2");

    // The first two cases differ from the recorded invoice only by blanks or the case of the
    // series, and are refused; the message quotes the series as sent, after trimming ("vrn"). The
    // last three each change one identity member and are recorded.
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
    // The first invoice plus the three new ones gives 4 invoices, each with two lines: 8.
    EXPECT_EQ(recorded(), "4/8");
}

// An identity member that differs only by white space or an invisible separator at
// either end is the same value: every variant is refused as a duplicate of the first.
TEST_F(DbImport, WhiteSpaceAroundTheIdentityIsTheSameInvoice) {
    // clang-format off
    const std::vector<std::pair<const char*, const char*>> spaces = {
        {"tab", "\t"}, {"LF", "\n"}, {"VT", "\v"}, {"FF", "\f"}, {"CR", "\r"}, {"blank", " "},
        {"U+0085", "\u0085"}, {"U+00A0", "\u00a0"}, {"U+1680", "\u1680"}, {"U+180E", "\u180e"},
        {"U+2000", "\u2000"}, {"U+2005", "\u2005"}, {"U+200A", "\u200a"}, {"U+200B", "\u200b"},
        {"U+2028", "\u2028"}, {"U+2029", "\u2029"}, {"U+202F", "\u202f"}, {"U+205F", "\u205f"},
        {"U+2060", "\u2060"}, {"U+3000", "\u3000"}, {"U+FEFF", "\ufeff"},
        {"mixed", "\u00a0\t \u3000\r\n"},
    };
    // clang-format on
    Client client(srv_, db_, false);
    // The reference invoice; every variant below must collide with it.
    ASSERT_EQ(refusal(client, "demo", invoice("100", "123456", "VRN").dump()), "");
    for (const auto& [name, space] : spaces) {
        // Each variant puts the space at one end of one identity member, so each space kind is
        // tried six ways.
        const std::string sp = space;
        const std::vector<Json> variants = {
            invoice(sp + "100", "123456", "VRN"), invoice("100" + sp, "123456", "VRN"),
            invoice("100", sp + "123456", "VRN"), invoice("100", "123456" + sp, "VRN"),
            invoice("100", "123456", sp + "VRN"), invoice("100", "123456", "vrn" + sp),
        };
        for (const Json& doc : variants) {
            SCOPED_TRACE(std::string(name) + " " + doc["nrFact"].get<std::string>() + "|" +
                         doc["cuiClient"].get<std::string>() + "|" +
                         doc["serieFact"].get<std::string>());
            // The message echoes the series as sent, after trimming, so the variant that starts
            // with lowercase "vrn" expects "vrn" and all others "VRN".
            const std::string series =
                doc["serieFact"].get<std::string>().find("vrn") == 0 ? "vrn" : "VRN";
            EXPECT_EQ(refusal(client, "demo", doc.dump()),
                      "Factura " + series + " 100 pentru clientul 123456 a fost deja importata");
        }
    }
    // A space inside the value is part of it, as one blank.
    EXPECT_EQ(refusal(client, "demo", invoice("1\u00a000").dump()), "");
    EXPECT_EQ(recorded(), "2/4");
    // Stored as compared.
    EXPECT_EQ(sql("select string_agg(concat_ws('|', cui_client, serie_fact, nr_fact), ';'"
                  " order by id) from factura_ci_el"),
              "123456|VRN|100;123456|VRN|1 00");
    // A number made only of an em space and a tab trims to nothing and is refused as empty.
    EXPECT_EQ(refusal(client, "demo", invoice("\u2003\t").dump()),
              "Campul nrFact din documentul factura este gol");
}

// The client's account reads the four tables of the login and executes the import
// function; nothing else. The invoice tables are written by the function alone.
TEST_F(DbImport, TheClientsAccountCanOnlyReadTheLoginAndCallTheFunction) {
    const std::string nyx = vorn_config::dbUser();
    // Checks every table-like relation in public against seven privileges; the only pairs the
    // account holds are SELECT on the four login tables.
    EXPECT_EQ(sql("select string_agg(c.relname || ':' || p.priv, ' ' order by c.relname, p.priv)"
                  " from pg_class c join pg_namespace n on n.oid = c.relnamespace,"
                  " unnest(array['SELECT','INSERT','UPDATE','DELETE','TRUNCATE','REFERENCES',"
                  "              'TRIGGER']) p(priv)"
                  " where n.nspname = 'public' and c.relkind in ('r', 'p', 'v', 'm', 'S', 'f')"
                  "   and has_table_privilege($1, c.oid, p.priv)",
                  {nyx}),
              "aplicatie_mob:SELECT aplicatie_mob_emitent:SELECT emitent:SELECT eu:SELECT");
    // Among functions in public, the account may execute only the import function; proname is
    // stored lowercase.
    EXPECT_EQ(sql("select string_agg(p.proname, ' ' order by p.proname) from pg_proc p"
                  " join pg_namespace n on n.oid = p.pronamespace where n.nspname = 'public'"
                  "   and has_function_privilege($1, p.oid, 'EXECUTE')",
                  {nyx}),
              "o_import_factci_el_vorn");
    // Without CREATE on public the account cannot add objects of its own that the function could
    // run into.
    EXPECT_EQ(sql("select has_schema_privilege($1, 'public', 'CREATE')", {nyx}), "f");
    // The function runs as a role of its own that cannot log in, with a fixed search_path
    // and a bounded wait for locks.
    EXPECT_EQ(sql("select concat_ws('|', p.prosecdef, r.rolname, r.rolcanlogin,"
                  " array_to_string(p.proconfig, ';'))"
                  " from pg_proc p join pg_roles r on r.oid = p.proowner"
                  " where p.proname = 'o_import_factci_el_vorn'"),
              "t|nyx_import|f|search_path=pg_catalog, public, pg_temp;lock_timeout=15s");

    // clang-format off
    const std::vector<std::pair<const char*, const char*>> writes = {
        {"insert into factura_ci_el (emitent, cui_vorn, cont_iban_vorn, banca_vorn, cui_client,"
         " client, cod_client, pod, cont_iban_client, banca_client,"
         " nr_contract_perioada_valabilitate, data_emitere, data_scadenta, serie_fact, nr_fact,"
         " perioada_fact, document, importat_de) values ('demo', '', '', '', '1', '', '', '', '',"
         " '', '', '', '', 'X', '1', '', '{}', 'altcineva')", "factura_ci_el"},
        {"insert into factura_ci_el_poz values (1, 99, '1', 'adaugat', 'kWh', 1, 1, 1, 1)", "factura_ci_el_poz"},
        {"update factura_ci_el set importat_la = now() - interval '1 year'", "factura_ci_el"},
        {"update factura_ci_el_poz set val_tva = 0", "factura_ci_el_poz"},
        {"delete from factura_ci_el", "factura_ci_el"},
        {"delete from factura_ci_el_poz", "factura_ci_el_poz"},
        {"truncate factura_ci_el_poz", "factura_ci_el_poz"},
        {"select count(*) from factura_ci_el", "factura_ci_el"},
        {"insert into emitent (emitent) values ('intrus')", "emitent"},
        {"update emitent set operator_parola = ''", "emitent"},
        {"delete from aplicatie_mob_emitent", "aplicatie_mob_emitent"},
        {"truncate eu", "eu"},
    };
    // clang-format on
    Client client(srv_, db_);
    ASSERT_EQ(refusal(client, "demo", invoice().dump()), "") << "the function still records";
    // Every direct write, and even a plain SELECT on the invoice tables, must fail with the
    // table-level permission message; a statement that runs is reported as allowed.
    for (const auto& [statement, table] : writes) {
        try {
            client.value(statement);
            ADD_FAILURE() << "allowed: " << statement;
        } catch (const pg::Error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("permission denied for table ") + table)
                << statement;
        }
    }
    // Only the invoice recorded through the function remains; none of the direct writes changed
    // the counts.
    EXPECT_EQ(recorded(), "1/2");
    // The function records the database account as importat_de, not the emitent "demo" passed to
    // it.
    EXPECT_EQ(sql("select importat_de from factura_ci_el"), nyx);
}

// A second import of an invoice that another session is importing (recorded, not yet
// committed) waits at most the function's lock_timeout, then ends with its own message
// and records nothing.
TEST_F(DbImport, SecondImportWaitsAtMostFifteenSeconds) {
    const std::string doc = invoice().dump();
    // disconnected false keeps one session, so BEGIN holds: the first import has inserted its row
    // but not committed it.
    Client first(srv_, db_, false);
    first.value("BEGIN");
    first.import("demo", doc);

    // The second client has its own session, so its insert of the same identity waits on the
    // first's uncommitted row.
    Client second(srv_, db_);
    const auto start = std::chrono::steady_clock::now();
    const std::string outcome = refusal(second, "demo", doc);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first transaction is rolled back only after the second call has returned, so nothing is
    // committed and the counts stay "0/0".
    first.value("ROLLBACK");
    EXPECT_EQ(outcome, "Factura VRN 100 pentru clientul 123456 este in curs de import in alta "
                       "sesiune (asteptare de peste 15 secunde); nu s-a inregistrat nimic, "
                       "incercati din nou mai tarziu");
    // The window brackets the function's lock_timeout of 15 s, allowing for connecting and timing
    // slack.
    EXPECT_GE(waited, 14.5);
    EXPECT_LT(waited, 20.0);
    std::printf("[ figure ] lock wait ended after %.2f s\n", waited);
    EXPECT_EQ(recorded(), "0/0");
}

// The peak memory of a server process, from /proc (where the test may read it), or -1.
long peakKiB(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// The largest document every other bound allows (each member at its length limit in
// characters of four bytes) is recorded, also padded with blanks to exactly 56 MiB; one
// byte more is refused before it is parsed.
TEST_F(DbImport, TheSizeBoundIsFiftySixMiB) {
    // Makes chars characters of four bytes each: fill(1000) is 1000 characters and 4000 bytes, the
    // most a header member may hold in characters.
    const auto fill = [](std::size_t chars) {
        std::string s;
        for (std::size_t i = 0; i < chars; ++i)
            s += "\U0001F600"; // four bytes in UTF-8
        return s;
    };
    Json doc = invoice();
    // Header members at the 1000-character limit; the three identity members below at their
    // 100-character limit.
    for (const char* m :
         {"contIbanVorn", "bancaVorn", "client", "codClient", "pod", "contIbanClient",
          "bancaClient", "nrContractPerioadaValabilitate", "perioadaFact", "cuiVorn"})
        doc[m] = fill(1000);
    for (const char* m : {"cuiClient", "serieFact", "nrFact"})
        doc[m] = fill(100);
    // 990 leading blanks plus a 10-character date make 1000 characters; the date must still be
    // read through the blanks.
    doc["dataEmitere"] = std::string(990, ' ') + "05.02.2024";
    doc["dataScadenta"] = std::string(990, ' ') + "05.03.2024";
    doc["poz"] = Json::array();
    // 99 blanks and a digit are 100 characters, the amount limit; LongAmount refuses 101.
    const std::string amount = std::string(99, ' ') + "1";
    // 10000 lines is the line limit; TooManyLines refuses 10001.
    for (int i = 0; i < 10000; ++i)
        doc["poz"].push_back(line(fill(100).c_str(), fill(1000).c_str(), fill(100).c_str(),
                                  amount.c_str(), amount.c_str(), amount.c_str(), amount.c_str()));
    std::string text = doc.dump(-1, ' ', false);
    std::printf("[ figure ] the largest valid document: %zu bytes\n", text.size());
    ASSERT_LT(text.size(), kMaxDocument);
    // Pads with blanks after the closing brace, which JSON allows, up to exactly kMaxDocument
    // bytes.
    text.append(kMaxDocument - text.size(), ' ');

    // disconnected false so the backend pid read below belongs to the session that runs the
    // import.
    Client client(srv_, db_, false);
    const std::string pid = client.value("select pg_backend_pid()");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(client, "demo", text), "");
    const double recordSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(recorded(), "1/10000");
    std::printf("[ figure ] 56 MiB document recorded in %.2f s, server process peak %ld KiB\n",
                recordSeconds, peakKiB(pid));

    // A second client, so the refusal's peak memory is measured in a separate server process.
    Client other(srv_, db_, false);
    const std::string otherPid = other.value("select pg_backend_pid()");
    // One byte more than the bound.
    text += ' ';
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(refusal(other, "demo", text), "Documentul factura depaseste limita de 56 MiB");
    std::printf("[ figure ] 56 MiB + 1 byte refused in %.2f s, server process peak %ld KiB\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                peakKiB(otherPid));
    // The refused document recorded nothing; the counts are those of the first import.
    EXPECT_EQ(recorded(), "1/10000");
}

// The caller's own objects cannot stand in for the function's tables: a session that
// puts temporary look-alikes first on its search_path neither adds a user nor catches
// the invoice.
TEST_F(DbImport, IgnoresTheCallersTemporaryTables) {
    // disconnected false keeps the temporary tables and the search_path below in the one session
    // that calls the function.
    Client client(srv_, db_, false);
    client.value("create temp table emitent (emitent varchar(100))");
    client.value("insert into emitent values ('ghost')");
    client.value("create temp table factura_ci_el (id bigint generated by default as identity,"
                 " emitent text, cui_vorn text, cont_iban_vorn text, banca_vorn text,"
                 " cui_client text, client text, cod_client text, pod text,"
                 " cont_iban_client text, banca_client text,"
                 " nr_contract_perioada_valabilitate text, data_emitere text,"
                 " data_scadenta text, serie_fact text, nr_fact text, perioada_fact text,"
                 " document jsonb)");
    // Puts the session's temporary tables ahead of public for unqualified names, so a function
    // that looked names up through the caller's path would find the look-alikes.
    client.value("set search_path = pg_temp, public");
    // "ghost" exists only in the temporary emitent table, and the function does not see it.
    EXPECT_EQ(refusal(client, "ghost", invoice().dump()), "User-ul ghost nu exista");
    EXPECT_EQ(refusal(client, "demo", invoice().dump()), "");
    EXPECT_EQ(recorded(), "1/2");
    // The invoice went to the real table; the temporary look-alike stayed empty.
    EXPECT_EQ(client.value("select count(*) from pg_temp.factura_ci_el"), "0");
}

// Every member of the document is required, in the order the client writes them.
TEST_F(DbImport, NamesEachMissingMember) {
    // Each pass removes one member from a fresh valid document; the message names the member
    // removed.
    Client client(srv_, db_);
    const Json valid = invoice();
    for (const auto& [member, value] : valid.items()) {
        Json doc = invoice();
        doc.erase(member);
        EXPECT_EQ(refusal(client, "demo", doc.dump()),
                  "Documentul factura nu contine campul " + member);
    }
    // No incomplete document recorded anything.
    EXPECT_EQ(recorded(), "0/0");
}

// One refusal case: a valid document is changed by change, then replaced by raw, by SQL NULL, or
// by oversized when those are set, and message is the exact text expected.
struct Refusal {
    const char* name;
    const char* user;
    void (*change)(Json&); // applied to a valid document
    const char* raw;       // sent instead of the document when set
    // When true, the document parameter is sent as SQL NULL.
    bool nullDocument;
    const char* message;
    std::size_t oversized = 0; // sent instead of the document when set: that many '{'
};

// Printed as the case name, which then names the case in test listings.
void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

// The fresh-database fixture combined with a Refusal parameter.
class DbImportRefusal : public DbImport, public testing::WithParamInterface<Refusal> {};

// Each refusal has its message and leaves nothing behind.
TEST_P(DbImportRefusal, RaisesItsMessageAndRecordsNothing) {
    const Refusal& r = GetParam();
    Json doc = invoice();
    if (r.change)
        r.change(doc);
    // raw, when set, replaces the dumped document whatever change did.
    std::optional<std::string> text = r.raw ? std::string(r.raw) : doc.dump();
    if (r.nullDocument)
        text.reset();
    // Applied last, so an oversized case wins over raw and nullDocument.
    if (r.oversized)
        text = std::string(r.oversized, '{');
    Client client(srv_, db_);
    // Besides its message, each refused call must leave both tables empty.
    EXPECT_EQ(refusal(client, r.user, text), r.message);
    EXPECT_EQ(recorded(), "0/0");
}

// line is zero-based: setAmount(d, 1, ...) edits the second line, which the messages call "linia
// 2".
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
            "Pe linia 1 a facturii (nr. crt. 1), campul valFaraTva nu este un numar: \"#N/A\""},
    // Bounds. The size is checked before the text is parsed: the oversized document is not JSON.
    Refusal{"DocumentOver56MiB", "demo", nullptr, nullptr, false,
            "Documentul factura depaseste limita de 56 MiB", kMaxDocument + 1},
    Refusal{"TooManyLines", "demo", [](Json& d) { d["poz"] = Json::array(); for (int i = 0; i < 10001; ++i) d["poz"].push_back(line("1", "", "", "", "", "", "")); }, nullptr, false,
            "Documentul factura are 10001 linii, peste limita de 10000"},
    Refusal{"TooManyLinesInALargeDocument", "demo", [](Json& d) { d["poz"] = Json::array(); for (int i = 0; i < 10001; ++i) d["poz"].push_back(line("1", std::string(200, 'a').c_str(), "", "", "", "", "")); }, nullptr, false,
            "Documentul factura are 10001 linii, peste limita de 10000"},
    Refusal{"LongInvoiceNumber", "demo", [](Json& d) { d["nrFact"] = std::string(300 * 1024, '7'); }, nullptr, false,
            "Campul nrFact din documentul factura are 307200 caractere, peste limita de 100"},
    Refusal{"LongSeries", "demo", [](Json& d) { d["serieFact"] = std::string(101, 'A'); }, nullptr, false,
            "Campul serieFact din documentul factura are 101 caractere, peste limita de 100"},
    Refusal{"LongClientCode", "demo", [](Json& d) { d["cuiClient"] = std::string(101, '1'); }, nullptr, false,
            "Campul cuiClient din documentul factura are 101 caractere, peste limita de 100"},
    Refusal{"LongHeaderMember", "demo", [](Json& d) { d["client"] = std::string(1001, 'c'); }, nullptr, false,
            "Campul client din documentul factura are 1001 caractere, peste limita de 1000"},
    Refusal{"LongLineMember", "demo", [](Json& d) { d["poz"][1]["articol"] = std::string(1001, 'a'); }, nullptr, false,
            "Campul articol de pe linia 2 din documentul factura are 1001 caractere, peste limita de 1000"},
    Refusal{"AmountOverflows", "demo", [](Json& d) { setAmount(d, 0, "cantitate", "9e999"); }, nullptr, false,
            "Pe linia 1 a facturii (nr. crt. 1), campul cantitate este in afara intervalului permis "
            "(0 sau, in valoare absoluta, intre 0,000001 si 10^14): \"9e999\""},
    Refusal{"AmountAtTheTop", "demo", [](Json& d) { setAmount(d, 0, "valTva", "-1e14"); }, nullptr, false,
            "Pe linia 1 a facturii (nr. crt. 1), campul valTva este in afara intervalului permis "
            "(0 sau, in valoare absoluta, intre 0,000001 si 10^14): \"-1e14\""},
    Refusal{"AmountUnderflows", "demo", [](Json& d) { setAmount(d, 1, "pretUnitar", "1e-999"); }, nullptr, false,
            "Pe linia 2 a facturii (nr. crt. 2), campul pretUnitar este in afara intervalului permis "
            "(0 sau, in valoare absoluta, intre 0,000001 si 10^14): \"1e-999\""},
    // Only real values, and only the document's own members.
    Refusal{"ControlInNumber", "demo", [](Json& d) { d["nrFact"] = "10\x1b" "0"; }, nullptr, false,
            "Campul nrFact din documentul factura contine un caracter de control (U+001B)"},
    Refusal{"C1ControlInClientCode", "demo", [](Json& d) { d["cuiClient"] = "123\u0080"; }, nullptr, false,
            "Campul cuiClient din documentul factura contine un caracter de control (U+0080)"},
    Refusal{"ControlInHeader", "demo", [](Json& d) { d["client"] = "SC\x07"; }, nullptr, false,
            "Campul client din documentul factura contine un caracter de control (U+0007)"},
    Refusal{"ControlInArticle", "demo", [](Json& d) { d["poz"][1]["articol"] = "E\x1b[2J"; }, nullptr, false,
            "Campul articol de pe linia 2 din documentul factura contine un caracter de control (U+001B)"},
    Refusal{"InvisibleNumber", "demo", [](Json& d) { d["nrFact"] = "\u200b\u2060"; }, nullptr, false,
            "Campul nrFact din documentul factura este gol"},
    Refusal{"DateAWord", "demo", [](Json& d) { d["dataEmitere"] = "maine"; }, nullptr, false,
            "Campul dataEmitere din documentul factura nu este o data calendaristica (zz.ll.aaaa, zz/ll/aaaa, zz-ll-aaaa, ll/zz/aaaa, aaaa-ll-zz sau zz Lun aaaa): \"maine\""},
    Refusal{"DateNotInTheCalendar", "demo", [](Json& d) { d["dataScadenta"] = "29.02.2025"; }, nullptr, false,
            "Campul dataScadenta din documentul factura nu este o data calendaristica (zz.ll.aaaa, zz/ll/aaaa, zz-ll-aaaa, ll/zz/aaaa, aaaa-ll-zz sau zz Lun aaaa): \"29.02.2025\""},
    Refusal{"DateEmpty", "demo", [](Json& d) { d["dataEmitere"] = ""; }, nullptr, false,
            "Campul dataEmitere din documentul factura nu este o data calendaristica (zz.ll.aaaa, zz/ll/aaaa, zz-ll-aaaa, ll/zz/aaaa, aaaa-ll-zz sau zz Lun aaaa): \"\""},
    Refusal{"UnknownHeaderMember", "demo", [](Json& d) { d["extra"] = std::string(10 << 20, 'x'); }, nullptr, false,
            "Documentul factura contine campul necunoscut extra"},
    Refusal{"UnknownLineMember", "demo", [](Json& d) { d["poz"][1]["nota"] = "5 MB"; }, nullptr, false,
            "Linia 2 din documentul factura contine campul necunoscut nota"},
    Refusal{"LongUnit", "demo", [](Json& d) { d["poz"][0]["um"] = std::string(101, 'k'); }, nullptr, false,
            "Campul um de pe linia 1 din documentul factura are 101 caractere, peste limita de 100"},
    Refusal{"LongAmount", "demo", [](Json& d) { setAmount(d, 0, "valTva", (std::string(100, ' ') + "1").c_str()); }, nullptr, false,
            "Campul valTva de pe linia 1 din documentul factura are 101 caractere, peste limita de 100"},
    // Quoted values are cut to 60 characters.
    Refusal{"LongUserQuoted", "utilizator-cu-un-nume-foarte-lung-care-nu-se-mai-termina-deloc-aici", nullptr, nullptr, false,
            "User-ul utilizator-cu-un-nume-foarte-lung-care-nu-se-mai-termina-del… nu exista"},
    Refusal{"LongAmountQuoted", "demo", [](Json& d) { setAmount(d, 0, "valTva", std::string(99, 'x').c_str()); d["poz"][0]["nrCrt"] = std::string(70, '9'); }, nullptr, false,
            "Pe linia 1 a facturii (nr. crt. 999999999999999999999999999999999999999999999999999999999999…), "
            "campul valTva nu este un numar: \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx…\""}));
// clang-format on

// Four clients, each on its own connections, import different invoices at once: each
// invoice is recorded exactly once with its lines.
TEST_F(DbImport, ConcurrentClientsRecordEachInvoiceOnce) {
    // Four clients with ten invoices each; numbers t * 100 + i (0–9, 100–109, 200–209, 300–309)
    // are all distinct.
    constexpr int kClients = 4, kEach = 10;
    std::atomic<int> failures{0};
    // Every thread connects its Client first, then waits here, so the imports start together.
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
    // Any refusal, whatever its message, counts as a failure.
    EXPECT_EQ(failures, 0);
    // 40 invoices of two lines each.
    EXPECT_EQ(recorded(), "40/80");
    // Each distinct number appears once, so no invoice was recorded twice.
    EXPECT_EQ(sql("select count(distinct nr_fact) from factura_ci_el"), "40");
}

// The same invoice sent by several clients at the same moment is recorded once; every
// other client is told it was already imported.
TEST_F(DbImport, SameInvoiceSentConcurrentlyIsRecordedOnce) {
    constexpr int kClients = 4, kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        // A new number each round, so each round races on an invoice not recorded yet.
        const std::string doc = invoice(std::to_string(500 + round)).dump();
        // Each thread writes only its own slot, and the slots are read only after every join.
        std::vector<std::string> outcomes(kClients);
        std::latch start(kClients);
        std::vector<std::thread> threads;
        for (int t = 0; t < kClients; ++t)
            threads.emplace_back([&, t] {
                // disconnected false, so the early select opens the session that the timed call
                // then uses.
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
        // Exactly one client records each round; the others must have received the duplicate
        // message checked above.
        EXPECT_EQ(ok, 1) << "round " << round;
    }
    // One invoice with two lines per round.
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
    // Either "COMMIT" or "ROLLBACK", sent as a statement by the first client below.
    const std::string end = GetParam().sql;
    const std::string doc = invoice().dump();
    Client first(srv_, db_, false);
    first.value("BEGIN");
    // The first client's import is recorded but not committed, holding its row.
    first.import("demo", doc);

    // Overwritten by the thread and read only after join.
    std::string outcome = "not finished";
    std::thread second([&] {
        Client client(srv_, db_);
        outcome = refusal(client, "demo", doc);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool waiting = false;
    while (!waiting && std::chrono::steady_clock::now() < deadline) {
        // Polls every 20 ms, for up to 20 s, until exactly one backend of this database is waiting
        // on a lock: the second client's import.
        waiting = sql("select count(*) from pg_stat_activity where datname = current_database()"
                      " and wait_event_type = 'Lock'") == "1";
        if (!waiting)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The first transaction is ended whether or not the wait was seen, so the second thread is
    // released and join returns.
    first.value(end);
    second.join();
    EXPECT_TRUE(waiting) << "the second import never waited for the first";
    // After a commit the second call finds a duplicate; after a rollback it records the invoice
    // itself.
    EXPECT_EQ(outcome, end == "COMMIT"
                           ? "Factura VRN 100 pentru clientul 123456 a fost deja importata"
                           : "");
    // Either way exactly one invoice with its two lines remains.
    EXPECT_EQ(recorded(), "1/2");
}

INSTANTIATE_TEST_SUITE_P(FirstEnds, DbImportRace,
                         testing::Values(TransactionEnd{"COMMIT"}, TransactionEnd{"ROLLBACK"}));

} // namespace

namespace {

// The file is read and parsed again on each call; nlohmann::json::parse throws if it is missing or
// malformed.
nlohmann::json sharedTable() {
    std::ifstream in(VORN_SOURCE_DIR "/tests/data/value_rules.json");
    return nlohmann::json::parse(in);
}

// The server computes the identity forms and date readings of the shared table exactly
// as the client does (tests/invoice runs the same table).
TEST_F(DbImport, SharedTableOfIdentityFormsAndDates) {
    // Each identity row is [text, key], and the server's key of the text must equal it.
    for (const auto& row : sharedTable()["identity"])
        EXPECT_EQ(sql("select factura_ci_el_cheie($1)", {row[0].get<std::string>()}),
                  row[1].get<std::string>())
            << row[0].dump();
    // Each date row is [text, list of days], joined with commas to match array_to_string; an empty
    // list gives "".
    for (const auto& row : sharedTable()["dates"]) {
        std::string expected;
        for (const auto& d : row[1])
            expected += (expected.empty() ? "" : ",") + d.get<std::string>();
        EXPECT_EQ(
            sql("select array_to_string(factura_ci_el_zile($1), ',')", {row[0].get<std::string>()}),
            expected)
            << row[0].dump();
    }
}

// Every variant of the number in the shared table is the first invoice again, or refused
// for its control character; the date is kept beside its text when it has one reading.
TEST_F(DbImport, EveryVariantOfTheIdentityIsOneInvoice) {
    Client client(srv_, db_, false);
    Json first = invoice("100");
    // "05/11/2025" reads both as day/month and month/day, so it has two readings and no day is
    // stored for it.
    first["dataScadenta"] = "05/11/2025";
    ASSERT_EQ(refusal(client, "demo", first.dump()), "");
    // "05.02.2024" has one reading, stored as 2024-02-05; the due date's day is NULL.
    EXPECT_EQ(sql("select concat_ws('|', data_emitere_zi, coalesce(data_scadenta_zi::text, 'NULL'))"
                  " from factura_ci_el"),
              "2024-02-05|NULL");
    for (const auto& row : sharedTable()["identity"]) {
        const std::string key = row[1].get<std::string>();
        // Only rows whose key is "100", or holds one of the bytes \x01, \x1b, \x7f or the UTF-8
        // lead byte \xc2, are tried; the others are skipped.
        if (key != "100" && key.find_first_of("\x01\x1b\x7f\xc2") == std::string::npos)
            continue;
        // A key other than "100" is in play only for its control character, so it must be refused
        // for it.
        const bool control = key != "100";
        // The expected code follows the first byte found in the order listed; a \xc2 key without
        // \xc2\x80 is taken as U+009F.
        EXPECT_EQ(refusal(client, "demo", invoice(row[0].get<std::string>()).dump()),
                  control ? std::string("Campul nrFact din documentul factura contine un caracter "
                                        "de control (U+") +
                                (key.find('\x01') != std::string::npos       ? "0001"
                                 : key.find('\x1b') != std::string::npos     ? "001B"
                                 : key.find('\x7f') != std::string::npos     ? "007F"
                                 : key.find("\xc2\x80") != std::string::npos ? "0080"
                                                                             : "009F") +
                                ")"
                          : "Factura VRN 100 pentru clientul 123456 a fost deja importata")
            << row[0].dump();
    }
    // Nothing was added to the first invoice.
    EXPECT_EQ(recorded(), "1/2");
}

// References without foreign keys: a user with invoices is renamed with them and cannot
// be deleted; deleting an invoice deletes its lines; a line needs its invoice.
TEST_F(DbImport, ReferencesAreKeptByTheTriggers) {
    Client client(srv_, db_);
    // The user "demo" now has an invoice, which the statements below depend on.
    const std::string id = client.import("demo", invoice().dump());
    // A user with invoices cannot be deleted, either row by row or by truncate with cascade.
    EXPECT_THROW(pgtest::exec(srv_, db_, "delete from emitent where emitent = 'demo'"),
                 std::runtime_error);
    EXPECT_THROW(pgtest::exec(srv_, db_, "truncate emitent cascade"), std::runtime_error);
    // id + 1 names no invoice, so a line pointing at it is refused.
    EXPECT_THROW(pgtest::exec(srv_, db_,
                              "insert into factura_ci_el_poz values (" + id +
                                  " + 1, 1, '1', 'x', 'kWh', 1, 1, 1, 1)"),
                 std::runtime_error);
    // Renaming the user carries over to its invoices.
    pgtest::exec(srv_, db_, "update emitent set emitent = 'demo2' where emitent = 'demo'");
    EXPECT_EQ(sql("select emitent from factura_ci_el"), "demo2");
    // Deleting the invoice also deletes its lines, so both counts fall to zero.
    pgtest::exec(srv_, db_, "delete from factura_ci_el");
    EXPECT_EQ(recorded(), "0/0");
}

// Gives "" when the file cannot be opened; the upgrade below would then run an empty script.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A database made by the previous version is brought up to date by invoices.sql: one
// whose invoices collide under the new identity is left as it was, with the collisions
// listed; another is upgraded, and a second run changes nothing.
TEST(DbUpgrade, BringsAPreviousDatabaseUpToDateOrListsCollisions) {
    const pgtest::Server srv = pgtest::server("tls");
    pgtest::ensureRole(srv, vorn_config::dbUser(), vorn_config::dbPassword());
    const std::string previous = VORN_SOURCE_DIR "/tests/data/company-before-identity.sql";
    const std::string upgrade = readFile(kDbDir + "invoices.sql");
    // Two passes, each on a fresh database: one with colliding invoices, one without.
    for (const bool colliding : {true, false}) {
        SCOPED_TRACE(colliding ? "colliding" : "clean");
        // Built from the schema before the identity rule, where the numbers of the two invoices
        // below are different values.
        const std::string db = pgtest::createDatabase(srv, {previous, kDbDir + "demo-company.sql"});
        Client client(srv, db);
        client.import("demo", invoice("100").dump());
        client.import("demo", invoice(colliding ? "1\u200b00" : "101", "123456", "VRN").dump());
        // xmin changes whenever a row is rewritten, so comparing it later shows whether the script
        // touched any invoice.
        const std::string before =
            pgtest::value(srv, db,
                          "select string_agg(id || ':' || nr_fact || ':' || xmin, ',' order by id)"
                          " from factura_ci_el");
        if (colliding) {
            try {
                pgtest::exec(srv, db, upgrade);
                ADD_FAILURE() << "upgraded although two invoices collide";
            } catch (const std::runtime_error& e) {
                // The message counts the colliding groups and lists the ids of each group with its
                // client, series and number.
                EXPECT_NE(
                    std::string(e.what()).find("Facturi deja inregistrate care sunt aceeasi "
                                               "factura dupa noua regula de identitate (1 grupuri"),
                    std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find("id 1, client '123456', seria 'VRN', "
                                                     "numarul '100', id 2"),
                          std::string::npos)
                    << e.what();
            }
            // After the refused run the old unique index is still there and the new date function
            // absent: the script left the schema as it was.
            EXPECT_EQ(pgtest::value(srv, db,
                                    "select to_regclass('factura_ci_el_unica') is not null"
                                    " and to_regproc('factura_ci_el_zile') is null"),
                      "t");
        } else {
            pgtest::exec(srv, db, upgrade);
            // The state: each invoice's id, xmin and date day, the unique index's oid, and the
            // number of foreign keys on the two invoice tables.
            const auto state = [&] {
                return pgtest::value(
                    srv, db,
                    "select concat_ws('|', (select string_agg(id || ':' || xmin || ':' ||"
                    " coalesce(data_emitere_zi::text, '-'), ',' order by id) from factura_ci_el),"
                    " (select oid from pg_class where relname = 'factura_ci_el_unica'),"
                    " (select count(*) from pg_constraint where contype = 'f'"
                    " and conrelid in ('factura_ci_el'::regclass, "
                    "'factura_ci_el_poz'::regclass)))");
            };
            const std::string once = state();
            // The upgrade filled the issue date's day from its text "05.02.2024".
            EXPECT_NE(once.find("1:"), std::string::npos);
            EXPECT_NE(once.find(":2024-02-05"), std::string::npos) << once;
            // No foreign keys remain; references are kept by triggers instead.
            EXPECT_EQ(once.substr(once.rfind('|')), "|0");
            pgtest::exec(srv, db, upgrade);
            // A second run rewrites no rows and leaves the index with the same oid.
            EXPECT_EQ(state(), once);
            Client after(srv, db);
            // After the upgrade, a number with a zero-width space inside matches the recorded
            // "101".
            EXPECT_EQ(refusal(after, "demo", invoice("1\u200b01").dump()),
                      "Factura VRN 101 pentru clientul 123456 a fost deja importata");
        }
        // For the colliding database the rows must be unchanged, xmin included; for the clean one
        // both sides become "" through substr(0, 0), since the upgrade may rewrite rows.
        EXPECT_EQ(pgtest::value(srv, db,
                                "select string_agg(id || ':' || nr_fact || ':' || xmin,"
                                " ',' order by id) from factura_ci_el")
                      .substr(0, colliding ? std::string::npos : 0),
                  before.substr(0, colliding ? std::string::npos : 0));
        // Each pass drops its database, so the next pass starts from a fresh one.
        pgtest::dropDatabase(srv, db);
    }
}

} // namespace

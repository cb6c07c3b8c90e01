// The data module's declarations against db/company.sql and db/directory.sql on a
// real server: every query opens with all of its typed fields, the columns have the
// declared kinds and lengths, the demo data answers the login's queries, and a
// schema that drops a declared column or changes its type makes the open fail.
#include "login.h"
#include "pgtest.h"
#include "portable.h"
#include "thrown.h"
#include "u_dmCon.h"
#include "vorn_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

const std::string kDbDir = VORN_SOURCE_DIR "/db/";
// SHA-256 of the UTF-8 bytes of "demo", the demo user's password.
const char* const kDemoDigest = "2a97516c354b68848cdbd8f54a226a0a55b21ed138e207ad6c5cbb9c00aa5aea";

pgtest::Server tlsServer() {
    pgtest::Server srv = pgtest::server("tls");
    pgtest::ensureRole(srv, vorn_config::dbUser(), vorn_config::dbPassword());
    return srv;
}

std::string companyDatabase(const pgtest::Server& srv, bool demo) {
    std::vector<std::string> files{kDbDir + "company.sql", kDbDir + "invoices.sql"};
    if (demo)
        files.push_back(kDbDir + "demo-company.sql");
    return pgtest::createDatabase(srv, files);
}

// Points the company connection at a database the way the login does.
void retarget(TdmCon& dm, const pgtest::Server& srv, const std::string& db) {
    dm.conNyx.setServer(srv.host);
    dm.conNyx.setPort(srv.port);
    dm.conNyx.setDatabase(db);
    dm.conNyx.setSslMode(pg::SslMode::Prefer);
}

pg::Query& queryByName(TdmCon& dm, const std::string& name) {
    for (pg::Query* q : {&dm.dsEmitent, &dm.dsAplicatieMob, &dm.dsAplicatieMobEmitent, &dm.dsEu})
        if (q->name() == name)
            return *q;
    throw std::invalid_argument("no query " + name);
}

// Opens a query with every parameter set to a placeholder.
void openWithAnyParams(pg::Query& q) {
    for (const std::string& p : q.paramNames())
        q.setParam(p, "x");
    q.open();
}

const char* columnType(pg::FieldKind kind) {
    switch (kind) {
    case pg::FieldKind::ShortText:
        return "character varying";
    case pg::FieldKind::LongText:
        return "text";
    case pg::FieldKind::Integer:
        return "integer";
    case pg::FieldKind::Float:
        return "double precision";
    case pg::FieldKind::Boolean:
        return "boolean";
    case pg::FieldKind::Date:
        return "date";
    case pg::FieldKind::DateTime:
        return "timestamp without time zone";
    }
    return "?";
}

TEST(DbDataModule, CreatedWithItsSettingsAndConnectsNothing) {
    TdmCon dm;
    EXPECT_EQ(dm.conNyx.server(), vorn_config::companyHost());
    EXPECT_EQ(dm.conNyx.port(), 5432);
    EXPECT_EQ(dm.conNyx.database(), "nyx1");
    EXPECT_EQ(dm.conNyx.user(), vorn_config::dbUser());
    EXPECT_EQ(dm.conNyx.sslMode(), pg::SslMode::Require);
    EXPECT_TRUE(dm.conNyx.disconnectedMode());
    EXPECT_EQ(dm.conNyx.connectTimeout(), 15);

    EXPECT_EQ(dm.conNyxMob.server(), vorn_config::directoryHost());
    EXPECT_EQ(dm.conNyxMob.port(), vorn_config::directoryPort());
    EXPECT_EQ(dm.conNyxMob.database(), "nyx_mob");
    EXPECT_EQ(dm.conNyxMob.user(), vorn_config::dbUser());
    EXPECT_EQ(dm.conNyxMob.sslMode(), pg::SslMode::Require);
    EXPECT_FALSE(dm.conNyxMob.disconnectedMode());
    EXPECT_EQ(dm.conNyxMob.connectTimeout(), 15);

    for (const pg::Connection* c : {&dm.conNyx, &dm.conNyxMob}) {
        EXPECT_FALSE(c->connected()) << c->name();
        EXPECT_EQ(c->sessionsOpened(), 0) << c->name();
    }
    for (const pg::Query* q :
         {&dm.dsEmitent, &dm.dsAplicatieMob, &dm.dsAplicatieMobEmitent, &dm.dsEu}) {
        EXPECT_FALSE(q->isOpen()) << q->name();
        EXPECT_EQ(&q->connection(), &dm.conNyx) << q->name();
    }
    for (const std::string* f :
         {&dm.glNumeFirma, &dm.glUser, &dm.glUserPass, &dm.glDataBase, &dm.glUserRol, &dm.glEuPL,
          &dm.glJasIP, &dm.glJasProtocol, &dm.glUserDocsPath})
        EXPECT_TRUE(f->empty());
}

// Every declared field has a column of its name with the matching type (short text is
// character varying, never character(n)), and a short text field's length is the
// column's (the open does not compare lengths): the company's tables and the directory.
TEST(DbSchema, ColumnsMatchTheDeclaredFields) {
    const pgtest::Server srv = tlsServer();
    const std::string company = companyDatabase(srv, false);
    const std::string directory = pgtest::createDatabase(srv, {kDbDir + "directory.sql"});
    TdmCon dm;
    const auto dsNyxMobil = login::makeDirectoryQuery(dm.conNyxMob);
    const struct {
        const std::string& db;
        const pg::Query& query;
        const char* table;
    } tables[] = {{company, dm.dsEmitent, "emitent"},
                  {company, dm.dsAplicatieMob, "aplicatie_mob"},
                  {company, dm.dsAplicatieMobEmitent, "aplicatie_mob_emitent"},
                  {company, dm.dsEu, "eu"},
                  {directory, *dsNyxMobil, "m_firma"}};
    for (const auto& [db, query, table] : tables) {
        // One "name type[ length]" line per column, sorted by name.
        const std::string actual = pgtest::value(
            srv, db,
            "select string_agg(column_name || ' ' || data_type"
            " || coalesce(' ' || character_maximum_length, ''), E'\\n' order by column_name)"
            " from information_schema.columns"
            " where table_schema = 'public' and table_name = $1",
            {table});
        std::vector<std::string> lines;
        for (const pg::Field& f : query.fields()) {
            std::string line = f.def().column + " " + columnType(f.def().kind);
            if (f.def().kind == pg::FieldKind::ShortText)
                line += " " + std::to_string(f.def().size);
            lines.push_back(line);
        }
        std::sort(lines.begin(), lines.end());
        std::string expected;
        for (const std::string& l : lines)
            expected += (expected.empty() ? "" : "\n") + l;
        EXPECT_EQ(actual, expected) << "table " << table;
    }
}

struct OpenCase {
    const char* name;
    const char* query;
    std::size_t fields;
    std::vector<std::pair<const char*, const char*>> params;
    const char* column; // a column that the login reads, and its demo value
    const char* value;
};

// Printed as the case name, which then names the case in test listings.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class DbCompanyQueries : public testing::TestWithParam<OpenCase> {};

// Each query opens against the demo company with all of its declared fields, finds the
// demo row with the parameters the login sends, and keeps its rows after the company
// connection has let go of the server session.
TEST_P(DbCompanyQueries, OpenOnTheDemoCompany) {
    const OpenCase& c = GetParam();
    const pgtest::Server srv = tlsServer();
    const std::string db = companyDatabase(srv, true);
    TdmCon dm;
    retarget(dm, srv, db);
    pg::Query& q = queryByName(dm, c.query);
    for (const auto& [name, value] : c.params)
        q.setParam(name, value);
    q.open();
    EXPECT_EQ(q.fields().size(), c.fields);
    for (const pg::Field& f : q.fields())
        EXPECT_EQ(f.name(), c.query + f.def().column);
    ASSERT_EQ(q.rowCount(), 1);
    EXPECT_EQ(q.field(c.column).asString(), c.value);
    EXPECT_FALSE(dm.conNyx.connected());
    EXPECT_EQ(dm.conNyx.sessionsOpened(), 1);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Login, DbCompanyQueries, testing::Values(
    OpenCase{"Emitent", "dsEmitent", 65, {{"pEmitent", "demo"}, {"pP", kDemoDigest}}, "eu_punct_lucru", "Sediu"},
    OpenCase{"AplicatieMobWvorn", "dsAplicatieMob", 3, {{"pAplicatieMob", "Wvorn"}}, "aplicatie_mob", "wvorn"},
    OpenCase{"AplicatieMobVornInvoice", "dsAplicatieMob", 3, {{"pAplicatieMob", "Vorn-invoice"}}, "aplicatie_mob", "vorn-invoice"},
    OpenCase{"AplicatieMobEmitent", "dsAplicatieMobEmitent", 3, {{"pEmitent", "demo"}, {"pAplicatieMob", "WVORN"}}, "rol", "operator"},
    OpenCase{"Eu", "dsEu", 117, {}, "jas_ip", "127.0.0.1:8080"}));
// clang-format on

// The demo's password is stored as the SHA-256 digest: the typed password itself, or
// the digest in capitals, finds no user.
TEST(DbDemoCompany, PasswordMatchesOnlyAsLowerCaseDigest) {
    const pgtest::Server srv = tlsServer();
    const std::string db = companyDatabase(srv, true);
    TdmCon dm;
    retarget(dm, srv, db);
    std::string upper = kDemoDigest;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    for (const std::string& pp : {std::string("demo"), upper}) {
        dm.dsEmitent.close();
        dm.dsEmitent.setParam("pEmitent", "demo");
        dm.dsEmitent.setParam("pP", pp);
        dm.dsEmitent.open();
        EXPECT_EQ(dm.dsEmitent.rowCount(), 0) << pp;
    }
}

// The directory table, filled by the demo's script, opens under the login dialog's
// declaration of it, over TLS as the directory connection requires.
TEST(DbDirectorySchema, DemoCompanyLookupOpens) {
    const pgtest::Server srv = tlsServer();
    const std::string db = pgtest::createDatabase(srv, {kDbDir + "directory.sql"});
    // The demo script is loaded with psql, which fills in its variables.
    const std::vector<std::string> psql = {"/usr/bin/env",
                                           "PGPASSWORD=" + srv.password,
                                           "psql",
                                           "-X",
                                           "-q",
                                           "-v",
                                           "ON_ERROR_STOP=1",
                                           "-v",
                                           "company_host=10.0.0.7",
                                           "-v",
                                           "company_port=5433",
                                           "-v",
                                           "company_db=nyx_vorn",
                                           "-d",
                                           "host=" + srv.host +
                                               " port=" + std::to_string(srv.port) +
                                               " user=" + srv.superuser + " dbname=" + db,
                                           "-f",
                                           kDbDir + "demo-directory.sql"};
    ASSERT_EQ(portable::runHostProgram(psql), 0);
    TdmCon dm;
    dm.conNyxMob.setServer(srv.host);
    dm.conNyxMob.setPort(srv.port);
    dm.conNyxMob.setDatabase(db);
    // The login's own directory query.
    const auto query = login::makeDirectoryQuery(dm.conNyxMob);
    pg::Query& dsNyxMobil = *query;
    dsNyxMobil.setParam("pNumeFirma", "vorn");
    dsNyxMobil.open();
    EXPECT_EQ(dsNyxMobil.rowCount(), 0);
    dsNyxMobil.close();
    dsNyxMobil.setParam("pNumeFirma", "VORN");
    dsNyxMobil.open();
    ASSERT_EQ(dsNyxMobil.rowCount(), 1);
    EXPECT_EQ(dsNyxMobil.field("ip").asString(), "10.0.0.7");
    EXPECT_EQ(dsNyxMobil.field("port").asInteger(), 5433);
    EXPECT_EQ(dsNyxMobil.field("db_name").asString(), "nyx_vorn");
    EXPECT_TRUE(dsNyxMobil.field("activ").asBoolean());
    EXPECT_EQ(dsNyxMobil.field("pw_hash_type").asString(), "HashSHA2");
    EXPECT_TRUE(dm.conNyxMob.connected());
    EXPECT_TRUE(dm.conNyxMob.encrypted());
}

struct SchemaChange {
    const char* name;
    const char* ddl;
    const char* query;
    const char* error; // "" when the query still opens
};

void PrintTo(const SchemaChange& c, std::ostream* os) {
    *os << c.name;
}

class DbCompanySchemaChange : public testing::TestWithParam<SchemaChange> {};

// The schema is part of the contract: a declared column that is missing or of another
// type fails the open with the field's message, even for columns the login never
// reads; extra columns and other varchar lengths change nothing.
TEST_P(DbCompanySchemaChange, DecidesWhetherTheQueryOpens) {
    const SchemaChange& c = GetParam();
    const pgtest::Server srv = tlsServer();
    const std::string db = companyDatabase(srv, false);
    pgtest::exec(srv, db, c.ddl);
    TdmCon dm;
    retarget(dm, srv, db);
    pg::Query& q = queryByName(dm, c.query);
    if (*c.error == '\0') {
        ASSERT_NO_THROW(openWithAnyParams(q));
        EXPECT_TRUE(q.isOpen());
        return;
    }
    // A type mismatch ends with the column's type, named by the access layer.
    EXPECT_EQ(thrownMessage<pg::Error>([&] { openWithAnyParams(q); }), c.error) << c.ddl;
    EXPECT_FALSE(q.isOpen());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Contract, DbCompanySchemaChange, testing::Values(
    SchemaChange{"DropReadColumn", "alter table emitent drop column eu_punct_lucru", "dsEmitent",
                 "dsEmitent: Field 'eu_punct_lucru' not found"},
    SchemaChange{"DropUnreadColumn", "alter table eu drop column da_nu_tva_neexigibil", "dsEu",
                 "dsEu: Field 'da_nu_tva_neexigibil' not found"},
    SchemaChange{"DropLongText", "alter table aplicatie_mob drop column obs", "dsAplicatieMob",
                 "dsAplicatieMob: Field 'obs' not found"},
    SchemaChange{"DropRol", "alter table aplicatie_mob_emitent drop column rol", "dsAplicatieMobEmitent",
                 "dsAplicatieMobEmitent: Field 'rol' not found"},
    SchemaChange{"IntegerToBigint", "alter table emitent alter column nr_zile_prezentare_doc type bigint",
                 "dsEmitent", "dsEmitent: Type mismatch for field 'nr_zile_prezentare_doc', expecting: Integer actual: LargeInt"},
    SchemaChange{"FloatToNumeric", "alter table emitent alter column proc_comisionar type numeric",
                 "dsEmitent", "dsEmitent: Type mismatch for field 'proc_comisionar', expecting: Float actual: Numeric"},
    SchemaChange{"VarcharToText", "alter table emitent alter column operator_parola type text",
                 "dsEmitent", "dsEmitent: Type mismatch for field 'operator_parola', expecting: ShortText actual: LongText"},
    SchemaChange{"VarcharToChar", "alter table emitent alter column eu_punct_lucru type char(50)",
                 "dsEmitent", "dsEmitent: Type mismatch for field 'eu_punct_lucru', expecting: ShortText actual: FixedChar"},
    SchemaChange{"TimestampToTimestamptz", "alter table emitent alter column data_import type timestamptz",
                 "dsEmitent", "dsEmitent: Type mismatch for field 'data_import', expecting: DateTime actual: DateTimeTZ"},
    SchemaChange{"TextToVarchar", "alter table aplicatie_mob_emitent alter column rol type varchar(50)",
                 "dsAplicatieMobEmitent", "dsAplicatieMobEmitent: Type mismatch for field 'rol', expecting: LongText actual: ShortText"},
    SchemaChange{"DateToTimestamp", "alter table eu alter column data_avans type timestamp",
                 "dsEu", "dsEu: Type mismatch for field 'data_avans', expecting: Date actual: DateTime"},
    SchemaChange{"BooleanToSmallint", "alter table eu alter column da_nu_b_casa_stoc type smallint using 0",
                 "dsEu", "dsEu: Type mismatch for field 'da_nu_b_casa_stoc', expecting: Boolean actual: SmallInt"},
    SchemaChange{"ExtraColumn", "alter table eu add column extra_coloana integer", "dsEu", ""},
    SchemaChange{"ExtraColumnFirstTable", "alter table emitent add column observatii text", "dsEmitent", ""},
    SchemaChange{"OtherVarcharLength", "alter table emitent alter column eu_punct_lucru type varchar(10)",
                 "dsEmitent", ""}));
// clang-format on

} // namespace

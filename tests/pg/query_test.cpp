// Queries against a real server: typed fields and their checks, parameters, text, server
// errors, and the open / refresh / execute / close life of a query.
#include "pg_test_util.h"
#include "thrown.h"

#include <gtest/gtest.h>

namespace {

using K = pg::FieldKind;

// One fixture database per test process, reached as the test role in disconnected mode,
// the way the company connection works.
class QueryTest : public testing::Test {
protected:
    // Runs once per suite: every test shares one database built from fixture.sql, which
    // TearDownTestSuite drops, so a test that adds rows must remove them again.
    static void SetUpTestSuite() {
        server = pgtest::server("tls");
        pgtest::ensureRole(server, pgtest::kUser, pgtest::kPassword);
        db = pgtest::createDatabase(server, {pgtest::fixtureSql()});
    }
    static void TearDownTestSuite() { pgtest::dropDatabase(server, db); }

    // Each test gets a fresh con from the member initializer and sets disconnected mode before its
    // first query; in this mode the tests below count a new session for each statement that runs.
    void SetUp() override {
        pgtest::pointAt(con, server, db);
        con.setDisconnectedMode(true);
    }

    static inline pgtest::Server server;
    static inline std::string db;
    pg::Connection con{pgtest::uniqueName("conQuery")};
};

struct FieldCase {
    const char* name;
    const char* column;
    K kind;
    // Compared as the exact message, which starts with the query's name, the dataset name given to
    // pg::Query.
    const char* error; // "" when the open must succeed
};
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const FieldCase kFieldCases[] = {
    {"varchar_short_text",  "c_varchar", K::ShortText, ""},
    {"text_long_text",      "c_text",    K::LongText,  ""},
    {"int4_integer",        "c_int4",    K::Integer,   ""},
    {"float8_float",        "c_float8",  K::Float,     ""},
    {"bool_boolean",        "c_bool",    K::Boolean,   ""},
    {"date_date",           "c_date",    K::Date,      ""},
    {"timestamp_datetime",  "c_ts",      K::DateTime,  ""},
    {"missing_column",      "c_gone",    K::LongText,  "dsKinds: Field 'c_gone' not found"},
    {"bigint_not_integer",  "c_int8",    K::Integer,   "dsKinds: Type mismatch for field 'c_int8', expecting: Integer actual: LargeInt"},
    {"smallint_not_integer","c_int2",    K::Integer,   "dsKinds: Type mismatch for field 'c_int2', expecting: Integer actual: SmallInt"},
    {"varchar_not_long",    "c_varchar", K::LongText,  "dsKinds: Type mismatch for field 'c_varchar', expecting: LongText actual: ShortText"},
    {"text_not_short",      "c_text",    K::ShortText, "dsKinds: Type mismatch for field 'c_text', expecting: ShortText actual: LongText"},
    {"numeric_not_float",   "c_numeric", K::Float,     "dsKinds: Type mismatch for field 'c_numeric', expecting: Float actual: Numeric"},
    {"real_not_float",      "c_float4",  K::Float,     "dsKinds: Type mismatch for field 'c_float4', expecting: Float actual: Single"},
    {"tstz_not_datetime",   "c_tstz",    K::DateTime,  "dsKinds: Type mismatch for field 'c_tstz', expecting: DateTime actual: DateTimeTZ"},
    {"timestamp_not_date",  "c_ts",      K::Date,      "dsKinds: Type mismatch for field 'c_ts', expecting: Date actual: DateTime"},
    {"int_not_boolean",     "c_int4",    K::Boolean,   "dsKinds: Type mismatch for field 'c_int4', expecting: Boolean actual: Integer"},
    {"bpchar_not_short",    "c_bpchar",  K::ShortText, "dsKinds: Type mismatch for field 'c_bpchar', expecting: ShortText actual: FixedChar"},
    {"bpchar_not_integer",  "c_bpchar",  K::Integer,   "dsKinds: Type mismatch for field 'c_bpchar', expecting: Integer actual: FixedChar"},
    {"uuid_not_text",       "c_uuid",    K::LongText,  "dsKinds: Type mismatch for field 'c_uuid', expecting: LongText actual: Guid"},
    {"unnamed_type",        "c_point",   K::LongText,  "dsKinds: Type mismatch for field 'c_point', expecting: LongText actual: type OID 600"},
};
// clang-format on

class FieldKinds : public QueryTest, public testing::WithParamInterface<FieldCase> {};

// Each declared field is checked against its column at open; other columns of the
// table are not declared and must not matter.
TEST_P(FieldKinds, AreCheckedAtOpen) {
    const FieldCase& f = GetParam();
    // Only id and the tested column are declared; the table's other columns stay undeclared and
    // must be ignored.
    pg::Query q("dsKinds", con, "select * from kinds order by id",
                {{"id", K::Integer}, {f.column, f.kind, 20}});
    // Dereferencing the pointer and comparing it with '\0' tests for an empty expected message.
    if (*f.error == '\0') {
        q.open();
        EXPECT_TRUE(q.isOpen());
        EXPECT_EQ(q.rowCount(), 2);
        return;
    }
    // A failed check throws before any rows are kept, leaves the query closed, and a field read on
    // a closed query throws as well.
    EXPECT_EQ(thrownMessage<pg::Error>([&] { q.open(); }), f.error);
    EXPECT_FALSE(q.isOpen());
    EXPECT_THROW(q.field(f.column).asString(), pg::Error);
}

INSTANTIATE_TEST_SUITE_P(Columns, FieldKinds, testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(QueryTest, FieldsReadTheServersTextAndParseIt) {
    pg::Query q("dsKinds", con, "select * from kinds order by id",
                {{"c_varchar", K::ShortText, 50},
                 {"c_text", K::LongText},
                 {"c_int4", K::Integer},
                 {"c_float8", K::Float},
                 {"c_bool", K::Boolean},
                 {"c_date", K::Date},
                 {"c_ts", K::DateTime}});
    // Before open the query reports no rows, and field reads throw instead of returning empty
    // values.
    EXPECT_EQ(q.rowCount(), 0);
    EXPECT_THROW(q.field("c_text").asString(), pg::Error); // closed
    q.open();
    // A field's name is the query's name followed by the column, "dsKinds" + "c_varchar".
    EXPECT_EQ(q.field("c_varchar").name(), "dsKindsc_varchar");
    EXPECT_EQ(q.field("c_varchar").asString(), "Furnizor ăîșțâ ĂÎȘȚÂ");
    EXPECT_EQ(q.field("c_text").asString(), "text lung");
    // asString returns the server's text form: 42 becomes "42", true becomes "t", and the date and
    // timestamp come in ISO order.
    EXPECT_EQ(q.field("c_int4").asString(), "42");
    EXPECT_EQ(q.field("c_int4").asInteger(), 42);
    EXPECT_EQ(q.field("c_float8").asFloat(), 1.5);
    EXPECT_EQ(q.field("c_bool").asString(), "t");
    EXPECT_TRUE(q.field("c_bool").asBoolean());
    EXPECT_EQ(q.field("c_date").asString(), "2024-03-01");
    EXPECT_EQ(q.field("c_ts").asString(), "2024-03-01 12:34:56");
    // Text that does not parse as a number or a boolean throws, unlike the nulls below, which read
    // as 0 and false.
    EXPECT_THROW(q.field("c_text").asInteger(), pg::Error);
    EXPECT_THROW(q.field("c_text").asBoolean(), pg::Error);
    EXPECT_EQ(thrownMessage<pg::Error>([&] { q.field("c_extra"); }),
              "dsKinds: Field 'c_extra' not found");

    // Row 1 holds null in every declared column; each null reads as "" and as 0, 0.0 or false.
    q.setRecNo(1); // the row of nulls
    for (const pg::Field& f : q.fields()) {
        EXPECT_TRUE(f.isNull()) << f.name();
        EXPECT_EQ(f.asString(), "") << f.name();
    }
    EXPECT_EQ(q.field("c_int4").asInteger(), 0);
    EXPECT_EQ(q.field("c_float8").asFloat(), 0.0);
    EXPECT_FALSE(q.field("c_bool").asBoolean());
    // Valid row numbers run from 0 to rowCount - 1, so with 2 rows, 2 is out of range.
    EXPECT_THROW(q.setRecNo(2), pg::Error);

    // No rows: every field reads as null.
    pg::Query none("dsNone", con, "select * from kinds where false", {{"c_text", K::LongText}});
    // With no rows there is no current row, and fields read as null instead of throwing.
    none.open();
    EXPECT_EQ(none.rowCount(), 0);
    EXPECT_TRUE(none.field("c_text").isNull());
    EXPECT_EQ(none.field("c_text").asString(), "");
}

TEST_F(QueryTest, ParametersAreBoundByNameAsText) {
    // Only :pA, :pb and :PA are parameters; ':pA' inside a string literal, :pb inside $$ quoting,
    // the quoted identifier ":pb" and :pZ in the comment are left alone.
    pg::Query q("dsParams", con,
                "select :pA::text as a, :pb::int + 1 as b, ':pA' as lit, :PA as again, "
                "$$ :pb $$ as dollar, \":pb\" as quoted -- :pZ\n"
                "from (select 1 as \":pb\") s",
                {{"a", K::LongText},
                 {"b", K::Integer},
                 {"lit", K::LongText},
                 {"again", K::LongText},
                 {"dollar", K::LongText},
                 {"quoted", K::Integer}});
    // Names match regardless of case, so :PA is :pA again and each name is listed once, spelt as
    // first seen.
    EXPECT_EQ(q.paramNames(), (std::vector<std::string>{"pA", "pb"}));
    const std::string hostile = "x'); drop table kinds; --";
    // setParam also ignores case: "pa" and "PB" reach pA and pb.
    q.setParam("pa", hostile);
    q.setParam("PB", "41");
    q.open();
    // The value travels as a bound text parameter, so it comes back unchanged and the kinds table
    // still has its 2 rows.
    EXPECT_EQ(q.field("a").asString(), hostile);
    EXPECT_EQ(q.field("again").asString(), hostile);
    // "41" arrives as text, the SQL casts it to int and adds 1, giving 42.
    EXPECT_EQ(q.field("b").asInteger(), 42);
    EXPECT_EQ(q.field("lit").asString(), ":pA");
    EXPECT_EQ(q.field("dollar").asString(), " :pb ");
    EXPECT_EQ(q.field("quoted").asInteger(), 1);
    EXPECT_EQ(pgtest::value(server, db, "select count(*) from kinds"), "2");

    // pZ appears only in the comment, so it is not a parameter and setParam refuses it.
    EXPECT_EQ(thrownMessage<pg::Error>([&] { q.setParam("pZ", "x"); }),
              "dsParams: Parameter 'pZ' not found");

    // A parameter never set, or set to null, is sent as NULL.
    pg::Query nulls("dsNulls", con, "select :pX::text as x, :pY::text as y",
                    {{"x", K::LongText}, {"y", K::LongText}});
    // A parameter never set (pX) and one set and then nulled (pY) both reach the server as NULL.
    nulls.setParam("pY", "y");
    nulls.setParamNull("pY");
    nulls.open();
    EXPECT_TRUE(nulls.field("x").isNull());
    EXPECT_TRUE(nulls.field("y").isNull());
}

TEST_F(QueryTest, UnicodeTextRoundTrips) {
    // Counted as code points: "Factură" 7, spaces 6, ĂÂÎȘȚ 5, ăâîșț 5, Ş, ţ and € 3, 日本 2 and 𝄞 1,
    // which makes 30.
    const std::string text = "Factură ĂÂÎȘȚ ăâîșț Ş ţ € 日本 𝄞";
    pg::Query q("dsText", con,
                "insert into invoices (emitent, doc) values (:pE, 'unicode') "
                "returning emitent, length(emitent) as chars, octet_length(emitent) as bytes",
                {{"emitent", K::LongText}, {"chars", K::Integer}, {"bytes", K::Integer}});
    q.setParam("pE", text);
    q.open();
    EXPECT_EQ(q.field("emitent").asString(), text);
    // A double encoding would count UTF-8 bytes as characters and give more than 30, while
    // octet_length must equal the byte size of the std::string.
    EXPECT_EQ(q.field("chars").asInteger(), 30); // code points, so no double encoding
    EXPECT_EQ(q.field("bytes").asInteger(), static_cast<int>(text.size()));
    // Reading the row back over a separate connection checks the stored form, not just what the
    // query returned.
    EXPECT_EQ(pgtest::value(server, db, "select emitent from invoices where doc = 'unicode'"),
              text);
}

TEST_F(QueryTest, ExecuteRunsAgainAndAServerErrorKeepsItsPrimaryMessage) {
    // With no field list the query is run with execute; :pemitent and :pjson are set as pEmitent
    // and pJson, since case is ignored.
    pg::Query fn("o_import_test", con, "SELECT * FROM o_import_test(:pemitent, :pjson)");
    fn.setParam("pEmitent", "operator");
    fn.setParam("pJson", "{\"nr\":\"1\"}");
    // A second execute with a new pJson runs the function again, and in disconnected mode each run
    // opens a session, so the count is 2.
    fn.execute();
    EXPECT_TRUE(fn.isOpen());
    fn.setParam("pJson", "{\"nr\":\"2\"}");
    fn.execute();
    EXPECT_EQ(con.sessionsOpened(), 2);
    EXPECT_EQ(pgtest::value(server, db, "select count(*) from invoices where emitent = 'operator'"),
              "2");

    // The same document again: the function refuses it in Romanian, and nothing is left.
    const auto duplicate = thrown<pg::Error>([&] { fn.execute(); });
    ASSERT_TRUE(duplicate);
    EXPECT_STREQ(duplicate->what(), "Factura există deja");
    EXPECT_EQ(duplicate->sqlstate(), "P0001"); // raise_exception
    EXPECT_FALSE(fn.isOpen());
    EXPECT_FALSE(con.connected());
    // The count stays at 2, so the refused call left no row behind.
    EXPECT_EQ(pgtest::value(server, db, "select count(*) from invoices where emitent = 'operator'"),
              "2");
}

TEST_F(QueryTest, OpenRefreshAndClose) {
    pg::Query q("dsNumbers", con, "select n, label from numbers where n >= :pMin order by n",
                {{"n", K::Integer}, {"label", K::LongText}});
    q.setParam("pMin", "2");
    q.open();
    // The fixture holds n = 1, 2, 3, so n >= 2 gives 2 rows.
    EXPECT_EQ(q.rowCount(), 2);
    // Calling open on an open query reruns nothing, so the session count stays at 1.
    q.open(); // already open: nothing runs
    EXPECT_EQ(con.sessionsOpened(), 1);

    pgtest::exec(server, db, "insert into numbers values (4, 'patru')");
    // The fixture database is shared by the tests of this process: the row goes again
    // however this test ends.
    struct RemoveRow {
        // The destructor runs on every exit from the test, including a failed ASSERT, which
        // returns early.
        ~RemoveRow() { pgtest::exec(server, db, "delete from numbers where n = 4"); }
    } removeRow;
    q.setParam("pMin", "3");
    // refresh reruns with the current parameters in a new session and goes back to row 0: n >= 3
    // now finds 3 and the added 4.
    q.refresh();
    EXPECT_EQ(con.sessionsOpened(), 2);
    ASSERT_EQ(q.rowCount(), 2);
    EXPECT_EQ(q.recNo(), 0);
    EXPECT_EQ(q.field("label").asString(), "trei");
    q.setRecNo(1);
    EXPECT_EQ(q.field("label").asString(), "patru");

    // A refresh that fails leaves no stale rows behind.
    q.setParam("pMin", "not a number");
    // The server fails to cast the text to int; the failed refresh closes the query, and refresh
    // on a closed query throws, so only open can start it again.
    const auto badParameter = thrown<pg::Error>([&] { q.refresh(); });
    ASSERT_TRUE(badParameter);
    EXPECT_EQ(badParameter->sqlstate(), "22P02"); // invalid_text_representation
    EXPECT_FALSE(q.isOpen());
    EXPECT_THROW(q.refresh(), pg::Error); // closed

    q.setParam("pMin", "1");
    q.open();
    // With the added row still present, n >= 1 gives 1 through 4.
    EXPECT_EQ(q.rowCount(), 4);
    q.close();
    EXPECT_FALSE(q.isOpen());
    EXPECT_EQ(q.rowCount(), 0);
}

TEST_F(QueryTest, AFailedOpenLeavesOtherQueriesAlone) {
    pg::Query good("dsGood", con, "select n from numbers order by n", {{"n", K::Integer}});
    // The declared column "gone" does not exist, so only this query's open fails.
    pg::Query bad("dsBad", con, "select n from numbers", {{"n", K::Integer}, {"gone", K::Date}});
    good.open();
    EXPECT_THROW(bad.open(), pg::Error);
    EXPECT_FALSE(bad.isOpen());
    ASSERT_TRUE(good.isOpen());
    // The failure left good's rows and its current row untouched.
    EXPECT_EQ(good.rowCount(), 3);
    EXPECT_EQ(good.field("n").asInteger(), 1);
}

} // namespace

// Named parameters: which colons are parameters and which belong to the SQL text.
#include "pg.h"

#include <gtest/gtest.h>

namespace {

// Each case pairs an input SQL text with the text expected after rewriting and the parameter names
// expected back; the name labels the generated test.
struct RewriteCase {
    const char* name;
    const char* sql;
    // Named parameters become $1, $2 and so on, numbered by first appearance. A name used again,
    // in any letter case, reuses its number: "select :pA, :pa, :PA, :pB" gives "select $1, $1, $1,
    // $2".
    const char* rewritten;
    // The distinct names in first-seen order and spelled as first written, so :pA before :pa keeps
    // "pA". It is empty when no named parameter is found.
    std::vector<std::string> names;
};
// Lets gtest show a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const RewriteCase& c, std::ostream* os) {
    *os << c.name;
}

// clang-format off
const RewriteCase kCases[] = {
    {"spec_query", "select *\nfrom emitent\nwhere emitent = :pEmitent\n  and operator_parola = :pP\n;",
                   "select *\nfrom emitent\nwhere emitent = $1\n  and operator_parola = $2\n;", {"pEmitent", "pP"}},
    {"same_name_twice_any_case", "select :pA, :pa, :PA, :pB", "select $1, $1, $1, $2", {"pA", "pB"}},
    {"function_call", "SELECT * FROM o_import_factCI_EL_Vorn(:pemitent, :pjson)",
                      "SELECT * FROM o_import_factCI_EL_Vorn($1, $2)", {"pemitent", "pjson"}},
    {"cast_after_param", "select :p::int, x::text, :q ::varchar", "select $1::int, x::text, $2 ::varchar", {"p", "q"}},
    {"cast_to_name_like_param", "select 1::pA", "select 1::pA", {}},
    {"string_literal", "select ':a', :b", "select ':a', $1", {"b"}},
    {"doubled_quote", "select 'it''s :a', :b", "select 'it''s :a', $1", {"b"}},
    {"escape_string", "select E'\\' :a', :b", "select E'\\' :a', $1", {"b"}},
    {"escape_string_lower_e", "select e'\\\\', :b, e'x\\':a'", "select e'\\\\', $1, e'x\\':a'", {"b"}},
    {"backslash_in_standard_string", "select 'c:\\', :b", "select 'c:\\', $1", {"b"}},
    {"identifier_ending_in_e", "select date'2024-01-01', :b", "select date'2024-01-01', $1", {"b"}},
    {"unicode_string", "select U&'d\\0061t:a', :b", "select U&'d\\0061t:a', $1", {"b"}},
    {"dollar_quoted", "select $$ :a ' \" $$, :b", "select $$ :a ' \" $$, $1", {"b"}},
    {"tagged_dollar_quote", "do $f$ begin x := :a; $$ inner $$; end $f$; select :b",
                            "do $f$ begin x := :a; $$ inner $$; end $f$; select $1", {"b"}},
    {"dollar_in_identifier", "select a$b, :c from t$1", "select a$b, $1 from t$1", {"c"}},
    {"quoted_identifier", "select \":a\"\"b\", :c", "select \":a\"\"b\", $1", {"c"}},
    {"line_comment", "select 1 -- :a 'x\nwhere y = :b", "select 1 -- :a 'x\nwhere y = $1", {"b"}},
    {"block_comment_nested", "select /* :a /* :b */ 'x */ :c", "select /* :a /* :b */ 'x */ $1", {"c"}},
    {"assignment_and_lone_colon", "select a := 1, b : c, ':'", "select a := 1, b : c, ':'", {}},
    {"array_slice_digits", "select arr[1:2], :p", "select arr[1:2], $1", {"p"}},
    {"names_with_digits_underscore", "select :p_1, :_x, :p_1", "select $1, $2, $1", {"p_1", "_x"}},
    {"name_ends_at_other_char", "select :pA||:pB", "select $1||$2", {"pA", "pB"}},
    {"utf8_around", "select 'ăîș', :pDenumire, 'țâ'", "select 'ăîș', $1, 'țâ'", {"pDenumire"}},
    {"unterminated_string", "select :a, 'open :b", "select $1, 'open :b", {"a"}},
    {"unterminated_dollar", "select :a, $$ open :b", "select $1, $$ open :b", {"a"}},
    {"positional_only", "select $1, $2", "select $1, $2", {}},
    {"empty", "", "", {}},
};
// clang-format on

class Rewrite : public testing::TestWithParam<RewriteCase> {};

TEST_P(Rewrite, ReplacesOnlyParameters) {
    const RewriteCase& c = GetParam();
    // The whole rewrite is checked through both outputs. Colons inside literals, comments, quoted
    // identifiers, dollar quotes, casts, assignments and array slices must stay as text, as must
    // anything after an unterminated literal.
    pg::NamedParamSql r = pg::rewriteNamedParams(c.sql);
    EXPECT_EQ(r.sql, c.rewritten);
    EXPECT_EQ(r.names, c.names);
}

// The suffix lambda names each instantiation after its case, so every case name must be unique and
// usable as a gtest name.
INSTANTIATE_TEST_SUITE_P(Sql, Rewrite, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A real positional $1 next to a named parameter makes rewriteNamedParams throw pg::Error.
TEST(RewriteErrors, PositionalMixedWithNamedIsRefused) {
    EXPECT_THROW(pg::rewriteNamedParams("select $1, :a"), pg::Error);
    // A $n inside a literal or a comment is text, not a parameter.
    EXPECT_NO_THROW(pg::rewriteNamedParams("select '$1', :a -- $2"));
}

} // namespace

// Which number formats show a number as a date or a time.
#include "numfmt.h"

#include <gtest/gtest.h>

using xlsx::detail::builtinFormatClass;
using xlsx::detail::classifyFormatCode;
using xlsx::detail::FormatClass;

namespace {

constexpr FormatClass G = FormatClass::General;
constexpr FormatClass D = FormatClass::Date;
constexpr FormatClass T = FormatClass::Time;

struct CodeCase {
    const char* code;
    FormatClass expected;
};

// clang-format off
const CodeCase kCodes[] = {
    {"General", G},
    {"general", G},
    {"0.00", G},
    {"#,##0.00", G},
    {"0%", G},
    {"0.00E+00", G},                 // E is scientific notation, not a date token
    {"##0.0e+0", G},
    {"@", G},
    {"", G},
    {"dd/mm/yyyy", D},
    {"d-mmm-yy", D},
    {"mmmm", D},                     // m alone is the month
    {"yyyy", D},
    {"DD.MM.YYYY", D},               // tokens in any case
    {"dd/mm/yyyy hh:mm", D},         // date and time
    {"yyyy-mm-dd\\Thh:mm:ss", D},
    {"[$-F800]dddd\\,\\ mmmm\\ dd\\,\\ yyyy", D},
    {"[$-409]mmm d, yyyy;@", D},
    {"h:mm", T},                     // m next to h is minutes
    {"hh:mm:ss", T},
    {"mm:ss", T},                    // m before s is minutes
    {"mm:ss.0", T},
    {"h:mm AM/PM", T},
    {"h AM/PM", T},
    {"h:mm a/p", T},
    {"[h]:mm:ss", T},                // elapsed-time brackets are time tokens
    {"[mm]:ss", T},
    {"[ss]", T},
    {"[$-409]h:mm:ss AM/PM", T},     // locale bracket left out
    {"[Red]h:mm", T},
    {"[Red]0.00", G},                // colour bracket: no token
    {"[<100]0;0.00", G},             // condition bracket
    {"0\" days\"", G},               // quoted text: no token
    {"\"yyyy\"0", G},
    {"\\d0", G},                     // escaped character
    {"0_m", G},                      // _ takes the next character as a width
    {"0*d", G},                      // * repeats the next character
    {"0.00;dd/mm/yyyy", G},          // only the first section counts
    {"dd/mm/yyyy;0.00", D},
    {"\"Date: \"dd/mm/yyyy", D},
    {"m", D},
    {"h", T},
    {"s", T},
    {"mmm h", D},                    // month then hour: date and time
    {"h \"m\"", T},
};
// clang-format on

class FormatCodes : public testing::TestWithParam<CodeCase> {};

TEST_P(FormatCodes, Classified) {
    EXPECT_EQ(classifyFormatCode(GetParam().code), GetParam().expected) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(Table, FormatCodes, testing::ValuesIn(kCodes));

TEST(BuiltinFormats, DateAndTimeIds) {
    // clang-format off
    const std::pair<std::uint32_t, FormatClass> ids[] = {
        {0, G}, {4, G}, {10, G}, {13, G}, {14, D}, {17, D}, {18, T}, {21, T}, {22, D},
        {27, D}, {36, D}, {37, G}, {44, G}, {45, T}, {47, T}, {48, G}, {49, G}, {50, D},
        {58, D}, {59, G}, {164, G}};
    // clang-format on
    for (const auto& [id, expected] : ids)
        EXPECT_EQ(builtinFormatClass(id), expected) << id;
}

} // namespace

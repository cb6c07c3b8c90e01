// A cell's text: numbers in the general format, dates and times in the regional formats.
#include "celltext.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

using namespace xlsxtest;
using xlsx::detail::formatGeneral;

namespace {

// The rows pin down the rule: at most 15 significant digits after rounding, fixed notation from
// 0.0001 up to below 10^15, scientific otherwise with an exponent of at least two digits, so
// 999999999999999.9 rounds to 16 integer digits and becomes 1E+15.
struct GeneralCase {
    double value;
    const char* expected; // with "." as the separator
};

// clang-format off
const GeneralCase kGeneral[] = {
    {0, "0"},
    {-0.0, "0"},
    {1, "1"},
    {-1234.5, "-1234.5"},
    {1234567.25, "1234567.25"},               // no thousands separators
    {0.1 + 0.2, "0.3"},                       // 15 significant digits
    {1.0 / 3, "0.333333333333333"},
    {2.0 / 3, "0.666666666666667"},
    {123456789.123456789, "123456789.123457"},
    {0.0001, "0.0001"},                       // smallest magnitude in fixed notation
    {0.00012345, "0.00012345"},
    {0.000099999999999999999, "0.0001"},      // rounds up into fixed notation
    {0.000015, "1.5E-05"},
    {-0.00001, "-1E-05"},
    {1.23456789012345e-10, "1.23456789012345E-10"},
    {123456789012345, "123456789012345"},     // 15 integer digits: fixed
    {999999999999999, "999999999999999"},
    {999999999999999.9, "1E+15"},             // rounds to 16 integer digits
    {1234567890123456, "1.23456789012346E+15"},
    {1.23456789012346e20, "1.23456789012346E+20"},
    {1e100, "1E+100"},
    {5e-324, "4.94065645841247E-324"},
    {100, "100"},
    {1e14, "100000000000000"},
    {-999999999999999, "-999999999999999"},   // whole numbers below 10^15: their digits
    {1e15, "1E+15"},
    {-42, "-42"},
};
// clang-format on

TEST(GeneralFormat, Table) {
    // The expected text is streamed so a failing row can be told apart.
    for (const auto& c : kGeneral)
        EXPECT_EQ(formatGeneral(c.value, "."), c.expected) << c.expected;
    // The separator replaces only the decimal point, in fixed and scientific forms alike; infinity
    // gives the #NUM! error text.
    EXPECT_EQ(formatGeneral(1234.5, ","), "1234,5");
    EXPECT_EQ(formatGeneral(1.5e-5, ","), "1,5E-05");
    EXPECT_EQ(formatGeneral(std::numeric_limits<double>::infinity(), "."), "#NUM!");
}

// Compares values, not strings: %.14e prints 15 significant digits, and strtod of both texts must
// give the same double, so formatGeneral rounds as printf does whichever notation it picks.
TEST(GeneralFormat, AgreesWithPrintfRoundingTo15Digits) {
    // Random doubles over the whole range of magnitudes: the text reads back as the same
    // number as printf's %.14e rounding does.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 200'000; ++i) {
        // A xorshift step from a fixed seed, so a failure repeats on every run.
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        double v;
        // Replaces the 11 exponent bits with 1 to 2046, skipping 0 (zero and subnormals) and 2047
        // (infinity and NaN); sign and mantissa stay random.
        std::uint64_t bits = state & ~(0x7FFull << 52);
        bits |= (static_cast<std::uint64_t>(i % 2046) + 1) << 52; // finite, any exponent
        std::memcpy(&v, &bits, sizeof v);
        // Every third value is a whole number of hundredths below 1,000,000.
        if (i % 3 == 0)
            v = static_cast<double>(state % 100'000'000) / 100; // amounts with cents
        char ref[40];
        std::snprintf(ref, sizeof ref, "%.14e", v);
        const std::string text = formatGeneral(v, ".");
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(ref, nullptr))
            << ref << " -> " << text;
    }
}

// A stored number reads as the same double as from_chars gives, or is refused as it is.
TEST(StoredNumber, ReadsAsFromChars) {
    // parseNumber must accept exactly the strings from_chars consumes in full as a finite double,
    // and give the same bits; memcmp also tells 0 from -0.
    auto agrees = [](const std::string& v) {
        double fast = 0, ref = 0;
        const bool ok = xlsx::detail::parseNumber(v, fast);
        const auto r = std::from_chars(v.data(), v.data() + v.size(), ref);
        // So "1e999" (out of range), "inf" and "nan" (not finite), and "0x10" and "1 " (not
        // consumed in full) must all be refused.
        const bool refOk =
            !v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size() && std::isfinite(ref);
        ASSERT_EQ(ok, refOk) << v;
        if (ok) {
            ASSERT_EQ(std::memcmp(&fast, &ref, sizeof fast), 0) << v;
        }
    };
    // clang-format off
    for (const char* v : {"0", "-0", "-0.0", "5.", ".5", "-", "", "1.5e3", "1e999", "1E-5",
                          "007", "0.1", "0.30000000000000004", "123456789012345",
                          "1234567890123456", "12345678901234.5", "0.000000000000001",
                          "999999999999999", "9007199254740993", "1.2.3", "1-2", "--1",
                          "45292.999988426", "inf", "nan", "0x10", "1 "})
        agrees(v);
    // clang-format on
    std::uint64_t state = 0x2545F4914F6CDD1Dull;
    // Random decimals: an optional minus, 1 to 18 digits and a point before digit `point`, left
    // out when that is 0; 18 digits exceed what a double holds exactly, so rounding is tested too.
    for (int i = 0; i < 100'000; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        std::string v = state & 1 ? "-" : "";
        const int digits = 1 + static_cast<int>((state >> 1) % 18);
        const int point = static_cast<int>((state >> 6) % (digits + 1));
        std::uint64_t d = state >> 11;
        for (int k = 0; k < digits; ++k, d = d * 6364136223846793005ull + 1) {
            if (k == point && k > 0)
                v += '.';
            // Each digit comes from the top bits of the next generator step, reduced mod 10.
            v += static_cast<char>('0' + (d >> 60) % 10);
        }
        agrees(v);
    }
}

// Token counts choose the form: d/dd and ddd/dddd for the day and its name, M to MMMM for the
// month, yy/yyyy, H for 24-hour and h for 12-hour, AP/ap for the marker in that case, z for
// milliseconds without and zzz with trailing zeros, quoted text kept with '' for an apostrophe,
// and t writing nothing.
TEST(QtFormat, Tokens) {
    xlsx::detail::DateTime t;
    t.year = 2024, t.month = 3, t.day = 5, t.dayOfWeek = 2;
    t.hour = 14, t.minute = 7, t.second = 9, t.millisecond = 50;
    // clang-format off
    const std::pair<const char*, const char*> cases[] = {
        {"dd.MM.yyyy", "05.03.2024"},
        {"d/M/yy", "5/3/24"},
        {"M/d/yyyy", "3/5/2024"},
        {"ddd d MMM yyyy", "Tue 5 Mar 2024"},
        {"dddd, MMMM d", "Tuesday, March 5"},
        {"HH:mm:ss", "14:07:09"},
        {"H:m:s", "14:7:9"},
        {"h:mm:ss AP", "2:07:09 PM"},
        {"hh:mm ap", "02:07 pm"},
        {"HH:mm:ss.zzz", "14:07:09.050"},
        {"HH:mm:ss.z", "14:07:09.05"},
        {"'at' HH 'o''clock'", "at 14 o'clock"},
        {"yyyy'-'MM", "2024-03"},
        {"HH:mm t", "14:07 "},
    };
    // clang-format on
    for (const auto& [format, expected] : cases)
        EXPECT_EQ(xlsx::detail::formatQt(format, t), expected) << format;
    // Hour 0 on a 12-hour clock reads as 12 AM.
    t.hour = 0;
    EXPECT_EQ(xlsx::detail::formatQt("h:mm AP", t), "12:07 AM");
}

// End to end: a number with a number format, written into a workbook, read back as text
// under two regional settings.
struct TextCase {
    // Becomes the test's name through the instantiation below, so it may hold only letters, digits
    // and underscores.
    const char* name;
    // Formats without date or time parts leave the general text (0.125 under percent stays
    // "0,125"); date formats give the regional date, plus the time when the fraction, rounded to
    // the second, is not zero; time-only formats give the time alone. Serials below 0 or past
    // 2958465 (31.12.9999) fall back to general text; serial 60 shows 29.02.1900 and serial 0
    // shows day 00.
    double value;
    // Format converts from a built-in id or a custom code, so the table mixes both.
    Format format;
    const char* ro; // ",", dd.MM.yyyy, HH:mm:ss
    const char* en; // ".", M/d/yyyy, h:mm:ss AP
};

// clang-format off
const TextCase kTexts[] = {
    {"general",             1234.5,   0,            "1234,5",     "1234.5"},
    {"thousands_format",    1234.5,   4,            "1234,5",     "1234.5"},
    {"percent_format",      0.125,    10,           "0,125",      "0.125"},
    {"text_format",         42,       49,           "42",         "42"},
    {"scientific_format",   12345,    "0.00E+00",   "12345",      "12345"},
    {"quoted_day_text",     5,        "0\" days\"", "5",          "5"},
    {"red_number",          -3.25,    "[Red]0.00",  "-3,25",      "-3.25"},
    {"small_number",        0.000015, 0,            "1,5E-05",    "1.5E-05"},
    {"large_number",        1.23456789012346e20, 0, "1,23456789012346E+20", "1.23456789012346E+20"},
    {"short_date_14",       45292,    14,           "01.01.2024", "1/1/2024"},
    {"date_15",             45366,    15,           "15.03.2024", "3/15/2024"},
    {"month_year_17",       45292,    17,           "01.01.2024", "1/1/2024"},
    {"locale_date_30",      45292,    30,           "01.01.2024", "1/1/2024"},
    {"locale_date_57",      45292,    57,           "01.01.2024", "1/1/2024"},
    {"custom_date",         45000,    "dd/mm/yyyy", "15.03.2023", "3/15/2023"},
    {"date_with_time_22",   45292.6041666666667, 22, "01.01.2024 14:30:00", "1/1/2024 2:30:00 PM"},
    {"date_format_at_noon", 45292.5,  14,           "01.01.2024 12:00:00", "1/1/2024 12:00:00 PM"},
    {"date_rounds_to_midnight", 45292.000000001, 14, "01.01.2024", "1/1/2024"},
    {"date_last_ms_of_day", 45292.99999999, 22,     "01.01.2024 23:59:59", "1/1/2024 11:59:59 PM"},
    {"time_20_1430",        0.6041666666666666, 20, "14:30:00",   "2:30:00 PM"},
    {"time_21",             0.75,     21,           "18:00:00",   "6:00:00 PM"},
    {"time_18_ampm",        0.25,     18,           "06:00:00",   "6:00:00 AM"},
    {"time_45_mmss",        1.0 / 1440, 45,         "00:01:00",   "12:01:00 AM"},
    {"time_46_elapsed",     1.5,      46,           "12:00:00",   "12:00:00 PM"},
    {"time_custom_ampm",    0.75,     "h:mm AM/PM", "18:00:00",   "6:00:00 PM"},
    {"time_locale_bracket", 0.5,      "[$-409]h:mm:ss AM/PM", "12:00:00", "12:00:00 PM"},
    {"datetime_custom",     45292.75, "yyyy-mm-dd hh:mm", "01.01.2024 18:00:00", "1/1/2024 6:00:00 PM"},
    {"serial_1",            1,        14,           "01.01.1900", "1/1/1900"},
    {"serial_59",           59,       14,           "28.02.1900", "2/28/1900"},
    {"serial_60_leap_bug",  60,       14,           "29.02.1900", "2/29/1900"},
    {"serial_61",           61,       14,           "01.03.1900", "3/1/1900"},
    {"serial_0",            0,        14,           "00.01.1900", "1/0/1900"},
    {"time_of_day_0",       0.5,      14,           "00.01.1900 12:00:00", "1/0/1900 12:00:00 PM"},
    {"last_day_9999",       2958465,  14,           "31.12.9999", "12/31/9999"},
    {"last_moment_9999",    2958465.99999, 22,      "31.12.9999 23:59:59", "12/31/9999 11:59:59 PM"},
    {"past_9999",           2958466,  14,           "2958466",    "2958466"},
    {"negative_date",       -1,       14,           "-1",         "-1"},
    {"negative_time",       -0.5,     20,           "-0,5",       "-0.5"},
};
// clang-format on

class NumberText : public testing::TestWithParam<TextCase> {};

// C3 is column 2, row 2 counted from 0; the kind stays Number for dates and times, and only the
// text depends on the regional setting.
TEST_P(NumberText, UnderTwoRegionalSettings) {
    const TextCase& c = GetParam();
    const xlsx::Workbook wb = load({{"C3", number(c.value, c.format)}});
    const xlsx::Sheet& s = wb.sheet(0);
    EXPECT_EQ(s.kind(2, 2), xlsx::CellKind::Number);
    EXPECT_EQ(s.text(2, 2, kRo), c.ro);
    EXPECT_EQ(s.text(2, 2, kEn), c.en);
}

INSTANTIATE_TEST_SUITE_P(Table, NumberText, testing::ValuesIn(kTexts),
                         [](const auto& info) { return std::string(info.param.name); });

// The true argument asks for the 1904 system, where serial 0 is 01.01.1904 and each serial falls
// 1462 days later than in the 1900 system: 2957003.5 + 1462 = 2958465.5 is noon on the last day of
// 9999. The ISO date in A5 names its day outright, so it reads the same in both systems.
TEST(DateSystem, Date1904) {
    const xlsx::Workbook wb = load({{"A1", number(0, 14)},
                                    {"A2", number(43830, 14)},
                                    {"A3", number(2957003.5, 22)},
                                    {"A4", number(2957004, 14)},
                                    {"A5", isoDate("2024-01-01")}},
                                   true);
    EXPECT_TRUE(wb.date1904());
    EXPECT_EQ(xlsxwalk::listing(wb, kRo), "[Sheet1] 5 x 1\n"
                                          "A1 number 01.01.1904\n"
                                          "A2 number 01.01.2024\n" // 43830 + 1462 = 45292
                                          "A3 number 31.12.9999 12:00:00\n"
                                          "A4 number 2957004\n" // past 9999 in this system
                                          "A5 number 01.01.2024\n");
    EXPECT_FALSE(load({{"A1", number(1, 14)}}).date1904());
}

// A date alone gives the regional date, a time of day adds the time with milliseconds and the
// trailing Z dropped, and a time alone under format 20 gives only the time; the custom dd/mm/yyyy
// does not change the regional form.
TEST(IsoDateCells, ShownAsDatesOrTimes) {
    const xlsx::Workbook wb = load({{"A1", isoDate("2024-03-01")},
                                    {"A2", isoDate("2024-03-01T14:30:00")},
                                    {"A3", isoDate("2024-03-01T14:30:00.250Z", "dd/mm/yyyy")},
                                    {"A4", isoDate("1900-02-28")},
                                    {"A5", isoDate("14:30:00", 20)}});
    EXPECT_EQ(xlsxwalk::listing(wb, kRo), "[Sheet1] 5 x 1\n"
                                          "A1 number 01.03.2024\n"
                                          "A2 number 01.03.2024 14:30:00\n"
                                          "A3 number 01.03.2024 14:30:00\n"
                                          "A4 number 28.02.1900\n"
                                          "A5 number 14:30:00\n");
    // Column 0, row 2 is A3, here in its English form.
    EXPECT_EQ(wb.sheet(0).text(0, 2, kEn), "3/1/2024 2:30:00 PM");
    // February 30 does not exist, so loading fails with a message naming the sheet, its part and
    // the cell.
    WorkbookSpec bad;
    bad.sheets.push_back({"S", {{"A1", isoDate("2024-02-30")}}});
    EXPECT_EQ(loadError(build(bad)),
              "Sheet \"S\" (part \"xl/worksheets/sheet1.xml\"), cell A1: the value "
              "\"2024-02-30\" is not a date");
}

// A cached number ignores its number format and uses the general format: A1 under 14 stays 45292
// instead of a date, and A2 keeps 15 digits despite "0.00". Cached text, booleans and errors keep
// their kinds, and a formula without a cached value has its own kind and an empty text.
TEST(FormulaResults, GeneralFormatWhateverTheNumberFormat) {
    const xlsx::Workbook wb = load({{"A1", formula("TODAY()", 45292, 14)},
                                    {"A2", formula("1/3", 0.333333333333333333, "0.00")},
                                    {"A3", formulaText("A9&\"x\"", "ab x")},
                                    {"A4", formulaText("\"\"", "")},
                                    {"A5", formulaBool("1=1", true)},
                                    {"A6", formulaError("1/0", "#DIV/0!")},
                                    {"A7", formula("SUM(B1:B3)")}});
    EXPECT_EQ(xlsxwalk::listing(wb, kRo), "[Sheet1] 7 x 1\n"
                                          "A1 number 45292\n"
                                          "A2 number 0,333333333333333\n"
                                          "A3 text ab x\n"
                                          "A4 text \n"
                                          "A5 bool TRUE\n"
                                          "A6 error #DIV/0!\n"
                                          "A7 formula-without-value \n");
}

// The start of a text as a view asks for it: cut after so many UTF-16 code units, never
// inside a character.
TEST(CellText, CutAfterSoManyCharacters) {
    // Per the cases below, the text holds a letter, a character of one UTF-16 unit, one of two
    // units and another letter, 5 units in all.
    const xlsx::Workbook wb = load({{"A1", inlineText("a\xC8\x99\xF0\x9F\x98\x80"
                                                      "b")},
                                    {"B1", number(1234.5)}});
    // Limits count UTF-16 units, and a character that would straddle the limit is left out whole,
    // so 3 gives the same as 2. Numbers are cut from their regional text the same way, and a
    // missing cell gives an empty string.
    const xlsx::Sheet& s = wb.sheet(0);
    // clang-format off
    const std::tuple<int, std::size_t, std::string> cases[] = {
        {0, 0, ""}, {0, 1, "a"}, {0, 2, "a\xC8\x99"},
        {0, 3, "a\xC8\x99"}, // the character outside the BMP takes two: it does not fit
        {0, 4, "a\xC8\x99\xF0\x9F\x98\x80"}, {0, 5, "a\xC8\x99\xF0\x9F\x98\x80" "b"},
        {0, 99, "a\xC8\x99\xF0\x9F\x98\x80" "b"},
        {1, 4, "1234"}, {1, 6, "1234,5"},
        {2, 5, ""}, // no cell
    };
    // clang-format on
    for (const auto& [col, maxChars, expected] : cases)
        EXPECT_EQ(s.text(col, 0, kRo, maxChars), expected) << col << " " << maxChars;
}

} // namespace

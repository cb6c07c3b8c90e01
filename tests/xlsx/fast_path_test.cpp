// The fast scanner of worksheet parts against expat: on every fixture and on each snippet
// below, both read the same cells or fail with the same message; the snippets also pin
// which ones the scanner reads itself and which ones it hands to expat.
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace xlsxtest;

namespace {

// Shared by the snippets that want an XML declaration; the cases about declarations build their
// own start.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
// The root opens the main namespace as the default, so unprefixed names below it are in that
// namespace.
const std::string kRoot = "<worksheet xmlns=\"" + kMainNs + "\">";
const std::string kEnd = "</worksheet>";

// Wraps the given sheetData content in a whole sheet part with a declaration and root, so a
// snippet only spells out the rows it tests.
std::string rows(const std::string& sheetData) {
    return kDecl + kRoot + "<sheetData>" + sheetData + "</sheetData>" + kEnd;
}

// Sends every part through expat; what this reading yields is the reference that each scanner run
// must match.
xlsx::detail::ReadOptions expatOnly() {
    xlsx::detail::ReadOptions o;
    o.expatOnly = true;
    return o;
}

// Lets the scanner run and sets how many bytes it gets at a time, so small values cut tags,
// entities and UTF-8 sequences across chunk borders.
xlsx::detail::ReadOptions chunked(std::size_t chunk) {
    xlsx::detail::ReadOptions o;
    o.fastChunk = chunk;
    return o;
}

// Compares the whole output of a walk, so a cell value, an error message or an ordering that
// differs anywhere fails the fixture.
TEST(FastPath, EveryFixtureReadsAsExpatReadsIt) {
    // Counts the fixtures seen, so an empty or shrunken fixture list cannot make the loop pass
    // without checking anything.
    int files = 0;
    for (const std::filesystem::path& path : fixtureFiles()) {
        const std::string bytes = readFile(path.string());
        // Default limits and the fuzz target's tighter ones, so messages for limits that are hit
        // must match as well as cell values.
        for (const xlsx::Limits& limits : {xlsx::Limits{}, xlsxwalk::fuzzLimits()}) {
            // Read once per file and per limits, then reused for each chunk size below.
            const std::string expat = xlsxwalk::walkWith(bytes, limits, kEn, expatOnly());
            // One chunk large enough for a whole part of most fixtures, and two small sizes (16,
            // 37) that put the chunk borders at different offsets.
            for (const std::size_t chunk :
                 {std::size_t{256 * 1024}, std::size_t{16}, std::size_t{37}})
                EXPECT_EQ(xlsxwalk::walkWith(bytes, limits, kEn, chunked(chunk)), expat)
                    << path << " read " << chunk << " bytes at a time";
        }
        ++files;
    }
    // Guards against a vacuous pass: the fixture directory must hold more than 20 files.
    EXPECT_GT(files, 20);
}

// Eight kinds of cell in each of 400 rows make the part long enough that every chunk size below
// crosses many element and text borders.
TEST(FastPath, ALargeSheetAcrossChunkBorders) {
    // Every kind of cell, repeated until the part spans many chunks of the scanner.
    WorkbookSpec book;
    book.sheets.push_back({"S", {}});
    for (int r = 1; r <= 400; ++r) {
        const std::string row = std::to_string(r);
        auto& cells = book.sheets[0].cells;
        cells["A" + row] = text("shared " + row);
        // Characters that must be escaped in XML, plus a two-byte UTF-8 character, so entity and
        // multibyte handling is crossed by chunk borders.
        cells["B" + row] = inlineText("inline <&> \xC3\xA9 " + row);
        // Odd rows get style 14 and even rows style 0, e.g. row 3 holds 3.75 with style 14 and row
        // 4 holds 5 with style 0.
        cells["C" + row] = number(r * 1.25, r % 2 ? 14 : 0);
        cells["D" + row] = boolean(r % 3 == 0);
        cells["E" + row] = error("#DIV/0!");
        cells["F" + row] = formulaText("A1&\"x\"", "t" + row);
        // Only row 1 gives the range G1:G400; each later row passes an empty range, so the formula
        // is shared across the column.
        cells["G" + row] = shared(formula("C1*2", r * 2.5), 0, r == 1 ? "G1:G400" : "");
        cells["H" + row] = styled(14);
    }
    const std::string bytes = build(book);
    const std::string expat = xlsxwalk::walkWith(bytes, {}, kRo, expatOnly());
    for (const std::size_t chunk : {16, 100, 4096, 256 * 1024}) {
        xlsx::detail::ReadStats stats;
        EXPECT_EQ(xlsxwalk::walkWith(bytes, {}, kRo, chunked(chunk), &stats), expat) << chunk;
        // Both parts that the scanner can read stay with it; none falls back to expat, whatever
        // the chunk size.
        EXPECT_EQ(stats.fastParts, 2); // the sheet and the shared strings
        EXPECT_EQ(stats.fallbackParts, 0);
    }
}

// One sheet part, whether the scanner keeps it, and the nesting limit to read it under.
struct Snippet {
    const char* name;
    std::string xml; // the whole sheet part
    bool fast;       // read by the scanner itself (else handed to expat)
    // Left at 256 by all but one case; "too_deep" sets 4, so its <v>, at the fifth level, goes
    // over.
    std::uint32_t maxXmlDepth = 256;
};

// clang-format off
const Snippet kSnippets[] = {
    // Read by the scanner.
    {"every_kind_of_cell", rows(
        "<row r=\"1\" spans=\"1:9\"><c r=\"A1\" t=\"s\"><v>1</v></c><c r=\"B1\"><v>-1.5E3</v></c>"
        "<c r=\"C1\" s=\"1\"><v>45292.5</v></c><c r=\"D1\" t=\"b\"><v>1</v></c>"
        "<c r=\"E1\" t=\"e\"><v>#N/A</v></c><c r=\"F1\" t=\"str\"><f>A1&amp;\"x\"</f><v>s1x</v></c>"
        "<c r=\"G1\" t=\"inlineStr\"><is><t>in</t></is></c><c r=\"H1\" t=\"d\"><v>2024-03-01T12:00:00</v></c>"
        "<c r=\"I1\" s=\"1\"/></row>"
        "<row r=\"2\"><c r=\"A2\"><f t=\"shared\" ref=\"A2:B2\" si=\"0\">B1*2</f><v>-3000</v></c>"
        "<c r=\"B2\"><f t=\"shared\" si=\"0\"/><v>4</v></c><c r=\"C2\"><f>NOW()</f></c></row>"), true},
    {"rich_inline_text_and_phonetic_runs", rows(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>Bo</t></r>"
        "<r><t xml:space=\"preserve\"> ld </t></r><rPh sb=\"0\" eb=\"1\"><t>P</t></rPh></is></c></row>"), true},
    {"quotes_spaces_and_attribute_order", rows(
        "\r\n  <row\tr = '1' ><c t='s' s=\"0\"  r='B1' ><v> 0 </v></c >\r\n<c\nr=\"C1\"\n/></row >\n"), true},
    {"entities_and_character_references", rows(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos; "
        "&#233;&#xE9;&#x1F600;&#10;]] > x</t></is></c>"
        "<c r=\"B1\" t=\"&#x73;\"><v>&#49;</v></c><c r=\"C1\" t=\"str\"><v>a\r\nb\rc</v></c></row>"), true},
    {"utf8_text", rows(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>\xC8\x99i \xE2\x82\xAC \xF0\x9F\x98\x80 "
        "\xEF\xBF\xBD</t></is></c></row>"), true},
    {"prefixed_main_namespace", kDecl + "<x:worksheet xmlns:x=\"" + kMainNs + "\" xmlns:r=\"urn:r\">"
        "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c></x:row></x:sheetData>"
        "</x:worksheet>", true},
    {"strict_namespace", "<worksheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\">"
        "<sheetData><row><c><v>7</v></c></row></sheetData></worksheet>", true},
    {"skipped_elements_and_declared_extensions", kDecl + "<worksheet xmlns=\"" + kMainNs + "\" "
        "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
        "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" "
        "mc:Ignorable=\"x14ac\"><dimension ref=\"A1\"/><sheetViews><sheetView tabSelected=\"1\" "
        "workbookViewId=\"0\"><selection activeCell=\"A1\"/></sheetView></sheetViews>"
        "<cols><col min=\"1\" max=\"2\" width=\"9.5\"/></cols><sheetData><row r=\"1\" x14ac:dyDescent=\"0.25\">"
        "<c r=\"A1\"><v>1</v></c></row></sheetData><mergeCells count=\"1\"><mergeCell ref=\"A1:B1\"/>"
        "</mergeCells><headerFooter><oddHeader>&amp;L&amp;\"Arial\"x</oddHeader></headerFooter>"
        "<extLst><x14ac:ext><x14ac:c><x14ac:v>9</x14ac:v></x14ac:c></x14ac:ext></extLst></worksheet>", true},
    {"byte_order_mark_no_declaration_self_closing", "\xEF\xBB\xBF" + kRoot +
        "<sheetData><row r=\"2\"/><row><c><v>3</v></c></row></sheetData>" + kEnd + "\n", true},
    {"lower_case_encoding", "<?xml version='1.0' encoding='utf-8'?>" + kRoot + "<sheetData/>" + kEnd, true},
    {"cells_outside_their_place", rows("<c r=\"A1\"><v>1</v></c><row r=\"1\"><v>2</v><is><t>x</t></is></row>"), true},
    {"another_root", "<foo xmlns=\"" + kMainNs + "\"><sheetData><row><c><v>1</v></c></row></sheetData></foo>", true},
    {"no_namespace", "<worksheet><sheetData><row><c><v>1</v></c></row></sheetData></worksheet>", true},
    // A text of 32767 characters whose last one is an escape that expat hands over in three
    // pieces (around the character reference).
    {"text_as_long_as_a_cell_holds", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>" +
        std::string(32766, 'a') + "_x00&#52;1_</v></c></row>"), true},
    {"attribute_prefixed_r_is_not_the_reference", kDecl + "<worksheet xmlns=\"" + kMainNs + "\" xmlns:q=\"urn:q\">"
        "<sheetData><row><c q:r=\"Z9\" r=\"B1\"><v>1</v></c></row></sheetData></worksheet>", true},

    // Handed to expat, which reads them or refuses them.
    {"comment", rows("<row r=\"1\"><!-- note --><c r=\"A1\"><v>1</v></c></row>"), false},
    {"processing_instruction", rows("<?pi x?><row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), false},
    {"cdata", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v><![CDATA[<x>]]></v></c></row>"), false},
    {"doctype", "<!DOCTYPE worksheet>" + kRoot + "<sheetData/>" + kEnd, false},
    {"namespace_declared_below_the_root", kDecl + kRoot + "<sheetData><row r=\"1\"><c r=\"A1\">"
        "<v xmlns:o=\"urn:o\">1</v></c></row></sheetData>" + kEnd, false},
    {"default_namespace_redeclared_below", kDecl + kRoot + "<sheetData xmlns=\"" + kMainNs + "\"><row><c><v>1"
        "</v></c></row></sheetData>" + kEnd, false},
    {"unknown_entity", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a&nbsp;b</v></c></row>"), false},
    {"control_character_reference", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&#1;</v></c></row>"), false},
    {"upper_case_x_in_reference", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&#X41;</v></c></row>"), false},
    {"reference_past_unicode", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>&#x110000;</v></c></row>"), false},
    {"mismatched_tag", rows("<row r=\"1\"><c r=\"A1\"><v>1</c></v></row>"), false},
    {"unclosed_root", kDecl + kRoot + "<sheetData>", false},
    {"text_after_the_root", rows("") + "x", false},
    {"second_root", rows("") + "<worksheet/>", false},
    {"invalid_utf8", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xFF</v></c></row>"), false},
    {"utf8_surrogate", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xED\xA0\x80</v></c></row>"), false},
    {"utf8_overlong", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xC0\xAF</v></c></row>"), false},
    {"utf8_noncharacter", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>\xEF\xBF\xBE</v></c></row>"), false},
    {"control_character", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>a\x01</v></c></row>"), false},
    {"cdata_end_in_text", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>]]></v></c></row>"), false},
    {"unbound_prefix", rows("<row r=\"1\"><q:c r=\"A1\"><v>1</v></q:c></row>"), false},
    {"duplicate_attribute", rows("<row r=\"1\"><c r=\"A1\" r=\"B1\"><v>1</v></c></row>"), false},
    {"duplicate_attribute_by_namespace", kDecl + "<worksheet xmlns=\"" + kMainNs + "\" xmlns:a=\"urn:a\" "
        "xmlns:b=\"urn:a\"><sheetData><row a:x=\"1\" b:x=\"2\"/></sheetData>" + kEnd, false},
    {"attributes_without_space", rows("<row r=\"1\"><c r=\"A1\"t=\"s\"><v>1</v></c></row>"), false},
    {"less_than_in_attribute", rows("<row r=\"1\"><c r=\"A<1\"><v>1</v></c></row>"), false},
    {"latin1_declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + kRoot + "<sheetData><row r=\"1\">"
        "<c r=\"A1\" t=\"inlineStr\"><is><t>\xE9</t></is></c></row></sheetData>" + kEnd, false},
    {"declaration_after_space", " " + kDecl + kRoot + "<sheetData/>" + kEnd, false},
    {"name_outside_ascii", rows("<row r=\"1\"><c r=\"A1\"><v>1</v></c><\xC3\xA9/></row>"), false},
    {"cell_refused_by_the_reader", rows("<row r=\"1\"><c r=\"A1\" t=\"q\"><v>1</v></c></row>"), false},
    {"number_refused_by_the_reader", rows("<row r=\"1\"><c r=\"A1\"><v>1,5</v></c></row>"), false},
    {"text_longer_than_a_cell_holds", rows("<row r=\"1\"><c r=\"A1\" t=\"str\"><v>" +
        std::string(32766, 'a') + "_x00&#52;1_b</v></c></row>"), false},
    {"too_deep", rows("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), false, 4},
    {"empty_part", "", false},
    {"only_space", "  \n", false},
};
// clang-format on

void PrintTo(const Snippet& s, std::ostream* os) {
    *os << s.name;
}

// Each row of kSnippets becomes one test; PrintTo above makes failures show the snippet by its
// name.
class FastPathSnippets : public testing::TestWithParam<Snippet> {};

// The scanner and expat must agree on the result, and the stats must show which reader took the
// sheet part.
TEST_P(FastPathSnippets, ReadAsExpatReadsThem) {
    const Snippet& c = GetParam();
    // Builds a workbook around the snippet as its sheet part; the workbook also carries a shared
    // strings part, which the scanner reads on its own in every case.
    const std::string bytes = withSheet(c.xml);
    xlsx::Limits limits;
    // Set per snippet so the nesting limit can be hit on purpose.
    limits.maxXmlDepth = c.maxXmlDepth;
    const std::string expat = xlsxwalk::walkWith(bytes, limits, kEn, expatOnly());
    // A chunk large enough for a whole snippet, and two small ones (16, 23) that split tags,
    // entities and UTF-8 sequences at different offsets.
    for (const std::size_t chunk : {256 * 1024, 16, 23}) {
        xlsx::detail::ReadStats stats;
        EXPECT_EQ(xlsxwalk::walkWith(bytes, limits, kEn, chunked(chunk), &stats), expat) << chunk;
        // Two fast parts when the scanner keeps the sheet (sheet plus shared strings); one when
        // the sheet went to expat and only the shared strings stayed fast.
        EXPECT_EQ(stats.fastParts, c.fast ? 2 : 1) << chunk << "\n" << expat; // + shared strings
        // Exactly one fallback, the sheet, when the snippet is one the scanner hands over.
        EXPECT_EQ(stats.fallbackParts, c.fast ? 0 : 1) << chunk;
    }
}

// Each test is named after its snippet, so the names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, FastPathSnippets, testing::ValuesIn(kSnippets),
                         [](const auto& info) { return std::string(info.param.name); });

// The same agreement for the shared strings part: each case says whether the scanner keeps it and
// how many shared strings are allowed.
TEST(FastPath, SharedStringsReadAsExpatReadsThem) {
    // The opening tag each case starts from; only the first case adds a declaration.
    const std::string sst = "<sst xmlns=\"" + kMainNs + "\">";
    // clang-format off
    const std::tuple<std::string, bool, std::uint64_t> cases[] = { // part, fast, maxSharedStrings
        {kDecl + sst + "<si><t>a &amp; &#233;</t></si><si><r><rPr><b/></rPr><t>b</t></r><r><t xml:space="
         "\"preserve\"> c</t></r><rPh><t>P</t></rPh></si><si><t/></si></sst>", true, 3},
        {sst + "<si><t>x</t></si><!-- c --></sst>", false, 3},
        {sst + "<si><t>x</t></si></sst><si>", false, 3},
        {sst + "<si><t>x</t></si><si><t>y</t></si></sst>", false, 1},
        {sst + "<si><r><t>" + std::string(32766, 'a') + "</t></r><r><t>_x00&#52;1_</t></r></si></sst>", true, 3},
        {sst + "<si><r><t>" + std::string(32766, 'a') + "</t></r><r><t>_x00&#52;1_b</t></r></si></sst>", false, 3},
    };
    // clang-format on
    for (const auto& [xml, fast, maxSharedStrings] : cases) {
        // The sheet's only cell points at shared string 0, so every case's shared strings part is
        // actually read.
        WorkbookSpec book;
        book.sheets.push_back({"S", {{"A1", text("s0")}}});
        Parts parts = buildParts(book);
        // Swaps the built shared strings part for the case's XML, leaving the rest of the package
        // as built.
        part(parts, "xl/sharedStrings.xml") = xml;
        const std::string bytes = zip(parts);
        xlsx::Limits limits;
        // The fourth case sets 1 while its part holds two strings; over the limit, the scanner
        // hands the part to expat and both must report the same result.
        limits.maxSharedStrings = maxSharedStrings;
        const std::string expat = xlsxwalk::walkWith(bytes, limits, kEn, expatOnly());
        // One chunk that holds the part and one small size that splits it.
        for (const std::size_t chunk : {256 * 1024, 16}) {
            xlsx::detail::ReadStats stats;
            EXPECT_EQ(xlsxwalk::walkWith(bytes, limits, kEn, chunked(chunk), &stats), expat) << xml;
            // Only the fallback count is checked here, since that alone shows who read the shared
            // strings part.
            EXPECT_EQ(stats.fallbackParts, fast ? 0 : 1) << xml << "\n" << expat;
        }
    }
}

} // namespace

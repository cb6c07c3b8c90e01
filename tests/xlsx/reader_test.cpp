// Reading workbooks: what is filled, each kind of value, the package's many shapes.
#include "test_util.h"
#include "thrown.h"
#include "utf8_path.h"

#include <gtest/gtest.h>

using namespace xlsxtest;
using xlsx::CellKind;

namespace {

// Wraps rows in a worksheet root that declares the main namespace and the r relationships prefix;
// extra is placed before sheetData, so callers can add elements that must come before it.
std::string sheetXml(const std::string& sheetData, const std::string& extra = "") {
    return "<?xml version=\"1.0\"?><worksheet xmlns=\"" + kMainNs +
           "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">" +
           extra + "<sheetData>" + sheetData + "</sheetData></worksheet>";
}

TEST(Reader, EveryKindOfValueAndTheEmptyPlaces) {
    WorkbookSpec book;
    // A3 carries only a style and no value, and B3 a formula with no cached value; C3 and D3 share
    // one formula group anchored at C3, with cached values 3 and 4.
    book.sheets.push_back({"Factura",
                           {{"A1", text("Hello")},
                            {"B1", inlineText("  spaced  ")},
                            {"C1", text("")},
                            {"D1", text(" ")},
                            {"A2", number(1.5)},
                            {"B2", boolean(true)},
                            {"C2", boolean(false)},
                            {"D2", error("#N/A")},
                            {"A3", styled(14)},
                            {"B3", formula("NOW()")},
                            {"C3", shared(formula("A2*2", 3), 0, "C3:D3")},
                            {"D3", shared(formula("B2*2", 4), 0)},
                            {"B5", text("line1\nline2")}}});
    const std::string bytes = build(book);
    // The size is rows by columns, taken from the furthest filled place: row 5 from B5 and column
    // 4 from D1. A3 is left out because a style alone is no value, and numbers use the Romanian
    // decimal comma.
    EXPECT_EQ(listing(bytes), "[Factura] 5 x 4\n"
                              "A1 text Hello\n"
                              "B1 text   spaced  \n"
                              "C1 text \n"
                              "D1 text  \n"
                              "A2 number 1,5\n"
                              "B2 bool TRUE\n"
                              "C2 bool FALSE\n"
                              "D2 error #N/A\n"
                              "B3 formula-without-value \n"
                              "C3 number 3\n"
                              "D3 number 4\n"
                              "B5 text line1\\nline2\n");
    const xlsx::Workbook wb = xlsx::Workbook::fromBytes(bytes);
    const xlsx::Sheet& s = wb.sheet(0);
    // Arguments are column then row, both counted from zero, so (0, 2) is A3.
    EXPECT_FALSE(s.filled(0, 2)) << "a cell with formatting only is an empty place";
    EXPECT_TRUE(s.filled(2, 0)) << "an empty text is a value";
    EXPECT_FALSE(s.filled(0, 3));  // no row
    EXPECT_FALSE(s.filled(4, 0));  // no cell in the row
    EXPECT_FALSE(s.filled(-1, 0)); // outside the sheet
    // Row index 1048576 is one past the last row the format allows.
    EXPECT_FALSE(s.filled(0, 1'048'576));
    // A lookup far beyond the filled area gives empty text rather than an error.
    EXPECT_EQ(s.text(100, 100, kRo), "");
}

// A cell without r takes the column after the previous cell in its row, and a row without r takes
// the number after the previous row. B9 has a reference but no value, so it is not listed yet
// still moves the next cell to C9; the row holding B12 has no r, so the cell's reference puts it
// at row 12 and the next row becomes 13.
TEST(Reader, CellsAndRowsWithoutReferences) {
    const std::string xml =
        sheetXml("<row><c t=\"s\"><v>0</v></c><c><v>2</v></c></row>"
                 "<row r=\"5\"><c><v>3</v></c><c r=\"D5\"><v>4</v></c><c><v>5</v></c></row>"
                 "<row><c><v>6</v></c></row>"
                 "<row r=\"9\"><c r=\"B9\"/><c><v>7</v></c></row>"
                 "<row><c r=\"B12\"><v>8</v></c></row><row><c><v>9</v></c></row>");
    EXPECT_EQ(listing(withSheet(xml)), "[Sheet1] 13 x 5\n"
                                       "A1 text s0\n"
                                       "B1 number 2\n"
                                       "A5 number 3\n"
                                       "D5 number 4\n"
                                       "E5 number 5\n"
                                       "A6 number 6\n"
                                       "C9 number 7\n"
                                       "B12 number 8\n"
                                       "A13 number 9\n");
}

TEST(Reader, ForEachFilledGoesRowByRowLeftToRightWhateverTheFileOrder) {
    // Rows and cells out of order, and one place written twice (the later one wins).
    const std::string xml =
        sheetXml("<row r=\"3\"><c r=\"C3\"><v>33</v></c><c r=\"A3\"><v>31</v></c></row>"
                 "<row r=\"1\"><c r=\"B1\"><v>12</v></c></row>"
                 "<row r=\"2\"><c r=\"A2\"><v>21</v></c><c r=\"A2\"><v>22</v></c></row>");
    const xlsx::Workbook wb = xlsx::Workbook::fromBytes(withSheet(xml));
    std::vector<std::string> seen;
    // forEachFilled passes column then row, both from zero, hence row + 1 when naming the place.
    wb.sheet(0).forEachFilled([&](int col, int row) {
        seen.push_back(xlsx::columnName(col) + std::to_string(row + 1) + "=" +
                       wb.sheet(0).text(col, row, kRo));
    });
    // The order is by row and then by column, not the file's order, and A2 shows only the later
    // value 22.
    EXPECT_EQ(seen, (std::vector<std::string>{"B1=12", "A2=22", "A3=31", "C3=33"}));
    EXPECT_EQ(wb.sheet(0).kind(1, 0), CellKind::Number);
    // kind(1, 2) is B3, which no row holds.
    EXPECT_EQ(wb.sheet(0).kind(1, 2), CellKind::Empty);
}

TEST(Reader, LookupsInAnyOrderAndAcrossSheets) {
    WorkbookSpec book;
    book.sheets.push_back({"A", {}});
    book.sheets.push_back({"B", {}});
    // Sheet A gets r * 10 + c and sheet B its negative wherever (r * 7 + c * 3) % 4 is nonzero;
    // row 1, column A gives 7 % 4 = 3 and holds 10, while row 4, column A gives 28 % 4 = 0 and
    // stays empty.
    for (int r = 1; r <= 40; ++r)
        for (int c = 0; c < 6; ++c)
            if ((r * 7 + c * 3) % 4 != 0) {
                const std::string ref =
                    std::string(1, static_cast<char>('A' + c)) + std::to_string(r);
                book.sheets[0].cells[ref] = number(r * 10 + c);
                book.sheets[1].cells[ref] = number(-(r * 10 + c));
            }
    const xlsx::Workbook wb = xlsx::Workbook::fromBytes(build(book));
    // The loop above counts rows from 1 and this lambda from 0, so the formula uses r + 1; places
    // past column F or row 40 expect empty text.
    auto expected = [&](int sheet, int c, int r) {
        if (c >= 6 || r >= 40 || ((r + 1) * 7 + c * 3) % 4 == 0)
            return std::string();
        return std::to_string((sheet ? -1 : 1) * ((r + 1) * 10 + c));
    };
    // Backwards, and alternating between the sheets, every place of a 8 x 42 window.
    for (int r = 41; r >= 0; --r)
        for (int c = 7; c >= 0; --c)
            for (int sheet : {0, 1, 0}) {
                // Each place is checked in sheet 0, then sheet 1, then sheet 0 again, so every
                // lookup follows one made in the other sheet.
                ASSERT_EQ(wb.sheet(sheet).text(c, r, kRo), expected(sheet, c, r))
                    << sheet << " " << c << " " << r;
                // A place must count as filled just where its expected text is non-empty.
                ASSERT_EQ(wb.sheet(sheet).filled(c, r), !expected(sheet, c, r).empty());
            }
}

TEST(Reader, RichTextPhoneticRunsAndEscapes) {
    WorkbookSpec book;
    book.sheets.push_back({"S", {{"A1", text("x")}}});
    Parts parts = buildParts(book);
    // The cells below reach these four strings by index 0 to 3.
    part(parts, "xl/sharedStrings.xml") =
        std::string("<sst xmlns=\"") + kMainNs +
        "\">"
        "<si><r><rPr><b/></rPr><t>Bold</t></r><r><t xml:space=\"preserve\"> text</t></r>"
        "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh><phoneticPr fontId=\"1\"/></si>"
        "<si><t>a_x000D__x000A_b</t></si>"
        "<si><t>_x005F_x0041_ stays</t></si>"
        "<si><t>_xD83D__xDE00_ _xD800_ _x00e9_ _x12_</t></si>"
        "</sst>";
    // E1 is an inline string of two runs plus a phonetic run, and F1 a formula whose cached string
    // holds an escaped tab.
    part(parts, "xl/worksheets/sheet1.xml") = sheetXml(
        "<row r=\"1\"><c t=\"s\"><v>0</v></c><c t=\"s\"><v>1</v></c><c t=\"s\"><v>2</v></c><c "
        "t=\"s\"><v>3</v></c>"
        "<c t=\"inlineStr\"><is><r><t>in</t></r><r><t>line</t></r><rPh><t>P</t></rPh></is></c>"
        "<c t=\"str\"><f>X()</f><v>tab_x0009_</v></c></row>");
    // Runs are joined and phonetic text is dropped. _x000D__x000A_ becomes CR and LF, with the
    // listing writing the LF as \n, and _x005F_ stands for an underscore, so the escape after it
    // stays literal. A surrogate pair joins into one four-byte character, a lone high surrogate
    // becomes U+FFFD, lowercase hex is accepted, and _x12_, with only two digits, is kept as
    // written.
    EXPECT_EQ(listing(zip(parts)), "[S] 1 x 6\n"
                                   "A1 text Bold text\n"
                                   "B1 text a\r\\nb\n"
                                   "C1 text _x0041_ stays\n"
                                   "D1 text \xF0\x9F\x98\x80 \xEF\xBF\xBD \xC3\xA9 _x12_\n"
                                   "E1 text inline\n"
                                   "F1 text tab\t\n");
}

// The same workbook in the many shapes producers give a package.
struct Shape {
    // Used as the instance's name in the test output.
    const char* name;
    // Changes the spec before its parts are built; null leaves it as is.
    void (*book)(WorkbookSpec&);
    // Changes the built parts before zipping; null leaves them as is.
    void (*parts)(Parts&);
};

void renameAll(Parts& parts, std::string (*f)(std::string)) {
    // Only the names change; contents and the order of parts stay.
    for (auto& p : parts)
        p.first = f(p.first);
}

// clang-format off
const Shape kShapes[] = {
    {"plain", nullptr, nullptr},
    {"prefixed_elements", [](WorkbookSpec& s) { s.prefix = "x"; }, nullptr},
    {"strict_namespaces", [](WorkbookSpec& s) { s.strict = true; }, nullptr},
    {"strict_and_prefixed", [](WorkbookSpec& s) { s.strict = true; s.prefix = "main"; }, nullptr},
    {"absolute_targets", [](WorkbookSpec& s) { s.absoluteTargets = true; }, nullptr},
    {"no_cell_or_row_refs", [](WorkbookSpec& s) { s.cellRefs = false; s.rowRefs = false; }, nullptr},
    {"stored_uncompressed", [](WorkbookSpec& s) { s.compress = false; }, nullptr},
    {"capitalised_shared_strings", [](WorkbookSpec& s) { s.sharedStringsPart = "xl/SharedStrings.xml"; }, nullptr},
    {"backslash_entry_names", nullptr, [](Parts& p) {
        // Entry names separated by backslashes instead of slashes.
        renameAll(p, [](std::string n) { for (char& c : n) if (c == '/') c = '\\'; return n; }); }},
    {"entry_names_in_other_case", nullptr, [](Parts& p) {
        // All entry names are upper-cased, so parts must be found regardless of case.
        renameAll(p, [](std::string n) { for (char& c : n) c = static_cast<char>(std::toupper(c)); return n; }); }},
    {"no_package_rels", nullptr, [](Parts& p) { setPart(p, "_rels/.rels", std::nullopt); }},
    {"no_package_rels_nor_content_types", nullptr, [](Parts& p) {
        // Without package relationships or content types, the workbook part must still be found.
        setPart(p, "_rels/.rels", std::nullopt); setPart(p, "[Content_Types].xml", std::nullopt); }},
    {"workbook_elsewhere", nullptr, [](Parts& p) {
        for (auto& [name, content] : p) {
            if (name == "xl/workbook.xml") name = "book/main.xml";
            if (name == "xl/_rels/workbook.xml.rels") {
                name = "book/_rels/main.xml.rels";
                // Each target becomes relative to book/ and points back into xl/; the space before
                // = keeps the pattern from matching the replaced text, which is what ends the
                // loop.
                for (std::size_t at; (at = content.find("Target=\"")) != std::string::npos;)
                    content.replace(at, 8, "Target =\"../xl/");
            }
            // 15 is the length of xl/workbook.xml.
            if (name == "_rels/.rels") content.replace(content.find("xl/workbook.xml"), 15, "book/main.xml");
        }
    }},
    {"extension_elements_ignored", nullptr, [](Parts& p) {
        // This workbookPr sets date1904 in another namespace and must not switch the workbook to
        // 1904 dates, as the check below confirms.
        std::string& wb = part(p, "xl/workbook.xml");
        wb.replace(wb.find("<workbookPr/>"), 13,
                   "<workbookPr/><x15:workbookPr xmlns:x15=\"http://schemas.microsoft.com/office/spreadsheetml/2010/11/main\" date1904=\"1\"/>");
        std::string& sh = part(p, "xl/worksheets/sheet1.xml");
        // The extension's sheetData and its cell Z99 belong to another namespace and must add no
        // cell, so the listing stays 1 x 3.
        sh.replace(sh.find("</worksheet>"), 12,
                   "<extLst><ext xmlns:o=\"urn:other\"><o:sheetData><o:row><o:c r=\"Z99\"><o:v>1</o:v></o:c></o:row></o:sheetData></ext></extLst></worksheet>");
    }},
};
// clang-format on

class PackageShapes : public testing::TestWithParam<Shape> {};

TEST_P(PackageShapes, ReadTheSame) {
    WorkbookSpec book;
    book.sheets.push_back(
        {"Factura", {{"A1", text("RO7102846")}, {"B1", number(45292, 14)}, {"C1", boolean(true)}}});
    book.sheets.push_back(
        {"Second", {{"A1", inlineText("x")}, {"B1", formula("A1", 2.5, "0.00")}}});
    if (GetParam().book)
        GetParam().book(book);
    Parts parts = buildParts(book);
    if (GetParam().parts)
        GetParam().parts(parts);
    // compress is passed on so the stored shape really writes its entries uncompressed.
    const std::string bytes = zip(parts, book.compress);
    expectSameBothWays(bytes);
    const xlsx::Workbook wb = xlsx::Workbook::fromBytes(bytes);
    EXPECT_FALSE(wb.date1904());
    EXPECT_EQ(xlsxwalk::listing(wb, kRo), "[Factura] 1 x 3\n"
                                          "A1 text RO7102846\n"
                                          "B1 number 01.01.2024\n"
                                          "C1 bool TRUE\n"
                                          "[Second] 1 x 2\n"
                                          "A1 text x\n"
                                          "B1 number 2,5\n");
}

// The generator names each instance after its shape.
INSTANTIATE_TEST_SUITE_P(Table, PackageShapes, testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, SheetsInTheWorkbooksOrderWithTheirNames) {
    WorkbookSpec book;
    book.sheets.push_back({"Alta", {{"A1", text("in sheet1.xml")}}});
    book.sheets.push_back({"Factura", {{"A1", text("in sheet2.xml")}}});
    book.sheets.push_back({"Chart", {}});
    Parts parts = buildParts(book);
    // The workbook lists sheet2.xml first; the third sheet is a chart sheet.
    std::string& rels = part(parts, "xl/_rels/workbook.xml.rels");
    // Swaps the targets of the first two worksheets through a placeholder name, since a direct
    // replace would then find the name it just wrote.
    rels.replace(rels.find("sheet1.xml"), 10, "sheetX.xml");
    rels.replace(rels.find("sheet2.xml"), 10, "sheet1.xml");
    rels.replace(rels.find("sheetX.xml"), 10, "sheet2.xml");
    // The third relation is turned into a chartsheet and its worksheet part removed; the chart
    // sheet still appears in the listing, with size 0 x 0.
    const std::string ws = "relationships/worksheet\" Target=\"worksheets/sheet3.xml\"";
    rels.replace(rels.find(ws), ws.size(),
                 "relationships/chartsheet\" Target=\"chartsheets/sheet1.xml\"");
    setPart(parts, "xl/worksheets/sheet3.xml", std::nullopt);
    setPart(parts, "xl/chartsheets/sheet1.xml", "<chartsheet/>");
    std::string& wb = part(parts, "xl/workbook.xml");
    // The names are swapped the same way, so the first sheet is named Factura and reads
    // sheet2.xml.
    wb.replace(wb.find("Alta"), 4, "Xxxx");
    wb.replace(wb.find("Factura"), 7, "Alta");
    wb.replace(wb.find("Xxxx"), 4, "Factura");
    EXPECT_EQ(listing(zip(parts)), "[Factura] 1 x 1\n"
                                   "A1 text in sheet2.xml\n"
                                   "[Alta] 1 x 1\n"
                                   "A1 text in sheet1.xml\n"
                                   "[Chart] 0 x 0\n");
}

TEST(Reader, LoadsFromAPath) {
    WorkbookSpec book;
    book.sheets.push_back({"Factura", {{"G17", number(45292, 14)}}});
    const std::string path = testing::TempDir() + "xlsx_reader_path.xlsx";
    writeFile(path, build(book));
    const xlsx::Workbook wb = xlsx::Workbook::load(path);
    // G17 is column 6, row 16; the English regional settings show the date as 1/1/2024.
    EXPECT_EQ(wb.sheet(0).text(6, 16, kEn), "1/1/2024");
    std::remove(path.c_str());
    // The file is gone now, and the message carries the path as given and the system's reason.
    EXPECT_EQ(thrownMessage<xlsx::Error>([&] { xlsx::Workbook::load(path); }),
              "Cannot open the file \"" + path + "\": No such file or directory");
}

// A workbook in a folder whose name has letters outside any ANSI code page opens, and the
// message for a missing one names the file in UTF-8.
TEST(Reader, LoadsFromAPathWithNonAsciiLetters) {
    WorkbookSpec book;
    book.sheets.push_back({"Factura", {{"A1", text("ok")}}});
    // Paths are built with pathFromUtf8 and turned back with utf8Of, so load receives UTF-8
    // strings.
    const std::filesystem::path dir =
        std::filesystem::path(testing::TempDir()) / files::pathFromUtf8("Facturi Ștefan Țură");
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / files::pathFromUtf8("factură.xlsx");
    const std::string bytes = build(book);
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(xlsx::Workbook::load(files::utf8Of(file)).sheet(0).text(0, 0, kEn), "ok");
    try {
        // No such file was written, so load must throw.
        xlsx::Workbook::load(files::utf8Of(dir) + "/lipsă.xlsx");
        FAIL() << "loaded a missing file";
    } catch (const xlsx::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Facturi Ștefan Țură"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("lipsă.xlsx"), std::string::npos) << e.what();
    }
    // Removes the folder and everything in it.
    std::filesystem::remove_all(dir);
}

TEST(Workbook, BlankHasOneEmptySheet1) {
    const xlsx::Workbook wb = xlsx::Workbook::blank();
    ASSERT_EQ(wb.sheetCount(), 1);
    EXPECT_EQ(wb.sheet(0).name(), "Sheet1");
    EXPECT_EQ(wb.sheet(0).rowCount(), 0);
    EXPECT_EQ(wb.sheet(0).columnCount(), 0);
    EXPECT_EQ(wb.sheet(0).kind(1, 5), CellKind::Empty);
    EXPECT_EQ(wb.sheet(0).text(1, 5, kRo), "");
    int calls = 0;
    wb.sheet(0).forEachFilled([&](int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(wb.date1904());
    // Sheet indexes outside 0 to sheetCount() - 1 throw.
    EXPECT_THROW(wb.sheet(1), xlsx::Error);
    EXPECT_THROW(wb.sheet(-1), xlsx::Error);
}

TEST(CellRefs, ColumnNamesAndParsing) {
    // clang-format off
    const std::pair<int, const char*> names[] = {
        {0, "A"}, {25, "Z"}, {26, "AA"}, {51, "AZ"}, {52, "BA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}};
    // clang-format on
    for (const auto& [col, name] : names) {
        // Column names count in bijective base 26: 25 is Z, 26 is AA, 701 is ZZ, 702 is AAA, and
        // 16383, XFD, is the last column.
        EXPECT_EQ(xlsx::columnName(col), name);
        int c = -1, r = -1;
        // Parsing gives a zero-based column and row, so row 1 gives 0.
        ASSERT_TRUE(xlsx::parseCellRef(std::string(name) + "1", c, r)) << name;
        EXPECT_EQ(c, col);
        EXPECT_EQ(r, 0);
    }
    int c = -1, r = -1;
    EXPECT_TRUE(xlsx::parseCellRef("G17", c, r));
    EXPECT_EQ(c, 6);
    EXPECT_EQ(r, 16);
    // XFD1048576 is the largest reference, column 16383 and row 1048575.
    EXPECT_TRUE(xlsx::parseCellRef("XFD1048576", c, r));
    EXPECT_EQ(c, 16383);
    EXPECT_EQ(r, 1048575);
    // Rejected: no letters or no digits, row 0 or a leading zero, a column past XFD or a row past
    // 1048576, four letters, a sign, a trailing space, dollar signs, digits before letters, and a
    // row with too many digits.
    for (const char* bad : {"", "A", "1", "A0", "A01", "XFE1", "A1048577", "AAAA1", "A-1", "A1 ",
                            "$A$1", "1A", "A12345678"})
        EXPECT_FALSE(xlsx::parseCellRef(bad, c, r)) << bad;
}

} // namespace

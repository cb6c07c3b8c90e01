// Hostile and broken files: each ends in an xlsx::Error with a clear message, never a
// crash, a hang or unbounded memory.
#include "test_util.h"

#include <gtest/gtest.h>

using namespace xlsxtest;

namespace {

// A fixture that is broken on purpose, paired with the exact message its load must end in.
struct FaultCase {
    // Only the file name; the test adds the "faults/" directory when it reads the file.
    const char* file; // under tests/data/xlsx/faults
    // Compared whole, so any change in wording breaks the test.
    const char* message;
};

// clang-format off
const FaultCase kFaults[] = {
    {"not_a_zip.xlsx", "The file is not an .xlsx workbook (not a zip package)"},
    {"empty_file.xlsx", "The file is not an .xlsx workbook (not a zip package)"},
    {"password_protected.xlsx", "The file is not an .xlsx workbook but an OLE compound file: either a "
                                "password-protected (encrypted) workbook or an old .xls workbook"},
    {"truncated.xlsx", "The .xlsx package is damaged or truncated (not a zip archive)"},
    {"crc_mismatch.xlsx", "The part \"xl/worksheets/sheet1.xml\" is damaged (CRC mismatch)"},
    {"duplicate_names.xlsx", "The .xlsx package holds the part \"xl\\Worksheets\\Sheet1.xml\" twice "
                             "(entry names differing only in case or slashes)"},
    {"zip_bomb.xlsx", "The part \"xl/worksheets/sheet1.xml\" is compressed suspiciously well (1007:1, "
                      "the limit is 1000:1): refused as a possible zip bomb"},
    {"zip_bomb_understated_size.xlsx", "The part \"xl/worksheets/sheet1.xml\" inflates past its declared "
                                       "size of 300 bytes: refused as a possible zip bomb"},
    {"dtd.xlsx", "The part \"xl/worksheets/sheet1.xml\" carries a document type declaration (DTD), "
                 "which a workbook never has: refused"},
    {"external_entity.xlsx", "The part \"xl/worksheets/sheet1.xml\" carries a document type declaration "
                             "(DTD), which a workbook never has: refused"},
    {"deep_nesting.xlsx", "The part \"xl/worksheets/sheet1.xml\" nests its XML deeper than 256 levels"},
    {"not_xml.xlsx", "The part \"xl/worksheets/sheet1.xml\" is not well-formed XML (line 1, column 1: "
                     "syntax error)"},
    {"bad_ref.xlsx", "Sheet \"Factura\" (part \"xl/worksheets/sheet1.xml\"): the cell reference "
                     "\"XFE1\" lies outside A1:XFD1048576"},
    {"bad_row_number.xlsx", "Sheet \"Factura\" (part \"xl/worksheets/sheet1.xml\"): row 1048577 lies "
                            "beyond the last row, 1048576"},
    {"shared_string_out_of_range.xlsx", "Sheet \"Factura\" (part \"xl/worksheets/sheet1.xml\"), cell B3: "
                                        "shared string 7 does not exist (the workbook has 2)"},
    {"missing_sheet_part.xlsx", "The workbook's sheet \"Factura\" is missing: the package has no part "
                                "\"xl/worksheets/sheet1.xml\""},
};
// clang-format on

class FaultFixtures : public testing::TestWithParam<FaultCase> {};

// Each fixture is checked twice: under default limits for its exact message, and under the fuzz
// limits only for being refused.
TEST_P(FaultFixtures, RefusedWithAClearMessage) {
    const std::string bytes = readFile(dataPath(std::string("faults/") + GetParam().file));
    // loadError gives the message of the xlsx::Error that ends the load; the "(loaded)" cases
    // elsewhere show it returns that string when the load succeeds.
    EXPECT_EQ(loadError(bytes), GetParam().message);
    // Under the fuzz target's tight limits the file is refused as well.
    EXPECT_EQ(xlsxwalk::walk(bytes, xlsxwalk::fuzzLimits(), kRo).rfind("error: ", 0), 0u);
}

// The test name is the file name up to its first dot, e.g. "zip_bomb_understated_size.xlsx"
// becomes "zip_bomb_understated_size"; names must stay unique and valid identifiers.
INSTANTIATE_TEST_SUITE_P(Files, FaultFixtures, testing::ValuesIn(kFaults), [](const auto& info) {
    std::string name = info.param.file;
    // A file name without a dot is used whole, because find gives npos and substr then keeps every
    // character.
    return name.substr(0, name.find('.'));
});

// Restoring the fixture's changed digits must give a workbook that loads, which shows the CRC is
// the only fault the fixture carries.
TEST(Faults, TheGoodTwinOfTheFaultFixturesLoads) {
    // crc_mismatch.xlsx with its digits restored: what the fixtures break is all that is wrong.
    std::string bytes = readFile(dataPath("faults/crc_mismatch.xlsx"));
    // The digits are searched for in the raw package bytes, so the sheet part must hold them as
    // they stand; the replacement keeps the length at five bytes.
    bytes.replace(bytes.find("99999"), 5, "12345");
    // The listing gives the sheet name and its size (here 1 row by 2 columns), then each cell with
    // its kind and value.
    EXPECT_EQ(listing(bytes), "[Factura] 1 x 2\nA1 text one\nB1 number 12345\n");
}

// A workbook with `n` cells in one column, strings or numbers.
std::string column(int n, bool strings) {
    // One sheet named "S"; the limit messages below name it and its part.
    WorkbookSpec book;
    book.sheets.push_back({"S", {}});
    for (int i = 1; i <= n; ++i)
        book.sheets[0].cells["A" + std::to_string(i)] =
            strings ? text("s" + std::to_string(i)) : number(i);
    // Number i, or the text "s" followed by i, in cell A<i>, so cell count, row count and shared
    // string count all equal n.
    return build(book);
}

// One limit to lower, the workbook to load under it, and how its message is matched.
struct LimitCase {
    const char* what;
    // A lambda without captures, so it converts to this function pointer.
    void (*set)(xlsx::Limits&);
    int cells;    // in one column
    bool strings; // shared strings, else numbers
    // Exact for messages with fixed wording; Prefix and Contains for those that end with or embed
    // sizes computed from the built package.
    enum Match { Exact, Prefix, Contains } match;
    const char* message;
};

// clang-format off
const LimitCase kLimits[] = {
    {"cells at the cap", [](xlsx::Limits& l) { l.maxCells = 10; }, 10, false, LimitCase::Exact,
     "(loaded)"},
    {"cells", [](xlsx::Limits& l) { l.maxCells = 10; }, 11, false, LimitCase::Exact,
     "The workbook holds more than 10 cells"},
    {"shared strings", [](xlsx::Limits& l) { l.maxSharedStrings = 5; }, 6, true, LimitCase::Exact,
     "The workbook has more than 5 shared strings"},
    {"rows at the cap", [](xlsx::Limits& l) { l.maxRows = 3; }, 3, false, LimitCase::Exact,
     "(loaded)"},
    {"rows", [](xlsx::Limits& l) { l.maxRows = 3; }, 4, false, LimitCase::Exact,
     "Sheet \"S\" (part \"xl/worksheets/sheet1.xml\"): more than 3 rows"},
    // worksheet, sheetData, row, c: <v> is the fifth level
    {"depth", [](xlsx::Limits& l) { l.maxXmlDepth = 4; }, 1, false, LimitCase::Exact,
     "The part \"xl/worksheets/sheet1.xml\" nests its XML deeper than 4 levels"},
    {"part size", [](xlsx::Limits& l) { l.maxPartBytes = 1000; }, 100, false, LimitCase::Prefix,
     "The part \"xl/worksheets/sheet1.xml\" is too large ("},
    // each part is small, together they are not
    {"package size", [](xlsx::Limits& l) { l.maxPackageBytes = 2000; }, 100, false, LimitCase::Exact,
     "The workbook is too large (its parts exceed 2000 bytes uncompressed)"},
    {"compression ratio", [](xlsx::Limits& l) { l.maxCompressionRatio = 5; }, 100, false,
     LimitCase::Contains, "compressed suspiciously well"},
};
// clang-format on

TEST(Limits, EachCapEndsTheLoadWithItsMessage) {
    // Each cap is tested at a boundary: 10 cells or 3 rows must load at their cap, and one more
    // must be refused.
    for (const LimitCase& c : kLimits) {
        xlsx::Limits limits;
        // Starts from the default limits and lowers only this case's cap, so no other limit
        // interferes.
        c.set(limits);
        const std::string error = loadError(column(c.cells, c.strings), limits);
        switch (c.match) {
        case LimitCase::Exact:
            EXPECT_EQ(error, c.message) << c.what;
            break;
        case LimitCase::Prefix:
            // rfind with position 0 matches only at the start, so this is a starts-with check.
            EXPECT_EQ(error.rfind(c.message, 0), 0u) << c.what << ": " << error;
            break;
        case LimitCase::Contains:
            // The compression message names the ratio it found, which depends on how the package
            // compresses; only the fixed phrase is compared.
            EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
            break;
        }
    }
}

// A cell holds at most 32767 characters, counted in UTF-16 code units after the _xHHHH_
// escapes are decoded. Each place a text comes from, at the limit and one past: a shared
// string is refused in its part by its index, an inline or formula string by its cell.
TEST(Limits, CellTextsUpToWhatACellHolds) {
    // The cell cap, 32767 per the messages below; every case sits at it or one past.
    const std::size_t max = xlsx::kMaxCellChars;
    const auto a = [](std::size_t n) { return std::string(n, 'a'); };
    // Four UTF-8 bytes but two UTF-16 code units, so a(max - 2) plus this is 32765 + 2 = 32767
    // units, and a(max - 1) plus this is 32768.
    const std::string astral = "\xF0\x9F\x98\x80"; // U+1F600: two code units
    // 32767 copies of a two-byte character: 65534 bytes but 32767 code units, so it must load,
    // which shows that bytes are not what is counted.
    std::string twoBytes;
    for (std::size_t i = 0; i < max; ++i)
        twoBytes += "\xC8\x99"; // U+0219: one code unit
    const std::string tooLong = " is longer than 32767 characters, the most a cell can hold";
    // A1's text "first" comes before B7's, so B7's shared string is number 1 in the refusal.
    const std::string shared = "The part \"xl/sharedStrings.xml\": shared string 1" + tooLong;
    const std::string cell =
        "Sheet \"Factura\" (part \"xl/worksheets/sheet1.xml\"), cell B7: the value" + tooLong;
    // What loadError gives when the load succeeds.
    const std::string loaded = "(loaded)";
    // clang-format off
    const std::tuple<const char*, Cell, std::string> cases[] = {
        {"shared", text(a(max)), loaded},
        {"shared one past", text(a(max + 1)), shared},
        {"inline", inlineText(a(max)), loaded},
        {"inline one past", inlineText(a(max + 1)), cell},
        {"formula string", formulaText("REPT(\"a\",32767)", a(max)), loaded},
        {"formula string one past", formulaText("REPT(\"a\",32768)", a(max + 1)), cell},
        {"shared, a character counting two", text(a(max - 2) + astral), loaded},
        {"shared, a character counting two one past", text(a(max - 1) + astral), shared},
        {"inline, a character counting two", inlineText(astral + a(max - 2)), loaded},
        {"inline, a character counting two one past", inlineText(astral + a(max - 1)), cell},
        {"two-byte characters counting one", inlineText(twoBytes), loaded},
        {"an escape counting one", text(a(max - 1) + "_x0001_"), loaded},
        {"an escape counting one one past", text("_x0001_" + a(max)), shared},
    };
    // clang-format on
    for (const auto& [what, value, message] : cases) {
        // A1 holds a short shared text in every case, so B7 is never shared string 0 and the
        // message can name index 1.
        WorkbookSpec book;
        book.sheets.push_back({"Factura", {{"A1", text("first")}, {"B7", value}}});
        // Cases at the cap expect "(loaded)"; cases one past expect the shared-string message or
        // the cell message, depending on where the text comes from.
        EXPECT_EQ(loadError(build(book)), message) << what;
    }
}

// Checks the far corner of the grid, then a workbook that lists one sheet part too many times.
TEST(Limits, TheLastPlaceOfASheetAndManySheetsOverOnePart) {
    WorkbookSpec book;
    // The last cell a sheet can hold, column XFD of row 1048576.
    book.sheets.push_back({"Factura", {{"XFD1048576", number(1)}}});
    const xlsx::Workbook wb = xlsx::Workbook::fromBytes(build(book));
    // Row and column counts reach the cell, even though it is the only cell in the sheet.
    EXPECT_EQ(wb.sheet(0).rowCount(), 1'048'576);
    EXPECT_EQ(wb.sheet(0).columnCount(), 16'384);
    // Column index first, then row, both zero-based: 16383 is XFD and 1048575 is row 1048576.
    EXPECT_EQ(wb.sheet(0).text(16'383, 1'048'575, kRo), "1");

    // A workbook part that lists the same sheet part over and over.
    Parts parts = buildParts(book);
    // A reference into the map, so the edit below changes the part that zip packs.
    std::string& wbXml = part(parts, "xl/workbook.xml");
    std::string sheets;
    // 10001 entries, one over the 10000 cap; all of them share one relationship, so each resolves
    // to the same sheet part.
    for (int i = 0; i < 10'001; ++i)
        sheets += "<sheet name=\"S" + std::to_string(i) + "\" sheetId=\"1\" r:id=\"rId10\"/>";
    // The entries are inserted right after the 8 characters of "<sheets>", before the sheet the
    // builder wrote.
    wbXml.replace(wbXml.find("<sheets>") + 8, 0, sheets);
    EXPECT_EQ(loadError(zip(parts)), "The workbook lists more than 10000 sheets");
}

// Builds by hand a package whose ZIP64 end record claims 1000000000 entries and checks that the
// count alone ends the load.
TEST(Faults, ZipDirectoryDeclaringMillionsOfEntries) {
    // A ZIP64 end record that declares a billion entries: refused before libzip reads
    // (and allocates for) the directory.
    auto littleEndian = [](std::string& s, std::uint64_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            s += static_cast<char>((v >> (8 * k)) & 0xFF);
    };
    // A local header signature followed by 60 zero bytes, so the ZIP64 record begins at offset 64.
    std::string b = "PK\x03\x04" + std::string(60, '\0');
    // The ZIP64 locator below must give the record's offset, 64 here.
    const std::uint64_t record = b.size();
    b += "PK\x06\x06";
    // 44 = 2 + 2 (versions) + 4 + 4 (disks) + 8 + 8 (entry counts) + 8 + 8 (directory size and
    // offset).
    littleEndian(b, 44, 8);                         // size of the rest of the record
    littleEndian(b, 45, 2), littleEndian(b, 45, 2); // versions
    littleEndian(b, 0, 4), littleEndian(b, 0, 4);   // disks
    littleEndian(b, 1'000'000'000, 8);              // entries on this disk
    littleEndian(b, 1'000'000'000, 8);              // entries in total
    littleEndian(b, 0, 8), littleEndian(b, 0, 8);   // directory size and offset
    // The ZIP64 locator: disk 0, the offset of the record above, and 1 disk in total.
    b += "PK\x06\x07";
    littleEndian(b, 0, 4), littleEndian(b, record, 8), littleEndian(b, 1, 4);
    // The classic end record; its disk fields are written as one zero run of 4 bytes.
    b += "PK\x05\x06";
    // 0xFFFF counts and 0xFFFFFFFF size and offset mark the fields as kept in the ZIP64 record,
    // which sends the reader to the billion entries; the comment length is 0.
    littleEndian(b, 0, 4), littleEndian(b, 0xFFFF, 2), littleEndian(b, 0xFFFF, 2),
        littleEndian(b, 0xFFFFFFFF, 4), littleEndian(b, 0xFFFFFFFF, 4), littleEndian(b, 0, 2);
    // The refusal gives the declared count and the cap of 100000.
    EXPECT_EQ(loadError(b),
              "The .xlsx package lists 1000000000 entries, more than 100000: refused");
}

// Each case replaces one part of an otherwise valid one-sheet workbook named "Factura".
TEST(Faults, BrokenStructureInsideTheParts) {
    // setPart puts the given content under the name; below, std::nullopt drops the part from the
    // package.
    auto withWorkbookPart = [](const std::string& name, const std::string& content) {
        WorkbookSpec book;
        book.sheets.push_back({"Factura", {{"A1", text("x")}}});
        Parts parts = buildParts(book);
        setPart(parts, name, content);
        return zip(parts);
    };
    // Each sheet case only supplies rows between these two pieces.
    const std::string sheetStart = "<worksheet xmlns=\"" + kMainNs + "\"><sheetData>";
    const std::string sheetEnd = "</sheetData></worksheet>";
    // The sheet and part prefix shared by every cell and row message below.
    const std::string at = "Sheet \"Factura\" (part \"xl/worksheets/sheet1.xml\")";
    // clang-format off
    const std::tuple<const char*, std::string, std::string> cases[] = {
        {"unknown cell type", sheetStart + "<row r=\"2\"><c r=\"C2\" t=\"q\"><v>1</v></c></row>" + sheetEnd,
         at + ", cell C2: unknown cell type \"q\""},
        {"not a number", sheetStart + "<row r=\"2\"><c r=\"C2\"><v>1,5</v></c></row>" + sheetEnd,
         at + ", cell C2: the value \"1,5\" is not a number"},
        {"infinite number", sheetStart + "<row r=\"2\"><c r=\"C2\"><v>1e999</v></c></row>" + sheetEnd,
         at + ", cell C2: the value \"1e999\" is not a number"},
        {"bad boolean", sheetStart + "<row r=\"2\"><c r=\"C2\" t=\"b\"><v>2</v></c></row>" + sheetEnd,
         at + ", cell C2: the value \"2\" is not a logical value"},
        {"shared string index not a number", sheetStart + "<row r=\"2\"><c r=\"C2\" t=\"s\"><v>x</v></c></row>" + sheetEnd,
         at + ", cell C2: the shared string index \"x\" is not a number"},
        // Cells and rows without numbers past the last column and row, each after its twin
        // that just reaches it.
        {"column XFD without refs", sheetStart + "<row r=\"2\"><c r=\"XFC2\"><v>1</v></c><c><v>2</v></c></row>" + sheetEnd,
         "(loaded)"},
        {"column past XFD without refs", sheetStart + "<row r=\"2\"><c r=\"XFD2\"><v>1</v></c><c><v>2</v></c></row>" + sheetEnd,
         at + ": a cell of row 2 lies beyond column XFD"},
        {"last row without a number", sheetStart + "<row r=\"1048575\"/><row><c><v>1</v></c></row>" + sheetEnd,
         "(loaded)"},
        {"row past the last without a number", sheetStart + "<row r=\"1048576\"/><row><c><v>1</v></c></row>" + sheetEnd,
         at + ": row 1048577 lies beyond the last row, 1048576"},
        {"row number zero", sheetStart + "<row r=\"0\"/>" + sheetEnd,
         at + ": the row number \"0\" is not valid"},
        {"unclosed element", sheetStart + "<row>" + sheetEnd,
         "The part \"xl/worksheets/sheet1.xml\" is not well-formed XML (line 1, column 96: mismatched tag)"},
        {"empty part", "", "The part \"xl/worksheets/sheet1.xml\" is empty, not XML"},
    };
    // clang-format on
    for (const auto& [what, xml, message] : cases)
        EXPECT_EQ(loadError(withWorkbookPart("xl/worksheets/sheet1.xml", xml)), message) << what;

    // An empty sheet list is refused on its own, before any sheet part matters.
    EXPECT_EQ(loadError(withWorkbookPart("xl/workbook.xml", "<workbook xmlns=\"" + kMainNs +
                                                                "\"><sheets/></workbook>")),
              "The workbook lists no sheets");
    // An empty relationships part leaves the sheet's relationship id "rId10" unresolved.
    EXPECT_EQ(loadError(withWorkbookPart(
                  "xl/_rels/workbook.xml.rels",
                  "<Relationships "
                  "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>")),
              "The workbook's sheet \"Factura\" has no part (relationship \"rId10\" is missing)");
    {
        // A1 is a shared text, so the workbook needs the shared strings part removed below.
        WorkbookSpec book;
        book.sheets.push_back({"Factura", {{"A1", text("x")}}});
        Parts parts = buildParts(book);
        // With the shared strings part removed, A1's shared string has nowhere to come from, and
        // the load names the missing part.
        setPart(parts, "xl/sharedStrings.xml", std::nullopt);
        EXPECT_EQ(loadError(zip(parts)),
                  "The workbook's shared strings part \"xl/sharedStrings.xml\" is missing");
        // The shared strings part stays removed; with both parts missing, the missing workbook
        // part is what the load reports.
        setPart(parts, "xl/workbook.xml", std::nullopt);
        EXPECT_EQ(loadError(zip(parts)),
                  "The workbook part \"xl/workbook.xml\" is missing from the package");
    }
}

} // namespace

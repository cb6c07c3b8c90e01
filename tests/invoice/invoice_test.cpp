// The invoice's layout checks and its JSON document, on workbooks built cell by cell.
#include "invoice.h"
#include "invoice_fixture.h"
#include "non_files.h"
#include "portable.h"
#include "regional.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using invoicetest::Cells;
using invoicetest::validInvoice;
using invoicetest::workbook;
using xlsxtest::Cell;

using xlsxtest::kEn;
using xlsxtest::kRo;

// The document, or the message of the check that failed.
std::string outcome(const Cells& cells, const xlsx::Regional& regional = kRo) {
    // Builds the workbook from the cell map and reads its first sheet, so callers compare a single
    // string: the JSON on success, or "ERROR " plus the message. Only invoice::Error is turned
    // into text; any other exception leaves the test.
    const xlsx::Workbook wb = workbook(cells);
    try {
        return invoice::readDocument(wb.sheet(0), regional);
    } catch (const invoice::Error& e) {
        return std::string("ERROR ") + e.what();
    }
}

// Takes the cells by value, so each call changes a copy and the shared valid invoice stays intact.
// A nullopt cell erases the place, which is how the cases model an empty cell.
Cells with(Cells cells, const std::string& ref, std::optional<Cell> cell) {
    if (cell)
        cells[ref] = *cell;
    else
        cells.erase(ref);
    return cells;
}

// The exact compact text pins the member order, the absence of whitespace and the Romanian
// formats: the date as 27.11.2025 and the decimal comma in 1234,5.
TEST(InvoiceDocument, ValidInvoiceGivesTheExactCompactDocument) {
    EXPECT_EQ(outcome(validInvoice()),
              R"({"cuiVorn":"7102846","contIbanVorn":"RO49AAAA1B31007593840000",)"
              R"("bancaVorn":"Banca Transilvania","cuiClient":"123","client":"SC Client SRL",)"
              R"("codClient":"CL-42","pod":"POD 5","contIbanClient":"RO66BACX0000001234567890",)"
              R"("bancaClient":"UniCredit","nrContractPerioadaValabilitate":"C-17, 2025",)"
              R"("dataEmitere":"27.11.2025","dataScadenta":"27.12.2025","serieFact":"VRN",)"
              R"("nrFact":"100245","perioadaFact":"oct 2025","poz":[{"nrCrt":"1",)"
              R"("articol":"Energie activa","um":"kWh","cantitate":"1234,5",)"
              R"("pretUnitar":"0,6512","valFaraTva":"803,91","valTva":"152,74"}]})");

    // With the English regional settings, the same cells give the month-first date and a decimal
    // point, so dates and numbers are formatted by the regional argument and not copied from the
    // cells.
    const auto us = nlohmann::json::parse(outcome(validInvoice(), kEn));
    EXPECT_EQ(us["dataEmitere"], "11/27/2025");
    EXPECT_EQ(us["poz"][0]["cantitate"], "1234.5");
}

// One header check: a single cell is replaced or removed in the valid invoice, and the result is
// either a whole error text or a member whose value is compared.
struct HeaderCase {
    const char* name;
    const char* ref;
    std::optional<Cell> cell; // nullopt: the place is empty
    const char* expected;     // "ERROR <message>", or a member that must hold a value
    const char* value = "";
};

// clang-format off
const HeaderCase kHeaderCases[] = {
    {"B6 missing",        "B6",  std::nullopt,                       "ERROR Factura nu contine codul fiscal VORN = RO7102846"},
    {"B6 lower ro",       "B6",  xlsxtest::text("ro7102846"),        "cuiVorn", "7102846"},
    {"B6 no prefix",      "B6",  xlsxtest::text("7102846"),          "cuiVorn", "7102846"},
    {"B6 RO after",       "B6",  xlsxtest::text("7102846RO"),        "cuiVorn", "7102846"},
    {"B6 mixed Ro",       "B6",  xlsxtest::text("Ro7102846"),        "cuiVorn", "7102846"},
    {"B6 number",         "B6",  xlsxtest::number(7102846, 3),       "cuiVorn", "7102846"},
    {"B6 blank kept",     "B6",  xlsxtest::text("RO 7102846"),       "ERROR Factura nu contine codul fiscal VORN = RO7102846"},
    {"B6 other code",     "B6",  xlsxtest::text("RO7102847"),        "ERROR Factura nu contine codul fiscal VORN = RO7102846"},
    {"B6 formatted only", "B6",  xlsxtest::styled(),                 "ERROR Factura nu contine codul fiscal VORN = RO7102846"},
    {"B13 missing",       "B13", std::nullopt,                       "ERROR Pe linia 13 din fisier, pe coloana B trebuie scris contul bancar al emitentului."},
    {"B14 missing",       "B14", std::nullopt,                       "ERROR Pe linia 14 din fisier, pe coloana B trebuie scrisa banca emitentului."},
    {"I4 missing",        "I4",  std::nullopt,                       "ERROR Pe linia 4 din fisier, pe coloana I trebuie scris numele clientului."},
    {"I6 missing",        "I6",  std::nullopt,                       "ERROR Pe linia 6 din fisier, pe coloana I trebuie scris codul fiscal al clientului."},
    {"I6 ro and blank",   "I6",  xlsxtest::text("ro 123"),           "cuiClient", " 123"},
    {"I6 RO inside",      "I6",  xlsxtest::text("RORO1RO2"),         "cuiClient", "12"},
    {"I6 overlapping",    "I6",  xlsxtest::text("RRO9OO"),           "cuiClient", "R9OO"},
    {"I8 missing",        "I8",  std::nullopt,                       "ERROR Pe linia 8 din fisier, pe coloana I trebuie scris contul bancar al clientului."},
    {"I9 missing",        "I9",  std::nullopt,                       "ERROR Pe linia 9 din fisier, pe coloana I trebuie scrisa banca clientului."},
    {"I10 missing",       "I10", std::nullopt,                       "ERROR Pe linia 10 din fisier, pe coloana I trebuie scris numar contract si perioada de valabilitate."},
    {"I11 missing",       "I11", std::nullopt,                       "ERROR Pe linia 11 din fisier, pe coloana I trebuie scris codul de client."},
    {"H17 missing",       "H17", std::nullopt,                       "ERROR Pe linia 17 din fisier, pe coloana H trebuie scrise valorile pentru POD."},
    {"G15 missing",       "G15", std::nullopt,                       "ERROR Pe linia 15 din fisier, pe coloana G trebuie scrisa seria facturii."},
    {"G16 missing",       "G16", std::nullopt,                       "ERROR Pe linia 16 din fisier, pe coloana G trebuie scris numarul facturii."},
    {"G17 missing",       "G17", std::nullopt,                       "ERROR Pe linia 17 din fisier, pe coloana G trebuie scrisa data emiterii facturii."},
    {"G18 formatted only","G18", xlsxtest::styled(14),               "ERROR Pe linia 18 din fisier, pe coloana G trebuie scrisa data scadenta a facturii."},
    {"G19 missing",       "G19", std::nullopt,                       "ERROR Pe linia 19 din fisier, pe coloana G trebuie scrisa perioada de facturare."},
    {"G19 one blank",     "G19", xlsxtest::text(" "),                "perioadaFact", " "},
    {"G19 empty text",    "G19", xlsxtest::inlineText(""),           "perioadaFact", ""},
    {"G19 boolean",       "G19", xlsxtest::boolean(true),            "perioadaFact", "TRUE"},
    {"G19 error value",   "G19", xlsxtest::error("#N/A"),            "perioadaFact", "#N/A"},
    {"G19 formula",       "G19", xlsxtest::formula("1/4", 0.25, 14), "perioadaFact", "0,25"},
    {"G19 no cached value","G19", xlsxtest::formula("TODAY()"),      "ERROR Celula G19 contine o formula fara valoare calculata in fisier. Deschideti fisierul in Excel, salvati-l si incercati din nou."},
    {"G17 date and time", "G17", xlsxtest::number(45988.6041666667, 22), "dataEmitere", "27.11.2025 14:30:00"},
    {"A25 missing",       "A25", std::nullopt,                       "ERROR Pe linia 25 din fisier, pe coloana A trebuie sa existe o coloana cu numele \"Nr. Crt.\""},
    {"A25 caps, blanks",  "A25", xlsxtest::text("  NR. CRT.\t "),    "cuiVorn", "7102846"},
    {"A25 no blank",      "A25", xlsxtest::text("Nr.Crt."),          "ERROR Pe linia 25 din fisier, pe coloana A trebuie sa existe o coloana cu numele \"Nr. Crt.\""},
    {"A25 no final stop", "A25", xlsxtest::text("Nr. Crt"),          "ERROR Pe linia 25 din fisier, pe coloana A trebuie sa existe o coloana cu numele \"Nr. Crt.\""},
    {"A25 colon",         "A25", xlsxtest::text("Nr. Crt.:"),        "ERROR Pe linia 25 din fisier, pe coloana A trebuie sa existe o coloana cu numele \"Nr. Crt.\""},
};
// clang-format on

TEST(InvoiceDocument, HeaderChecks) {
    // Each case starts again from the valid invoice, so only the one cell in the case differs.
    for (const HeaderCase& c : kHeaderCases) {
        const std::string got = outcome(with(validInvoice(), c.ref, c.cell));
        // rfind with position 0 checks for a prefix only. "ERROR " with its blank marks a case
        // that must match the whole message; anything else names a member.
        if (std::string(c.expected).rfind("ERROR ", 0) == 0) {
            EXPECT_EQ(got, c.expected) << c.name;
        } else {
            // ASSERT ends the whole test at the first case that fails unexpectedly, because
            // parsing an error text as JSON would throw.
            ASSERT_EQ(got.rfind("ERROR", 0), std::string::npos) << c.name << ": " << got;
            EXPECT_EQ(nlohmann::json::parse(got)[c.expected], c.value) << c.name;
        }
    }
}

// The three missing cells, G19, I4 and A25, each have their own message, but only I4's is
// reported, so the client-name check runs before the period and line-header checks.
TEST(InvoiceDocument, OnlyTheFirstFailureIsReported) {
    Cells cells = validInvoice();
    cells.erase("G19");
    cells.erase("I4");
    cells.erase("A25");
    EXPECT_EQ(outcome(cells),
              "ERROR Pe linia 4 din fisier, pe coloana I trebuie scris numele clientului.");
    // With no cells at all, the VORN fiscal code check in B6 is the first to fail.
    EXPECT_EQ(outcome({}), "ERROR Factura nu contine codul fiscal VORN = RO7102846");
}

// The valid invoice's only line is in row 26. Erasing A26 leaves an empty list, so the lines start
// at row 26 and stop at the first row with nothing in column A.
TEST(InvoiceDocument, LinesRunDownToTheFirstEmptyColumnA) {
    using namespace xlsxtest;
    Cells cells = validInvoice();
    cells.erase("A26");
    EXPECT_EQ(nlohmann::json::parse(outcome(cells))["poz"], nlohmann::json::array());

    cells = validInvoice();
    // Row 27 has only column A, so the second line keeps the number and gets an empty string for
    // every other member.
    cells["A27"] = text("2");    // only column A
    cells["A29"] = text("4");    // after the gap at row 28: never read
    // A formula with no cached value throws when it is read, so an intact result shows that row 29
    // is never visited after the empty A28.
    cells["B29"] = formula("X"); // would fail if it were read
    const auto doc = nlohmann::json::parse(outcome(cells));
    ASSERT_EQ(doc["poz"].size(), 2u);
    // dump() of a parsed nlohmann::json object lists the keys alphabetically. The expected text is
    // in that order, not in the document's own order.
    EXPECT_EQ(
        doc["poz"][1].dump(),
        R"({"articol":"","cantitate":"","nrCrt":"2","pretUnitar":"","um":"","valFaraTva":"","valTva":""})");
    // Checks the raw document instead: the first member of the first line, right after "poz", must
    // be nrCrt with value 1.
    EXPECT_EQ(outcome(cells).find("\"poz\":[{\"nrCrt\":\"1\""), outcome(cells).find("\"poz\""));

    cells = validInvoice();
    // A line cell with a formula and no cached value fails with that cell's own reference, B26.
    cells["B26"] = formula("CONCAT(A1)");
    EXPECT_EQ(outcome(cells), "ERROR Celula B26 contine o formula fara valoare calculata in "
                              "fisier. Deschideti fisierul in Excel, salvati-l si incercati "
                              "din nou.");
}

TEST(InvoiceDocument, TextIsEscapedAsJson) {
    using namespace xlsxtest;
    // Characters that XML cannot carry are stored as _xHHHH_, as Excel writes them.
    // clang-format off
    struct Case { std::string cell; std::string json; };
    const Case cases[] = {
        {"Say \"hi\"",          R"("Say \"hi\"")"},
        {"C:\\facturi\\a/b",    R"("C:\\facturi\\a/b")"},
        {"rand1\nrand2_x000D_\t", R"("rand1\nrand2\r\t")"},
        {"_x0008__x000C_",      R"("\b\f")"},
        {"a_x0001_z_x001F_",    R"("a\u0001z\u001f")"},
        {"Brașov, Țara, ăâî",   R"("Brașov, Țara, ăâî")"},
        {"⚡ 🙂",               R"("⚡ 🙂")"},
    };
    // clang-format on
    for (const Case& c : cases) {
        const std::string doc = outcome(with(validInvoice(), "I4", inlineText(c.cell)));
        EXPECT_NE(doc.find("\"client\":" + c.json + ","), std::string::npos) << doc;
        // Besides the exact substring, the whole document must still parse as valid JSON.
        EXPECT_TRUE(nlohmann::json::accept(doc)) << doc;
    }
}

// The document stops at 56 MiB: a document of exactly that size is built, one byte more
// is refused, and the refusal comes while the document is built, not after. No cell holds
// more than 32767 characters: the size comes from the articles of many lines.
TEST(InvoiceDocument, DocumentIsBoundedByFiftySixMiB) {
    using namespace xlsxtest;
    constexpr std::size_t kLines = 2100;
    // The invoice with kLines more lines whose articles hold `room` characters in all,
    // each as many as a cell holds until the room is used up; with `escaped`, the first
    // one ends in a control character (six bytes in the document) instead of five of them.
    // Stored, since the articles would compress past the reader's zip bomb ratio.
    const auto withArticles = [](std::size_t room, bool escaped = false) {
        Cells cells = validInvoice();
        for (std::size_t i = 0; i < kLines; ++i) {
            // The extra lines take rows 27 onward, right after the valid invoice's line in row 26,
            // so there is no empty column A between them.
            const std::string row = std::to_string(27 + i);
            // Fills each article up to the cell limit until room runs out. The later lines get
            // empty articles but still appear in the document.
            const std::size_t n = std::min(room, xlsx::kMaxCellChars);
            room -= n;
            std::string article(n, 'x');
            if (escaped && i == 0)
                article.replace(n - 5, 5, "_x0001_");
            cells["A" + row] = number(static_cast<double>(i + 2));
            cells["B" + row] = text(article);
        }
        WorkbookSpec book;
        book.compress = false;
        book.sheets.push_back({"Factura", cells});
        const xlsx::Workbook wb = xlsx::Workbook::fromBytes(build(book));
        try {
            return invoice::readDocument(wb.sheet(0), kRo);
        } catch (const invoice::Error& e) {
            return std::string("ERROR ") + e.what();
        }
    };
    // With room 0, every added line is already in the document with an empty article. Each further
    // x then adds exactly one byte, so room is the number of bytes left before the limit.
    const std::size_t room = invoice::kMaxDocumentBytes - withArticles(0).size();
    ASSERT_LT(room, kLines * xlsx::kMaxCellChars);
    const std::string exact = withArticles(room);
    EXPECT_EQ(exact.size(), invoice::kMaxDocumentBytes);
    // Ends with the last line's empty valTva followed by the closing brackets, so the maximum-size
    // document is complete and not cut off.
    EXPECT_EQ(exact.substr(exact.size() - 5), "\"\"}]}");
    // One character more than the room, or the same room with the escaped ending, goes one byte
    // past the limit and is refused.
    EXPECT_EQ(withArticles(room + 1), "ERROR Documentul factura depaseste limita de 56 MiB");
    EXPECT_EQ(withArticles(room, true), "ERROR Documentul factura depaseste limita de 56 MiB");
}

// A small workbook whose line cells all point to one shared string of 32767 characters
// would make a document of gigabytes; it is refused after 56 MiB of it, in little time.
TEST(InvoiceDocument, RepeatedHugeSharedStringIsRefusedSmall) {
    using namespace xlsxtest;
    const std::string bytes = invoicetest::hugeSharedStringWorkbook();
    const xlsx::Workbook wb = xlsx::Workbook::fromBytes(bytes);
    // The printed estimate is 20000 lines of seven cells, each at the cell limit: 20000 × 7 ×
    // 32767 ≈ 4.6 GB.
    std::printf("[ figure ] workbook of %zu bytes, document would be %.1f GB\n", bytes.size(),
                20000.0 * 7 * xlsx::kMaxCellChars / 1e9);

    const auto start = std::chrono::steady_clock::now();
    try {
        invoice::readDocument(wb.sheet(0), kRo);
        FAIL() << "built";
    } catch (const invoice::Error& e) {
        EXPECT_STREQ(e.what(), "Documentul factura depaseste limita de 56 MiB");
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The memory is measured on vorn-invoice, a process of its own (cli_tests).
    std::printf("[ figure ] refused in %.3f s\n", seconds);
    // Under two seconds, which means the reader stops once the limit is reached instead of
    // building the whole document first.
    EXPECT_LT(seconds, 2.0);
}

TEST(InvoiceWorkbook, ExtensionRule) {
    // clang-format off
    const std::pair<const char*, bool> cases[] = {
        {"/tmp/factura.xlsx", true}, {"/tmp/FACTURA.XLSX", true}, {"/tmp/f.XlSx", true},
        {"C:\\Facturi\\noiembrie.xlsx", true},
        {"/tmp/f.xls", false}, {"/tmp/f.xlsm", false}, {"/tmp/f.xlsx.bak", false},
        {"/tmp/factura", false}, {"/tmp/dir.xlsx/factura", false}, {"/tmp/f.xlsx ", false},
        {"/tmp/f.ＸＬＳＸ", false},
    };
    // clang-format on
    for (const auto& [path, ok] : cases) {
        // Accepted paths end in ".xlsx" as the last extension, with ASCII letters in any case. A
        // trailing blank, a further suffix, a directory named .xlsx or full-width letters are
        // refused.
        if (ok)
            EXPECT_NO_THROW(invoice::requireXlsxExtension(path)) << path;
        else
            EXPECT_THROW(
                {
                    try {
                        invoice::requireXlsxExtension(path);
                    } catch (const invoice::Error& e) {
                        // Checks the message inside the catch, then rethrows so that EXPECT_THROW
                        // still sees an invoice::Error.
                        EXPECT_STREQ(e.what(), "Extensia fisier trebuie sa fie \"xlsx\"");
                        throw;
                    }
                },
                invoice::Error)
                << path;
    }
}

// Only a regular file is opened as an invoice workbook; anything else is refused at
// once, by the same function for the window and vorn-invoice.
TEST(InvoiceWorkbook, OnlyRegularFilesAreOpened) {
    namespace fs = std::filesystem;
    const fs::path dir = portable::makeTempDir("vorn-open-");
    const std::string good = (dir / "factura.xlsx").string();
    xlsxtest::writeFile(good, invoicetest::workbookBytes(validInvoice()));
    const std::string huge = (dir / "mare.xlsx").string();
    { std::ofstream(huge).put('x'); }
    // 2^30 + 1 bytes is one byte over the 1073741824 limit in the expected message. The size check
    // reports the file as too large without reading it.
    fs::resize_file(huge, (1ull << 30) + 1); // sparse: nothing of it is read
    const std::string fifoXls = (dir / "fifo.xls").string();
#ifdef _WIN32
    std::ofstream(fifoXls) << "x"; // no FIFO there; the extension is refused first all the same
#else
    // The FIFO is named .xls, so the extension check rejects it before openInvoiceWorkbook opens
    // it for reading.
    ASSERT_EQ(mkfifo(fifoXls.c_str(), 0600), 0);
#endif

    // clang-format off
    std::vector<std::pair<std::string, std::string>> cases = {
        {good, ""},
        {huge, "The file \"" + huge + "\" is too large for a workbook (1073741825 bytes, at most 1073741824)"},
        {(dir / "lipsa.xlsx").string(), "Cannot open the file \"" + (dir / "lipsa.xlsx").string() + "\": No such file or directory"},
        {fifoXls, "Extensia fisier trebuie sa fie \"xlsx\""},
    };
    // clang-format on
    for (const auto& [path, message] : testfiles::makeNonFiles(dir, ".xlsx"))
        cases.emplace_back(path, message);
    // Each path goes through the open and then the sheet-name check. An empty message means both
    // passed. std::exception is caught so that errors other than invoice::Error are compared too.
    for (const auto& [path, expected] : cases) {
        std::string message;
        try {
            const xlsx::Workbook wb = invoice::openInvoiceWorkbook(path);
            invoice::requireFacturaSheet(wb);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, expected) << path;
    }
    fs::remove_all(dir);
}

TEST(InvoiceWorkbook, FirstSheetMustBeFactura) {
    EXPECT_NO_THROW(invoice::requireFacturaSheet(workbook(validInvoice())));
    // The first sheet's name must be exactly "Factura": a different case, a trailing blank or
    // another name is refused, and so is a blank workbook.
    for (const char* name : {"factura", "Factura ", "Sheet1"})
        EXPECT_THROW(invoice::requireFacturaSheet(workbook(validInvoice(), name)), invoice::Error)
            << name;
    EXPECT_THROW(invoice::requireFacturaSheet(xlsx::Workbook::blank()), invoice::Error);
}

} // namespace

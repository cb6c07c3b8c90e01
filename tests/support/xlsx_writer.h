// Test-side writer of .xlsx packages: builds a workbook from tables of cells, in memory
// or on disk, with libzip. It writes what real producers write (shared and inline strings,
// numbers with built-in or custom number formats, booleans, errors, formulas with and
// without cached values, the 1904 date system) and can vary the package's shape
// (prefixed or strict namespaces, absolute targets, missing cell/row references) so the
// reader can be tested against each. Throws std::runtime_error on a malformed description.
//
//   xlsxtest::WorkbookSpec book;
//   book.sheets.push_back({"Factura", {{"B6", xlsxtest::text("RO7102846")},
//                                      {"G17", xlsxtest::number(45292, 14)}}});
//   std::string bytes = xlsxtest::build(book);
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace xlsxtest {

// A number format: a built-in id (0 = General, 14 = short date ...) or a custom code,
// which the writer numbers from 164 on.
struct Format {
    int id = 0;
    std::string code;
    Format() = default;
    Format(int builtinId) : id(builtinId) {}
    Format(const char* customCode) : code(customCode) {}
    Format(std::string customCode) : code(std::move(customCode)) {}
    bool operator<(const Format& o) const { return std::tie(id, code) < std::tie(o.id, o.code); }
};

struct Cell {
    enum class Type { Shared, Inline, Number, Boolean, Error, IsoDate, FormulaOnly, Styled };
    Type type = Type::Styled;
    std::string text; // the string, error literal or ISO date
    double number = 0;
    bool boolean = false;
    Format format;
    // A formula, when set; `type` then says what its cached result is (FormulaOnly: none).
    std::optional<std::string> formula;
    int sharedIndex = -1;  // >= 0: a shared formula (t="shared" si=...)
    std::string sharedRef; // the master's range, e.g. "B1:B3"; empty for the other cells
};

// Cells
Cell text(std::string s);                     // shared string (t="s")
Cell inlineText(std::string s);               // inline string (t="inlineStr")
Cell number(double v, Format f = {});         // number, with a number format
Cell boolean(bool b);                         // t="b"
Cell error(std::string literal);              // t="e", e.g. "#N/A"
Cell isoDate(std::string iso, Format f = {}); // t="d", e.g. "2024-03-01T12:00:00"
Cell styled(Format f = 14);                   // a cell with formatting only
// Formulas. `formula` without a cached value; the others carry one of the given type.
Cell formula(std::string f);
Cell formula(std::string f, double cached, Format fmt = {});
Cell formulaText(std::string f, std::string cached);
Cell formulaBool(std::string f, bool cached);
Cell formulaError(std::string f, std::string cached);
// Marks a formula cell as part of shared formula `si`; the master also gets `ref`.
Cell shared(Cell c, int si, std::string ref = {});

struct SheetSpec {
    std::string name;
    std::map<std::string, Cell> cells; // by reference, "G17"
};

struct WorkbookSpec {
    std::vector<SheetSpec> sheets;
    bool date1904 = false;

    // Shape of the package
    bool strict = false;          // strict Open XML namespaces
    std::string prefix;           // element prefix for the SpreadsheetML parts, e.g. "x"
    bool absoluteTargets = false; // relationship targets like "/xl/worksheets/sheet1.xml"
    bool cellRefs = true;         // write r="A1" on cells
    bool rowRefs = true;          // write r="1" on rows
    bool compress = true;         // deflate (else store) every part
    std::string sharedStringsPart = "xl/sharedStrings.xml";
};

using Parts = std::vector<std::pair<std::string, std::string>>; // name, content

// The parts of the package, in the order they are zipped.
Parts buildParts(const WorkbookSpec& book);
// Zips parts (in memory).
std::string zip(const Parts& parts, bool compress = true);
std::string build(const WorkbookSpec& book);
// Writes the bytes to the file named by `path` (UTF-8, wide on Windows).
void writeFile(const std::string& path, const std::string& bytes);

// The SpreadsheetML main namespace (transitional), for tests that write parts by hand.
inline const std::string kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// A one-sheet package "Sheet1" whose sheet part is `sheetXml` (shared strings "s0", "s1").
std::string withSheet(const std::string& sheetXml);

// Replaces the content of a part (or adds it); removes it when content is nullopt.
void setPart(Parts& parts, const std::string& name, std::optional<std::string> content);
std::string& part(Parts& parts, const std::string& name); // throws when missing

} // namespace xlsxtest

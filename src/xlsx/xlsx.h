// Reader of Office Open XML workbooks (.xlsx), read-only, no Qt in here.
//
// Workbook::load reads a file (or bytes already in memory) and keeps every sheet's
// filled cells, sparse. A cell's text follows the value, never the displayed text:
// numbers in the general format (rounded to 15 significant digits, no thousands
// separators, no trailing zeros, the regional decimal separator; scientific only below
// 0.0001 or past 15 integer digits, as 1.5E-05 or 1.23456789012346E+20), date/time
// formatted numbers in the regional short date / long time formats (dates from serial 0
// to 31 Dec 9999 only), booleans TRUE/FALSE, errors as their literal, formulas as their
// cached result in the general format. Failures are xlsx::Error with a message in plain words;
// hostile input (zip bombs, huge sheets, deep XML, DTDs) is refused, never trusted.
//
// A cell holds at most kMaxCellChars characters, as in any spreadsheet program, counted
// as they count them: UTF-16 code units, so a character outside the Basic Multilingual
// Plane counts 2, and an _xHHHH_ escape counts as the one character it stands for. A
// workbook with a longer text (a shared string, an inline string, a formula's cached
// string, any cell value) is refused as damaged, as soon as the reader has read past
// the limit: such a text is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace xlsx {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The user's regional settings, as the caller reads them from the system.
// Formats use Qt's date/time tokens: d dd M MM MMM MMMM yy yyyy, h hh H HH m mm s ss
// z zzz AP ap, text in single quotes; every other character is copied.
struct Regional {
    std::string decimalSeparator = ".";
    std::string shortDateFormat = "dd.MM.yyyy";
    std::string longTimeFormat = "HH:mm:ss";
};

enum class CellKind : std::uint8_t {
    Empty,  // no cell, or a cell with formatting only
    Text,   // shared, inline or formula string
    Number, // any number, dates and times included
    Boolean,
    ErrorValue,         // #N/A, #DIV/0! ...
    FormulaWithoutValue // a formula whose file holds no cached result: its text is unknown
};

// Hard limits that keep hostile files from exhausting the machine. Real invoices and
// a 1,000,000-cell workbook stay far below them.
struct Limits {
    std::uint64_t maxPartBytes = 512ull << 20;     // uncompressed size of one part
    std::uint64_t maxPackageBytes = 1024ull << 20; // uncompressed size of all parts read
    std::uint32_t maxCompressionRatio = 1000;      // uncompressed / compressed, per part
    std::uint64_t maxCells = 20'000'000;           // filled cells in the whole workbook
    std::uint64_t maxSharedStrings = 10'000'000;
    std::uint32_t maxXmlDepth = 256;
    std::uint64_t maxRows = 1'048'576; // <row> elements in one sheet
};

// The most characters a cell holds (see above).
inline constexpr std::size_t kMaxCellChars = 32'767;

class Workbook;

// One sheet of a loaded workbook. It owns its cells (16 bytes each, sorted by row and
// column) and shares the workbook's string table; it stays valid as long as the
// Workbook that holds it. Chart sheets and dialog sheets appear as sheets without cells.
class Sheet {
public:
    const std::string& name() const;
    CellKind kind(int col, int row) const; // 0-based column and row; Empty outside the sheet
    bool filled(int col, int row) const { return kind(col, row) != CellKind::Empty; }
    // The cell's text by the rules above; "" for an empty place and for FormulaWithoutValue.
    std::string text(int col, int row, const Regional& regional) const;
    // The same text cut after its first `maxChars` characters (counted as kMaxCellChars
    // counts them; a character is never split), copying no more of a long text: for a
    // view that shows only the start of it.
    std::string text(int col, int row, const Regional& regional, std::size_t maxChars) const;
    // One past the last filled row / column (0 when the sheet has no filled cell).
    int rowCount() const;
    int columnCount() const;
    // Calls f(col, row) for every filled cell, row by row from the top, left to right.
    void forEachFilled(const std::function<void(int col, int row)>& f) const;

    struct Data;
    explicit Sheet(std::unique_ptr<Data> d);
    ~Sheet();
    Sheet(Sheet&&) noexcept;
    Sheet& operator=(Sheet&&) noexcept;

private:
    std::unique_ptr<Data> d_;
};

class Workbook {
public:
    // Both read everything at once and keep no reference to the file or the bytes.
    // Throw xlsx::Error (message naming the part, sheet and cell where it applies) for
    // a file that cannot be read, is not an .xlsx package, is damaged or breaks a limit.
    // `path` is UTF-8 text (on Windows the file is opened with wide characters).
    static Workbook load(const std::string& path, const Limits& limits = {});
    static Workbook fromBytes(std::string_view bytes, const Limits& limits = {});
    // The empty workbook: one sheet named "Sheet1" without cells.
    static Workbook blank();

    int sheetCount() const;
    // In the workbook's own order; throws xlsx::Error for an index outside 0..sheetCount()-1.
    const Sheet& sheet(int index) const;
    bool date1904() const;

    struct Data;
    explicit Workbook(std::unique_ptr<Data> d);
    ~Workbook();
    Workbook(Workbook&&) noexcept;
    Workbook& operator=(Workbook&&) noexcept;

private:
    std::unique_ptr<Data> d_;
};

// "A" for 0, "Z" for 25, "AA" for 26 ... "XFD" for 16383.
std::string columnName(int col);
// "G17" -> col 6, row 16. False for anything that is not a reference within XFD1048576.
bool parseCellRef(std::string_view ref, int& col, int& row);

} // namespace xlsx

// The traversal that the fuzz target runs over every input, shared with the tests that
// replay the fuzz seeds and regressions: load, then visit every filled cell of every
// sheet and take its kind and text, as the invoice import and the sheet view do.
#pragma once

#include "reader.h"
#include "xlsx.h"

#include <string>
#include <string_view>

namespace xlsxwalk {

// A listing of every filled cell: one line "[sheet name] rows x cols" per sheet, then
// one line "A1 kind text" per filled cell in forEachFilled order (line breaks in texts
// written as \n). A cell listed out of order, or listed but not filled, clears
// *consistent (when given) and shows as a line "!! inconsistent ...".
inline std::string listing(const xlsx::Workbook& wb, const xlsx::Regional& regional,
                           bool* consistent = nullptr) {
    static const char* const kinds[] = {"empty", "text",  "number",
                                        "bool",  "error", "formula-without-value"};
    std::string out;
    for (int i = 0; i < wb.sheetCount(); ++i) {
        const xlsx::Sheet& sheet = wb.sheet(i);
        out += "[" + sheet.name() + "] " + std::to_string(sheet.rowCount()) + " x " +
               std::to_string(sheet.columnCount()) + "\n";
        int lastCol = -1, lastRow = -1;
        sheet.forEachFilled([&](int col, int row) {
            const xlsx::CellKind kind = sheet.kind(col, row);
            if (kind == xlsx::CellKind::Empty || col >= sheet.columnCount() ||
                row >= sheet.rowCount() || (row == lastRow && col <= lastCol) || row < lastRow) {
                out += "!! inconsistent cell order or kind\n";
                if (consistent)
                    *consistent = false;
            }
            lastCol = col;
            lastRow = row;
            std::string text = sheet.text(col, row, regional);
            std::string shown;
            for (char c : text)
                shown += c == '\n' ? std::string("\\n") : std::string(1, c);
            out += xlsx::columnName(col) + std::to_string(row + 1) + " " +
                   kinds[static_cast<int>(kind)] + " " + shown + "\n";
        });
        (void)sheet.text(-1, -1, regional);
        (void)sheet.kind(sheet.columnCount(), sheet.rowCount());
    }
    return out;
}

// Loads bytes and lists them, or returns "error: " and the reader's message.
inline std::string walk(std::string_view bytes, const xlsx::Limits& limits,
                        const xlsx::Regional& regional, bool* consistent = nullptr) {
    try {
        return listing(xlsx::Workbook::fromBytes(bytes, limits), regional, consistent);
    } catch (const xlsx::Error& e) {
        return std::string("error: ") + e.what();
    }
}

// walk() with the reader's internal options: the fast scanner of worksheet parts, or
// expat alone. Fills *stats when given.
inline std::string walkWith(std::string_view bytes, const xlsx::Limits& limits,
                            const xlsx::Regional& regional,
                            const xlsx::detail::ReadOptions& options,
                            xlsx::detail::ReadStats* stats = nullptr, bool* consistent = nullptr) {
    try {
        return listing(xlsx::detail::readWorkbook(bytes, limits, options, stats), regional,
                       consistent);
    } catch (const xlsx::Error& e) {
        return std::string("error: ") + e.what();
    }
}

// The tight limits the fuzz target runs with.
inline xlsx::Limits fuzzLimits() {
    xlsx::Limits l;
    l.maxPartBytes = 8u << 20;
    l.maxPackageBytes = 32u << 20;
    l.maxCells = 200'000;
    l.maxSharedStrings = 100'000;
    l.maxXmlDepth = 64;
    l.maxRows = 100'000;
    return l;
}

} // namespace xlsxwalk

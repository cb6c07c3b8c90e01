// The client electricity invoice: the workbook's fixed layout, its checks and the
// compact JSON document that the company database's import function takes.
// Failures are invoice::Error carrying the Romanian message the user sees.
#pragma once

#include "xlsx.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace invoice {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The issuer's fiscal code the invoices must carry (B6, "RO" prefixes removed).
inline constexpr std::string_view kCuiVorn = "7102846";

// Every "RO", in any letter case, removed left to right without overlaps; nothing else.
std::string removeRO(std::string_view text);

// The chosen file's extension, ASCII-lower-cased, must be ".xlsx" (only the file name
// after the last separator counts). Error "Extensia fisier trebuie sa fie "xlsx"".
void requireXlsxExtension(std::string_view path);

// The workbook's first sheet must be named "Factura" exactly.
// Error "Sheet-ul 1 nu se numeste "Factura"".
void requireFacturaSheet(const xlsx::Workbook& workbook);

// Reads the invoice from the sheet and returns the compact JSON document. Checks the
// header cells in their fixed order and reports only the first failure; the lines run
// from row 26 down to the first row whose column A is empty. The sheet is not changed.
std::string readDocument(const xlsx::Sheet& sheet, const xlsx::Regional& regional);

} // namespace invoice

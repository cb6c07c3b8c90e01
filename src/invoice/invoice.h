// The client electricity invoice: the workbook's fixed layout, its checks and the
// compact JSON document that the company database's import function takes.
// Failures are invoice::Error carrying the Romanian message the user sees. The value
// rules of the import function are mirrored in value_rules.h.
#pragma once

#include "xlsx.h"

#include <cstddef>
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

// Opens the chosen file as an invoice workbook, for the import window and vorn-invoice
// alike: the extension is checked first (the file is not touched when it is wrong), then
// the file is read by the workbook reader, which takes only a regular file within its
// size bound (a folder, FIFO or device is refused at once) and refuses a damaged or
// hostile package. Errors: invoice::Error for the extension, xlsx::Error otherwise.
// The first sheet's name is left to requireFacturaSheet.
xlsx::Workbook openInvoiceWorkbook(const std::string& path);

// The workbook's first sheet must be named "Factura" exactly.
// Error "Sheet-ul 1 nu se numeste "Factura"".
void requireFacturaSheet(const xlsx::Workbook& workbook);

// The largest document the import function takes, in bytes (56 MiB), and the message
// of a document that would pass it, the same on the server.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t(56) << 20;
inline constexpr const char* kDocumentTooLarge = "Documentul factura depaseste limita de 56 MiB";

// Reads the invoice from the sheet and returns the compact JSON document. Checks the
// header cells in their fixed order and reports only the first failure; the lines run
// from row 26 down to the first row whose column A is empty. The sheet is not changed.
// The document is built as it is read and never passes kMaxDocumentBytes: the build stops
// with Error(kDocumentTooLarge) as soon as it would.
std::string readDocument(const xlsx::Sheet& sheet, const xlsx::Regional& regional);

} // namespace invoice

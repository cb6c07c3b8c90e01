// A complete, valid client electricity invoice as a table of cells, for the tests of the
// invoice document, the import press, the windows and vorn-invoice.
#pragma once

#include "xlsx.h"
#include "xlsx_writer.h"

#include <map>
#include <string>

namespace invoicetest {

using Cells = std::map<std::string, xlsxtest::Cell>;

// One line; the invoice is VRN <invoiceNumber> for the client with the fiscal code RO<client>.
inline Cells validInvoice(const std::string& invoiceNumber = "100245",
                          const std::string& client = "123") {
    using namespace xlsxtest;
    return {
        {"B6", text("RO7102846")},
        {"B13", text("RO49AAAA1B31007593840000")},
        {"B14", text("Banca Transilvania")},
        {"I4", text("SC Client SRL")},
        {"I6", text("RO" + client)},
        {"I8", text("RO66BACX0000001234567890")},
        {"I9", text("UniCredit")},
        {"I10", text("C-17, 2025")},
        {"I11", text("CL-42")},
        {"H17", text("POD 5")},
        {"G15", text("VRN")},
        {"G16", text(invoiceNumber)},
        {"G17", number(45988, 14)},
        {"G18", number(46018, "dd/mm/yyyy")},
        {"G19", text("oct 2025")},
        {"A25", text("Nr. Crt.")},
        {"A26", number(1)},
        {"B26", text("Energie activa")},
        {"H26", text("kWh")},
        {"I26", number(1234.5, "#,##0.00")},
        {"J26", number(0.6512)},
        {"K26", number(803.91)},
        {"L26", number(152.74)},
    };
}

inline std::string workbookBytes(const Cells& cells, const std::string& sheet = "Factura") {
    xlsxtest::WorkbookSpec book;
    book.sheets.push_back({sheet, cells});
    return xlsxtest::build(book);
}

// A valid header whose 20,000 lines, seven cells each, all name one shared string as long
// as a cell holds (32767 characters): a workbook of under half a megabyte whose document
// would be of 4.6 GB.
inline std::string hugeSharedStringWorkbook() {
    using namespace xlsxtest;
    WorkbookSpec book;
    book.sheets.push_back({"Factura", validInvoice()});
    // The cells name a short placeholder, which the shared strings part then makes long.
    for (int row = 26; row < 26 + 20000; ++row)
        for (const char* c : {"A", "B", "H", "I", "J", "K", "L"})
            book.sheets[0].cells[c + std::to_string(row)] = text("@HUGE@");
    Parts parts = buildParts(book);
    std::string& strings = part(parts, "xl/sharedStrings.xml");
    strings.replace(strings.find("@HUGE@"), 6, std::string(xlsx::kMaxCellChars, 'E'));
    return zip(parts);
}

inline xlsx::Workbook workbook(const Cells& cells, const std::string& sheet = "Factura") {
    return xlsx::Workbook::fromBytes(workbookBytes(cells, sheet));
}

} // namespace invoicetest

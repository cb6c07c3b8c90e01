#include "invoice.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <map>

namespace invoice {

std::string removeRO(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i + 1 < text.size() && (text[i] == 'R' || text[i] == 'r') &&
            (text[i + 1] == 'O' || text[i + 1] == 'o')) {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

namespace {

char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = asciiLower(c);
    return out;
}

// Ends trimmed of every character whose code is 32 or lower.
std::string_view trimControls(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32)
        s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32)
        s.remove_suffix(1);
    return s;
}

constexpr int col(char letter) {
    return letter - 'A';
}

// The header cells in the order they are checked, with their messages and members.
struct HeaderCell {
    int col;
    int row; // 0-based
    const char* message;
    const char* member;
};

// clang-format off
constexpr std::array<HeaderCell, 14> kHeader{{
    {col('B'), 12, "Pe linia 13 din fisier, pe coloana B trebuie scris contul bancar al emitentului.", "contIbanVorn"},
    {col('B'), 13, "Pe linia 14 din fisier, pe coloana B trebuie scrisa banca emitentului.", "bancaVorn"},
    {col('I'), 3, "Pe linia 4 din fisier, pe coloana I trebuie scris numele clientului.", "client"},
    {col('I'), 5, "Pe linia 6 din fisier, pe coloana I trebuie scris codul fiscal al clientului.", "cuiClient"},
    {col('I'), 7, "Pe linia 8 din fisier, pe coloana I trebuie scris contul bancar al clientului.", "contIbanClient"},
    {col('I'), 8, "Pe linia 9 din fisier, pe coloana I trebuie scrisa banca clientului.", "bancaClient"},
    {col('I'), 9, "Pe linia 10 din fisier, pe coloana I trebuie scris numar contract si perioada de valabilitate.", "nrContractPerioadaValabilitate"},
    {col('I'), 10, "Pe linia 11 din fisier, pe coloana I trebuie scris codul de client.", "codClient"},
    {col('H'), 16, "Pe linia 17 din fisier, pe coloana H trebuie scrise valorile pentru POD.", "pod"},
    {col('G'), 14, "Pe linia 15 din fisier, pe coloana G trebuie scrisa seria facturii.", "serieFact"},
    {col('G'), 15, "Pe linia 16 din fisier, pe coloana G trebuie scris numarul facturii.", "nrFact"},
    {col('G'), 16, "Pe linia 17 din fisier, pe coloana G trebuie scrisa data emiterii facturii.", "dataEmitere"},
    {col('G'), 17, "Pe linia 18 din fisier, pe coloana G trebuie scrisa data scadenta a facturii.", "dataScadenta"},
    {col('G'), 18, "Pe linia 19 din fisier, pe coloana G trebuie scrisa perioada de facturare.", "perioadaFact"},
}};

// The document's header members in their order, "cuiVorn" first.
constexpr std::array<const char*, 14> kDocumentOrder{
    "contIbanVorn", "bancaVorn", "cuiClient", "client", "codClient", "pod", "contIbanClient",
    "bancaClient", "nrContractPerioadaValabilitate", "dataEmitere", "dataScadenta", "serieFact",
    "nrFact", "perioadaFact"};

// The line members and their columns.
constexpr std::array<std::pair<const char*, int>, 7> kLine{{
    {"nrCrt", col('A')}, {"articol", col('B')}, {"um", col('H')}, {"cantitate", col('I')},
    {"pretUnitar", col('J')}, {"valFaraTva", col('K')}, {"valTva", col('L')},
}};
// clang-format on

constexpr int kFirstLineRow = 25; // row 26

// Writes the compact document piece by piece and fails as soon as it would pass
// kMaxDocumentBytes. Strings are escaped by the JSON model's own serializer: non-ASCII
// letters unescaped, \" \\ \b \f \n \r \t, other control characters as \u00xx.
class DocumentWriter {
public:
    void open(char bracket) {
        separate();
        append(std::string_view(&bracket, 1));
        first_ = true;
    }
    void close(char bracket) {
        append(std::string_view(&bracket, 1));
        first_ = false;
    }
    void key(std::string_view name) {
        separate();
        append(quoted(name));
        append(":");
        first_ = true; // the value follows without a comma
    }
    void member(std::string_view name, std::string_view value) {
        key(name);
        separate();
        append(quoted(value));
    }
    std::string take() { return std::move(text_); }

private:
    static std::string quoted(std::string_view value) {
        // Printable ASCII without quote or backslash is written as it is; the serializer
        // does the rest (escapes, UTF-8 checks).
        const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
            return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
        });
        if (plain) {
            std::string out;
            out.reserve(value.size() + 2);
            out += '"';
            out += value;
            out += '"';
            return out;
        }
        return nlohmann::ordered_json(value).dump(-1, ' ', false,
                                                  nlohmann::ordered_json::error_handler_t::replace);
    }
    void separate() {
        if (!first_)
            append(",");
        first_ = false;
    }
    void append(std::string_view piece) {
        if (piece.size() > kMaxDocumentBytes - text_.size())
            throw Error(kDocumentTooLarge);
        if (text_.size() + piece.size() > text_.capacity()) // never more room than the bound
            text_.reserve(std::min(kMaxDocumentBytes,
                                   std::max(2 * text_.capacity(), text_.size() + piece.size())));
        text_ += piece;
    }

    std::string text_;
    bool first_ = true;
};

class Reader {
public:
    Reader(const xlsx::Sheet& sheet, const xlsx::Regional& regional)
        : sheet_(sheet), regional_(regional) {}

    // The place's text; a formula without a stored result has no known text, so it
    // is refused rather than sent as if the invoice held an empty value.
    std::string text(int c, int r) const {
        if (sheet_.kind(c, r) == xlsx::CellKind::FormulaWithoutValue)
            throw Error("Celula " + xlsx::columnName(c) + std::to_string(r + 1) +
                        " contine o formula fara valoare calculata in fisier. Deschideti "
                        "fisierul in Excel, salvati-l si incercati din nou.");
        return sheet_.text(c, r, regional_);
    }
    bool filled(int c, int r) const { return sheet_.filled(c, r); }

private:
    const xlsx::Sheet& sheet_;
    const xlsx::Regional& regional_;
};

} // namespace

void requireXlsxExtension(std::string_view path) {
    const auto sep = path.find_last_of("/\\");
    const std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string_view::npos ? "" : asciiLower(name.substr(dot));
    if (ext != ".xlsx")
        throw Error("Extensia fisier trebuie sa fie \"xlsx\"");
}

xlsx::Workbook openInvoiceWorkbook(const std::string& path) {
    requireXlsxExtension(path);
    return xlsx::Workbook::load(path);
}

void requireFacturaSheet(const xlsx::Workbook& workbook) {
    if (workbook.sheetCount() == 0 || workbook.sheet(0).name() != "Factura")
        throw Error("Sheet-ul 1 nu se numeste \"Factura\"");
}

std::string readDocument(const xlsx::Sheet& sheet, const xlsx::Regional& regional) {
    const Reader reader(sheet, regional);

    if (removeRO(reader.text(col('B'), 5)) != kCuiVorn)
        throw Error("Factura nu contine codul fiscal VORN = RO7102846");

    std::map<std::string_view, std::string> values; // by document member
    for (const HeaderCell& h : kHeader) {
        if (!reader.filled(h.col, h.row))
            throw Error(h.message);
        std::string text = reader.text(h.col, h.row);
        values[h.member] = std::string_view(h.member) == "cuiClient" ? removeRO(text) : text;
    }

    if (trimControls(asciiLower(reader.text(col('A'), 24))) != "nr. crt.")
        throw Error("Pe linia 25 din fisier, pe coloana A trebuie sa existe o coloana cu numele "
                    "\"Nr. Crt.\"");

    // The document is written as it is read, so that an invoice that would pass the
    // bound is refused after at most kMaxDocumentBytes of it, whatever the sheet holds.
    DocumentWriter doc;
    doc.open('{');
    doc.member("cuiVorn", kCuiVorn);
    for (const char* member : kDocumentOrder)
        doc.member(member, values.at(member));
    doc.key("poz");
    doc.open('[');
    for (int row = kFirstLineRow; reader.filled(col('A'), row); ++row) {
        doc.open('{');
        for (const auto& [member, c] : kLine)
            doc.member(member, reader.text(c, row));
        doc.close('}');
    }
    doc.close(']');
    doc.close('}');
    return doc.take();
}

} // namespace invoice

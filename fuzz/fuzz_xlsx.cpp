// libFuzzer target of the workbook reader: Workbook::fromBytes under tight limits, then
// every cell of every sheet through kind() and text() (the traversal in xlsx_walk.h,
// which the tests replay over the seeds and the regressions). Each input is read twice,
// with the fast scanner of worksheet parts (inflating a few bytes at a time for odd
// input sizes, so that tokens straddle its buffer's end) and with expat alone: the two
// listings (or errors) must be the same.
//
// An input is either a package (it starts with "PK") or, so that mutations reach the XML
// parsers instead of dying at the zip's CRC check, the package's XML parts separated by
// NUL bytes: sheet, shared strings, styles, workbook, workbook relationships. Those are
// zipped here, stored with correct CRCs, around the default parts for what is missing.
#include "xlsx_walk.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

void put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A zip with stored entries: local headers, data, central directory, end record.
std::string storedZip(const std::vector<std::pair<std::string, std::string_view>>& entries) {
    std::string out, central;
    for (const auto& [name, data] : entries) {
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(data.size());
        put32(out, 0x04034b50); // local file header
        put16(out, 20);
        put16(out, 0);
        put16(out, 0); // stored
        put16(out, 0);
        put16(out, 0);
        put32(out, crc);
        put32(out, size);
        put32(out, size);
        put16(out, static_cast<unsigned>(name.size()));
        put16(out, 0);
        out += name;
        out += data;
        put32(central, 0x02014b50); // central directory header
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, crc);
        put32(central, size);
        put32(central, size);
        put16(central, static_cast<unsigned>(name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += name;
    }
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50); // end of central directory
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, centralOffset);
    put16(out, 0);
    return out;
}

constexpr std::string_view kMain = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

const std::string kDefaults[] = {
    std::string("<worksheet xmlns=\"") + std::string(kMain) +
        "\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row></sheetData></worksheet>",
    std::string("<sst xmlns=\"") + std::string(kMain) + "\"><si><t>x</t></si></sst>",
    std::string("<styleSheet xmlns=\"") + std::string(kMain) +
        "\"><cellXfs><xf numFmtId=\"14\"/></cellXfs></styleSheet>",
    std::string("<workbook xmlns=\"") + std::string(kMain) +
        "\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
        "<sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>",
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
    "relationships/styles\" Target=\"styles.xml\"/></Relationships>",
};
const char* const kNames[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml",
                              "xl/workbook.xml", "xl/_rels/workbook.xml.rels"};

std::string packageOf(std::string_view input) {
    std::vector<std::pair<std::string, std::string_view>> entries;
    entries.emplace_back(
        "_rels/.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
        "relationships\"><Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>");
    for (std::size_t k = 0; k < 5; ++k) {
        std::string_view field = kDefaults[k];
        if (!input.empty() || k == 0) {
            const std::size_t nul = input.find('\0');
            field = input.substr(0, nul);
            input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
        }
        entries.emplace_back(kNames[k], field);
    }
    return storedZip(entries);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const xlsx::Limits limits = xlsxwalk::fuzzLimits();
    static const xlsx::Regional regional{",", "dd.MM.yyyy", "HH:mm:ss.zzz AP"};
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string bytes = input.substr(0, 2) == "PK" ? std::string(input) : packageOf(input);
    bool consistent = true;
    xlsx::detail::ReadOptions fast;
    if (size % 2)
        fast.fastChunk = 16 + size % 61;
    const std::string a = xlsxwalk::walkWith(bytes, limits, regional, fast, nullptr, &consistent);
    if (!consistent)
        __builtin_trap(); // forEachFilled and kind() disagree
    xlsx::detail::ReadOptions expat;
    expat.expatOnly = true;
    const std::string b = xlsxwalk::walkWith(bytes, limits, regional, expat);
    if (a != b) {
        std::fprintf(stderr, "fast scanner:\n%s\nexpat:\n%s\n", a.c_str(), b.c_str());
        __builtin_trap(); // the fast scanner read the sheet otherwise than expat
    }
    return 0;
}

#pragma once

#include "regional.h"
#include "xlsx.h"
#include "xlsx_walk.h"
#include "xlsx_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace xlsxtest {

inline std::string dataPath(const std::string& name) {
    return std::string(VORN_XLSX_DATA) + "/" + name;
}

// Every committed workbook under tests/data/xlsx: real files, fault fixtures, fuzz findings.
inline std::vector<std::filesystem::path> fixtureFiles() {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VORN_XLSX_DATA)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && ext != ".txt" && ext != ".py")
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A one-sheet workbook from cells.
inline xlsx::Workbook load(std::map<std::string, Cell> cells, bool date1904 = false) {
    WorkbookSpec book;
    book.sheets.push_back({"Sheet1", std::move(cells)});
    book.date1904 = date1904;
    return xlsx::Workbook::fromBytes(build(book));
}

// Worksheet parts are read by a fast scanner that hands anything unusual to expat: the
// two must agree on every workbook the tests load through loadError() and listing().
inline void expectSameBothWays(std::string_view bytes, const xlsx::Limits& limits = {}) {
    xlsx::detail::ReadOptions expat;
    expat.expatOnly = true;
    EXPECT_EQ(xlsxwalk::walkWith(bytes, limits, kEn, {}),
              xlsxwalk::walkWith(bytes, limits, kEn, expat));
}

inline std::string loadError(std::string_view bytes, const xlsx::Limits& limits = {}) {
    expectSameBothWays(bytes, limits);
    try {
        xlsx::Workbook::fromBytes(bytes, limits);
    } catch (const xlsx::Error& e) {
        return e.what();
    }
    return "(loaded)";
}

inline std::string listing(std::string_view bytes, const xlsx::Regional& r = kRo) {
    expectSameBothWays(bytes);
    return xlsxwalk::listing(xlsx::Workbook::fromBytes(bytes), r);
}

} // namespace xlsxtest

// Files saved by real producers (openpyxl, XlsxWriter, LibreOffice; made by
// tests/data/xlsx/make_fixtures.py), each compared whole against its listing.
#include "test_util.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace xlsxtest;

namespace {

class RealFiles : public testing::TestWithParam<const char*> {};

TEST_P(RealFiles, MatchTheirListing) {
    const std::string name = GetParam();
    const xlsx::Workbook wb = xlsx::Workbook::load(dataPath(name + ".xlsx"));
    const std::string expected = readFile(dataPath(name + ".listing.txt"));
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(xlsxwalk::listing(wb, kRo), expected);
}

INSTANTIATE_TEST_SUITE_P(Producers, RealFiles,
                         testing::Values("openpyxl_invoice", "openpyxl_1904", "xlsxwriter_invoice",
                                         "xlsxwriter_inline_strings", "libreoffice_invoice",
                                         "zip64"));

// Every committed .xlsx (the fuzz seeds) and every fuzz finding under fuzz-regressions
// goes through the fuzz target's traversal without a crash, under both limit sets.
TEST(FuzzCorpus, EveryFixtureAndRegression) {
    int files = 0;
    for (const std::filesystem::path& path : fixtureFiles()) {
        const std::string bytes = readFile(path.string());
        for (const xlsx::Limits& limits : {xlsx::Limits{}, xlsxwalk::fuzzLimits()}) {
            bool consistent = true;
            const std::string out = xlsxwalk::walk(bytes, limits, kEn, &consistent);
            EXPECT_TRUE(consistent) << path << "\n" << out;
        }
        ++files;
    }
    EXPECT_GT(files, 20);
}

} // namespace

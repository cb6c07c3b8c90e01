// The build-time connection settings: the generated source returns the configured
// values, and the password is in neither that source nor the compiled library as
// plain text.
#include "u_dmCon.h"
#include "vorn_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Turns a string of hex digit pairs into the bytes they spell, two digits per byte: "4142" gives
// "AB". A lone final digit is dropped by the loop bound, and a pair std::stoi cannot read throws.
std::string fromHex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// Reads the whole file as raw bytes; a file that cannot be opened fails the current test but still
// returns an empty string, so callers check the result.
std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DbConfig, ReturnsTheConfiguredValues) {
    EXPECT_EQ(vorn_config::directoryHost(), VORN_EXPECTED_DIRECTORY_HOST);
    EXPECT_EQ(vorn_config::directoryPort(), VORN_EXPECTED_DIRECTORY_PORT);
    EXPECT_EQ(vorn_config::companyHost(), VORN_EXPECTED_COMPANY_HOST);
    EXPECT_EQ(vorn_config::dbUser(), VORN_EXPECTED_DB_USER);
    // The expected password arrives as hex and is decoded before comparing, so any byte can be
    // expected.
    EXPECT_EQ(vorn_config::dbPassword(), fromHex(VORN_EXPECTED_DB_PASSWORD_HEX));
}

TEST(DbConfig, PasswordIsNotStoredInPlainText) {
    const std::string password = vorn_config::dbPassword();
    if (password.size() < 4)
        GTEST_SKIP() << "a password this short could occur anywhere by chance";
    const std::string source = readFile(VORN_CONFIG_SOURCE_FILE);
    // Guards the search below: if the wrong file were read, the password's absence would prove
    // nothing, so the accessor's name must be present first.
    ASSERT_NE(source.find("dbPassword"), std::string::npos) << "not the generated source";
    EXPECT_EQ(source.find(password), std::string::npos);
    const std::string library = readFile(VORN_SESSION_LIBRARY_FILE);
    // An empty read would likewise let the search below pass without looking at anything.
    ASSERT_FALSE(library.empty());
    EXPECT_EQ(library.find(password), std::string::npos);
}

} // namespace

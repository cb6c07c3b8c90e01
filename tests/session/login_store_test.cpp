#include "login_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class LoginStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vorn-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = (dir / "NyxPelra.json").string();
    }
    void TearDown() override {
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }
    std::string read() const {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& text) const { std::ofstream(file) << text; }

    fs::path dir;
    std::string file;
};

TEST_F(LoginStoreTest, SaveThenLoadGivesBackTheRowAndNoPassword) {
    LoginStore store;
    store.openEmpty();
    store.setCompany("VORN Energie");
    store.setUsername("ștefan");
    store.save(file);
    EXPECT_EQ(read(), "{\"table\":\"dsLogin\",\"columns\":[{\"name\":\"company\",\"type\":"
                      "\"WideString\",\"size\":200},{\"name\":\"username\",\"type\":"
                      "\"WideString\",\"size\":200}],\"rows\":[{\"company\":\"VORN "
                      "Energie\",\"username\":\"ștefan\"}]}\n");

    LoginStore again;
    again.load(file);
    ASSERT_TRUE(again.row());
    EXPECT_EQ(again.row()->company, "VORN Energie");
    EXPECT_EQ(again.row()->username, "ștefan");
    EXPECT_FALSE(fs::exists(file + ".new"));
}

TEST_F(LoginStoreTest, EmptyTableIsSavedWithoutRow) {
    LoginStore store;
    store.openEmpty();
    store.save(file);
    LoginStore again;
    again.setCompany("before");
    again.load(file);
    EXPECT_TRUE(again.isOpen());
    EXPECT_FALSE(again.row());
}

TEST_F(LoginStoreTest, LoadShowsWhatTheFileHoldsNow) {
    LoginStore store;
    store.setCompany("A");
    store.setUsername("u");
    store.save(file);
    write(
        R"({"columns":[{"name":"company"},{"name":"username"}],"rows":[{"company":"B","username":"v"}]})");
    store.load(file);
    EXPECT_EQ(store.row()->company, "B");
    EXPECT_EQ(store.row()->username, "v");
}

TEST_F(LoginStoreTest, ValuesAreCutToTwoHundredCharacters) {
    LoginStore store;
    std::string longName;
    for (int i = 0; i < 250; ++i)
        longName += "ă"; // two bytes each
    store.setCompany(longName);
    EXPECT_EQ(store.row()->company.size(), 400u);
    EXPECT_EQ(store.row()->username, "");
}

TEST_F(LoginStoreTest, BadFilesAreRefusedAndTheTableKept) {
    // clang-format off
    const char* bad[] = {
        "not json at all",
        R"({"rows":[]})",
        R"({"columns":[{"name":"firma"},{"name":"username"}],"rows":[]})",
        R"({"columns":[{"name":"company"},{"name":"username"}],"rows":[{},{}]})",
        R"({"columns":[{"name":"company"},{"name":"username"}],"rows":[{"company":5}]})",
    };
    // clang-format on
    for (const char* text : bad) {
        LoginStore store;
        store.setCompany("kept");
        write(text);
        EXPECT_THROW(store.load(file), LoginStore::Error) << text;
        EXPECT_EQ(store.row()->company, "kept") << text;
    }
}

TEST_F(LoginStoreTest, FailedSaveReportsTheReasonAndKeepsTheOldFile) {
    LoginStore store;
    store.setCompany("old");
    store.save(file);
    // The new content cannot be written (the place of the temporary file is taken by a
    // folder, which stops root as well as anybody else).
    fs::create_directory(file + ".new");
    store.setCompany("new");
    try {
        store.save(file);
        FAIL() << "save succeeded";
    } catch (const LoginStore::Error& e) {
        EXPECT_NE(std::string(e.what()).find("Is a directory"), std::string::npos) << e.what();
    }
    LoginStore again;
    again.load(file);
    EXPECT_EQ(again.row()->company, "old");
}

TEST_F(LoginStoreTest, FullDiskReportsTheReasonAndLeavesNoTemporaryFile) {
    LoginStore store;
    store.setCompany("old");
    store.save(file);
    fs::create_symlink("/dev/full", file + ".new"); // every write there fails with ENOSPC
    store.setCompany("new");
    try {
        store.save(file);
        FAIL() << "save succeeded";
    } catch (const LoginStore::Error& e) {
        EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
            << e.what();
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".new")));
    LoginStore again;
    again.load(file);
    EXPECT_EQ(again.row()->company, "old");
}

TEST_F(LoginStoreTest, MissingFolderFails) {
    LoginStore store;
    store.openEmpty();
    EXPECT_THROW(store.save((dir / "missing" / "NyxPelra.json").string()), LoginStore::Error);
}

} // namespace

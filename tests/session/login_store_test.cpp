#include "login_store.h"
#include "non_files.h"
#include "utf8_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32 // POSIX users
// Runs `save` as an unprivileged user and returns "saved", or the message of the error it
// raised. As root it runs in a child process as "nobody" (uid and gid 65534), because
// permission bits do not stop root; otherwise in this process.
std::string asUnprivileged(const std::function<void()>& save) {
    const auto attempt = [&]() -> std::string {
        try {
            save();
            return "saved";
        } catch (const std::exception& e) {
            return e.what();
        }
    };
    if (::geteuid() != 0)
        return attempt();
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const std::string r =
            ::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0
                ? attempt()
                : "could not become nobody";
        const ssize_t n = ::write(fds[1], r.data(), r.size());
        ::_exit(n == static_cast<ssize_t>(r.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

#endif

class LoginStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("vorn-store-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        file = files::utf8Of(dir / "NyxPelra.json");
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
    // What the folder holds, recursively, as sorted relative names.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(dir))
            names.push_back(e.path().lexically_relative(dir).string());
        std::sort(names.begin(), names.end());
        return names;
    }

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
    EXPECT_EQ(entries(), std::vector<std::string>{"NyxPelra.json"});
}

// A profile folder with letters outside any ANSI code page, as C:\Users\Ștefan\AppData\Roaming:
// the store takes UTF-8 names and reaches the file by them (wide characters on Windows).
TEST_F(LoginStoreTest, FolderWithNonAsciiLettersSavesAndLoads) {
    const fs::path roaming = dir / files::pathFromUtf8("Ștefan Țură") / "AppData" / "Roaming";
    fs::create_directories(roaming);
    const std::string name = files::utf8Of(roaming / "NyxPelra.json");
    LoginStore store;
    store.setCompany("VORN");
    store.setUsername("ștefan");
    store.save(name);
    store.setUsername("second save replaces the file");
    store.save(name);
    EXPECT_EQ(std::distance(fs::directory_iterator(roaming), fs::directory_iterator()), 1);
    LoginStore again;
    again.load(name);
    ASSERT_TRUE(again.row());
    EXPECT_EQ(again.row()->username, "second save replaces the file");
    const std::string missing = files::utf8Of(roaming / "lipsă.json");
    EXPECT_THROW(again.load(missing), LoginStore::Error);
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

// Only a regular file of at most 64 KiB is read: a FIFO, a link to a device, a folder
// or a larger file takes the load-error path at once, and the table is kept.
TEST_F(LoginStoreTest, OnlyASmallRegularFileIsRead) {
    const std::string table =
        R"({"table":"dsLogin","columns":[{"name":"company"},)"
        R"({"name":"username"}],"rows":[{"company":"VORN","username":"ion"}]})";
    const std::string exact = (dir / "exact.json").string();
    std::ofstream(exact) << table << std::string(LoginStore::kMaxFileBytes - table.size(), ' ');
    const std::string over = (dir / "over.json").string();
    std::ofstream(over) << table << std::string(LoginStore::kMaxFileBytes - table.size() + 1, ' ');

    // clang-format off
    std::vector<std::pair<std::string, std::string>> cases = {
        {exact, ""},
        {over, "The file \"" + over + "\" is too large for a stored login table (65537 bytes, at most 65536)"},
    };
    // clang-format on
    for (const auto& [path, message] : testfiles::makeNonFiles(dir, ".json"))
        cases.emplace_back(path, message);
    for (const auto& [path, expected] : cases) {
        LoginStore store;
        store.setCompany("kept");
        std::string message;
        try {
            store.load(path);
        } catch (const LoginStore::Error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, expected) << path;
        EXPECT_EQ(store.row()->company, expected.empty() ? "VORN" : "kept") << path;
    }
}

#ifndef _WIN32 // a file-size limit is POSIX
// A write that fails half-way (the file-size limit stops it, for root as well): the
// system's reason, the old file kept whole, no temporary file left behind.
TEST_F(LoginStoreTest, FailedWriteKeepsTheOldFileAndLeavesNoTemporaryFile) {
    LoginStore store;
    store.setCompany("old");
    store.save(file);
    store.setCompany("new");
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 16;
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        store.save(file);
    } catch (const LoginStore::Error& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_EQ(entries(), std::vector<std::string>{"NyxPelra.json"});
    LoginStore again;
    again.load(file);
    EXPECT_EQ(again.row()->company, "old");
}

#endif

#ifndef _WIN32 // POSIX permission bits and symbolic links
// The scenes of a save. Each starts from a saved file holding "old" (or a link to one),
// then saves "new" as an unprivileged user: as "nobody" in a child process when the
// tests run as root, since permission bits do not stop root.
struct SaveCase {
    const char* name;
    void (*arrange)(const fs::path& dir, const fs::path& file);
    const char* saved; // file (under dir) that holds "new" afterwards, "" when refused
    const char* error; // part of the message when refused
};
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

void writeOld(const fs::path& file) {
    LoginStore old;
    old.setCompany("old");
    old.save(file.string());
}
constexpr auto kAll = fs::perms::all;
constexpr auto kReadable = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read |
                           fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
constexpr auto kRw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                     fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;

// clang-format off
const SaveCase kSaveCases[] = {
    {"LinkSavesItsTarget", [](const fs::path& dir, const fs::path& file) {
         fs::create_directory(dir / "elsewhere");
         fs::permissions(dir / "elsewhere", kAll);
         writeOld(dir / "elsewhere" / "real.json");
         fs::permissions(dir / "elsewhere" / "real.json", kRw);
         fs::create_symlink("elsewhere/real.json", file);
         fs::permissions(dir, kAll); // a new file could take the link's place
     }, "elsewhere/real.json", ""},
    {"DanglingLinkCreatesItsTarget", [](const fs::path& dir, const fs::path& file) {
         fs::create_directory(dir / "elsewhere");
         fs::permissions(dir / "elsewhere", kAll);
         fs::create_symlink(dir / "elsewhere" / "new.json", file);
         fs::permissions(dir, kAll);
     }, "elsewhere/new.json", ""},
    {"ReadOnlyFileIsRefused", [](const fs::path& dir, const fs::path& file) {
         writeOld(file);
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         fs::permissions(dir, kAll); // the folder would let a new file replace it
     }, "", "Permission denied"},
    {"ReadOnlyFolderIsWrittenInPlace", [](const fs::path& dir, const fs::path& file) {
         writeOld(file);
         fs::permissions(file, kRw);
         fs::permissions(dir, kReadable);
     }, "NyxPelra.json", ""},
};
// clang-format on

class LoginStoreSave : public LoginStoreTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(LoginStoreSave, FollowsLinksAndPermissions) {
    const SaveCase& c = GetParam();
    c.arrange(dir, file);
    const fs::file_type type = fs::symlink_status(file).type();
    const std::vector<std::string> before = entries();

    const std::string outcome = asUnprivileged([&] {
        LoginStore store;
        store.setCompany("new");
        store.save(file);
    });

    EXPECT_EQ(fs::symlink_status(file).type(), type) << "the file's kind is kept";
    std::vector<std::string> after = entries();
    if (*c.saved != '\0' && std::find(before.begin(), before.end(), c.saved) == before.end())
        after.erase(std::remove(after.begin(), after.end(), c.saved), after.end());
    EXPECT_EQ(after, before) << "no temporary file is left";
    LoginStore again;
    if (*c.saved == '\0') {
        EXPECT_NE(outcome.find(c.error), std::string::npos) << outcome;
        again.load(file);
        EXPECT_EQ(again.row()->company, "old");
    } else {
        EXPECT_EQ(outcome, "saved");
        again.load((dir / c.saved).string());
        EXPECT_EQ(again.row()->company, "new");
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, LoginStoreSave, testing::ValuesIn(kSaveCases),
                         [](const auto& info) { return std::string(info.param.name); });

#endif

// Two programs saving at once never meet on one temporary name: every save succeeds and
// the file always holds one whole table.
TEST_F(LoginStoreTest, TwoSaversAtOnce) {
    std::atomic<int> failures{0};
    std::string firstError;
    std::mutex m;
    const auto saver = [&](const char* company) {
        LoginStore store;
        store.setCompany(company);
        for (int i = 0; i < 300; ++i) {
            try {
                store.save(file);
            } catch (const LoginStore::Error& e) {
                std::lock_guard lock(m);
                if (failures++ == 0)
                    firstError = e.what();
            }
        }
    };
    std::thread a(saver, "A"), b(saver, "B");
    a.join();
    b.join();
    EXPECT_EQ(failures, 0) << firstError;
    EXPECT_EQ(entries(), std::vector<std::string>{"NyxPelra.json"});
    LoginStore again;
    again.load(file);
    EXPECT_TRUE(again.row()->company == "A" || again.row()->company == "B");
}

#ifndef _WIN32 // symbolic links and FIFOs
// Neither a loop of links nor a folder in the file's place is replaced.
TEST_F(LoginStoreTest, LinkLoopAndFolderInPlaceOfTheFileFail) {
    const auto saveError = [&] {
        LoginStore store;
        store.openEmpty();
        try {
            store.save(file);
        } catch (const LoginStore::Error& e) {
            return std::string(e.what());
        }
        return std::string("saved");
    };
    fs::create_symlink("NyxPelra.json", file);
    EXPECT_NE(saveError().find("Too many levels of symbolic links"), std::string::npos);
    EXPECT_TRUE(fs::is_symlink(file)) << "the link is left alone";
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_NE(saveError().find("Is a directory"), std::string::npos);
    EXPECT_EQ(entries(), std::vector<std::string>{"NyxPelra.json"});
}

// A link to a pipe (or a device): the text goes into it, and it stays a pipe.
TEST_F(LoginStoreTest, PipeIsWrittenNotReplaced) {
    const fs::path fifo = dir / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fs::create_symlink("pipe", file);
    LoginStore store;
    store.setCompany("prin teava");
    store.save(file);
    EXPECT_TRUE(fs::is_fifo(fifo));
    char buf[512];
    const ssize_t n = ::read(reader, buf, sizeof buf);
    ::close(reader);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(buf, static_cast<std::size_t>(n)).find("\"company\":\"prin teava\""),
              std::string::npos);
    EXPECT_EQ(entries(), (std::vector<std::string>{"NyxPelra.json", "pipe"}));
}

#endif

TEST_F(LoginStoreTest, MissingFolderFails) {
    LoginStore store;
    store.openEmpty();
    EXPECT_THROW(store.save((dir / "missing" / "NyxPelra.json").string()), LoginStore::Error);
}

} // namespace

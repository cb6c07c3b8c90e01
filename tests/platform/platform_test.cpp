#include "platform.h"
#include "utf8_path.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct TitleCase {
    const char* path;
    const char* title;
};

// clang-format off
const TitleCase kTitles[] = {
    {"/usr/bin/wVORN",            "wvorn"},
    {"/opt/x/wVORN.exe",          "wvorn"},
    {"/tmp/X.Y.exe",              "X"},
    {"/tmp/vorn-invoice",         "vorn-invoice"},
    {"/a.b/Program",              "Program"},   // a full stop in a folder does not cut
    {"/tmp/.hidden",              ""},
    {"ÎNCASARI.exe",              "Încasari"},  // lower-cased after the first character only
    {"/tmp/x",                    "x"},
#ifdef _WIN32
    {"C:\\Program Files\\wVORN\\wVORN.exe",            "wvorn"},
    {"C:\\Users\\Ștefan\\Desktop\\Copie.wVORN.exe",   "Copie"},   // a renamed copy
    {"C:\\a.b\\VORN",                               "Vorn"},
    {"\\\\server\\share\\X.Y.exe",                   "X"},
    {"C:/Mixed\\sep/Program.exe",                    "Program"},
#endif
};
// clang-format on

TEST(ApplicationTitle, FromExecutablePath) {
    for (const auto& c : kTitles)
        EXPECT_EQ(platform::applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title))
            << c.path;
}

// The title of this very program, from its real file name: "platform_tests" here, or what
// VORN_EXPECT_TITLE says for a renamed copy (scripts/test-windows runs one).
TEST(ApplicationTitle, OfTheRunningProgram) {
    int argc = 1;
    char arg0[] = "platform_tests";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);
    const char* expected = std::getenv("VORN_EXPECT_TITLE");
    EXPECT_EQ(platform::currentApplicationTitle().toStdString(),
              expected ? expected : "platform_tests");
}

struct StopCase {
    const char* message;
    const char* shown;
};

// clang-format off
const StopCase kStops[] = {
    {"Companie inexistenta",                 "Companie inexistenta."},
    {"Nu s-a ales nici un fisier...",        "Nu s-a ales nici un fisier..."},
    {"Extensia fisier trebuie sa fie \"xlsx\"", "Extensia fisier trebuie sa fie \"xlsx\""},
    {"Port 5432",                            "Port 5432."},
    {"Motiv:",                               "Motiv:."},
    {"Gata!",                                "Gata!"},
    {"(detalii)",                            "(detalii)"},
    {"se termina cu blanc ",                 "se termina cu blanc "},
    {"linie-",                               "linie-"},
    {"",                                     ""},
    {"Factura există",                       "Factura există."},
};
// clang-format on

TEST(ErrorDisplay, FullStopRule) {
    for (const auto& c : kStops)
        EXPECT_EQ(platform::withFullStop(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
}

TEST(Regional, RomanianAndAmericanSettings) {
    const xlsx::Regional ro = platform::regionalOf(QLocale(QStringLiteral("ro_RO")));
    EXPECT_EQ(ro.decimalSeparator, ",");
    EXPECT_EQ(ro.shortDateFormat, "dd.MM.yyyy");
    EXPECT_EQ(ro.longTimeFormat, "HH:mm:ss");

    const xlsx::Regional us = platform::regionalOf(QLocale(QStringLiteral("en_US")));
    EXPECT_EQ(us.decimalSeparator, ".");
    EXPECT_EQ(us.shortDateFormat, "M/d/yy");
    EXPECT_EQ(us.longTimeFormat.find('t'), std::string::npos) << us.longTimeFormat;
}

#ifdef _WIN32
std::string userLocaleInfo(LCTYPE type) {
    wchar_t buf[100];
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buf, 100);
    return n > 0 ? QString::fromWCharArray(buf, n - 1).toStdString() : std::string();
}

// The settings come from the Windows user's regional settings (with the changes the user
// made, which scripts/test-windows sets to values no locale has by default), not from the
// locale's defaults.
TEST(Regional, SystemSettingsAreTheWindowsUsersOwn) {
    const xlsx::Regional r = platform::systemRegional();
    EXPECT_EQ(r.decimalSeparator, userLocaleInfo(LOCALE_SDECIMAL));
    EXPECT_EQ(r.shortDateFormat, userLocaleInfo(LOCALE_SSHORTDATE));
    EXPECT_EQ(r.longTimeFormat, userLocaleInfo(LOCALE_STIMEFORMAT));
    if (const char* expected = std::getenv("VORN_EXPECT_REGIONAL")) { // set by test-windows
        EXPECT_EQ(r.decimalSeparator + " " + r.shortDateFormat + " " + r.longTimeFormat, expected);
    }
}

// The folder the shell reports: absolute, existing, the same the logon gave %APPDATA%.
TEST(RoamingFolder, IsTheShellsRoamingAppData) {
    const QString folder = platform::roamingAppDataPath();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isAbsolute()) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir()) << folder.toStdString();
    // scripts/test-windows moves the folder (to a profile name outside the ANSI code page).
    const QString expected =
        qEnvironmentVariable("VORN_EXPECT_ROAMING", qEnvironmentVariable("APPDATA"));
    EXPECT_EQ(QDir::cleanPath(folder), QDir::cleanPath(expected));
}
#else
TEST(RoamingFolder, FollowsXdgConfigHome) {
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/vorn-config-home");
    EXPECT_EQ(platform::roamingAppDataPath(), "/tmp/vorn-config-home");
    if (old.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", old);
}
#endif

// File names with letters outside any ANSI code page, as the windows hand them to the
// libraries (UTF-8), reach the file system intact.
TEST(Utf8Path, NonAsciiFileNamesOpen) {
    const QString folder = QDir::tempPath() + QStringLiteral("/vorn-Ștefan-Țură");
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString name = platform::joinPath(folder, QStringLiteral("NyxPelra-ăîâ.json"));
    std::ofstream(files::pathFromUtf8(name.toStdString())) << "x";
    EXPECT_TRUE(QFileInfo::exists(name)) << name.toStdString();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files),
              QStringList{QStringLiteral("NyxPelra-ăîâ.json")});
    QDir(folder).removeRecursively();
}

TEST(JoinPath, SeparatorOnlyWhenMissing) {
    EXPECT_EQ(platform::joinPath("/home/u/.config", "NyxPelra.json"),
              "/home/u/.config/NyxPelra.json");
    EXPECT_EQ(platform::joinPath("/home/u/.config/", "NyxPelra.json"),
              "/home/u/.config/NyxPelra.json");
    EXPECT_EQ(platform::joinPath("", "NyxPelra.json"), "NyxPelra.json");
}

} // namespace

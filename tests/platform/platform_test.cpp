#include "platform.h"

#include <QLocale>

#include <gtest/gtest.h>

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
};
// clang-format on

TEST(ApplicationTitle, FromExecutablePath) {
    for (const auto& c : kTitles)
        EXPECT_EQ(platform::applicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title))
            << c.path;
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

TEST(JoinPath, SeparatorOnlyWhenMissing) {
    EXPECT_EQ(platform::joinPath("/home/u/.config", "NyxPelra.json"),
              "/home/u/.config/NyxPelra.json");
    EXPECT_EQ(platform::joinPath("/home/u/.config/", "NyxPelra.json"),
              "/home/u/.config/NyxPelra.json");
    EXPECT_EQ(platform::joinPath("", "NyxPelra.json"), "NyxPelra.json");
}

} // namespace

// The value rules mirrored from the import function: the shared table of identity forms
// and dates (the database tests run the same table against the server), and the faults
// check reports in the function's words.
#include "value_rules.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>

namespace {

using Json = nlohmann::json;

// Reads the shared table again on each call, from the source tree rather than the build directory,
// so every test sees the file as it is on disk. If the file cannot be opened, the stream is empty
// and nlohmann's parse throws, which fails the test instead of letting it pass over zero rows.
Json sharedTable() {
    std::ifstream in(VORN_SOURCE_DIR "/tests/data/value_rules.json");
    return Json::parse(in);
}

// Formats a date as zero-padded ISO text so it can be compared with the table's strings. For
// example, year 2024, month 2, day 5 gives "2024-02-05". The 16-byte buffer leaves room beyond the
// ten characters, and snprintf truncates rather than writing past it.
std::string iso(const invoice::CalendarDate& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return buf;
}

// Each "identity" row is a pair: the raw text and the key expected for it. The raw text is dumped
// on failure so the failing row can be found in the table.
TEST(ValueRules, IdentityFormsOfTheSharedTable) {
    for (const Json& row : sharedTable()["identity"])
        EXPECT_EQ(invoice::identityKey(row[0].get<std::string>()), row[1].get<std::string>())
            << row[0].dump();
}

// Each "dates" row holds a text and the list of ISO readings expected for it. Because whole
// vectors are compared, both the number of readings and their order must match what dateReadings
// returns, so a text that reads two ways must list both in that order.
TEST(ValueRules, DateReadingsOfTheSharedTable) {
    for (const Json& row : sharedTable()["dates"]) {
        std::vector<std::string> readings;
        for (const auto& d : invoice::dateReadings(row[0].get<std::string>()))
            readings.push_back(iso(d));
        EXPECT_EQ(readings, row[1].get<std::vector<std::string>>()) << row[0].dump();
    }
}

// A document that valueFault accepts unchanged, as the "valid" case expects. Each case below
// alters just one value of it. It has a single line with a comma decimal ("1,5") and an empty
// valTva. Its series VRN and number 100 are what the "no lines" fault quotes.
Json validDocument() {
    Json line = {{"nrCrt", "1"},      {"articol", "Energie"}, {"um", "kWh"}, {"cantitate", "1,5"},
                 {"pretUnitar", "2"}, {"valFaraTva", "3"},    {"valTva", ""}};
    return Json{{"cuiVorn", "7102846"},
                {"contIbanVorn", "RO49"},
                {"bancaVorn", "BT"},
                {"cuiClient", "123456"},
                {"client", "Client"},
                {"codClient", "CL-7"},
                {"pod", "RO005"},
                {"contIbanClient", "RO09"},
                {"bancaClient", "BCR"},
                {"nrContractPerioadaValabilitate", "12/2024"},
                {"dataEmitere", "05.02.2024"},
                {"dataScadenta", "05.03.2024"},
                {"serieFact", "VRN"},
                {"nrFact", "100"},
                {"perioadaFact", "ian"},
                {"poz", Json::array({line})}};
}

// Each fault in the words the import function uses (tests/db runs the same documents
// against the server).
TEST(ValueRules, FaultsInTheImportFunctionsWords) {
    // The change is a plain function pointer, so every case lambda must capture nothing. An empty
    // fault means the changed document must still be accepted.
    struct Case {
        const char* name;
        void (*change)(Json&);
        const char* fault;
    };
    // clang-format off
    const Case cases[] = {
        {"valid", [](Json&) {}, ""},
        {"control in number", [](Json& d) { d["nrFact"] = "10\x1b" "0"; },
         "Campul nrFact din documentul factura contine un caracter de control (U+001B)"},
        {"tab in number is white space", [](Json& d) { d["nrFact"] = "100\t"; }, ""},
        {"control in client", [](Json& d) { d["client"] = "A\x07"; },
         "Campul client din documentul factura contine un caracter de control (U+0007)"},
        {"line break in client", [](Json& d) { d["client"] = "A\r\nB"; }, ""},
        {"invisible number", [](Json& d) { d["nrFact"] = "\xe2\x80\x8b"; },
         "Campul nrFact din documentul factura este gol"},
        {"impossible date", [](Json& d) { d["dataScadenta"] = "31.02.2025"; },
         "Campul dataScadenta din documentul factura nu este o data calendaristica (zz.ll.aaaa, "
         "zz/ll/aaaa, zz-ll-aaaa, ll/zz/aaaa, aaaa-ll-zz sau zz Lun aaaa): \"31.02.2025\""},
        {"no date", [](Json& d) { d["dataEmitere"] = ""; },
         "Campul dataEmitere din documentul factura nu este o data calendaristica (zz.ll.aaaa, "
         "zz/ll/aaaa, zz-ll-aaaa, ll/zz/aaaa, aaaa-ll-zz sau zz Lun aaaa): \"\""},
        {"long series", [](Json& d) { d["serieFact"] = std::string(101, 'A'); },
         "Campul serieFact din documentul factura are 101 caractere, peste limita de 100"},
        {"no lines", [](Json& d) { d["poz"] = Json::array(); },
         "Factura VRN 100 nu contine nicio linie"},
        {"long unit", [](Json& d) { d["poz"][0]["um"] = std::string(101, 'k'); },
         "Campul um de pe linia 1 din documentul factura are 101 caractere, peste limita de 100"},
        {"control in article", [](Json& d) { d["poz"][0]["articol"] = "E\x1b[2J"; },
         "Campul articol de pe linia 1 din documentul factura contine un caracter de control (U+001B)"},
        {"not a number", [](Json& d) { d["poz"][0]["cantitate"] = "abc"; },
         "Pe linia 1 a facturii (nr. crt. 1), campul cantitate nu este un numar: \"abc\""},
        {"exponent of four digits", [](Json& d) { d["poz"][0]["valTva"] = "1e0005"; },
         "Pe linia 1 a facturii (nr. crt. 1), campul valTva nu este un numar: \"1e0005\""},
        {"too large", [](Json& d) { d["poz"][0]["valFaraTva"] = "1e14"; },
         "Pe linia 1 a facturii (nr. crt. 1), campul valFaraTva este in afara intervalului permis "
         "(0 sau, in valoare absoluta, intre 0,000001 si 10^14): \"1e14\""},
        {"too small", [](Json& d) { d["poz"][0]["pretUnitar"] = "0,0000009"; },
         "Pe linia 1 a facturii (nr. crt. 1), campul pretUnitar este in afara intervalului permis "
         "(0 sau, in valoare absoluta, intre 0,000001 si 10^14): \"0,0000009\""},
        {"range ends", [](Json& d) { d["poz"][0]["pretUnitar"] = "-0,000001"; d["poz"][0]["valTva"] = "99999999999999,99"; }, ""},
        {"zero in any form", [](Json& d) { d["poz"][0]["pretUnitar"] = "-0e999"; d["poz"][0]["valTva"] = " 0, "; }, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Each case starts from a fresh document, so changes never carry over from one case to the
        // next.
        Json doc = validDocument();
        c.change(doc);
        // valueFault takes serialized JSON text, not the object. Its result is compared as a
        // string with the expected fault, and an empty result means no fault.
        EXPECT_EQ(invoice::valueFault(doc.dump()), c.fault) << c.name;
    }
}

} // namespace

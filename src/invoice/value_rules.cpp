/*
 * Checks an invoice's JSON document against the import function's value rules and returns the
 * first fault as a Romanian message, or "" when there is none. valueFault parses the text with
 * nlohmann's ordered JSON and checks, in this order: the length and control characters of each
 * top-level string, the non-empty client code and number, the two dates, that the document has
 * lines, and then each line's members and amounts. Identity members are judged on their
 * identityKey form, dates through dateReadings and amounts through amount(). Text passes between
 * UTF-8 and UTF-32 through QString, so lengths are counted in code points.
 */
#include "value_rules.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <tuple>

namespace invoice {

namespace {

// An inclusive code point interval; the tables below are lists of these.
struct Range {
    char32_t first, last;
};

// Removed from an identity: general category Cf, the variation selectors and the
// invisible fillers (the same list as factura_ci_el_fara_format in db/invoices.sql).
// clang-format off
constexpr Range kFormat[] = {
    {0x00AD, 0x00AD}, {0x034F, 0x034F}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x0890, 0x0891}, {0x08E2, 0x08E2}, {0x115F, 0x1160}, {0x180B, 0x180F},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F}, {0x2800, 0x2800},
    {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF9, 0xFFFB},
    {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},
    {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF},
};
// Unicode White_Space.
constexpr Range kSpace[] = {
    {0x0009, 0x000D}, {0x0020, 0x0020}, {0x0085, 0x0085}, {0x00A0, 0x00A0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};
// clang-format on

template <std::size_t N> bool in(const Range (&ranges)[N], char32_t c) {
    // A linear scan over the table, because the tables are short.
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [c](const Range& r) { return c >= r.first && c <= r.last; });
}

// C0 controls, DEL (0x7F) and the C1 controls 0x80 to 0x9F.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Keeps every code point outside kFormat, in order; the length can only shrink.
std::u32string withoutFormat(const std::u32string& s) {
    std::u32string out;
    out.reserve(s.size());
    for (char32_t c : s)
        if (!in(kFormat, c))
            out += c;
    return out;
}

std::u32string decode(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), qsizetype(utf8.size())).toStdU32String();
}

std::string encode(const std::u32string& s) {
    return QString::fromStdU32String(s).toStdString();
}

// A value quoted in a message: at most 60 characters, then "…".
std::string cited(std::string_view utf8) {
    // Counts code points, not bytes. A 61-character value becomes its first 60 characters plus
    // "…", and a value of 60 characters or fewer is returned byte for byte.
    const std::u32string s = decode(utf8);
    return s.size() > 60 ? encode(s.substr(0, 60)) + "…" : std::string(utf8);
}

// The first control character a member may not hold: none at all in an identity
// (once canonical), none but tab, line feed and carriage return elsewhere.
std::optional<char32_t> forbiddenControl(const std::u32string& s, bool identity) {
    // A NUL (0) is passed over here, so it is never the reported character.
    for (char32_t c : s)
        if (isControl(c) && c != 0 && (identity || (c != '\t' && c != '\n' && c != '\r')))
            return c;
    return std::nullopt;
}

// Gives at least four upper-case hex digits: 0x1B gives "U+001B" and 0x1F600 gives "U+1F600".
std::string codePoint(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(c));
    return buf;
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

// An amount: an optional sign, digits with "," or "." as the decimal separator, an
// optional exponent of one to three digits. Returns whether it is one and, when it
// is, whether it lies in the allowed range (0, or 0.000001 to below 10^14 in absolute
// value), judged exactly on the digits.
struct Amount {
    bool number = false, inRange = false;
};
// Example "1,5e3": the integer digits are "1", the fraction is "5" and the exponent is 3. The
// leading digit sits at power 0, so power is 3 and the value is in range. Both ".5" and "5." are
// numbers, but "." alone is not. The three-digit limit on the exponent keeps the int from
// overflowing.
Amount amount(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t intStart = i;
    while (i < s.size() && digit(s[i]))
        ++i;
    const std::size_t intEnd = i;
    std::size_t fracStart = i, fracEnd = i;
    if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
        fracStart = ++i;
        while (i < s.size() && digit(s[i]))
            ++i;
        fracEnd = i;
    }
    if (intEnd == intStart && fracEnd == fracStart)
        return {};
    int exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        int sign = 1;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            sign = s[i++] == '-' ? -1 : 1;
        const std::size_t expStart = i;
        while (i < s.size() && digit(s[i]))
            exponent = exponent * 10 + (s[i++] - '0');
        if (i == expStart || i - expStart > 3)
            return {};
        exponent *= sign;
    }
    if (i != s.size())
        return {};
    // The position of the first non-zero digit as a power of ten.
    std::optional<int> lead;
    // In "0.05" no integer digit is non-zero, and 5 is the second fraction digit, so lead is -2.
    // In "120" lead is 2.
    for (std::size_t k = intStart; k < intEnd && !lead; ++k)
        if (s[k] != '0')
            lead = int(intEnd - k) - 1;
    for (std::size_t k = fracStart; k < fracEnd && !lead; ++k)
        if (s[k] != '0')
            lead = -int(k - fracStart) - 1;
    // Every digit is zero, so the value counts as 0 whatever the exponent (for example
    // "-0,0e999").
    if (!lead)
        return {true, true}; // zero
    const int power = *lead + exponent;
    // 0.000001 has power -6 and is allowed, while 0.0000009 has power -7 and is not. A 14-digit
    // integer has power 13 and is allowed, while a 15-digit one has power 14 and is not.
    return {true, power >= -6 && power <= 13};
}

// Trims only ASCII blanks; tabs and other white space stay.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Only ASCII digits, and between minDigits and maxDigits of them. The callers in this file pass at
// most 4, so n cannot overflow.
std::optional<int> number(std::string_view s, std::size_t minDigits, std::size_t maxDigits) {
    if (s.size() < minDigits || s.size() > maxDigits ||
        !std::all_of(s.begin(), s.end(), [](char c) { return digit(c); }))
        return std::nullopt;
    int n = 0;
    for (char c : s)
        n = n * 10 + (c - '0');
    return n;
}

std::optional<int> year(std::string_view s) {
    if (s.size() == 2) {
        const int y = *number(s, 2, 2);
        return y < 50 ? 2000 + y : 1900 + y;
    }
    return s.size() == 4 ? number(s, 4, 4) : std::nullopt;
}

// Gregorian leap years: 2000 is one, but 1900 is not, because it is divisible by 100 and not by
// 400.
bool realDate(const CalendarDate& d) {
    if (d.year < 1900 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1)
        return false;
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    const int days = d.month == 2 ? (leap ? 29 : 28)
                     : (d.month == 4 || d.month == 6 || d.month == 9 || d.month == 11) ? 30
                                                                                       : 31;
    return d.day <= days;
}

// The text split at its two separators, which must be the same character.
std::optional<std::array<std::string_view, 3>> split3(std::string_view s, char& separator) {
    const auto a = s.find_first_of("./-");
    if (a == std::string_view::npos)
        return std::nullopt;
    separator = s[a];
    const auto b = s.find(separator, a + 1);
    if (b == std::string_view::npos || s.find_first_of("./-", a + 1) != b ||
        s.find_first_of("./-", b + 1) != std::string_view::npos)
        return std::nullopt;
    return std::array{s.substr(0, a), s.substr(a + 1, b - a - 1), s.substr(b + 1)};
}

} // namespace

std::string identityKey(std::string_view value) {
    const std::u32string stripped = withoutFormat(decode(value));
    const std::u32string normal = withoutFormat(QString::fromStdU32String(stripped)
                                                    .normalized(QString::NormalizationForm_KC)
                                                    .toStdU32String());
    std::u32string out;
    bool space = false;
    for (char32_t c : normal) {
        if (in(kSpace, c)) {
            space = true;
            continue;
        }
        if (space && !out.empty())
            out += U' ';
        space = false;
        out += c;
    }
    return encode(out);
}

// Readings that repeat one already found, or that are not real dates, are dropped inside add.
std::vector<CalendarDate> dateReadings(std::string_view text) {
    const std::string_view t = trimBlanks(text);
    std::vector<CalendarDate> readings;
    const auto add = [&](std::optional<int> y, std::optional<int> m, std::optional<int> d) {
        if (!y || !m || !d)
            return;
        const CalendarDate date{*y, *m, *d};
        if (realDate(date) && std::find(readings.begin(), readings.end(), date) == readings.end())
            readings.push_back(date);
    };
    // 27 Nov 2025: the short date of a system without regional settings.
    if (const auto a = t.find(' '), b = t.rfind(' '); a != std::string_view::npos && b == a + 4) {
        static constexpr std::string_view kMonths = "janfebmaraprmayjunjulaugsepoctnovdec";
        std::string month(t.substr(a + 1, 3));
        for (char& c : month)
            c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const auto at = kMonths.find(month);
        if (at != std::string_view::npos && at % 3 == 0)
            add(number(t.substr(b + 1), 4, 4), int(at / 3) + 1, number(t.substr(0, a), 1, 2));
    }
    char sep = 0;
    if (const auto parts = split3(t, sep)) {
        const auto& [a, b, c] = *parts;
        // Day first is tried for every separator. For "2025-11-05" it gives year 2005, month 11
        // and day "2025", which fails, so only the ISO reading remains.
        if (sep == '-' && a.size() == 4) // ISO
            add(number(a, 4, 4), number(b, 2, 2), number(c, 2, 2));
        add(year(c), number(b, 1, 2), number(a, 1, 2)); // day first
        // "05/11/2025" gives both 5 Nov 2025 and 11 May 2025; after sorting they come out as
        // 2025-05-11 and then 2025-11-05.
        if (sep == '/')
            add(year(c), number(a, 1, 2), number(b, 1, 2)); // month first
    }
    // The result is sorted by calendar order, not by the order the formats were tried.
    std::sort(readings.begin(), readings.end(), [](const CalendarDate& x, const CalendarDate& y) {
        return std::tie(x.year, x.month, x.day) < std::tie(y.year, y.month, y.day);
    });
    return readings;
}

std::string valueFault(const std::string& document) {
    using Json = nlohmann::ordered_json;
    // Parsing without exceptions; a text that does not parse is not an object and gets the message
    // below.
    const Json doc = Json::parse(document, nullptr, false);
    if (!doc.is_object())
        return "Documentul factura nu este JSON valid";

    const auto isIdentity = [](const std::string& m) {
        return m == "cuiClient" || m == "serieFact" || m == "nrFact";
    };
    // The lines and any value that is not a string are left to the checks further down.
    for (const auto& [member, value] : doc.items()) {
        if (member == "poz" || !value.is_string())
            continue;
        const std::string text = value.get<std::string>();
        const std::size_t max = isIdentity(member) ? 100 : 1000;
        const std::u32string chars = decode(text);
        if (chars.size() > max)
            return "Campul " + member + " din documentul factura are " +
                   std::to_string(chars.size()) + " caractere, peste limita de " +
                   std::to_string(max);
        const bool identity = isIdentity(member);
        // For an identity the control check runs on the canonical form. A tab or line feed
        // (White_Space) has then become a blank, so only other controls, such as U+0001, are
        // reported. The length above is still counted on the raw text.
        if (const auto c = forbiddenControl(identity ? decode(identityKey(text)) : chars, identity))
            return "Campul " + member + " din documentul factura contine un caracter de control (" +
                   codePoint(*c) + ")";
    }
    // Emptiness is judged after canonicalisation, so a value made only of blanks or format
    // characters counts as empty.
    for (const char* member : {"cuiClient", "nrFact"})
        if (identityKey(doc.value(member, "")).empty())
            return std::string("Campul ") + member + " din documentul factura este gol";
    for (const char* member : {"dataEmitere", "dataScadenta"}) {
        const std::string text = doc.value(member, "");
        if (dateReadings(text).empty())
            return std::string("Campul ") + member +
                   " din documentul factura nu este o data calendaristica (zz.ll.aaaa, "
                   "zz/ll/aaaa, zz-ll-aaaa, ll/zz/aaaa, aaaa-ll-zz sau zz Lun aaaa): \"" +
                   cited(text) + "\"";
    }
    const Json& lines = doc["poz"];
    // The series and number are quoted in canonical form, each cut to 60 characters.
    if (lines.empty())
        return "Factura " + cited(identityKey(doc.value("serieFact", ""))) + " " +
               cited(identityKey(doc.value("nrFact", ""))) + " nu contine nicio linie";

    // clang-format off
    const std::array<std::pair<const char*, std::size_t>, 7> kLine{{
        {"nrCrt", 100}, {"articol", 1000}, {"um", 100}, {"cantitate", 100},
        {"pretUnitar", 100}, {"valFaraTva", 100}, {"valTva", 100}}};
    // clang-format on
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // Line numbers in the messages count from 1.
        const std::string nr = std::to_string(n + 1);
        const Json& line = lines[n];
        for (const auto& [member, max] : kLine) {
            const std::u32string chars = decode(line.value(member, ""));
            if (chars.size() > max)
                return std::string("Campul ") + member + " de pe linia " + nr +
                       " din documentul factura are " + std::to_string(chars.size()) +
                       " caractere, peste limita de " + std::to_string(max);
            if (const auto c = forbiddenControl(chars, false))
                return std::string("Campul ") + member + " de pe linia " + nr +
                       " din documentul factura contine un caracter de control (" + codePoint(*c) +
                       ")";
        }
        // Members 3 to 6 of kLine are the amounts (cantitate, pretUnitar, valFaraTva and valTva).
        // A value that is empty after trimming passes.
        for (std::size_t k = 3; k < kLine.size(); ++k) {
            const std::string text = line.value(kLine[k].first, "");
            const std::string_view value = trimBlanks(text);
            if (value.empty())
                continue;
            const Amount a = amount(value);
            // The message tells apart text that is not a number from a number outside the allowed
            // range.
            if (!a.number || !a.inRange)
                return "Pe linia " + nr + " a facturii (nr. crt. " +
                       cited(line.value("nrCrt", "")) + "), campul " + kLine[k].first +
                       (a.number ? " este in afara intervalului permis (0 sau, in valoare "
                                   "absoluta, intre 0,000001 si 10^14): \""
                                 : " nu este un numar: \"") +
                       cited(text) + "\"";
        }
    }
    // An empty string means every rule above was met.
    return "";
}

} // namespace invoice

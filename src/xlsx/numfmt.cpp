#include "numfmt.h"

#include <cctype>
#include <vector>

namespace xlsx::detail {

FormatClass builtinFormatClass(std::uint32_t id) {
    // 14-17 d/m/y forms, 22 date and time; 27-36 and 50-58 the East Asian locale dates.
    if ((id >= 14 && id <= 17) || id == 22 || (id >= 27 && id <= 36) || (id >= 50 && id <= 58))
        return FormatClass::Date;
    // 18-21 h:mm [AM/PM] and h:mm:ss [AM/PM]; 45-47 mm:ss, [h]:mm:ss, mm:ss.0.
    if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47))
        return FormatClass::Time;
    return FormatClass::General;
}

namespace {

enum class Tok : std::uint8_t { Year, Day, M, Hour, Second, AmPm, ElapsedMinute };

char lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool startsWithNoCase(std::string_view s, std::size_t at, std::string_view word) {
    if (s.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(s[at + i]) != word[i])
            return false;
    return true;
}

// "[h]", "[hh]", "[mm]", "[ss]" ... : the elapsed-time brackets.
bool elapsedBracket(std::string_view inside, char& letter) {
    if (inside.empty())
        return false;
    letter = lower(inside[0]);
    if (letter != 'h' && letter != 'm' && letter != 's')
        return false;
    for (char c : inside)
        if (lower(c) != letter)
            return false;
    return true;
}

// The token a letter starts (and how it repeats), if any.
bool letterToken(char l, Tok& tok) {
    switch (l) {
    case 'y':
        tok = Tok::Year;
        return true;
    case 'd':
        tok = Tok::Day;
        return true;
    case 'm':
        tok = Tok::M;
        return true;
    case 'h':
        tok = Tok::Hour;
        return true;
    case 's':
        tok = Tok::Second;
        return true;
    }
    return false;
}

// The date and time tokens of the first section of a format code (the rule below).
std::vector<Tok> tokens(std::string_view code) {
    std::vector<Tok> toks;
    std::size_t i = 0;
    const std::size_t n = code.size();
    while (i < n) {
        const char c = code[i];
        if (c == ';')
            break;
        if (c == '"') {
            const std::size_t close = code.find('"', i + 1);
            i = close == std::string_view::npos ? n : close + 1;
        } else if (c == '\\' || c == '_' || c == '*') {
            i += 2;
        } else if (c == '[') {
            const std::size_t close = code.find(']', i + 1);
            if (close == std::string_view::npos)
                break;
            char letter = 0;
            if (elapsedBracket(code.substr(i + 1, close - i - 1), letter))
                toks.push_back(letter == 'h'   ? Tok::Hour
                               : letter == 'm' ? Tok::ElapsedMinute
                                               : Tok::Second);
            i = close + 1;
        } else if (startsWithNoCase(code, i, "general")) {
            i += 7;
        } else if (startsWithNoCase(code, i, "am/pm") || startsWithNoCase(code, i, "a/p")) {
            toks.push_back(Tok::AmPm);
            i += code[i + 1] == '/' ? 3 : 5;
        } else if (Tok tok; letterToken(lower(c), tok)) {
            const char l = lower(c);
            while (i < n && lower(code[i]) == l)
                ++i;
            toks.push_back(tok);
        } else {
            ++i; // digits, separators, E/e, other letters
        }
    }
    return toks;
}

} // namespace

// The rule, applied to the first section of the code only (up to the first ';'):
//  - left out: text in double quotes, the character after '\', the fill characters after
//    '_' and '*', every [...] section (colours, [$-409] locales, [<100] conditions) except
//    the elapsed-time brackets [h] [m] [s] (any repetition), which are time tokens;
//  - "General" and E/e (scientific notation) are not date tokens;
//  - tokens: y and d (date), h and s (time), AM/PM and A/P (time), m (see next);
//  - m is minutes when the token before it is an hour or the token after it a second,
//    otherwise it is the month;
//  - any year, day or month token makes a date format (a date-and-time format when time
//    tokens come too); only time tokens make a time format; no token: neither.
FormatClass classifyFormatCode(std::string_view code) {
    const std::vector<Tok> toks = tokens(code);
    bool date = false;
    bool time = false;
    for (std::size_t k = 0; k < toks.size(); ++k) {
        switch (toks[k]) {
        case Tok::Year:
        case Tok::Day:
            date = true;
            break;
        case Tok::Hour:
        case Tok::Second:
        case Tok::AmPm:
        case Tok::ElapsedMinute:
            time = true;
            break;
        case Tok::M: {
            const bool afterHour = k > 0 && toks[k - 1] == Tok::Hour;
            const bool beforeSecond = k + 1 < toks.size() && toks[k + 1] == Tok::Second;
            (afterHour || beforeSecond ? time : date) = true;
            break;
        }
        }
    }
    if (date)
        return FormatClass::Date;
    return time ? FormatClass::Time : FormatClass::General;
}

} // namespace xlsx::detail

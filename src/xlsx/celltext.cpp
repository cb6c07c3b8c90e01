#include "celltext.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace xlsx::detail {

std::string formatGeneral(double value, std::string_view decimalSeparator) {
    if (!std::isfinite(value))
        return "#NUM!";
    if (value == 0)
        return "0";
    // Whole numbers below 10^15 are exact in 15 digits: their digits as they are.
    if (value > -1e15 && value < 1e15 && value == std::trunc(value)) {
        char o[24];
        return std::string(o, std::to_chars(o, o + sizeof o, static_cast<long long>(value)).ptr);
    }
    // The digits and the exponent of the value rounded to 15 significant digits. The
    // shortest representation that reads back as the value is cheap to get and, for a
    // normal double with 15 digits or fewer, already is that rounding (any two decimals
    // of 15 digits read back as different doubles); otherwise round explicitly.
    char buf[40];
    char digits[17];
    int count = 0;
    int exponent = 0;
    auto split = [&](const char* end) {
        const char* p = buf;
        if (*p == '-')
            ++p;
        count = 0;
        for (; p < end && *p != 'e'; ++p)
            if (*p >= '0' && *p <= '9' && count < 17)
                digits[count++] = *p;
        exponent = 0;
        if (p < end && *p == 'e') {
            const char* e = p + 1;
            const bool minus = e < end && *e == '-';
            if (e < end && (*e == '+' || *e == '-'))
                ++e;
            for (; e < end; ++e)
                exponent = exponent * 10 + (*e - '0');
            if (minus)
                exponent = -exponent;
        }
    };
    const bool negative = value < 0;
    split(std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr);
    if (count > 15 || !std::isnormal(value))
        split(std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14).ptr);
    while (count > 1 && digits[count - 1] == '0')
        --count;

    // Built in a local buffer: most results fit std::string's small-string storage.
    char o[64];
    std::size_t n = 0;
    auto put = [&](char ch) { o[n++] = ch; };
    auto putSep = [&] {
        for (char ch : decimalSeparator.substr(0, 8))
            put(ch);
    };
    if (negative)
        put('-');
    if (exponent < -4 || exponent >= 15) {
        put(digits[0]);
        if (count > 1) {
            putSep();
            for (int k = 1; k < count; ++k)
                put(digits[k]);
        }
        put('E');
        put(exponent < 0 ? '-' : '+');
        const int e = std::abs(exponent);
        if (e >= 100)
            put(static_cast<char>('0' + e / 100));
        put(static_cast<char>('0' + e / 10 % 10));
        put(static_cast<char>('0' + e % 10));
    } else if (exponent >= 0) {
        const int intDigits = exponent + 1;
        for (int k = 0; k < intDigits; ++k)
            put(k < count ? digits[k] : '0');
        if (count > intDigits) {
            putSep();
            for (int k = intDigits; k < count; ++k)
                put(digits[k]);
        }
    } else {
        put('0');
        putSep();
        for (int k = 0; k < -exponent - 1; ++k)
            put('0');
        for (int k = 0; k < count; ++k)
            put(digits[k]);
    }
    return std::string(o, n);
}

bool parseNumber(std::string_view v, double& out) {
    // [-]digits[.digits] with at most 15 digits in all: the digits as a whole number and
    // the power of ten are both exact doubles, so their quotient is the correctly rounded
    // value, the same double from_chars gives, at a fraction of its cost.
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* p = v.data();
    const char* const end = p + v.size();
    const bool negative = p != end && *p == '-';
    if (negative)
        ++p;
    std::uint64_t m = 0;
    int digits = 0, fraction = 0;
    const char* const intStart = p;
    for (; p != end && *p >= '0' && *p <= '9' && digits <= 15; ++p, ++digits)
        m = m * 10 + static_cast<unsigned>(*p - '0');
    bool simple = p != intStart;
    if (simple && p != end && *p == '.') {
        const char* const fracStart = ++p;
        for (; p != end && *p >= '0' && *p <= '9' && digits <= 15; ++p, ++digits)
            m = m * 10 + static_cast<unsigned>(*p - '0');
        fraction = static_cast<int>(p - fracStart);
        simple = fraction > 0;
    }
    if (simple && p == end && digits <= 15) {
        const double d = static_cast<double>(m) / kPow10[fraction];
        out = negative ? -d : d;
        return true;
    }
    double d = 0;
    const auto res = std::from_chars(v.data(), end, d);
    if (v.empty() || res.ec != std::errc() || res.ptr != end || !std::isfinite(d))
        return false;
    out = d;
    return true;
}

namespace {

constexpr std::int64_t kMsPerDay = 86'400'000;
// Day serials of 1 Jan 10000: the first moment past the supported range.
constexpr std::int64_t kEnd1900 = 2'958'466;
constexpr std::int64_t kEnd1904 = 2'958'466 - 1'462;

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

const std::int64_t kEpoch1899 = daysFromCivil(1899, 12, 30);
const std::int64_t kEpoch1904 = daysFromCivil(1904, 1, 1);

bool validDate(int y, int m, int d) {
    static const int len[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= len[m - 1] + (m == 2 && leap ? 1 : 0);
}

} // namespace

std::optional<DateTime> serialToDateTime(double serial, bool date1904) {
    if (!std::isfinite(serial))
        return std::nullopt;
    const double msD = std::round(serial * static_cast<double>(kMsPerDay));
    const std::int64_t end = (date1904 ? kEnd1904 : kEnd1900) * kMsPerDay;
    if (msD < 0 || msD >= static_cast<double>(end))
        return std::nullopt;
    const auto ms = static_cast<std::int64_t>(msD);
    const std::int64_t days = ms / kMsPerDay;
    std::int64_t msOfDay = ms % kMsPerDay;

    DateTime t;
    if (date1904) {
        civilFromDays(kEpoch1904 + days, t.year, t.month, t.day);
        t.dayOfWeek = static_cast<int>((days + 5) % 7); // 1 Jan 1904 was a Friday
    } else {
        if (days == 0) {
            t.year = 1900, t.month = 1, t.day = 0;
        } else if (days == 60) {
            t.year = 1900, t.month = 2, t.day = 29;
        } else {
            civilFromDays(kEpoch1899 + days + (days < 60 ? 1 : 0), t.year, t.month, t.day);
        }
        t.dayOfWeek = static_cast<int>((days + 6) % 7); // serial 1 counts as a Sunday
    }
    t.hour = static_cast<int>(msOfDay / 3'600'000);
    msOfDay %= 3'600'000;
    t.minute = static_cast<int>(msOfDay / 60'000);
    msOfDay %= 60'000;
    t.second = static_cast<int>(msOfDay / 1000);
    t.millisecond = static_cast<int>(msOfDay % 1000);
    return t;
}

std::optional<double> dateTimeToSerial(int year, int month, int day, double secondsOfDay,
                                       bool date1904) {
    if (!validDate(year, month, day) || secondsOfDay < 0 || secondsOfDay >= 86400)
        return std::nullopt;
    const std::int64_t civil =
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    std::int64_t serial;
    if (date1904) {
        serial = civil - kEpoch1904;
    } else {
        serial = civil - kEpoch1899;
        if (serial < 61)
            serial -= 1; // before 1 Mar 1900 the serials count the missing 29 Feb
    }
    if (serial < 0)
        return std::nullopt;
    return static_cast<double>(serial) + secondsOfDay / 86400.0;
}

namespace {

bool readInt(std::string_view s, std::size_t& i, std::size_t digits, int& out) {
    if (s.size() - i < digits)
        return false;
    int v = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const char c = s[i + k];
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    i += digits;
    return true;
}

bool readTime(std::string_view s, std::size_t& i, double& seconds) {
    int h = 0, m = 0, sec = 0;
    if (!readInt(s, i, 2, h) || i >= s.size() || s[i++] != ':' || !readInt(s, i, 2, m))
        return false;
    double frac = 0;
    if (i < s.size() && s[i] == ':') {
        ++i;
        if (!readInt(s, i, 2, sec))
            return false;
        if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
            ++i;
            double scale = 0.1;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
                frac += (s[i] - '0') * scale;
                scale /= 10;
                ++i;
            }
        }
    }
    if (h > 24 || m > 59 || sec > 59 || (h == 24 && (m || sec || frac > 0)))
        return false;
    seconds = h == 24 ? 86399.999 : h * 3600 + m * 60 + sec + frac;
    return true;
}

} // namespace

std::optional<double> parseIsoDate(std::string_view s, bool date1904) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
        s.remove_suffix(1);
    std::size_t i = 0;
    double seconds = 0;
    if (s.size() >= 3 && s[2] == ':') { // time only
        if (!readTime(s, i, seconds))
            return std::nullopt;
        return seconds / 86400.0;
    }
    int y = 0, m = 0, d = 0;
    if (!readInt(s, i, 4, y) || i >= s.size() || s[i++] != '-' || !readInt(s, i, 2, m) ||
        i >= s.size() || s[i++] != '-' || !readInt(s, i, 2, d))
        return std::nullopt;
    if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) {
        ++i;
        if (!readTime(s, i, seconds))
            return std::nullopt;
    }
    // What may follow is a zone: Z or +hh:mm / -hh:mm, which does not change the value.
    if (i < s.size() && s[i] != 'Z' && s[i] != '+' && s[i] != '-')
        return std::nullopt;
    return dateTimeToSerial(y, m, d, seconds, date1904);
}

namespace {

const char* const kMonthNames[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};
const char* const kDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                 "Thursday", "Friday", "Saturday"};

void pad2(std::string& out, int v) {
    const char two[2] = {static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
    out.append(two, 2);
}

void plain(std::string& out, int v) {
    char b[12];
    out.append(b, std::to_chars(b, b + sizeof b, v).ptr);
}

// v in at least `width` digits, zeros in front.
void padded(std::string& out, int v, std::size_t width) {
    char b[12];
    const std::size_t n = static_cast<std::size_t>(std::to_chars(b, b + sizeof b, v).ptr - b);
    if (n < width)
        out.append(width - n, '0');
    out.append(b, n);
}

// One or two digits ("d", "h"), or two ("dd", "hh"): the field's run of letters is cut
// to `run`; how many letters were used.
inline std::size_t numberField(std::string& out, int v, std::size_t run) {
    if (run == 1)
        plain(out, v);
    else
        pad2(out, v);
    return run > 2 ? 2 : run;
}

// d/M: a number as above, or from three letters on the name, short ("ddd") or in full.
std::size_t nameField(std::string& out, int v, const char* name, std::size_t run) {
    if (run <= 2)
        return numberField(out, v, run);
    out += std::string_view(name).substr(0, run == 3 ? 3 : 20);
    return run > 4 ? 4 : run;
}

// Milliseconds: "zzz" in three digits; "z" and "zz" without trailing zeros (at least
// one digit).
std::size_t millisecondField(std::string& out, int ms, std::size_t run) {
    if (run >= 3) {
        padded(out, ms, 3);
        return 3;
    }
    const char digits[3] = {static_cast<char>('0' + ms / 100),
                            static_cast<char>('0' + ms / 10 % 10),
                            static_cast<char>('0' + ms % 10)};
    std::size_t n = 3;
    while (n > 1 && digits[n - 1] == '0')
        --n;
    out.append(digits, n);
    return run;
}

// Whether an unquoted A or a marks the hours of `f` as 12-hour ones.
bool twelveHourFormat(std::string_view f) {
    bool quoted = false;
    for (const char c : f) {
        if (c == '\'')
            quoted = !quoted;
        else if (!quoted && (c == 'a' || c == 'A'))
            return true;
    }
    return false;
}

// Quoted text at f[i] ('' inside or alone is a quote) to `out`; the index past it.
std::size_t quotedText(std::string& out, std::string_view f, std::size_t i) {
    if (i + 1 < f.size() && f[i + 1] == '\'') {
        out += '\'';
        return i + 2;
    }
    ++i;
    while (i < f.size()) {
        if (f[i] == '\'') {
            if (i + 1 < f.size() && f[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
            }
            return i + 1;
        }
        // The quoted text up to the next quote in one piece.
        std::size_t q = f.find('\'', i);
        if (q == std::string_view::npos)
            q = f.size();
        out.append(f.substr(i, q - i));
        i = q;
    }
    return i;
}

// The field at f[i], a run of `run` equal letters (or any other character): how many
// characters it used.
std::size_t field(std::string& out, std::string_view f, std::size_t i, std::size_t run,
                  const DateTime& t, bool twelveHour) {
    const char c = f[i];
    switch (c) {
    case 'd':
        return nameField(out, t.day, kDayNames[t.dayOfWeek], run);
    case 'M':
        return nameField(out, t.month, kMonthNames[t.month - 1], run);
    case 'y':
        if (run >= 4) {
            padded(out, t.year, 4);
            return 4;
        }
        if (run >= 2) {
            pad2(out, t.year % 100);
            return 2;
        }
        break;
    case 'h':
        return numberField(out, twelveHour ? (t.hour % 12 == 0 ? 12 : t.hour % 12) : t.hour, run);
    case 'H':
        return numberField(out, t.hour, run);
    case 'm':
        return numberField(out, t.minute, run);
    case 's':
        return numberField(out, t.second, run);
    case 'z':
        return millisecondField(out, t.millisecond, run);
    case 'A':
    case 'a':
        out += t.hour < 12 ? (c == 'A' ? "AM" : "am") : (c == 'A' ? "PM" : "pm");
        return i + 1 < f.size() && (f[i + 1] == 'P' || f[i + 1] == 'p') ? 2 : 1;
    case 't': // time zone: not shown for a cell value
        return run;
    }
    out += c;
    return 1;
}

} // namespace

void appendQt(std::string& out, std::string_view f, const DateTime& t) {
    const bool twelveHour = twelveHourFormat(f);
    std::size_t i = 0;
    while (i < f.size()) {
        if (f[i] == '\'') {
            i = quotedText(out, f, i);
            continue;
        }
        std::size_t run = 1;
        while (i + run < f.size() && f[i + run] == f[i])
            ++run;
        i += field(out, f, i, run, t, twelveHour);
    }
}

std::string formatQt(std::string_view format, const DateTime& t) {
    std::string out;
    appendQt(out, format, t);
    return out;
}

} // namespace xlsx::detail

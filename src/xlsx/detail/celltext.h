// Turning cell values into text: the general number format and dates and times in
// the regional formats.
#pragma once

#include "xlsx.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace xlsx::detail {

// The general format: rounded to 15 significant digits, trailing zeros dropped, no
// thousands separators, `decimalSeparator` between the integer and the fraction.
// Scientific notation only when the rounded magnitude is below 0.0001 or has more than
// 15 integer digits, written as mantissa (no trailing zeros), 'E', sign, and at least
// two exponent digits: 1.5E-05, 1.23456789012346E+20. Non-finite values give "#NUM!".
std::string formatGeneral(double value, std::string_view decimalSeparator);

// A stored number: the whole of `v` as from_chars reads it (an optional '-', no spaces,
// no '+'), into `out`. False when it is not a number or not finite.
bool parseNumber(std::string_view v, double& out);

// A calendar moment, rounded to the millisecond.
struct DateTime {
    int year = 1900, month = 1, day = 1;
    int dayOfWeek = 0; // 0 = Sunday
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool midnight() const { return hour == 0 && minute == 0 && second == 0 && millisecond == 0; }
};

// The moment a date serial stands for, after rounding to the millisecond; nullopt outside
// day 0 .. the last moment of 31 Dec 9999. In the 1900 date system serial 1 is
// 1 Jan 1900 and serial 60 the 29 Feb 1900 that spreadsheets have always shown; serial 0
// is shown as day 0 of January 1900. In the 1904 system serial 0 is 1 Jan 1904.
std::optional<DateTime> serialToDateTime(double serial, bool date1904);

// The serial of a calendar moment (inverse of the above); nullopt for an invalid date.
std::optional<double> dateTimeToSerial(int year, int month, int day, double secondsOfDay,
                                       bool date1904);

// Parses an ISO 8601 value of a cell of type "d": "2024-03-01", "2024-03-01T14:30:00",
// "2024-03-01T14:30:00.250Z", "14:30:00" (time only). Offsets are ignored.
std::optional<double> parseIsoDate(std::string_view text, bool date1904);

// Writes a moment with a Qt-style format: d dd ddd dddd M MM MMM MMMM yy yyyy h hh H HH
// m mm s ss z zzz AP ap A a, text in single quotes ('' is a quote); other characters are
// copied. Names of days and months are English.
std::string formatQt(std::string_view format, const DateTime& t);
// The same, appended to `out`.
void appendQt(std::string& out, std::string_view format, const DateTime& t);

} // namespace xlsx::detail

// The rules the company database's import function applies to the values of an
// invoice document, computed the same way here so that an invoice can be checked
// before it is sent. The server stays the judge; these mirror it, and one table of
// cases (tests/data/value_rules.json) is run against both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace invoice {

// The canonical form of an identity member (client code, series, number): format
// characters removed (general category Cf, variation selectors, U+034F, U+115F,
// U+1160, U+2800, U+3164, U+FFA0), Unicode NFKC, format characters removed again,
// every run of white space made one blank, the ends trimmed. Input is UTF-8.
std::string identityKey(std::string_view value);

struct CalendarDate {
    int year = 0, month = 0, day = 0;
    bool operator==(const CalendarDate&) const = default;
};

// The distinct calendar dates a short-date text can mean, in order: day first with
// dots, slashes or dashes, month first with slashes, ISO, and 27 Nov 2025 (English month
// abbreviations in any letter case, as a system without regional settings writes); two-digit years
// 00-49 are 2000-2049 and 50-99 are 1950-1999; years 1900-9999; blanks around ignored. Empty when
// the text is no date; two for an ambiguous one such as 05/11/2025.
std::vector<CalendarDate> dateReadings(std::string_view text);

// The first fault of a document that the import function would refuse for its values,
// in the function's own words, or "" when it has none. The document is one that
// readDocument wrote (its members and their order are not checked again).
std::string valueFault(const std::string& document);

} // namespace invoice

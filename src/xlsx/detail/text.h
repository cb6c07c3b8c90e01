// Small text helpers every part of the reader shares.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx::detail {

// `s` in double quotes, for messages.
std::string quoted(std::string_view s);

// XML white space: space, tab, line feed, carriage return.
constexpr bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// `s` without the XML white space at either end.
inline std::string_view trimXmlSpace(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

// A decimal number with optional XML white space around it, into `out`. False when
// anything else is there or the number does not fit. (Inline: cell and row references
// go through it once per cell.)
inline bool parseUnsigned(std::string_view s, std::uint64_t& out) {
    s = trimXmlSpace(s);
    if (s.empty())
        return false;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The value of a hexadecimal digit, or -1.
int hexDigit(char c);

// Appends the code point as UTF-8 (the caller passes a valid scalar value).
void appendUtf8(std::string& out, std::uint32_t cp);

// Decodes in place the _xHHHH_ escapes with which spreadsheet files store characters
// that XML cannot carry (a literal "_x0041_" is itself stored as "_x005F_x0041_").
// UTF-16 surrogate pairs written as two escapes become one character; a lone surrogate
// becomes U+FFFD.
void decodeEscapes(std::string& s);

// The start of a UTF-8 text up to `maxUnits` UTF-16 code units, never splitting a
// character (one outside the Basic Multilingual Plane takes 2).
std::string_view utf16Prefix(std::string_view s, std::size_t maxUnits);

// The length in UTF-16 code units of the text decodeEscapes() makes of a raw text
// (valid UTF-8), counted while the raw text grows: each call counts what was appended
// since the previous one. An escape cut off by the end of what has arrived waits for
// the next call, so the count never runs ahead of the final one, which the call with
// `complete` set gives. Every escape counts 1: a surrogate pair written as two escapes
// becomes one character of 2 units, a lone surrogate one U+FFFD.
class DecodedLength {
public:
    std::uint64_t count(std::string_view raw, bool complete);
    void reset() {
        pos_ = 0;
        units_ = 0;
    }

private:
    std::size_t pos_ = 0; // raw bytes counted
    std::uint64_t units_ = 0;
};

} // namespace xlsx::detail

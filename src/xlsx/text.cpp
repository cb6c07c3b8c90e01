/*
 * Provides small text helpers for the reader: hex digits, UTF-8 encoding, and decoding of the
 * _xHHHH_ escapes found in spreadsheet text. Lengths are counted in UTF-16 units in two ways:
 * utf16Prefix cuts an already held string, while DecodedLength counts a text piece by piece as it
 * arrives, with escapes counted as one unit, so the cell limit can be checked before a text is
 * held whole.
 */
#include "text.h"

namespace xlsx::detail {

namespace {

// "_xHHHH_" at s[i]: the code unit, or -1.
int escapeAt(std::string_view s, std::size_t i) {
    // The size is checked first, so s[i + 6] is in range. The 'x' must be lowercase but the hex
    // digits may be of either case; "_x0041_" gives 0x41.
    if (s.size() - i < 7 || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_')
        return -1;
    int v = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int h = hexDigit(s[i + k]);
        if (h < 0)
            return -1;
        v = v * 16 + h;
    }
    return v;
}

} // namespace

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void decodeEscapes(std::string& s) {
    // Strings with no "_x" are left untouched and not copied.
    if (s.find("_x") == std::string::npos)
        return;
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const int u = escapeAt(s, i);
        if (u < 0) {
            out += s[i++];
            continue;
        }
        i += 7;
        // A high surrogate is joined with a following low-surrogate escape: "_xD83D__xDE00_" gives
        // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A surrogate left alone becomes U+FFFD, because
        // UTF-8 cannot hold it.
        if (u >= 0xD800 && u <= 0xDBFF) {
            const int lo = i < s.size() ? escapeAt(s, i) : -1;
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                i += 7;
                appendUtf8(out, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) +
                                    (static_cast<std::uint32_t>(lo) - 0xDC00));
                continue;
            }
            appendUtf8(out, 0xFFFD);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            appendUtf8(out, 0xFFFD);
        } else {
            appendUtf8(out, static_cast<std::uint32_t>(u));
        }
    }
    s.swap(out);
}

// Counts one unit per lead byte and two for a four-byte lead. The cut falls before the lead byte
// that goes past maxUnits, so a character is never split: "é€" with maxUnits 1 gives "é".
std::string_view utf16Prefix(std::string_view s, std::size_t maxUnits) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if ((c & 0xC0) == 0x80)
            continue; // inside a character
        units += c >= 0xF0 ? 2 : 1;
        if (units > maxUnits)
            return s.substr(0, i);
    }
    return s;
}

// Resumes at pos_ with the running units_, so `raw` must be the whole text so far, with bytes from
// earlier calls in the same places. While complete is false, a '_' within seven bytes of the end
// stops the count there, and the next call starts again at that '_'.
std::uint64_t DecodedLength::count(std::string_view raw, bool complete) {
    std::size_t i = pos_;
    const std::size_t n = raw.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c == '_') {
            if (n - i < 7 && !complete)
                break; // perhaps an escape that goes on in the next piece
            if (escapeAt(raw, i) >= 0) {
                ++units_;
                i += 7;
                continue;
            }
        }
        // One unit per UTF-8 lead byte, two for a four-byte sequence (a surrogate pair).
        if ((c & 0xC0) != 0x80)
            units_ += c >= 0xF0 ? 2 : 1;
        ++i;
    }
    pos_ = i;
    return units_;
}

} // namespace xlsx::detail

/*
 * Walks the text, copying printable ASCII other than the backslash straight through. At every
 * other position it asks pieceAt, which decodes the UTF-8 with sequenceAt, whether that character
 * or stray byte stays as it is or becomes escapeOf's escape for the chosen form. Runs of
 * backslashes are handled apart in escaped(), because whether they are doubled depends on what
 * comes after them.
 */
#include "visible_text.h"

#include <cstddef>

namespace visible_text {

namespace {

// The well-formed UTF-8 sequence at s[i] (Unicode's table of well-formed byte sequences:
// no overlong forms, no surrogates, nothing above U+10FFFF): its length and code point,
// or length 0.
struct Sequence {
    std::size_t length = 0;
    char32_t codePoint = 0;
};

// Needs i < s.size(); the lead byte picks the length and the range allowed for the second byte.
// Example: E2 80 A8 gives length 3, because 0x2 from the lead, then 0x00 and 0x28 shifted in six
// bits each, make code point 0x2028.
Sequence sequenceAt(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return {1, lead};
    std::size_t length = 0;
    char32_t cp = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        cp = lead & 0x0F;
        // The narrower second-byte range rules out the overlong forms E0 80-9F and the surrogates
        // ED A0-BF.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        cp = lead & 0x07;
        // F0 followed by 80-8F would be overlong, and F4 followed by 90 or above would pass
        // U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {};
    }
    // A sequence cut off at the end of s counts as malformed, so nothing is read past the end.
    if (s.size() - i < length)
        return {};
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? low : 0x80) || b > (k == 1 ? high : 0xBF))
            return {};
        cp = (cp << 6) | (b & 0x3F);
    }
    return {length, cp};
}

bool actedOn(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Writes the low 4*digits bits, most significant digit first; for example hex(0x9B, 2, upper) is
// "9B".
std::string hex(char32_t value, int digits, const char* letters) {
    std::string out;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        out += letters[(value >> shift) & 0xF];
    return out;
}

std::string escapeOf(char32_t c, Form form) {
    if (form == Form::Json)
        return "\\u" + hex(c, 4, "0123456789abcdef");
    if (form == Form::Cell || form == Form::Box) {
        switch (c) {
        case '\t':
            // Box keeps tab, CR and LF raw, so its result does not start with a backslash and
            // pieceAt marks it as no escape.
            return form == Form::Cell ? "\\t" : "\t";
        case '\r':
            return form == Form::Cell ? "\\r" : "\r";
        case '\n':
            return form == Form::Cell ? "\\n" : "\n";
        default:
            break;
        }
    }
    const char* const upper = "0123456789ABCDEF";
    return c <= 0xFF ? "\\x" + hex(c, 2, upper) : "\\u" + hex(c, 4, upper);
}

// What the character (or malformed byte) at s[i] is written as: `text`, standing for
// `length` bytes of s; `escape` when text is an escape of this form.
struct Piece {
    std::size_t length;
    std::string text;
    bool escape;
};

Piece pieceAt(std::string_view s, std::size_t i, Form form) {
    const Sequence seq = sequenceAt(s, i);
    if (seq.length == 0) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80 && b <= 0x9F)
            return {1, form == Form::Json ? "\\ufffd" : "\\x" + hex(b, 2, "0123456789ABCDEF"),
                    true};
        return {1, std::string(1, s[i]), false};
    }
    if (!actedOn(seq.codePoint))
        return {seq.length, std::string(s.substr(i, seq.length)), false};
    std::string text = escapeOf(seq.codePoint, form);
    // An escape is told by its first character, so Box's raw tab, CR and LF do not force the
    // doubling of a backslash run before them.
    const bool escape = text.front() == '\\';
    return {seq.length, std::move(text), escape};
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the text starts as the rest of an escape: xHH or uHHHH.
bool readsAsEscape(std::string_view rest) {
    std::size_t digits = 0;
    if (!rest.empty() && rest[0] == 'x')
        digits = 2;
    else if (!rest.empty() && rest[0] == 'u')
        digits = 4;
    else
        return false;
    // Example: "x4" has too few characters after the x, so it reads as plain text.
    if (rest.size() < 1 + digits)
        return false;
    for (std::size_t k = 1; k <= digits; ++k)
        if (!isHex(rest[k]))
            return false;
    return true;
}

} // namespace

std::string escaped(std::string_view text, Form form) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Printable ASCII needs no decoding; the backslash is left out here because its treatment
        // depends on the form.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += text[i++];
            continue;
        }
        // Json skips this branch: a backslash then reaches pieceAt as a one-byte character that is
        // not acted on, and is copied as it is.
        if (c == '\\' && form != Form::Json) {
            std::size_t end = i;
            while (end < text.size() && text[end] == '\\')
                ++end;
            // Line example: the text \x41 comes out as \\x41, so it cannot be mistaken for an
            // escape, while the backslash in C:\dir stays single. A run at the very end is never
            // doubled except in Cell, which doubles every run.
            const bool doubled =
                form == Form::Cell || (end < text.size() && (pieceAt(text, end, form).escape ||
                                                             readsAsEscape(text.substr(end))));
            out.append(doubled ? 2 * (end - i) : end - i, '\\');
            i = end;
            continue;
        }
        const Piece piece = pieceAt(text, i, form);
        out += piece.text;
        i += piece.length;
    }
    return out;
}

} // namespace visible_text

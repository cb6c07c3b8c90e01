// Text from outside the program (workbook cells, file names, messages of the server, of
// libpq and of the workbook reader) as it is written to a terminal or shown in a window:
// a character that a terminal or a text widget would act on instead of showing is
// written as an escape, so that what is shown is the text, on the lines it should be.
//
// Escaped are the C0 controls U+0000-U+001F, DEL U+007F, the C1 controls U+0080-U+009F
// (C2 80 - C2 9F in UTF-8), a byte 0x80-0x9F that is not part of a well-formed UTF-8
// sequence (a terminal reading 8-bit text takes it for a C1 control), the line and
// paragraph separators U+2028 and U+2029 (a text widget breaks the line there) and the
// bidirectional embeddings, overrides and isolates U+202A-U+202E and U+2066-U+2069 (they
// reorder what is shown, so that one file name can look like another). A control up to
// U+00FF, or such a byte, is written \xHH, the others \uHHHH (upper-case hexadecimal
// digits). Every other byte, a malformed one included, is written as it is.
#pragma once

#include <string>
#include <string_view>

namespace visible_text {

enum class Form {
    // A cell of vorn-invoice cells: tab, CR and LF as \t, \r and \n, every backslash as \\.
    Cell,
    // A message or a file name on one line: tab, CR and LF as \x09, \x0D and \x0A too. A
    // backslash stays as it is (file names on Windows are full of them), except a run of
    // backslashes right before what reads as an escape (an escape itself, or the text
    // xHH or uHHHH in either case), which is doubled. Reading back, a run of n backslashes
    // before xHH or uHHHH is n/2 backslashes and that text when n is even, (n-1)/2
    // backslashes and an escape when n is odd; any other run is itself.
    Line,
    // An error box: as Line, but tab, CR and LF kept, the box showing its lines.
    Box,
    // A JSON text as nlohmann::json writes it: the characters above that it leaves as they
    // are written \u00hh / \uhhhh inside its strings (the same JSON value); a byte that is
    // not UTF-8 as \ufffd. Its backslashes are already JSON's own escapes.
    Json,
};

// The text with every character named above escaped in the given form.
std::string escaped(std::string_view text, Form form);

} // namespace visible_text

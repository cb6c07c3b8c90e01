// Number-format classification: which formats show a number as a date or a time.
#pragma once

#include <cstdint>
#include <string_view>

namespace xlsx::detail {

enum class FormatClass : std::uint8_t {
    General, // any number format that is neither a date nor a time format
    Date,    // date, or date and time of day
    Time,    // time of day only
};

// Built-in number format ids (those a workbook may use without defining them).
FormatClass builtinFormatClass(std::uint32_t id);

// Classifies a format code such as "dd/mm/yyyy hh:mm" or "[$-409]h:mm AM/PM".
// See numfmt.cpp for the rule.
FormatClass classifyFormatCode(std::string_view code);

} // namespace xlsx::detail

// The workbook part (its sheets and date system) and the styles part (the format class
// of each cell format).
#pragma once

#include "numfmt.h"
#include "package.h"

#include <string>
#include <string_view>
#include <vector>

namespace xlsx::detail {

struct SheetEntry {
    std::string name, relId;
};

struct WorkbookEntries {
    bool date1904 = false;
    std::vector<SheetEntry> sheets;
};

// Throws Error when the part is not XML or lists no sheets or too many.
WorkbookEntries readWorkbookPart(Package& pkg, std::string_view part, const Limits& limits);

// The format class of each cell format (cellXfs/xf), in order.
std::vector<FormatClass> readStyles(Package& pkg, std::string_view part, const Limits& limits);

} // namespace xlsx::detail

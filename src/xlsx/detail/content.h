// The worksheet and shared strings parts: the bulk of a workbook. Each is read by the
// fast scanner (fastxml.h) first and by expat only when the scanner gives up on it;
// both feed the same content handler, so a part reads the same either way.
#pragma once

#include "model.h"
#include "package.h"
#include "reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xlsx::detail {

// The shared strings part into `pool`. Throws Error for a part that is not XML, holds
// more strings than the limit or a string longer than a cell can hold.
void readSharedStrings(Package& pkg, const std::string& part, const Limits& limits,
                       StringPool& pool, const ReadOptions& options, ReadStats* stats);

// What the sheets of one workbook are read with.
struct SheetContext {
    const std::vector<FormatClass>& xfClasses; // format class of each cell format
    std::size_t sharedCount;                   // shared strings in the workbook
    bool date1904;
    std::uint64_t& cells; // cells read so far in the workbook, against Limits::maxCells
};

// One worksheet part into `sheet`: its cells finished (sorted, indexed) and its extent
// set. Throws Error for a cell or row it refuses and when a limit is reached.
void readSheet(Package& pkg, const std::string& part, const Limits& limits, Sheet::Data& sheet,
               const SheetContext& context, const ReadOptions& options, ReadStats* stats);

} // namespace xlsx::detail

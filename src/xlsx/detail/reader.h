// The reader's internal entry point, with the switches that tests, the fuzz target and
// the benchmark use to compare the fast scanner of worksheet and shared strings parts
// with expat.
#pragma once

#include "xlsx.h"

#include <cstddef>
#include <string_view>

namespace xlsx::detail {

struct ReadOptions {
    bool expatOnly = false;            // read every part with expat, never the fast scanner
    std::size_t fastChunk = 64 * 1024; // bytes the fast scanner inflates at a time
};

// Which way the worksheet and shared strings parts were read.
struct ReadStats {
    int fastParts = 0;     // by the fast scanner alone
    int fallbackParts = 0; // the fast scanner gave up, expat read them again
};

// Workbook::fromBytes with options; `stats`, when given, is filled in. Throws as
// Workbook::fromBytes does.
Workbook readWorkbook(std::string_view bytes, const Limits& limits, const ReadOptions& options,
                      ReadStats* stats = nullptr);

} // namespace xlsx::detail

// The two regional settings the tests show cells with: Romanian (decimal comma, day first)
// and English (decimal point, month first, 12-hour clock).
#pragma once

#include "xlsx.h"

namespace xlsxtest {

inline const xlsx::Regional kRo{",", "dd.MM.yyyy", "HH:mm:ss"};
inline const xlsx::Regional kEn{".", "M/d/yyyy", "h:mm:ss AP"};

} // namespace xlsxtest

#pragma once
// The sample answer sheet supplied with the installation: one page per
// picture (the sheet of subject A, then of subject B, drawn by the answer
// sheet's own layout), each filling an A4 page inside the printers' margins.
#include <vector>

#include "qcm/document.h"

namespace elvan::qcm {

// Printed width of a sheet's picture: the page less 5 mm on each side.
inline constexpr double kSheetPictureCm = 20.0;

Document answer_sheet(const std::vector<Picture>& pages);

}  // namespace elvan::qcm

#pragma once
// The sample answer sheet supplied with the installation: the header block
// of subject A, the name box and one answer strip per question, laid out as
// the generated subjects are, so that the reader reads it the same way.
#include "common/working_folder.h"
#include "qcm/document.h"

namespace elvan::qcm {

Document answer_sheet(int questions, const common::WorkingFolder& folder);

}  // namespace elvan::qcm

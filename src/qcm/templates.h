#pragma once
// The QCM template ("QCM Word simple", "QCM Libre Office simple"): the barème
// table with the current barèmes and one skeleton page per subject, to be
// completed in a word processor.
#include <string>

#include "common/working_folder.h"
#include "grading/question_record.h"
#include "qcm/document.h"

namespace elvan::qcm {

inline constexpr Margins kTemplateMargins{1.0, 1.5, 1.5, 1.5};
inline constexpr const char* kTemplateWord = "Ex_w.docx";
inline constexpr const char* kTemplateLibreOffice = "Ex_lo.odt";

// The header line, blanks as printed: 38 after "Nom :", 31 after "Prénom :".
std::string template_name_line();

// questions = nq, pages = v, type = the "Barème" list. The question rows show
// the barèmes only when A holds exactly `questions` records (and B as many);
// otherwise 0 in the answer and "Type" columns and 1 in "Tot".
Document qcm_template(int questions, int pages, int type, const grading::Bareme& a, const grading::Bareme& b,
                      const common::WorkingFolder& folder);

}  // namespace elvan::qcm

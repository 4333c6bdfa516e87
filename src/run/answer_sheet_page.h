#pragma once
// The answer sheet drawn: the printed page (for the supplied documents and
// the synthetic sheets) and its correction (right answers circled in green,
// the note in red), on the sheet as read and on a white page.
#include <span>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

#include "common/status.h"
#include "common/working_folder.h"
#include "grading/question_record.h"
#include "run/run_state.h"

namespace elvan::run {

// The printed sheet, BGR at `px_per_mm`; `header` is Sujet_A.jpg or
// Sujet_B.jpg (BGR), placed as on the subjects.
cv::Mat render_answer_sheet(const cv::Mat& header, double px_per_mm);

// The correction of one sheet: `sheet` is "Fiche_reponse_Page_NN.png" (any
// size, colour or grey), `rep_def` the box positions at twice its height of
// 1684 rows, `note_text` "Note : 12/20". Returns (on the sheet, on white).
std::pair<cv::Mat, cv::Mat> draw_answer_sheet_correction(const cv::Mat& sheet, std::span<const Centre> rep_def,
                                                         std::span<const grading::QuestionRecord> bareme,
                                                         const std::string& note_text);

// Writes "Correction_NN.jpg" and "Correction_vide_NN.jpg" of copy `copy`
// from its "Fiche_reponse_Page_NN.png", read back in grey.
common::Status answer_sheet_correction(const common::WorkingFolder& folder, int copy,
                                       std::span<const Centre> rep_def,
                                       std::span<const grading::QuestionRecord> bareme, const std::string& note_text);

}  // namespace elvan::run

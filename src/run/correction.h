#pragma once
// `correction`: the drawn correction of one page, on the page rendering and
// on a white page, written to the run's image folders.
#include <filesystem>
#include <span>
#include <string>

#include <opencv2/core.hpp>

#include "common/status.h"
#include "common/working_folder.h"
#include "reader/page_outcome.h"
#include "run/run_state.h"

namespace elvan::run {

// What the drawing needs beyond the call's own arguments: the answers of the
// copy, the question number of the page's first row, and the barème of the
// copy's subject (colours and the total of the note).
struct CorrectionContext {
  std::span<const Answer> answers;
  size_t first_question = 0;
  std::span<const grading::QuestionRecord> bareme;
  // "QCM Page NN.png" is written from the call's page unless the caller has
  // written it already (manual review passes that file back in).
  bool write_page = true;
  // The note is written on the last page of a copy only (a note of 0 on an
  // inner page means "none yet").
  bool last_page = true;
};

// The correction drawn over `base` (BGR, any size; positions are scaled from
// the 480 x 640 sheet to it).
cv::Mat draw_correction(const cv::Mat& base, const reader::CorrectionCall& call, const CorrectionContext& ctx);

// Writes "Correction_NN.jpg", "Correction_vide_NN.jpg" and, when asked,
// "QCM Page NN.png", each replaced atomically.
common::Status correction(const common::WorkingFolder& folder, const reader::CorrectionCall& call,
                          const CorrectionContext& ctx);

// An image file (PNG or JPEG after its extension) replaced atomically.
common::Status write_image(const std::filesystem::path& path, const cv::Mat& img);

// Text with the few accented letters French needs, in a Hershey font
// (which has none): the letter is drawn plain and its accent stroked above.
void put_text_fr(cv::Mat& img, const std::string& utf8, cv::Point origin, double scale, const cv::Scalar& colour,
                 int thickness);
cv::Size text_size_fr(const std::string& utf8, double scale, int thickness);

}  // namespace elvan::run

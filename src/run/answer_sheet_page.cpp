/*
 * Draws the answer sheet in two roles: the blank page to print, laid out in millimetres and scaled
 * by the pixels per millimetre asked for, and the correction laid over a scanned sheet. The
 * correction first brings the scan to a fixed height, so that box positions and stroke sizes fit
 * it, then makes the same marks on the scan and on a white page. The file-level entry reads the
 * sheet's image from disk, so that image must be written beforehand.
 */
#include "run/answer_sheet_page.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "reader/answer_sheet.h"
#include "run/correction.h"

namespace elvan::run {
namespace {

namespace as = reader::answer_sheet;

cv::Point at(double x_mm, double y_mm, double k) {
  return {static_cast<int>(std::lround(x_mm * k)), static_cast<int>(std::lround(y_mm * k))};
}

// Hershey text whose capital height is about `mm` millimetres.
void text(cv::Mat& img, const std::string& s, double x_mm, double y_mm, double mm, double k, bool bold = false) {
  // Hershey capitals are about 22 px high at scale 1, hence the division: 5 mm at 10 px/mm gives
  // 50 / 22 = 2.27, and a bold stroke of lround(2.27 * 2.4) = 5 px. The stroke stays at 1 px or
  // more at small sizes.
  const double scale = mm * k / 22.0;
  put_text_fr(img, s, at(x_mm, y_mm, k), scale, cv::Scalar(0, 0, 0), std::max(1, static_cast<int>(std::lround(scale * (bold ? 2.4 : 1.5)))));
}

}  // namespace

cv::Mat render_answer_sheet(const cv::Mat& header, double k) {
  cv::Mat page(static_cast<int>(std::lround(as::kPageHeightMm * k)), static_cast<int>(std::lround(as::kPageWidthMm * k)),
               CV_8UC3, cv::Scalar(255, 255, 255));
  if (!header.empty()) {
    const int w = static_cast<int>(std::lround(as::kHeaderWidthMm * k));
    const int h = static_cast<int>(std::lround(as::kHeaderWidthMm * k * header.rows / header.cols));
    cv::Mat small;
    cv::resize(header, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    const cv::Point o = at(as::kHeaderXMm, as::kHeaderYMm, k);
    small.copyTo(page(cv::Rect(o.x, o.y, w, h)));
  }
  text(page, "Fiche réponses", 112, 20, 5.0, k, true);
  text(page, "Cochez la ou les cases des bonnes", 112, 27, 2.6, k);
  text(page, "réponses de chaque question.", 112, 31.5, 2.6, k);
  text(page, "Nom :                    Prénom :                    Classe :", 20, 38.5, 3.0, k, true);
  const int line = std::max(1, static_cast<int>(std::lround(0.25 * k)));
  for (const auto& m : as::mark_centres_mm()) {
    const double h = as::kMarkMm / 2;
    // cv::rectangle fills both corner pixels, so one pixel is taken off the far corner: a mark
    // from 100 to 150 covers 100 to 149, exactly 50 px.
    cv::rectangle(page, at(m.x - h, m.y - h, k), at(m.x + h, m.y + h, k) - cv::Point(1, 1), cv::Scalar(0, 0, 0), cv::FILLED);
  }
  for (int c = 0; c < as::kColumns; ++c)
    for (int p = 0; p < 8; ++p) {
      const auto b = as::box_mm(c * as::kRowsPerColumn, p);
      text(page, std::to_string(p + 1), b.x0 + 1.2, b.y0 - 3.0, 2.0, k);
    }
  for (int q = 0; q < as::kCapacity; ++q) {
    const auto l = as::label_mm(q);
    const std::string n = std::to_string(q + 1);
    const double width_mm = text_size_fr(n, 3.0 * k / 22.0, 1).width / k;
    // The measured width is subtracted so that numbers end at the same place, 6.5 mm right of the
    // label position, whether they have one digit or two.
    text(page, n, l.x - width_mm + 6.5, l.y, 3.0, k, true);
    for (int p = 0; p < 8; ++p) {
      const auto b = as::box_mm(q, p);
      cv::rectangle(page, at(b.x0, b.y0, k), at(b.x1, b.y1, k), cv::Scalar(0, 0, 0), line, cv::LINE_AA);
    }
  }
  return page;
}

std::pair<cv::Mat, cv::Mat> draw_answer_sheet_correction(const cv::Mat& sheet, std::span<const Centre> rep_def,
                                                         std::span<const grading::QuestionRecord> bareme,
                                                         const std::string& note_text) {
  cv::Mat grey = sheet;
  if (grey.channels() == 3) cv::cvtColor(grey, grey, cv::COLOR_BGR2GRAY);
  // The height becomes 1684 rows while rep_def is measured at 3368, which is why the centres are
  // halved below: (1000, 2001) lands on (500, 1000).
  const double f = 1684.0 / grey.rows;
  cv::resize(grey, grey, cv::Size(), f, f, cv::INTER_LINEAR);
  cv::Mat img;
  cv::cvtColor(grey, img, cv::COLOR_GRAY2BGR);
  const int h = img.rows, w = img.cols;
  const double s = w / 1785.0, rh = h / 640.0, rw = w / 480.0;
  cv::Mat white(img.size(), CV_8UC3, cv::Scalar(255, 255, 255));
  const int thick = std::max(1, static_cast<int>(4 * s));
  for (size_t k = 0; k < bareme.size(); ++k)
    for (size_t p = 0; p < 8; ++p) {
      // rep_def holds 16 entries per question and the first eight are the ones used here: question
      // 2 (k = 1), box 3 (p = 2) is entry 18. Positions missing at the end are skipped rather than
      // read out of range.
      if (bareme[k].points[p].as_double() == 0 || 16 * k + p >= rep_def.size()) continue;
      const Centre& c = rep_def[16 * k + p];
      const cv::Point centre(static_cast<int>(c.x / 2), static_cast<int>(c.y / 2));
      for (cv::Mat* m : {&img, &white}) cv::circle(*m, centre, 15, cv::Scalar(0, 150, 0), thick, cv::LINE_AA);
    }
  const cv::Point org(static_cast<int>(340 * rw), static_cast<int>(105 * rh));
  // The note's place is the subjects'; on this sheet the top right corner
  // mark lies under it: the mark, of no use on the correction, is whited out.
  {
    const double px = h / as::kPageHeightMm, side = as::kMarkMm / 2 + 0.6;
    const cv::Point2d m = as::mark_centres_mm()[1];
    cv::rectangle(img, cv::Point2d(m.x - side, m.y - side) * px, cv::Point2d(m.x + side, m.y + side) * px,
                  cv::Scalar(255, 255, 255), cv::FILLED);
  }
  for (cv::Mat* m : {&img, &white}) put_text_fr(*m, note_text, org, 2 * s, cv::Scalar(0, 0, 255), thick);
  return {img, white};
}

common::Status answer_sheet_correction(const common::WorkingFolder& folder, int copy, std::span<const Centre> rep_def,
                                       std::span<const grading::QuestionRecord> bareme, const std::string& note_text) {
  namespace p = common::paths;
  const auto file = folder.path(p::kImagesQcm) / fiche_reponse_file(copy);
  const cv::Mat sheet = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
  if (sheet.empty()) return common::Status::failure("Image illisible : " + file.filename().string());
  const auto [on_sheet, on_white] = draw_answer_sheet_correction(sheet, rep_def, bareme, note_text);
  // If this write fails, the call returns at once and the white version is not attempted.
  if (auto st = write_image(folder.path(p::kImagesCorrections) / correction_file(copy), on_sheet); !st) return st;
  return write_image(folder.path(p::kImagesCorrectionsVide) / correction_vide_file(copy), on_white);
}

}  // namespace elvan::run

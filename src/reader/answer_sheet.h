#pragma once
// The separate answer sheet ("Fiche réponses"): one A4 page with the header
// block of the subjects, four corner marks and 60 numbered strips of eight
// boxes in three columns. The layout (in millimetres of the page) is the one
// source the printed sheet, the reader and the synthetic sheets share.
//
// Reading: the marks give the page's perspective, every box is measured on
// the sheet rectified to the layout, and the header is read by the header
// networks on the normalised sheet, as on a subject's first page.
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "reader/network.h"
#include "run/run_state.h"

namespace elvan::reader::answer_sheet {

inline constexpr int kCapacity = 60;
inline constexpr int kColumns = 3;
inline constexpr int kRowsPerColumn = 20;
inline constexpr double kPageWidthMm = 210.0, kPageHeightMm = 297.0;
// The header picture (Sujet_A.jpg / Sujet_B.jpg) where the subjects have it.
inline constexpr double kHeaderXMm = 20.0, kHeaderYMm = 10.0, kHeaderWidthMm = 76.0;
inline constexpr double kMarkMm = 7.0;  // side of a corner mark
inline constexpr double kBoxMm = 4.2;
// The rectified sheet written as "Fiche_reponse_Page_NN.png": A4 at 1684 rows.
inline constexpr int kImageHeight = 1684;
inline constexpr int kImageWidth = 1191;

struct BoxMm {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  cv::Point2d centre() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
};

// Centres of the marks: top-left, top-right, bottom-right, bottom-left.
std::array<cv::Point2d, 4> mark_centres_mm();
// Box p (0 to 7) of question q (0 to 59).
BoxMm box_mm(int q, int p);
// Where the question number is written, left of its first box (baseline).
cv::Point2d label_mm(int q);

// `rep_def`: 16 entries per question, in pixels of the rectified sheet at
// twice kImageHeight (the redraw halves them): entry q·16 + p is the centre
// of box p, entry q·16 + 8 + p its top-left corner.
std::vector<run::Centre> box_positions(int questions);

struct Reading {
  std::string refusal;  // French text when the picture is not a readable answer sheet
  int code = 0;
  int subject = 2;  // 0 A, 1 B, 2 neither
  std::vector<run::Answer> answers;             // one per question asked
  std::vector<std::array<float, 8>> darkness;   // per box, share of the mark's contrast
  std::vector<std::array<float, 8>> spread;     // the same once the darkest spot is taken out
  // Boxes (question, box, from 0) whose darkness lies near the threshold: the
  // teacher is asked to look at them.
  std::vector<std::pair<int, int>> doubtful;
  std::array<cv::Point2f, 4> marks{};           // in the page image (upright)
  // The header's top edge, where the marks put it, above the picture's top:
  // the framing cut the header, and the header networks misread it.
  bool header_cut = false;
  cv::Mat rectified;  // BGR kImageWidth x kImageHeight, the sheet in layout frame
  bool ok() const { return refusal.empty(); }
};

// Box darkness above which a box counts as ticked: the mean of the darker
// half of its inside, less an empty box's, as a share of the contrast of a
// corner mark. Up to kClearTick the box must also stay dark once the darkest
// 0.8 mm disc is taken out (the spread threshold): a smudge is a dot. The
// middle of the splits that read every box right on 600 synthetic tuning
// scans and photos (seeds 5151 and 616161; read at three times the 480 x 640
// page). A webcam frame blurs a pencil stroke more than a scan or a photo
// does: there the faintest strokes and the darkest smudges overlap, and the
// threshold is the middle of the flat best splits on 1800 tuning frames
// (seeds 5151, 616161, 626262).
inline constexpr float kTickThreshold = 0.076f;
inline constexpr float kVideoTickThreshold = 0.068f;
inline constexpr float kClearTick = 0.15f;
inline constexpr float kSpreadThreshold = 0.02f;
inline constexpr float kVideoSpreadThreshold = 0.02f;
// A box is doubtful between these shares of its threshold, or when its shape
// overruled its darkness: on 900 fresh sheets that held one of the two
// misread boxes, with a box to look at on one sheet in seven (webcam
// frames) to one in ten (scans and photos).
inline constexpr float kDoubtLow = 0.7f, kDoubtHigh = 1.4f;

// Why `questions` cannot be read on one sheet, or "".
std::string capacity_refusal(int questions);

// The upright page as the reader sees it, grey: photo/PDF pages (a >= 1) are
// RGB 480 x 640 or any multiple (boxes read finer), video frames (a = 0) BGR
// 640 x 480 with the page top to the right.
cv::Mat upright_grey(const cv::Mat& page, int a);

// Corner marks found in an upright grey page; false when one is missing.
bool find_marks(const cv::Mat& grey, std::array<cv::Point2f, 4>& marks);

// The page the header networks read: A4 as `mm_to_page` (layout millimetres
// to the upright page) puts it, 480 x 640, in the page's own convention
// (RGB for a >= 1; for a = 0 BGR 640 x 480, the page top to the right).
cv::Mat header_sheet(const cv::Mat& upright_bgr, const cv::Mat& mm_to_page, int a);

// Reads one answer sheet. `class_entries` bounds the student code as on the
// subjects; the normalisation's noise comes from `seed`.
Reading read(const cv::Mat& page, int a, int questions, Networks& nets, int class_entries,
             double contrast, double brightness, std::uint64_t seed);

}  // namespace elvan::reader::answer_sheet

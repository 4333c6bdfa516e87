#include "reader/answer_sheet.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "reader/header.h"
#include "reader/normalisation.h"

namespace elvan::reader::answer_sheet {
namespace {

constexpr double kFirstRowMm = 55.0, kRowPitchMm = 11.3;
constexpr double kColumnX0Mm = 24.0, kColumnPitchMm = 55.0;
// 1.6 mm between boxes: a big mark that overruns its box stays out of its
// neighbour's inside (0.8 mm let one sheet in ten read a box too many).
constexpr double kBoxesDxMm = 8.5, kBoxPitchMm = 5.8;
constexpr double kRectPxPerMm = kImageHeight / kPageHeightMm;

double median(std::vector<float>& v) {
  if (v.empty()) return 0;
  auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

cv::Rect rect_px(double x0, double y0, double x1, double y1, const cv::Size& bounds) {
  const int a = static_cast<int>(std::lround(x0 * kRectPxPerMm)), b = static_cast<int>(std::lround(y0 * kRectPxPerMm));
  const int c = static_cast<int>(std::lround(x1 * kRectPxPerMm)), d = static_cast<int>(std::lround(y1 * kRectPxPerMm));
  return cv::Rect(a, b, std::max(1, c - a), std::max(1, d - b)) & cv::Rect(0, 0, bounds.width, bounds.height);
}

double mean_of(const cv::Mat& grey, const cv::Rect& r) { return r.area() > 0 ? cv::mean(grey(r))[0] : 0.0; }

constexpr double kInsideMm = 2.8;  // the part of a box whose darkness counts

// The mean of the darker half of `res`; with `without_spot`, of what is left
// once a disc of 0.8 mm around its darkest spot is taken out.
float darker_half(const cv::Mat& res, bool without_spot) {
  cv::Mat keep(res.size(), CV_8U, cv::Scalar(255));
  if (without_spot) {
    cv::Mat smooth;
    cv::blur(res, smooth, cv::Size(3, 3));
    cv::Point spot;
    cv::minMaxLoc(smooth, nullptr, nullptr, nullptr, &spot);
    cv::circle(keep, spot, static_cast<int>(std::lround(0.8 * kRectPxPerMm)), cv::Scalar(0), cv::FILLED);
  }
  std::vector<float> vals;
  for (int y = 0; y < res.rows; ++y)
    for (int x = 0; x < res.cols; ++x)
      if (keep.at<std::uint8_t>(y, x)) vals.push_back(res.at<float>(y, x));
  if (vals.empty()) return 0;
  const size_t k = std::max<size_t>(1, vals.size() / 2);
  std::nth_element(vals.begin(), vals.begin() + static_cast<std::ptrdiff_t>(k), vals.end(), std::greater<float>());
  double sum = 0;
  for (size_t i = 0; i < k; ++i) sum += vals[i];
  return static_cast<float>(sum / static_cast<double>(k));
}

// The printed outlines of strip q (eight boxes), dark on white, at the
// rectified scale and blurred about as a picture blurs them; `margin` mm of
// paper around.
cv::Mat strip_outlines(double margin) {
  const BoxMm first = box_mm(0, 0), last = box_mm(0, 7);
  const double k = kRectPxPerMm;
  const int w = static_cast<int>(std::lround((last.x1 - first.x0 + 2 * margin) * k));
  const int h = static_cast<int>(std::lround((first.y1 - first.y0 + 2 * margin) * k));
  cv::Mat t(h, w, CV_32F, cv::Scalar(255));
  const int line = std::max(1, static_cast<int>(std::lround(0.3 * k)));
  for (int p = 0; p < 8; ++p) {
    const BoxMm b = box_mm(0, p);
    const cv::Point a(static_cast<int>(std::lround((b.x0 - first.x0 + margin) * k)),
                      static_cast<int>(std::lround((b.y0 - first.y0 + margin) * k)));
    const cv::Point c(static_cast<int>(std::lround((b.x1 - first.x0 + margin) * k)),
                      static_cast<int>(std::lround((b.y1 - first.y0 + margin) * k)));
    cv::rectangle(t, a, c, cv::Scalar(0), line);
  }
  cv::GaussianBlur(t, t, cv::Size(0, 0), 0.3 * k);
  return t;
}

// Where the strips really lie in the sheet rectified from its marks: a mark
// cut by the frame's edge or joined by a shadow shifts its centre, and the
// strips near it by a millimetre. Each strip's outlines are found within
// kSearchMm of their place; the correction is the perspective that best
// moves the layout's strips there (strips hidden under ink left out).
// Returns the identity when too few strips are found.
constexpr double kSearchMm = 2.0;
cv::Mat strip_registration(const cv::Mat& rgrey) {
  const double margin = 0.8;
  static const cv::Mat tmpl = strip_outlines(margin);
  const int reach = static_cast<int>(std::lround(kSearchMm * kRectPxPerMm));
  cv::Mat grey_f;
  rgrey.convertTo(grey_f, CV_32F);
  std::vector<cv::Point2f> want, seen;
  for (int q = 0; q < kCapacity; ++q) {
    const BoxMm b = box_mm(q, 0);
    const cv::Point o(static_cast<int>(std::lround((b.x0 - margin) * kRectPxPerMm)),
                      static_cast<int>(std::lround((b.y0 - margin) * kRectPxPerMm)));
    const cv::Rect area(o.x - reach, o.y - reach, tmpl.cols + 2 * reach, tmpl.rows + 2 * reach);
    if ((area & cv::Rect(0, 0, grey_f.cols, grey_f.rows)) != area) continue;
    cv::Mat score;
    cv::matchTemplate(grey_f(area), tmpl, score, cv::TM_CCOEFF_NORMED);
    double best = 0;
    cv::Point at;
    cv::minMaxLoc(score, nullptr, &best, nullptr, &at);
    if (best < 0.5 || at.x == 0 || at.y == 0 || at.x == score.cols - 1 || at.y == score.rows - 1) continue;
    // Sub-pixel peak: a parabola through the best score and its neighbours.
    auto vertex = [](float l, float c, float r) {
      const float d = l - 2 * c + r;
      return d < 0 ? 0.5f * (l - r) / d : 0.0f;
    };
    const float dx = vertex(score.at<float>(at.y, at.x - 1), score.at<float>(at.y, at.x), score.at<float>(at.y, at.x + 1));
    const float dy = vertex(score.at<float>(at.y - 1, at.x), score.at<float>(at.y, at.x), score.at<float>(at.y + 1, at.x));
    const cv::Point2f centre((tmpl.cols - 1) / 2.0f, (tmpl.rows - 1) / 2.0f);
    want.emplace_back(cv::Point2f(static_cast<float>(o.x), static_cast<float>(o.y)) + centre);
    seen.emplace_back(cv::Point2f(static_cast<float>(area.x + at.x) + dx, static_cast<float>(area.y + at.y) + dy) +
                      centre);
  }
  if (want.size() < kCapacity / 2) return cv::Mat::eye(3, 3, CV_64F);
  cv::Mat inliers;
  cv::Mat fix = cv::findHomography(want, seen, cv::RANSAC, 0.4 * kRectPxPerMm, inliers);
  if (fix.empty() || cv::countNonZero(inliers) < static_cast<int>(kCapacity / 2)) return cv::Mat::eye(3, 3, CV_64F);
  return fix;
}

// How well the printed strips sit where `mm_to_page` puts them. The boxes'
// area is looked at 3 px/mm; in each of six regions (a column's upper or
// lower half) the paper between and around the boxes is set against their
// outlines. Returns the weakest region's contrast: a mark taken on a filled
// box, or a sheet cut by the picture's edge, leaves one region's outlines
// off their place. The insides are left out, where the ink is.
constexpr double kFitPxPerMm = 3.0, kMinGridFit = 0.05;
constexpr double kFitX0Mm = kColumnX0Mm + kBoxesDxMm - 2.0, kFitY0Mm = kFirstRowMm - 2.0;
struct FitMasks {
  cv::Mat label;  // 0 left out, 1 + 2 * region on an outline, 2 + 2 * region on paper
  cv::Size size;
};
const FitMasks& fit_masks() {
  static const FitMasks masks = [] {
    FitMasks m;
    const BoxMm last = box_mm(kCapacity - 1, 7);
    const double k = kFitPxPerMm;
    m.size = cv::Size(static_cast<int>(std::ceil((last.x1 + 2.0 - kFitX0Mm) * k)),
                      static_cast<int>(std::ceil((last.y1 + 2.0 - kFitY0Mm) * k)));
    m.label = cv::Mat(m.size, CV_8U, cv::Scalar(0));
    for (int y = 0; y < m.size.height; ++y) {
      for (int x = 0; x < m.size.width; ++x) {
        const double mx = kFitX0Mm + (x + 0.5) / k, my = kFitY0Mm + (y + 0.5) / k;
        const int c = std::clamp(static_cast<int>((mx - kColumnX0Mm) / kColumnPitchMm), 0, kColumns - 1);
        const int r = std::clamp(static_cast<int>(std::lround((my - kFirstRowMm - kBoxMm / 2) / kRowPitchMm)), 0,
                                 kRowsPerColumn - 1);
        const int region = c * 2 + (r >= kRowsPerColumn / 2 ? 1 : 0);
        // Distance to the nearest box's outline, and whether inside it.
        double near = 1e9;
        bool inside = false;
        for (int p = 0; p < 8; ++p) {
          const BoxMm b = box_mm(c * kRowsPerColumn + r, p);
          const double dx = std::max({b.x0 - mx, 0.0, mx - b.x1}), dy = std::max({b.y0 - my, 0.0, my - b.y1});
          double d = std::hypot(dx, dy);
          if (d == 0) {
            d = std::min({mx - b.x0, b.x1 - mx, my - b.y0, b.y1 - my});
            inside = true;
          }
          near = std::min(near, d);
        }
        std::uint8_t v = 0;
        if (near <= 0.45)
          v = static_cast<std::uint8_t>(1 + 2 * region);
        else if (!inside && near >= 0.6 && near <= 1.5)
          v = static_cast<std::uint8_t>(2 + 2 * region);
        m.label.at<std::uint8_t>(y, x) = v;
      }
    }
    return m;
  }();
  return masks;
}

double grid_fit(const cv::Mat& grey, const cv::Mat& mm_to_page) {
  const FitMasks& m = fit_masks();
  cv::Mat fit_to_mm = (cv::Mat_<double>(3, 3) << 1 / kFitPxPerMm, 0, kFitX0Mm + 0.5 / kFitPxPerMm, 0,
                       1 / kFitPxPerMm, kFitY0Mm + 0.5 / kFitPxPerMm, 0, 0, 1);
  cv::Mat seen;
  // Beyond the picture: paper, so that a region cut off reads as no outline.
  cv::warpPerspective(grey, seen, mm_to_page * fit_to_mm, m.size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_CONSTANT, cv::Scalar(255));
  std::array<double, 2 * kColumns * 2> sum{};
  std::array<int, 2 * kColumns * 2> count{};
  for (int y = 0; y < m.size.height; ++y) {
    const std::uint8_t* l = m.label.ptr<std::uint8_t>(y);
    const std::uint8_t* g = seen.ptr<std::uint8_t>(y);
    for (int x = 0; x < m.size.width; ++x) {
      if (!l[x]) continue;
      sum[l[x] - 1] += g[x];
      ++count[l[x] - 1];
    }
  }
  double worst = 1;
  for (int region = 0; region < kColumns * 2; ++region) {
    const double outline = sum[2 * region] / std::max(1, count[2 * region]);
    const double paper = sum[2 * region + 1] / std::max(1, count[2 * region + 1]);
    worst = std::min(worst, (paper - outline) / std::max(paper, 1.0));
  }
  return worst;
}

}  // namespace

std::array<cv::Point2d, 4> mark_centres_mm() { return {{{17, 47}, {193, 47}, {193, 283}, {17, 283}}}; }

BoxMm box_mm(int q, int p) {
  const int c = q / kRowsPerColumn, r = q % kRowsPerColumn;
  const double x = kColumnX0Mm + c * kColumnPitchMm + kBoxesDxMm + p * kBoxPitchMm;
  const double y = kFirstRowMm + r * kRowPitchMm;
  return {x, y, x + kBoxMm, y + kBoxMm};
}

cv::Point2d label_mm(int q) {
  const int c = q / kRowsPerColumn, r = q % kRowsPerColumn;
  return {kColumnX0Mm + c * kColumnPitchMm - 1.0, kFirstRowMm + r * kRowPitchMm + 3.6};
}

std::vector<run::Centre> box_positions(int questions) {
  const double k = 2.0 * kRectPxPerMm;
  std::vector<run::Centre> out;
  for (int q = 0; q < questions; ++q) {
    for (int p = 0; p < 8; ++p) {
      const auto c = box_mm(q, p).centre();
      out.push_back({std::round(c.x * k), std::round(c.y * k), std::nullopt});
    }
    for (int p = 0; p < 8; ++p) {
      const auto b = box_mm(q, p);
      out.push_back({std::round(b.x0 * k), std::round(b.y0 * k), std::nullopt});
    }
  }
  return out;
}

std::string capacity_refusal(int questions) {
  if (questions <= kCapacity) return "";
  return "La fiche réponses compte " + std::to_string(kCapacity) + " questions au plus, le QCM en compte " +
         std::to_string(questions) + ".\nRéduisez le nombre de questions ou corrigez les pages des copies "
         "(décochez « Fiche réponses »).";
}

cv::Mat upright_grey(const cv::Mat& page, int a) {
  cv::Mat grey;
  if (page.channels() == 1)
    grey = page.clone();
  else
    cv::cvtColor(page, grey, a == 0 ? cv::COLOR_BGR2GRAY : cv::COLOR_RGB2GRAY);
  if (a == 0 && grey.cols > grey.rows) cv::rotate(grey, grey, cv::ROTATE_90_COUNTERCLOCKWISE);
  return grey;
}

bool find_marks(const cv::Mat& grey, std::array<cv::Point2f, 4>& marks) {
  const double sx = grey.cols / kPageWidthMm, sy = grey.rows / kPageHeightMm;
  const double side = kMarkMm * std::sqrt(sx * sy);
  // Read against the paper's own light: at the edge of a hand's shadow the
  // shadowed paper passed for ink round a mark, and the mark was refused.
  cv::Mat paper, level;
  const int wide = static_cast<int>(2 * side) | 1;
  cv::morphologyEx(grey, paper, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(wide, wide)));
  cv::max(paper, 1, paper);
  cv::divide(grey, paper, level, 230.0);
  cv::Mat bin;
  int block = static_cast<int>(side * 4) | 1;
  cv::adaptiveThreshold(level, bin, 255, cv::ADAPTIVE_THRESH_MEAN_C, cv::THRESH_BINARY_INV, block, 25);
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(bin, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  struct Blob {
    cv::Point2f c;
  };
  std::vector<Blob> blobs;
  for (const auto& ct : contours) {
    const double area = cv::contourArea(ct);
    if (area > 2.2 * side * side) continue;
    const cv::Rect bb = cv::boundingRect(ct);
    const cv::Moments m = cv::moments(ct);
    if (m.m00 <= 0 || area < 0.6 * bb.area()) continue;
    cv::Point2f centre(static_cast<float>(m.m10 / m.m00), static_cast<float>(m.m01 / m.m00));
    // A webcam frame often ends within a mark: the part left is read as a
    // mark when its uncut side has a mark's length, its centre put half a
    // side in from its uncut edge (the visible part's centre is millimetres off).
    const bool cut_x = bb.x <= 1 || bb.x + bb.width >= bin.cols - 1;
    const bool cut_y = bb.y <= 1 || bb.y + bb.height >= bin.rows - 1;
    if (cut_x || cut_y) {
      if (area < 0.15 * side * side) continue;
      const double across = cut_x && cut_y ? side : cut_x ? bb.height : bb.width;
      if (across < 0.75 * side || across > 1.4 * side) continue;
      if ((cut_x ? bb.width : across) > 1.4 * side || (cut_y ? bb.height : across) > 1.4 * side) continue;
      const float half = static_cast<float>(across / 2);
      if (cut_x) centre.x = bb.x <= 1 ? static_cast<float>(bb.x + bb.width) - half : static_cast<float>(bb.x) + half;
      if (cut_y) centre.y = bb.y <= 1 ? static_cast<float>(bb.y + bb.height) - half : static_cast<float>(bb.y) + half;
    } else {
      // A whole mark reads 1 to 1.35 of its square; a filled box, blurred,
      // about half (it passed for a mark where the framing had moved the
      // real one further off than it).
      const double aspect = static_cast<double>(bb.width) / bb.height;
      if (area < 0.7 * side * side || aspect < 0.6 || aspect > 1.6) continue;
    }
    // A mark stands alone on the paper; a filled box has its neighbours
    // within 2 mm.
    const int near = static_cast<int>(std::lround(0.8 * std::sqrt(sx * sy)));
    const int far = static_cast<int>(std::lround(2.5 * std::sqrt(sx * sy)));
    const cv::Rect img(0, 0, bin.cols, bin.rows);
    const cv::Rect outer = cv::Rect(bb.x - far, bb.y - far, bb.width + 2 * far, bb.height + 2 * far) & img;
    const cv::Rect inner = cv::Rect(bb.x - near, bb.y - near, bb.width + 2 * near, bb.height + 2 * near) & img;
    const double ring = cv::countNonZero(bin(outer)) - cv::countNonZero(bin(inner));
    if (ring > 0.05 * (outer.area() - inner.area())) continue;
    blobs.push_back({centre});
  }
  // The nearest blobs to each mark's place; of the four-mark choices that
  // make the layout's rectangle, the one that puts the printed strips on
  // their outlines (a filled box near a corner may lie nearer than its
  // mark, when the framing has cut or stretched the page).
  const auto expected = mark_centres_mm();
  const double reach = 25.0 * std::sqrt(sx * sy);
  std::array<std::vector<cv::Point2f>, 4> candidates;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f e(static_cast<float>(expected[i].x * sx), static_cast<float>(expected[i].y * sy));
    std::vector<std::pair<double, cv::Point2f>> by_distance;
    for (const Blob& b : blobs)
      if (const double d = cv::norm(b.c - e); d < reach) by_distance.emplace_back(d, b.c);
    std::sort(by_distance.begin(), by_distance.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    for (size_t k = 0; k < std::min<size_t>(3, by_distance.size()); ++k)
      candidates[i].push_back(by_distance[k].second);
    if (candidates[i].empty()) return false;
  }
  const double want = (expected[2].y - expected[1].y) / (expected[1].x - expected[0].x);
  std::vector<cv::Point2f> from;
  for (const auto& e : expected) from.emplace_back(static_cast<float>(e.x), static_cast<float>(e.y));
  double best = -1;
  std::array<cv::Point2f, 4> m;
  for (const auto& a : candidates[0])
    for (const auto& b : candidates[1])
      for (const auto& c : candidates[2])
        for (const auto& d : candidates[3]) {
          m = {a, b, c, d};
          // The four must make the layout's rectangle, seen in perspective.
          const double top = cv::norm(m[1] - m[0]), bottom = cv::norm(m[2] - m[3]);
          const double left = cv::norm(m[3] - m[0]), right = cv::norm(m[2] - m[1]);
          const double ratio = ((left + right) / 2 / sy) / ((top + bottom) / 2 / sx);
          if (std::abs(ratio / want - 1) > 0.12) continue;
          if (std::abs(top / bottom - 1) > 0.15 || std::abs(left / right - 1) > 0.15) continue;
          const std::vector<cv::Point2f> to(m.begin(), m.end());
          const double fit = grid_fit(grey, cv::getPerspectiveTransform(from, to));
          if (fit > best) {
            best = fit;
            marks = m;
          }
        }
  if (best < 0) return false;
  // The best choice still off the print: a sheet cut by the picture's edge,
  // of another layout, or a mark not found. Measured against the marks' own
  // contrast, so that a pale print is not refused (good sheets from 0.09
  // up, wrong choices below 0.03, both with black marks).
  double ink = 0;
  for (const cv::Point2f& c : marks) {
    const int h = std::max(1, static_cast<int>(side / 4));
    const cv::Rect r = cv::Rect(static_cast<int>(c.x) - h, static_cast<int>(c.y) - h, 2 * h + 1, 2 * h + 1) &
                       cv::Rect(0, 0, level.cols, level.rows);
    ink += r.area() > 0 ? cv::mean(level(r))[0] / 230.0 : 1.0;
  }
  const double contrast = std::max(0.05, 1.0 - ink / 4);
  return best / contrast >= kMinGridFit;
}

cv::Mat header_sheet(const cv::Mat& upright_bgr, const cv::Mat& mm_to_page, int a) {
  // Warped at about the picture's own scale, then averaged down as the
  // driver resizes a page: a direct warp to 480 x 640 would alias.
  const int f = std::max(1, static_cast<int>(std::lround(upright_bgr.rows / 640.0)));
  cv::Mat mm_to_sheet = cv::Mat::eye(3, 3, CV_64F);
  mm_to_sheet.at<double>(0, 0) = 480.0 * f / kPageWidthMm;
  mm_to_sheet.at<double>(1, 1) = 640.0 * f / kPageHeightMm;
  // Where the picture ends within the page, paper: a replicated edge would
  // draw a cut header's outline as a black band above it.
  cv::Scalar paper;
  {
    std::array<std::vector<float>, 3> v;
    for (int y = upright_bgr.rows / 5; y < upright_bgr.rows * 4 / 5; y += 4)
      for (int x = upright_bgr.cols / 5; x < upright_bgr.cols * 4 / 5; x += 4) {
        const auto& px = upright_bgr.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c) v[c].push_back(px[c]);
      }
    for (int c = 0; c < 3; ++c) paper[c] = v[c].empty() ? 255.0 : median(v[c]);
  }
  cv::Mat sheet;
  cv::warpPerspective(upright_bgr, sheet, mm_to_page * mm_to_sheet.inv(), cv::Size(480 * f, 640 * f),
                      cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, paper);
  if (f > 1) cv::resize(sheet, sheet, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
  if (a == 0) {
    cv::rotate(sheet, sheet, cv::ROTATE_90_CLOCKWISE);  // a camera frame: the page's top to the right
    return sheet;
  }
  cv::cvtColor(sheet, sheet, cv::COLOR_BGR2RGB);
  return sheet;
}

Reading read(const cv::Mat& page, int a, int questions, Networks& nets, int class_entries, double contrast,
             double brightness, std::uint64_t seed) {
  Reading out;
  if (auto why = capacity_refusal(questions); !why.empty()) {
    out.refusal = why;
    return out;
  }
  const cv::Mat grey = upright_grey(page, a);
  if (!find_marks(grey, out.marks)) {
    out.refusal = "Les quatre repères carrés de la fiche réponses n'ont pas été trouvés : la fiche est "
                  "incomplète sur l'image ou ce n'est pas une fiche réponses d'Elvan.\n"
                  "Reprenez la photo ou le scan de la fiche entière.";
    return out;
  }
  // Layout millimetres to the page picture, then to the rectified sheet.
  std::vector<cv::Point2f> from, to;
  for (const auto& m : mark_centres_mm()) from.emplace_back(static_cast<float>(m.x), static_cast<float>(m.y));
  to.assign(out.marks.begin(), out.marks.end());
  const cv::Mat mm_to_page = cv::getPerspectiveTransform(from, to);
  cv::Mat mm_to_rect = cv::Mat::eye(3, 3, CV_64F);
  mm_to_rect.at<double>(0, 0) = mm_to_rect.at<double>(1, 1) = kRectPxPerMm;
  cv::Mat rect_to_page = mm_to_page * mm_to_rect.inv();
  const cv::Size size(kImageWidth, kImageHeight);
  cv::Mat rgrey;
  cv::warpPerspective(grey, rgrey, rect_to_page, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  rect_to_page = rect_to_page * strip_registration(rgrey);
  cv::warpPerspective(grey, rgrey, rect_to_page, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
  cv::Mat colour = page;  // upright BGR
  if (a == 0 && colour.cols > colour.rows) cv::rotate(colour, colour, cv::ROTATE_90_COUNTERCLOCKWISE);
  if (colour.channels() == 1)
    cv::cvtColor(colour, colour, cv::COLOR_GRAY2BGR);
  else if (a != 0)
    cv::cvtColor(colour, colour, cv::COLOR_RGB2BGR);
  cv::warpPerspective(colour, out.rectified, rect_to_page, size, cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                      cv::BORDER_REPLICATE);

  // The paper's own light (shadows, gradients): a closing wider than any box
  // or mark removes the print and the ink; each pixel is then read against it.
  cv::Mat paper, shade;
  const int wide = static_cast<int>(std::lround(8.0 * kRectPxPerMm)) | 1;
  cv::morphologyEx(rgrey, paper, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(wide, wide)));
  cv::GaussianBlur(paper, paper, cv::Size(0, 0), 0.5 * kRectPxPerMm);
  cv::Mat grey_f, paper_f;
  rgrey.convertTo(grey_f, CV_32F);
  paper.convertTo(paper_f, CV_32F);
  cv::max(paper_f, 1.0, paper_f);
  cv::divide(grey_f, paper_f, shade);  // 1 on paper, less on ink
  cv::min(shade, 1.0, shade);

  // The contrast of this picture: a corner mark against the paper.
  double contrast_sum = 0;
  for (const auto& m : mark_centres_mm()) {
    const double h = kMarkMm / 2;
    const double ink = mean_of(shade, rect_px(m.x - h + 1.5, m.y - h + 1.5, m.x + h - 1.5, m.y + h - 1.5, size));
    contrast_sum += std::max(0.05, 1.0 - ink);
  }
  const double mark_contrast = contrast_sum / 4;

  // Each box as darkness (share of the mark's contrast against its strip's
  // paper); an empty box's look (outline, blur, registration) is the median
  // of all boxes, so that only what the pen added remains. Every box is
  // sampled at its own sub-pixel centre: boxes rounded to whole pixels each
  // sat differently on the empty box's look, and their outlines read as ink.
  const int side = static_cast<int>(std::lround(kBoxMm * kRectPxPerMm)) | 1;
  cv::Mat dark;
  shade.convertTo(dark, CV_32F, -1.0 / mark_contrast, 1.0 / mark_contrast);
  std::vector<cv::Mat> patches;
  for (int q = 0; q < questions; ++q)
    for (int p = 0; p < 8; ++p) {
      const cv::Point2d c = box_mm(q, p).centre() * kRectPxPerMm;
      cv::Mat patch;
      cv::getRectSubPix(dark, cv::Size(side, side), cv::Point2f(static_cast<float>(c.x), static_cast<float>(c.y)),
                        patch, CV_32F);
      patches.push_back(patch);
    }
  auto median_look = [&](const std::vector<size_t>& of) {
    cv::Mat look(side, side, CV_32F);
    std::vector<float> v(of.size());
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        for (size_t i = 0; i < of.size(); ++i) v[i] = patches[of[i]].at<float>(y, x);
        look.at<float>(y, x) = static_cast<float>(median(v));
      }
    return look;
  };
  // Only the inside counts, 0.7 mm in from the outline: a mark that overruns
  // its box may darken a neighbour's outline.
  const int in = 2 * static_cast<int>(std::lround((kInsideMm * kRectPxPerMm - 1) / 2)) + 1;
  const cv::Rect inside((side - in) / 2, (side - in) / 2, in, in);
  const float threshold = a == 0 ? kVideoTickThreshold : kTickThreshold;
  // The empty box's look, from the lighter half of the boxes (a sheet may be
  // more than half ticked), then again from the boxes plainly empty against
  // that look: the lighter half alone leans to boxes the noise made light,
  // and every box would read a little dark.
  std::vector<size_t> lighter(patches.size());
  {
    std::vector<double> ink(patches.size());
    for (size_t i = 0; i < patches.size(); ++i) {
      ink[i] = cv::mean(patches[i](inside))[0];
      lighter[i] = i;
    }
    std::sort(lighter.begin(), lighter.end(), [&](size_t x, size_t y) { return ink[x] < ink[y]; });
    lighter.resize(std::max<size_t>(1, lighter.size() / 2));
  }
  cv::Mat empty = median_look(lighter);
  {
    std::vector<size_t> blank;
    for (size_t i = 0; i < patches.size(); ++i)
      if (darker_half(patches[i](inside) - empty(inside), false) < 0.5f * threshold) blank.push_back(i);
    if (blank.size() >= 8) empty = median_look(blank);
  }
  out.answers.resize(static_cast<size_t>(questions));
  out.darkness.resize(static_cast<size_t>(questions));
  out.spread.resize(static_cast<size_t>(questions));
  const float spread_threshold = a == 0 ? kVideoSpreadThreshold : kSpreadThreshold;
  for (int q = 0; q < questions; ++q)
    for (int p = 0; p < 8; ++p) {
      const cv::Mat res = patches[static_cast<size_t>(q * 8 + p)](inside) - empty(inside);
      // The mean of the darker half: a thin pencil stroke still counts, a speck of dust does not.
      const float d = darker_half(res, false);
      out.darkness[q][p] = d;
      // Between the threshold and a clear tick, the shape tells: a smudge is a
      // dot, a tick still darkens its box once its darkest spot is taken out.
      const float spread = darker_half(res, true);
      out.spread[q][p] = spread;
      bool ticked = d > threshold;
      if (ticked && d < kClearTick) ticked = spread > spread_threshold;
      out.answers[q].ticks[p] = ticked ? 1 : 0;
      if ((d > kDoubtLow * threshold && d < kDoubtHigh * threshold) || (d > threshold && !ticked))
        out.doubtful.emplace_back(q, p);
    }

  // The header's top edge, where the marks put it (a camera frame's framing
  // may take the header's frame for the page's top edge).
  {
    std::vector<cv::Point2f> top = {{static_cast<float>(kHeaderXMm), static_cast<float>(kHeaderYMm)},
                                    {static_cast<float>(kHeaderXMm + kHeaderWidthMm), static_cast<float>(kHeaderYMm)}};
    cv::perspectiveTransform(top, top, mm_to_page);
    out.header_cut = std::min(top[0].y, top[1].y) < 0;
  }
  // The header networks read a 480 x 640 sheet: the page as the marks put
  // A4 on it, so that a framing that was off by some millimetres, turned or
  // seen in perspective no longer moves or skews the code grid.
  const Normalised n = normalise(header_sheet(colour, mm_to_page, a), a, {contrast, brightness}, seed);
  const HeaderReading h = read_header(n.sheet, nets, class_entries);
  out.code = h.code;
  out.subject = h.subject;
  return out;
}

}  // namespace elvan::reader::answer_sheet

/*
 * Draws the marks of a corrected page and writes the image files. Positions come in on a 480 x 640
 * sheet and are scaled to whatever image is drawn on, which lets the same drawing run twice, over
 * the page and over a white page of equal size. Rows get a coloured frame, a panel with the ticks
 * as read and, where a barème applies, circles; the last page also gets the note. Images are
 * encoded in memory, then handed to the atomic file writer.
 */
#include "run/correction.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "reader/scoring.h"

namespace elvan::run {
namespace {

constexpr double kSheetW = 480, kSheetH = 640;
// Eight boxes across the answer strip (46.4 mm frame, boxes 5.8 mm apart,
// 1.4 mm below the frame's centre) at 480 px for 210 mm of sheet.
constexpr double kPxPerMm = 480.0 / 210.0;
// Offset of box k from the row's centre, symmetric about it: k = 0 gives -20.3 mm or -46.4 px, k =
// 7 gives +20.3 mm or +46.4 px.
double box_dx(int k) { return (5.8 * k - 20.3) * kPxPerMm; }
constexpr double kBoxDy = 1.4 * kPxPerMm;
constexpr double kBoxRadius = 3.2 * kPxPerMm;

const cv::Scalar kGreen(0, 160, 0), kRed(0, 0, 220), kGrey(0x88, 0x88, 0x88), kBlack(0, 0, 0);

struct Glyph {
  char base;
  int accent;  // 0 none, 1 acute, 2 grave, 3 circumflex
};

// One UTF-8 character read at `i` as a Hershey letter and an accent.
Glyph next_glyph(const std::string& s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return {static_cast<char>(c), 0};
  }
  // 0xC3 leads the two-byte letters from À to ÿ; é is C3 A9. A 0xC3 that ends the string fails the
  // length test and falls to the '?' below.
  if (c == 0xC3 && i + 1 < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + 1]);
    i += 2;
    switch (d) {
      case 0xA9: return {'e', 1};
      case 0xA8: return {'e', 2};
      case 0xAA: return {'e', 3};
      case 0xA0: return {'a', 2};
      case 0xA2: return {'a', 3};
      case 0xB4: return {'o', 3};
      case 0xB9: return {'u', 2};
      case 0xBB: return {'u', 3};
      case 0xAE: return {'i', 3};
      case 0xA7: return {'c', 0};
      case 0x89: return {'E', 1};
      case 0x88: return {'E', 2};
      case 0x80: return {'A', 2};
      default: return {'?', 0};
    }
  }
  // Any other sequence: skip its continuation bytes.
  ++i;
  while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  // A longer character such as E2 80 A6 thus yields one '?', and i has moved on by at least one
  // byte, which is what ends the callers' loops.
  return {'?', 0};
}

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;

}  // namespace

cv::Size text_size_fr(const std::string& utf8, double scale, int thickness) {
  std::string plain;
  // Measured on the plain letters that put_text_fr draws, not on the UTF-8 bytes; the accent
  // strokes are not part of the height returned.
  for (size_t i = 0; i < utf8.size();) plain += next_glyph(utf8, i).base;
  int baseline = 0;
  return cv::getTextSize(plain, kFont, scale, thickness, &baseline);
}

void put_text_fr(cv::Mat& img, const std::string& utf8, cv::Point origin, double scale, const cv::Scalar& colour,
                 int thickness) {
  int x = origin.x;
  int baseline = 0;
  const int lower = cv::getTextSize("e", kFont, scale, thickness, &baseline).height;
  for (size_t i = 0; i < utf8.size();) {
    const Glyph g = next_glyph(utf8, i);
    const std::string letter(1, g.base);
    const cv::Size sz = cv::getTextSize(letter, kFont, scale, thickness, &baseline);
    cv::putText(img, letter, {x, origin.y}, kFont, scale, colour, thickness, cv::LINE_AA);
    if (g.accent) {
      const int top = origin.y - (std::isupper(static_cast<unsigned char>(g.base)) ? sz.height : lower) -
                      std::max(2, sz.height / 5);
      // Accent sizes follow the letter but stay at 2 px or more. For x = 100 and a letter 20 wide
      // and 20 high, mid = 110 and w = h = 5: the acute runs from 108 up to 115, the circumflex
      // from 105 over 110 to 115.
      const int mid = x + sz.width / 2, w = std::max(2, sz.width / 4), h = std::max(2, sz.height / 4);
      if (g.accent == 1) cv::line(img, {mid - w / 2, top}, {mid + w, top - h}, colour, thickness, cv::LINE_AA);
      if (g.accent == 2) cv::line(img, {mid + w / 2, top}, {mid - w, top - h}, colour, thickness, cv::LINE_AA);
      if (g.accent == 3) {
        cv::line(img, {mid - w, top}, {mid, top - h}, colour, thickness, cv::LINE_AA);
        cv::line(img, {mid, top - h}, {mid + w, top}, colour, thickness, cv::LINE_AA);
      }
    }
    x += sz.width;
  }
}

cv::Mat draw_correction(const cv::Mat& base, const reader::CorrectionCall& call, const CorrectionContext& ctx) {
  cv::Mat img;
  if (base.channels() == 1)
    cv::cvtColor(base, img, cv::COLOR_GRAY2BGR);
  else if (base.channels() == 4)
    cv::cvtColor(base, img, cv::COLOR_BGRA2BGR);
  else
    img = base.clone();
  const double sx = img.cols / kSheetW, sy = img.rows / kSheetH;
  auto pt = [&](double x, double y) { return cv::Point(static_cast<int>(x * sx), static_cast<int>(y * sy)); };
  const int line = std::max(1, static_cast<int>(std::lround(2 * sx)));
  const double text_scale = 0.42 * sy;

  for (size_t m = 0; m < call.centres.size(); ++m) {
    const size_t q = ctx.first_question + m;
    // A page can show more rows than the copy has answers; the surplus rows stay unmarked.
    if (q >= ctx.answers.size()) break;
    const Answer& answer = ctx.answers[q];
    // A row without points or barème keeps the grey frame, as does a row whose answer type is not
    // 0.
    const bool scored = q < call.points.size() && q < ctx.bareme.size();
    cv::Scalar colour = kGrey;
    if (answer.type == 0 && scored)
      colour = reader::fully_right(call.points[q], ctx.bareme[q]) ? kGreen : kRed;
    const double x = call.centres[m].x, y = call.centres[m].y;
    cv::rectangle(img, pt(x - 75, y - 22), pt(x + 75, y + 23), colour, line);
    cv::rectangle(img, pt(x - 225, y - 17), pt(x - 75, y + 18), colour, cv::FILLED);
    const std::string text = reader::ticks_text(answer);
    const cv::Size ts = text_size_fr(text, text_scale, line);
    const cv::Point top_left = pt(x - 215, y - 12);
    // putText takes the baseline, so the text height is added to bring the top of the text to
    // top_left.
    put_text_fr(img, text, {top_left.x, top_left.y + ts.height}, text_scale, kBlack, line);
    // The right answers of a student's row, circled in green.
    if (answer.type == 0 && q < ctx.bareme.size())
      for (int k = 0; k < 8; ++k)
        if (ctx.bareme[q].points[k].as_double() > 0)
          cv::circle(img, pt(x + box_dx(k), y + kBoxDy), static_cast<int>(kBoxRadius * sx), kGreen, line,
                     cv::LINE_AA);
  }

  // The note of the copy on its last page, in red near the top.
  std::string note;
  // A note of 999 stands for a copy left unmarked and is replaced by words.
  if (ctx.last_page && call.note.as_double() == 999) {
    note = "Copie non notée";
  } else if (ctx.last_page) {
    const int s = reader::bareme_type(ctx.bareme);
    double total = 0;
    for (const auto& r : ctx.bareme) total += reader::question_total_share(r, s);
    note = "Note : " + call.note.text() + "/" + reader::as_number(total).text();
  }
  if (!note.empty()) {
    const double scale = 0.9 * sy;
    const int thick = std::max(2, line + 1);
    const cv::Size ts = text_size_fr(note, scale, thick);
    put_text_fr(img, note, {(img.cols - ts.width) / 2, static_cast<int>(12 * sy) + ts.height}, scale, kRed,
                thick);
  }
  return img;
}

common::Status write_image(const std::filesystem::path& path, const cv::Mat& img) {
  std::vector<uchar> bytes;
  const std::string ext = path.extension().string();
  std::vector<int> params;
  if (ext == ".jpg") params = {cv::IMWRITE_JPEG_QUALITY, 92};
  bool ok = false;
  // imencode throws on an unknown extension; both that and a false result become a failure, and an
  // existing file is left as it was, since nothing has been written yet.
  try {
    ok = cv::imencode(ext, img, bytes, params);
  } catch (const cv::Exception&) {
    ok = false;
  }
  if (!ok) return common::Status::failure("Image impossible à écrire : " + path.filename().string());
  return common::write_file_atomically(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

common::Status correction(const common::WorkingFolder& folder, const reader::CorrectionCall& call,
                          const CorrectionContext& ctx) {
  if (call.page.empty()) return common::Status::failure("Page vide : correction impossible");
  // Same size as the page, so that the marks fall in the same places on both images.
  const cv::Mat white(call.page.size(), CV_8UC3, cv::Scalar(255, 255, 255));
  namespace p = common::paths;
  if (ctx.write_page) {
    if (auto s = write_image(folder.path(p::kImagesQcm) / qcm_page_file(call.page_index), call.page); !s) return s;
  }
  if (auto s = write_image(folder.path(p::kImagesCorrections) / correction_file(call.page_index),
                     draw_correction(call.page, call, ctx));
      !s)
    return s;
  return write_image(folder.path(p::kImagesCorrectionsVide) / correction_vide_file(call.page_index),
               draw_correction(white, call, ctx));
}

}  // namespace elvan::run

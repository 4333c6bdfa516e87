// Reads a held-out set of synthetic copies (tools/reader/make_set.py)
// through lance_reseau and compares every page with its truth: rows found in
// order, every tick and type, the student code and subject on first pages,
// the note on last pages. Per kind, then the worst kind, then the whole set:
// pages_right=P boxes_right=B codes_right=C (percentages).
//   reader_evaluate --set DIR [--folder MODELS] [--verbose] [--oracle] [--camera-path]
//                   [--prepare [--framing-only]] [--dump DIR]
// --camera-path reads webcam frames as the camera driver does with its
// start-up settings: the frame goes through prepare_page (video, framing on)
// before lance_reseau; scans and photos framed onto the page get their
// coloured inks deepened (what the photo and PDF drivers hand over after
// framing). Without it every page is read as it is.
// --prepare hands every page file to the driver's page preparation first
// (scans and photos: load_photo, then prepare_page with framing, as photos
// are read in a run; webcam frames as with --camera-path); pages with their
// sheet's corners in set.json (make_set.py --photos) also give the
// framing's accuracy: corners within 1 % of the page diagonal, the quarter
// turn, and desks without a sheet flagged. --framing-only stops there.
// Through the preparation, the truth of a webcam frame (rows in the
// unframed frame's sheet) is carried into the framed page through the
// corners the preparation framed, so that rows are matched where they are
// on the page read; the frame's true page corners (frame_corners) tell a
// framing miss: a corner more than 2.5 % of the page diagonal from the
// truth, a true corner outside the frame taken at the frame's edge (no
// framing can see further). A miss is the page's fault when the page is
// read wrong or when it is gross (10 %: the teacher's copy would show
// another part of the picture than the page); the camera_frames line counts
// them all.
// --dump DIR writes, for every wrong webcam page, the frame with the true
// (green) and framed (red) corners, the normalised sheet with the true rows
// and the rows read, and its header zone, as PNG.
// doubtful_caught=D doubtful_flagged=F close the last line: D of the wrong
// pages and F of the right ones that the teacher's list names (doubtful
// readings or reported errors).
// --oracle replaces the networks by stand-ins that answer from the truth,
// so that everything around the networks (normalisation, map, place
// service, recentring, windows, scoring) is measured on real pages.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <algorithm>
#include <map>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "reader/normalisation.h"
#include "reader/place_service.h"
#include "reader/reader.h"
#include "reader/scoring.h"
#include "run/page_preparation.h"
#include "run/page_source.h"

namespace {

using namespace elvan;
using nlohmann::json;

// A row is found when its centre lies this close to the truth (sheet pixels):
// the answer window is 150 x 45, and recentring puts it on the box strip.
constexpr double kRowDx = 20;
constexpr double kRowDy = 12;

run::Answer truth_answer(const json& row) {
  run::Answer a;
  for (int k = 0; k < 8; ++k) a.ticks[k] = row["ticks"][k].get<int>();
  a.type = row["type"].get<int>();
  return a;
}

// One right answer per question, box (q mod 8) + 1, worth one point.
run::Bareme bareme_of(int questions) {
  run::Bareme b;
  for (int q = 0; q < questions; ++q) {
    grading::QuestionRecord r;
    r.points[q % 8] = 1;
    r.maximum = 1;
    r.type = 1;
    b.push_back(r);
  }
  return b;
}

// The truth of the page being read, for the oracle networks.
struct PageTruth {
  std::vector<json> rows;
  int code = 0;
  int subject = 0;
};

class Oracle final : public reader::Network {
 public:
  using Fn = std::function<std::vector<float>(std::span<const float>)>;
  Oracle(int rows, int cols, Fn fn) : rows_(rows), cols_(cols), fn_(std::move(fn)) {}
  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  std::span<const float> run(std::span<const float> in) override {
    out_ = fn_(in);
    return out_;
  }

 private:
  int rows_, cols_;
  Fn fn_;
  std::vector<float> out_;
};

reader::Networks oracle_networks(const PageTruth& truth, int& loc_pass, size_t& ticks_call, size_t& type_call) {
  reader::Networks n;
  n.localisation = std::make_unique<Oracle>(640, 240, [&truth, &loc_pass](std::span<const float>) {
    const auto off = reader::pass_offset(loc_pass++ % 5);
    std::vector<float> out(828, 0.f);
    for (const json& r : truth.rows) {
      const double cx = (r["x"].get<double>() - 240) / 20 - off.ox;
      const double cy = r["y"].get<double>() / 30 - off.oy;
      const int col = static_cast<int>(std::floor(cx)), row = static_cast<int>(std::floor(cy));
      if (col < 0 || col > 11 || row < 0 || row > 22) continue;
      const int k = col * 23 + row;
      out[3 * k] = static_cast<float>(cx - col);
      out[3 * k + 1] = static_cast<float>(cy - row);
      out[3 * k + 2] = 1.0f;
    }
    return out;
  });
  n.entete = std::make_unique<Oracle>(250, 480, [](std::span<const float>) { return std::vector<float>(624, 0.f); });
  n.id = std::make_unique<Oracle>(60, 220, [&truth](std::span<const float>) {
    std::vector<float> out(100, 0.f);
    out[truth.code] = 1;
    return out;
  });
  n.abo = std::make_unique<Oracle>(60, 110, [&truth](std::span<const float>) {
    std::vector<float> out(3, 0.f);
    out[truth.subject] = 1;
    return out;
  });
  // Five passes per row, rows in order.
  n.ticks = std::make_unique<Oracle>(45, 150, [&truth, &ticks_call](std::span<const float>) {
    std::vector<float> out(8, 0.f);
    const size_t r = ticks_call++ / 5;
    if (r < truth.rows.size())
      for (int k = 0; k < 8; ++k) out[k] = truth.rows[r]["ticks"][k].get<float>();
    return out;
  });
  n.type = std::make_unique<Oracle>(45, 150, [&truth, &type_call](std::span<const float>) {
    const size_t r = type_call++ / 5;
    const int type = r < truth.rows.size() ? truth.rows[r]["type"].get<int>() : 0;
    return std::vector<float>{type == 0 ? 1.f : 0.f, type == 1 ? 1.f : 0.f};
  });
  return n;
}

struct Tally {
  int pages = 0;
  int right = 0;
  long boxes = 0;
  long boxes_right = 0;
  int codes = 0;
  int codes_right = 0;
};

struct FramingTally {
  int pages = 0;
  int within = 0;       // every corner within 1 % of the page diagonal
  int quarter = 0;      // quarter turn right
  int found = 0;
  int desks = 0;
  int desks_flagged = 0;
  double worst = 0;
};

// Largest corner error of a prepared page against its truth, as a share of
// the page diagonal; corners are in the photo's pixels.
double corner_error(const run::PreparedPage& prep, const json& truth, cv::Size decoded, cv::Size photo) {
  const double sx = static_cast<double>(photo.width) / decoded.width, sy = static_cast<double>(photo.height) / decoded.height;
  const auto at = [&](int i) { return cv::Point2d(truth[i][0].get<double>(), truth[i][1].get<double>()); };
  const double diag = std::max(cv::norm(at(0) - at(2)), cv::norm(at(1) - at(3)));
  double worst = 0;
  for (int i = 0; i < 4; ++i) {
    // Decoded pixel k covers photo pixels [k s, (k + 1) s).
    const cv::Point2d c((prep.corners[i].x + 0.5) * sx - 0.5, (prep.corners[i].y + 0.5) * sy - 0.5);
    worst = std::max(worst, cv::norm(c - at(i)) / diag);
  }
  return worst;
}

// A webcam frame's truth carried through its preparation: rows and corners.
struct FrameTruth {
  bool known = false;
  double miss = 0;  // largest corner error, share of the page diagonal
};

constexpr double kFramingMiss = 0.025;
constexpr double kGrossMiss = 0.10;

// Quad of the frame's page (TL, TR, BR, BL of the upright page) to the
// framed sheet, as prepare_page warps it.
cv::Matx33d framed_of(const std::array<cv::Point2f, 4>& c) {
  const cv::Point2f dst[4] = {{-0.5f, -0.5f}, {479.5f, -0.5f}, {479.5f, 639.5f}, {-0.5f, 639.5f}};
  return cv::Matx33d(cv::getPerspectiveTransform(c.data(), dst));
}

cv::Point2d apply(const cv::Matx33d& h, cv::Point2d p) {
  const cv::Vec3d v = h * cv::Vec3d(p.x, p.y, 1);
  return {v[0] / v[2], v[1] / v[2]};
}

// Rows of an unframed webcam frame's sheet moved onto the framed page: the
// sheet is the frame turned upright, so sheet (x, y) is frame (639 - y, x).
FrameTruth carry_truth(json& page, const run::PreparedPage& prep, cv::Size frame) {
  FrameTruth t;
  const cv::Matx33d h = framed_of(prep.corners);
  for (json& r : page["rows"]) {
    const cv::Point2d q = apply(h, {frame.width - 1 - r["y"].get<double>(), r["x"].get<double>()});
    r["x"] = q.x;
    r["y"] = q.y;
  }
  if (!page.contains("frame_corners")) return t;
  t.known = true;
  // A true corner outside the frame is taken at the frame's edge: no framing can see further.
  json truth = json::array();
  for (const json& c : page["frame_corners"])
    truth.push_back({std::clamp(c[0].get<double>(), -0.5, frame.width - 0.5),
                     std::clamp(c[1].get<double>(), -0.5, frame.height - 0.5)});
  t.miss = corner_error(prep, truth, frame, frame);
  return t;
}

double percent(long a, long b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 100.0; }

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path set_dir, models = std::filesystem::current_path();
  std::filesystem::path dump;
  bool verbose = false, oracle = false, prepare = false, framing_only = false, camera_path = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--set" && i + 1 < argc) set_dir = argv[++i];
    else if (a == "--folder" && i + 1 < argc) models = argv[++i];
    else if (a == "--verbose") verbose = true;
    else if (a == "--oracle") oracle = true;
    else if (a == "--prepare") prepare = true;
    else if (a == "--camera-path") camera_path = true;
    else if (a == "--dump" && i + 1 < argc) dump = argv[++i];
    else if (a == "--framing-only") prepare = framing_only = true;
  }
  if (set_dir.empty()) {
    std::cerr << "usage: reader_evaluate --set DIR [--folder MODELS] [--verbose] [--camera-path] [--prepare]\n";
    return 64;
  }
  std::ifstream in(set_dir / "set.json");
  if (!in) {
    std::cerr << "no set.json in " << set_dir << "\n";
    return 66;
  }
  const json set = json::parse(in);

  if (!oracle && !framing_only) {
    // Models not all installed yet: nothing to measure (exit 77, a skip for CTest).
    for (const auto& c : reader::kContracts)
      if (!std::filesystem::exists(models / c.file)) {
        std::cerr << c.file << " not in " << models << "\n";
        return 77;
      }
  }
  const auto service_folder = std::filesystem::temp_directory_path() / "elvan-reader-evaluate";
  std::filesystem::create_directories(service_folder);
  bool failed_to_start = false;
  reader::ReaderHooks hooks;
  hooks.message = [&](const reader::Message& m) {
    std::cerr << m.title << " : " << m.text << "\n";
    if (m.title == "Erreur") failed_to_start = true;
  };
  auto service = reader::installation_place_service(common::WorkingFolder(service_folder), {});
  PageTruth truth;
  int loc_pass = 0;
  size_t ticks_call = 0, type_call = 0;
  reader::SheetReader sheet_reader =
      oracle ? reader::SheetReader(oracle_networks(truth, loc_pass, ticks_call, type_call), service, hooks)
             : reader::SheetReader(common::WorkingFolder(models), service, hooks);
  sheet_reader.set_noise_seed(12345);

  if (!dump.empty()) std::filesystem::create_directories(dump);
  FramingTally framing;
  struct CameraTally {
    int pages = 0, known = 0, found = 0, misses = 0;
    double worst = 0;
  } camera;
  std::map<std::string, Tally> by_kind;
  std::map<std::string, int> faults;
  Tally all;
  int copy_index = 0;
  int right_pages = 0, right_listed = 0, wrong_listed = 0;
  for (json copy : set["copies"]) {
    const std::string kind = copy["kind"];
    const int a = kind == "webcam" ? 0 : 1;
    const int pages = static_cast<int>(copy["pages"].size());
    std::vector<run::Answer> truth_answers;
    for (const json& page : copy["pages"])
      for (const json& row : page["rows"]) truth_answers.push_back(truth_answer(row));
    run::RunState st;
    st.v = pages;
    st.nq = std::to_string(truth_answers.size());
    st.tab_reps_points = bareme_of(static_cast<int>(truth_answers.size()));
    st.tab_reps_points_2 = st.tab_reps_points;
    for (int c = 0; c < 100; ++c) st.codes[std::to_string(c)] = "Code " + std::to_string(c);
    int a_b = 0, ident = 0;
    for (int p = 0; p < pages; ++p) {
      json& page = copy["pages"][p];
      const auto file = set_dir / page["file"].get<std::string>();
      cv::Mat img, frame;
      run::PreparedPage prep_frame;
      FrameTruth frame_truth;
      if (a == 0 && (prepare || camera_path)) {
        // The camera driver's frame, 640 x 480 BGR, framed as it frames it.
        frame = cv::imread(file.string(), cv::IMREAD_COLOR);
        if (frame.empty()) {
          std::cerr << "unreadable page " << page["file"].get<std::string>() << "\n";
          return 66;
        }
        prep_frame = run::prepare_page(frame, run::PageKind::Video, true);
        img = prep_frame.page;
        frame_truth = carry_truth(page, prep_frame, frame.size());
        ++camera.pages;
        camera.found += prep_frame.sheet_found;
        if (frame_truth.known) {
          ++camera.known;
          camera.misses += frame_truth.miss > kFramingMiss;
          camera.worst = std::max(camera.worst, frame_truth.miss);
          if (verbose && framing_only && frame_truth.miss > kFramingMiss) {
            std::cerr << page["file"].get<std::string>() << ": framing " << 100 * frame_truth.miss << " % (found "
                      << prep_frame.sheet_found << ") at";
            for (const auto& c : prep_frame.corners) std::cerr << " " << c.x << "," << c.y;
            std::cerr << " truth " << page["frame_corners"].dump() << "\n";
          }
        }
        if (framing_only) continue;
      } else if (prepare) {
        std::string error;
        const cv::Mat photo = run::load_photo(file, run::kPhotoLongSide, error);
        if (photo.empty()) {
          std::cerr << error << "\n";
          return 66;
        }
        const auto prep = run::prepare_page(photo, a == 0 ? run::PageKind::Video : run::PageKind::Photo, true);
        img = prep.page;
        if (kind == "desk") {
          ++framing.desks;
          if (!prep.sheet_found) ++framing.desks_flagged;
          else if (verbose) std::cerr << page["file"].get<std::string>() << ": sheet found on a desk\n";
          continue;
        }
        if (page.contains("corners") && page["corners"].is_array()) {
          const cv::Size size(page["size"][0].get<int>(), page["size"][1].get<int>());
          const double err = corner_error(prep, page["corners"], photo.size(), size);
          ++framing.pages;
          framing.found += prep.sheet_found;
          framing.within += err <= 0.01;
          framing.quarter += prep.quarter_turns == (4 - page["quarter"].get<int>()) % 4;
          framing.worst = std::max(framing.worst, err);
          if (verbose && err > 0.01) {
            std::cerr << page["file"].get<std::string>() << ": corners off by " << 100 * err << " % (found "
                      << prep.sheet_found << ", turns " << prep.quarter_turns << ") at";
            // In the photo's pixels, as the truth, for drawing the miss.
            const double sx = static_cast<double>(size.width) / photo.cols, sy = static_cast<double>(size.height) / photo.rows;
            for (const auto& c : prep.corners) std::cerr << " " << (c.x + 0.5) * sx - 0.5 << "," << (c.y + 0.5) * sy - 0.5;
            std::cerr << "\n";
          }
        }
        if (framing_only) continue;
      } else {
        img = cv::imread(file.string(), cv::IMREAD_COLOR);
        if (img.empty()) {
          std::cerr << "unreadable page " << page["file"].get<std::string>() << "\n";
          return 66;
        }
        if (a == 1 && camera_path) run::deepen_coloured_ink(img);  // the photo driver's preparation
        if (a == 1) cv::cvtColor(img, img, cv::COLOR_BGR2RGB);
      }
      truth.rows.assign(page["rows"].begin(), page["rows"].end());
      truth.code = copy["code"];
      truth.subject = copy["subject"];
      ticks_call = type_call = 0;
      const auto out = sheet_reader.lance_reseau(img, a, p, a_b, ident, 0, st);
      if (failed_to_start) return 2;
      std::string fault;
      Tally& k = by_kind[kind];
      // Boxes: every true row's eight, right only when a centre stands on that
      // row and its reading agrees; codes: every first page's.
      k.boxes += 8 * static_cast<long>(page["rows"].size());
      if (out && out->problem != reader::problem::kNoRows) {
        const auto& answers = sheet_reader.trace().answers;
        for (const json& row : page["rows"])
          for (size_t r = 0; r < out->centres.size() && r < answers.size(); ++r)
            if (std::fabs(out->centres[r].x - row["x"].get<double>()) <= kRowDx &&
                std::fabs(out->centres[r].y - row["y"].get<double>()) <= kRowDy) {
              const run::Answer t = truth_answer(row);
              for (int b = 0; b < 8; ++b) k.boxes_right += answers[r].ticks[b] == t.ticks[b];
              break;
            }
      }
      if (p == 0) {
        ++k.codes;
        k.codes_right += out && out->problem != reader::problem::kNoRows && out->code == copy["code"].get<int>();
      }
      if (!out) {
        fault = "no outcome";
      } else if (out->problem == reader::problem::kNoRows) {
        fault = "no rows";
      } else {
        if (p == 0) {
          a_b = out->subject;
          ident = out->code;
        }
        const json& rows = page["rows"];
        const auto& answers = sheet_reader.trace().answers;
        if (out->centres.size() != rows.size()) {
          fault = "rows " + std::to_string(out->centres.size()) + "/" + std::to_string(rows.size());
        } else {
          for (size_t r = 0; r < rows.size() && fault.empty(); ++r) {
            if (std::fabs(out->centres[r].x - rows[r]["x"].get<double>()) > kRowDx ||
                std::fabs(out->centres[r].y - rows[r]["y"].get<double>()) > kRowDy)
              fault = "row place";
            else if (answers[r].type != rows[r]["type"].get<int>())
              fault = "type";
            else if (answers[r] != truth_answer(rows[r])) {
              fault = "ticks row " + std::to_string(r) + " read";
              for (int t : answers[r].ticks) fault += " " + std::to_string(t);
              if (rows[r].contains("styles")) fault += " styles " + rows[r]["styles"].dump();
              char off[48];  // where the row was read, against its truth (sheet px)
              std::snprintf(off, sizeof off, " off %.1f,%.1f", out->centres[r].x - rows[r]["x"].get<double>(),
                            out->centres[r].y - rows[r]["y"].get<double>());
              fault += off;
            }
          }
        }
        if (fault.empty() && p == 0) {
          const int subject = copy["subject"];
          if (out->code != copy["code"].get<int>()) {
            fault = "code read " + std::to_string(out->code);
            if (copy.contains("code_styles")) fault += " styles " + copy["code_styles"].dump();
          }
          else if (subject == 2 ? (out->problem != 4 && out->problem != 5) : out->subject != subject)
            fault = "subject";
        }
        if (fault.empty() && p == pages - 1) {
          const auto expected = reader::score_copy(truth_answers, st.tab_reps_points, 0);
          const auto& note = out->subject == 0 ? out->note_a : out->note_b;
          if (!(note == expected.note)) fault = "note";
        }
      }
      // A framing miss that cost the reading, or framed another page than the true one.
      if (frame_truth.known && frame_truth.miss > kFramingMiss && (!fault.empty() || frame_truth.miss > kGrossMiss))
        fault = "framing " + std::to_string(100 * frame_truth.miss) + " % (" + (fault.empty() ? "read right" : fault) + ")";
      if (!fault.empty() && !dump.empty() && !frame.empty()) {
        const std::string stem = (dump / std::filesystem::path(page["file"].get<std::string>()).stem()).string();
        cv::Mat shown = frame.clone();
        if (page.contains("frame_corners"))
          for (int i = 0; i < 4; ++i) {
            const auto& c = page["frame_corners"];
            cv::line(shown, {static_cast<int>(c[i][0].get<double>()), static_cast<int>(c[i][1].get<double>())},
                     {static_cast<int>(c[(i + 1) % 4][0].get<double>()), static_cast<int>(c[(i + 1) % 4][1].get<double>())},
                     {0, 200, 0}, 1);
          }
        for (int i = 0; i < 4; ++i)
          cv::line(shown, prep_frame.corners[i], prep_frame.corners[(i + 1) % 4], {0, 0, 255}, 1);
        cv::circle(shown, prep_frame.corners[0], 4, {0, 0, 255}, cv::FILLED);  // the page's top-left
        cv::imwrite(stem + "_frame.png", shown);
        const auto norm = reader::normalise(img, 0, {1.8, 1.2}, 0);
        cv::Mat sheet;
        cv::cvtColor(norm.sheet, sheet, cv::COLOR_GRAY2BGR);
        for (const json& r : page["rows"])
          cv::circle(sheet, {static_cast<int>(r["x"].get<double>()), static_cast<int>(r["y"].get<double>())}, 5,
                     {0, 200, 0}, 1);
        if (out)
          for (const auto& c : out->centres) cv::drawMarker(sheet, cv::Point(static_cast<int>(c.x), static_cast<int>(c.y)), {0, 0, 255}, cv::MARKER_CROSS, 9);
        cv::imwrite(stem + "_sheet.png", sheet);
        cv::imwrite(stem + "_head.png", sheet(cv::Rect(0, 0, 480, 250)));
        std::ofstream(stem + ".txt") << fault << "\n";
      }
      // On the teacher's list: a doubtful reading, or a page the error report names.
      const bool listed = !out || out->problem != reader::problem::kNone || !sheet_reader.trace().doubts.empty();
      if (fault.empty()) {
        ++right_pages;
        right_listed += listed;
      } else {
        wrong_listed += listed;
        if (!listed && verbose) std::cerr << page["file"].get<std::string>() << ": not listed\n";
      }
      ++k.pages;
      ++all.pages;
      if (fault.empty()) {
        ++k.right;
        ++all.right;
      } else {
        ++faults[fault.substr(0, fault.find(' ') == std::string::npos ? fault.size() : fault.find(' '))];
        if (verbose) std::cerr << page["file"].get<std::string>() << ": " << fault << "\n";
      }
    }
    ++copy_index;
  }
  if (camera.pages)
    std::printf("camera_frames=%d sheet_found=%d corners_known=%d framing_misses=%d worst_corner_pct=%.2f\n",
                camera.pages, camera.found, camera.known, camera.misses, 100 * camera.worst);
  if (framing_only && !framing.pages && !framing.desks) return 0;
  if (framing.pages || framing.desks) {
    std::printf("framing_pages=%d sheet_found=%d quarter_right=%d worst_corner_pct=%.2f\n", framing.pages,
                framing.found, framing.quarter, 100 * framing.worst);
    std::printf("desks=%d desks_flagged=%d\n", framing.desks, framing.desks_flagged);
    std::printf("corners_within_1pct=%.2f\n", framing.pages ? 100.0 * framing.within / framing.pages : 0.0);
    if (framing_only) return 0;
  }
  Tally sum;
  double worst_pages = 100, worst_boxes = 100, worst_codes = 100;
  for (const auto& [kind, t] : by_kind) {
    const double pr = percent(t.right, t.pages), br = percent(t.boxes_right, t.boxes),
                 cr = percent(t.codes_right, t.codes);
    std::printf("kind=%s pages=%d right=%d codes=%d pages_right=%.2f boxes_right=%.3f codes_right=%.2f\n",
                kind.c_str(), t.pages, t.right, t.codes, pr, br, cr);
    worst_pages = std::min(worst_pages, pr);
    worst_boxes = std::min(worst_boxes, br);
    worst_codes = std::min(worst_codes, cr);
    sum.boxes += t.boxes;
    sum.boxes_right += t.boxes_right;
    sum.codes += t.codes;
    sum.codes_right += t.codes_right;
  }
  for (const auto& [fault, n] : faults) std::printf("fault=%s pages=%d\n", fault.c_str(), n);
  std::printf("copies=%d pages=%d\n", copy_index, all.pages);
  std::printf("worst kind: pages_right=%.2f boxes_right=%.3f codes_right=%.2f\n", worst_pages, worst_boxes,
              worst_codes);
  const int wrong_pages = all.pages - right_pages;
  std::printf("pages_right=%.2f boxes_right=%.3f codes_right=%.2f doubtful_caught=%.2f doubtful_flagged=%.2f\n",
              percent(all.right, all.pages), percent(sum.boxes_right, sum.boxes), percent(sum.codes_right, sum.codes),
              wrong_pages ? 100.0 * wrong_listed / wrong_pages : 100.0,
              right_pages ? 100.0 * right_listed / right_pages : 0.0);
  return 0;
}

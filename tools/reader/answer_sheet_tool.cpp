// The answer sheet from the command line, around the one layout of
// src/reader/answer_sheet.h:
//   answer_sheet_tool render --subject A|B --px K --out FILE.png [--folder SHARE]
//   answer_sheet_tool layout --out FILE.json        (boxes, marks and header in mm)
//   answer_sheet_tool pdf --out FILE.pdf PAGE.png...  (one A4 page per picture)
//   answer_sheet_tool evaluate --set DIR [--folder SHARE] [--verbose] [--camera-path]
// `evaluate` reads the sheets of tools/reader/make_answer_sheets.py and
// prints per kind, last line "sheets_right=P boxes_right=B" (percentages:
// P of the worst kind, B over all); per kind also the sheets with a doubtful
// box and those read right or whose misread boxes were all told doubtful.
// --camera-path hands webcam frames to the camera driver's page
// preparation first (framing on), as a run does.
// For diagnosis, ANSWER_SHEET_DUMP=FILE writes every box's darkness with its
// truth and sheet, ANSWER_SHEET_RECT=DIR the rectified sheets.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "page_editor/pdf_io.h"
#include "reader/answer_sheet.h"
#include "run/answer_sheet_page.h"
#include "run/page_preparation.h"
#include "run/video_driver.h"

namespace {

using namespace elvan;
namespace as = reader::answer_sheet;
namespace fs = std::filesystem;
using nlohmann::json;

int usage() {
  std::cerr << "usage: answer_sheet_tool render|layout|pdf|evaluate ...\n";
  return 64;
}

struct Counts {
  int sheets = 0, sheets_right = 0, refused = 0, header_wrong = 0;
  int sheets_told = 0;     // read right, or every misread box among the doubtful ones
  int sheets_doubtful = 0; // sheets with a box to look at
  long long boxes = 0, boxes_right = 0, missed = 0, extra = 0;
};

std::string percent(long long a, long long b) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::string out, subject = "A", set;
  fs::path folder = "share";
  double px = 4;
  bool verbose = false, camera_path = false;
  std::vector<std::string> inputs;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--out") out = next();
    else if (a == "--subject") subject = next();
    else if (a == "--px") px = std::stod(next());
    else if (a == "--folder") folder = next();
    else if (a == "--set") set = next();
    else if (a == "--verbose") verbose = true;
    else if (a == "--camera-path") camera_path = true;
    else inputs.push_back(a);
  }
  if (mode == "render") {
    const cv::Mat header = cv::imread((folder / "Ressources" / (subject == "B" ? "Sujet_B.jpg" : "Sujet_A.jpg")).string());
    if (header.empty()) {
      std::cerr << "header picture missing in " << folder << "\n";
      return 66;
    }
    return cv::imwrite(out, run::render_answer_sheet(header, px)) ? 0 : 73;
  }
  if (mode == "layout") {
    json j;
    j["page_mm"] = {as::kPageWidthMm, as::kPageHeightMm};
    j["header_mm"] = {as::kHeaderXMm, as::kHeaderYMm, as::kHeaderWidthMm};
    j["capacity"] = as::kCapacity;
    j["mark_mm"] = as::kMarkMm;
    for (const auto& m : as::mark_centres_mm()) j["marks"].push_back({m.x, m.y});
    for (int q = 0; q < as::kCapacity; ++q) {
      json row = json::array();
      for (int p = 0; p < 8; ++p) {
        const auto b = as::box_mm(q, p);
        row.push_back({b.x0, b.y0, b.x1, b.y1});
      }
      j["boxes"].push_back(row);
    }
    std::ofstream(out) << j.dump(1) << "\n";
    return 0;
  }
  if (mode == "pdf") {
    const auto result = page_editor::write_picture_pdf(
        static_cast<int>(inputs.size()),
        [&](int i, std::string& error) -> std::string {
          const cv::Mat img = cv::imread(inputs[static_cast<size_t>(i)]);
          std::vector<uchar> bytes;
          if (img.empty() || !cv::imencode(".jpg", img, bytes, {cv::IMWRITE_JPEG_QUALITY, 95})) {
            error = "illisible";
            return "";
          }
          return std::string(bytes.begin(), bytes.end());
        },
        out, {});
    return result.outcome == page_editor::Outcome::Done ? 0 : 73;
  }
  if (mode != "evaluate" || set.empty()) return usage();

  auto loaded = reader::load_networks(common::WorkingFolder(folder));
  if (auto* m = std::get_if<reader::Message>(&loaded)) {
    std::cerr << m->text << "\n";
    return 66;
  }
  auto& nets = std::get<reader::Networks>(loaded);
  std::map<std::string, Counts> kinds;
  std::ifstream index(fs::path(set) / "index.jsonl");
  std::string line;
  std::uint64_t seed = 1;
  FILE* dump = std::getenv("ANSWER_SHEET_DUMP") ? std::fopen(std::getenv("ANSWER_SHEET_DUMP"), "w") : nullptr;
  while (std::getline(index, line)) {
    const json t = json::parse(line);
    const std::string kind = t["kind"];
    const int a = kind == "webcam" ? 0 : 1;
    cv::Mat img = cv::imread((fs::path(set) / t["file"].get<std::string>()).string(), cv::IMREAD_COLOR);
    if (a == 1) cv::cvtColor(img, img, cv::COLOR_BGR2RGB);  // stored as BGR PNG; the reader gets RGB
    const int n = t["questions"];
    const auto read = [&](const cv::Mat& page) {
      return as::read(page, a, n, nets, 100, a == 0 ? 1.8 : 1.4, a == 0 ? 1.2 : 1.0, seed);
    };
    const auto r = a == 0 && camera_path && !img.empty() ? run::read_camera_sheet(img, true, read) : read(img);
    ++seed;
    if (const char* d = std::getenv("ANSWER_SHEET_RECT"); d && r.ok())
      cv::imwrite((fs::path(d) / t["file"].get<std::string>()).string(), r.rectified);
    Counts& c = kinds[kind];
    ++c.sheets;
    c.boxes += 8LL * n;
    if (!r.ok()) {
      ++c.refused;
      if (verbose) std::cout << t["file"].get<std::string>() << " refused\n";
      continue;
    }
    bool right = true, told = true;
    std::set<std::pair<int, int>> doubtful(r.doubtful.begin(), r.doubtful.end());
    c.sheets_doubtful += !doubtful.empty();
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < 8; ++p) {
        const int want = t["ticks"][q][p];
        const int got = r.answers[q].ticks[p];
        if (dump)
          std::fprintf(dump, "%s %d %s %f %s %f %d %d\n", kind.c_str(), want, t["styles"][q][p].dump().c_str(),
                       r.darkness[q][p], t["file"].get<std::string>().c_str(), r.spread[q][p], q, p);
        if (want == got) {
          ++c.boxes_right;
          continue;
        }
        right = false;
        told = told && doubtful.count({q, p}) > 0;
        (want ? c.missed : c.extra)++;
        if (verbose)
          std::cout << t["file"].get<std::string>() << " q" << q + 1 << " box " << p + 1 << " want " << want
                    << " darkness " << r.darkness[q][p] << " style " << t["styles"][q][p] << "\n";
      }
    if (r.code != t["code"].get<int>() || r.subject != t["subject"].get<int>()) {
      right = told = false;
      ++c.header_wrong;
      if (verbose)
        std::cout << t["file"].get<std::string>() << " header " << r.code << "/" << r.subject << " want "
                  << t["code"] << "/" << t["subject"] << "\n";
    }
    c.sheets_right += right;
    c.sheets_told += right || told;
  }
  Counts all;
  double worst = 100;
  for (const auto& [kind, c] : kinds) {
    std::cout << kind << ": sheets=" << c.sheets << " sheets_right=" << percent(c.sheets_right, c.sheets)
              << " boxes_right=" << percent(c.boxes_right, c.boxes) << " refused=" << c.refused
              << " header_wrong=" << c.header_wrong << " missed=" << c.missed << " extra=" << c.extra
              << " doubtful_sheets=" << percent(c.sheets_doubtful, c.sheets)
              << " right_or_told=" << percent(c.sheets_told, c.sheets) << "\n";
    worst = std::min(worst, c.sheets ? 100.0 * c.sheets_right / c.sheets : 0.0);
    all.sheets += c.sheets;
    all.boxes += c.boxes;
    all.boxes_right += c.boxes_right;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", worst);
  std::cout << "sheets_right=" << buf << " boxes_right=" << percent(all.boxes_right, all.boxes) << "\n";
  return 0;
}

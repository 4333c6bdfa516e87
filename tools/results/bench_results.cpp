// Time of the result files of a run: 120 corrected pages (40 copies of three
// pages) to the marks CSV and workbook, 40 copy PDFs and the three whole-run
// PDFs, on one thread. The pages are made once as the driver makes them
// (corrected and blank JPEG at 92, the page as read in PNG, 595 x 842) with
// text and scan noise so that their sizes are those of real pages.
// Prints the time per file kind, then "seconds=S" (the median run).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/working_folder.h"
#include "results/result_files.h"
#include "run/run_state.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

cv::Mat page(int k, bool blank) {
  cv::Mat img(842, 595, CV_8UC3, cv::Scalar(255, 255, 255));
  if (!blank) {
    cv::Mat noise(img.size(), CV_8UC3);
    cv::randn(noise, 0, 6);
    img -= noise;
    for (int line = 0; line < 30; ++line)
      cv::putText(img, "Question " + std::to_string(line + 1) + " : lorem ipsum dolor sit amet " + std::to_string(k),
                  {40, 60 + line * 25}, cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(20, 20, 20), 1, cv::LINE_AA);
  }
  for (int q = 0; q < 10; ++q) {
    cv::rectangle(img, {300, 80 + q * 70}, {450, 125 + q * 70}, cv::Scalar(0, 160, 0), 2);
    cv::putText(img, "Rep : 1-3", {110, 110 + q * 70}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 2);
  }
  cv::putText(img, "Note : 12.5/20", {200, 40}, cv::FONT_HERSHEY_SIMPLEX, 0.8, cv::Scalar(0, 0, 255), 2);
  return img;
}

std::string kind_of(const fs::path& p) {
  const std::string n = p.filename().string();
  if (n.ends_with(".csv")) return "csv";
  if (n.ends_with(".xlsx")) return "xlsx";
  if (n == "Corriges_Questionnaires.pdf") return "corriges_pdf";
  if (n == "Corrections_vide_Questionnaires.pdf") return "corrections_pdf";
  if (n == "Copies_non_corrigees.pdf") return "copies_pdf";
  return "copy_pdfs";
}

}  // namespace

int main(int argc, char** argv) {
  int iterations = 5;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--iterations") iterations = std::max(1, std::atoi(argv[i + 1]));
  cv::setNumThreads(0);  // one thread, as the program's GUI thread writes them

  std::string tmpl = (fs::temp_directory_path() / "elvan-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(tmpl.data());
  elvan::common::WorkingFolder folder(root);
  folder.ensure_data_folders();
  namespace p = elvan::common::paths;
  const std::vector<int> jpeg = {cv::IMWRITE_JPEG_QUALITY, 92};
  size_t bytes_jpg = 0, bytes_png = 0;
  for (int k = 0; k < 120; ++k) {
    const cv::Mat img = page(k, false);
    cv::imwrite((folder.path(p::kImagesCorrections) / elvan::run::correction_file(k)).string(), img, jpeg);
    cv::imwrite((folder.path(p::kImagesCorrectionsVide) / elvan::run::correction_vide_file(k)).string(),
                page(k, true), jpeg);
    cv::imwrite((folder.path(p::kImagesQcm) / elvan::run::qcm_page_file(k)).string(), img);
    bytes_jpg += fs::file_size(folder.path(p::kImagesCorrections) / elvan::run::correction_file(k));
    bytes_png += fs::file_size(folder.path(p::kImagesQcm) / elvan::run::qcm_page_file(k));
  }
  std::printf("pages=120 copies=40 corrected_jpeg_kb=%zu as_read_png_kb=%zu\n", bytes_jpg / 120 / 1024,
              bytes_png / 120 / 1024);

  std::vector<double> totals;
  std::map<std::string, std::vector<double>> kinds;
  for (int it = 0; it < iterations; ++it) {
    elvan::run::RunState st;
    st.v = 3;
    st.classe_nom = "3A.csv";
    st.rapport = {{std::string("Date"), std::string("03/02/2025 08:15:00")}};
    for (int c = 0; c < 40; ++c) st.resultats.push_back({"ELEVE " + std::to_string(c) + " Prénom", 10 + c % 10, c % 2});
    std::map<std::string, double> spent;
    Clock::time_point last = Clock::now();
    const Clock::time_point start = last;
    elvan::results::SaveHooks hooks;
    const auto write = elvan::results::atomic_writer();
    hooks.write = [&](const fs::path& path, std::string_view bytes) {
      const auto s = write(path, bytes);
      const Clock::time_point now = Clock::now();
      spent[kind_of(path)] += std::chrono::duration<double>(now - last).count();
      last = now;
      return s;
    };
    elvan::results::sauvegarde_fichiers(st, folder, st.resultats, hooks);
    totals.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    for (const auto& [k, s] : spent) kinds[k].push_back(s);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  for (const auto& [k, v] : kinds) std::printf("%s_seconds=%.3f\n", k.c_str(), median(v));
  std::error_code ec;
  fs::remove_all(root, ec);
  std::printf("seconds=%.3f\n", median(totals));
  return 0;
}

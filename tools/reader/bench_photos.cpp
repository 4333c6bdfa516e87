// Whole chain of a photographed page on one thread: decode of the JPEG file
// (reduced scale), framing of the sheet (prepare_page) and reading
// (lance_reseau with the model files, rows as found, with its time by stage),
// averaged over the files given, each read `--iterations` times. Last line:
// ms_per_photo=T
//   photos_bench --folder MODELS [--iterations N] PHOTO.jpg...
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>

#include "common/memory.h"
#include "reader/place_service.h"
#include "reader/reader.h"
#include "run/page_preparation.h"
#include "run/page_source.h"

namespace {

using namespace elvan;
using Clock = std::chrono::steady_clock;

// Takes each photo through decoding, framing and reading in turn, each step working on the result
// of the one before, and adds up the time of each step. One reader and one run state serve all the
// photos, so the models are loaded once and the state's answers are cleared between pages. The
// totals are divided at the end by the number of photos counted, which leaves out the first round.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  elvan::common::keep_freed_memory();
  std::filesystem::path models = std::filesystem::current_path();
  int iterations = 3;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--folder" && i + 1 < argc) models = argv[++i];
    else if (a == "--iterations" && i + 1 < argc) iterations = std::max(1, std::atoi(argv[++i]));
    else files.emplace_back(a);
  }
  if (files.empty()) {
    std::cerr << "usage: photos_bench --folder MODELS [--iterations N] PHOTO.jpg...\n";
    return 64;
  }
  // Looked for before the reader is built, so a missing model file has its own exit status, 77,
  // instead of showing up as a failed reading.
  for (const auto& c : reader::kContracts)
    if (!std::filesystem::exists(models / c.file)) {
      std::cerr << c.file << " not in " << models << "\n";
      return 77;
    }
  // Keeps OpenCV's own work on the calling thread, so that the times do not depend on the number
  // of cores.
  cv::setNumThreads(1);
  // The place service gets a folder apart from the models, so a service setting lying beside them
  // is not picked up.
  const auto service_folder = std::filesystem::temp_directory_path() / "elvan-photos-bench";
  std::filesystem::create_directories(service_folder);
  reader::ReaderHooks hooks;
  hooks.message = [](const reader::Message& m) { std::cerr << m.title << " : " << m.text << "\n"; };
  reader::SheetReader sheet_reader(common::WorkingFolder(models),
                                   reader::installation_place_service(common::WorkingFolder(service_folder), {}), hooks);
  // A fixed seed gives each run of the bench the same noise, which keeps their times comparable.
  sheet_reader.set_noise_seed(1);
  run::RunState st;
  // Gives every code from 0 to 99 a name, so "7" is found as "Code 7".
  for (int c = 0; c < 100; ++c) st.codes[std::to_string(c)] = "Code " + std::to_string(c);
  double decode = 0, framing = 0, reading = 0;
  reader::StageTimes stages;
  long long bytes = 0;
  int found = 0, n = 0;
  cv::Size decoded;
  // Starting at -1 adds one uncounted round: 3 iterations run as -1, 0, 1 and 2, and the last
  // three count.
  for (int it = -1; it < iterations; ++it) {  // the first round loads the models
    for (const auto& file : files) {
      std::string error;
      auto t = Clock::now();
      const cv::Mat photo = run::load_photo(file, run::kPhotoLongSide, error);
      const double d = ms_since(t);
      if (photo.empty()) {
        std::cerr << error << "\n";
        return 66;
      }
      t = Clock::now();
      const auto prep = run::prepare_page(photo, run::PageKind::Photo, true);
      const double f = ms_since(t);
      // Emptied before the clock restarts, so a page neither inherits the answers of the one
      // before nor pays for clearing them.
      st.rep_quest.clear();
      t = Clock::now();
      const auto out = sheet_reader.lance_reseau(prep.page, 1, 0, 0, 0, 0, st);
      const double r = ms_since(t);
      if (!out) return 2;
      if (it < 0) continue;
      decode += d, framing += f, reading += r;
      stages += sheet_reader.times();
      found += prep.sheet_found;
      bytes += static_cast<long long>(std::filesystem::file_size(file));
      // Overwritten each time, so the size printed is that of the last photo only.
      decoded = photo.size();
      ++n;
    }
  }
  // Here n is files times iterations, 12 for 4 photos read 3 times. It is at least 1, since an
  // empty file list was refused and iterations is at least 1. The mean size is cut down to whole
  // kilobytes.
  std::printf("photos=%zu iterations=%d mean_file_kb=%lld decoded=%dx%d sheet_found=%d/%d\n", files.size(), iterations,
              bytes / n / 1024, decoded.width, decoded.height, found, n);
  // These stage times come from the reader itself, while reading_ms below is measured around the
  // whole call.
  std::printf("reading_ms by stage: normalisation %.2f localisation %.2f header %.2f recentring %.2f answers %.2f "
              "outcome %.2f\n",
              stages.normalisation / n, stages.localisation / n, stages.header / n, stages.recentring / n,
              stages.answers / n, stages.outcome / n);
  std::printf("decode_ms=%.2f\nframing_ms=%.2f\nreading_ms=%.2f\n", decode / n, framing / n, reading / n);
  std::printf("ms_per_photo=%.2f\n", (decode + framing + reading) / n);
  return 0;
}

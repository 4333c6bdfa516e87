// Time per page by stage of lance_reseau, for a first page of 20 rows on one
// thread, and the peak memory. With the six model files in --folder the
// networks are the real ones; without them stand-ins that cost nothing give
// the time of everything around the networks.
//   reader_bench [--folder DIR] [--image PAGE.png] [--iterations N] [--found-rows]
// The localisation model runs on every pass, but the rows read are 20 fixed
// ones unless --found-rows keeps what the model finds (trained models and a
// real page of 20 rows).
// Last line: ms_per_page=T
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "reader/place_service.h"
#include "reader/reader.h"

namespace {

using namespace elvan;

constexpr int kRows = 20;
double row_y(int i) { return 45 + 30 * i; }

}  // namespace

namespace elvan::reader {

// A network that gives its outputs in turn, one per call.
class ScriptedStandIn final : public Network {
 public:
  ScriptedStandIn(int rows, int cols, std::vector<float> out) : rows_(rows), cols_(cols), outs_{std::move(out)} {}
  ScriptedStandIn(int rows, int cols, std::vector<std::vector<float>> outs)
      : rows_(rows), cols_(cols), outs_(std::move(outs)) {}
  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  std::span<const float> run(std::span<const float>) override { return outs_[next_++ % outs_.size()]; }

 private:
  int rows_, cols_;
  std::vector<std::vector<float>> outs_;
  size_t next_ = 0;
};

// Runs the real network for its cost but answers with the scripted rows, so
// that a page of 20 rows is read whatever the model finds on the bench page.
class ForcedRows final : public Network {
 public:
  ForcedRows(std::unique_ptr<Network> real, std::unique_ptr<Network> rows)
      : real_(std::move(real)), rows_(std::move(rows)) {}
  int rows() const override { return real_->rows(); }
  int cols() const override { return real_->cols(); }
  std::span<const float> run(std::span<const float> in) override {
    real_->run(in);
    return rows_->run(in);
  }

 private:
  std::unique_ptr<Network> real_, rows_;
};

}  // namespace elvan::reader

namespace {

// Rows of eight boxes in the right half, as a printed sheet has them.
cv::Mat synthetic_page() {
  cv::Mat page(640, 480, CV_8UC3, cv::Scalar(235, 235, 235));
  for (int i = 0; i < kRows; ++i) {
    const int y = static_cast<int>(row_y(i));
    cv::rectangle(page, cv::Rect(290, y - 10, 130, 20), cv::Scalar(30, 30, 30), 2);
    for (int b = 1; b < 8; ++b) cv::line(page, {290 + 16 * b, y - 10}, {290 + 16 * b, y + 10}, cv::Scalar(30, 30, 30), 1);
  }
  cv::rectangle(page, cv::Rect(40, 30, 220, 60), cv::Scalar(30, 30, 30), 2);
  return page;
}

reader::Networks stand_ins() {
  reader::Networks n;
  // One candidate per row in every pass, at sheet x = 355 (strip cell
  // column 5.75), the pass offsets taken back.
  std::vector<std::vector<float>> passes;
  for (int pass = 0; pass < 5; ++pass) {
    const auto off = reader::pass_offset(pass);
    std::vector<float> loc(828, 0.f);
    for (int i = 0; i < kRows; ++i) {
      const double cy = row_y(i) / 30 - off.oy;
      const int row = static_cast<int>(cy);
      const int k = 5 * 23 + row;
      loc[3 * k] = static_cast<float>(0.75 - off.ox);
      loc[3 * k + 1] = static_cast<float>(cy - row);
      loc[3 * k + 2] = 1.0f;
    }
    passes.push_back(loc);
  }
  n.localisation = std::make_unique<reader::ScriptedStandIn>(640, 240, passes);
  std::vector<float> head(624, 0.f);
  head[3 * 70 + 2] = 0.9f;
  n.entete = std::make_unique<reader::ScriptedStandIn>(250, 480, head);
  std::vector<float> id(100, 0.f);
  id[3] = 1;
  n.id = std::make_unique<reader::ScriptedStandIn>(60, 220, id);
  n.abo = std::make_unique<reader::ScriptedStandIn>(60, 110, std::vector<float>{1, 0, 0});
  n.ticks = std::make_unique<reader::ScriptedStandIn>(45, 150, std::vector<float>{0.9f, 0, 0, 0, 0, 0, 0, 0});
  n.type = std::make_unique<reader::ScriptedStandIn>(45, 150, std::vector<float>{1, 0});
  return n;
}

bool have_models(const common::WorkingFolder& folder) {
  for (const auto& c : reader::kContracts)
    if (!std::filesystem::exists(folder.path(c.file))) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder_path = std::filesystem::current_path(), image_path;
  int iterations = 50;
  bool found_rows = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--found-rows") found_rows = true;
    else if (i + 1 >= argc) break;
    else if (a == "--folder") folder_path = argv[++i];
    else if (a == "--image") image_path = argv[++i];
    else if (a == "--iterations") iterations = std::max(1, std::atoi(argv[++i]));
  }
  // One thread: OpenCV's own pool would hide the cost of the image stages.
  cv::setNumThreads(1);
  const common::WorkingFolder folder(folder_path);
  cv::Mat page = synthetic_page();
  if (!image_path.empty()) {
    cv::Mat img = cv::imread(image_path.string(), cv::IMREAD_COLOR);
    if (img.empty()) {
      std::cerr << "cannot read " << image_path << "\n";
      return 1;
    }
    cv::cvtColor(img, img, cv::COLOR_BGR2RGB);
    cv::resize(img, page, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
  }
  // The place service in-process: a working folder without a service address.
  const auto service_folder = std::filesystem::temp_directory_path() / "elvan-reader-bench";
  std::filesystem::create_directories(service_folder);
  auto service = reader::installation_place_service(common::WorkingFolder(service_folder), {});
  reader::ReaderHooks hooks;
  hooks.message = [](const reader::Message& m) { std::cerr << m.title << " : " << m.text << "\n"; };
  const bool models = have_models(folder);
  reader::Networks nets = stand_ins();
  if (models) {
    auto loaded = reader::load_networks(folder);
    if (auto* m = std::get_if<reader::Message>(&loaded)) {
      std::cerr << m->title << " : " << m->text << "\n";
      return 2;
    }
    auto real = std::move(std::get<reader::Networks>(loaded));
    if (!found_rows)
      real.localisation = std::make_unique<reader::ForcedRows>(std::move(real.localisation), std::move(nets.localisation));
    nets = std::move(real);
  }
  reader::SheetReader sheet_reader(std::move(nets), service, hooks);
  sheet_reader.set_noise_seed(1);
  run::RunState st;
  st.nq = std::to_string(kRows);
  for (int i = 0; i < kRows; ++i) {
    grading::QuestionRecord r;
    r.points[0] = 1;
    r.maximum = 1;
    st.tab_reps_points.push_back(r);
  }
  st.tab_reps_points_2 = st.tab_reps_points;
  for (int c = 0; c < 100; ++c) st.codes[std::to_string(c)] = "Code " + std::to_string(c);

  reader::StageTimes sum;
  double total = 0;
  size_t rows = 0;
  for (int it = 0; it <= iterations; ++it) {
    st.rep_quest.clear();
    const auto out = sheet_reader.lance_reseau(page, 1, 0, 0, 0, 0, st);
    if (!out) return 2;
    if (it == 0) continue;  // warm-up: loads the models
    const auto& t = sheet_reader.times();
    sum += t;
    total += t.normalisation + t.localisation + t.service + t.header + t.recentring + t.answers + t.outcome;
    rows = out->centres.size();
  }
  const double n = iterations;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("networks=%s rows=%s iterations=%d candidates=%zu replied=%zu supported=%zu rows_read=%zu\n",
              models ? "models" : "stand-ins", found_rows ? "found" : "fixed", iterations, sheet_reader.trace().candidates.size(),
              sheet_reader.trace().replied.size(), sheet_reader.trace().supported.size(), rows);
  std::printf("normalisation_ms=%.3f\n", sum.normalisation / n);
  std::printf("localisation_passes_ms=%.3f\n", sum.localisation / n);
  std::printf("place_service_ms=%.3f\n", sum.service / n);
  std::printf("header_ms=%.3f\n", sum.header / n);
  std::printf("recentring_ms=%.3f\n", sum.recentring / n);
  std::printf("answers_ms=%.3f\n", sum.answers / n);
  std::printf("scoring_ms=%.3f\n", sum.outcome / n);
  std::printf("peak_memory_kb=%ld\n", ru.ru_maxrss);
  std::printf("ms_per_page=%.3f\n", total / n);
  return 0;
}

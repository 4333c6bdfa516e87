// Load and invoke time of every model file, one thread.
//   inference_bench [benchmark flags] [MODEL.tflite ...]
// Without model files: the oracle fixtures' networks and the installation's
// model files in share/ that exist.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "inference/model.h"

namespace fs = std::filesystem;
using elvan::inference::Model;

namespace {

void bench_load(benchmark::State& state, fs::path file) {
  for (auto _ : state) {
    auto model = Model::load(file);
    if (!model) {
      state.SkipWithError(model.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(model->input().data());
  }
}

void bench_invoke(benchmark::State& state, fs::path file) {
  auto model = Model::load(file);
  if (!model) {
    state.SkipWithError(model.error().message().c_str());
    return;
  }
  // Grey levels as the reader gives them; the values hardly matter for time.
  std::vector<float> input(model->input_size());
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>((i * 37) % 256);
  for (auto _ : state) {
    model->set_input(input);
    model->invoke();
    benchmark::DoNotOptimize(model->output().data());
  }
}

std::vector<fs::path> default_models() {
  std::vector<fs::path> files;
  const fs::path oracle = fs::path(ELVAN_TEST_DATA) / "inference" / "oracle";
  for (const char* name : {"net_answer_row", "net_header"}) files.push_back(oracle / (std::string(name) + ".tflite"));
  for (const char* name : {"model_localisation", "model_Entete_place", "model_ID_2", "model_ABO",
                           "model_8_rep_double", "model_type_rep_2"}) {
    const fs::path p = fs::path(ELVAN_SOURCE_DIR) / "share" / (std::string(name) + ".tflite");
    if (fs::exists(p)) files.push_back(p);
  }
  return files;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  if (files.empty()) files = default_models();
  for (const auto& f : files) {
    const std::string name = f.stem().string();
    benchmark::RegisterBenchmark(("load/" + name).c_str(), bench_load, f)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("invoke/" + name).c_str(), bench_invoke, f)->Unit(benchmark::kMicrosecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

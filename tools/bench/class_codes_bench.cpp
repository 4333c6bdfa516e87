// Time to load the codes of a class file of N students (N = 30 to 300 000).
//   class_codes_bench [benchmark flags]
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "classes/class_file.h"

namespace fs = std::filesystem;

namespace {

void bench_load_codes(benchmark::State& state) {
  // N is part of the folder name, so runs of different sizes don't share a class file.
  const fs::path dir = fs::temp_directory_path() / ("class_codes_bench_" + std::to_string(state.range(0)));
  fs::create_directories(dir);
  std::vector<std::string> names;
  for (long i = 1; i <= state.range(0); ++i) names.push_back("ELEVE Numero " + std::to_string(i));
  const fs::path file = dir / "classe.csv";
  if (!elvan::classes::write_class_file(file, names)) {
    state.SkipWithError("cannot write the class file");
    return;
  }
  // Only the loop body is timed, which leaves out building the names and writing the file.
  for (auto _ : state) {
    auto codes = elvan::classes::load_codes(file);
    // Keeps the compiler from discarding the otherwise unused result.
    benchmark::DoNotOptimize(codes);
  }
  state.SetComplexityN(state.range(0));
  fs::remove_all(dir);
}

}  // namespace

// Complexity() fits a growth curve to the four sizes, using the N each run gave to SetComplexityN.
BENCHMARK(bench_load_codes)->Arg(30)->Arg(4000)->Arg(40000)->Arg(300000)->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_MAIN();

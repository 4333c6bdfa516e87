// inference_run [--threads N] [--repeat N] [--batch N] MODEL [INPUT [OUTPUT]]
//
// Runs a model file with our runtime. INPUT and OUTPUT are raw little-endian
// float32 files (the input defaults to grey level 128 everywhere). With
// --repeat, times set-input + invoke + reading the output N times after one
// warm-up and prints "load_ms", then the median and least time of invoke
// alone ("invoke_us_*") and of set-input + invoke + copy of the output
// ("run_us_*"), so that tools/bench/compare_inference times both
// interpreters the same way. With --batch N, each invocation runs N copies
// of the input at once, "invoke_us_per_input" gives the median per input, and
// OUTPUT holds the first copy's output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "inference/model.h"

using elvan::inference::Model;
using elvan::inference::Options;
using Clock = std::chrono::steady_clock;

namespace {

int usage() {
  std::cerr << "usage: inference_run [--threads N] [--repeat N] [--batch N] MODEL [INPUT [OUTPUT]]\n";
  return 2;
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int repeat = 0, batch = 1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--threads" || a == "--repeat" || a == "--batch") && i + 1 < argc) {
      const int v = std::atoi(argv[++i]);
      if (v < (a == "--repeat" ? 0 : 1)) return usage();
      (a == "--threads" ? options.threads : a == "--batch" ? batch : repeat) = v;
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      files.push_back(a);
    }
  }
  if (files.empty() || files.size() > 3) return usage();

  const auto t0 = Clock::now();
  auto model = Model::load(files[0], options);
  const auto t1 = Clock::now();
  if (!model) {
    std::cerr << model.error().message() << "\n";
    return 1;
  }
  std::vector<float> input(model->input_size(), 128.0f);
  if (files.size() > 1) {
    std::ifstream in(files[1], std::ios::binary);
    std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.eof() && !in) {
      std::cerr << files[1] << ": cannot read\n";
      return 1;
    }
    if (bytes.size() != input.size() * sizeof(float)) {
      std::cerr << files[1] << ": " << bytes.size() << " bytes, the model takes " << input.size() * sizeof(float)
                << "\n";
      return 1;
    }
    std::memcpy(input.data(), bytes.data(), bytes.size());
  }
  const std::size_t one_output = model->output_size();
  if (batch > 1) {
    if (auto s = model->set_batch(static_cast<std::size_t>(batch)); !s) {
      std::cerr << s.error().message() << "\n";
      return 1;
    }
    std::vector<float> copies;
    for (int b = 0; b < batch; ++b) copies.insert(copies.end(), input.begin(), input.end());
    input = std::move(copies);
  }
  std::vector<float> output(model->output_size());
  Clock::duration invoke_time{};
  auto once = [&]() -> bool {
    if (auto s = model->set_input(input, model->input_shape()); !s) {
      std::cerr << s.error().message() << "\n";
      return false;
    }
    const auto start = Clock::now();
    if (auto s = model->invoke(); !s) {
      std::cerr << s.error().message() << "\n";
      return false;
    }
    invoke_time = Clock::now() - start;
    const auto out = model->output();
    std::copy(out.begin(), out.end(), output.begin());
    return true;
  };
  if (!once()) return 1;

  if (repeat > 0) {
    std::vector<double> runs, invokes;
    for (int r = 0; r < repeat; ++r) {
      const auto s = Clock::now();
      if (!once()) return 1;
      runs.push_back(micros(Clock::now() - s));
      invokes.push_back(micros(invoke_time));
    }
    std::sort(runs.begin(), runs.end());
    std::sort(invokes.begin(), invokes.end());
    std::printf("load_ms %.3f\ninvoke_us_median %.3f\ninvoke_us_min %.3f\nrun_us_median %.3f\nrun_us_min %.3f\n",
                micros(t1 - t0) / 1000.0, invokes[invokes.size() / 2], invokes.front(), runs[runs.size() / 2],
                runs.front());
    std::printf("invoke_us_per_input %.3f\n", invokes[invokes.size() / 2] / batch);
  }
  if (files.size() > 2) {
    std::ofstream out(files[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(one_output * 4));
    if (!out) {
      std::cerr << files[2] << ": cannot write\n";
      return 1;
    }
  }
  return 0;
}

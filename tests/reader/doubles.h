#pragma once
// Test doubles of the networks: outputs computed from the input patch by a
// script, and the record of every input seen.
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "reader/network.h"
#include "run/run_state.h"

namespace elvan::reader::testing {

class ScriptedNetwork final : public Network {
 public:
  using Script = std::function<std::vector<float>(std::span<const float>)>;
  ScriptedNetwork(int rows, int cols, Script script) : rows_(rows), cols_(cols), script_(std::move(script)) {}
  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  std::span<const float> run(std::span<const float> input) override {
    inputs.emplace_back(input.begin(), input.end());
    out_ = script_(input);
    return out_;
  }
  std::vector<std::vector<float>> inputs;

 private:
  int rows_, cols_;
  Script script_;
  std::vector<float> out_;
};

inline std::unique_ptr<ScriptedNetwork> constant(int rows, int cols, std::vector<float> out) {
  return std::make_unique<ScriptedNetwork>(rows, cols, [out](std::span<const float>) { return out; });
}

// Networks that see nothing: no candidate, header at cell 0, code 0, subject A, no tick.
// Localisation outputs that put one candidate per row, in every pass, at
// sheet (360, y): cell column 6, with the pass offsets taken back.
inline std::vector<float> rows_at(std::span<const double> ys, int pass) {
  const double ox[] = {0, -0.5, -0.5, 0, 0}, oy[] = {0.5, 0.5, 0, 0.75, 0};
  std::vector<float> out(828, 0.f);
  for (double y : ys) {
    const double cy = y / 30;
    const int row = static_cast<int>(cy);
    const int k = 6 * 23 + row;
    out[3 * k] = static_cast<float>(-ox[pass]);
    out[3 * k + 1] = static_cast<float>(cy - row - oy[pass]);
    out[3 * k + 2] = 1.0f;
  }
  return out;
}

inline Networks blank_networks() {
  Networks n;
  n.localisation = constant(640, 240, std::vector<float>(828, 0.f));
  n.entete = constant(250, 480, std::vector<float>(624, 0.f));
  n.id = constant(60, 220, std::vector<float>(100, 0.f));
  n.abo = constant(60, 110, {1.f, 0.f, 0.f});
  n.ticks = constant(45, 150, std::vector<float>(8, 0.f));
  n.type = constant(45, 150, {1.f, 0.f});
  return n;
}

inline run::Answer answer(std::initializer_list<int> boxes, int type = 0) {
  run::Answer a;
  for (int b : boxes) a.ticks[b - 1] = 1;
  a.type = type;
  return a;
}

inline grading::QuestionRecord record(std::vector<common::Number> points, int type,
                                      common::Number total = 1, std::optional<common::Number> maximum = {}) {
  grading::QuestionRecord r;
  for (size_t i = 0; i < points.size() && i < 8; ++i) r.points[i] = points[i];
  r.type = type;
  r.total = total;
  r.maximum = maximum ? *maximum : r.points_sum();
  return r;
}

}  // namespace elvan::reader::testing

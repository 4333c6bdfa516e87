#pragma once
// A real SheetReader over scripted networks and place service: every call
// reads two rows with box 1 ticked, and the student code, subject and
// service reply that the script gives for that call.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "places/wire.h"
#include "reader/doubles.h"
#include "reader/reader.h"
#include "run/run_state.h"

namespace elvan::run::testing {

using reader::testing::ScriptedNetwork;

// What the service and the header networks see on one call of lance_reseau.
struct Read {
  int code = 1;
  int subject = 0;  // 0 A, 1 B, 2 neither
  enum Reply { Rows, Empty, Unreachable } reply = Rows;
};

// Two rows a page, each with box 1 ticked.
inline std::vector<float> rows_at(int pass) {
  static const double ys[] = {105.0, 165.0};
  return reader::testing::rows_at(ys, pass);
}

struct Script {
  std::vector<Read> reads;  // by call; calls beyond the list read as Read{}
  size_t calls = 0;
  Read current;
  int loc = 0;

  std::unique_ptr<reader::SheetReader> reader(std::vector<reader::Message>& messages, reader::ReaderHooks hooks = {}) {
    reader::Networks n = reader::testing::blank_networks();
    n.localisation = std::make_unique<ScriptedNetwork>(640, 240, [this](std::span<const float>) {
      return rows_at(loc++ % 5);
    });
    n.id = std::make_unique<ScriptedNetwork>(60, 220, [this](std::span<const float>) {
      std::vector<float> out(100, 0.f);
      out[current.code] = 1;
      return out;
    });
    n.abo = std::make_unique<ScriptedNetwork>(60, 110, [this](std::span<const float>) {
      std::vector<float> out(3, 0.f);
      out[current.subject] = 1;
      return out;
    });
    n.ticks = reader::testing::constant(45, 150, {0.9f, 0.1f, 0, 0, 0, 0, 0, 0});
    hooks.message = [&messages](const reader::Message& m) { messages.push_back(m); };
    auto service = [this](const std::vector<reader::Candidate>&) -> std::optional<std::vector<reader::Place>> {
      current = calls < reads.size() ? reads[calls] : Read{};
      ++calls;
      if (current.reply == Read::Unreachable) return std::nullopt;
      return places::parse_reply(current.reply == Read::Empty ? "[]" : "[[360, 105, 0.9], [360, 165, 0.9]]");
    };
    auto r = std::make_unique<reader::SheetReader>(std::move(n), service, hooks);
    r->set_noise_seed(5);
    return r;
  }
};

inline RunState class_state(int pages) {
  RunState st;
  st.v = pages;
  st.nq = std::to_string(2 * pages);
  st.recentrage_3 = 0;
  for (int i = 0; i < 2 * pages; ++i) {
    st.tab_reps_points.push_back(reader::testing::record({1, 0, 0, 0, 0, 0, 0, 0}, 0));
    st.tab_reps_points_2.push_back(reader::testing::record({0, 1, 0, 0, 0, 0, 0, 0}, 0));
  }
  st.codes["0"] = "Erreur";
  st.codes["1"] = "DUPONT Jean";
  st.codes["2"] = "MARTIN Léa";
  st.codes["3"] = "PETIT Noé";
  st.classe_choisie = 1;
  return st;
}

}  // namespace elvan::run::testing

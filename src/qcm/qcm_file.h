#pragma once
// The questions of the QCM editor and the ".qcm" file that keeps them.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/number_text.h"
#include "common/status.h"

namespace elvan::qcm {

using common::Number;

struct Question {
  std::string enonce;
  std::vector<std::string> reponses;  // distinct texts, in the order recorded
  std::vector<std::string> bonnes;    // the right ones, each also in reponses
  Number points_total = 0;
  // Points of each right answer, keyed by its text, in the order recorded.
  std::vector<std::pair<std::string, Number>> points_reponse;
  bool ouverte = false;
  std::optional<std::string> image;         // path of an illustration
  std::optional<long long> competence = 0;  // empty only when a file had none

  bool is_right(const std::string& answer) const;
  // The points recorded for an answer, nullopt when it has none.
  std::optional<Number> points_of(const std::string& answer) const;

  // "Recording an answer row": the trimmed text is appended when new; a
  // right one gets the row's points, a wrong one loses its mark and points.
  // An empty text records nothing.
  void record_answer(const std::string& typed, bool right, const Number& points);
  // The editor's answer row `row` (0-based) shows answer `row`: a changed text
  // replaces that answer instead of adding a second one beside it (a typo
  // fixed would otherwise be printed twice), an emptied row removes it.
  // True when the answers changed places, so that the rows must be shown again.
  bool record_row(size_t row, const std::string& typed, bool right, const Number& points);

  friend bool operator==(const Question&, const Question&) = default;
};

// The eight keys in their order; missing keys take the defaults, except
// "competence", which becomes the empty value.
nlohmann::ordered_json question_to_json(const Question& q);
// Throws std::runtime_error naming the field it could not read.
Question question_from_json(const nlohmann::ordered_json& j);

struct QcmFile {
  std::string titre;
  int bareme = 0;
  std::vector<std::string> criteres;  // entry 0 is the empty text
  std::vector<Question> questions;
  friend bool operator==(const QcmFile&, const QcmFile&) = default;
};

// UTF-8 JSON indented by 4, non-ASCII written as itself.
std::string qcm_to_json(const QcmFile& file);

struct QcmLoad {
  std::optional<QcmFile> file;
  std::string error;  // French, names the part that could not be read
};
// A damaged or foreign file gives no file at all and the reason.
QcmLoad qcm_from_json(const std::string& text);

common::Status save_qcm_file(const std::filesystem::path& path, const QcmFile& file);
QcmLoad load_qcm_file(const std::filesystem::path& path);

// The editor's competency list: "" first, then field 2 of each non-empty row
// of the competency file.
std::vector<std::string> editor_competencies(const std::filesystem::path& competency_file);

}  // namespace elvan::qcm

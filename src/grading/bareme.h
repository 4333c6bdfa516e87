#pragma once
// Operations on the barèmes of subjects A and B, and the barème files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "grading/question_record.h"

namespace elvan::grading {

// remplir_quest_B: B takes A's records, value for value.
void remplir_quest_B(const Bareme& a, Bareme& b);

// choix_type_bareme: type t in every record; question maximum = answer-point
// sum (1 when 0) for types 0 and 1, 1 for types 2 to 4. B is changed at A's
// positions only.
void choix_type_bareme(Bareme& a, Bareme& b, int t);

// Type shown by the "Barème" list after a load: that of A's first record.
int stored_type(const Bareme& a);

// Saving needs both barèmes to hold one record per question.
bool same_question_count(const Bareme& a, const Bareme& b, int questions);
inline constexpr std::string_view kUnequalTitle = "ATTENTION ! !";
inline constexpr std::string_view kUnequalText =
    "Les deux barèmes n'ont pas le même nombre de questions.\nLe barème n'a pas été sauvegardé.";

// ".bar" appended unless the name ends with exactly that (Devoir.BAR -> Devoir.BAR.bar).
std::filesystem::path bareme_file_target(const std::filesystem::path& chosen);

// The three items of a barème file.
struct BaremeFile {
  Bareme a;
  Bareme b;
  long long pages = 1;
  friend bool operator==(const BaremeFile&, const BaremeFile&) = default;
};

// JSON that keeps 2.0 and 2 apart. Reading accepts only the exact shape
// written here, with at least one question and numbers within 1e9, so a
// foreign or damaged file gives nullopt and loading it changes nothing.
std::string bareme_to_json(const BaremeFile& file);
std::optional<BaremeFile> bareme_from_json(std::string_view text);

// Every number finite and within what a file may hold.
bool bareme_in_range(const Bareme& b);
inline constexpr std::string_view kOutOfRangeText =
    "Le barème contient une valeur trop grande ou non numérique.\nLe barème n'a pas été sauvegardé.";

// Fails with the message to show ("Impossible d'écrire le fichier …"); the
// old file, if any, is then left as it was.
common::Status save_bareme_file(const std::filesystem::path& path, const BaremeFile& file);
std::optional<BaremeFile> load_bareme_file(const std::filesystem::path& path);

}  // namespace elvan::grading

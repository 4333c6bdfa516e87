#pragma once
// The competency file: line k is "k-;name" (CR LF, code page, nothing quoted).
// Competency k is the k-th line; 0 is none.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/working_folder.h"

namespace elvan::classes {

// The file in the working folder. It is written as "criteres.csv" and read
// as "Criteres.csv" by some windows: on a case-sensitive file system the
// existing file is found whatever its case.
std::filesystem::path competency_file_path(const common::WorkingFolder& folder);

// The competency window's reading: each line stripped, lines without ";"
// and empty ones skipped, the second ";" part stripped of blanks. A missing
// file is an empty list.
std::vector<std::string> charger_criteres(const std::filesystem::path& path);

// Line k + "-;" + name k for every name, replacing the file.
common::Status sauvegarder_criteres(const std::filesystem::path& path,
                                    const std::vector<std::string>& names);

// What the report windows and editors read: CSV rows split at ";", field 1
// as the label prefix ("1-") and field 2 as the name.
struct Competency {
  std::string prefix;
  std::string name;
  std::string label() const { return prefix + name; }  // "1-Lire un graphique"
};
// With skip_empty_rows false an empty row stays in place as an empty
// competency, so that numbers still follow the lines of the file.
std::vector<Competency> read_competencies(const std::filesystem::path& path,
                                          bool skip_empty_rows);

// Operations of the window's working list. The selection is a row index.
// Adds the trimmed name before the selected row, or at the end; false (and no
// change) for a name of blanks only.
bool ajouter_element(std::vector<std::string>& list, std::optional<size_t> selection,
                     const std::string& typed);
bool supprimer_element(std::vector<std::string>& list, size_t selection);
// The moved row's new index, or nullopt when nothing moved.
std::optional<size_t> monter_element(std::vector<std::string>& list, size_t selection);
std::optional<size_t> descendre_element(std::vector<std::string>& list, size_t selection);

}  // namespace elvan::classes

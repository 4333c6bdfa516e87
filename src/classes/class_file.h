#pragma once
// Class files: one ";" file per class in "Classes", a row per student (name,
// code). Every read and write goes through the program's one code page, so a
// name has one spelling wherever it is read.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace elvan::classes {

using NameCode = std::pair<std::string, std::string>;

// What a selected class gives the correction run: the ordered (name, code)
// pairs, starting with ("Erreur", "0"), and the code -> name lookup built from
// them alone.
struct ClassCodes {
  std::vector<NameCode> codes_eleves;
  std::vector<NameCode> codes;  // (code, name), in code order
};

inline constexpr std::string_view kUnknownStudent = "Erreur";

// The tables after a selection whose file is not read yet.
ClassCodes codes_without_class();

// Codes of a class file: code = field 2, or the row's position when the row
// has one field. Empty rows are skipped. nullopt when the file cannot be read.
std::optional<ClassCodes> load_codes(const std::filesystem::path& path);

// The names of the students whose code is not their row's position (1, 2, 3...
// as the class manager writes them). The sheet reader takes a code beyond the
// class size for an unknown student, so such a hand-made file would leave
// those copies unidentified.
std::vector<std::string> codes_out_of_place(const ClassCodes& codes);

// Field 1 of every non-empty row, in file order.
std::optional<std::vector<std::string>> read_class_names(const std::filesystem::path& path);

// The text of the class manager's box split into names: empty lines skipped,
// every other line kept exactly as typed. The check stops at the first bad
// name with the warning text the manager shows.
struct NameList {
  std::vector<std::string> names;
  std::string warning;  // empty when every name is good
  bool ok() const { return warning.empty(); }
};
NameList check_class_names(std::string_view text);

// The name as a quoted literal with escapes for control and non-ASCII
// characters, so that the warning shows where an invisible character hides.
std::string escaped_name(std::string_view utf8_name);

// The chosen save name with ".csv" appended unless it already ends so.
std::filesystem::path class_file_target(const std::filesystem::path& chosen);

// A class name becomes part of other file names (reports, result folders):
// it must be a plain file name, and not a hidden one.
bool is_valid_class_name(std::string_view name);

// Rows (name, 1), (name, 2), ... written atomically in the code page.
common::Status write_class_file(const std::filesystem::path& path,
                                const std::vector<std::string>& names);

// The lines of the student list window: "1 - DUPONT Jean".
std::vector<std::string> student_list_lines(const std::vector<std::string>& names);

}  // namespace elvan::classes

/*
 * Reads, edits and writes the numbered list of competencies. charger_criteres loads the bare names
 * into a vector, the four list operations change that vector in memory, and sauvegarder_criteres
 * writes it back with every line renumbered. read_competencies reads the same rows as CSV and
 * keeps the number prefix for labels. The list operations check the selection themselves, and
 * report whether anything changed.
 */
#include "classes/competency_file.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "common/csv.h"

namespace elvan::classes {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string strip(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string lower_ascii(std::string s) {
  // tolower is undefined for negative values other than EOF, hence the cast for bytes of 128 and
  // above.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::filesystem::path competency_file_path(const common::WorkingFolder& folder) {
  const auto wanted = folder.path(common::paths::kCompetencyFile);
  std::error_code ec;
  if (std::filesystem::exists(wanted, ec)) return wanted;
  const std::string key = lower_ascii(std::string(common::paths::kCompetencyFile));
  // Opening the folder with ec does not throw: a folder that cannot be opened gives no entries,
  // and the wanted path is returned as it is.
  for (const auto& entry : std::filesystem::directory_iterator(folder.root(), ec)) {
    if (entry.is_regular_file(ec) && lower_ascii(entry.path().filename().string()) == key)
      return entry.path();
  }
  return wanted;
}

std::vector<std::string> charger_criteres(const std::filesystem::path& path) {
  std::vector<std::string> names;
  const auto bytes = common::read_file(path);
  if (!bytes) return names;
  const std::string text = common::decode_text_file(*bytes);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Stripping also removes the CR left in front of each line feed.
    const std::string line = strip(std::string_view(text).substr(start, end - start));
    start = end + 1;
    const size_t first = line.find(';');
    if (line.empty() || first == std::string::npos) continue;
    const size_t second = line.find(';', first + 1);
    // The name runs from the first ";" to the second or to the end of the line: "2-;Lire;x" gives
    // "Lire". A line "2-;" adds an empty name, so the names after it keep their positions.
    names.push_back(strip(std::string_view(line).substr(
        first + 1, second == std::string::npos ? std::string::npos : second - first - 1)));
  }
  return names;
}

common::Status sauvegarder_criteres(const std::filesystem::path& path,
                                    const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += std::to_string(i + 1) + "-;" + names[i] + "\r\n";
  // The whole text is encoded before the file is touched, so a character missing from the code
  // page leaves the existing file as it was.
  const auto bytes = common::encode(text);
  if (!bytes)
    return common::Status::failure(
        common::unrepresentable_message(common::first_unrepresentable(text)));
  return common::write_file_atomically(path, *bytes);
}

std::vector<Competency> read_competencies(const std::filesystem::path& path,
                                          bool skip_empty_rows) {
  std::vector<Competency> list;
  const auto table = common::read_csv_file(path);
  if (!table) return list;
  for (const auto& row : *table) {
    if (row.empty() && skip_empty_rows) continue;
    Competency c;
    if (!row.empty()) c.prefix = row[0];
    // A row with a single field keeps an empty name.
    if (row.size() > 1) c.name = row[1];
    list.push_back(std::move(c));
  }
  return list;
}

bool ajouter_element(std::vector<std::string>& list, std::optional<size_t> selection,
                     const std::string& typed) {
  std::string name = strip(typed);
  if (name.empty()) return false;
  // A selection beyond the end counts as no selection, so the name is appended.
  const size_t at = selection && *selection < list.size() ? *selection : list.size();
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(name));
  return true;
}

bool supprimer_element(std::vector<std::string>& list, size_t selection) {
  if (selection >= list.size()) return false;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(selection));
  return true;
}

std::optional<size_t> monter_element(std::vector<std::string>& list, size_t selection) {
  if (selection == 0 || selection >= list.size()) return std::nullopt;
  std::swap(list[selection], list[selection - 1]);
  // The new index lets the caller keep the moved row selected.
  return selection - 1;
}

std::optional<size_t> descendre_element(std::vector<std::string>& list, size_t selection) {
  // Adding 1 to the selection avoids size() - 1, which would wrap around on an empty list.
  if (selection + 1 >= list.size()) return std::nullopt;
  std::swap(list[selection], list[selection + 1]);
  return selection + 1;
}

}  // namespace elvan::classes

/*
 * Turns class files into student names and codes, and typed lists back into class files. One
 * reading path keeps the names alone for editing; the other builds the ordered (name, code) list,
 * then derives the code lookup from it. A typed list is split and checked before it is written,
 * and its codes are renumbered from 1. The functions share no state: a failed read comes back as
 * nullopt, a refused list carries its warning text.
 */
#include "classes/class_file.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string_view>
#include <unordered_map>

#include "common/codepage.h"
#include "common/csv.h"
#include "common/text.h"

namespace elvan::classes {

namespace {

// Decodes one UTF-8 sequence; malformed bytes stand for themselves.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  // A byte that cannot start a sequence, or a sequence cut off by the end of the text, is returned
  // as a single byte. i still moves by one, so a caller's loop always ends.
  if (len == 0 || i + len > s.size()) {
    ++i;
    return b0;
  }
  // The first byte gives its low bits and each following byte adds six: C3 A9 gives 3, then 3 << 6
  // | 0x29 = 0xE9.
  char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return b0;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return cp;
}

bool has_control_character(std::string_view name) {
  // Without the cast, the bytes of an accented letter would be negative where char is signed and
  // would count as control characters.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32) return true;
  return false;
}

}  // namespace

ClassCodes codes_without_class() {
  ClassCodes c;
  c.codes_eleves.emplace_back(std::string(kUnknownStudent), "0");
  c.codes.emplace_back("0", std::string(kUnknownStudent));
  return c;
}

std::optional<ClassCodes> load_codes(const std::filesystem::path& path) {
  auto table = common::read_csv_file(path);
  if (!table) return std::nullopt;
  ClassCodes c;
  c.codes_eleves.emplace_back(std::string(kUnknownStudent), "0");
  size_t position = 0;
  for (const auto& row : *table) {
    if (row.empty()) continue;
    // Empty rows do not count: a one-field row after one student and an empty row gets code "2".
    ++position;
    c.codes_eleves.emplace_back(row[0], row.size() > 1 ? row[1] : std::to_string(position));
  }
  // The lookup holds exactly these pairs; a code repeated by a hand-edited
  // file keeps its first place and its last name, as a mapping would.
  std::unordered_map<std::string_view, size_t> place;
  // place holds views of the strings inside codes_eleves, so that list must be complete before
  // this point and stay unchanged while the lookup is built.
  place.reserve(c.codes_eleves.size());
  c.codes.reserve(c.codes_eleves.size());
  for (const auto& [name, code] : c.codes_eleves) {
    const auto [at, added] = place.try_emplace(code, c.codes.size());
    if (added)
      c.codes.emplace_back(code, name);
    else
      c.codes[at->second].second = name;
  }
  return c;
}

std::vector<std::string> codes_out_of_place(const ClassCodes& codes) {
  std::vector<std::string> names;
  // Entry 0 is the unknown student, so entry k is the k-th non-empty row. Codes are compared as
  // text: "01" in the first row is out of place.
  for (size_t k = 1; k < codes.codes_eleves.size(); ++k)
    if (codes.codes_eleves[k].second != std::to_string(k)) names.push_back(codes.codes_eleves[k].first);
  return names;
}

std::optional<std::vector<std::string>> read_class_names(const std::filesystem::path& path) {
  auto table = common::read_csv_file(path);
  if (!table) return std::nullopt;
  std::vector<std::string> names;
  for (const auto& row : *table)
    if (!row.empty()) names.push_back(row[0]);
  return names;
}

std::string escaped_name(std::string_view name) {
  const bool single = name.find('\'') != std::string_view::npos;
  const bool dbl = name.find('"') != std::string_view::npos;
  // Double quotes serve only when the name has an apostrophe and no double quote; with both kinds,
  // the literal is single-quoted and its apostrophes are escaped.
  const char quote = single && !dbl ? '"' : '\'';
  std::string out(1, quote);
  for (size_t i = 0; i < name.size();) {
    const char32_t cp = next_code_point(name, i);
    char buf[16];
    if (cp == '\\') {
      out += "\\\\";
    } else if (cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += quote;
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp >= 32 && cp <= 126) {
      out += static_cast<char>(cp);
    } else {
      // The shortest form that fits is used: U+00E9 takes two hex digits, U+2019 four. The longest
      // form needs 11 bytes with its terminator, which buf holds.
      if (cp < 0x100)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      else if (cp < 0x10000)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += quote;
  return out;
}

NameList check_class_names(std::string_view text) {
  NameList list;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty()) list.names.push_back(std::move(line));
    // After the last line this passes the size and ends the loop. Empty text is one empty line, so
    // it gives no names and no warning.
    start = end + 1;
  }
  std::set<std::string> seen;
  for (const auto& name : list.names) {
    if (has_control_character(name)) {
      list.warning = "Le nom " + name + " contient un caractère non valide.\n\n" + escaped_name(name);
      return list;
    }
    if (!seen.insert(name).second) {
      list.warning = "Le nom " + name +
                     " est présent plusieurs fois.\nVeuillez modifier la liste d'élèves.\n";
      return list;
    }
    // Refused here rather than lost: the file is written in the code page.
    const std::string missing = common::first_unrepresentable(name);
    if (!missing.empty()) {
      list.warning = "Le nom " + name + " ne peut pas être enregistré.\n" +
                     common::unrepresentable_message(missing);
      return list;
    }
  }
  return list;
}

std::filesystem::path class_file_target(const std::filesystem::path& chosen) {
  const std::string text = chosen.string();
  // The comparison respects case: "3A.CSV" becomes "3A.CSV.csv".
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".csv") == 0) return chosen;
  return std::filesystem::path(text + ".csv");
}

// A name that safe_file_name would alter is refused, not silently changed.
bool is_valid_class_name(std::string_view name) {
  // A leading dot hides the file: ".csv" was written and never listed again.
  return !name.empty() && name.front() != '.' && common::safe_file_name(name) == name;
}

common::Status write_class_file(const std::filesystem::path& path,
                                const std::vector<std::string>& names) {
  common::CsvTable rows;
  rows.reserve(names.size());
  // Codes come from the position alone, so inserting a name shifts the code of every name after
  // it.
  for (size_t i = 0; i < names.size(); ++i) rows.push_back({names[i], std::to_string(i + 1)});
  return common::write_csv_file(path, rows);
}

std::vector<std::string> student_list_lines(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < names.size(); ++i) lines.push_back(std::to_string(i + 1) + " - " + names[i]);
  return lines;
}

}  // namespace elvan::classes

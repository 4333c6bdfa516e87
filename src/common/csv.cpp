/*
 * Reads and writes tables of delimited text with quoted fields. Reading decodes the bytes to UTF-8
 * first and parses afterwards; writing formats the rows, encodes them, and only then touches the
 * file. A character the page cannot hold therefore stops a write or an append before anything
 * changes on disk. Fields are quoted on output so that parse_csv gives back the same rows.
 */
#include "common/csv.h"

#include "common/atomic_file.h"

namespace elvan::common {

// Working byte by byte is sound for an ASCII delimiter, because no byte of a multi-byte UTF-8
// character is below 0x80.
CsvTable parse_csv(std::string_view text, char delim) {
  CsvTable rows;
  CsvRow row;
  std::string field;
  bool in_quotes = false;
  bool field_started = false;  // anything seen on this line
  size_t i = 0;
  auto end_row = [&] {
    if (field_started) {
      row.push_back(std::move(field));
      rows.push_back(std::move(row));
    } else {
      // A blank line becomes a row with no fields, while a line holding only "" becomes a row with
      // one empty field.
      rows.emplace_back();
    }
    row.clear();
    field.clear();
    field_started = false;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (in_quotes) {
      if (c == '"') {
        // A doubled quote inside quotes stands for one: "a""b" reads as a"b.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          i += 2;
          continue;
        }
        in_quotes = false;
      } else {
        field.push_back(c);
      }
      ++i;
      continue;
    }
    // A quote opens a quoted field only at its start; in 5" it is kept as an ordinary character.
    if (c == '"' && field.empty()) {
      in_quotes = true;
      field_started = true;
    } else if (c == delim) {
      row.push_back(std::move(field));
      field.clear();
      // Ensures that a line ending in a delimiter keeps its last, empty field: "a;" with ';' gives
      // two fields.
      field_started = true;
    } else if (c == '\r' || c == '\n') {
      end_row();
      // Steps over the '\n' of a "\r\n" pair, which would otherwise add an empty row.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      field.push_back(c);
      field_started = true;
    }
    ++i;
  }
  // Keeps a last line that has no line end; a text that does end with one gains no extra row.
  if (field_started || in_quotes) end_row();
  return rows;
}

std::string format_csv_row(const CsvRow& row, char delim) {
  std::string out;
  // A lone empty field is quoted, so that it reads back as one field and not
  // as an empty line.
  if (row.size() == 1 && row[0].empty()) return "\"\"\r\n";
  for (size_t k = 0; k < row.size(); ++k) {
    if (k) out.push_back(delim);
    const std::string& f = row[k];
    if (f.find_first_of(std::string{delim, '"', '\r', '\n'}) == std::string::npos) {
      out += f;
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out += "\r\n";
  return out;
}

std::string format_csv(const CsvTable& rows, char delim) {
  std::string out;
  for (const auto& r : rows) out += format_csv_row(r, delim);
  return out;
}

std::optional<CsvTable> read_csv_file(const std::filesystem::path& path, CodePage page,
                                      char delim) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  // An empty file gives an empty table, not nullopt, which is kept for a file that cannot be read.
  return parse_csv(decode_text_file(*bytes, page), delim);
}

std::string unrepresentable_message(const std::string& character) {
  return "Le caractère « " + character +
         " » ne peut pas être enregistré dans les fichiers d'Elvan. Remplacez-le, puis recommencez.";
}

namespace {
Status encoded(const CsvTable& rows, CodePage page, char delim, std::string& out) {
  const std::string text = format_csv(rows, delim);
  auto bytes = encode(text, page);
  if (!bytes) return Status::failure(unrepresentable_message(first_unrepresentable(text, page)));
  // out is set only on success, so callers must check the status before using it.
  out = std::move(*bytes);
  return Status::success();
}
}  // namespace

Status write_csv_file(const std::filesystem::path& path, const CsvTable& rows, CodePage page,
                      char delim) {
  std::string bytes;
  if (auto s = encoded(rows, page, delim, bytes); !s) return s;
  return write_file_atomically(path, bytes);
}

Status append_csv_rows(const std::filesystem::path& path, const CsvTable& rows, CodePage page,
                       char delim) {
  std::string bytes;
  if (auto s = encoded(rows, page, delim, bytes); !s) return s;
  // A last line without its line end (a file saved by another program) must
  // not take the first new row into it.
  if (const auto old = read_file(path); old && !old->empty() && old->back() != '\n' && old->back() != '\r')
    bytes.insert(0, "\r\n");
  return append_file_atomically(path, bytes);
}

}  // namespace elvan::common

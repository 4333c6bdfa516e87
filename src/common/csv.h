#pragma once
// The one CSV dialect of the program: delimiter ";", a field quoted with '"'
// only when it holds the delimiter, a quote or a line break, lines ending in
// CR LF, bytes in the system code page.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/codepage.h"
#include "common/status.h"

namespace elvan::common {

using CsvRow = std::vector<std::string>;
using CsvTable = std::vector<CsvRow>;

// An empty line is an empty row (no field), as spreadsheet exports have them;
// callers that skip empty lines test row.empty().
CsvTable parse_csv(std::string_view text, char delimiter = ';');
std::string format_csv(const CsvTable& rows, char delimiter = ';');
std::string format_csv_row(const CsvRow& row, char delimiter = ';');

// nullopt when the file cannot be opened.
std::optional<CsvTable> read_csv_file(const std::filesystem::path& path,
                                      CodePage page = system_code_page(), char delimiter = ';');
// Refuses (with a message naming the character) text that the code page cannot hold.
Status write_csv_file(const std::filesystem::path& path, const CsvTable& rows,
                      CodePage page = system_code_page(), char delimiter = ';');
Status append_csv_rows(const std::filesystem::path& path, const CsvTable& rows,
                       CodePage page = system_code_page(), char delimiter = ';');

// Text that the code page cannot hold, as the message a window shows.
std::string unrepresentable_message(const std::string& character);

}  // namespace elvan::common

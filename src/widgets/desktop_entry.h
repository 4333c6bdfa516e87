#pragma once
// Desktop applications (freedesktop ".desktop" entries), for the chooser that
// the document opener shows when no application is associated with a file.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace elvan::widgets {

struct DesktopEntry {
  std::string name;
  std::string exec;
  std::vector<std::string> mime_types;
};

// The [Desktop Entry] group of a file; nullopt for hidden entries, entries
// that are not applications, or that have no Exec line.
std::optional<DesktopEntry> parse_desktop_entry(std::string_view text);

// The program and its arguments for opening one file: field codes %f %F %u %U
// become the file, %% a percent sign, the others vanish; without a file code
// the file is added at the end. Never goes through a shell.
std::vector<std::string> exec_arguments(std::string_view exec, const std::string& file);

}  // namespace elvan::widgets

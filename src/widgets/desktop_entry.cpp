/*
 * Reads desktop entry files and turns their Exec lines into argument lists. The parser goes line
 * by line and keeps a few keys of the main group, giving up at once on an entry marked as hidden.
 * The argument builder first splits the command into words and only then replaces the field codes,
 * so a path with spaces stays one argument.
 */
#include "widgets/desktop_entry.h"

#include <sstream>

namespace elvan::widgets {

std::optional<DesktopEntry> parse_desktop_entry(std::string_view text) {
  DesktopEntry e;
  bool in_group = false;
  bool application = false;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    // Files with CRLF line ends leave a carriage return here, which would make the group header
    // and values such as "true" fail to compare equal.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header switches reading off, so a Name or Exec in a later group cannot
      // overwrite the main one.
      in_group = line == "[Desktop Entry]";
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    std::string value = line.substr(eq + 1);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    if (key == "Type") application = value == "Application";
    else if (key == "Name") e.name = value;
    else if (key == "Exec") e.exec = value;
    else if ((key == "NoDisplay" || key == "Hidden") && value == "true") return std::nullopt;
    else if (key == "MimeType") {
      std::string item;
      // Empty items are dropped: "text/plain;;image/png;" gives two types.
      for (char c : value) {
        if (c == ';') {
          if (!item.empty()) e.mime_types.push_back(item);
          item.clear();
        } else {
          item.push_back(c);
        }
      }
      if (!item.empty()) e.mime_types.push_back(item);
    }
  }
  if (!application || e.exec.empty() || e.name.empty()) return std::nullopt;
  return e;
}

std::vector<std::string> exec_arguments(std::string_view exec, const std::string& file) {
  // Split into words, honouring double quotes and backslash escapes inside them.
  std::vector<std::string> words;
  std::string word;
  bool have_word = false, quoted = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (quoted) {
      if (c == '\\' && i + 1 < exec.size()) {
        // The character after a backslash is taken literally, so an escaped quote does not end the
        // quoted part.
        word.push_back(exec[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        word.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
      have_word = true;
    } else if (c == ' ' || c == '\t') {
      if (have_word) words.push_back(word);
      word.clear();
      have_word = false;
    } else {
      word.push_back(c);
      have_word = true;
    }
  }
  if (have_word) words.push_back(word);

  std::vector<std::string> args;
  bool file_used = false;
  for (const std::string& w : words) {
    if (w == "%f" || w == "%F" || w == "%u" || w == "%U") {
      args.push_back(file);
      file_used = true;
      continue;
    }
    std::string out;
    for (size_t i = 0; i < w.size(); ++i) {
      // A "%" that ends the word has no code after it and is copied as it is.
      if (w[i] == '%' && i + 1 < w.size()) {
        const char code = w[++i];
        if (code == '%') out.push_back('%');
        else if (code == 'f' || code == 'F' || code == 'u' || code == 'U') {
          out += file;
          file_used = true;
        }
        // other field codes (%i, %c, %k...) vanish
      } else {
        out.push_back(w[i]);
      }
    }
    // A word made only of a vanishing code disappears: "viewer %i %f" gives the program and the
    // file, without an empty argument between them.
    if (!out.empty()) args.push_back(out);
  }
  // An empty command stays empty rather than becoming the file itself, which would then stand in
  // the program's place.
  if (!file_used && !args.empty()) args.push_back(file);
  return args;
}

}  // namespace elvan::widgets

#pragma once
// Standard output of a shell command, for tests that check produced files
// with independent readers (poppler, LibreOffice, Python).
#include <cstdio>
#include <filesystem>
#include <string>

namespace elvan_test {

inline std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// A path in single quotes for the shell (test paths hold no quote).
inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace elvan_test

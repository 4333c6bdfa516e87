#pragma once
// Files read back by Python's own csv and json modules, a reader that shares
// no code with ours: the tools venv when it is built, the system python3 otherwise.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace elvan_test {

inline std::string python() {
  const std::string venv = std::string(ELVAN_SOURCE_DIR) + "/build/venv/bin/python";
  return std::ifstream(venv).good() ? venv : "python3";
}

// Runs the script with the file as sys.argv[1]; its standard output (UTF-8).
inline std::string run_python(const std::string& script, const std::filesystem::path& file) {
  const std::string cmd = python() + " -c \"" + script + "\" '" + file.string() + "'";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

}  // namespace elvan_test

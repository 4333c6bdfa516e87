/*
 * Checks small text helpers on fixed inputs: padded indexes, day-first dates and names made fit
 * for files.
 */
#include "common/text.h"

#include <gtest/gtest.h>

using namespace elvan::common;

TEST(Text, IndexNames) {
  const std::pair<long long, const char*> cases[] = {
      {0, "00"}, {9, "09"}, {10, "10"}, {99, "99"}, {100, "100"}, {123, "123"}};
  for (auto [i, name] : cases) EXPECT_EQ(index_name(i), name);
}

TEST(Text, DateTime) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so these values mean January 2026.
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 8;
  t.tm_min = 3;
  t.tm_sec = 9;
  EXPECT_EQ(date_time_text(t), "05/01/2026 08:03:09");
  EXPECT_EQ(date_time_text(std::chrono::system_clock::now()).size(), 19u);
}

TEST(Text, SafeFileNames) {
  // Separators become "_" one for one, trailing dots and spaces are cut, and a name with nothing
  // left becomes "_".
  const std::pair<const char*, const char*> cases[] = {
      {"Dupont Jean", "Dupont Jean"},
      {"Zoé N'Diaye", "Zoé N'Diaye"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {"..", "_"},
      {"", "_"},
      {"nom. ", "nom"},
      {"tab\there", "tab_here"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(safe_file_name(in), out) << in;
}

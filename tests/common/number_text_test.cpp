/*
 * Checks the conversion of numbers to decimal text and back, and the rounding of doubles. The text
 * of a double has a point, no exponent and enough digits to read back as the same value, while a
 * whole number has no point. Number remembers which kind it holds, so the point in the text
 * decides what comes back.
 */
#include "common/number_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace elvan::common;

TEST(NumberText, DecimalsAndWholeNumbers) {
  EXPECT_EQ(decimal_text(2.0), "2.0");
  EXPECT_EQ(decimal_text(0.5), "0.5");
  EXPECT_EQ(decimal_text(12.25), "12.25");
  // The sum is not the double nearest to 0.3, so the shorter "0.3" would read back as another
  // value.
  EXPECT_EQ(decimal_text(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(decimal_text(-3.0), "-3.0");
  EXPECT_EQ(whole_text(12), "12");
  EXPECT_EQ(whole_text(999), "999");
  EXPECT_EQ(Number(2).text(), "2");
  EXPECT_EQ(Number(2.0).text(), "2.0");
  EXPECT_FALSE(Number(2) == Number(2.0));
}

TEST(NumberText, DecimalsNeverUseAnExponent) {
  struct Case {
    double value;
    std::string text;
  };
  // For 5e-324 the digit 5 stands at decimal place 324, after 323 zeros. Negative zero equals
  // zero, so only its text can show that the sign is kept.
  const Case cases[] = {
      {100000.0, "100000.0"},
      {0.0001, "0.0001"},
      {0.1, "0.1"},
      {-0.1, "-0.1"},
      {1e22, "10000000000000000000000.0"},
      {-1e22, "-10000000000000000000000.0"},
      {123456789012345680.0, "123456789012345680.0"},
      {1e300, "1" + std::string(300, '0') + ".0"},
      {5e-324, "0." + std::string(323, '0') + "5"},
      {-5e-324, "-0." + std::string(323, '0') + "5"},
      {2.2250738585072014e-308, "0." + std::string(307, '0') + "22250738585072014"},
      {-0.0, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(decimal_text(c.value), c.text) << c.value;

  // Every text reads back to the same value, without an exponent, down to the
  // extremes of the range.
  const double values[] = {std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                           std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                           1.7e-300, 6.02214076e23, 12.25, 0.30000000000000004, 1e16, 1e15 + 0.5};
  for (double v : values) {
    const std::string text = decimal_text(v);
    EXPECT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    ASSERT_NE(text.find('.'), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    // This also depends on the point: without it a whole Number would come back, which differs
    // from Number(v).
    EXPECT_EQ(parse_number(text), Number(v)) << text;
  }
  EXPECT_EQ(decimal_text(std::numeric_limits<double>::max()).size(), 311u);  // 309 digits and ".0"
}

TEST(NumberText, Rounding) {
  struct Case {
    double value;
    int decimals;
    double expected;
  };
  // In doubles 0.35 * 10 gives exactly 3.5, which would round to 0.4, while the value held is just
  // under 0.35 and gives 0.3.
  const Case cases[] = {
      {12.25, 1, 12.2},   // exact half: to even
      {12.35, 1, 12.3},   // held as 12.3499...
      {0.35, 1, 0.3},     // held as 0.34999...: not multiplied by ten first
      {0.25, 1, 0.2},
      {0.75, 1, 0.8},
      {2.675, 2, 2.67},   // held as 2.67499...
      {13.333333, 2, 13.33},
      {-1.25, 1, -1.2},
      {10.0, 1, 10.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(round_decimals(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
}

TEST(NumberText, Parsing) {
  EXPECT_EQ(parse_number("12"), Number(12));
  EXPECT_EQ(parse_number(" 2.0 "), Number(2.0));
  EXPECT_EQ(parse_number("0,5"), Number(0.5));
  EXPECT_EQ(parse_number("-3"), Number(-3));
  // "nan" and "inf" have to be refused explicitly if strtod is used, since it accepts both.
  for (const char* bad : {"", "abc", "1.2.3", "12a", "nan", "inf", "--1"})
    EXPECT_FALSE(parse_number(bad)) << bad;
}

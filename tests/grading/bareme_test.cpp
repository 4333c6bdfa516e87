/*
 * Checks grading scales made of question records, from changes in memory to the JSON file. Two
 * scales, A and B, are changed together by type, copied from one to the other and saved with a
 * page number. Loading refuses text that is malformed, of another format or version, or out of
 * range; saving applies a range check too and then keeps the old file. Whole and decimal numbers
 * stay distinct throughout, so Number(2) and Number(2.0) are not interchangeable in the expected
 * values.
 */
#include "grading/bareme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>

#include "common/atomic_file.h"
#include "test_support/temp_dir.h"

using namespace elvan::grading;
using elvan::common::Number;

namespace {

// The parameters are not in file order: a stored record has the eight points, then competence,
// maximum, type and total.
QuestionRecord record(std::array<Number, 8> points, Number maximum, Number total, int type = 1,
                      long long competence = 0) {
  QuestionRecord r;
  r.points = points;
  r.maximum = maximum;
  r.total = total;
  r.type = type;
  r.competence = competence;
  return r;
}

// The first record's points add up to its maximum, 2.0 + 0.5 = 2.5, and the third's to 2.0. The
// second uses whole zeros, has no points and a total of 1, which covers the empty question and the
// whole kind of number.
Bareme sample() {
  return {record({2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.5}, 2.5, 3.0, 1, 2),
          record({0, 0, 0, 0, 0, 0, 0, 0}, 0, 1, 1, 0),
          record({0.0, 1.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0}, 2.0, 2.0, 1, 1)};
}

}  // namespace

TEST(Bareme, FieldsByPosition) {
  const QuestionRecord r = record({1.0, 2.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, 3.0, 4.0, 2, 7);
  // Positions count from 1, so field(2) is points[1]; the last valid position is 12.
  EXPECT_EQ(r.field(2), Number(2.0));
  EXPECT_EQ(r.field(9), Number(7));
  EXPECT_EQ(r.field(10), Number(3.0));
  EXPECT_EQ(r.field(11), Number(2));
  EXPECT_EQ(r.field(12), Number(4.0));
  EXPECT_THROW(r.field(13), std::out_of_range);
  const QuestionRecord fresh = QuestionRecord::fresh();
  EXPECT_EQ(fresh.maximum, Number(0));
  EXPECT_EQ(fresh.total, Number(1));
}

TEST(Bareme, TypeChangeToTwoThenOne) {
  Bareme a = sample(), b = sample();
  // B's points now add up to 4.5 against A's 2.5, so a maximum taken from the wrong scale would
  // show.
  b[0].points[0] = 4.0;
  choix_type_bareme(a, b, 2);
  for (const Bareme* bar : {&a, &b})
    for (const auto& r : *bar) {
      EXPECT_EQ(r.type, 2);
      EXPECT_EQ(r.maximum, Number(1));
    }
  EXPECT_EQ(a[0].points, sample()[0].points);
  EXPECT_EQ(a[0].total, sample()[0].total);

  // Type 2 overwrote each maximum with 1, so going back to type 1 has to work it out again from
  // the points.
  choix_type_bareme(a, b, 1);
  EXPECT_EQ(a[0].maximum, Number(2.5));
  EXPECT_EQ(b[0].maximum, Number(4.5));  // each barème from its own points
  EXPECT_EQ(a[1].maximum, Number(1));    // no points: 1
  EXPECT_EQ(a[2].maximum, Number(2.0));
  EXPECT_EQ(a[1].type, 1);
}

TEST(Bareme, TypeChangeTouchesBOnlyAtAsPositions) {
  Bareme a = sample(), b = sample();
  b.push_back(sample()[0]);
  a.resize(1);
  // A has one record and B four, so only b[0] has a partner and changes.
  choix_type_bareme(a, b, 3);
  EXPECT_EQ(b[0].type, 3);
  EXPECT_EQ(b[1].type, 1);
  EXPECT_EQ(b[3].type, 1);
}

TEST(Bareme, CopyAIntoBThenSaveCheck) {
  Bareme a(8, QuestionRecord::fresh()), b;
  EXPECT_FALSE(same_question_count(a, b, 8));
  remplir_quest_B(a, b);
  EXPECT_TRUE(same_question_count(a, b, 8));
  // The two scales agree with each other at 8, but both must also match the expected count.
  EXPECT_FALSE(same_question_count(a, b, 9));
  a[0].points[0] = 1.0;  // B is a copy, not a view
  EXPECT_EQ(b[0].points[0], Number(0));
}

TEST(Bareme, FileTarget) {
  EXPECT_EQ(bareme_file_target("Baremes/Devoir"), "Baremes/Devoir.bar");
  EXPECT_EQ(bareme_file_target("Baremes/Devoir.bar"), "Baremes/Devoir.bar");
  // The extension is compared with its case, so ".BAR" does not count as present.
  EXPECT_EQ(bareme_file_target("Baremes/Devoir.BAR"), "Baremes/Devoir.BAR.bar");
}

TEST(Bareme, FileKeepsKindsOfNumbers) {
  TempDir dir;
  // A has three records and B one: the file does not need equal lengths.
  const BaremeFile saved{sample(), {sample()[2]}, 2};
  const auto path = dir.path() / "Devoir.bar";
  ASSERT_TRUE(save_bareme_file(path, saved));
  const auto loaded = load_bareme_file(path);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, saved);
  EXPECT_TRUE(loaded->a[1].points[0].is_whole());
  EXPECT_FALSE(loaded->a[0].points[0].is_whole());
  const std::string text = *elvan::common::read_file(path);
  // The decimal has to be written as "2.0", since a plain "2" would load as a whole number.
  EXPECT_NE(text.find("2.0"), std::string::npos) << text;
}

TEST(Bareme, CorruptOrForeignFilesAreRefused) {
  const std::string good = bareme_to_json({sample(), sample(), 1});
  ASSERT_TRUE(bareme_from_json(good));
  // EXPECT is used because ASSERT returns without a value, which a lambda that returns a string
  // cannot do. If the text is not found, replace throws on the npos position.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  // The cases with a record break one rule each: eleven fields instead of twelve, type 5, a
  // competence of 0.5, and a point given as a string.
  const std::string cases[] = {
      "",
      "not json",
      good.substr(0, good.size() / 2),
      "[[], [], 1]",
      "{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[], []]}",
      "{\"format\": \"other\", \"version\": 1, \"bareme\": [[], [], 1]}",
      "{\"format\": \"elvan-bareme\", \"version\": 2, \"bareme\": [[], [], 1]}",
      "{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[], [], 1.0]}",
      "{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[], [], 100]}",
      "{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[[0,0,0,0,0,0,0,0,0,0,0]], [], 1]}",
      "{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[[0,0,0,0,0,0,0,0,0,0,5,1]], [], 1]}",
      "{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[[0,0,0,0,0,0,0,0,0.5,0,0,1]], [], 1]}",
      "{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[[\"0\",0,0,0,0,0,0,0,0,0,0,1]], [], 1]}",
      replaced("\"version\": 1", "\"version\": \"1\""),
  };
  for (const auto& text : cases) EXPECT_FALSE(bareme_from_json(text)) << text;

  TempDir dir;
  const auto path = dir.path() / "foreign.bar";
  // The unnamed stream closes at the end of the statement, so the bytes are in the file before it
  // is loaded.
  std::ofstream(path, std::ios::binary) << "\x80\x04\x95 pickled data";
  EXPECT_FALSE(load_bareme_file(path));
  EXPECT_FALSE(load_bareme_file(dir.path() / "missing.bar"));
}

// A file written by an earlier build keeps loading the same way.
TEST(Bareme, StoredFixtureLoads) {
  const auto file = load_bareme_file(std::filesystem::path(ELVAN_TEST_DATA) / "grading" / "Devoir.bar");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->pages, 2);
  ASSERT_EQ(file->a.size(), 2u);
  ASSERT_EQ(file->b.size(), 2u);
  EXPECT_EQ(file->a[0].points[1], Number(2.0));
  EXPECT_EQ(file->b[0].points[2], Number(2.0));
  EXPECT_EQ(file->a[0].competence, 3);
  EXPECT_EQ(stored_type(file->a), 1);
  EXPECT_EQ(file->a[1].maximum, Number(1));
  EXPECT_EQ(file->a[1].total, Number(4.5));
  // Writing the loaded file out and reading it again must lose nothing.
  EXPECT_EQ(bareme_from_json(bareme_to_json(*file)), file);
}

// Damaged copies of a good file: byte flips, cuts and deep nesting are
// refused or read as a well-formed barème, never a crash.
TEST(Bareme, MutatedFilesNeverCrash) {
  const std::string good = bareme_to_json({sample(), sample(), 2});
  // The fixed seed repeats the same damage on each run. Plain remainders are used and not a
  // standard distribution, whose results may differ between libraries.
  std::mt19937 random(20261220);
  int refused = 0;
  for (int i = 0; i < 2000; ++i) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        case 0: text[at] = static_cast<char>(random() % 256); break;
        case 1: text.erase(at, 1 + random() % 8); break;
        // The 11 must match the number of characters in the literal before it.
        default: text.insert(at, 1, "[]{},:.-0e\""[random() % 11]); break;
      }
      // An erase can remove all the text, and the next edit would then take a remainder by zero.
      if (text.empty()) text = "x";
    }
    const auto file = bareme_from_json(text);
    if (!file) {
      ++refused;
      continue;
    }
    for (const auto* b : {&file->a, &file->b})
      for (const auto& r : *b) EXPECT_TRUE(r.type >= 0 && r.type <= 4);
    // Whatever the loader accepts must also pass the writer and come back equal.
    EXPECT_EQ(bareme_from_json(bareme_to_json(*file)), file);
  }
  // More than half must be refused, so a loader that lets nearly everything through fails here.
  EXPECT_GT(refused, 1000);
  // A recursive parser without a depth limit could run out of stack on this nesting.
  EXPECT_FALSE(bareme_from_json(std::string(200000, '[') + std::string(200000, ']')));
}

// Values no barème holds: an integer near 2^63 overflowed the point sum of
// the type change, an infinite maximum was written as null. Such files are
// refused whole, as damaged ones are, and are never written.
TEST(Bareme, OutOfRangeValuesAreNeitherLoadedNorSaved) {
  const std::string good = bareme_to_json({sample(), sample(), 1});
  // The head opens A's list and the tail closes it, then adds an empty B and page number 1.
  const std::string head = "{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[";
  const std::string tail = "], [], 1]}";
  // A good record in the same frame loads, so the refusals below come from the records themselves.
  ASSERT_TRUE(bareme_from_json(head + "[1,0,0,0,0,0,0,0,0,1,1,1]" + tail));
  // 2^62 + 2^62 is 2^63, one more than the largest long long. The third value, 2^64 - 1, does not
  // fit a signed integer at all.
  const char* bad_records[] = {
      "[4611686018427387904,4611686018427387904,0,0,0,0,0,0,0,1,1,1]",  // 2^62 twice
      "[9223372036854775807,1,0,0,0,0,0,0,0,1,1,1]",
      "[18446744073709551615,0,0,0,0,0,0,0,0,1,1,1]",
      "[1e300,0,0,0,0,0,0,0,0,1,1,1]",
      "[0,0,0,0,0,0,0,0,0,1e300,1,1.0]",
      "[0,0,0,0,0,0,0,0,9223372036854775807,1,1,1]",
      "[0,0,0,0,0,0,0,0,0,1,1,-2000000000]",
  };
  for (const char* r : bad_records) EXPECT_FALSE(bareme_from_json(head + r + tail)) << r;
  // No question at all: "Enregistrer" on an empty grid wrote such files.
  EXPECT_FALSE(bareme_from_json("{\"format\": \"elvan-bareme\", \"version\": 1, \"bareme\": [[], [], 1]}"));

  TempDir dir;
  const auto path = dir.path() / "Devoir.bar";
  ASSERT_TRUE(save_bareme_file(path, {sample(), sample(), 1}));
  // The last two values are finite and easily stored, but still lie outside the accepted range.
  for (const Number bad : {Number(std::numeric_limits<double>::infinity()), Number(std::nan("")),
                           Number(1LL << 62), Number(2e9)}) {
    Bareme a = sample();
    // One bad field in one record is enough to refuse the whole save.
    a[1].maximum = bad;
    const auto saved = save_bareme_file(path, {a, sample(), 1});
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.message, kOutOfRangeText);
    EXPECT_EQ(*elvan::common::read_file(path), good);  // the old file stays
  }
}

TEST(Bareme, PointSumNeverOverflows) {
  QuestionRecord r;
  r.points[0] = Number(std::numeric_limits<long long>::max());
  r.points[1] = Number(std::numeric_limits<long long>::max());
  // Twice 2^63 - 1 does not fit a long long, so the sum changes to a decimal and gives up
  // exactness instead of wrapping.
  const Number sum = r.points_sum();
  EXPECT_FALSE(sum.is_whole());
  EXPECT_DOUBLE_EQ(sum.as_double(), 2.0 * static_cast<double>(std::numeric_limits<long long>::max()));
  r.points[1] = Number(-1LL);
  // With -1 as the second point the result fits, so the sum stays whole and exact at 2^63 - 2.
  EXPECT_EQ(r.points_sum(), Number(std::numeric_limits<long long>::max() - 1));
}

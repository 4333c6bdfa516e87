#include "grading/bareme_entry.h"

#include <gtest/gtest.h>

using namespace elvan::grading;
using elvan::common::Number;

namespace {
EntryRow row(std::initializer_list<const char*> cells) {
  EntryRow r;
  r.fill("0");
  size_t k = 0;
  for (const char* c : cells) r[k++] = c;
  return r;
}
}  // namespace

TEST(BaremeEntry, FreshGridShowsZeros) {
  const Bareme working = working_copy({}, 8);
  ASSERT_EQ(working.size(), 8u);
  for (const auto& cells : entry_cells(working))
    for (const auto& cell : cells) EXPECT_EQ(cell, "0");
  // A barème of another length is not reused.
  EXPECT_EQ(working_copy(Bareme(3), 8), working);
}

TEST(BaremeEntry, CellsShowThePlainForm) {
  QuestionRecord r;
  r.points[0] = 2.0;
  r.points[1] = 1.5;
  r.competence = 3;
  r.maximum = 3.5;
  r.total = 5.0;
  const auto cells = entry_cells({r});
  EXPECT_EQ(cells[0][0], "2.0");
  EXPECT_EQ(cells[0][1], "1.5");
  EXPECT_EQ(cells[0][2], "0");
  EXPECT_EQ(cells[0][8], "3");
  EXPECT_EQ(cells[0][9], "3.5");  // the maximum, not the total
}

TEST(BaremeEntry, PerKeyValidation) {
  for (const char* ok : {"", "2", "2.", "2.5", ".5", "-1", "+3", "1e3", "0012"})
    EXPECT_TRUE(valider_nombre(ok)) << ok;
  for (const char* bad : {"-", ".", "+", "2.5.", "a", "2,5", "1e", " 2", "inf", "nan", "--1"})
    EXPECT_FALSE(valider_nombre(bad)) << bad;
}

TEST(BaremeEntry, SavedRecordsByType) {
  struct Case {
    int type;
    EntryRow cells;
    Number maximum;
    Number total;
    long long competence;
  };
  const Case cases[] = {
      {1, row({"2", "0", "0", "1", "0", "0", "0", "0", "0", "5"}), 3.0, 5.0, 0},
      {1, row({"", "", "", "", "", "", "", "", "2.7", "4"}), 4.0, 4.0, 2},
      {0, row({"0", "0", "1.5", "0", "0", "0", "0", "0", "1", "2"}), 1.5, 2.0, 1},
      {3, row({"1", "0", "0", "0", "0", "0", "0", "0", "0", "4"}), 1, 4.0, 0},
      {2, row({"1", "1", "0", "0", "0", "0", "0", "0", "0", "2"}), 1, 2.0, 0},
      {4, row({"1", "1", "0", "0", "0", "0", "0", "0", "0", "4"}), 4.0, 4.0, 0},
  };
  for (const auto& c : cases) {
    const auto out = records_from_cells({c.cells}, c.type);
    ASSERT_TRUE(out.records) << c.type << " " << out.text;
    const QuestionRecord& r = out.records->front();
    EXPECT_EQ(r.maximum, c.maximum) << c.type;
    EXPECT_EQ(r.total, c.total) << c.type;
    EXPECT_EQ(r.competence, c.competence) << c.type;
    EXPECT_EQ(r.type, c.type);
    EXPECT_FALSE(r.points[0].is_whole());  // cells are read as decimals
  }
  // Type 3 shows the maximum 1 in "Total" when the window reopens.
  const auto reopened = entry_cells(*records_from_cells({cases[3].cells}, 3).records);
  EXPECT_EQ(reopened[0][9], "1");
}

TEST(BaremeEntry, RefusedSaves) {
  const auto two_right = records_from_cells(
      {row({}), row({"1", "0", "1", "0", "0", "0", "0", "0", "0", "1"})}, 0);
  EXPECT_FALSE(two_right.records);
  EXPECT_EQ(two_right.title, "ATTENTION ! !");
  EXPECT_EQ(two_right.text,
            "Vous avez choisi un barème à réponse unique.\nIl ne peut pas y avoir plusieurs "
            "réponses possibles.");
  EXPECT_TRUE(records_from_cells({row({"1", "0", "1"})}, 1).records);

  const auto not_number = records_from_cells({row({"-"})}, 1);
  EXPECT_FALSE(not_number.records);
  EXPECT_EQ(not_number.title, "Erreur");
  EXPECT_EQ(not_number.text, "Certaines valeurs ne sont pas numériques.");
}

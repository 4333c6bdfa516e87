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
  for (const char* ok : {"", "2", "2.", "2.5", ".5", "-1", "2,5", "-0,25", "0012", "999999.999999"})
    EXPECT_TRUE(valider_nombre(ok)) << ok;
  for (const char* bad : {"-", ".", "+", "+3", "2.5.", "2,5,", "a", "1e3", "1E3", "1e", " 2", "inf", "nan",
                          "--1", "1000000", "0.1234567", "99999999999999999999", "1e308"})
    EXPECT_FALSE(valider_nombre(bad)) << bad;
}

// Keystroke by keystroke, a teacher's typing gives the number typed or a
// refusal the window shows, never another number.
TEST(BaremeEntry, KeystrokesKeepTheTypedNumber) {
  struct Case {
    const char* text;  // the cell's text after the key
    int cursor;
    CellInput state;
    const char* shown;
    int shown_cursor;
  };
  const Case cases[] = {
      {"1,", 2, CellInput::Number, "1.", 2},      // the comma is the point of the files
      {"1,5", 3, CellInput::Number, "1.5", 3},
      {".", 1, CellInput::Number, "0.", 2},       // ".5" is 0.5
      {",", 1, CellInput::Number, "0.", 2},
      {"-", 1, CellInput::Started, "-", 1},       // "-1" can be typed
      {"-,", 2, CellInput::Number, "-0.", 3},
      {".5", 0, CellInput::Number, "0.5", 0},     // typed in front of "5"
      {"1e", 2, CellInput::Refused, "1e", 2},
      {"1,5,", 4, CellInput::Refused, "1,5,", 4},
      {"9999999", 7, CellInput::Refused, "9999999", 7},
      {"+", 1, CellInput::Refused, "+", 1},
  };
  for (const auto& c : cases) {
    const CellKey key = cell_keystroke(c.text, c.cursor);
    EXPECT_EQ(key.state, c.state) << c.text;
    if (key.state != CellInput::Refused) {
      EXPECT_EQ(key.text, c.shown) << c.text;
      EXPECT_EQ(key.cursor, c.shown_cursor) << c.text;
    }
  }
  // Typed one key at a time, refused keys dropped: "1,5" is 1.5, ".5" is 0.5.
  auto type = [](const std::string& keys) {
    std::string cell;
    for (char k : keys) {
      const CellKey key = cell_keystroke(cell + k, static_cast<int>(cell.size()) + 1);
      if (key.state != CellInput::Refused) cell = key.text;
    }
    return cell;
  };
  EXPECT_EQ(type("1,5"), "1.5");
  EXPECT_EQ(type(".5"), "0.5");
  EXPECT_EQ(type("-1,25"), "-1.25");
  EXPECT_EQ(type("99999999999999999999"), "999999");
  const auto saved = records_from_cells({row({"1,5", "0.5", "-,5"})}, 1);
  ASSERT_TRUE(saved.records);
  EXPECT_EQ(saved.records->front().points[0], Number(1.5));
  EXPECT_EQ(saved.records->front().points[2], Number(-0.5));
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

  // A cell left at "-", or one that no keystroke could have made: two
  // "1e308" cells gave an infinite maximum, written to the file as null.
  for (const EntryRow& bad : {row({"-"}), row({"1e308", "1e308"}), row({"0", "1e3"})}) {
    const auto not_number = records_from_cells({bad}, 1);
    EXPECT_FALSE(not_number.records) << bad[0];
    EXPECT_EQ(not_number.title, "Erreur");
    EXPECT_EQ(not_number.text, "Certaines valeurs ne sont pas numériques.");
  }
}

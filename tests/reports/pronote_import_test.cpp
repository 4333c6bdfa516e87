/*
 * Runs class mark exports through the Pronote import and compares the grid it leaves, cell by
 * cell, with tables of expected marks. grid() builds a fresh grid for each case, because
 * integre_pronote edits the grid in place; its result carries the warning, the detail text and
 * what was not imported. import_precheck looks at the grid alone and comes before the import.
 * marks() then flattens the grid for comparison.
 */
#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "reports/pronote_import.h"

namespace elvan::reports {
namespace {

// The order matters: export lines are matched to students by position, and each expected column
// lists its marks in this order.
const std::vector<std::string> kClass = {"DUPONT Jean", "MARTIN Léa", "NGUYEN Chloé"};

// Columns on 20; every cell starts as "old" so that a test
// sees which cells the import touched.
ManualGrid grid(size_t columns = 2) {
  ManualGrid g = new_grid(kClass);
  for (size_t i = 0; i < columns; ++i) {
    EXPECT_TRUE(ajout_critere(g, 1, "1", "20"));
    g.columns.back().marks.assign(kClass.size(), "old");
  }
  return g;
}

// An unreadable file records a failure and yields "", so the calling test goes on with empty
// bytes.
std::string fixture(const char* name) {
  const auto bytes = common::read_file(std::filesystem::path(ELVAN_TEST_DATA) / "reports/pronote" / name);
  EXPECT_TRUE(bytes) << name;
  return bytes.value_or("");
}

using Marks = std::vector<std::vector<std::string>>;  // per column
// Outer index is the column, inner the student, so expected values are transposed from the file's
// lines: "DUPONT Jean;;20;10" supplies the first entry of both columns.
Marks marks(const ManualGrid& g) {
  Marks m;
  for (const auto& c : g.columns) m.push_back(c.marks);
  return m;
}

TEST(PronoteImport, RealExportsInBothCodePages) {
  struct Case {
    const char* file;
    Marks expected;
    // One entry per absence code, whose cell becomes empty. An empty cell may have no entry: in
    // the second file MARTIN Léa's second one is not listed.
    std::vector<std::string> not_imported;
  } cases[] = {
      // cp1252, ";", decimal commas, absence codes, a blank line at the end.
      {"cp1252_semicolon.csv",
       {{"12.5", "20", ""}, {"", "", "19.5"}},
       {"DUPONT Jean, critère 2 : Abs", "MARTIN Léa, critère 2 : Disp", "NGUYEN Chloé, critère 1 : N.Not"}},
      // UTF-8 with a byte-order mark, ",", decimal commas in quotes.
      {"utf8_bom_comma.csv", {{"12.5", "20.0", "0.5"}, {"", "", "4"}}, {"DUPONT Jean, critère 2 : Abs"}},
  };
  for (const Case& c : cases) {
    ManualGrid g = grid();
    ASSERT_EQ(import_precheck(g), "");
    const PronoteImport r = integre_pronote(g, fixture(c.file));
    EXPECT_EQ(r.warning, "") << c.file;
    // Counts students, not marks: in the first file each student has one empty cell and still
    // counts.
    EXPECT_EQ(r.students_filled, 3u) << c.file;
    EXPECT_EQ(marks(g), c.expected) << c.file;
    EXPECT_EQ(r.not_imported, c.not_imported) << c.file;
  }
  // More marks per line than columns: the first K are imported.
  ManualGrid one = grid(1);
  EXPECT_EQ(integre_pronote(one, fixture("cp1252_semicolon.csv")).warning, "");
  EXPECT_EQ(marks(one), (Marks{{"12.5", "20", ""}}));
}

// Lines are applied one by one and a stop undoes nothing. A wrong name or too few fields leaves
// that line's cells untouched, while a mark above the maximum keeps the marks before it on the
// line and empties its own cell: "20;20,5" gives "20" and "".
TEST(PronoteImport, StopsKeepWhatCameBefore) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t columns;
    std::string warning;
    // All cells stay "old" when the bytes are refused as a whole, as with "12,5,14", which could
    // be 12.5 and 14 or three marks.
    Marks expected;
  } cases[] = {
      {"a header line", fixture("header_line.csv"), 2, std::string(pronote_text::kNames),
       {{"old", "old", "old"}, {"old", "old", "old"}}},
      {"students in another order", "DUPONT Jean;x;1;2\r\nNGUYEN Chloé;x;3;4\r\n", 2,
       std::string(pronote_text::kNames), {{"1", "old", "old"}, {"2", "old", "old"}}},
      {"more lines than students", "DUPONT Jean;;1;1\nMARTIN Léa;;2;2\nNGUYEN Chloé;;3;3\nDUPONT Jean;;4;4\n", 2,
       std::string(pronote_text::kNames), {{"1", "2", "3"}, {"1", "2", "3"}}},
      {"an empty line inside", "DUPONT Jean;;1;1\n\nNGUYEN Chloé;;3;3\n", 2, std::string(pronote_text::kNames),
       {{"1", "old", "old"}, {"1", "old", "old"}}},
      {"too few fields", "DUPONT Jean;;1;1\nMARTIN Léa;;2\n", 2, std::string(pronote_text::kFieldCount),
       {{"1", "old", "old"}, {"1", "old", "old"}}},
      {"equal to the maximum is kept, 0.5 above stops", "DUPONT Jean;;20;10\nMARTIN Léa;;20;20,5\n", 2,
       std::string(pronote_text::kAboveMaximum), {{"20", "20", "old"}, {"10", "", "old"}}},
      {"fewer lines than students", "DUPONT Jean;;7;3\n", 2, "", {{"7", "old", "old"}, {"3", "old", "old"}}},
      {"UTF-16", fixture("utf16.csv"), 2, std::string(pronote_text::kUtf16),
       {{"old", "old", "old"}, {"old", "old", "old"}}},
      {"tabs", fixture("tabs.csv"), 2, std::string(pronote_text::kNoDelimiter),
       {{"old", "old", "old"}, {"old", "old", "old"}}},
      {"empty file", "", 2, std::string(pronote_text::kEmpty), {{"old", "old", "old"}, {"old", "old", "old"}}},
      {"\",\" with an unquoted decimal comma", "DUPONT Jean,3A,12,5,14\nMARTIN Léa,3A,20,3\n", 2,
       std::string(pronote_text::kCommaAmbiguous), {{"old", "old", "old"}, {"old", "old", "old"}}},
      {"names with blanks around", " DUPONT Jean ;;5;5\n", 2, "", {{"5", "old", "old"}, {"5", "old", "old"}}},
  };
  for (const Case& c : cases) {
    ManualGrid g = grid(c.columns);
    const PronoteImport r = integre_pronote(g, c.bytes);
    EXPECT_EQ(r.warning, c.warning) << c.what;
    EXPECT_EQ(marks(g), c.expected) << c.what;
  }
}

TEST(PronoteImport, AStopSaysWhere) {
  struct Case {
    std::string bytes, detail;
  } cases[] = {
      {"Élève;Classe;1;2\n", "Ligne 1 : « Élève » au lieu de « DUPONT Jean »."},
      {"DUPONT Jean;;1;1\nMARTIN Léa;;2\n", "Ligne 2 (MARTIN Léa) : 3 colonnes, il en faut 4 (nom, classe, puis une note par critère)."},
      {"DUPONT Jean;;1;25\n", "Ligne 1 (DUPONT Jean), critère 2 : 25 pour un maximum de 20."},
  };
  for (const Case& c : cases) {
    // Two columns, hence the 4 fields required in the second message: name, class and two marks.
    ManualGrid g = grid();
    EXPECT_EQ(integre_pronote(g, c.bytes).detail, c.detail);
  }
}

TEST(PronoteImport, ColumnsAreCheckedBeforeTheFileIsChosen) {
  ManualGrid none = new_grid(kClass);
  EXPECT_EQ(import_precheck(none), pronote_text::kNoColumn);
  struct Case {
    int field;  // 0 competency, 1 coefficient, 2 maximum
    std::string warning;
  } cases[] = {{0, "Le critère de l'entrée 1 n'est pas un nombre."},
               {1, "Le coefficient de l'entrée 1 n'est pas un nombre."},
               {2, "Le maximum de l'entrée 1 n'est pas un nombre."}};
  for (const Case& c : cases) {
    ManualGrid g = grid();
    // The order must follow the numbering of Case::field. The second column is altered, yet the
    // warnings say "entrée 1": they count from 0, whereas the import's details count critères from
    // 1.
    std::string* cells[] = {&g.columns[1].competency, &g.columns[1].coefficient, &g.columns[1].maximum};
    *cells[c.field] = "?";
    EXPECT_EQ(import_precheck(g), c.warning);
  }
}

TEST(PronoteImport, CodePagesAndDelimiters) {
  // The literals are split before "a" because a hex escape would otherwise take it as another
  // digit.
  EXPECT_EQ(decode_export("\xEF\xBB\xBF" "L\xC3\xA9" "a"), "L\xC3\xA9" "a");
  EXPECT_EQ(decode_export("L\xE9" "a"), "L\xC3\xA9" "a");  // cp1252
  EXPECT_EQ(decode_export("\x80"), "\xE2\x82\xAC");           // the euro sign of cp1252
  EXPECT_EQ(export_delimiter("a;b,5;c"), ';');
  // A semicolon inside quotes does not count as a delimiter.
  EXPECT_EQ(export_delimiter("a,\"b;5\",c"), ',');
  EXPECT_EQ(export_delimiter("a\tb"), 0);
}

}  // namespace
}  // namespace elvan::reports

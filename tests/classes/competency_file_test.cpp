/*
 * Checks how criterion names travel to and from a CSV file through two readers with different
 * rules, and how a list of names is edited in memory. The file tests put single-byte accented text
 * (é is 0xE9) in a temporary folder and compare it with the UTF-8 names read back. The list tests
 * change a vector in place and check both the result of the call and the new order.
 */
#include "classes/competency_file.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "test_support/temp_dir.h"

using namespace elvan::classes;
using Names = std::vector<std::string>;

TEST(CompetencyFile, WindowReadingRules) {
  TempDir dir;
  const auto path = dir.path() / "criteres.csv";
  // Lines that are empty, blank or without a ";" give no name. The number before the first ";" is
  // ignored, spaces around the name are cut, and a second ";" ends it, so "3-;Lire; un graphique"
  // gives "Lire".
  ASSERT_TRUE(elvan::common::write_file_atomically(
      path, "1-;Calculer\r\n\r\n   \r\nsans point-virgule\r\n7-;  R\xe9soudre une \xe9quation   \r\n"
            "3-;Lire; un graphique\r\n"));
  EXPECT_EQ(charger_criteres(path), (Names{"Calculer", "Résoudre une équation", "Lire"}));
  EXPECT_TRUE(charger_criteres(dir.path() / "absent.csv").empty());
}

TEST(CompetencyFile, SavedWithPositionsAndReadByTheOtherRules) {
  TempDir dir;
  const auto path = dir.path() / "criteres.csv";
  ASSERT_TRUE(sauvegarder_criteres(path, {"Résoudre une équation", "Lire; un graphique"}));
  // Saving numbers the rows from 1 and does not quote the ";" inside a name, so the second row has
  // three fields.
  EXPECT_EQ(*elvan::common::read_file(path),
            "1-;R\xe9soudre une \xe9quation\r\n2-;Lire; un graphique\r\n");
  const auto list = read_competencies(path, true);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].label(), "1-Résoudre une équation");
  EXPECT_EQ(list[1].name, "Lire");  // a ";" in a name ends it for every reader
}

TEST(CompetencyFile, EmptyRowsKeptOrSkipped) {
  TempDir dir;
  const auto path = dir.path() / "criteres.csv";
  ASSERT_TRUE(elvan::common::write_file_atomically(path, "1-;A\r\n\r\n2-;B\r\n"));
  EXPECT_EQ(read_competencies(path, true).size(), 2u);
  EXPECT_EQ(read_competencies(path, false).size(), 3u);
}

TEST(CompetencyFile, FoundWhateverItsCase) {
  TempDir dir;
  const elvan::common::WorkingFolder folder(dir.path());
  EXPECT_EQ(competency_file_path(folder), dir.path() / "criteres.csv");
  ASSERT_TRUE(elvan::common::write_file_atomically(dir.path() / "Criteres.csv", "1-;A\r\n"));
  EXPECT_EQ(competency_file_path(folder), dir.path() / "Criteres.csv");
}

TEST(CompetencyList, Insertion) {
  struct Case {
    std::optional<size_t> selection;
    const char* typed;
    Names after;
  };
  const Names three = {"Calculer", "Lire", "Tracer"};
  // A selection inserts before that index, and no selection appends. The text is trimmed first,
  // and if nothing remains the list stays as it was.
  const Case cases[] = {
      {std::nullopt, "Calculer mentalement", {"Calculer", "Lire", "Tracer", "Calculer mentalement"}},
      {1, " Rédiger ", {"Calculer", "Rédiger", "Lire", "Tracer"}},
      {0, "X", {"X", "Calculer", "Lire", "Tracer"}},
      {std::nullopt, "   ", three},
      {1, "", three},
  };
  for (const auto& c : cases) {
    Names list = three;
    const bool added = ajouter_element(list, c.selection, c.typed);
    EXPECT_EQ(added, list != three) << c.typed;
    EXPECT_EQ(list, c.after) << c.typed;
  }
}

TEST(CompetencyList, MovesStopAtTheEnds) {
  Names list = {"A", "B", "C"};
  EXPECT_FALSE(monter_element(list, 0));
  EXPECT_FALSE(descendre_element(list, 2));
  EXPECT_EQ(list, (Names{"A", "B", "C"}));
  // A successful move gives the element's new index, so the caller can keep it selected.
  EXPECT_EQ(monter_element(list, 2), 1u);
  EXPECT_EQ(list, (Names{"A", "C", "B"}));
  EXPECT_EQ(descendre_element(list, 0), 1u);
  EXPECT_EQ(list, (Names{"C", "A", "B"}));
  EXPECT_TRUE(supprimer_element(list, 1));
  EXPECT_EQ(list, (Names{"C", "B"}));
  EXPECT_FALSE(supprimer_element(list, 5));
}

/*
 * Checks the run state's defaults, image names, page arithmetic, reset and insertion-ordered map;
 * each test builds its own values, so their order doesn't matter.
 */
#include "run/run_state.h"

#include <gtest/gtest.h>

using namespace elvan::run;

TEST(RunState, InitialValues) {
  const RunState s;
  EXPECT_EQ(s.nq, "8");
  // The question count comes from the text in nq, here "8".
  EXPECT_EQ(s.question_count(), 8);
  EXPECT_EQ(s.v, 1);
  EXPECT_EQ(s.valeur_confiance, 0.8);
  EXPECT_EQ(s.valeur_contraste, 1.4);
  EXPECT_EQ(s.valeur_luminosite_2, 1.2);
  EXPECT_EQ(s.recentrage_1 + s.recentrage_2 + s.recentrage_3, 3);
  EXPECT_EQ(s.nom_bar, "Temporaire");
  EXPECT_TRUE(s.tab_reps_points.empty());
  EXPECT_FALSE(s.browsing());
  EXPECT_EQ(s.enr, 0);
}

TEST(RunState, ImageFileNames) {
  // Numbers are padded to at least two digits and never cut: 9 gives 09, 100 stays 100.
  EXPECT_EQ(qcm_page_file(9), "QCM Page 09.png");
  EXPECT_EQ(qcm_page_file(10), "QCM Page 10.png");
  EXPECT_EQ(qcm_page_file(100), "QCM Page 100.png");
  EXPECT_EQ(correction_file(0), "Correction_00.jpg");
  EXPECT_EQ(correction_vide_file(12), "Correction_vide_12.jpg");
  EXPECT_EQ(fiche_reponse_file(3), "Fiche_reponse_Page_03.png");
}

TEST(RunState, CopiesAndPages) {
  // With P = 2, copy 3 covers pages 6 and 7.
  EXPECT_EQ(first_page_of_copy(3, 2), 6);
  EXPECT_EQ(last_page_of_copy(3, 2), 7);
  // Pages count from 0, so with P = 2 a copy ends on odd pages; with P = 1 every page ends one.
  EXPECT_FALSE(is_last_page(6, 2));
  EXPECT_TRUE(is_last_page(7, 2));
  EXPECT_TRUE(is_last_page(0, 1));
}

TEST(RunState, PrepareRunEmptiesTheRunAndSizesStatistics) {
  RunState s;
  // Must be set before prepare_run, which sizes stats_rep from it.
  s.nq = "12";
  s.resultats.push_back({"Erreur", 999, 0});
  s.nbr_identites["Erreur"].push_back(0);
  s.note_1 = 4.5;
  s.correction_visualisee = 3;
  s.bilan_feuilles.push_back({"A", 1, 0});
  prepare_run(s);
  EXPECT_TRUE(s.resultats.empty());
  EXPECT_TRUE(s.nbr_identites.empty());
  EXPECT_FALSE(s.browsing());
  EXPECT_EQ(s.note_1, Number(0));
  EXPECT_EQ(s.correction_visualisee, 0);
  ASSERT_EQ(s.stats_rep.size(), 12u);
  // Last question's row; subject B's columns are offset by 9, so 17 is its box 8.
  EXPECT_EQ(s.stats_rep[11][17], 0);
}

TEST(RunState, OrderedMapKeepsInsertionOrder) {
  OrderedMap<std::vector<int>> m;
  m["Zoé"].push_back(4);
  m["Erreur"].push_back(0);
  m["Zoé"].push_back(8);
  ASSERT_EQ(m.size(), 2u);
  // A sorted map would put "Erreur" first; the second push to "Zoé" extends its entry in place.
  EXPECT_EQ(m.items[0].first, "Zoé");
  EXPECT_EQ(m.items[0].second, (std::vector<int>{4, 8}));
  EXPECT_EQ(cell_text(Cell{Number(2.0)}), "2.0");
  EXPECT_EQ(cell_text(Cell{std::string("Fin")}), "Fin");
}

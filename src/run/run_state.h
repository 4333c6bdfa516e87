#pragma once
// The state of a correction run: one structure owned by the application and
// handed to the reader, the driver and the result windows. There is one run
// at a time, on the GUI thread, so nothing here is locked.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <opencv2/core.hpp>

#include "common/number_text.h"
#include "grading/question_record.h"

namespace elvan::run {

using common::Number;

// Position of an answer row on the normalised 480 x 640 sheet. With box
// recentring off the place service's score travels along (only x, y are used).
struct Centre {
  double x = 0;
  double y = 0;
  std::optional<double> score;
  friend bool operator==(const Centre&, const Centre&) = default;
};

// The key with which positions are ordered from top to bottom.
inline double get_y(const Centre& c) { return c.y; }

// Answer of one row: ticks of boxes 1 to 8, and 0 for a row ticked by the
// student or 1 for an open question marked by the teacher.
struct Answer {
  std::array<int, 8> ticks{};
  int type = 0;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// One kept copy: name from the class ("Erreur" for code 0), its note (999 for
// an unscored copy), subject 0 = A, 1 = B.
struct CopyResult {
  std::string name;
  Number note;
  int subject = 0;
  friend bool operator==(const CopyResult&, const CopyResult&) = default;
};

// A cell of an evaluation block row: text, or a number that keeps its kind.
using Cell = std::variant<std::string, Number>;
using Row = std::vector<Cell>;
std::string cell_text(const Cell& cell);

// A mapping that keeps its keys in insertion order, as the error report lists them.
template <class V>
struct OrderedMap {
  std::vector<std::pair<std::string, V>> items;
  V* find(const std::string& key) {
    for (auto& [k, v] : items)
      if (k == key) return &v;
    return nullptr;
  }
  const V* find(const std::string& key) const {
    for (const auto& [k, v] : items)
      if (k == key) return &v;
    return nullptr;
  }
  V& operator[](const std::string& key) {
    if (V* v = find(key)) return *v;
    items.emplace_back(key, V{});
    return items.back().second;
  }
  bool empty() const { return items.empty(); }
  size_t size() const { return items.size(); }
  void clear() { items.clear(); }
};

using Bareme = std::vector<grading::QuestionRecord>;

struct RunState {
  // Questionnaire settings of the main window.
  std::string nq = "8";    // N, number of questions, as text
  int v = 1;               // P, pages per copy
  int type_bareme = 0;     // the "Barème" type list
  int bareme_inclu = 0;
  int fiche_rep = 0;
  int v_3 = 0;             // anonymous, ungraded QCM

  // Reading settings (advanced settings).
  double valeur_confiance = 0.8;
  double valeur_contraste = 1.4;
  double valeur_luminosite = 1.0;
  double valeur_contraste_2 = 1.8;
  double valeur_luminosite_2 = 1.2;
  int recentrage_3 = 1;
  int recentrage_1 = 1;
  int recentrage_2 = 1;
  int valeur_qual = 1;
  std::string adresse_1;   // HTTP proxy, "" = none
  std::string adresse_2;   // HTTPS proxy

  // Barèmes of subjects A and B, and the current barème's name.
  Bareme tab_reps_points;
  Bareme tab_reps_points_2;
  std::string nom_bar = "Temporaire";

  // The selected class.
  OrderedMap<std::string> codes;                               // code text -> name
  std::vector<std::pair<std::string, std::string>> codes_eleves;  // (name, code)
  int classe_choisie = 0;
  std::string classe_nom;                                      // class file name, ".csv" included
  std::string chemin_sauvegarde;

  // Video.
  cv::Mat cropped;         // latest 640 x 480 frame, BGR
  int video_declenchee = 0;
  int nb_tot_scan_cam = 0;
  int a_b_cam = 0;
  int ident_cam = 0;

  // Reading state of the copy being assembled.
  std::vector<Answer> rep_quest;
  std::vector<Answer> longueur;
  int nb_rep_prec = 0;
  Number note_1 = 0;
  Number note_2 = 0;
  std::vector<std::vector<Centre>> modele_A, modele_B, modele_A_def, modele_B_def;

  // Results of the run.
  std::vector<CopyResult> resultats;
  std::vector<Row> rapport;
  std::vector<Row> dict_points;
  std::vector<std::vector<Answer>> dict_reps;
  std::vector<std::vector<Centre>> dict_pos;
  std::vector<CopyResult> bilan_feuilles;
  OrderedMap<std::vector<int>> nbr_identites;
  std::vector<int> pages_erreurs_sujets;
  std::vector<int> nbr_erreur_lecture_questions;
  // Per page index, the readings the reader was unsure of ("Q.3 case 2").
  std::map<int, std::vector<std::string>> doutes_lecture;
  std::string message_erreur;
  std::vector<std::array<int, 18>> stats_rep;
  std::vector<Centre> rep_def;
  std::vector<std::array<int, 8>> reponses;

  // Browsing.
  int correction_visualisee = 0;
  cv::Mat qcm_vis;
  int enr = 0;

  // Number of questions as a number (nq holds "0" to "999").
  int question_count() const;
  // True once result pages are being browsed.
  bool browsing() const { return !bilan_feuilles.empty(); }
};

// Copies and pages: copy c of P pages covers pages c*P .. c*P + P - 1.
inline int first_page_of_copy(int copy, int pages_per_copy) { return copy * pages_per_copy; }
inline int last_page_of_copy(int copy, int pages_per_copy) {
  return copy * pages_per_copy + pages_per_copy - 1;
}
inline bool is_last_page(int page_index, int pages_per_copy) {
  return (page_index + 1) % pages_per_copy == 0;
}

// The doubtful readings of a page just read; a page read again (a dropped
// copy) replaces what its index held.
inline void record_doubts(RunState& s, int page_index, const std::vector<std::string>& doubts) {
  if (doubts.empty())
    s.doutes_lecture.erase(page_index);
  else
    s.doutes_lecture[page_index] = doubts;
}

// Empties what a new run starts without (the driver then adds the header rows
// of the evaluation block and empties the image folders).
void prepare_run(RunState& s);

// Names of the image files of a run.
std::string qcm_page_file(int page_index);          // "QCM Page 09.png"
std::string fiche_reponse_file(int copy_index);     // "Fiche_reponse_Page_09.png"
std::string correction_file(int index);             // "Correction_09.jpg"
std::string correction_vide_file(int index);        // "Correction_vide_09.jpg"

}  // namespace elvan::run

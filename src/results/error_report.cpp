/*
 * Lists the pages of a run that had a reading problem, and lets the names of doubtful copies be
 * corrected. Pages are numbered from 0 across the run, so with P pages per copy page x belongs to
 * copy x / P. IdentityCorrection writes each chosen name to the results at once, while the
 * structures derived from them change only in validate.
 */
#include "results/error_report.h"

#include <algorithm>

#include "results/review.h"

namespace elvan::results {

namespace {
bool has(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }
}  // namespace

std::vector<ErrorRow> error_rows(const run::RunState& s) {
  std::vector<ErrorRow> rows;
  const int p = std::max(1, s.v);
  const int pages = static_cast<int>(s.resultats.size()) * p;
  const std::vector<int>* unread = s.nbr_identites.find("Erreur");
  for (int i = 0; i < pages; ++i) {
    ErrorRow r;
    r.page = i;
    bool listed = false;
    if (unread && has(*unread, i)) {
      r.unidentified = "X";
      listed = true;
    }
    // A name with two or more entries marks each of its pages. "Erreur" groups unread copies, so
    // it is not shown as a repeated name.
    for (const auto& [name, firsts] : s.nbr_identites.items)
      if (firsts.size() > 1 && has(firsts, i)) {
        listed = true;
        if (name != "Erreur") r.multiple = name;
      }
    if (has(s.pages_erreurs_sujets, i)) r.subject = "X", listed = true;
    if (has(s.nbr_erreur_lecture_questions, i)) r.questions = "X", listed = true;
    if (const auto d = s.doutes_lecture.find(i); d != s.doutes_lecture.end() && !d->second.empty()) {
      for (const std::string& t : d->second) r.doubts += (r.doubts.empty() ? "" : ", ") + t;
      listed = true;
    }
    if (listed) rows.push_back(r);
  }
  return rows;
}

std::string count_line(const run::RunState& s) {
  const long n = static_cast<long>(s.resultats.size());
  // One entry of codes is not counted as a student: 25 entries make a class of 24, and 23 results
  // then give the "moins" line.
  const long size = static_cast<long>(s.codes.size()) - 1;
  if (n < size) return "Il y a moins de notes que d'élèves dans la classe";
  if (n > size) return "Il y a plus de notes que d'élèves dans la classe";
  return "";
}

// Keeps a reference to the run, which must outlive this object. Pages outside the results are
// dropped first, so that read_names_ matches pages_ index for index, as cancel requires.
IdentityCorrection::IdentityCorrection(run::RunState& state, std::vector<int> pages)
    : st_(state), pages_(std::move(pages)) {
  const int p = std::max(1, st_.v);
  pages_.erase(std::remove_if(pages_.begin(), pages_.end(),
                              [&](int x) { return x < 0 || static_cast<size_t>(x / p) >= st_.resultats.size(); }),
               pages_.end());
  for (int x : pages_) read_names_.push_back(st_.resultats[static_cast<size_t>(x / p)].name);
}

int IdentityCorrection::copy() const { return copy_of_page(st_, page()); }

std::string IdentityCorrection::name() const {
  if (pages_.empty()) return "";
  return st_.resultats[static_cast<size_t>(copy())].name;
}

void IdentityCorrection::store(const std::string& chosen) {
  if (pages_.empty() || chosen.empty()) return;
  st_.resultats[static_cast<size_t>(copy())].name = chosen;
}

void IdentityCorrection::previous(const std::string& chosen) {
  store(chosen);
  if (num_ > 0) --num_;
}

void IdentityCorrection::next(const std::string& chosen) {
  store(chosen);
  if (num_ + 1 < static_cast<int>(pages_.size())) ++num_;
}

void IdentityCorrection::validate(const std::string& chosen) {
  store(chosen);
  const int p = std::max(1, st_.v);
  for (int x : pages_) {
    const int c = x / p;
    const std::string& name = st_.resultats[static_cast<size_t>(c)].name;
    if (run::Row* row = evaluation_row(st_, c); row && !row->empty()) (*row)[0] = name;
    if (static_cast<size_t>(c) < st_.dict_points.size() && !st_.dict_points[c].empty()) st_.dict_points[c][0] = name;
    // Every sheet of the copy takes the name: with P = 2, page 5 is copy 2, whose sheets are 4 and
    // 5.
    for (int k = 0; k < p; ++k)
      if (static_cast<size_t>(c * p + k) < st_.bilan_feuilles.size()) st_.bilan_feuilles[c * p + k].name = name;
  }
  // Rebuilt last, once every name is in place.
  rebuild_identities(st_);
}

void IdentityCorrection::cancel() {
  const int p = std::max(1, st_.v);
  for (size_t k = 0; k < pages_.size(); ++k) st_.resultats[static_cast<size_t>(pages_[k] / p)].name = read_names_[k];
}

}  // namespace elvan::results

#pragma once
// The error report of a run and the identity correction: which pages had a
// reading problem, and the names the teacher gives the copies in doubt.
#include <string>
#include <vector>

#include "run/run_state.h"

namespace elvan::results {

struct ErrorRow {
  int page = 0;
  std::string unidentified;  // "X"
  std::string multiple;      // the name read on several copies
  std::string subject;       // "X"
  std::string questions;     // "X"
  std::string doubts;        // the readings the reader was unsure of, "Q.3 case 2, code élève"
  friend bool operator==(const ErrorRow&, const ErrorRow&) = default;
};

// One row per page with a problem, in page order.
std::vector<ErrorRow> error_rows(const run::RunState& state);

// "Il y a moins de notes que d'élèves dans la classe", "... plus ...", or "".
std::string count_line(const run::RunState& state);

// The identity correction window's walk through the pages in doubt.
class IdentityCorrection {
 public:
  IdentityCorrection(run::RunState& state, std::vector<int> pages);
  const std::vector<int>& pages() const { return pages_; }
  int position() const { return num_; }
  int copy() const;
  int page() const { return pages_.empty() ? 0 : pages_[static_cast<size_t>(num_)]; }
  // The name recorded for the current copy.
  std::string name() const;
  // "Précédente" / "suivante": stores the chosen name, then moves when it can.
  void previous(const std::string& chosen);
  void next(const std::string& chosen);
  // "Valider" and the close button: stores the chosen name, writes the names
  // into the evaluation block and rebuilds the identity index.
  void validate(const std::string& chosen);
  // "Annuler": every copy of the walk keeps the name it was read with.
  void cancel();

 private:
  void store(const std::string& chosen);
  run::RunState& st_;
  std::vector<int> pages_;
  std::vector<std::string> read_names_;
  int num_ = 0;
};

}  // namespace elvan::results

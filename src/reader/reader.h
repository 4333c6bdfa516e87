#pragma once
// lance_reseau: one page image in, the page outcome out (or nothing when the
// page could not be read and the run state is untouched).
#include <array>
#include <cstdint>
#include <optional>

#include <opencv2/core.hpp>

#include "common/working_folder.h"
#include "reader/answer_sheet.h"
#include "reader/localisation.h"
#include "reader/network.h"
#include "reader/page_outcome.h"
#include "run/run_state.h"

namespace elvan::reader {

// Milliseconds spent in each stage of the last call, for the bench.
struct StageTimes {
  double normalisation = 0;
  double localisation = 0;
  double service = 0;
  double header = 0;
  double recentring = 0;
  double answers = 0;
  double outcome = 0;

  StageTimes& operator+=(const StageTimes& o) {
    normalisation += o.normalisation;
    localisation += o.localisation;
    service += o.service;
    header += o.header;
    recentring += o.recentring;
    answers += o.answers;
    outcome += o.outcome;
    return *this;
  }
};

// What the last call read, beyond its outcome (for diagnosis tools).
struct PageTrace {
  std::vector<Candidate> candidates;
  std::vector<Place> replied;
  std::vector<Place> supported;
  std::vector<run::Answer> answers;  // rows of this page
  bool header_read = false;
  int code = 0;
  int subject = 0;
  // Readings near their threshold or with split votes ("Q.3 case 2", "code élève").
  std::vector<std::string> doubts;
};

class SheetReader {
 public:
  // The networks are loaded from the working folder at the first page.
  SheetReader(common::WorkingFolder folder, PlaceService service, ReaderHooks hooks);
  // Networks given (tests, tools).
  SheetReader(Networks networks, PlaceService service, ReaderHooks hooks);

  std::optional<PageOutcome> lance_reseau(const cv::Mat& X, int a, int nb_tot_scan, int a_b, int ident,
                                          int format_qcm, run::RunState& state);

  // A separate answer sheet ("Fiche réponses"), read with the same header
  // networks; a refusal when they cannot be loaded (their message is shown).
  answer_sheet::Reading read_answer_sheet(const cv::Mat& X, int a, const run::RunState& state);

  // Labels, page preview and drawn correction of the last call.
  const PageDisplay& display() const { return display_; }
  const StageTimes& times() const { return times_; }
  const PageTrace& trace() const { return trace_; }
  // Photo and PDF pages get noise drawn from a seed taken from the page's
  // pixels (one page always reads the same); tests may fix it.
  void set_noise_seed(std::uint64_t seed) { fixed_seed_ = seed; }
  bool networks_loaded() const { return networks_.has_value(); }

 private:
  bool ensure_networks();
  std::uint64_t noise_seed(const cv::Mat& X) const;
  void show(const Message& m) const;

  common::WorkingFolder folder_;
  std::optional<Networks> networks_;
  PlaceService service_;
  ReaderHooks hooks_;
  PageDisplay display_;
  StageTimes times_;
  PageTrace trace_;
  std::optional<std::uint64_t> fixed_seed_;
};

}  // namespace elvan::reader

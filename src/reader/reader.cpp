/*
 * Runs one page image through the whole reading chain: size check, normalisation, row
 * localisation, place service, header, recentring, answers, and finally page_outcome. A page that
 * fails an early check or gets no service reply returns nothing before the run state is changed.
 * After that, the answers are appended to state.rep_quest, which links the pages of one copy.
 * Networks are loaded on first use and kept, while display, times and trace describe the latest
 * lance_reseau call only.
 */
#include "reader/reader.h"

#include <chrono>
#include <random>

#include "reader/answers.h"
#include "reader/doubts.h"
#include "reader/header.h"
#include "reader/normalisation.h"

namespace elvan::reader {
namespace {

using Clock = std::chrono::steady_clock;

// Also restarts the clock, so consecutive calls give the length of each stage with no gap between
// them.
double ms_since(Clock::time_point& start) {
  const auto now = Clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - start).count();
  start = now;
  return ms;
}

const Message kServiceWarning = {
    "Attention !", "Le serveur est chargé, veuillez vous reconnecter dans quelques minutes"};

}  // namespace

SheetReader::SheetReader(common::WorkingFolder folder, PlaceService service, ReaderHooks hooks)
    : folder_(std::move(folder)), service_(std::move(service)), hooks_(std::move(hooks)) {}

// With networks already present ensure_networks returns at once, so the default folder_ is not
// used.
SheetReader::SheetReader(Networks networks, PlaceService service, ReaderHooks hooks)
    : networks_(std::move(networks)), service_(std::move(service)), hooks_(std::move(hooks)) {}

void SheetReader::show(const Message& m) const {
  if (hooks_.message) hooks_.message(m);
}

// A failed load shows its message and leaves networks_ empty, so the next page tries again.
bool SheetReader::ensure_networks() {
  if (networks_) return true;
  auto loaded = load_networks(folder_);
  if (auto* m = std::get_if<Message>(&loaded)) {
    show(*m);
    return false;
  }
  networks_ = std::move(std::get<Networks>(loaded));
  return true;
}

answer_sheet::Reading SheetReader::read_answer_sheet(const cv::Mat& X, int a, const run::RunState& state) {
  if (!ensure_networks()) {
    answer_sheet::Reading r;
    r.refusal = "Les modèles de lecture ne peuvent pas être chargés.";
    return r;
  }
  // Source kind 0 uses the settings ending in _2, as lance_reseau does. This call leaves the
  // display, times and trace of the last page as they were.
  const bool video = a == 0;
  return answer_sheet::read(X, a, state.question_count(), *networks_, static_cast<int>(state.codes.size()),
                            video ? state.valeur_contraste_2 : state.valeur_contraste,
                            video ? state.valeur_luminosite_2 : state.valeur_luminosite,
                            noise_seed(X));
}

// The page's own noise: drawn from a seed taken from its pixels, so that the
// same photo always reads the same (a tick on the edge of the threshold once
// gave two marks in two runs of one file).
std::uint64_t SheetReader::noise_seed(const cv::Mat& X) const {
  if (fixed_seed_) return *fixed_seed_;
  std::uint64_t h = 1469598103934665603ULL;  // FNV-1a
  // Goes row by row because the rows of a cv::Mat need not be contiguous in memory. elemSize
  // covers all channels, so 480 pixels of three bytes give 1440 bytes a row; the product wraps
  // modulo 2^64 by design of the hash.
  for (int r = 0; r < X.rows; ++r) {
    const unsigned char* p = X.ptr<unsigned char>(r);
    for (size_t k = 0, n = static_cast<size_t>(X.cols) * X.elemSize(); k < n; ++k) h = (h ^ p[k]) * 1099511628211ULL;
  }
  return h;
}

std::optional<PageOutcome> SheetReader::lance_reseau(const cv::Mat& X, int a, int nb_tot_scan, int a_b,
                                                     int ident, int format_qcm, run::RunState& state) {
  // Cleared before the first possible return, so that a refused page does not leave the previous
  // page's results on show.
  display_ = {};
  times_ = {};
  trace_ = {};
  if (const std::string why = image_refusal(X, a); !why.empty()) {
    show({"Erreur", why});
    return std::nullopt;
  }
  if (!ensure_networks()) return std::nullopt;
  Networks& nets = *networks_;
  auto clock = Clock::now();

  const bool video = a == 0;
  const Enhancement enh = video ? Enhancement{state.valeur_contraste_2, state.valeur_luminosite_2}
                                : Enhancement{state.valeur_contraste, state.valeur_luminosite};
  // The seed is computed for video too, but normalise only draws noise for the other sources.
  const Normalised page = normalise(X, a, enh, noise_seed(X));
  if (video) display_.preview = page.preview;
  times_.normalisation = ms_since(clock);

  Localisation loc = localise(page.sheet, *nets.localisation, state.valeur_confiance);
  trace_.candidates = loc.candidates;
  times_.localisation = ms_since(clock);

  // A missing service gives the same nullopt as a failed one, so both lead to the warning.
  const std::optional<std::vector<Place>> replied =
      service_ ? service_(loc.candidates) : std::nullopt;
  times_.service = ms_since(clock);
  if (!replied) {
    show(kServiceWarning);
    return std::nullopt;
  }
  // Candidates were found but none was retained: the copy ends with problem 3. If there were no
  // candidates to begin with, the page goes on with zero rows and the answer count decides.
  if (replied->empty() && !loc.candidates.empty()) return no_rows_outcome(state);
  trace_.replied = *replied;
  const std::vector<Place> accepted = supported_places(*replied, loc.map);
  trace_.supported = accepted;
  // Added to the earlier figure, because filtering the places belongs to localisation although it
  // runs after the service.
  times_.localisation += ms_since(clock);

  const int p = std::max(1, state.v);
  int subject = a_b;
  int code = ident;
  // Only the first page of a copy has its header read: with p = 2, pages 0, 2 and 4. The other
  // pages keep the subject and code passed in by the caller.
  if (nb_tot_scan % p == 0) {
    const HeaderReading h = read_header(page.sheet, nets, static_cast<int>(state.codes.size()));
    trace_.doubts = header_doubts(h);
    code = h.code;
    subject = h.subject;
    display_.student_label = student_label(state, code);
    trace_.header_read = true;
  }
  // Forces subject A over both the header and the caller, so an unrecognised subject is no longer
  // reported in this mode.
  if (state.v_3 == 1) subject = 0;
  trace_.code = code;
  trace_.subject = subject;
  times_.header = ms_since(clock);

  const std::vector<run::Centre> centres =
      state.recentrage_3 == 1 ? recentre_all(page.sheet, accepted) : centres_of(accepted);
  times_.recentring = ms_since(clock);

  trace_.answers.clear();
  // Numbers continue from the earlier pages: with 10 answers already held, the first row here is
  // question 11. The size of trace_.answers then advances the number, so each row is pushed after
  // its doubts are named.
  const int first_question = static_cast<int>(state.rep_quest.size()) + 1;
  for (const run::Centre& c : centres) {
    const RowReading row = read_row(page.sheet, nets, c);
    const auto doubts = row_doubts(row, first_question + static_cast<int>(trace_.answers.size()));
    trace_.doubts.insert(trace_.doubts.end(), doubts.begin(), doubts.end());
    trace_.answers.push_back(row.answer);
  }
  state.rep_quest.insert(state.rep_quest.end(), trace_.answers.begin(), trace_.answers.end());
  // Must follow the append and precede page_outcome, which empties rep_quest on the last page
  // while keep_copy still needs the full answers.
  state.longueur = state.rep_quest;
  times_.answers = ms_since(clock);

  PageFacts facts;
  facts.source_kind = a;
  facts.page_index = nb_tot_scan;
  facts.subject = subject;
  facts.code = code;
  facts.format_qcm = format_qcm;
  facts.centres = centres;
  facts.rendering = page.rendering;
  PageOutcome out = page_outcome(state, facts, hooks_, display_);
  times_.outcome = ms_since(clock);
  return out;
}

}  // namespace elvan::reader

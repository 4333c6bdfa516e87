#pragma once
// The correction driver for photos and PDF pages: checks that a run can
// start, prepares it, hands every page to lance_reseau, keeps the finished
// copies in the run state with their page images, and ends the run. It asks
// the teacher and shows progress through plain callbacks, so that the
// program's window and the batch command share it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/status.h"
#include "common/working_folder.h"
#include "reader/answer_sheet.h"
#include "reader/network.h"
#include "reader/page_outcome.h"
#include "run/page_preparation.h"
#include "run/run_state.h"

namespace elvan::run {

// lance_reseau as the driver calls it (SheetReader::lance_reseau in the program).
using PageReader = std::function<std::optional<reader::PageOutcome>(
    const cv::Mat& page, int a, int page_index, int a_b, int ident, int format_qcm, RunState& state)>;

// Reads one answer sheet (SheetReader::read_answer_sheet in the program):
// photo and PDF sheets at kSheetDetailScale times the 480 x 640 page (RGB
// upright), camera frames as lance_reseau gets them.
inline constexpr int kSheetDetailScale = 3;
using AnswerSheetReader =
    std::function<reader::answer_sheet::Reading(const cv::Mat& page, int a, const RunState& state)>;

// What the driver tells about each page it has read.
struct PageReport {
  int page_index = 0;
  std::string file;                        // file name, with " p." + PDF page number for PDF pages
  std::optional<reader::PageOutcome> outcome;  // empty when the page could not be read
  bool copy_finished = false;              // the page ended a kept copy
};

// The end of a run, in the order the run state needs: identities in doubt
// first (their window ends by writing the result files), then the result
// files, then the statistics. An unset hook is skipped.
struct EndOfRunHooks {
  // corrige_erreurs_identifications with the first-page indices to check.
  std::function<void(RunState&, const std::vector<int>&)> identities;
  // sauvegarde_fichiers on resultats; when unset the driver only lists the
  // pages for browsing (bilan_feuilles).
  std::function<void(RunState&)> result_files;
  // affiche_stats.
  std::function<void(RunState&)> statistics;
};

struct DriverHooks {
  std::function<void(const reader::Message&)> message;   // an "Erreur" or "Attention !" box
  std::function<bool(const reader::Message&)> confirm;   // a yes/no question; true = yes
  // Before page `done` + 1 of `total` is read; false cancels the run (the page
  // in hand is finished first, so the caller answers for the page just read).
  std::function<bool(int done, int total, const std::string& file)> progress;
  std::function<void(const PageReport&)> page_read;
  // An "Erreur" text when the reader cannot read any page (checked with the
  // preconditions, before the run changes anything); "" when it can.
  std::function<std::string()> ready;
  EndOfRunHooks end;
};

struct RunSummary {
  bool started = false;       // false: a precondition failed, nothing changed
  int pages_total = 0;        // pages found in the files
  int pages_read = 0;         // calls of lance_reseau that gave an outcome
  int copies_kept = 0;
  int copies_dropped = 0;     // unreadable page, problem code 3 twice, incomplete at the end
  int files_unreadable = 0;
  bool cancelled = false;     // "Annuler" in the progress
  bool stopped = false;       // the teacher declined to read a page again
};

// The files of a run in natural name order: "page 2" before "page 10".
void sort_natural(std::vector<std::filesystem::path>& files);
bool natural_less(const std::string& a, const std::string& b);

// The text of the "Erreur" box when a run of photos or PDF pages cannot start,
// or "" when it can.
std::string run_refusal(const RunState& state);

// The reader's model files of the working folder: the "Erreur" text naming
// the first one missing, or "".
std::string models_refusal(const common::WorkingFolder& folder);

// The 8 header rows of the run's evaluation block: "Date" with the date and
// time of the run, "Questions", and the scale rows of both barèmes.
std::vector<Row> evaluation_header(const RunState& state, std::chrono::system_clock::time_point when);

// Empties the three image folders (creating the ones that are missing).
common::Status empty_image_folders(const common::WorkingFolder& folder);

// bilan_feuilles from resultats: every copy's entry once per page.
void list_pages_for_browsing(RunState& state);

// First-page indices of the copies whose identity is in doubt: not
// identified, or a name read on more than one copy.
std::vector<int> identities_in_doubt(const RunState& state);

// What the three status icons say of the copy of a page: its subject was not
// read, its number of answers was wrong, its student is not identified or
// was read on another copy too.
struct CopyFlags {
  bool subject = false;
  bool questions = false;
  bool identity = false;
  friend bool operator==(const CopyFlags&, const CopyFlags&) = default;
};
CopyFlags copy_flags(const RunState& state, int page_index);

// What the reader carries between the pages of a copy, back to a copy's start.
void reset_copy_reading(RunState& state);

// What the driver records of every kept copy beyond its results: the
// identity and error lists (graded QCM only), the answer statistics from
// `longueur`, and the lines of message_erreur about it (`where` names it).
void note_kept_copy(RunState& state, int first_page, int last_page, const reader::PageOutcome& last,
                    const std::string& where, std::vector<std::string>& log);

// One answer sheet read as copy `c` (a sheet is a whole copy): scored with
// the barème of its subject (A's when the subject was not read or the QCM is
// not graded), `rep_def`, `reponses` and `longueur` set; with `keep` the copy
// is recorded as any kept copy and its sheet and correction images written
// (`where` names it in the log).
struct SheetCopy {
  reader::PageOutcome outcome;
  std::string name;
  std::string note_label;  // "Note : 12/20"
  cv::Mat correction;      // the sheet with its correction drawn, BGR
  common::Status images;   // writing the images of a kept copy
};
// The "Erreur" text when a kept sheet's images could not be written.
std::string sheet_images_error(int c, const common::Status& images);
SheetCopy record_answer_sheet(RunState& state, const common::WorkingFolder& folder,
                              const reader::answer_sheet::Reading& reading, int c, const std::string& where,
                              bool keep, std::vector<std::string>& log);

// The end of a run with kept copies: identities in doubt (their window ends
// by writing the result files) or the result files, the pages listed for
// browsing, then the statistics.
void end_run(RunState& state, const EndOfRunHooks& end);

class CorrectionDriver {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  CorrectionDriver(RunState& state, common::WorkingFolder folder, PageReader reader, DriverHooks hooks,
                   Clock clock = [] { return std::chrono::system_clock::now(); });

  // With "Fiche réponses" ticked every page is one student's answer sheet.
  void set_answer_sheet_reader(AnswerSheetReader r) { sheet_reader_ = std::move(r); }

  // Photos (JPEG, PNG) and PDF files, read in the order given.
  RunSummary run(const std::vector<std::filesystem::path>& files);

  // Photos and PDF pages are decoded at the sizes page preparation needs
  // (run::kPhotoLongSide, run::kPdfDpi in page_source.h).

 private:
  struct Impl;
  RunState& state_;
  common::WorkingFolder folder_;
  PageReader reader_;
  AnswerSheetReader sheet_reader_;
  DriverHooks hooks_;
  Clock clock_;
};

}  // namespace elvan::run

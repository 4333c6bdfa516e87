/*
 * Turns camera frames into the pages of a copy, or into whole answer sheets, and keeps a recording
 * of the accepted ones. Both scan methods go through start_scan, which may open the recording,
 * then clone the current frame and hand it on to a reader. The counter nb_tot_scan_cam in the run
 * state is the index of the page or sheet to read next: it moves on after an inner page or a kept
 * copy and returns to the copy's first page when the copy is dropped. stop closes the recording
 * and ends the run.
 */
#include "run/video_driver.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

#include "common/text.h"
#include "reader/header.h"
#include "run/page_preparation.h"

namespace elvan::run {
namespace {
namespace problem = reader::problem;

// Zero stays singular, as in French: 0 gives "0 copie" and 2 gives "2 copies".
std::string plural(int n, const std::string& word) { return std::to_string(n) + " " + word + (n > 1 ? "s" : ""); }

}  // namespace

reader::answer_sheet::Reading read_camera_sheet(
    const cv::Mat& frame, bool framing, const std::function<reader::answer_sheet::Reading(const cv::Mat& page)>& read) {
  reader::answer_sheet::Reading r = read(prepare_page(frame, PageKind::Video, framing, Light::AsTaken).page);
  // Without framing, the second attempt below would only repeat this reading, so the first one is
  // final.
  if ((r.ok() && !r.header_cut) || !framing) return r;
  reader::answer_sheet::Reading whole = read(prepare_page(frame, PageKind::Video, false, Light::AsTaken).page);
  // A framed page with a cut header gives way only to a reading that is both ok and uncut. If both
  // readings fail, the refusal returned is the framed page's.
  if (r.ok()) return whole.ok() && !whole.header_cut ? whole : r;
  return whole.ok() ? whole : r;
}

void VideoDriver::remove_images_from(int first) {
  // The result files are made of every image in the folders: a copy that is
  // not recorded must leave none behind.
  namespace p = common::paths;
  // The copy's whole span is cleared, including pages not scanned yet: with st_.v = 2 and first =
  // 4, pages 4 and 5 go. A file that does not exist is no error for remove, and `ec` keeps other
  // failures from throwing.
  const int count = std::max(1, st_.v);
  for (int s = first; s < first + count; ++s) {
    std::error_code ec;
    std::filesystem::remove(folder_.path(p::kImagesQcm) / qcm_page_file(s), ec);
    std::filesystem::remove(folder_.path(p::kImagesCorrections) / correction_file(s), ec);
    std::filesystem::remove(folder_.path(p::kImagesCorrectionsVide) / correction_vide_file(s), ec);
  }
}

VideoDriver::VideoDriver(RunState& state, common::WorkingFolder folder, Clock clock)
    : st_(state), folder_(std::move(folder)), clock_(std::move(clock)) {}

bool VideoDriver::recording_open() const {
  // A photo or PDF run since, or result files written, close the recording.
  if (run_date_.empty() || st_.browsing() || st_.rapport.empty() || st_.rapport.front().size() < 2) return false;
  // The date text identifies the recording: once the report's header carries another date, this
  // turns false without the driver being told.
  return cell_text(st_.rapport.front()[1]) == run_date_;
}

common::Status VideoDriver::open_recording() {
  const auto when = clock_();
  // Done before anything else is changed, so that a failure returns with the run state as it was.
  if (auto status = empty_image_folders(folder_); !status) return status;
  prepare_run(st_);
  st_.rapport = evaluation_header(st_, when);
  st_.message_erreur.clear();
  st_.nb_tot_scan_cam = 0;
  st_.a_b_cam = 0;
  st_.ident_cam = 0;
  reset_copy_reading(st_);
  // Read back from the header row rather than formatted from `when`, so that recording_open
  // compares the very same text.
  run_date_ = cell_text(st_.rapport.front()[1]);
  copy_first_ = 0;
  dict_pos_base_ = 0;
  kept_ = 0;
  log_.clear();
  return common::Status::success();
}

bool VideoDriver::start_scan(const DriverHooks& hooks) {
  auto refuse = [&](const std::string& text) {
    if (hooks.message) hooks.message({"Erreur", text});
    return false;
  };
  std::string why = run_refusal(st_);
  // The caller's own check is asked only when run_refusal has no objection.
  if (why.empty() && hooks.ready) why = hooks.ready();
  if (!why.empty()) return refuse(why);
  if (st_.video_declenchee != 1 || st_.cropped.empty())
    return refuse("Aucune image n'arrive de la caméra.\n"
                  "Ouvrez les réglages du flux vidéo (cadre « Edition », ligne 2, bouton 1), "
                  "cliquez sur « Voir la vidéo » et laissez la fenêtre ouverte pendant la correction.");
  // Opening comes last because it clears the image folders and replaces the report: a scan refused
  // above must not cost the previous results.
  if (st_.enr == 1 && !recording_open())
    if (auto status = open_recording(); !status) return refuse(status.message);
  return true;
}

VideoScan VideoDriver::scanner(const PageReader& read, const DriverHooks& hooks) {
  VideoScan scan;
  if (!start_scan(hooks)) return scan;

  const int p = std::max(1, st_.v);
  const int s = st_.nb_tot_scan_cam;
  // Page indices run on across copies: with two pages per copy, indices 0, 2 and 4 each start a
  // copy.
  const bool first = s % p == 0;
  if (first) {
    // These two marks are what take_back returns to if the copy is dropped, on this page or a
    // later one.
    copy_first_ = s;
    dict_pos_base_ = st_.dict_pos.size();
  }
  // The frame as it is now: the preview goes on replacing `cropped`.
  const cv::Mat frame = st_.cropped.clone();
  const PreparedPage prepared = prepare_page(frame, PageKind::Video, st_.recentrage_2 == 1);
  scan.page_index = s;
  // A first page is read with zeros for the subject and the code; later pages receive what the
  // first page gave.
  scan.outcome = read(prepared.page, source_kind(PageKind::Video), s, first ? 0 : st_.a_b_cam,
                      first ? 0 : st_.ident_cam, 0, st_);
  // The counter has not moved, so the next scan reads this same index again and the copy's earlier
  // pages stand.
  if (!scan.outcome) {
    scan.kind = VideoScan::Kind::Unreadable;
    return scan;
  }
  const reader::PageOutcome& out = *scan.outcome;
  auto take_back = [&] {
    // The min lets resize only shorten dict_pos, never pad it with empty entries.
    st_.dict_pos.resize(std::min(st_.dict_pos.size(), dict_pos_base_));
    st_.nb_tot_scan_cam = copy_first_;
    if (recording_open()) remove_images_from(copy_first_);
  };
  if (out.problem == problem::kNoRows) {
    reset_copy_reading(st_);
    take_back();
    scan.kind = VideoScan::Kind::NoRows;
    return scan;
  }
  if (first) {
    // "Neither" travels to the later pages so that they keep problem code 4.
    st_.a_b_cam =
        (out.problem == problem::kNoSubject || out.problem == problem::kNoSubjectWrongCount) ? 2 : out.subject;
    st_.ident_cam = out.code;
  }
  if (!is_last_page(s, p)) {
    st_.nb_tot_scan_cam = s + 1;
    scan.kind = VideoScan::Kind::Inner;
    return scan;
  }
  scan.kind = VideoScan::Kind::Finished;
  // When the last page reports kNoSubject, a copy of several pages is dropped while a single-page
  // copy is still kept.
  scan.kept = st_.enr == 1 && recording_open() && out.problem != problem::kDeclined &&
              !(out.problem == problem::kNoSubject && p > 1);
  if (scan.kept) {
    // An ungraded QCM keeps its images but no records.
    if (st_.v_3 == 1) st_.dict_pos.resize(std::min(st_.dict_pos.size(), dict_pos_base_));
    note_kept_copy(st_, copy_first_, s, out, reader::page_label_text(copy_first_), log_);
    ++kept_;
    st_.nb_tot_scan_cam = s + 1;
  } else {
    // Not recorded: the next copy is read under the same page indices, and
    // its images replace the ones of this copy.
    take_back();
  }
  // Emptied whether the copy was kept or taken back, so that nothing in them carries over to the
  // next copy.
  st_.modele_A.clear();
  st_.modele_B.clear();
  return scan;
}

VideoScan VideoDriver::scanner_sheet(const AnswerSheetReader& read, const DriverHooks& hooks) {
  VideoScan scan;
  if (!start_scan(hooks)) return scan;
  // One sheet is one copy, so the counter steps by one here whatever st_.v says.
  const int c = st_.nb_tot_scan_cam;
  scan.page_index = c;
  const cv::Mat frame = st_.cropped.clone();
  const reader::answer_sheet::Reading r = read_camera_sheet(
      frame, st_.recentrage_2 == 1, [&](const cv::Mat& page) { return read(page, source_kind(PageKind::Video), st_); });
  if (!r.ok()) {
    // Shown again to the camera, the sheet is read under the same copy index.
    if (hooks.message) hooks.message({"Attention !", "La fiche réponses n'a pas pu être lue :\n" + r.refusal});
    scan.kind = VideoScan::Kind::Unreadable;
    return scan;
  }
  // The question is put only while recording; without a confirm hook the answer counts as no.
  const bool keep = st_.enr == 1 && recording_open() && hooks.confirm &&
                    hooks.confirm({"Confirmation", "Voulez-vous conserver cette évaluation dans votre enregistrement ?"});
  const std::string where = reader::page_label_text(c) + " (caméra)";
  // Called for a sheet that is not kept too, because the outcome, the note label and the corrected
  // image shown below come from its result.
  const SheetCopy copy = record_answer_sheet(st_, folder_, r, c, where, keep, log_);
  scan.kind = VideoScan::Kind::Finished;
  scan.outcome = copy.outcome;
  scan.kept = keep;
  // With recording off, the outcome keeps its own problem code.
  if (!keep && st_.enr == 1) scan.outcome->problem = problem::kDeclined;
  if (keep) {
    ++kept_;
    st_.nb_tot_scan_cam = c + 1;
    // Images that could not be written are reported, but the copy stays counted as kept.
    if (!copy.images && hooks.message)
      hooks.message({"Erreur", sheet_images_error(c, copy.images)});
  }
  reader::PageDisplay& d = scan.display;
  cv::resize(copy.correction, d.preview, cv::Size(405, 540), 0, 0, cv::INTER_AREA);
  cv::cvtColor(d.preview, d.preview, cv::COLOR_BGR2RGB);
  d.student_label = reader::student_label(st_, r.code);
  d.subject_label = st_.v_3 == 1 || r.subject == 2 ? "Sujet -" : r.subject == 0 ? "Sujet A" : "Sujet B";
  d.note_label = st_.v_3 == 1 ? "Note : --/--" : copy.note_label;
  d.page_label = reader::page_label_text(c);
  return scan;
}

void VideoDriver::stop(const DriverHooks& hooks) {
  const bool was = st_.enr == 1;
  st_.enr = 0;
  if (!was || !recording_open()) return;
  // An answer sheet is a whole copy: no copy is ever half recorded.
  if (st_.fiche_rep != 1 && st_.nb_tot_scan_cam % std::max(1, st_.v) != 0) {
    // A copy stopped between its pages: it is not recorded.
    reset_copy_reading(st_);
    // With st_.v = 3 and the counter at 7, the copy began at page 6: the counter returns to 6 and
    // the images of pages 6 to 8 are removed.
    st_.dict_pos.resize(std::min(st_.dict_pos.size(), dict_pos_base_));
    st_.nb_tot_scan_cam = copy_first_;
    remove_images_from(copy_first_);
    log_.push_back("La copie " + reader::page_label_text(copy_first_) +
                   " n'était pas complète à l'arrêt de l'enregistrement : elle est ignorée.");
  }
  std::string text = "Correction vidéo du " + run_date_ + " : " + plural(kept_, "copie") + " enregistrée(s).";
  for (const auto& line : log_) text += "\n" + line;
  st_.message_erreur = text;
  // Without a date recording_open is false, so the next scan with recording on opens a new
  // recording.
  run_date_.clear();
  end_run(st_, hooks.end);
}

common::Status VideoDriver::write_page_images(const reader::CorrectionCall& call) {
  const int p = std::max(1, st_.v);
  const std::vector<Answer>& answers = st_.rep_quest;
  CorrectionContext ctx;
  ctx.answers = answers;
  // The page's questions are taken to be the last ones held: with 20 answers and 8 centres, the
  // first is at index 12. The min keeps the unsigned subtraction from wrapping when there are more
  // centres than answers.
  ctx.first_question = answers.size() - std::min(answers.size(), call.centres.size());
  ctx.bareme = call.subject_number == 2 ? st_.tab_reps_points_2 : st_.tab_reps_points;
  ctx.write_page = true;
  ctx.last_page = is_last_page(call.page_index, p);
  return correction(folder_, call, ctx);
}

}  // namespace elvan::run

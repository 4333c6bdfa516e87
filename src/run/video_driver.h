#pragma once
// The correction driver of camera pages: every "Scanner" reads the current
// `cropped` frame as page nb_tot_scan_cam. With recording on, the reader
// records the copies itself (asking "Confirmation"); this driver prepares the
// recording run at its first recorded page, counts the pages, takes back
// what a dropped copy left, notes the error lists and statistics of the kept
// copies, and ends the run when recording stops.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/working_folder.h"
#include "reader/page_outcome.h"
#include "run/correction.h"
#include "run/driver.h"
#include "run/run_state.h"

namespace elvan::run {

struct VideoScan {
  enum class Kind {
    Refused,     // a precondition failed; the message was shown, nothing changed
    Unreadable,  // the reader gave nothing (service unreachable): read the page again
    NoRows,      // no answer row: the copy starts again at its first page
    Inner,       // an inner page of a copy; the next page is awaited
    Finished,    // the last page of a copy
  };
  Kind kind = Kind::Refused;
  int page_index = 0;
  std::optional<reader::PageOutcome> outcome;
  bool kept = false;  // Finished: the copy is in the recording
  // An answer sheet read: the sheet with its correction (RGB 405 x 540) and its labels.
  reader::PageDisplay display;
};

// An answer sheet in camera frame `frame`, read by `read` (a page as
// lance_reseau gets it): the framed page first (with `framing`); when its
// marks are not all on it or its header is cut (the framing took a shadow's
// edge or the header's frame for the sheet's), the frame as it is, its marks
// giving the sheet's place. The framed page's reading stands when the
// frame's does no better.
reader::answer_sheet::Reading read_camera_sheet(
    const cv::Mat& frame, bool framing, const std::function<reader::answer_sheet::Reading(const cv::Mat& page)>& read);

class VideoDriver {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  VideoDriver(RunState& state, common::WorkingFolder folder,
              Clock clock = [] { return std::chrono::system_clock::now(); });

  // "Corrige les QCM à partir d'une source vidéo.": one page from `cropped`.
  VideoScan scanner(const PageReader& read, const DriverHooks& hooks);

  // "Scanner" with "Fiche réponses" ticked: the frame is one student's answer
  // sheet, a whole copy. With recording on and the teacher's yes to
  // "Confirmation" it is recorded as copy nb_tot_scan_cam with its images; a
  // frame that is not a readable sheet is told and changes nothing.
  VideoScan scanner_sheet(const AnswerSheetReader& read, const DriverHooks& hooks);

  // The stop button: recording off; a copy half recorded is taken back, and
  // a recording with kept copies ends (identities, result files, statistics).
  void stop(const DriverHooks& hooks);

  // A recording run is open: its kept copies are in the run state and the
  // next recorded copy joins them.
  bool recording_open() const;

  // The reader's `correction` for camera pages: the images of the page, drawn
  // from the answers the copy holds at that moment.
  common::Status write_page_images(const reader::CorrectionCall& call);

 private:
  common::Status open_recording();
  // The preconditions of a scan ("Erreur" shown when they fail), then the
  // recording opened when it is on; false: nothing may be read.
  bool start_scan(const DriverHooks& hooks);
  void remove_images_from(int first_page);

  RunState& st_;
  common::WorkingFolder folder_;
  Clock clock_;
  std::string run_date_;       // the "Date" of the open recording
  int copy_first_ = 0;         // first page index of the copy being read
  size_t dict_pos_base_ = 0;   // dict_pos before the copy's first page
  int kept_ = 0;
  std::vector<std::string> log_;
};

}  // namespace elvan::run

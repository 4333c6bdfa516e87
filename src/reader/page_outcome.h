#pragma once
// Last stage of a page: whether the copy goes on or is complete, its
// question count, its score, the drawn correction, the records of a kept
// copy and the eight fields returned to the correction driver.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/number_text.h"
#include "reader/network.h"
#include "run/run_state.h"

namespace elvan::reader {

using common::Number;

namespace problem {
inline constexpr int kNone = 0;
inline constexpr int kWrongCount = 1;
inline constexpr int kDeclined = 2;
inline constexpr int kNoRows = 3;
inline constexpr int kNoSubject = 4;
inline constexpr int kNoSubjectWrongCount = 5;
}  // namespace problem

struct PageOutcome {
  Number note_a = -10;            // field 1
  Number note_b = -20;            // field 2
  int code = 0;                   // field 3: student code
  std::vector<run::Centre> centres;  // field 4
  int problem = 0;                // field 5
  int count_fault = 0;            // field 6: 1 fewer answers than N, 2 more
  int subject = 0;                // field 7: 0 A, 1 B
  std::vector<Number> points;     // field 8
  friend bool operator==(const PageOutcome&, const PageOutcome&) = default;
};

// What the copy canvas draws, in canvas pixels (405 x 540).
struct DrawItem {
  enum class Kind { Frame, Box, Text };
  Kind kind = Kind::Frame;
  int x1 = 0, y1 = 0, x2 = 0, y2 = 0;  // Text: top-left corner in (x1, y1)
  std::string colour;                  // outline (Frame) or fill and outline (Box); Text: its colour
  std::string text;
  int font_size = 0;
  bool bold = false;
  friend bool operator==(const DrawItem&, const DrawItem&) = default;
};

// Labels left unset keep their text.
struct PageDisplay {
  cv::Mat preview;  // video: the page as read, RGB 405 x 540, drawn at (0, 0) first
  std::vector<DrawItem> items;
  std::optional<std::string> prompt_label;   // "Scannez la page 2"
  std::optional<std::string> student_label;  // "Elève : ..."
  std::optional<std::string> subject_label;  // "Sujet A"
  std::optional<std::string> note_label;     // "Note : 12/20", "Note : --/--"
  std::optional<std::string> page_label;     // "p.07"
};

// The arguments of the driver's `correction`.
struct CorrectionCall {
  int problem = 0;
  cv::Mat page;  // BGR rendering of the page, 595 x 842
  int page_index = 0;
  std::vector<run::Centre> centres;
  Number note = 0;
  int subject_number = 1;  // 1 A, 2 B
  int multi_page = 0;
  int review = 0;
  std::vector<Number> points;
  int format_qcm = 0;
};

// How the reader speaks to the teacher and the driver.
struct ReaderHooks {
  std::function<void(const Message&)> message;   // a message box
  std::function<bool(const Message&)> confirm;   // a yes/no question; true = yes
  std::function<void(const CorrectionCall&)> correction;
};

inline constexpr double kCanvasRatio = 1.1852;  // 640 / 540

// The frame, label box and "Rép : " text of each drawn question: question
// first + m at centres[m], scored with points[first + m].
std::vector<DrawItem> drawn_correction(std::span<const run::Centre> centres, size_t first,
                                       std::span<const run::Answer> answers,
                                       std::span<const Number> points,
                                       std::span<const grading::QuestionRecord> bareme);

// "Rép : 1-3"
std::string ticks_text(const run::Answer& answer);

// "p.07", "p.12"
std::string page_label_text(int page_index);

// The state a page's outcome starts from. The answers of the page are
// already at the end of state.rep_quest.
struct PageFacts {
  int source_kind = 1;
  int page_index = 0;
  int subject = 0;  // 0, 1 or 2 (neither)
  int code = 0;
  int format_qcm = 0;
  std::vector<run::Centre> centres;
  cv::Mat rendering;  // video only
};

PageOutcome page_outcome(run::RunState& state, const PageFacts& page, const ReaderHooks& hooks,
                         PageDisplay& display);

// Problem code 3: the answers of the copy are dropped, nothing else changes.
PageOutcome no_rows_outcome(run::RunState& state);

}  // namespace elvan::reader

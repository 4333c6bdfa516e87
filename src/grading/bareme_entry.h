#pragma once
// The grid of the barème entry window without its widgets: the cells it shows
// and the records it saves.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grading/question_record.h"

namespace elvan::grading {

inline constexpr int kEntryColumns = 10;  // answers 1 to 8, "Type", "Total"
using EntryRow = std::array<std::string, kEntryColumns>;

// The barème as it stood, or fresh records when it does not hold one record
// per question.
Bareme working_copy(const Bareme& current, int questions);

// Cell k of row i shows field k of record i: the eight points, the
// competence and the question maximum, in their plain form (0, 2.0, 1.5).
std::vector<EntryRow> entry_cells(const Bareme& working);

// Per-key check: the text a cell would hold is empty or a decimal number.
bool valider_nombre(std::string_view text);

struct EntryOutcome {
  std::optional<Bareme> records;  // set when the grid saves
  std::string title;              // else the message box to show
  std::string text;
};

// Save: every row read (an empty cell is 0), refused when a cell is not a
// number or, under type 0, when a row holds more than one right answer.
EntryOutcome records_from_cells(const std::vector<EntryRow>& rows, int type);

}  // namespace elvan::grading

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

// What a cell accepts: digits with one decimal separator and an optional
// leading minus, at most six digits before and six after the separator. No
// exponent: "1e3" would be typed as 13 once the "e" is refused.
inline constexpr int kCellDigits = 6;

// Per-key check: the text a cell would hold is empty or a decimal number
// ("2", "2.", "2.5", "2,5", "-1.5").
bool valider_nombre(std::string_view text);

// What one keystroke (or a paste) makes of a cell. A French teacher types a
// comma: it becomes the point the files use, so that the cell shows what is
// stored. A separator typed before any digit gets its 0 (".5" is 0.5, not a
// refused "." followed by 5), and "-" may stand while a negative number is
// being typed (a cell left so is refused at save). Anything else that is not
// a number is refused, and the window says so.
enum class CellInput { Number, Started, Refused };
struct CellKey {
  CellInput state = CellInput::Refused;
  std::string text;  // the cell's new text (Number, Started)
  int cursor = 0;    // the cursor in it
};
CellKey cell_keystroke(std::string_view text, int cursor);
inline constexpr std::string_view kRefusedKeyText =
    "Saisie refusée : un nombre s'écrit avec des chiffres et une virgule,\n"
    "un signe - devant s'il est négatif, au plus 6 chiffres avant et 6 après la virgule.";

struct EntryOutcome {
  std::optional<Bareme> records;  // set when the grid saves
  std::string title;              // else the message box to show
  std::string text;
};

// Save: every row read (an empty cell is 0), refused when a cell is not a
// number or, under type 0, when a row holds more than one right answer.
EntryOutcome records_from_cells(const std::vector<EntryRow>& rows, int type);

}  // namespace elvan::grading

#pragma once
// The readings the program is unsure of, from the values the reading
// already holds: a box whose mean over the five passes lies near the tick
// threshold, a type or a student code or a subject whose votes are split.
#include <string>
#include <vector>

#include "reader/answers.h"
#include "reader/header.h"

namespace elvan::reader {

// Box means inside [low, high] are doubtful (the tick threshold is 0.4).
struct DoubtBand {
  double low = 0.25;
  double high = 0.55;
};

// "Q.3 case 2", "Q.3 type": row is the question number on the copy (from 1).
std::vector<std::string> row_doubts(const RowReading& row, int question, DoubtBand band = {});
// "code élève", "sujet".
std::vector<std::string> header_doubts(const HeaderReading& header);

}  // namespace elvan::reader

/*
 * Builds the answer statistics workbook and adds the current run's students to an evaluation
 * already kept in the class's report file. affiche_stats takes its bytes from stats_workbook and
 * writes them into the working folder. For the insertion, evaluation_entries lists the kept
 * evaluations with their row index, and insert_run takes such an index as date_row. Report changes
 * are made on a table in memory and written back in one step at the end.
 */
#include "results/statistics.h"

#include <filesystem>

#include <unistd.h>
#include <xlsxwriter.h>

#include "common/atomic_file.h"
#include "reports/report_store.h"

namespace elvan::results {

namespace fs = std::filesystem;

// The library writes to a path, so the workbook goes through a temporary file that is read back
// and removed. Returns nullopt when the workbook cannot be created, closed or read back.
std::optional<std::string> stats_workbook(const std::vector<std::array<int, 18>>& stats) {
  static int serial = 0;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // The process id separates running instances and the serial separates calls within one process.
  const fs::path tmp = dir / ("elvan-" + std::to_string(::getpid()) + "-stats-" + std::to_string(++serial) + ".xlsx");
  lxw_workbook* wb = workbook_new(tmp.c_str());
  if (!wb) return {};
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  // The formats belong to the workbook, which frees them when it is closed; nothing here releases
  // them.
  auto make = [wb](bool bold) {
    lxw_format* f = workbook_add_format(wb);
    if (bold) format_set_bold(f);
    format_set_align(f, LXW_ALIGN_CENTER);
    format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
    format_set_text_wrap(f);
    return f;
  };
  lxw_format* bold = make(true);
  lxw_format* plain = make(false);
  worksheet_set_column(ws, 0, 0, 10, bold);
  worksheet_set_column(ws, 1, 9, 6, plain);
  worksheet_set_column(ws, 10, 10, 10, bold);
  worksheet_set_column(ws, 11, 19, 6, plain);
  worksheet_set_row(ws, 0, 20, bold);
  worksheet_set_row(ws, 1, LXW_DEF_ROW_HEIGHT, bold);
  worksheet_write_string(ws, 0, 0, " ", bold);
  worksheet_write_string(ws, 0, 10, " ", bold);
  worksheet_merge_range(ws, 0, 1, 0, 9, "Réponses Sujet A", bold);
  worksheet_merge_range(ws, 0, 11, 0, 19, "Réponses Sujet B", bold);
  // Each subject takes ten columns, the question number and then the counts 0 to 8: A starts at
  // column 0, B at column 10.
  for (int half = 0; half < 2; ++half) {
    worksheet_write_string(ws, 1, static_cast<lxw_col_t>(10 * half), "Question", bold);
    for (int k = 0; k <= 8; ++k)
      worksheet_write_string(ws, 1, static_cast<lxw_col_t>(10 * half + 1 + k), std::to_string(k).c_str(), bold);
  }
  // Two heading rows come first, so question 1 is on row index 2. A stats row holds nine values
  // for A, then nine for B: for B and k = 3, value 12 goes to column 14.
  for (size_t q = 0; q < stats.size(); ++q) {
    const auto row = static_cast<lxw_row_t>(2 + q);
    const std::string number = std::to_string(q + 1);
    for (int half = 0; half < 2; ++half) {
      worksheet_write_string(ws, row, static_cast<lxw_col_t>(10 * half), number.c_str(), bold);
      for (int k = 0; k <= 8; ++k)
        worksheet_write_number(ws, row, static_cast<lxw_col_t>(10 * half + 1 + k), stats[q][9 * half + k], plain);
    }
  }
  // Closing is what writes the file, and it also frees the workbook, so wb and its formats must
  // not be used afterwards.
  const lxw_error err = workbook_close(wb);
  std::optional<std::string> bytes;
  if (err == LXW_NO_ERROR) bytes = common::read_file(tmp);
  fs::remove(tmp, ec);
  return bytes;
}

common::Status affiche_stats(const run::RunState& state, const common::WorkingFolder& folder) {
  const std::optional<std::string> bytes = stats_workbook(state.stats_rep);
  if (!bytes) return common::Status::failure("Le fichier des statistiques n'a pas pu être créé.");
  const fs::path target = folder.path(kStatsWorkbook);
  std::error_code ec;
  // The error is not examined here: if the folder is missing, the write that follows fails and is
  // reported.
  fs::create_directories(target.parent_path(), ec);
  if (!common::write_file_atomically(target, *bytes))
    return common::Status::failure(
        "Le fichier Excel des statistiques est déjà ouvert.\nVeuillez le fermer pour qu'il soit mis à jour.");
  return common::Status::success();
}

// A missing or unreadable report gives an empty list. The index counts rows of the table as read
// here, so it holds only while the file keeps its rows. A date row without a second cell is listed
// with an empty name.
std::vector<EvaluationEntry> evaluation_entries(const common::WorkingFolder& folder, std::string_view class_file) {
  std::vector<EvaluationEntry> out;
  const auto table = reports::read_report(reports::report_file(folder, class_file));
  if (!table) return out;
  for (size_t r = 0; r < table->size(); ++r)
    if (!(*table)[r].empty() && (*table)[r][0] == reports::kDateRow)
      out.push_back({(*table)[r].size() > 1 ? (*table)[r][1] : std::string(), r});
  return out;
}

std::string replace_question(const std::string& name) {
  return "L'élève " + name +
         " a déjà une note dans cette évaluation.\nVoulez-vous remplacer l'ancienne note par la nouvelle ?\nSi vous "
         "répondez non, la nouvelle note ne sera pas ajoutée.";
}

// Each early return carries a warning and comes before write_report, so the file keeps its
// content. The replace callback is handed on to insert_student_rows.
InsertResult insert_run(const run::RunState& st, const common::WorkingFolder& folder, size_t date_row,
                        const std::function<bool(const std::string& name)>& replace) {
  InsertResult res;
  // A run block has its questions row at index 1; without it there is no run to insert.
  if (st.rapport.size() < 2 || st.rapport[1].empty() || run::cell_text(st.rapport[1][0]) != reports::kQuestionsRow) {
    res.warning = kNoRunText;
    return res;
  }
  const fs::path path = reports::report_file(folder, st.classe_nom);
  std::optional<common::CsvTable> table = reports::read_report(path);
  if (!table) {
    res.warning = kNoReportText;
    return res;
  }
  std::vector<common::CsvRow> rows;
  // Student rows start after the eight header rows. Empty rows and the closing row are left out,
  // and the cells become text as the report table holds them.
  for (size_t r = 8; r < st.rapport.size(); ++r) {
    const run::Row& row = st.rapport[r];
    if (row.empty() || run::cell_text(row[0]) == reports::kFinRow) continue;
    common::CsvRow out;
    for (const run::Cell& c : row) out.push_back(run::cell_text(c));
    rows.push_back(std::move(out));
  }
  const int n = st.question_count();
  switch (reports::insert_student_rows(*table, date_row, n, rows, replace)) {
    case reports::InsertOutcome::question_count_differs:
      res.warning = kQuestionCountText;
      return res;
    case reports::InsertOutcome::no_such_block:
      res.warning = "L'évaluation choisie n'a pas été trouvée dans le fichier des bilans.";
      return res;
    case reports::InsertOutcome::inserted:
      break;
  }
  // Only now does the changed table reach the disk; written stays unset if this fails.
  if (const auto status = reports::write_report(path, *table); !status) {
    res.warning = status.message;
    return res;
  }
  res.written = true;
  return res;
}

}  // namespace elvan::results

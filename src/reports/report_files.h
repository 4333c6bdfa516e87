#pragma once
// The documents made from a report file: the raw export and the class
// summary as workbooks, the summary as CSV, the printed reports as PDF.
// Each is written whole to memory first and then replaces its file
// atomically, so that a workbook held open by a spreadsheet or a full disk
// leaves the previous file as it was.
#include <filesystem>
#include <string>
#include <vector>

#include "common/status.h"
#include "reports/report_store.h"
#include "reports/report_views.h"

namespace elvan::reports {

// The whole report file, one sheet: every row but the Fin rows, text cells;
// a student row's subject shown as A or B; the Questions row extended by the
// heads of the points columns; the Date row's name merged over B to E.
common::Status write_export_workbook(const std::filesystem::path& path, const CsvTable& report);

// The summary rows as CSV (no header line).
common::Status write_summary_csv(const std::filesystem::path& path, const std::vector<CsvRow>& rows);
// "NOM Prénom", "Moyenne", the competency names, then the rows; numbers as
// numeric cells, "Vide" as text.
common::Status write_summary_workbook(const std::filesystem::path& path, const std::vector<std::string>& names,
                                      const std::vector<CsvRow>& rows);

// A4 pages, 20 competency lines a page, each report from a new page. Beside
// its figures each line carries two bars, the student's and the class's
// percentage, drawn as vector rectangles.
common::Status write_reports_pdf(const std::filesystem::path& path, const std::vector<PrintedReport>& reports);
// The same document as bytes (the bench and the tests read it).
std::optional<std::string> reports_pdf_bytes(const std::vector<PrintedReport>& reports);

// The message a window shows when one of these files cannot be replaced.
std::string not_written_message(const std::filesystem::path& path);

}  // namespace elvan::reports

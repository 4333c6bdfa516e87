#pragma once
// The two-subject QCM document: the barème table, subject A in the editor's
// order, subject B with its questions and answers shuffled, and the barèmes
// of both subjects as the reader scores them.
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/working_folder.h"
#include "grading/question_record.h"
#include "qcm/document.h"
#include "qcm/qcm_file.h"

namespace elvan::qcm {

enum class OutputFormat { Word, LibreOffice };
// "QCM.docx" or "QCM.odt": the name tells the format, and so does the content.
std::string qcm_file_name(OutputFormat format);
// The package in the format: Office Open XML or OpenDocument text.
std::string document_bytes(const Document& doc, OutputFormat format);

// Printed order of one subject: question_order[n] is the editor's index of the
// question printed at position n; answer_order[n] the indices into its
// `reponses` in the printed order.
struct SubjectOrder {
  std::vector<size_t> question_order;
  std::vector<std::vector<size_t>> answer_order;
  friend bool operator==(const SubjectOrder&, const SubjectOrder&) = default;
};
SubjectOrder editor_order(const std::vector<Question>& questions);
SubjectOrder shuffled_order(const std::vector<Question>& questions, std::mt19937_64& rng);

// What stops a generation: the box's title and text.
struct CheckFailure {
  std::string title;
  std::string text;
};
inline constexpr const char* kBaremeErrorTitle = "Erreur de barème";
std::optional<CheckFailure> check_questions(const std::vector<Question>& questions, int type);

// One record per printed question: answer position k holds the points of the
// k-th printed answer (types 0-1: its points, 2-4: 1 when right), competence
// (0 when empty), maximum = sum of the answer points (an open question's
// total under types 0 and 1), total = points_total as a decimal.
grading::Bareme subject_bareme(const std::vector<Question>& questions, const SubjectOrder& order, int type);

// The barème table's headers and question numbers, value cells empty:
// 21 columns, 6 + questions rows; text_width_cm is the page's width between
// the margins, shared by the columns without a width of their own.
Table bareme_table(int questions, int pages, int type, double text_width_cm);
// Cells (5 + n, 1..10) for A, (5 + n, 11..20) for B.
inline constexpr int kSubjectBColumn = 10;

struct GenerationRequest {
  std::vector<Question> questions;
  std::string titre;
  int type = 0;
  int pages = 1;
  OutputFormat format = OutputFormat::Word;
};

struct GeneratedQcm {
  Document document;
  SubjectOrder order_a, order_b;
  grading::Bareme bareme_a, bareme_b;
};

// The document and both barèmes; the caller has run check_questions. Pictures
// come from the folder's "Ressources", question illustrations from their
// path (relative to the folder); a missing one is left out.
GeneratedQcm generate_qcm(const GenerationRequest& request, const common::WorkingFolder& folder,
                          std::mt19937_64& rng);

// Margins of the generated document.
inline constexpr Margins kQcmMargins{1.0, 1.5, 2.0, 2.0};

}  // namespace elvan::qcm

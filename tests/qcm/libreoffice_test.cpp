// Every document the QCM windows write, opened by an independent reader:
// LibreOffice converts it to PDF, poppler counts its pages and reads its text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "common/atomic_file.h"
#include "qcm/generator.h"
#include "qcm/sheets.h"
#include "qcm/templates.h"
#include "test_support/temp_dir.h"
#include "test_support/command_output.h"

using namespace elvan;
using namespace elvan::qcm;
using common::Number;

namespace {

// Short name for the helper that runs a shell command line and returns what it printed as a
// string. Each caller decides what happens to error messages by adding 2>/dev/null or 2>&1 itself.
const auto run = elvan_test::command_output;

// The shell's "command -v" prints something for a program it finds and nothing for one it does
// not, so empty output means not installed.
bool have(const char* program) { return !run(std::string("command -v ") + program + " 2>/dev/null").empty(); }

// Twelve questions with short answers: two pages per subject.
std::vector<Question> twelve() {
  std::vector<Question> qs;
  for (int i = 1; i <= 12; ++i) {
    Question q;
    q.enonce = "Question courte numéro " + std::to_string(i) + " ?";
    // Between 2 and 6 answers: question 4 gets 2 + 4 = 6 (A to F), question 5 gets 2. The question
    // number at the end makes each text unique, so "Choix A1" can belong to question 1 alone.
    for (int k = 0; k < 2 + i % 5; ++k) q.reponses.push_back("Choix " + std::string(1, char('A' + k)) + std::to_string(i));
    // The right answer moves with i: question 1 has three answers and 1 % 3 picks the second. The
    // modulo keeps the index inside the list.
    q.record_answer(q.reponses[static_cast<size_t>(i % q.reponses.size())], true, Number(1.0));
    q.points_total = Number(1.0);
    q.competence = 1;
    qs.push_back(q);
  }
  // Question 5 becomes an open one. Its right marks and points are cleared, while its answer texts
  // and its total of 1 stay.
  qs[4].ouverte = true;
  qs[4].points_reponse.clear();
  qs[4].bonnes.clear();
  return qs;
}

}  // namespace

// Two documents, the generated QCM and the template, and a two-picture answer sheet are each
// written as docx and odt, converted together, then checked one PDF at a time. Without the three
// programs the test is skipped, not failed.
TEST(QcmLibreOffice, EveryDocumentConvertsToPdfWithItsPagesAndText) {
  if (!have("soffice") || !have("pdftotext") || !have("pdfinfo"))
    GTEST_SKIP() << "LibreOffice (libreoffice-writer-nogui) or poppler-utils is not installed: "
                    "the documents are not checked by an independent reader";
  TempDir dir;
  const auto root = dir.path();
  std::filesystem::create_directories(root / "Ressources");
  for (const char* name : {"Sujet_A.jpg", "Sujet_B.jpg", "Image_Titre.jpg", "R.jpg", "R_prof.jpg"})
    std::filesystem::copy_file(std::filesystem::path(ELVAN_SOURCE_DIR) / "share/Ressources" / name,
                               root / "Ressources" / name);
  const common::WorkingFolder folder(root);
  std::mt19937_64 rng(3);
  GenerationRequest req{twelve(), "Contrôle de géographie", 1, 2, OutputFormat::Word};
  const auto g = generate_qcm(req, folder, rng);
  grading::Bareme a(8), b(8);
  // Third answer of question 1 in subject A. This is the value looked for as "1.5" in the text of
  // Ex_w.docx.
  a[0].points[2] = Number(1.5);
  const Document tpl = qcm_template(8, 1, 1, a, b, folder);
  const auto sheet = read_picture(std::filesystem::path(ELVAN_SOURCE_DIR) / "share/Ressources/Image_Titre.jpg");
  ASSERT_TRUE(sheet);
  // The stem of name also names the PDF, so two cases must not share one, or the second PDF would
  // replace the first. The 5 pages of the QCM are two subjects of two pages and one more page.
  struct Case {
    std::string name;
    std::string bytes;
    int pages;
    std::vector<std::string> texts;
  } cases[] = {
      {"qcm_word.docx", write_docx(g.document), 5,
       {"Barème et Bonnes réponses", "N°", "Barème Sujet B", "Contrôle de géographie", "Q.12 Question courte",
        "1. Choix A1"}},
      {"qcm_lo.odt", write_odt(g.document), 5,
       {"Barème et Bonnes réponses", "Nombre de pages du questionnaire", "Contrôle de géographie", "Q.1 Question "
        "courte numéro 1 ?"}},
      {"Ex_w.docx", write_docx(tpl), 3, {"Votre titre", "Prénom :", "Q.1", "1.5"}},
      {"Ex_lo.odt", write_odt(tpl), 3, {"Votre titre", "Classe :", "Type"}},
      // The sheets' pictures themselves are read back by the answer-sheet tests.
      {"fiche.docx", write_docx(answer_sheet({*sheet, *sheet})), 2, {}},
      {"fiche.odt", write_odt(answer_sheet({*sheet, *sheet})), 2, {}},
  };
  std::string names;
  for (const auto& c : cases) {
    ASSERT_TRUE(common::write_file_atomically(root / c.name, c.bytes));
    names += " '" + (root / c.name).string() + "'";
  }
  // A profile inside the temporary folder keeps the conversion apart from the user's own
  // LibreOffice settings and from a LibreOffice that is already open.
  const std::string profile = "file://" + (root / "lo-profile").string();
  // All six files go through one soffice run, so it starts once. The timeout ends a conversion
  // that hangs after 300 seconds, and 2>&1 puts the errors into the log shown when a PDF is
  // missing.
  const std::string log = run("cd '" + root.string() + "' && timeout 300 soffice -env:UserInstallation=" + profile +
                              " --headless --convert-to pdf --outdir '" + root.string() + "'" + names + " 2>&1");
  for (const auto& c : cases) {
    const auto pdf = root / (std::filesystem::path(c.name).stem().string() + ".pdf");
    ASSERT_TRUE(std::filesystem::exists(pdf)) << c.name << " was not converted:\n" << log;
    const std::string info = run("pdfinfo '" + pdf.string() + "'");
    // The spaces are pdfinfo's own padding. The closing newline matters: without it an expected 3
    // would also match 30.
    EXPECT_NE(info.find("Pages:           " + std::to_string(c.pages) + "\n"), std::string::npos)
        << c.name << "\n" << info;
    const std::string text = run("pdftotext '" + pdf.string() + "' -");
    // The text is searched as pdftotext laid it out, so an expected string must not be one that a
    // line break can split.
    for (const auto& t : c.texts) EXPECT_NE(text.find(t), std::string::npos) << c.name << ": " << t;
  }
}

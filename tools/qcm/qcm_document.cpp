// qcm_document: writes the documents of the QCM editor without a window, for
// the end-to-end loop (tools/qcm/roundtrip) and the supplied sample files.
//   qcm_document qcm FILE.qcm --out QCM.docx|QCM.odt [--type T] [--pages P]
//                [--folder DIR] [--seed S] [--bareme OUT.bar] [--orders OUT.json]
//   qcm_document template --out Ex_w.docx [--questions N] [--pages P] [--type T] [--bareme IN.bar]
//   qcm_document fiche --out Exemple_Fiche_reponses.docx --picture SHEET_A.png [--picture SHEET_B.png]
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"
#include "grading/bareme.h"
#include "qcm/generator.h"
#include "qcm/sheets.h"
#include "qcm/templates.h"

namespace {

using namespace elvan;

// Turns one command line into a document in one of three modes: a generated questionnaire, a
// template, or an answer sheet made from pictures. The options are parsed first, whatever the
// mode, and each mode then uses those it needs. Each builds its document in memory and passes the
// bytes to one shared writing step. The exit status tells a bad command line (64), refused
// questions (65), an unreadable input (66) and a failed write (73) apart.
int usage() {
  std::cerr << "usage: qcm_document qcm|template|fiche [FILE.qcm] --out FILE [--type T] [--pages P] [--questions N]\n"
               "       [--folder DIR] [--seed S] [--bareme FILE.bar] [--orders FILE.json]\n";
  return 64;
}

// Only a lower-case ending counts: QCM.odt gives LibreOffice, while QCM.ODT or a name without
// extension gives Word. The length test comes first because size() - 4 would wrap round on a
// shorter name.
qcm::OutputFormat format_of(const std::string& out) {
  return out.size() > 4 && out.substr(out.size() - 4) == ".odt" ? qcm::OutputFormat::LibreOffice
                                                                 : qcm::OutputFormat::Word;
}

bool write(const std::string& path, const std::string& bytes) {
  // Empty bytes mean the build failed; stopping here keeps an existing file at that path from
  // being replaced by nothing.
  if (bytes.empty()) {
    std::cerr << "Erreur : le document n'a pas pu être construit\n";
    return false;
  }
  auto st = common::write_file_atomically(path, bytes);
  if (!st) std::cerr << "Erreur : " << st.message << "\n";
  return st.ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::string input, out, bareme_out, orders_out, folder_dir = ".";
  // A negative type means none was given: qcm mode then takes the one stored in the file, template
  // mode takes 0.
  int type = -1, pages = 1, questions = 8;
  std::vector<std::string> sheet_pictures;
  // Optional rather than 0 by default, so that --seed 0 is a real seed and not a request for a
  // random one.
  std::optional<unsigned long long> seed;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i past the value it returns, so the loop does not take that value for an option; with
    // no value left it ends the program.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::exit(usage());
      }
      return argv[++i];
    };
    if (a == "--out") out = next();
    else if (a == "--type") type = std::atoi(next().c_str());
    else if (a == "--pages") pages = std::atoi(next().c_str());
    else if (a == "--questions") questions = std::atoi(next().c_str());
    else if (a == "--folder") folder_dir = next();
    else if (a == "--seed") seed = std::strtoull(next().c_str(), nullptr, 10);
    else if (a == "--bareme") bareme_out = next();
    else if (a == "--orders") orders_out = next();
    else if (a == "--picture") sheet_pictures.push_back(next());
    else if (!a.empty() && a[0] != '-' && input.empty()) input = a;
    else return usage();
  }
  if (out.empty()) return usage();
  const common::WorkingFolder folder{std::filesystem::absolute(folder_dir)};
  const auto format = format_of(out);

  if (mode == "qcm") {
    const auto loaded = qcm::load_qcm_file(input);
    if (!loaded.file) {
      std::cerr << "Erreur : " << loaded.error << "\n";
      return 66;
    }
    qcm::GenerationRequest req;
    req.questions = loaded.file->questions;
    req.titre = loaded.file->titre.empty() ? "Mettre votre titre" : loaded.file->titre;
    req.type = type >= 0 ? type : loaded.file->bareme;
    req.pages = pages;
    req.format = format;
    // Checked with the type finally chosen and before anything is written, so refused questions
    // leave no output file.
    if (auto failure = qcm::check_questions(req.questions, req.type)) {
      std::cerr << failure->title << " : " << failure->text << "\n";
      return 65;
    }
    std::mt19937_64 rng(seed ? *seed : std::random_device{}());
    const auto g = qcm::generate_qcm(req, folder, rng);
    if (!write(out, qcm::document_bytes(g.document, format))) return 73;
    if (!bareme_out.empty()) {
      // Comes from the same generation as the document, so the barèmes of A and B belong to the
      // subjects just written. A failure here leaves the document in place.
      auto st = grading::save_bareme_file(bareme_out, {g.bareme_a, g.bareme_b, pages});
      if (!st) {
        std::cerr << "Erreur : " << st.message << "\n";
        return 73;
      }
    }
    if (!orders_out.empty()) {
      nlohmann::json j;
      j["A"] = {{"questions", g.order_a.question_order}, {"answers", g.order_a.answer_order}};
      j["B"] = {{"questions", g.order_b.question_order}, {"answers", g.order_b.answer_order}};
      if (!write(orders_out, j.dump(1))) return 73;
    }
    return 0;
  }
  if (mode == "template") {
    grading::Bareme a, b;
    if (!input.empty()) {
      const auto bar = grading::load_bareme_file(input);
      if (!bar) {
        std::cerr << "Erreur : barème illisible\n";
        return 66;
      }
      a = bar->a;
      b = bar->b;
    }
    const auto doc = qcm::qcm_template(questions, pages, type < 0 ? 0 : type, a, b, folder);
    return write(out, qcm::document_bytes(doc, format)) ? 0 : 73;
  }
  if (mode == "fiche") {
    std::vector<qcm::Picture> sheets;
    // One unreadable picture ends the run before the document is built; the others keep their
    // command-line order.
    for (const auto& f : sheet_pictures) {
      auto p = qcm::read_picture(f);
      if (!p) {
        std::cerr << "Erreur : image illisible : " << f << "\n";
        return 66;
      }
      sheets.push_back(*p);
    }
    const auto doc = qcm::answer_sheet(sheets);
    return write(out, qcm::document_bytes(doc, format)) ? 0 : 73;
  }
  return usage();
}

#include "qcm/templates.h"

#include "qcm/generator.h"

namespace elvan::qcm {

std::string template_name_line() {
  return "Nom :" + std::string(38, ' ') + "Prénom :" + std::string(31, ' ') + "Classe :";
}

Document qcm_template(int questions, int pages, int type, const grading::Bareme& a, const grading::Bareme& b,
                      const common::WorkingFolder& folder) {
  Document doc;
  doc.margins = kTemplateMargins;
  doc.text("\n");
  doc.text("Barème et Bonnes réponses", true, 18, Align::Center);
  Table t = bareme_table(questions, pages, type,
                         kPageWidthCm - kTemplateMargins.left_cm - kTemplateMargins.right_cm);
  // B is read at A's positions: a B shorter than A would have no value there,
  // so both must hold one record per question.
  const bool stored = !a.empty() && static_cast<int>(a.size()) == questions && b.size() == a.size();
  for (int i = 1; i <= questions; ++i) {
    for (int k = 1; k <= 10; ++k) {
      for (int subject = 0; subject < 2; ++subject) {
        Cell& c = t.at(5 + i, k + subject * kSubjectBColumn);
        if (stored)
          c.text = (subject == 0 ? a : b)[static_cast<size_t>(i - 1)].field(static_cast<size_t>(k)).text();
        else
          c.text = k == 10 ? "1" : "0";
        c.size_pt = 8;
        c.align = Align::Center;
      }
    }
  }
  doc.body.emplace_back(std::move(t));
  for (const char* mark : {"Sujet_A.jpg", "Sujet_B.jpg"}) {
    doc.page_break();
    // The pictures at the widths the answer-sheet reader is made for (the
    // files carry no print size of their own).
    if (auto p = read_picture(folder.resource(mark))) doc.picture(*p, 7.6);
    doc.text(template_name_line(), true, 18).bottom_border = true;
    doc.text("Votre titre", true, 18, Align::Center).bottom_border = true;
    doc.text("Q.1", true);
    if (auto p = read_picture(folder.resource("R.jpg"))) doc.picture(*p, 4.8, Align::Right);
    if (auto p = read_picture(folder.resource("R_prof.jpg"))) doc.picture(*p, 4.8, Align::Right);
  }
  return doc;
}

}  // namespace elvan::qcm

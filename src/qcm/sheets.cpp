#include "qcm/sheets.h"

#include <string>

#include "qcm/generator.h"

namespace elvan::qcm {

Document answer_sheet(int questions, const common::WorkingFolder& folder) {
  Document doc;
  doc.margins = kQcmMargins;
  if (auto p = read_picture(folder.resource("Sujet_A.jpg"))) doc.picture(*p, 7.6);
  doc.text("  ");
  if (auto p = read_picture(folder.resource("Image_Titre.jpg"))) doc.picture(*p, 18.0);
  doc.text("Fiche réponses", true, 14, Align::Center);
  const auto strip = read_picture(folder.resource("R.jpg"));
  for (int n = 1; n <= questions; ++n) {
    doc.text("Q." + std::to_string(n) + " Cochez la ou les bonnes réponses de la question " + std::to_string(n) +
                 " du sujet.",
             true)
        .keep_next = true;
    if (strip) doc.picture(*strip, 4.8, Align::Right);
  }
  return doc;
}

}  // namespace elvan::qcm

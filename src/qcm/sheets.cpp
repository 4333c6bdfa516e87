/*
 * Builds a document with each picture centred on its own page; an empty list gives no page
 * content.
 */
#include "qcm/sheets.h"

namespace elvan::qcm {

Document answer_sheet(const std::vector<Picture>& pages) {
  Document doc;
  doc.margins = {0.4, 0.3, 0.5, 0.5};
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) doc.page_break();
    doc.picture(pages[i], kSheetPictureCm, Align::Center);
  }
  return doc;
}

}  // namespace elvan::qcm

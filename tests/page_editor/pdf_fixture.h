#pragma once
// Small PDFs written byte by byte, so that what the editor reads does not
// come from the library it reads with. Each page is filled with one colour
// and may carry a black band along its top edge (to see a page turned over)
// and a line of text.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support/pdf_objects.h"

namespace elvan_test {

struct FixturePage {
  double width = 612, height = 792;  // points
  int r = 255, g = 255, b = 255;
  bool top_band = false;
  std::string text;
};

inline std::string pdf_bytes(const std::vector<FixturePage>& pages) {
  std::vector<std::string> objects;  // object k+1 is objects[k]
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const FixturePage& p = pages[i];
    char buf[512];
    std::string content;
    std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f rg 0 0 %.2f %.2f re f\n", p.r / 255.0, p.g / 255.0, p.b / 255.0,
                  p.width, p.height);
    content += buf;
    if (p.top_band) {
      std::snprintf(buf, sizeof buf, "0 0 0 rg 0 %.2f %.2f %.2f re f\n", p.height * 0.9, p.width, p.height * 0.1);
      content += buf;
    }
    if (!p.text.empty()) {
      std::snprintf(buf, sizeof buf, "BT 0 0 0 rg /F1 36 Tf 72 %.2f Td (%s) Tj ET\n", p.height / 2, p.text.c_str());
      content += buf;
    }
    std::snprintf(buf, sizeof buf,
                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %.2f %.2f] /Resources << /Font << /F1 3 0 R >> >> "
                  "/Contents %zu 0 R >>",
                  p.width, p.height, 5 + 2 * i);
    objects.push_back(buf);
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
  }
  return pdf_from_objects(objects);
}

inline void write_pdf(const std::filesystem::path& file, const std::vector<FixturePage>& pages) {
  std::ofstream(file, std::ios::binary) << pdf_bytes(pages);
}

// Distinct, well-separated colours for page marks.
inline FixturePage coloured_page(int k, bool band = false) {
  static const int colours[][3] = {{220, 30, 30}, {30, 160, 30}, {30, 30, 220}, {220, 200, 20},
                                   {200, 30, 200}, {20, 200, 200}, {120, 60, 10}, {250, 140, 0}};
  const int* c = colours[k % 8];
  return {612, 792, c[0], c[1], c[2], band, "Page " + std::to_string(k + 1)};
}

}  // namespace elvan_test

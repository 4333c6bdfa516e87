#pragma once
// A PDF of one A4 page per image, each image drawn over the whole page (as a
// scanner writes them), for tests that read PDF files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace elvan_test {

inline void write_image_pdf(const std::filesystem::path& path, const std::vector<cv::Mat>& images) {
  std::vector<std::string> objs;
  std::string kids;
  for (size_t i = 0; i < images.size(); ++i) kids += std::to_string(3 + 3 * i) + " 0 R ";
  objs.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objs.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(images.size()) + " >>");
  for (size_t i = 0; i < images.size(); ++i) {
    std::vector<unsigned char> jpeg;
    cv::imencode(".jpg", images[i], jpeg);  // BGR in, a JPEG in natural colours out
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(4 + 3 * i) +
                   " 0 R /Resources << /XObject << /Im0 " + std::to_string(5 + 3 * i) + " 0 R >> >> >>");
    const std::string content = "q 595 0 0 842 0 0 cm /Im0 Do Q";
    objs.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    objs.push_back("<< /Type /XObject /Subtype /Image /Width " + std::to_string(images[i].cols) + " /Height " +
                   std::to_string(images[i].rows) +
                   " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                   std::to_string(jpeg.size()) + " >>\nstream\n" + std::string(jpeg.begin(), jpeg.end()) +
                   "\nendstream");
  }
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t k = 0; k < objs.size(); ++k) {
    offsets.push_back(out.size());
    out += std::to_string(k + 1) + " 0 obj\n" + objs[k] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::ofstream(path, std::ios::binary) << out;
}

}  // namespace elvan_test

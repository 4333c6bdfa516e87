#pragma once
// A PDF of one A4 page per image, each image drawn over the whole page (as a
// scanner writes them), for tests that read PDF files.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "test_support/pdf_objects.h"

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
  std::ofstream(path, std::ios::binary) << pdf_from_objects(objs);
}

}  // namespace elvan_test

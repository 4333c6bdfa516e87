#pragma once
// PDFs of page images (result files, the page editor): one A4 page (595 x 842 points) per image, the image
// scaled to fill the page with its proportions kept and centred. JPEG files
// and plain 8-bit PNG files go into the PDF as the bytes they are (no decoding,
// no re-encoding); other images are decoded and compressed by MuPDF.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace elvan::common {

inline constexpr float kA4Width = 595;
inline constexpr float kA4Height = 842;

// Where an image of w x h pixels stands on the A4 page, in PDF points from
// the bottom-left corner.
struct Placement {
  float x = 0, y = 0, width = 0, height = 0;
};
Placement fill_a4(int w, int h);

// One PDF under construction. Not copyable; cheap to create.
class ImagePdf {
 public:
  ImagePdf();
  ~ImagePdf();
  ImagePdf(const ImagePdf&) = delete;
  ImagePdf& operator=(const ImagePdf&) = delete;

  // Adds a page showing the image file; false when it cannot be read (the
  // page is then left out).
  bool add_page(const std::filesystem::path& image);
  // The same from the bytes of a JPEG or PNG file.
  bool add_image(const std::string& bytes);
  int pages() const;
  // The finished document's bytes; nullopt when MuPDF fails.
  std::optional<std::string> bytes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace elvan::common

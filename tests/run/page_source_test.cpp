/*
 * Checks that pictures and PDF pages come off the disk upright, at the asked size, or with a
 * message naming the file. The inputs are built in memory as bytes or text, some then damaged on
 * purpose, and written to a temporary folder that each test makes for itself. Photos go through
 * one call to load_photo; a PDF must first be opened with PdfPages, after which its pages are
 * rendered by index from 0. Failures show as an empty picture or a false return, with the reason
 * in the error string.
 */
#include "run/page_source.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support/temp_dir.h"

using namespace elvan::run;

namespace {

using Bytes = std::vector<unsigned char>;

Bytes encode(const cv::Mat& img, const std::string& ext) {
  Bytes b;
  cv::imencode(ext, img, b);
  return b;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// loader opens it.
void write(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
}

void write(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// A picture whose top-left quarter is red, so that a turn shows.
cv::Mat marked(int w, int h) {
  cv::Mat img(h, w, CV_8UC3, cv::Scalar(255, 255, 255));
  img(cv::Rect(0, 0, w / 2, h / 2)).setTo(cv::Scalar(0, 0, 255));
  return img;
}

// A JPEG with an EXIF block whose orientation tag is `o` (little-endian TIFF).
Bytes with_orientation(const Bytes& jpeg, int o) {
  // Offsets inside this block count from its first byte, so the directory at 8 follows the header
  // directly. The orientation sits in the low byte of a four-byte value field.
  const Bytes tiff = {'I', 'I', 42, 0, 8, 0, 0, 0,  // header, first IFD at 8
                      1,   0,                       // one entry
                      0x12, 0x01, 3, 0, 1, 0, 0, 0, static_cast<unsigned char>(o), 0, 0, 0,  // Orientation SHORT
                      0,   0,   0, 0};                                                          // no next IFD
  Bytes app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  // A JPEG segment's length counts its own two bytes but not the marker: 6 + 26 + 2 = 34, stored
  // high byte first.
  const size_t len = app1.size() + 2;
  Bytes out(jpeg.begin(), jpeg.begin() + 2);  // SOI
  out.insert(out.end(), {0xFF, 0xE1, static_cast<unsigned char>(len >> 8), static_cast<unsigned char>(len & 0xFF)});
  out.insert(out.end(), app1.begin(), app1.end());
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The thresholds leave room for JPEG loss. Channels are in BGR order, so white fails on its green
// value.
bool red_at(const cv::Mat& img, int x, int y) {
  const cv::Vec3b p = img.at<cv::Vec3b>(y, x);
  return p[2] > 180 && p[1] < 90;
}

}  // namespace

TEST(LoadPhoto, ExifOrientationTurnsThePictureUpright) {
  TempDir dir;
  const Bytes jpeg = encode(marked(120, 80), ".jpg");
  struct Case {
    // Orientations 6 and 8 are quarter turns, so width and height swap. With 6 the stored top left
    // goes to the top right: (10, 10) lands at (69, 10), inside the red quarter.
    int orientation;
    cv::Size size;
    cv::Point red;  // where the red quarter ends up
  } cases[] = {{1, {120, 80}, {10, 10}},  {3, {120, 80}, {110, 70}}, {6, {80, 120}, {70, 10}},
               {8, {80, 120}, {10, 110}}, {2, {120, 80}, {110, 10}}};
  for (const Case& c : cases) {
    const auto file = dir.path() / ("o" + std::to_string(c.orientation) + ".jpg");
    write(file, with_orientation(jpeg, c.orientation));
    std::string error;
    const cv::Mat img = load_photo(file, 0, error);
    ASSERT_FALSE(img.empty()) << error;
    EXPECT_EQ(img.size(), c.size) << "orientation " << c.orientation;
    EXPECT_TRUE(red_at(img, c.red.x, c.red.y)) << "orientation " << c.orientation;
  }
}

TEST(LoadPhoto, BigJpegDecodedAtReducedScaleKeepingTheLongSideAsked) {
  TempDir dir;
  const auto file = dir.path() / "big.jpg";
  write(file, encode(marked(4000, 3000), ".jpg"));
  // The widths expected are 4000 divided by 1, 2, 4 or 8, the smallest that still reaches the side
  // asked. 1000 is met exactly by a quarter, 1001 needs a half, and 100 stops at an eighth; 0 asks
  // for full size.
  struct Case {
    int min_long_side;
    int cols;
  } cases[] = {{0, 4000}, {960, 1000}, {1000, 1000}, {1001, 2000}, {400, 500}, {100, 500}};
  for (const Case& c : cases) {
    std::string error;
    const cv::Mat img = load_photo(file, c.min_long_side, error);
    ASSERT_FALSE(img.empty()) << error;
    EXPECT_EQ(img.cols, c.cols) << c.min_long_side;
    EXPECT_EQ(img.rows * 4, img.cols * 3);
    EXPECT_TRUE(red_at(img, img.cols / 8, img.rows / 8));
  }
  // A PNG gives the same size as the JPEG would.
  const auto png = dir.path() / "big.png";
  write(png, encode(marked(4000, 3000), ".png"));
  std::string error;
  EXPECT_EQ(load_photo(png, 960, error).cols, 1000);
}

TEST(LoadPhoto, BadFilesGiveAMessageAndNoPicture) {
  TempDir dir;
  const Bytes jpeg = encode(marked(400, 300), ".jpg");
  Bytes png = encode(marked(400, 300), ".png");
  // The first half keeps the JPEG's opening bytes, so the file is recognised, but its end is gone.
  Bytes truncated(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2));
  Bytes corrupt_png = png;
  // Starting at 60 spares the signature and the size header, which end at byte 33, so the file
  // still passes for a PNG and fails only on its contents.
  for (size_t i = 60; i < corrupt_png.size() - 20; i += 7) corrupt_png[i] ^= 0x5A;
  // Headers of huge pictures in small files: refused before any pixel is allocated.
  Bytes huge_png = png;
  // Width is at bytes 16 to 19 and height at 20 to 23, high byte first: 0x4E20 is 20000. The
  // header's checksum is left as it was, so the size must be reported before a checksum failure
  // is.
  for (int k = 0; k < 2; ++k) {  // 20000 x 20000
    huge_png[16 + 4 * k] = 0;
    huge_png[17 + 4 * k] = 0;
    huge_png[18 + 4 * k] = 0x4E;
    huge_png[19 + 4 * k] = 0x20;
  }
  Bytes huge_jpeg = jpeg;
  // Looks for the frame header, baseline (C0) or progressive (C2). After the two marker bytes come
  // two of length and one of precision, which puts the height at i + 5 and the width at i + 7;
  // 0x7530 is 30000.
  for (size_t i = 2; i + 9 < huge_jpeg.size(); ++i)
    if (huge_jpeg[i] == 0xFF && (huge_jpeg[i + 1] == 0xC0 || huge_jpeg[i + 1] == 0xC2)) {
      huge_jpeg[i + 5] = 0x75;  // height 30000
      huge_jpeg[i + 6] = 0x30;
      huge_jpeg[i + 7] = 0x75;  // width 30000
      huge_jpeg[i + 8] = 0x30;
      break;
    }
  struct Case {
    const char* name;
    Bytes bytes;
    const char* says;
  } cases[] = {
      {"texte.jpg", Bytes{'B', 'o', 'n', 'j', 'o', 'u', 'r', '\n'}, "n'est pas une image JPEG ou PNG"},
      {"vide.jpg", Bytes{}, "n'est pas une image JPEG ou PNG"},
      {"tronquee.jpg", truncated, "incomplète"},
      {"abimee.png", corrupt_png, "illisible"},
      {"immense.png", huge_png, "20000 x 20000"},
      {"immense.jpg", huge_jpeg, "30000 x 30000"},
  };
  // Each message must give both the reason and the file's name. The empty entry is written as a
  // file of zero bytes, unlike the missing one below.
  for (const Case& c : cases) {
    const auto file = dir.path() / c.name;
    write(file, c.bytes);
    std::string error;
    const cv::Mat img = load_photo(file, 960, error);
    EXPECT_TRUE(img.empty()) << c.name;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
  }
  std::string error;
  EXPECT_TRUE(load_photo(dir.path() / "absente.jpg", 0, error).empty());
  EXPECT_NE(error.find("absente.jpg"), std::string::npos);
}

namespace {

// A PDF of `pages` A4 pages, each with a black square whose size tells the page.
std::string pdf(int pages, const std::string& trailer_extra = "", const std::string& extra_objects = "") {
  std::string kids, objs;
  for (int i = 0; i < pages; ++i) {
    // Objects 1 and 2 are the catalogue and the page tree, so page i takes 3 + 2i and its content
    // the next number: the second page is 5 and 6.
    const int page = 3 + 2 * i, content = 4 + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    // The width grows by 50 points per page while the height stays 50, so the inked area
    // identifies the page.
    const std::string stream = "0 g 100 100 " + std::to_string(50 * (i + 1)) + " 50 re f";
    objs += std::to_string(page) + " 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " +
            std::to_string(content) + " 0 R >> endobj\n" + std::to_string(content) + " 0 obj << /Length " +
            std::to_string(stream.size()) + " >> stream\n" + stream + "\nendstream endobj\n";
  }
  // No cross-reference table is written, so the reader has to find the objects by itself.
  return "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n2 0 obj << /Type /Pages /Kids [" + kids +
         "] /Count " + std::to_string(pages) + " >> endobj\n" + objs + extra_objects + "trailer << /Root 1 0 R " +
         trailer_extra + " >>\n%%EOF\n";
}

}  // namespace

TEST(PdfPages, PagesRenderedOneAtATimeAtTheResolutionAsked) {
  TempDir dir;
  const auto file = dir.path() / "copies.pdf";
  write(file, pdf(3));
  PdfPages doc;
  std::string error;
  ASSERT_TRUE(doc.open(file, error)) << error;
  ASSERT_EQ(doc.count(), 3);
  // Going from the last page back to the first shows that rendering does not depend on page order.
  for (int i : {2, 0}) {
    const cv::Mat page = doc.render(i, kPdfDpi, error);
    ASSERT_FALSE(page.empty()) << error;
    // 595 points at 150 dots per inch give 595 / 72 * 150 = 1239.6 pixels, and 842 give 1754.2,
    // hence the tolerance of one.
    EXPECT_NEAR(page.cols, 1240, 1);
    EXPECT_NEAR(page.rows, 1754, 1);
    cv::Mat grey, dark;
    cv::cvtColor(page, grey, cv::COLOR_BGR2GRAY);
    cv::threshold(grey, dark, 128, 1, cv::THRESH_BINARY_INV);
    // Points become pixels in both directions: page 2 covers 150 * 50 points, about 32552 pixels.
    // The 5 % allows for blended edges.
    const double expected = (50.0 * (i + 1)) * 50 * (150.0 / 72) * (150.0 / 72);
    EXPECT_NEAR(cv::countNonZero(dark), expected, expected * 0.05) << "page " << i;
  }
  // With three pages the last valid index is 2.
  EXPECT_TRUE(doc.render(3, kPdfDpi, error).empty());
  EXPECT_NE(error.find("absente"), std::string::npos);
}

TEST(PdfPages, UnreadablePdfsSaySoInFrench) {
  TempDir dir;
  // Number 9 is free because a two-page document ends at object 6. The 64 hex digits make the 32
  // bytes each password entry needs.
  const std::string encrypt =
      "9 0 obj << /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, 'A') + "> /U <" + std::string(64, 'B') +
      "> >> endobj\n";
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  } cases[] = {
      {"vide.pdf", pdf(0), "aucune page"},
      {"protege.pdf", pdf(2, "/Encrypt 9 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> <0123456789ABCDEF0123456789ABCDEF>]",
                          encrypt),
       "mot de passe"},
      {"texte.pdf", "ceci n'est pas un PDF\n", "illisible"},
      {"absent.pdf", "", "illisible"},
  };
  for (const Case& c : cases) {
    const auto file = dir.path() / c.name;
    // Empty bytes mean that no file is written, so the last case opens a path that does not exist.
    if (!c.bytes.empty()) write(file, c.bytes);
    PdfPages doc;
    std::string error;
    EXPECT_FALSE(doc.open(file, error)) << c.name;
    EXPECT_EQ(doc.count(), 0);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
  }
}

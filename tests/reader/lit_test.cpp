// elvan-lit as a teacher's installation without model files sees it.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <cstdio>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "test_support/image_pdf.h"
#include "test_support/temp_dir.h"

namespace {

struct Ran {
  int status;
  std::string out, err;
};

Ran run_lit(const std::filesystem::path& dir, const std::string& args) {
  const auto out = dir / "out.txt", err = dir / "err.txt";
  const std::string cmd = "cd '" + dir.string() + "' && '" ELVAN_LIT "' " + args + " >'" + out.string() +
                          "' 2>'" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

TEST(ElvanLit, MissingModelsGiveTheErrorNamingTheFile) {
  TempDir dir;
  // A photo of another size: resized, then refused for want of models.
  cv::imwrite((dir.path() / "page.png").string(), cv::Mat(700, 500, CV_8UC3, cv::Scalar(255, 255, 255)));
  for (const std::string kind : {"photo", "video"}) {
    const Ran r = run_lit(dir.path(), "--kind " + kind + " page.png");
    EXPECT_EQ(r.status, 2) << kind;
    EXPECT_NE(r.err.find("Erreur : Le fichier de modèle model_localisation.tflite est absent ou illisible."),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

// A PDF of one A4 page per image, each drawn full page from a JPEG.
void write_pdf(const std::filesystem::path& path, const std::vector<cv::Mat>& images) {
  elvan_test::write_image_pdf(path, images);
}

// A white page with a black square near its top-left corner.
cv::Mat marked_page(cv::Size size) {
  cv::Mat page(size, CV_8UC3, cv::Scalar(255, 255, 255));
  page(cv::Rect(size.width / 20, size.height / 20, size.width / 6, size.width / 6)).setTo(cv::Scalar(0, 0, 0));
  return page;
}

TEST(ElvanLit, PagesAreHandedOnAsTheDriverWould) {
  TempDir dir;
  write_pdf(dir.path() / "copies.pdf", {marked_page({600, 848}), marked_page({300, 424})});
  cv::imwrite((dir.path() / "photo.png").string(), marked_page({960, 1280}));
  std::filesystem::create_directories(dir.path() / "out");
  Ran r = run_lit(dir.path(), "--kind pdf --page 4 --dump-pages out copies.pdf");
  ASSERT_EQ(r.status, 0) << r.err;
  for (int i : {4, 5}) {
    const cv::Mat p = cv::imread((dir.path() / "out" / ("page_" + std::to_string(i) + ".png")).string());
    ASSERT_EQ(p.size(), cv::Size(480, 640)) << i;
    EXPECT_LT(cv::mean(p(cv::Rect(35, 40, 50, 50)))[0], 60) << i;   // the square, top-left
    EXPECT_GT(cv::mean(p(cv::Rect(300, 400, 50, 50)))[0], 200) << i;
  }
  EXPECT_NE(r.out.find("\"page_index\":5"), std::string::npos);
  // A video frame: 640 x 480 with the top of the page to the right.
  r = run_lit(dir.path(), "--kind video --dump-pages out photo.png");
  ASSERT_EQ(r.status, 0) << r.err;
  const cv::Mat f = cv::imread((dir.path() / "out" / "page_0.png").string());
  ASSERT_EQ(f.size(), cv::Size(640, 480));
  EXPECT_LT(cv::mean(f(cv::Rect(560, 35, 40, 40)))[0], 60);  // the square, top-right
}

TEST(ElvanLit, ClassCodesAreReadInTheProgramsCodePage) {
  // Byte 0x8C is Œ in Windows-1252 (a control character in Latin-1): the
  // name printed must be the one the class selection shows.
  TempDir dir;
  std::string rows;
  for (int code = 1; code < 100; ++code) rows += "C\x8cUR Zo\xe9 " + std::to_string(code) + ";" + std::to_string(code) + "\r\n";
  std::ofstream(dir.path() / "3A.csv", std::ios::binary) << rows;
  const Ran r = run_lit(dir.path(), "--folder '" ELVAN_SOURCE_DIR "/share' --seed 1 --class 3A.csv '" ELVAN_TEST_DATA
                                    "/reader/pages/copy0000_p0.jpg'");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto code_at = r.out.find("\"student_code\":");
  ASSERT_NE(code_at, std::string::npos) << r.out;
  const int code = std::atoi(r.out.c_str() + code_at + 15);
  ASSERT_GT(code, 0) << "the fixture's student is not read: " << r.out;
  EXPECT_NE(r.out.find("\"student_name\":\"CŒUR Zoé " + std::to_string(code) + "\""), std::string::npos) << r.out;
}

TEST(ElvanLit, HugeImagesAndEmptyPdfsAreRefusedWithAMessage) {
  TempDir dir;
  // A PNG whose header says 40000 x 40000 (2^30 pixels and more): refused from
  // its header, before OpenCV would throw.
  std::vector<unsigned char> png;
  cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(255, 255, 255)), png);
  for (int k = 0; k < 2; ++k) {
    png[16 + 4 * k] = 0;
    png[17 + 4 * k] = 0;
    png[18 + 4 * k] = 0x9C;
    png[19 + 4 * k] = 0x40;
  }
  std::ofstream(dir.path() / "huge.png", std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                                  static_cast<long>(png.size()));
  Ran r = run_lit(dir.path(), "huge.png");
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("trop grande (40000 x 40000"), std::string::npos) << r.err;
  write_pdf(dir.path() / "empty.pdf", {});
  r = run_lit(dir.path(), "--kind pdf empty.pdf");
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("ne contient aucune page"), std::string::npos) << r.err;
}

TEST(ElvanLit, PrepareFramesThePhotographedSheet) {
  TempDir dir;
  // A sheet lying turned a little on a dark desk, its square near its top-left corner.
  cv::Mat photo(1200, 1000, CV_8UC3, cv::Scalar(40, 60, 90));
  const cv::Mat sheet = marked_page({595, 842});
  const cv::Point2f from[4] = {{0, 0}, {595, 0}, {595, 842}, {0, 842}};
  const cv::Point2f to[4] = {{230, 160}, {800, 200}, {760, 1020}, {180, 990}};
  cv::warpPerspective(sheet, photo, cv::getPerspectiveTransform(from, to), photo.size(), cv::INTER_LINEAR,
                      cv::BORDER_TRANSPARENT);
  cv::imwrite((dir.path() / "photo.jpg").string(), photo);
  std::filesystem::create_directories(dir.path() / "out");
  for (const std::string opt : {"", "--prepare "}) {
    const Ran r = run_lit(dir.path(), opt + "--dump-pages out photo.jpg");
    ASSERT_EQ(r.status, 0) << r.err;
    const cv::Mat p = cv::imread((dir.path() / "out" / "page_0.png").string());
    ASSERT_EQ(p.size(), cv::Size(480, 640));
    // Framed, the page's edge is white paper and the square is where the
    // driver's page has it; resized whole, the edge is the desk.
    const double square = cv::mean(p(cv::Rect(35, 40, 50, 50)))[0], margin = cv::mean(p(cv::Rect(2, 300, 10, 40)))[0];
    if (opt.empty()) {
      EXPECT_LT(margin, 120);
    } else {
      EXPECT_LT(square, 60);
      EXPECT_GT(margin, 200);
    }
  }
}

TEST(ElvanLit, BadArgumentsShowTheUsage) {
  TempDir dir;
  for (const std::string args : {"", "--pages 0 x.png", "--kind scanner x.png", "--unknown x.png"}) {
    const Ran r = run_lit(dir.path(), args);
    EXPECT_EQ(r.status, 64) << args;
    EXPECT_NE(r.err.find("usage: elvan-lit"), std::string::npos) << args;
  }
  const Ran r = run_lit(dir.path(), "missing.png");
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("image illisible"), std::string::npos);
}

}  // namespace

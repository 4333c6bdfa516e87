// elvan-corrige on the fixture pages with the shipped models: one JSON line
// per copy, a summary, the page images, and its exit status.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "test_support/image_pdf.h"
#include "test_support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What one run of the tool leaves behind: its exit status, standard output parsed as one JSON
// value per line, and standard error as raw text. The tests take the summary from the last entry
// of lines.
struct Ran {
  int status;
  std::vector<nlohmann::json> lines;
  std::string err;
};

const fs::path kShare = fs::path(ELVAN_SOURCE_DIR) / "share";
const fs::path kData = fs::path(ELVAN_TEST_DATA);

// A working folder with the shipped models, as an installation has it.
void install(const fs::path& dir) {
  // copy_file throws when the target already exists, so dir must not hold the models yet. Only the
  // .tflite files are taken, whatever else share contains.
  for (const auto& e : fs::directory_iterator(kShare))
    if (e.path().extension() == ".tflite") fs::copy_file(e.path(), dir / e.path().filename());
}

// The shell changes into dir first, so relative names in args are looked up there and the tool's
// folders appear there. args is pasted in as it stands: callers put their own quotes round names
// with spaces, such as 'Contrôle 1'.
Ran corrige(const fs::path& dir, const std::string& args) {
  const auto out = dir / "out.txt", err = dir / "err.txt";
  const std::string cmd = "cd '" + dir.string() + "' && '" ELVAN_CORRIGE "' --class '" +
                          (kData / "run/Classe_fixtures.csv").string() + "' --bareme '" +
                          (kData / "run/Fixtures.bar").string() + "' " + args + " >'" + out.string() + "' 2>'" +
                          err.string() + "'";
  const int rc = std::system(cmd.c_str());
  // std::system gives a wait status, not the exit code: exit 1 arrives as 256 on Linux. A run
  // ended by a signal has no exit code and becomes -1, which matches no expected status.
  Ran r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, {}, {}};
  std::ifstream in(out);
  // parse throws on anything that is not JSON, so a stray message on standard output fails the
  // test. An empty output leaves lines empty.
  for (std::string line; std::getline(in, line);) r.lines.push_back(nlohmann::json::parse(line));
  std::stringstream e;
  e << std::ifstream(err).rdbuf();
  r.err = e.str();
  return r;
}

// Counts the direct entries, subfolders included. The iterator throws when dir does not exist, so
// a folder the tool failed to create also fails the test.
size_t files_in(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

class ElvanCorrige : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp at once and the test body is not run, so install is reached
    // only with the models present.
    if (!fs::exists(kShare / "model_localisation.tflite")) GTEST_SKIP() << "models not installed";
    install(dir.path());
  }
  TempDir dir;
};

TEST_F(ElvanCorrige, AFolderOfPhotosGivesOneLinePerCopyInNameOrder) {
  const Ran r = corrige(dir.path(), "'" + (kData / "reader/pages").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  // Six photos at two pages a copy make three copies, and the summary is the fourth line.
  ASSERT_EQ(r.lines.size(), 4u) << r.err;
  const char* firsts[] = {"copy0000_p0.jpg", "copy0002_p0.jpg", "copy0019_p0.jpg"};
  for (int c = 0; c < 3; ++c) {
    const auto& j = r.lines[static_cast<size_t>(c)];
    EXPECT_EQ(j["files"][0], firsts[c]);
    EXPECT_EQ(j["pages"], (std::vector<int>{2 * c, 2 * c + 1}));
    for (const auto key : {"student_code", "student_name", "subject", "note", "points", "problem",
                           "question_count_fault", "corrections"})
      EXPECT_TRUE(j.contains(key)) << key;
    // The test process does not run inside dir, so these paths must also be valid from another
    // working directory.
    for (const auto& f : j["corrections"]) EXPECT_TRUE(fs::exists(f.get<std::string>())) << f;
  }
  const auto& sum = r.lines.back()["summary"];
  EXPECT_EQ(sum["pages_read"], 6);
  EXPECT_EQ(sum["copies_kept"], 3);
  EXPECT_EQ(files_in(dir.path() / "Images_QCM"), 6u);
  EXPECT_EQ(files_in(dir.path() / "Images_QCM_Corrections_vide"), 6u);
  // The result files as the program writes them; without --evaluation the
  // run is not kept.
  EXPECT_TRUE(fs::exists(dir.path() / "Résultats/Résultats_questionnaire.csv"));
  EXPECT_TRUE(fs::exists(dir.path() / "Résultats/Résultats_questionnaire.xlsx"));
  EXPECT_TRUE(fs::exists(dir.path() / "Résultats/Stats_questionnaire.xlsx"));
  EXPECT_TRUE(sum["doubtful_readings"].is_object());
  EXPECT_EQ(files_in(dir.path() / "Résultats/Classes_copies_eleves/Classe_fixtures"), 3u);
  // popen succeeds as soon as the shell starts. If pdfinfo itself is not installed, text stays
  // empty and the page count check below fails.
  FILE* info = ::popen(("pdfinfo '" + (dir.path() / "Résultats/Corriges_Questionnaires.pdf").string() + "'").c_str(), "r");
  ASSERT_TRUE(info);
  char buf[4096];
  const std::string text(buf, fread(buf, 1, sizeof buf, info));
  ::pclose(info);
  EXPECT_NE(text.find("Pages:           6"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(dir.path() / "Bilans/Bilans_Classe_fixtures.csv"));
  EXPECT_EQ(sum["evaluation_kept"], false);
}

TEST_F(ElvanCorrige, AnEvaluationNameKeepsTheRunInTheReportFile) {
  const Ran r = corrige(dir.path(), "--evaluation 'Contrôle 1' '" + (kData / "reader/pages").string() + "'");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines.back()["summary"]["evaluation_kept"], true);
  std::stringstream report;
  report << std::ifstream(dir.path() / "Bilans/Bilans_Classe_fixtures.csv", std::ios::binary).rdbuf();
  const std::string text = report.str();
  // "Contrôle 1 " then the run's date and time; the file is in the system code page.
  EXPECT_TRUE(text.starts_with("Date;Contr")) << text;
  // Searching from "le 1 " avoids the ô, whose byte depends on the code page. The final space is
  // the one before the date.
  EXPECT_NE(text.find("le 1 "), std::string::npos);
  EXPECT_NE(text.find("\r\nFin;n\r\n"), std::string::npos) << text;
}

TEST_F(ElvanCorrige, APdfOfTheSamePagesAndACorruptFileBeforeIt) {
  std::vector<cv::Mat> pages;
  for (const char* f : {"copy0000_p0.jpg", "copy0000_p1.jpg", "copy0019_p0.jpg", "copy0019_p1.jpg"})
    pages.push_back(cv::imread((kData / "reader/pages" / f).string()));
  elvan_test::write_image_pdf(dir.path() / "copies.pdf", pages);
  std::ofstream(dir.path() / "broken.pdf") << "%PDF-1.4 not really";
  const Ran r = corrige(dir.path(), "--pages 2 broken.pdf copies.pdf");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 3u) << r.err;
  // PDF pages are labelled from 1 inside their file, while "pages" counts from 0 over the run. The
  // second copy has pages 2 and 3, so the broken file before it took no page number.
  EXPECT_EQ(r.lines[0]["files"], (std::vector<std::string>{"copies.pdf p.1", "copies.pdf p.2"}));
  EXPECT_EQ(r.lines[1]["pages"], (std::vector<int>{2, 3}));
  const auto& sum = r.lines.back()["summary"];
  EXPECT_EQ(sum["files_unreadable"], 1);
  EXPECT_NE(sum["message_erreur"].get<std::string>().find("broken.pdf"), std::string::npos);
}

TEST_F(ElvanCorrige, ExitsNonZeroOnlyWhenNothingCouldBeRead) {
  std::ofstream(dir.path() / "page.jpg") << "du texte";
  Ran r = corrige(dir.path(), "page.jpg");
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0]["summary"]["files_unreadable"], 1);
  // A barème of 8 questions with 9 asked: refused before anything is read.
  r = corrige(dir.path(), "--questions 9 page.jpg");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("Erreur"), std::string::npos);
  // Both runs write to the same out.txt. The shell empties it on each start, so the first run's
  // summary cannot show up here.
  EXPECT_TRUE(r.lines.empty());
}

}  // namespace

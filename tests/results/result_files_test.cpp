// The result files of a run, checked with readers that are not ours: poppler
// (pdfinfo, pdftoppm) for the PDFs, openpyxl (or LibreOffice) for the
// workbook, the bytes for the CSV; the report file through the report store.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "common/text.h"
#include "reports/report_store.h"
#include "common/image_pdf.h"
#include "results/result_files.h"
#include "test_support/command_output.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using namespace elvan;
using results::SaveHooks;
using run::CopyResult;

namespace {

using elvan_test::quoted;
const auto run_command = elvan_test::command_output;

// The text after "Pages:" goes to std::stoi, which skips the padding blanks. Output without that
// label, as for an absent or unreadable PDF, gives -1, so a comparison with an expected count
// fails instead of throwing.
int pdf_pages(const fs::path& pdf) {
  const std::string info = run_command("pdfinfo " + quoted(pdf) + " 2>/dev/null");
  const size_t at = info.find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
}

// Every page size line of the PDF ("595 x 842" for A4).
std::set<std::string> pdf_page_sizes(const fs::path& pdf) {
  const int n = pdf_pages(pdf);
  // Asking for the range 1 to n makes pdfinfo print one size line per page. Without it only the
  // first page's size is shown, and an odd page further on would go unnoticed.
  const std::string info = run_command("pdfinfo -f 1 -l " + std::to_string(n) + " " + quoted(pdf) + " 2>/dev/null");
  std::set<std::string> sizes;
  std::istringstream lines(info);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(" size:"), end = line.find(" pts");
    // A line such as "Page    2 size:  595 x 842 pts (A4)" is cut after " size:" (6 characters)
    // and before " pts", then loses its leading blanks, which leaves "595 x 842". Lines lacking
    // one of these marks are passed over.
    if (!line.starts_with("Page") || at == std::string::npos || end == std::string::npos) continue;
    std::string s = line.substr(at + 6, end - at - 6);
    s.erase(0, s.find_first_not_of(' '));
    sizes.insert(s);
  }
  // Equal sizes merge in the set, so a result with one element means that the pages listed share
  // that size.
  return sizes;
}

// The pages rendered at 72 dpi (one pixel per point), through poppler.
std::vector<cv::Mat> render(const fs::path& pdf, const fs::path& scratch, int dpi = 72) {
  fs::create_directories(scratch);
  run_command("pdftoppm -r " + std::to_string(dpi) + " -png " + quoted(pdf) + " " + quoted(scratch / "p"));
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(scratch)) files.push_back(e.path());
  std::sort(files.begin(), files.end());  // pdftoppm pads the numbers to one width
  std::vector<cv::Mat> pages;
  for (const auto& f : files) pages.push_back(cv::imread(f.string(), cv::IMREAD_COLOR));
  // Callers use the same scratch folder again for the next PDF. Pages left behind would be listed
  // together with the new ones and shift the page numbers.
  fs::remove_all(scratch);
  return pages;
}

// Page k of a run is painted in a colour that tells k back (within JPEG loss).
// Red tells k mod 16 and green k div 16, in steps of 16 (B, G, R order).
cv::Scalar page_colour(int k) { return cv::Scalar(60, (k / 16) * 16 + 8, (k % 16) * 16 + 8); }
// Undoes page_colour by integer division. Page 37 is painted green 2 * 16 + 8 = 40 and red 5 * 16
// + 8 = 88, and reads back as 88 / 16 + 16 * (40 / 16) = 5 + 32 = 37. The + 8 puts each value
// mid-step, so JPEG may move it by -8 to +7 without changing the answer. The scheme holds for k
// from 0 to 255.
int page_of(const cv::Vec3b& px) { return px[2] / 16 + 16 * (px[1] / 16); }

// The format follows the extension of p. A failed ASSERT leaves only this helper: the test is
// marked as failed but its next lines still run.
void write_image(const fs::path& p, const cv::Mat& m) { ASSERT_TRUE(cv::imwrite(p.string(), m)); }

// A data folder on disk together with the run state that a save reads. Tests call pages(), then
// copies(), then save(). dir is declared before folder because folder is built from its path, and
// so dir is also destroyed after it.
struct Folder {
  TempDir dir;
  common::WorkingFolder folder{dir.path()};
  run::RunState st;

  Folder() {
    folder.ensure_data_folders();
    st.classe_nom = "3A.csv";
    // The block needs at least a row here, since a save with an empty rapport writes nothing. The
    // Date row comes first, and its second cell is later replaced by the evaluation's name.
    st.rapport = {{std::string("Date"), std::string("03/02/2025 08:15:00")}, {std::string("Questions"), 1LL}};
  }
  // Pages as the driver leaves them: corrected and blank JPEGs, the page as read in PNG.
  void pages(int n, cv::Size size = {595, 842}, cv::Size read_size = {595, 842}) {
    namespace p = common::paths;
    // Writes pages 0 to n - 1 over those of an earlier call. Pages beyond n from a longer earlier
    // call would stay in the folders.
    for (int k = 0; k < n; ++k) {
      write_image(folder.path(p::kImagesCorrections) / run::correction_file(k), cv::Mat(size, CV_8UC3, page_colour(k)));
      write_image(folder.path(p::kImagesCorrectionsVide) / run::correction_vide_file(k),
                  cv::Mat(size, CV_8UC3, page_colour(k)));
      write_image(folder.path(p::kImagesQcm) / run::qcm_page_file(k), cv::Mat(read_size, CV_8UC3, page_colour(k)));
    }
  }
  // Replaces resultats but appends to rapport, so a second call on one Folder would leave the
  // first call's rows in the block. Tests that only need new marks therefore set st.resultats
  // directly. The position in r is the copy's number, which decides the pages it owns.
  void copies(const std::vector<CopyResult>& r) {
    st.resultats = r;
    for (const auto& c : r) st.rapport.push_back({c.name, c.note, std::to_string(c.subject)});
  }
  fs::path result(std::string_view rel) const { return folder.path(rel); }
  fs::path copies_dir() const { return folder.path(common::paths::kCopiesEleves) / "3A"; }
  std::set<std::string> copy_files() const {
    std::set<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty range instead of an
    // exception, so "no copy PDFs" reads as an empty set.
    for (const auto& e : fs::directory_iterator(copies_dir(), ec)) names.insert(e.path().filename().string());
    return names;
  }
  // st goes in by reference and is changed by the save: it receives the "Fin" row and the browsing
  // list. h is a copy, but lambdas in it that capture the test's own hooks still refer to the
  // test's object.
  results::SaveSummary save(SaveHooks h = {}) { return results::sauvegarde_fichiers(st, folder, st.resultats, h); }
};

// An absent file reads as "<absent>", which makes a failed comparison easy to understand. Two
// absent files compare equal, however, so a test comparing two files must first check that one
// exists.
std::string file_text(const fs::path& p) { return common::read_file(p).value_or("<absent>"); }

// The workbook as openpyxl reads it, or LibreOffice's CSV of it when the
// tools' environment has not been made.
std::string read_workbook(const fs::path& xlsx, bool* layout_read) {
  const fs::path py = fs::path(ELVAN_BINARY_DIR) / "venv/bin/python";
  // The import prints nothing when it succeeds, and 2>&1 brings an error into the captured text.
  // Empty output therefore means openpyxl can be used.
  if (fs::exists(py) && run_command(py.string() + " -c 'import openpyxl' 2>&1").empty()) {
    *layout_read = true;
    return run_command(py.string() + " " ELVAN_SOURCE_DIR "/tests/results/read_workbook.py " + quoted(xlsx));
  }
  *layout_read = false;
  TempDir out;
  // HOME points to the temporary folder so that soffice keeps its profile there and does not
  // touch, or wait on, the one of the user running the tests.
  run_command("HOME=" + out.path().string() + " soffice --headless --convert-to csv:\"Text - txt - csv (StarCalc)\":9,34,76 --outdir " +
              quoted(out.path()) + " " + quoted(xlsx) + " >/dev/null 2>&1");
  // soffice names its output after the workbook's stem. A conversion that failed gives "<absent>",
  // which then fails the caller's search for the rows.
  std::string csv = file_text(out.path() / (xlsx.stem().string() + ".csv"));
  for (char& c : csv)
    if (c == '\t') c = '\t';
  return csv;
}

}  // namespace

TEST(ResultFiles, ThreeCopiesGiveSortedMarksOneCopyPdfEachAndThreeWholeRunPdfs) {
  Folder r;
  r.pages(3);
  // Given out of alphabetical order, so that the sorted marks and the copy numbers differ: ALBERT
  // Lea comes first in the CSV but owns page 1.
  r.copies({{"DUPONT Jean", 12, 0}, {"ALBERT Lea", 15.5, 0}, {"Erreur", 999, 0}});
  const auto summary = r.save();
  ASSERT_TRUE(summary.written);
  EXPECT_TRUE(summary.warnings.empty());
  EXPECT_EQ(file_text(r.result(results::files::kMarksCsv)), "ALBERT Lea;15.5;0\r\nDUPONT Jean;12;0\r\nErreur;999;0\r\n");
  EXPECT_EQ(r.copy_files(), (std::set<std::string>{"ALBERT Lea.pdf", "DUPONT Jean.pdf", "Erreur.pdf"}));
  for (auto f : {results::files::kCorriges, results::files::kCorrections, results::files::kCopies}) {
    EXPECT_EQ(pdf_pages(r.result(f)), 3) << f;
    EXPECT_EQ(pdf_page_sizes(r.result(f)), std::set<std::string>{"595 x 842"}) << f;
  }
  // The copy PDF carries its own copy's page: DUPONT Jean is copy 0.
  const auto pages = render(r.copies_dir() / "DUPONT Jean.pdf", r.dir.path() / "render");
  ASSERT_EQ(pages.size(), 1u);
  // at() takes the row first: (421, 297) is the centre of a page 842 pixels high and 595 wide,
  // away from the edges.
  EXPECT_EQ(page_of(pages[0].at<cv::Vec3b>(421, 297)), 0);
  // The run's block is closed once.
  EXPECT_EQ(run::cell_text(r.st.rapport.back()[0]), "Fin");
  // Same state, saved again: rapport still ends with the "Fin" of the first save, and a second one
  // would cut the block off twice.
  r.save();
  EXPECT_EQ(std::count_if(r.st.rapport.begin(), r.st.rapport.end(),
                          [](const run::Row& row) { return run::cell_text(row[0]) == "Fin"; }),
            1);

  bool layout = false;
  const std::string wb = read_workbook(r.result(results::files::kMarksWorkbook), &layout);
  // Widths, heights and cell styles exist only in openpyxl's reading. LibreOffice's CSV carries
  // just the values, so there only the rows can be compared.
  if (layout) {
    EXPECT_NE(wb.find("NOM Prénom\tNote\nALBERT Lea\t15.5\nDUPONT Jean\t12\nErreur\t999\n"), std::string::npos) << wb;
    EXPECT_NE(wb.find("#sheet Sheet1\n"), std::string::npos) << wb;
    EXPECT_NE(wb.find("#width A 40"), std::string::npos) << wb;
    EXPECT_NE(wb.find("#width B 6"), std::string::npos) << wb;
    EXPECT_NE(wb.find("#height 1 20"), std::string::npos) << wb;
    EXPECT_NE(wb.find("#cell A1 bold center center wrap"), std::string::npos) << wb;
    EXPECT_NE(wb.find("#cell B1 bold center center wrap"), std::string::npos) << wb;
    EXPECT_NE(wb.find("#cell B2 plain center center wrap"), std::string::npos) << wb;
  } else {
    EXPECT_NE(wb.find("NOM Prénom\tNote\nALBERT Lea\t15.5\nDUPONT Jean\t12\nErreur\t999"), std::string::npos) << wb;
  }
}

TEST(ResultFiles, SortByNameCodeThenMarkNumericallyThenSubject) {
  // Each case gives the copies as entered and the CSV text expected. Comparing marks as text would
  // put "10" before "9.5"; as numbers 9.5 comes first, and the two copies at 9.5 are then ordered
  // by subject, 0 before 1.
  struct Case {
    std::vector<CopyResult> in;
    std::string csv;
  } cases[] = {
      {{{"Zoé", 1, 0}, {"Émile", 2, 0}, {"albert", 3, 0}, {"Albert", 4, 0}},
       // character codes: upper case before lower case, "É" after every ASCII letter
       "Albert;4;0\r\nZoé;1;0\r\nalbert;3;0\r\nÉmile;2;0\r\n"},
      {{{"Erreur", 10, 0}, {"Erreur", 9.5, 1}, {"Erreur", 999, 0}, {"Erreur", 9.5, 0}},
       "Erreur;9.5;0\r\nErreur;9.5;1\r\nErreur;10;0\r\nErreur;999;0\r\n"},
      {{{"a;b", 2.0, 0}, {"q\"x", 12.25, 1}}, "\"a;b\";2.0;0\r\n\"q\"\"x\";12.25;1\r\n"},
      {{}, ""},
  };
  // A mark entered as a whole number is printed without decimals (1 gives "1"), one entered as a
  // floating value keeps at least one (2.0 gives "2.0"). A field holding ";" or a quote is put in
  // quotes and its inner quotes are doubled. No copies give an empty text, not a failure.
  for (const auto& c : cases) {
    const auto bytes = results::marks_csv(results::sorted_marks(c.in));
    ASSERT_TRUE(bytes);
    // The CSV is not in the encoding of these literals, so accented names must be decoded before
    // the comparison.
    EXPECT_EQ(common::decode(*bytes), c.csv);
  }
}

TEST(ResultFiles, CopiesOfPPagesAndAShortLastRun) {
  // p is the number of pages per copy. With 5 images and p = 2 there are 5 / 2 = 2 whole copies: A
  // has pages 0 and 1, B has 2 and 3. Page 4 makes no complete copy, so C gets no PDF although it
  // has a mark.
  struct Case {
    int p, images;
    std::vector<CopyResult> copies;
    std::set<std::string> files;
    int pages_per_copy_pdf;
  } cases[] = {
      {2, 5, {{"A", 1, 0}, {"B", 2, 0}, {"C", 3, 0}}, {"A.pdf", "B.pdf"}, 2},
      {3, 6, {{"A", 1, 0}, {"B", 2, 1}}, {"A.pdf", "B.pdf"}, 3},
      {1, 2, {{"A", 1, 0}}, {"A.pdf"}, 1},  // more pages than entries: no name, no file
  };
  for (const auto& c : cases) {
    Folder r;
    r.st.v = c.p;
    r.pages(c.images);
    r.copies(c.copies);
    r.save();
    EXPECT_EQ(r.copy_files(), c.files) << "P = " << c.p;
    for (const auto& f : c.files) EXPECT_EQ(pdf_pages(r.copies_dir() / f), c.pages_per_copy_pdf) << f;
    // The whole-run PDF takes each image, including pages that belong to no complete copy or to no
    // name.
    EXPECT_EQ(pdf_pages(r.result(results::files::kCorriges)), c.images);
    // Copy number 1 starts at page 1 * 2 = 2.
    if (c.p == 2) {  // copy B is pages 2 and 3, in order
      const auto pages = render(r.copies_dir() / "B.pdf", r.dir.path() / "render");
      ASSERT_EQ(pages.size(), 2u);
      EXPECT_EQ(page_of(pages[0].at<cv::Vec3b>(421, 297)), 2);
      EXPECT_EQ(page_of(pages[1].at<cv::Vec3b>(421, 297)), 3);
    }
  }
}

// Going past 100 pages shows up an order taken from unpadded file names, where 10 and 100 would
// come before 2. It also reaches beyond page 15, where page_colour starts to use green.
TEST(ResultFiles, HundredTwentyPagesKeepTheirOrderInEveryPdf) {
  Folder r;
  r.st.v = 3;
  r.pages(120, {298, 421}, {298, 421});
  std::vector<CopyResult> copies;
  for (int c = 0; c < 40; ++c) copies.push_back({"Eleve " + std::to_string(c), c, 0});
  r.copies(copies);
  int calls = 0, last = 0, total = 0;
  SaveHooks h;
  // done must start at 1 and rise by exactly one per call, with no gap or repeat between one PDF
  // and the next.
  h.progress = [&](int done, int t) {
    EXPECT_EQ(done, last + 1);
    last = done;
    total = t;
    ++calls;
  };
  r.save(h);
  // 480 is 3 * 120 pages for the whole-run PDFs plus 40 * 3 for the copy PDFs.
  EXPECT_EQ(calls, 480);
  EXPECT_EQ(total, 480);
  EXPECT_EQ(r.copy_files().size(), 40u);
  for (auto f : {results::files::kCorriges, results::files::kCorrections, results::files::kCopies}) {
    // At 10 dpi an A4 page is only about 83 x 117 pixels, which is enough because just the centre
    // pixel is read, and keeps 360 rendered pages cheap.
    const auto pages = render(r.result(f), r.dir.path() / "render", 10);
    ASSERT_EQ(pages.size(), 120u) << f;
    for (int k = 0; k < 120; ++k) {
      const cv::Mat& pg = pages[static_cast<size_t>(k)];
      EXPECT_EQ(page_of(pg.at<cv::Vec3b>(pg.rows / 2, pg.cols / 2)), k) << f << " page " << k;
    }
  }
}

TEST(ResultFiles, ImagesFillTheA4PageWithTheirProportionsCentred) {
  // A landscape page as read: full width, centred between white bands.
  Folder r;
  // Only the page as read is landscape here, so the check has to use the PDF of uncorrected
  // copies, which is made from these PNGs.
  r.pages(1, {595, 842}, {800, 600});
  r.copies({{"A", 1, 0}});
  r.save();
  const auto pages = render(r.result(results::files::kCopies), r.dir.path() / "render");
  ASSERT_EQ(pages.size(), 1u);
  const cv::Mat& pg = pages[0];
  ASSERT_EQ(pg.cols, 595);
  ASSERT_EQ(pg.rows, 842);
  // 800 x 600 scaled by 595/800: 446 points high, from y = 198 to 644.
  cv::Mat nonwhite;
  // Keeps the pixels whose three channels are at most 240, which leaves out the white bands. Page
  // 0 is painted (60, 8, 8), so the bounding box is that of the image.
  cv::inRange(pg, cv::Scalar(0, 0, 0), cv::Scalar(240, 240, 240), nonwhite);
  const cv::Rect box = cv::boundingRect(nonwhite);
  EXPECT_NEAR(box.x, 0, 1);
  EXPECT_NEAR(box.width, 595, 1);
  EXPECT_NEAR(box.y, 198, 2);  // edges are anti-aliased
  EXPECT_NEAR(box.height, 446, 2);
  // The placement rule itself, for a tall narrow image too.
  const auto tall = common::fill_a4(100, 842 * 2);
  EXPECT_FLOAT_EQ(tall.height, 842);
  EXPECT_FLOAT_EQ(tall.width, 50);
  EXPECT_FLOAT_EQ(tall.x, (595 - tall.width) / 2);
}

TEST(ResultFiles, JpegAndPngDataGoIntoThePdfAsTheyAre) {
  TempDir dir;
  // Random pixels compress badly and survive no lossy step unchanged, so equal bytes and equal
  // pixels below can only mean that the data was carried over intact.
  cv::Mat noise(842, 595, CV_8UC3);
  cv::randu(noise, 0, 255);
  const fs::path jpg = dir.path() / "a.jpg", png = dir.path() / "b.png";
  write_image(jpg, noise);
  write_image(png, noise);
  const std::string jpeg_bytes = *common::read_file(jpg);
  common::ImagePdf pdf;
  ASSERT_TRUE(pdf.add_page(jpg));
  ASSERT_TRUE(pdf.add_page(png));
  const auto bytes = pdf.bytes();
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find(jpeg_bytes), std::string::npos);  // the JPEG file whole, not re-encoded
  EXPECT_NE(bytes->find("/DCTDecode"), std::string::npos);
  EXPECT_NE(bytes->find("/Predictor 15"), std::string::npos);  // PNG rows as stored
  // poppler reads the PNG page back pixel for pixel.
  const fs::path out = dir.path() / "out.pdf";
  ASSERT_TRUE(common::write_file_atomically(out, *bytes));
  const std::string images = run_command("pdfimages -list " + quoted(out));
  EXPECT_NE(images.find("jpeg"), std::string::npos) << images;
  // -f 2 -l 2 limits the extraction to the second page, the PNG one, and pdfimages numbers its
  // output from 000.
  run_command("pdfimages -f 2 -l 2 -png " + quoted(out) + " " + quoted(dir.path() / "img"));
  const cv::Mat back = cv::imread((dir.path() / "img-000.png").string(), cv::IMREAD_COLOR);
  ASSERT_FALSE(back.empty());
  // NORM_INF is the largest difference found in any channel of any pixel, so 0 means the images
  // are identical.
  EXPECT_EQ(cv::norm(back, noise, cv::NORM_INF), 0);
}

TEST(ResultFiles, SafeFileNames) {
  // Separators, reserved punctuation and control characters become "_" one for one, and dots and
  // blanks at the end are dropped. A name left empty becomes "_", which is why ".." does too.
  // Windows device names get "_" in front whatever their case and even with an extension, but only
  // on an exact match: CONSTANT and COM10 stay.
  const std::pair<std::string, std::string> cases[] = {
      {"DUPONT Jean", "DUPONT Jean"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
      {std::string("tab\there\x01\x7f"), "tab_here__"},
      {"Léa.", "Léa"},
      {"Léa . . ", "Léa"},
      {"CON", "_CON"},
      {"nul", "_nul"},
      {"Com1", "_Com1"},
      {"LPT9.txt", "_LPT9.txt"},
      {"CONSTANT", "CONSTANT"},
      {"COM10", "COM10"},
      {"", "_"},
      {"..", "_"},
      {"...", "_"},
      {" ", "_"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(results::safe_file_name(in), out) << in;
  // Over 200 bytes: cut between whole characters ("é" is two bytes).
  std::string accents;
  for (int k = 0; k < 150; ++k) accents += "é";
  const std::string cut = results::safe_file_name(accents);
  // 150 accents are 300 bytes. The limit of 200 falls just after the hundredth one, so the full
  // length is used.
  EXPECT_EQ(cut.size(), 200u);
  EXPECT_EQ(cut, accents.substr(0, 200));
  // The leading "x" shifts the accents by one byte: 1 + 99 * 2 = 199, and one more would need 201.
  // The name stops at 199 rather than keep half a character.
  const std::string odd = results::safe_file_name("x" + accents);
  EXPECT_EQ(odd.size(), 199u);
  // Never a path outside its folder.
  for (const std::string& name : {std::string("../x"), std::string("/abs"), std::string(".."), accents + "/.."}) {
    // Joining an absolute path with "/" discards the left side, so "/abs" left as it is would give
    // "/abs" and not a file under "/base".
    const fs::path p = fs::path("/base") / results::safe_file_name(name);
    EXPECT_EQ(p.parent_path(), fs::path("/base")) << name;
    EXPECT_EQ(p.filename().string().find('/'), std::string::npos);
  }
}

TEST(ResultFiles, SameNamesGetDistinctPredictableCopyPdfs) {
  const std::vector<CopyResult> x = {{"Erreur", 999, 0}, {"DUPONT Jean", 12, 0}, {"Erreur", 999, 1},
                                     {"DUPONT Jean", 8, 0}, {"a/b", 1, 0},        {"a:b", 2, 0},
                                     {"Erreur (2)", 3, 0},  {"erreur", 4, 0},     {"CON", 5, 0}};
  // Names are given in copy order and compared after cleaning and without regard to case. "a/b"
  // and "a:b" both become "a_b", so the second gets " (2)". "Erreur (2)" is already taken by the
  // third copy, hence "Erreur (2) (2)". "erreur" finds both the plain name and (2) taken and gets
  // (3).
  const std::vector<std::string> want = {"Erreur.pdf",     "DUPONT Jean.pdf",     "Erreur (2).pdf",
                                         "DUPONT Jean (2).pdf", "a_b.pdf",        "a_b (2).pdf",
                                         "Erreur (2) (2).pdf",  "erreur (3).pdf", "_CON.pdf"};
  EXPECT_EQ(results::copy_pdf_names(x, x.size()), want);
  // On disk: every copy its own file, the later one not over the earlier one.
  Folder r;
  r.pages(3);
  // The third name tries to reach the reports folder. Its slashes become "_", so the file stays
  // among the copy PDFs, and the last check of this test looks in the reports folder itself.
  r.copies({{"Erreur", 999, 0}, {"Erreur", 999, 0}, {"../../Bilans/Bilans_3A.csv", 4, 0}});
  r.save();
  EXPECT_EQ(r.copy_files(), (std::set<std::string>{"Erreur.pdf", "Erreur (2).pdf", ".._.._Bilans_Bilans_3A.csv.pdf"}));
  const auto second = render(r.copies_dir() / "Erreur (2).pdf", r.dir.path() / "render");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(page_of(second[0].at<cv::Vec3b>(421, 297)), 1);
  EXPECT_FALSE(fs::exists(r.folder.path(common::paths::kBilans) / "Bilans_3A.csv.pdf"));
}

TEST(ResultFiles, AnEmptyBlockDoesNothing) {
  Folder r;
  r.pages(2);
  // Only rapport is emptied; there are still pages and a mark. It is the empty block alone that
  // stops the save, before any hook is called.
  r.st.rapport.clear();
  r.st.resultats = {{"A", 1, 0}};
  bool called = false;
  SaveHooks h;
  h.start = h.browsing = [&] { called = true; };
  // The assignment also supplies the return value, so a keep that was wrongly asked would answer
  // yes.
  h.keep = [&] { return called = true; };
  EXPECT_FALSE(r.save(h).written);
  EXPECT_FALSE(called);
  EXPECT_FALSE(fs::exists(r.result(results::files::kMarksCsv)));
  EXPECT_FALSE(fs::exists(r.result(results::files::kCorriges)));
  EXPECT_TRUE(r.st.bilan_feuilles.empty());
}

TEST(ResultFiles, BrowsingListAfterTheFilesUnlessUngraded) {
  // With v_3 at 1 the browsing hook still runs, but no list is built and no page shown. -1 in
  // shown means that show_page was not called.
  for (int v3 : {0, 1}) {
    Folder r;
    r.st.v = 2;
    r.st.v_3 = v3;
    r.pages(4);
    r.copies({{"A", 1, 0}, {"B", 2, 1}});
    int shown = -1;
    bool browsing = false;
    SaveHooks h;
    h.show_page = [&](int p) { shown = p; };
    h.browsing = [&] { browsing = true; };
    r.save(h);
    EXPECT_TRUE(browsing);
    if (v3 == 0) {
      // The list has one entry per page, not per copy: with 2 pages per copy, entry 3 belongs to
      // copy 3 / 2 = 1, which is B.
      ASSERT_EQ(r.st.bilan_feuilles.size(), 4u);
      EXPECT_EQ(r.st.bilan_feuilles[3].name, "B");
      EXPECT_EQ(shown, 0);
    } else {
      EXPECT_TRUE(r.st.bilan_feuilles.empty());
      EXPECT_EQ(shown, -1);
    }
  }
}

TEST(ResultFiles, KeepAndQuitterPaths) {
  const auto now = [] {
    std::tm t{};
    // tm_mon counts from 0, so 2 is March, and tm_isdst = -1 lets mktime find out whether summer
    // time applies. The result is the local time 04/03/2025 10:05:00.
    t.tm_year = 2025 - 1900, t.tm_mon = 2, t.tm_mday = 4, t.tm_hour = 10, t.tm_min = 5, t.tm_sec = 0, t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
  };
  enum Answer { No, YesQuitter, YesValider, YesValiderTwice };
  for (Answer a : {No, YesQuitter, YesValider, YesValiderTwice}) {
    Folder r;
    r.pages(1);
    r.copies({{"DUPONT Jean", 12, 0}});
    SaveHooks h;
    h.now = now;
    bool dialog = false;
    h.keep = [&] { return a != No; };
    // The dialog runs inside save() and writes the report itself through valide_evaluation. h is
    // captured by reference and must therefore outlive the save.
    h.name_dialog = [&] {
      dialog = true;
      if (a == YesQuitter) return;  // "Quitter": nothing written
      ASSERT_TRUE(results::valide_evaluation(r.st, r.folder, "Contrôle 1", h).ok);
    };
    r.save(h);
    // The run already has a name by now, so this adds a second block to the report, dated with
    // h.now, and leaves the first one in place.
    if (a == YesValiderTwice) ASSERT_TRUE(results::valide_evaluation(r.st, r.folder, "Rattrapage", h).ok);
    EXPECT_EQ(dialog, a != No);
    const fs::path report = reports::report_file(r.folder, "3A.csv");
    if (a == No || a == YesQuitter) {
      EXPECT_FALSE(fs::exists(report));
      continue;
    }
    const auto table = reports::read_report(report);
    ASSERT_TRUE(table);
    std::vector<std::string> want = {"Contrôle 1 03/02/2025 08:15:00"};
    if (a == YesValiderTwice) want.push_back("Rattrapage 04/03/2025 10:05:00");
    EXPECT_EQ(reports::evaluation_names(*table), want);
    // Compared as encoded bytes, because the report file is not in the encoding of this literal.
    // The first row must open the file, with nothing before it.
    const std::string first = common::encode("Date;Contrôle 1 03/02/2025 08:15:00\r\n").value();
    EXPECT_EQ(file_text(report).substr(0, first.size()), first);
  }
}

TEST(ResultFiles, EvaluationNames) {
  const auto t = std::chrono::system_clock::from_time_t(0);
  // The text of time 0 depends on the local time zone, so the expected value is computed, not
  // typed.
  const std::string later = common::date_time_text(t);
  // Columns are the current name, the typed text and the result. A bare date is kept and the typed
  // text put before it. If anything already precedes the date, even the single blank left by an
  // empty typed name, the run has been named before and the given time replaces the old date.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"03/02/2025 08:15:00", "Contrôle 1", "Contrôle 1 03/02/2025 08:15:00"},
      {"03/02/2025 08:15:00", "", " 03/02/2025 08:15:00"},
      {"Contrôle 1 03/02/2025 08:15:00", "Bis", "Bis " + later},
      {" 03/02/2025 08:15:00", "Bis", "Bis " + later},
  };
  for (const auto& [d, typed, want] : cases) EXPECT_EQ(results::evaluation_name(d, typed, t), want) << d;
}

TEST(ResultFiles, ExportCopiesUnderClassAndTypedName) {
  // Just one ".csv" is taken off the class, so "3A.csv.csv" keeps the other. The typed name is
  // cleaned like a file name, but an empty one stays empty and leaves two underscores in a row.
  const std::tuple<std::string, std::string, std::string, std::string> cases[] = {
      {"3A.csv", "Contrôle 1", "3A_Contrôle 1_Resultats.xlsx", "3A_Contrôle 1_Corriges.pdf"},
      {"3A.csv.csv", "x", "3A.csv_x_Resultats.xlsx", "3A.csv_x_Corriges.pdf"},
      {"3A.csv", "../../x", "3A_.._.._x_Resultats.xlsx", "3A_.._.._x_Corriges.pdf"},
      {"3A.csv", "", "3A__Resultats.xlsx", "3A__Corriges.pdf"},
  };
  for (const auto& [label, typed, xlsx, corriges] : cases) {
    const auto n = results::export_names(label, typed);
    EXPECT_EQ(n.workbook, xlsx);
    EXPECT_EQ(n.corriges, corriges);
  }
  const auto n = results::export_names("3A.csv", "Contrôle 1");
  EXPECT_EQ(n.corrections, "3A_Contrôle 1_Corrections.pdf");
  EXPECT_EQ(n.copies, "3A_Contrôle 1_Copies.pdf");

  Folder r;
  TempDir out;
  // The folder where the exported files go. It is set before the save, because the dialog inside
  // the save does the exporting.
  r.st.chemin_sauvegarde = out.path().string();
  r.pages(2);
  r.copies({{"A", 1, 0}, {"B", 2, 0}});
  SaveHooks h;
  h.keep = [] { return true; };
  h.name_dialog = [&] { ASSERT_TRUE(results::valide_evaluation(r.st, r.folder, "Contrôle 1", h).ok); };
  r.save(h);
  for (const auto& f : {n.workbook, n.corriges, n.corrections, n.copies})
    EXPECT_TRUE(fs::exists(out.path() / fs::u8path(f))) << f;
  // The export must match the file in the results folder byte for byte.
  EXPECT_EQ(file_text(out.path() / fs::u8path(n.corriges)), file_text(r.result(results::files::kCorriges)));
  EXPECT_EQ(pdf_pages(out.path() / fs::u8path(n.copies)), 2);
}

TEST(ResultFiles, AFailedWriteKeepsThePreviousFileAndWarns) {
  struct Case {
    std::string failing;  // file name whose write fails
    std::string warning;
  } cases[] = {
      {"Résultats_questionnaire.csv", std::string(results::kCsvWarning)},
      {"Corriges_Questionnaires.pdf", std::string(results::kCorrigesWarning)},
      {"Corrections_vide_Questionnaires.pdf", std::string(results::kCorrectionsWarning)},
      {"Copies_non_corrigees.pdf", std::string(results::kCopiesWarning)},
      {"B.pdf", results::copy_pdf_warning("B.pdf")},
  };
  for (const auto& c : cases) {
    Folder r;
    r.pages(2);
    r.copies({{"A", 1, 0}, {"B", 2, 0}});
    r.save();
    // The contents after a first complete save, by path, to tell later which files were replaced.
    std::map<fs::path, std::string> before;
    for (const auto& e : fs::recursive_directory_iterator(r.result(common::paths::kResultats)))
      if (e.is_regular_file()) before[e.path()] = file_text(e.path());
    // A second run with other marks and other pages; one file cannot be written.
    r.pages(2, {400, 842}, {400, 842});
    r.st.resultats = {{"A", 5, 0}, {"B", 6, 0}};
    SaveHooks h;
    std::vector<std::string> warned;
    h.warn = [&](std::string_view title, std::string_view text) {
      EXPECT_EQ(title, "ATTENTION ! !");
      warned.emplace_back(text);
    };
    const auto plain = results::atomic_writer();
    // Stands in for the writer: the chosen file fails without touching the disk, the others go
    // through the normal atomic writer. This shows that one failure does not stop the files after
    // it.
    h.write = [&](const fs::path& p, std::string_view bytes) {
      if (p.filename() == c.failing) return common::Status::failure("Disque plein");
      return plain(p, bytes);
    };
    r.save(h);
    // Exactly one warning, also when the CSV fails and the workbook is not renewed either.
    EXPECT_EQ(warned, std::vector<std::string>{c.warning}) << c.failing;
    for (const auto& [p, old] : before) {
      const bool same = file_text(p) == old;
      // The workbook goes with the CSV: when the CSV cannot be written, the workbook must keep its
      // old contents too, so that the two never show different marks. The comparison works both
      // ways, as files that did not fail must have changed.
      const bool failed = p.filename() == c.failing ||
                          (c.failing.ends_with(".csv") && p.filename() == "Résultats_questionnaire.xlsx");
      EXPECT_EQ(same, failed) << p << " with " << c.failing;
    }
  }
}

TEST(ResultFiles, FullDiskOnASmallTmpfs) {
  TempDir dir;
  const fs::path mnt = dir.path() / "mnt";
  fs::create_directories(mnt);
  // Mounting needs root, so the command is not even tried without it. The test is skipped when the
  // mount fails.
  if (::geteuid() != 0 || std::system(("mount -t tmpfs -o size=2m tmpfs " + quoted(mnt) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no tmpfs can be mounted here";
  // Declared after dir and so destroyed before it: the disk is unmounted before the temporary
  // folder is removed, also when an ASSERT ends the test early.
  struct Unmount {
    fs::path p;
    ~Unmount() { std::system(("umount " + quoted(p)).c_str()); }
  } unmount{mnt};
  common::WorkingFolder folder(mnt);
  folder.ensure_data_folders();
  run::RunState st;
  st.classe_nom = "3A.csv";
  st.rapport = {{std::string("Date"), std::string("03/02/2025 08:15:00")}};
  st.resultats = {{"A", 1, 0}};
  cv::Mat small(200, 150, CV_8UC3, cv::Scalar(20, 200, 30));
  namespace p = common::paths;
  write_image(folder.path(p::kImagesCorrections) / run::correction_file(0), small);
  write_image(folder.path(p::kImagesCorrectionsVide) / run::correction_vide_file(0), small);
  write_image(folder.path(p::kImagesQcm) / run::qcm_page_file(0), small);
  std::vector<std::string> warned;
  SaveHooks h;
  h.warn = [&](std::string_view, std::string_view t) { warned.emplace_back(t); };
  results::sauvegarde_fichiers(st, folder, st.resultats, h);
  // The first save must succeed on the 2 MB disk, otherwise there is no earlier file to protect.
  ASSERT_TRUE(warned.empty());
  const std::string old = file_text(folder.path(results::files::kCopies));
  // Fill the disk with noisy pages as read, then write again.
  cv::Mat noise(400, 300, CV_8UC3);
  cv::randu(noise, 0, 255);
  write_image(folder.path(p::kImagesQcm) / run::qcm_page_file(0), noise);
  {
    std::ofstream filler(mnt / "filler", std::ios::binary);
    std::string block(4096, 'x');
    // Writes blocks until the stream fails, which happens when the disk is full.
    while (filler.write(block.data(), block.size())) {
    }
  }
  fs::resize_file(mnt / "filler", fs::file_size(mnt / "filler") - 64 * 1024);  // room for small files only
  results::sauvegarde_fichiers(st, folder, st.resultats, h);
  // Searched for, not compared with the whole list, since other files may also find no room.
  EXPECT_NE(std::find(warned.begin(), warned.end(), std::string(results::kCopiesWarning)), warned.end());
  EXPECT_EQ(file_text(folder.path(results::files::kCopies)), old);
  EXPECT_EQ(pdf_pages(folder.path(results::files::kCopies)), 1);
}

TEST(ResultFiles, KilledDuringASaveLeavesOldOrNewFilesWhole) {
  // The old files come from one run, the new ones from another; a child
  // writes the new ones and is killed at a random moment.
  Folder r;
  r.pages(6);
  r.copies({{"A", 1, 0}, {"B", 2, 0}, {"C", 3, 0}, {"D", 4, 0}, {"E", 5, 0}, {"F", 6, 0}});
  SaveHooks h;
  // The snapshots are compared byte by byte, so a time that finds its way into a file must be the
  // same in each save.
  h.now = [] { return std::chrono::system_clock::from_time_t(1700000000); };
  r.save(h);
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(r.result(common::paths::kResultats)))
      if (e.is_regular_file()) files[fs::relative(e.path(), r.dir.path()).string()] = file_text(e.path());
    return files;
  };
  const auto old_files = snapshot();
  // From here on the images and marks stay those of the new run. Only the result files are put
  // back each round, so the child always has the new contents to write.
  r.pages(6, {500, 842});
  for (auto& c : r.st.resultats) c.note = 20;
  r.save(h);
  const auto new_files = snapshot();
  std::mt19937 rng(7);
  int killed_midway = 0;
  for (int round = 0; round < 12; ++round) {
    // Back to the old files, then the child writes the new ones.
    for (const auto& [rel, bytes] : old_files) ASSERT_TRUE(common::write_file_atomically(r.dir.path() / rel, bytes).ok);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child saves again and again until it is killed, so it never finishes early and never
      // goes on to run the rest of the tests. Its changes to r stay in its own memory.
      for (;;) r.save(h);
    }
    ::usleep(std::uniform_int_distribution<int>(0, 60000)(rng));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Taken only after waitpid has returned, when the child can no longer be writing.
    const auto now = snapshot();
    int changed = 0;
    for (const auto& [rel, bytes] : now) {
      if (rel.find(".tmp") != std::string::npos || rel.find("/.") != std::string::npos) continue;  // a killed temporary
      const auto o = old_files.find(rel), n = new_files.find(rel);
      const bool is_old = o != old_files.end() && o->second == bytes;
      const bool is_new = n != new_files.end() && n->second == bytes;
      // Each file is judged on its own: a mix of old and new files is accepted, a file that is
      // neither is not.
      EXPECT_TRUE(is_old || is_new) << rel << " torn in round " << round;
      changed += is_new && !is_old;
    }
    // Counts the rounds stopped with some files new and some not, which are those that really test
    // the interruption.
    killed_midway += changed > 0 && changed < static_cast<int>(new_files.size());
  }
  // Recorded and not asserted, because how often the kill lands midway depends on the machine's
  // speed.
  RecordProperty("killed_midway", killed_midway);
}

TEST(ResultFiles, ReportFileRoundTrip) {
  struct Case {
    std::vector<CopyResult> copies;
    // A row holds the name, the mark, one cell per question and then the subject. The copy marked
    // 999 has no question cells, and " " stands in a question cell of the last case; both must
    // come back readable.
    std::vector<std::vector<std::string>> student_rows;
  } cases[] = {
      {{{"DUPONT Jean", 12.5, 0}, {"ALBERT Lea", 999, 1}},
       {{"DUPONT Jean", "12.5", "2.0", "0.5", "0"}, {"ALBERT Lea", "999", "1"}}},
      {{{"Erreur", 0, 0}}, {{"Erreur", "0", "0", " ", "0"}}},
  };
  for (const auto& c : cases) {
    Folder r;
    r.pages(static_cast<int>(c.copies.size()));
    reports::EvaluationBlock block;
    block.name = "03/02/2025 08:15:00";
    block.questions = "2";
    block.a = reports::scale_rows({2.0, 1.5}, {3, 0}, {1, 2});
    block.b = reports::scale_rows({1.0, 1.0}, {3, 4}, {1, 1});
    const auto header = reports::block_rows(block);
    r.st.rapport.clear();
    // The save closes the block itself, so the header must come without its end row, with the
    // student rows added after it.
    for (size_t k = 0; k + 1 < header.size(); ++k) {  // without its Fin row
      run::Row row;
      for (const auto& f : header[k]) row.push_back(f);
      r.st.rapport.push_back(row);
    }
    r.st.resultats = c.copies;
    for (const auto& s : c.student_rows) r.st.rapport.push_back(run::Row(s.begin(), s.end()));
    SaveHooks h;
    h.keep = [] { return true; };
    h.name_dialog = [&] { ASSERT_TRUE(results::valide_evaluation(r.st, r.folder, "Éval 2,5", h).ok); };
    r.save(h);
    const auto table = reports::read_report(reports::report_file(r.folder, "3A.csv"));
    ASSERT_TRUE(table);
    const auto places = reports::block_places(*table);
    ASSERT_EQ(places.size(), 1u);
    EXPECT_TRUE(places[0].closed);
    const auto back = reports::parse_block(*table);
    ASSERT_TRUE(back);
    // The block's name was a bare date, so the typed name is put before it.
    EXPECT_EQ(back->name, "Éval 2,5 03/02/2025 08:15:00");
    EXPECT_EQ(back->a, block.a);
    EXPECT_EQ(back->b, block.b);
    ASSERT_EQ(back->students.size(), c.student_rows.size());
    for (size_t k = 0; k < c.student_rows.size(); ++k) {
      EXPECT_EQ(back->students[k].name, c.student_rows[k][0]);
      EXPECT_EQ(back->students[k].mark, c.student_rows[k][1]);
    }
    // Totals from the file equal totals from the rows handed in.
    common::CsvTable mem = reports::block_rows(*back);
    // Names that are not in the case are asked for as well: both tables must then agree on the
    // totals of an unknown student.
    for (const auto& name : {"DUPONT Jean", "ALBERT Lea", "Erreur"}) {
      const auto sel = reports::Selection::by_name(back->name);
      EXPECT_EQ(reports::student_totals(*table, name, sel), reports::student_totals(mem, name, sel)) << name;
    }
    if (c.copies.size() == 2) {
      const auto t = reports::student_totals(*table, "DUPONT Jean", reports::Selection::by_name(back->name));
      // On subject 0 the first question is worth 2.0 and has type 3, while the second has type 0.
      // DUPONT Jean got 2.0 on the first, so both the points available and the points won for type
      // 3 are 2.0.
      EXPECT_DOUBLE_EQ(t.tot_types[3], 2.0);
      EXPECT_DOUBLE_EQ(t.note_types[3], 2.0);
      EXPECT_EQ(t.evaluations, 1);
    }
  }
}

TEST(ResultFiles, AReportFileThatCannotBeWrittenLeavesTheRunUnnamed) {
  Folder r;
  r.pages(1);
  r.copies({{"A", 1, 0}});
  r.save();
  // Bilans_3A.csv is a folder: the append cannot happen.
  fs::create_directories(reports::report_file(r.folder, "3A.csv"));
  SaveHooks h;
  // The Date row takes the new name only once the report has been written. If it changed before,
  // the second attempt would see a run already named and replace its date with the current time.
  const auto s = results::valide_evaluation(r.st, r.folder, "Contrôle 1", h);
  EXPECT_FALSE(s.ok);
  EXPECT_FALSE(s.message.empty());
  EXPECT_EQ(run::cell_text(r.st.rapport.front()[1]), "03/02/2025 08:15:00");  // tried again under the same name
  // The folder is empty, so remove() can delete it and free the path for the real report.
  fs::remove(reports::report_file(r.folder, "3A.csv"));
  ASSERT_TRUE(results::valide_evaluation(r.st, r.folder, "Contrôle 1", h).ok);
  EXPECT_EQ(run::cell_text(r.st.rapport.front()[1]), "Contrôle 1 03/02/2025 08:15:00");
}

TEST(ResultFiles, AnExportThatFailsIsSaid) {
  Folder r;
  // Neither the folder nor its parent exists, so none of the exports can be written.
  r.st.chemin_sauvegarde = (r.dir.path() / "absent" / "folder").string();
  r.pages(1);
  r.copies({{"A", 1, 0}});
  r.save();
  std::vector<std::string> warned;
  SaveHooks h;
  h.warn = [&](std::string_view, std::string_view t) { warned.emplace_back(t); };
  ASSERT_TRUE(results::valide_evaluation(r.st, r.folder, "Contrôle 1", h).ok);  // the report file has the block
  // One warning per exported file, in the order of export: a failed copy does not prevent the next
  // from being tried.
  EXPECT_EQ(warned, (std::vector<std::string>{std::string(results::kWorkbookExportWarning),
                                              std::string(results::kCorrigesWarning),
                                              std::string(results::kCorrectionsWarning),
                                              std::string(results::kCopiesWarning)}));
}

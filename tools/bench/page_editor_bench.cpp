// Times the page editor on a scanned PDF: opening it until its thumbnails are
// drawn, moving one page, saving the set as a new PDF. The PDF is made here:
// N A4 pages scanned at 300 dpi (grey paper, lines of print, sensor noise),
// one JPEG each, as a scanner writes them.
//   page_editor_bench [pages=100] [work folder] [keep]   (keep: leave the PDFs there)
// Prints one line: pages=N open_s=A move_ms=B save_s=C pdf_mb=D saved_mb=E
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <cstdio>
#include <filesystem>
#include <random>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/style.h"
#include "page_editor/pdf_io.h"
#include "page_editor/ui/pdf_editor.h"

namespace fs = std::filesystem;
using namespace elvan;

namespace {

std::string scanned_page(int k, std::mt19937& rng) {
  cv::Mat page(3508, 2480, CV_8UC1, cv::Scalar(236));
  std::uniform_int_distribution<int> word(60, 420);
  for (int line = 0; line < 60; ++line) {
    int x = 180;
    const int y = 300 + line * 50;
    while (x < 2200) {
      const int w = word(rng);
      cv::putText(page, std::string(static_cast<size_t>(w / 40), 'm'), {x, y}, cv::FONT_HERSHEY_SIMPLEX, 1.1,
                  cv::Scalar(40), 2);
      x += w + 40;
    }
  }
  cv::putText(page, "Page " + std::to_string(k + 1), {200, 200}, cv::FONT_HERSHEY_SIMPLEX, 4, cv::Scalar(0), 8);
  cv::Mat noise(page.size(), CV_8UC1);
  cv::randn(noise, 0, 6);
  cv::Mat noisy;
  cv::add(page, noise, noisy, cv::noArray(), CV_8U);
  std::vector<uchar> bytes;
  cv::imencode(".jpg", noisy, bytes, {cv::IMWRITE_JPEG_QUALITY, 85});
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

double megabytes(const fs::path& p) { return static_cast<double>(fs::file_size(p)) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app::apply_style(app);
  cv::setNumThreads(1);  // the figure is for one thread
  const int pages = argc > 1 ? std::atoi(argv[1]) : 100;
  const fs::path work = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "elvan-page-editor-bench";
  fs::remove_all(work);
  fs::create_directories(work / "Ressources");

  const fs::path scan = work / "scan.pdf";
  std::mt19937 rng(7);
  std::vector<std::string> jpegs;
  for (int k = 0; k < pages; ++k) jpegs.push_back(scanned_page(k, rng));
  const auto made = page_editor::write_picture_pdf(
      pages, [&](int i, std::string&) { return jpegs[static_cast<size_t>(i)]; }, scan, nullptr);
  if (made.outcome != page_editor::Outcome::Done) {
    std::fprintf(stderr, "cannot make the PDF: %s\n", made.message.c_str());
    return 1;
  }
  jpegs.clear();

  page_editor::ui::PDFEditor* editor = page_editor::ui::retouches(nullptr, common::WorkingFolder(work));
  QWidget* window = editor->window();
  QCoreApplication::processEvents();

  QElapsedTimer clock;
  clock.start();
  if (!editor->open_pdf_file(scan)) return 1;
  QCoreApplication::processEvents();
  window->repaint();  // the page and the thumbnails in view drawn
  const double open_s = clock.nsecsElapsed() / 1e9;

  clock.restart();
  editor->pages().move(0, pages / 2);
  editor->load_thumbnails();
  QCoreApplication::processEvents();
  window->repaint();
  const double move_ms = clock.nsecsElapsed() / 1e6;

  const fs::path saved = work / "saved.pdf";
  clock.restart();
  if (!editor->save_pdf_file(saved)) return 1;
  const double save_s = clock.nsecsElapsed() / 1e9;

  std::printf("pages=%d open_s=%.2f move_ms=%.0f save_s=%.2f pdf_mb=%.1f saved_mb=%.1f\n", pages, open_s, move_ms,
              save_s, megabytes(scan), megabytes(saved));
  delete window;
  if (argc <= 3) fs::remove_all(work);
  return 0;
}

// elvan-lit: reads page images or the pages of a PDF as the correction driver
// hands them to lance_reseau, and prints one JSON object per page. For
// diagnosis, and for reading sets of copies with known answers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "classes/class_file.h"
#include "common/csv.h"
#include "common/memory.h"
#include "common/proxy_file.h"
#include "common/working_folder.h"
#include "grading/bareme.h"
#include "reader/normalisation.h"
#include "reader/place_service.h"
#include "reader/reader.h"
#include "run/page_preparation.h"
#include "run/page_source.h"

namespace {

using elvan::reader::Message;

const char* kUsage =
    "usage: elvan-lit [options] FILE...\n"
    "  FILE             page images (PNG, JPEG) or PDF files, read in order\n"
    "  --kind K         video | photo (default) | pdf: how the driver would hand the page\n"
    "  --page I         page index of the first page (default 0)\n"
    "  --pages P        pages per copy (default: the barème file's, else 1)\n"
    "  --questions N    questions per copy (default: the barème's, else 8)\n"
    "  --class FILE     class file (codes -> names); without it a code reads as \"Code n\"\n"
    "  --bareme FILE    barème file (.bar) of subjects A and B\n"
    "  --folder DIR     working folder with the model files (default: current folder)\n"
    "  --no-recentring  box recentring off\n"
    "  --prepare        frame the page first as the correction driver does (sheet found in the\n"
    "                   picture, perspective corrected, turned upright); centres are then in the\n"
    "                   framed page's sheet\n"
    "  --seed S         noise seed of photo and PDF pages (default: random)\n"
    "  --dump-pages DIR write each page as it would be handed to the reader (PNG), read nothing\n"
    "  --dump-sheets DIR write each normalised sheet, what the networks see (PNG), read nothing\n";

// Filled by parse() and only read afterwards. An empty path means the option was not given, and a
// path in dump or dump_sheets turns reading off. Page and question counts stay optional so that
// main can fall back on the barème file.
struct Options {
  std::string kind = "photo";
  int page = 0;
  std::optional<int> pages;
  std::optional<int> questions;
  std::filesystem::path class_file, bareme_file, folder = std::filesystem::current_path(), dump,
      dump_sheets;
  bool recentring = true;
  bool prepare = false;
  std::optional<unsigned long long> seed;
  std::vector<std::filesystem::path> files;
};

// Accepts a number only if the text is used up to its end and lies in lo..hi, and leaves out
// untouched otherwise. The result is a long long because a seed may be larger than an int; parse()
// narrows the other values after the range test.
bool whole(const char* text, long long lo, long long hi, long long& out) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i onto the value as it returns it, so a branch must call this once and keep the
    // result; a second call would take the following argument. Null means that the option was the
    // last argument.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long long n = 0;
    if (a == "--kind") {
      const char* v = value();
      if (!v || (std::string(v) != "video" && std::string(v) != "photo" && std::string(v) != "pdf")) return {};
      o.kind = v;
    } else if (a == "--page" || a == "--pages" || a == "--questions" || a == "--seed") {
      const char* v = value();
      // Page and question numbers stop at 100000, which makes the casts to int below lossless.
      // Seeds may go up to 2 to the power 62. Only --pages has to be at least 1, as it later
      // divides the page index.
      if (!v || !whole(v, a == "--pages" ? 1 : 0, a == "--seed" ? (1LL << 62) : 100000, n)) return {};
      if (a == "--page") o.page = static_cast<int>(n);
      if (a == "--pages") o.pages = static_cast<int>(n);
      if (a == "--questions") o.questions = static_cast<int>(n);
      if (a == "--seed") o.seed = static_cast<unsigned long long>(n);
    } else if (a == "--class" || a == "--bareme" || a == "--folder" || a == "--dump-pages" ||
               a == "--dump-sheets") {
      const char* v = value();
      if (!v) return {};
      (a == "--class"        ? o.class_file
       : a == "--bareme"     ? o.bareme_file
       : a == "--folder"     ? o.folder
       : a == "--dump-pages" ? o.dump
                             : o.dump_sheets) = v;
    } else if (a == "--no-recentring") {
      o.recentring = false;
    } else if (a == "--prepare") {
      o.prepare = true;
    } else if (a.starts_with("--")) {
      return {};
    } else {
      o.files.emplace_back(a);
    }
  }
  if (o.files.empty()) return {};
  return o;
}

// The page as the driver would hand it: video frames 640 x 480 BGR with the
// page top to the right, photos and PDF pages 480 x 640 RGB, upright.
cv::Mat as_driver_page(const cv::Mat& rgb_or_bgr, bool is_bgr, bool video) {
  cv::Mat img = rgb_or_bgr;
  // Grey and four-channel images are brought to three channels first, because the channel swaps
  // below expect three.
  if (img.channels() == 1) cv::cvtColor(img, img, cv::COLOR_GRAY2BGR);
  if (img.channels() == 4) cv::cvtColor(img, img, cv::COLOR_BGRA2BGR);
  if (video) {
    if (!is_bgr) cv::cvtColor(img, img, cv::COLOR_RGB2BGR);
    // Only an image taller than wide is turned: a 1200 x 1600 photo becomes 1600 x 1200 and is
    // then reduced to 640 x 480. A wide image is taken to have its page top on the right already.
    if (img.rows > img.cols) cv::rotate(img, img, cv::ROTATE_90_CLOCKWISE);  // page top to the right
    if (img.size() != cv::Size(640, 480)) cv::resize(img, img, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  } else {
    if (is_bgr) cv::cvtColor(img, img, cv::COLOR_BGR2RGB);
    // Nothing is turned in this branch, so the picture has to be upright already; turning pages is
    // left to --prepare. The resize does not keep the proportions, so a picture that is not 3 by 4
    // is stretched to fit.
    if (img.size() != cv::Size(480, 640)) cv::resize(img, img, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
  }
  return img;
}

// Keeps whole marks as JSON integers, so 2 is printed as 2 and not 2.0; other marks go out as
// doubles.
nlohmann::json number(const elvan::common::Number& n) {
  if (n.is_whole()) return std::get<long long>(n.value);
  return n.as_double();
}

}  // namespace

int main(int argc, char** argv) {
  elvan::common::keep_freed_memory();
  const std::optional<Options> opt = parse(argc, argv);
  if (!opt) {
    std::cerr << kUsage;
    return 64;
  }
  elvan::run::RunState st;
  st.recentrage_3 = opt->recentring ? 1 : 0;
  if (!opt->bareme_file.empty()) {
    const auto bar = elvan::grading::load_bareme_file(opt->bareme_file);
    if (!bar) {
      std::cerr << "Erreur : barème illisible : " << opt->bareme_file.string() << "\n";
      return 66;
    }
    st.tab_reps_points = bar->a;
    st.tab_reps_points_2 = bar->b;
    st.v = static_cast<int>(bar->pages);
    st.nq = std::to_string(bar->a.size());
  }
  // Applied after the barème file, so a count on the command line wins over the file's.
  if (opt->pages) st.v = *opt->pages;
  if (opt->questions) st.nq = std::to_string(*opt->questions);
  // The page index is divided by this value in the loop, so a barème file that gives 0 pages must
  // not get through.
  if (st.v < 1) st.v = 1;

  st.codes["0"] = "Erreur";
  if (!opt->class_file.empty()) {
    // Read as the class selection reads it, so that a name is spelt the same.
    const auto loaded = elvan::classes::load_codes(opt->class_file);
    if (!loaded) {
      std::cerr << "Erreur : fichier de classe illisible : " << opt->class_file.string() << "\n";
      return 66;
    }
    for (const auto& [code, name] : loaded->codes) st.codes[code] = name;
  } else {
    // Gives codes 1 to 99 a name, so that code 7 is reported as "Code 7" when there is no class
    // file to look it up in.
    for (int c = 1; c < 100; ++c) st.codes[std::to_string(c)] = "Code " + std::to_string(c);
  }

  const elvan::common::WorkingFolder folder(opt->folder);
  const auto proxies = elvan::common::load_proxy_file(folder.path(elvan::common::paths::kProxyFile));
  bool model_error = false;
  elvan::reader::ReaderHooks hooks;
  // The reader reports trouble by message, not by its return value alone. A message titled
  // "Erreur" raises the flag that the loop tests after each reading; other titles are only
  // printed.
  hooks.message = [&](const Message& m) {
    std::cerr << m.title << " : " << m.text << "\n";
    if (m.title == "Erreur") model_error = true;
  };
  elvan::reader::SheetReader reader(folder, elvan::reader::installation_place_service(folder, proxies), hooks);
  if (opt->seed) reader.set_noise_seed(*opt->seed);

  const bool video = opt->kind == "video";
  // The page kind as the reader and normalise take it: 0 for video, 1 for photo, 2 for pdf. It
  // follows --kind and not the file's extension.
  const int a = video ? 0 : opt->kind == "pdf" ? 2 : 1;
  int index = opt->page;
  // Subject and student code found on a copy's first page, handed to the readings of its other
  // pages. Both are 0 at the start, so a run begun with --page in the middle of a copy reads its
  // first pages with 0 and 0.
  int a_b = 0, ident = 0;
  int failures = 0;
  const elvan::run::PageKind page_kind = video ? elvan::run::PageKind::Video
                                         : a == 2 ? elvan::run::PageKind::Pdf
                                                  : elvan::run::PageKind::Photo;
  for (const auto& file : opt->files) {
    std::string ext = file.extension().string();
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // PDF pages are rendered one at a time; a photo is one page.
    elvan::run::PdfPages pdf;
    // The extension decides only how the file is opened. A PDF given without --kind pdf is
    // rendered from the PDF but still handed over as a photo.
    const bool is_pdf = ext == ".pdf";
    int count = 1;
    if (is_pdf) {
      std::string why;
      if (!pdf.open(file, why)) {
        std::cerr << "Erreur : PDF illisible : " << file.string() << " : " << why << "\n";
        return 66;
      }
      count = pdf.count();
    }
    // The index runs on across files: a PDF of three pages followed by a photo gives 0, 1, 2 and
    // 3. It is advanced in the loop header so that pages left early by continue, dumped or without
    // an outcome, count as well.
    for (int p = 0; p < count; ++p, ++index) {
      std::string why;
      const cv::Mat picture = is_pdf ? pdf.render(p, elvan::run::kPdfDpi, why)
                                     : elvan::run::load_photo(file, elvan::run::kPhotoLongSide, why);
      // An unreadable page ends the whole run instead of being skipped, which would shift the
      // place of later pages in their copies. The lines already printed stand.
      if (picture.empty()) {
        std::cerr << "Erreur : " << (is_pdf ? "PDF illisible : " : "image illisible : ") << file.string() << " : "
                  << why << "\n";
        return 66;
      }
      std::optional<elvan::run::PreparedPage> prepared;
      if (opt->prepare) prepared = elvan::run::prepare_page(picture, page_kind, true);
      // A prepared page is used as it comes. Otherwise the picture is treated as BGR and only
      // fitted to the size and channel order of its kind.
      const cv::Mat page = prepared ? prepared->page : as_driver_page(picture, true, video);
      if (!opt->dump.empty() || !opt->dump_sheets.empty()) {
        nlohmann::json j{{"file", file.string()}, {"page_index", index}};
        if (prepared) {
          // Where the sheet was found in the picture (upright top-left, top-right, bottom-right, bottom-left).
          nlohmann::json corners = nlohmann::json::array();
          for (const auto& c : prepared->corners) corners.push_back({c.x, c.y});
          j["corners"] = corners;
          j["sheet_found"] = prepared->sheet_found;
        }
        auto write = [&](const std::filesystem::path& name, const cv::Mat& img) {
          // imwrite does not create folders, so the folder given for the dump has to exist; if it
          // does not, the run ends with status 73.
          if (cv::imwrite(name.string(), img)) return true;
          std::cerr << "Erreur : écriture impossible : " << name.string() << "\n";
          return false;
        };
        if (!opt->dump.empty()) {
          // PNG in natural colours: video frames are BGR already, photo pages RGB.
          cv::Mat out = page;
          if (!video) cv::cvtColor(page, out, cv::COLOR_RGB2BGR);
          const auto name = opt->dump / ("page_" + std::to_string(index) + ".png");
          if (!write(name, out)) return 73;
          j["dumped"] = name.string();
        }
        if (!opt->dump_sheets.empty()) {
          // Nothing in this program sets these values, so they are RunState's defaults, with a
          // separate pair for video.
          const elvan::reader::Enhancement enh =
              video ? elvan::reader::Enhancement{st.valeur_contraste_2, st.valeur_luminosite_2}
                    : elvan::reader::Enhancement{st.valeur_contraste, st.valeur_luminosite};
          // A given seed is used afresh for each page, so a sheet does not depend on the pages
          // dumped before it. Without one, each page draws a new seed.
          const auto n = elvan::reader::normalise(page, a, enh, opt->seed ? *opt->seed : std::random_device{}());
          const auto name = opt->dump_sheets / ("sheet_" + std::to_string(index) + ".png");
          if (!write(name, n.sheet)) return 73;
          j["sheet"] = name.string();
        }
        std::cout << j.dump() << std::endl;
        continue;
      }
      // Cleared before each reading, so that the test after it sees only messages from this page.
      model_error = false;
      const auto out = reader.lance_reseau(page, a, index, a_b, ident, 0, st);
      if (model_error) return 2;  // the models are missing: no page can be read
      nlohmann::json j;
      j["file"] = file.string();
      // Counts from 0, and is left out for a PDF of a single page.
      if (is_pdf && count > 1) j["pdf_page"] = p;
      if (prepared) {
        j["sheet_found"] = prepared->sheet_found;
        j["quarter_turns"] = prepared->quarter_turns;
      }
      j["page_index"] = index;
      // A page without an outcome still gets its line, with a null outcome, so the output keeps
      // one line per page read. It is counted for the exit status.
      if (!out) {
        j["outcome"] = nullptr;
        std::cout << j.dump() << std::endl;
        ++failures;
        continue;
      }
      // With three pages per copy, page 3 sets the subject and code that pages 4 and 5 are then
      // read with, and page 6 replaces them.
      if (index % st.v == 0) {
        a_b = out->subject;
        ident = out->code;
      }
      nlohmann::json centres = nlohmann::json::array();
      for (const auto& c : out->centres) centres.push_back({c.x, c.y});
      nlohmann::json points = nlohmann::json::array();
      for (const auto& n : out->points) points.push_back(number(n));
      // A list by position, not by name, so the order must not change for programs that read it.
      // The named fields below repeat part of it in a form easier to use.
      j["outcome"] = {number(out->note_a), number(out->note_b), out->code, centres, out->problem,
                      out->count_fault, out->subject, points};
      nlohmann::json answers = nlohmann::json::array();
      // The trace belongs to the reading just made, so it has to be taken before the next call of
      // lance_reseau.
      for (const auto& ans : reader.trace().answers) answers.push_back({{"ticks", ans.ticks}, {"type", ans.type}});
      j["answers"] = answers;
      j["centres"] = centres;
      j["student_code"] = out->code;
      const std::string* name = st.codes.find(std::to_string(out->code));
      j["student_name"] = name ? *name : "Erreur";
      j["subject"] = out->subject == 0 ? "A" : "B";
      j["problem"] = out->problem;
      // Both notes are in the outcome; the subject chooses the one that counts, 0 for A and
      // anything else for B.
      const auto& note = out->subject == 0 ? out->note_a : out->note_b;
      j["note"] = number(note);
      const auto& d = reader.display();
      if (d.note_label) j["note_label"] = *d.note_label;
      std::cout << j.dump() << std::endl;
    }
  }
  // One page without an outcome is enough for status 1. Dumped pages are never counted, so a dump
  // that reaches its end returns 0.
  return failures == 0 ? 0 : 1;
}

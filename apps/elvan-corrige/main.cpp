// elvan-corrige: corrects a folder or a list of photos and PDF files as the
// program's "Photos" and "Scanner PDF" buttons do, without any window. It
// writes the page images and the result files into the working folder and
// prints one JSON line per kept copy, then a summary line. With --evaluation
// the run is kept in the class's report file under that name.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "classes/class_file.h"
#include "common/memory.h"
#include "common/proxy_file.h"
#include "common/text.h"
#include "common/working_folder.h"
#include "grading/bareme.h"
#include "reader/place_service.h"
#include "reader/reader.h"
#include "results/result_files.h"
#include "results/statistics.h"
#include "run/driver.h"

namespace {

namespace fs = std::filesystem;
using elvan::reader::Message;

// The exit statuses in the last line are the values main returns, so a change to one must be made
// in both places.
const char* kUsage =
    "usage: elvan-corrige --class FILE --bareme FILE.bar [--answer-sheet] [--pages P] [--questions N]\n"
    "                     [--folder WORKDIR] [--evaluation NAME] FILES...\n"
    "  FILES            photos (JPEG, PNG), PDF files or folders of them (read in natural name order)\n"
    "  --class FILE     class file of the copies (student codes -> names)\n"
    "  --bareme FILE    barème file (.bar) of subjects A and B\n"
    "  --pages P        pages per copy (default: the barème file's)\n"
    "  --questions N    questions per copy (default: the barème's)\n"
    "  --folder DIR     working folder: model files and image folders (default: current folder)\n"
    "  --evaluation NAME  keep the run in the class's report file under NAME (default: not kept)\n"
    "  --answer-sheet   every page is a student's answer sheet (\"Fiche réponses\")\n"
    "Exit status: 0 when pages were read, 1 when none could be, 2 when the run cannot start, 64 usage.\n";

// Filled by parse() and only read afterwards. The optional fields stay empty when their option is
// absent, which lets main keep the barème file's page and question counts and tells the save hooks
// that no evaluation is to be kept.
struct Options {
  fs::path class_file, bareme_file, folder = fs::current_path();
  std::optional<int> pages, questions;
  std::optional<std::string> evaluation;
  bool answer_sheet = false;
  std::vector<fs::path> files;
};

// Accepts a number only if the text is used up to its end: "12" passes, while "12x" stops at the x
// and "" leaves end at text, so both are refused. strtoll clamps an overflowing value, which then
// falls outside lo..hi. The callers' bounds must fit an int, because of the cast, and out is left
// untouched on failure.
bool whole(const char* text, long long lo, long long hi, int& out) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// Returns nothing for every usage error, and main answers that with the usage text and status 64.
// An option given twice keeps its last value, and options and files may be mixed in any order.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Null when the option is the last argument. Otherwise the next argument is taken as the value
    // whatever it looks like, and the branch that uses it must step i past it, or it would be read
    // again as a file.
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    if (a == "--class" || a == "--bareme" || a == "--folder") {
      if (!v) return {};
      (a == "--class" ? o.class_file : a == "--bareme" ? o.bareme_file : o.folder) = v;
      ++i;
    } else if (a == "--evaluation") {
      if (!v) return {};
      o.evaluation = v;
      ++i;
    } else if (a == "--pages" || a == "--questions") {
      int n = 0;
      if (!v || !whole(v, a == "--pages" ? 1 : 1, a == "--pages" ? 99 : 999, n)) return {};
      (a == "--pages" ? o.pages : o.questions) = n;
      ++i;
    } else if (a == "--answer-sheet") {
      o.answer_sheet = true;
    } else if (a.starts_with("--")) {
      // An unknown option is refused rather than taken for a file, so a file whose name begins
      // with two dashes has to be given with a path, such as ./--scan.pdf.
      return {};
    } else {
      o.files.emplace_back(a);
    }
  }
  if (o.files.empty() || o.class_file.empty() || o.bareme_file.empty()) return {};
  return o;
}

// Filters the contents of folders only; a file named on the command line is not checked here. The
// extension is lowered first, so "Scan.PDF" matches ".pdf", and the cast to unsigned char is
// needed because tolower is undefined for negative char values.
bool page_file(const fs::path& f) {
  std::string ext = f.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".pdf";
}

// Folders become their photo and PDF files in natural name order; files named
// on the command line keep their order.
std::vector<fs::path> expand(const std::vector<fs::path>& args) {
  std::vector<fs::path> files;
  for (const auto& a : args) {
    // With an error code the test does not throw: a path that is missing or cannot be examined
    // counts as no folder and is passed on as a file, for the run to deal with.
    std::error_code ec;
    if (!fs::is_directory(a, ec)) {
      files.push_back(a);
      continue;
    }
    std::vector<fs::path> inside;
    // Only the folder's own entries are looked at, not those of its subfolders. A folder that
    // cannot be opened gives an empty range and so adds no file.
    for (const auto& e : fs::directory_iterator(a, ec))
      if (e.is_regular_file(ec) && page_file(e.path())) inside.push_back(e.path());
    // Directory iteration has no defined order, so the sort is what makes the page order
    // repeatable. It works on one folder at a time, which keeps several folders in the order of
    // the command line.
    elvan::run::sort_natural(inside);
    files.insert(files.end(), inside.begin(), inside.end());
  }
  return files;
}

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
  // One state serves the whole run: the settings go in here, the driver, the reader and the end
  // hooks work on it, and the summary is taken from it. The hooks hold it by reference, so it must
  // outlive the driver.
  elvan::run::RunState st;
  const auto bar = elvan::grading::load_bareme_file(opt->bareme_file);
  if (!bar) {
    std::cerr << "Erreur : barème illisible : " << opt->bareme_file.string() << "\n";
    return 2;
  }
  st.tab_reps_points = bar->a;
  st.tab_reps_points_2 = bar->b;
  st.v = static_cast<int>(bar->pages);
  // The default question count is the length of the first table alone, kept as text: 20 entries
  // give "20". The options are applied after the barème so that they win over it.
  st.nq = std::to_string(bar->a.size());
  if (opt->pages && !opt->answer_sheet) st.v = *opt->pages;
  if (opt->questions) st.nq = std::to_string(*opt->questions);
  const auto codes = elvan::classes::load_codes(opt->class_file);
  if (!codes) {
    std::cerr << "Erreur : fichier de classe illisible : " << opt->class_file.string() << "\n";
    return 2;
  }
  st.codes_eleves = codes->codes_eleves;
  for (const auto& [code, name] : codes->codes) st.codes[code] = name;
  st.classe_choisie = 1;
  if (opt->answer_sheet) {
    // Comes after the barème and --pages so that nothing can put another page count back.
    st.fiche_rep = 1;
    st.v = 1;  // one sheet per copy
  }
  st.classe_nom = opt->class_file.filename().string();

  const elvan::common::WorkingFolder folder(opt->folder);
  if (!folder.ensure_data_folders()) {
    std::cerr << "Erreur : dossier de travail inutilisable : " << opt->folder.string() << "\n";
    return 2;
  }
  const auto proxies = elvan::common::load_proxy_file(folder.path(elvan::common::paths::kProxyFile));
  elvan::reader::ReaderHooks reader_hooks;
  bool reader_error = false;  // a model file missing: no page will read
  reader_hooks.message = [&reader_error](const Message& m) {
    // Once set, the flag stays set for the rest of the run, and the confirm hook then declines
    // every further try.
    reader_error = reader_error || m.title == "Erreur";
    std::cerr << m.title << " : " << m.text << "\n";
  };
  elvan::reader::SheetReader reader(folder, elvan::reader::installation_place_service(folder, proxies),
                                    reader_hooks);

  // What the copy being read came from, for its JSON line.
  std::vector<std::string> sources;
  std::vector<int> page_indices;
  // Counts the tries granted since the last page that gave an outcome; page_read sets it back to
  // 0.
  int retries = 0;
  elvan::run::DriverHooks hooks;
  hooks.message = [](const Message& m) { std::cerr << m.title << " : " << m.text << "\n"; };
  // A page the service did not answer is tried once more, then the run stops.
  hooks.confirm = [&retries, &reader_error](const Message& m) {
    // The first question finds 0 < 1 and answers yes, the next finds 1 < 1 and answers no. After a
    // reader error the answer is no at once and the count is not touched.
    const bool again = !reader_error && retries++ < 1;
    std::cerr << m.title << " : " << m.text << (again ? " Oui\n" : " Non\n");
    return again;
  };
  hooks.ready = [&folder] { return elvan::run::models_refusal(folder); };
  hooks.page_read = [&](const elvan::run::PageReport& r) {
    // A report without an outcome changes nothing: the page lists and the retry count stay as they
    // were.
    if (!r.outcome) return;
    // The line for a finished copy lists the pages gathered by earlier reports. This report's own
    // file and index are not added, so the last page must have been reported before it.
    if (r.copy_finished) {
      const auto& o = *r.outcome;
      const int code = o.code;
      const std::string* name = st.codes.find(std::to_string(code));
      nlohmann::json points = nlohmann::json::array();
      for (const auto& p : o.points) points.push_back(number(p));
      nlohmann::json images = nlohmann::json::array();
      for (int s : page_indices)
        images.push_back((folder.path(elvan::common::paths::kImagesCorrections) / elvan::run::correction_file(s))
                             .string());
      nlohmann::json j{{"student_code", code},
                       {"student_name", name ? *name : "Erreur"},
                       {"subject", o.subject == 0 ? "A" : "B"},
                       {"note", number(o.subject == 0 ? o.note_a : o.note_b)},
                       {"points", points},
                       {"problem", o.problem},
                       {"question_count_fault", o.count_fault},
                       {"pages", page_indices},
                       {"files", sources},
                       {"corrections", images}};
      // endl flushes after each copy, so a program reading the output through a pipe gets the line
      // while the run goes on.
      std::cout << j.dump() << std::endl;
      return;
    }
    retries = 0;
    // The first page of a copy starts new lists: with two pages per copy, indexes 0, 2 and 4 clear
    // them. The max keeps the division valid when the page count is 0.
    if (r.page_index % std::max(1, st.v) == 0) {
      sources.clear();
      page_indices.clear();
    }
    sources.push_back(r.file);
    page_indices.push_back(r.page_index);
  };
  // The result files, as the program writes them at the end of a run.
  elvan::results::SaveHooks save;
  save.warn = [](std::string_view title, std::string_view text) { std::cerr << title << " : " << text << "\n"; };
  // Stands in for the teacher's answer. name_dialog below reads the evaluation name without a
  // test, so it may be called only when this has said yes.
  save.keep = [&opt] { return opt->evaluation.has_value(); };
  bool kept = false;
  save.name_dialog = [&] {
    const auto s = elvan::results::valide_evaluation(st, folder, *opt->evaluation, save);
    if (!s) std::cerr << "Erreur : " << s.message << "\n";
    kept = s.ok;
  };
  hooks.end.result_files = [&](elvan::run::RunState& state) {
    elvan::results::sauvegarde_fichiers(state, folder, state.resultats, save);
  };
  hooks.end.statistics = [&](elvan::run::RunState& state) {
    if (const auto s = elvan::results::affiche_stats(state, folder); !s) std::cerr << "Erreur : " << s.message << "\n";
  };
  elvan::run::CorrectionDriver driver(
      st, folder,
      [&reader](const cv::Mat& page, int a, int s, int a_b, int ident, int fmt, elvan::run::RunState& state) {
        auto out = reader.lance_reseau(page, a, s, a_b, ident, fmt, state);
        // The doubts come from the trace of the reading just made and are stored under page index
        // s; a page without an outcome stores an empty list.
        elvan::run::record_doubts(state, s, out ? reader.trace().doubts : std::vector<std::string>{});
        return out;
      },
      hooks);
  driver.set_answer_sheet_reader([&reader](const cv::Mat& page, int a, const elvan::run::RunState& state) {
    return reader.read_answer_sheet(page, a, state);
  });
  const elvan::run::RunSummary sum = driver.run(expand(opt->files));
  // A run that never started prints no summary line, only the messages already sent to the error
  // output.
  if (!sum.started) return 2;
  // Built after run() has returned, since kept and the error counts in st are filled in by the
  // hooks and the driver during the run.
  nlohmann::json summary{{"summary",
                          {{"pages_total", sum.pages_total},
                           {"pages_read", sum.pages_read},
                           {"copies_kept", sum.copies_kept},
                           {"copies_dropped", sum.copies_dropped},
                           {"files_unreadable", sum.files_unreadable},
                           {"stopped", sum.stopped},
                           {"evaluation_kept", kept},
                           {"subject_errors", st.pages_erreurs_sujets},
                           {"question_count_errors", st.nbr_erreur_lecture_questions},
                           {"message_erreur", st.message_erreur}}}};
  // Readings the reader was unsure of, by page index (as text keys).
  nlohmann::json doubts = nlohmann::json::object();
  for (const auto& [page, list] : st.doutes_lecture) doubts[std::to_string(page)] = list;
  summary["summary"]["doubtful_readings"] = doubts;
  std::cout << summary.dump() << std::endl;
  // Depends on pages read, not on copies kept: a run stopped after one good page still returns 0.
  return sum.pages_read > 0 ? 0 : 1;
}

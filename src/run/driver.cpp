/*
 * Runs a correction from a list of photo and PDF files to the results held in the run state. The
 * files are spread into a flat list of pages, and the pages are grouped into copies: one page each
 * for answer sheets, v pages otherwise, a copy being recorded once its last page is read. A kept
 * copy writes its images, feeds the statistics and, when v_3 is 0, adds to parallel lists in the
 * state. Problems go to a log that becomes the run's report, and the end hooks come last, when
 * that report is in place.
 */
#include "run/driver.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "common/text.h"
#include "reader/scoring.h"
#include "run/answer_sheet_page.h"
#include "run/correction.h"
#include "run/page_source.h"

namespace elvan::run {
namespace {

using reader::Message;
using reader::PageOutcome;
namespace problem = reader::problem;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_pdf(const std::filesystem::path& f) { return lower(f.extension().string()) == ".pdf"; }

std::string plural(int n, const std::string& word) {
  return std::to_string(n) + " " + word + (n > 1 ? "s" : "");
}

// One page of the run: a photo file, or one page of a PDF.
struct Item {
  std::filesystem::path file;
  int pdf_page = -1;  // -1: a photo
  std::string label() const {
    std::string name = file.filename().string();
    if (pdf_page >= 0) name += " p." + std::to_string(pdf_page + 1);
    return name;
  }
};

// A page read for the copy being assembled, kept until the copy is finished.
struct Pending {
  int page_index = 0;
  std::string label;
  cv::Mat rendering;
  PageOutcome outcome;
  size_t first_question = 0;
};

}  // namespace

// Orders names as a person would: digit runs compare by value, other characters without regard to
// case, so "page2" comes before "page10". Digit runs are compared as text, so a long run cannot
// overflow a number.
bool natural_less(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const bool da = std::isdigit(static_cast<unsigned char>(a[i])), db = std::isdigit(static_cast<unsigned char>(b[j]));
    if (da && db) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      // Without leading zeros the longer run is the larger number, and equal lengths compare digit
      // by digit: "007" and "7" tie and the scan goes on. A run of zeros becomes empty, so "0" and
      // "00" tie as well.
      na.erase(0, std::min(na.find_first_not_of('0'), na.size()));
      nb.erase(0, std::min(nb.find_first_not_of('0'), nb.size()));
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
      continue;
    }
    const char ca = static_cast<char>(std::tolower(static_cast<unsigned char>(a[i])));
    const char cb = static_cast<char>(std::tolower(static_cast<unsigned char>(b[j])));
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  // At least one name is used up here, and the one with nothing left comes first: "page" before
  // "page2".
  if ((a.size() - i) != (b.size() - j)) return a.size() - i < b.size() - j;
  return a < b;  // same up to case and zeros: any fixed order
}

void sort_natural(std::vector<std::filesystem::path>& files) {
  std::stable_sort(files.begin(), files.end(), [](const auto& x, const auto& y) {
    // Folders are compared first, which keeps the pages of one folder together: with file names
    // alone, two folders holding "1.jpg" and "2.jpg" would be interleaved and their copies mixed.
    if (x.parent_path() != y.parent_path()) return natural_less(x.parent_path().string(), y.parent_path().string());
    return natural_less(x.filename().string(), y.filename().string());
  });
}

// Returns the first reason not to start, as text for the user, or "" when the settings allow the
// run. It changes nothing in the state, so it can be called before anything is erased.
std::string run_refusal(const RunState& s) {
  const int n = s.question_count();
  const std::string nq = std::to_string(n);
  if (s.v < 1)
    return "Le nombre de pages d'une copie doit être d'au moins 1.\n"
           "Choisissez-le dans la liste « Pages » du cadre « Questionnaire ».";
  if (n < 1)
    return "Le nombre de questions doit être d'au moins 1.\n"
           "Choisissez-le dans la liste « Questions » du cadre « Questionnaire ».";
  if (s.fiche_rep == 1)
    if (auto why = reader::answer_sheet::capacity_refusal(n); !why.empty()) return why;
  // With v_3 at 0 the copies are filed by name, which needs a chosen class and an entry for code
  // "0".
  if (s.v_3 == 0 && (s.classe_choisie != 1 || !s.codes.find("0")))
    return "Aucune classe n'est sélectionnée.\n"
           "Choisissez la classe corrigée avec le bouton « Sélection de la classe corrigée ».";
  auto count = [&](const Bareme& b, const char* subject, const char* extra) -> std::string {
    if (b.size() == static_cast<size_t>(n)) return "";
    return std::string("Le barème du sujet ") + subject + " contient " + std::to_string(b.size()) +
           " question(s) alors que le QCM en compte " + nq + ".\n" +
           "Saisissez ou chargez un barème de " + nq + " questions" + extra + ".";
  };
  if (auto a = count(s.tab_reps_points, "A", ""); !a.empty()) return a;
  if (s.v_3 == 0)
    if (auto b = count(s.tab_reps_points_2, "B",
                       " (pour un QCM à un seul sujet, recopiez le barème A dans le sujet B)");
        !b.empty())
      return b;
  return "";
}

std::string models_refusal(const common::WorkingFolder& folder) {
  // Tests that each file exists, not that it loads as a model. The error code overload makes an
  // unreachable path count as absent instead of throwing.
  for (const auto& c : reader::kContracts) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(folder.path(c.file), ec))
      return "Le fichier de modèle " + std::string(c.file) + " est absent du dossier de travail.\n"
             "Aucune copie ne peut être corrigée : réinstallez le programme.";
  }
  return "";
}

// Builds the eight rows that head the report: date, question count, then maxima, types and
// coefficients for each of the two barèmes. Question q sits in column q + 2, the same column as
// its points in the rows the copies add later.
std::vector<Row> evaluation_header(const RunState& s, std::chrono::system_clock::time_point when) {
  const int n = s.question_count();
  std::vector<Row> rows;
  rows.push_back({std::string("Date"), common::date_time_text(when)});
  rows.push_back({std::string("Questions"), Number(n)});
  auto scale = [&](const Bareme& b, const char* title) {
    const int type = reader::bareme_type(b);
    Row maxima{std::string(title), Number(0.0)}, types{std::string("Type"), std::string(" ")},
        coefs{std::string("Coef"), std::string(" ")};
    double sum = 0;
    for (int q = 0; q < n; ++q) {
      // Questions beyond the barème's end count 0, so both barèmes give rows of n + 2 cells even
      // when B is shorter.
      const double share = q < static_cast<int>(b.size()) ? reader::question_total_share(b[q], type) : 0.0;
      sum += share;
      maxima.emplace_back(Number(share));
      types.emplace_back(Number(q < static_cast<int>(b.size()) ? b[q].competence : 0LL));
      coefs.emplace_back(Number(1.0));
    }
    maxima[1] = Number(sum);
    rows.push_back(std::move(maxima));
    rows.push_back(std::move(types));
    rows.push_back(std::move(coefs));
  };
  scale(s.tab_reps_points, "Bareme A");
  scale(s.tab_reps_points_2, "Bareme B");
  return rows;
}

// Creates the three image folders if needed and deletes the files directly inside them; subfolders
// stay. It stops at the first file that cannot be deleted, by which time earlier ones are already
// gone.
common::Status empty_image_folders(const common::WorkingFolder& folder) {
  namespace p = common::paths;
  for (const auto name : {p::kImagesQcm, p::kImagesCorrections, p::kImagesCorrectionsVide}) {
    const auto dir = folder.path(name);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir, ec))
      return common::Status::failure("Le dossier « " + std::string(name) + " » du dossier de travail est introuvable "
                                     "et ne peut pas être créé.");
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      std::error_code rm;
      if (entry.is_regular_file(rm)) std::filesystem::remove(entry.path(), rm);
      if (rm)
        return common::Status::failure("Le fichier « " + entry.path().filename().string() +
                                       " » ne peut pas être supprimé (il est peut-être ouvert dans un autre programme).");
    }
    if (ec)
      return common::Status::failure("Le dossier « " + std::string(name) + " » ne peut pas être lu.");
  }
  return common::Status::success();
}

// Repeating a copy's result once per page lets a page index address the list directly: with 2
// pages per copy, entries 4 and 5 both hold the third copy's result.
void list_pages_for_browsing(RunState& s) {
  s.bilan_feuilles.clear();
  const int p = s.fiche_rep == 1 ? 1 : std::max(1, s.v);  // an answer sheet is one page
  for (const CopyResult& r : s.resultats)
    for (int k = 0; k < p; ++k) s.bilan_feuilles.push_back(r);
}

// Doubt means a copy filed under "Erreur" or a name shared by several copies. With "Erreur" on
// page 4, one name on 0 and 6 and another on 2, the result is 0, 4, 6.
std::vector<int> identities_in_doubt(const RunState& s) {
  std::vector<int> pages;
  for (const auto& [name, firsts] : s.nbr_identites.items)
    if (name == "Erreur" || firsts.size() > 1) pages.insert(pages.end(), firsts.begin(), firsts.end());
  std::sort(pages.begin(), pages.end());
  return pages;
}

CopyFlags copy_flags(const RunState& s, int page) {
  const int p = std::max(1, s.v);
  // Subject and identity faults are filed under a copy's first page, question faults under its
  // last, so both are worked out from the page asked for: page 5 at 2 pages per copy gives 4 and
  // 5.
  const int first = page - page % p, last = first + p - 1;
  auto has = [](const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  CopyFlags f;
  f.subject = has(s.pages_erreurs_sujets, first);
  f.questions = has(s.nbr_erreur_lecture_questions, last);
  for (const auto& [name, firsts] : s.nbr_identites.items)
    if (has(firsts, first)) f.identity = name == "Erreur" || firsts.size() > 1;
  return f;
}

// Clears what is carried from page to page within one copy, so that a copy read again or the one
// after a dropped copy starts afresh. The results of copies already kept are not touched.
void reset_copy_reading(RunState& st) {
  st.rep_quest.clear();
  st.modele_A.clear();
  st.modele_B.clear();
  st.nb_rep_prec = 0;
  st.note_1 = 0;
  st.note_2 = 0;
}

// Answer k counts in column k of the subject's nine; column 0 counts the
// copies that ticked nothing at that question.
void count_answers(RunState& st, const std::vector<Answer>& answers, int subject) {
  // A row uses 18 counters, nine per subject. Box 3 (k = 2) on subject B adds to 9 + 1 + 2 = 12; a
  // question with two ticks adds to two counters.
  const size_t n = std::min(answers.size(), st.stats_rep.size());
  for (size_t q = 0; q < n; ++q) {
    auto& row = st.stats_rep[q];
    const size_t base = subject == 0 ? 0 : 9;
    bool any = false;
    for (int k = 0; k < 8; ++k)
      if (answers[q].ticks[k]) {
        ++row[base + 1 + k];
        any = true;
      }
    if (!any) ++row[base];
  }
}

// Files a copy that is being kept under its name, by first page, and logs what could not be read.
// It takes the answers from st.longueur, so that must still hold this copy.
void note_kept_copy(RunState& st, int first_page, int last_page, const PageOutcome& last, const std::string& where,
                    std::vector<std::string>& log) {
  const std::vector<Answer>& answers = st.longueur;
  const int subject = last.subject;
  if (st.v_3 == 0) {
    const std::string* found = st.codes.find(std::to_string(last.code));
    st.nbr_identites[found ? *found : std::string("Erreur")].push_back(first_page);
    if (last.problem == problem::kNoSubject || last.problem == problem::kNoSubjectWrongCount) {
      st.pages_erreurs_sujets.push_back(first_page);
      log.push_back(where + " : sujet non lu, corrigée avec le barème du sujet A.");
    }
    if (last.count_fault != 0) {
      st.nbr_erreur_lecture_questions.push_back(last_page);
      log.push_back(where + " : " + plural(static_cast<int>(answers.size()), "réponse") + " lue(s) au lieu de " +
                    st.nq + ", copie non notée.");
    }
    if (last.code == 0) log.push_back(where + " : élève non identifié.");
  }
  count_answers(st, answers, subject);
}

std::string sheet_images_error(int c, const common::Status& images) {
  return "Les images de la fiche " + common::index_name(c) + " ne peuvent pas être écrites :\n" + images.message +
         "\nVérifiez la place libre sur le disque.";
}

// Marks one sheet and records it. With keep false it stops once the reading fields of the state
// and the returned preview are set: no result, log line, statistic or file is added.
SheetCopy record_answer_sheet(RunState& st, const common::WorkingFolder& folder,
                              const reader::answer_sheet::Reading& r, int c, const std::string& where, bool keep,
                              std::vector<std::string>& log) {
  namespace as = reader::answer_sheet;
  SheetCopy out;
  // Subject 2 means not read and is marked as A; the problem code set further down keeps the trace
  // of it.
  const int subject = st.v_3 == 1 || r.subject == 2 ? 0 : r.subject;
  const Bareme& bareme = subject == 0 ? st.tab_reps_points : st.tab_reps_points_2;
  const reader::CopyScore score = reader::score_copy(r.answers, bareme, 0);
  const std::string* found = st.codes.find(std::to_string(r.code));
  out.name = found ? *found : std::string("Erreur");
  out.note_label = score.label;
  out.outcome.code = r.code;
  out.outcome.subject = subject;
  out.outcome.problem = r.subject == 2 ? problem::kNoSubject : 0;
  out.outcome.points = score.points;
  (subject == 0 ? out.outcome.note_a : out.outcome.note_b) = score.note;
  st.rep_def = as::box_positions(static_cast<int>(r.answers.size()));
  st.reponses.clear();
  for (const Answer& a : r.answers) st.reponses.push_back(a.ticks);
  st.longueur = r.answers;
  out.correction = draw_answer_sheet_correction(r.rectified, st.rep_def, bareme, score.label).first;
  if (!keep) return out;
  if (st.v_3 == 0) {
    st.resultats.push_back({out.name, score.note, subject});
    Row row;
    row.emplace_back(out.name);
    row.emplace_back(score.note);
    for (const Number& pts : score.points) row.emplace_back(pts);
    row.emplace_back(Number(subject));
    // rapport takes a copy first because the next line moves the row away.
    st.rapport.push_back(row);
    st.dict_points.push_back(std::move(row));
    st.dict_reps.push_back(r.answers);
    // A sheet has no row positions to keep, but the empty entry holds dict_pos in step with the
    // other lists.
    st.dict_pos.push_back({});
    st.nbr_identites[out.name].push_back(c);
    if (r.subject == 2) {
      st.pages_erreurs_sujets.push_back(c);
      log.push_back(where + " : sujet non lu, corrigée avec le barème du sujet A.");
    }
    if (r.code == 0) log.push_back(where + " : élève non identifié.");
  }
  if (!r.doubtful.empty()) {
    std::string boxes;
    // Indexes start at 0 and are shown from 1: (2, 1) reads "question 3 case 2".
    for (const auto& [q, p] : r.doubtful)
      boxes += (boxes.empty() ? "" : ", ") + ("question " + std::to_string(q + 1) + " case " + std::to_string(p + 1));
    log.push_back(where + " : lecture douteuse, à vérifier (clic droit sur la copie) : " + boxes + ".");
  }
  count_answers(st, r.answers, subject);
  namespace p = common::paths;
  // The sheet's image goes first: answer_sheet_correction reads this file back to draw on it. A
  // failed write is logged and returned, while the copy's results above stay recorded.
  out.images = write_image(folder.path(p::kImagesQcm) / fiche_reponse_file(c), r.rectified);
  if (out.images) out.images = answer_sheet_correction(folder, c, st.rep_def, bareme, score.label);
  if (!out.images) log.push_back(where + " : " + out.images.message);
  return out;
}

// With identities in doubt, the identities hook takes the place of the result files hook; the
// latter still runs if no identities hook is set. The page list is filled afterwards if still
// empty, ahead of the statistics.
void end_run(RunState& st, const EndOfRunHooks& end) {
  if (st.resultats.empty()) return;
  const std::vector<int> doubt = identities_in_doubt(st);
  if (!doubt.empty() && end.identities)
    end.identities(st, doubt);
  else if (end.result_files)
    end.result_files(st);
  if (st.bilan_feuilles.empty()) list_pages_for_browsing(st);
  if (end.statistics) end.statistics(st);
}

// The run itself: one object per call of run(), holding the reading position.
struct CorrectionDriver::Impl {
  RunState& st;
  const common::WorkingFolder& folder;
  const PageReader& read;
  const DriverHooks& hooks;
  RunSummary summary;
  std::vector<std::string> log;
  PdfPages pdf;
  // The file now open in pdf, empty when none; load relies on the pair staying in step.
  std::filesystem::path pdf_file;
  // Limits the disk error dialog to one per run, later failures going to the log alone.
  bool image_error_shown = false;

  void say(std::string line) { log.push_back(std::move(line)); }
  void show(const Message& m) const {
    if (hooks.message) hooks.message(m);
  }

  std::vector<Item> list_pages(const std::vector<std::filesystem::path>& files) {
    std::vector<Item> items;
    for (const auto& f : files) {
      if (!is_pdf(f)) {
        items.push_back({f, -1});
        continue;
      }
      // PDFs are opened here to learn their page count, so that the total is known before the
      // first page is read; photos are not opened until their turn.
      PdfPages doc;
      std::string why;
      if (!doc.open(f, why)) {
        ++summary.files_unreadable;
        say("Fichier illisible : " + f.filename().string() + " (" + why + ") ; il n'a pas été corrigé.");
        continue;
      }
      if (doc.count() == 0) say("Le fichier " + f.filename().string() + " ne contient aucune page.");
      for (int k = 0; k < doc.count(); ++k) items.push_back({f, k});
    }
    return items;
  }

  cv::Mat load(const Item& item, std::string& why, int photo_long_side = kPhotoLongSide) {
    if (item.pdf_page < 0) return load_photo(item.file, photo_long_side, why);
    if (pdf_file != item.file) {
      // Forgotten before opening, so that after a failure the next page of that file tries again
      // rather than rendering from a document that is not open.
      pdf_file.clear();
      if (!pdf.open(item.file, why)) return {};
      pdf_file = item.file;
    }
    return pdf.render(item.pdf_page, kPdfDpi, why);
  }

  // What the reader carries between the pages of a copy, back to a copy's start.
  void reset_copy_reading() { run::reset_copy_reading(st); }

  std::string name_of(int code) const {
    const std::string* name = st.codes.find(std::to_string(code));
    return name ? *name : std::string("Erreur");
  }

  // Answer-sheet mode: every page is a whole copy, read off its sheet.
  void run_sheets(const std::vector<Item>& items, const AnswerSheetReader& read_sheet) {
    namespace as = reader::answer_sheet;
    const int total = static_cast<int>(items.size());
    bool refusal_shown = false;
    for (size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const std::string label = item.label();
      if (hooks.progress && !hooks.progress(static_cast<int>(i), total, label)) {
        summary.cancelled = true;
        break;
      }
      // The index moves on with kept copies alone, so image numbers have no gaps: if the second of
      // three sheets is refused, the third is written under index 1.
      const int c = summary.copies_kept;
      std::string why;
      const cv::Mat picture = load(item, why, kSheetPhotoLongSide);
      if (picture.empty()) {
        ++summary.files_unreadable;
        ++summary.copies_dropped;
        say("Fichier illisible : " + label + " (" + why + ").");
        continue;
      }
      const PageKind kind = item.pdf_page < 0 ? PageKind::Photo : PageKind::Pdf;
      const PreparedPage prepared = prepare_page(picture, kind, st.recentrage_1 == 1);
      const as::Reading r = read_sheet(framed_detail(picture, prepared, kSheetDetailScale), source_kind(kind), st);
      if (!r.ok()) {
        ++summary.copies_dropped;
        say(label + " : " + r.refusal + " Elle est ignorée.");
        if (!refusal_shown) show({"Attention !", "La fiche réponses " + label + " n'a pas pu être lue :\n" + r.refusal +
                                                     "\nLes autres fiches sont corrigées ; le rapport d'erreur les liste."});
        refusal_shown = true;
        if (hooks.page_read) hooks.page_read({c, label, std::nullopt, false});
        continue;
      }
      ++summary.pages_read;
      const SheetCopy copy = record_answer_sheet(st, folder, r, c, reader::page_label_text(c) + " (" + label + ")",
                                                 true, log);
      if (!copy.images && !image_error_shown) {
        show({"Erreur", sheet_images_error(c, copy.images)});
        image_error_shown = true;
      }
      ++summary.copies_kept;
      if (hooks.page_read) {
        hooks.page_read({c, label, copy.outcome, false});
        hooks.page_read({c, label, copy.outcome, true});
      }
    }
  }

  // Records a complete copy and draws its pages. pages must not be empty; the last page's outcome
  // supplies the code, subject and note, and the points of the report row.
  void keep_copy(const std::vector<Pending>& pages) {
    const int p = std::max(1, st.v);
    const PageOutcome& last = pages.back().outcome;
    const int first_page = pages.front().page_index, last_page = pages.back().page_index;
    const int subject = last.subject;
    const Number note = subject == 0 ? last.note_a : last.note_b;
    const std::string name = name_of(last.code);
    const std::string where = reader::page_label_text(first_page) + " (" + pages.front().label + ")";
    const std::vector<Answer> answers = st.longueur;

    if (st.v_3 == 0) {
      st.resultats.push_back({name, note, subject});
      Row row;
      row.emplace_back(name);
      row.emplace_back(note);
      for (const Number& pts : last.points) row.emplace_back(pts);
      row.emplace_back(Number(subject));
      st.rapport.push_back(row);
      st.dict_points.push_back(std::move(row));
      st.dict_reps.push_back(answers);
      // One entry per page here, against one per copy in the lists above.
      for (const Pending& page : pages) st.dict_pos.push_back(page.outcome.centres);
    }
    note_kept_copy(st, first_page, last_page, last, where, log);

    const Bareme& bareme = subject == 0 ? st.tab_reps_points : st.tab_reps_points_2;
    for (size_t j = 0; j < pages.size(); ++j) {
      const Pending& page = pages[j];
      const bool is_last = j + 1 == pages.size();
      reader::CorrectionCall call;
      call.problem = page.outcome.problem;
      call.page = page.rendering;
      call.page_index = page.page_index;
      call.centres = page.outcome.centres;
      call.note = is_last ? note : Number(0);
      call.subject_number = page.outcome.subject + 1;
      call.multi_page = p > 1 ? 1 : 0;
      call.review = 0;
      call.points = page.outcome.points;
      call.format_qcm = 0;
      CorrectionContext ctx{answers, page.first_question, bareme, true, is_last};
      // A failed image does not undo the copy: it is logged, shown once per run, and the next page
      // is still drawn.
      if (const auto status = correction(folder, call, ctx); !status) {
        say(reader::page_label_text(page.page_index) + " : " + status.message);
        if (!image_error_shown) {
          show({"Erreur", "Les images de la page " + common::index_name(page.page_index) +
                              " ne peuvent pas être écrites :\n" + status.message +
                              "\nVérifiez la place libre sur le disque."});
          image_error_shown = true;
        }
      }
    }
    ++summary.copies_kept;
  }

  // Walks the pages with separate counters: i and copy_first point into the items, copy_page
  // numbers the pages of kept copies. A copy ends up kept, dropped or read again from copy_first.
  void run(const std::vector<Item>& items) {
    const int p = std::max(1, st.v);
    const int total = static_cast<int>(items.size());
    size_t i = 0, copy_first = 0;  // item being read, first item of its copy
    int copy_page = 0;             // first page index of the copy being read
    // True once the current copy has been started over; a second page without rows then drops it,
    // which prevents an endless loop.
    bool restarted = false;
    int a_b = 0, ident = 0;
    std::vector<Pending> pending;

    auto drop_copy = [&](const std::string& why) {
      reset_copy_reading();
      pending.clear();
      ++summary.copies_dropped;
      say(why);
      restarted = false;
      // Moves past the whole copy even when the fault is on an inner page, so the next copy still
      // starts on its own first page: with 3 pages per copy, a fault on item 4 leads to item 6.
      // copy_page stays, and the next copy takes over the page numbers.
      copy_first += static_cast<size_t>(p);
      i = copy_first;
    };

    while (i < items.size()) {
      const Item& item = items[i];
      const std::string label = item.label();
      if (hooks.progress && !hooks.progress(static_cast<int>(i), total, label)) {
        summary.cancelled = true;
        break;
      }
      const int s = copy_page + static_cast<int>(i - copy_first);
      std::string why;
      const cv::Mat picture = load(item, why);
      if (picture.empty()) {
        ++summary.files_unreadable;
        say("Fichier illisible : " + label + " (" + why + ").");
        if (hooks.page_read) hooks.page_read({s, label, std::nullopt, false});
        drop_copy(p > 1 ? "La copie de " + std::to_string(p) + " pages qui le contient est ignorée."
                        : "Cette page est ignorée.");
        continue;
      }
      const PreparedPage prepared = prepare_page(picture, item.pdf_page < 0 ? PageKind::Photo : PageKind::Pdf,
                                                 st.recentrage_1 == 1);
      if (st.recentrage_1 == 1 && !prepared.sheet_found)
        say("Feuille non trouvée dans " + label + " : l'image entière a été lue.");
      const bool first = s % p == 0;
      // The first page starts from 0 and 0; later pages are given the subject and code found on
      // it.
      const std::optional<PageOutcome> out =
          read(prepared.page, source_kind(item.pdf_page < 0 ? PageKind::Photo : PageKind::Pdf), s,
               first ? 0 : a_b, first ? 0 : ident, 0, st);
      if (hooks.page_read) hooks.page_read({s, label, out, false});
      if (!out) {
        // A yes leaves i where it is, so the same page is loaded again. Without a confirm hook the
        // answer counts as no and the run stops.
        const bool again =
            hooks.confirm && hooks.confirm({"Confirmation", "La page " + label + " n'a pas pu être lue.\n"
                                                            "Voulez-vous la lire à nouveau ?"});
        if (again) continue;
        summary.stopped = true;
        say("Correction arrêtée à la page " + label + " : elle n'a pas pu être lue.");
        break;
      }
      ++summary.pages_read;
      if (out->problem == problem::kNoRows) {
        if (!restarted) {
          // The copy is read again from its first page, so the pages gathered so far must go, or
          // keep_copy would receive them twice.
          reset_copy_reading();
          pending.clear();
          restarted = true;
          say("Aucune ligne de réponse trouvée sur " + label + " : la copie est relue depuis sa première page.");
          i = copy_first;
          continue;
        }
        drop_copy("Aucune ligne de réponse trouvée sur " + label + " une seconde fois : la copie " +
                  reader::page_label_text(copy_page) + " est ignorée.");
        continue;
      }
      if (first) {
        // The subject as read: "neither" travels to the later pages, so that
        // they keep the copy's problem code 4.
        a_b = (out->problem == problem::kNoSubject || out->problem == problem::kNoSubjectWrongCount) ? 2
                                                                                                    : out->subject;
        ident = out->code;
      }
      Pending page{s, label, prepared.rendering, *out, 0};
      // longueur already includes this page's rows: 35 answers with 15 rows here give 20. The min
      // keeps the unsigned subtraction from wrapping when there are fewer answers than rows.
      page.first_question = st.longueur.size() - std::min(st.longueur.size(), out->centres.size());
      pending.push_back(std::move(page));
      ++i;
      if (is_last_page(s, p)) {
        keep_copy(pending);
        pending.clear();
        // modele_A/B hold the pages of the current copy only; the reader
        // empties them once the model positions are set, not afterwards.
        st.modele_A.clear();
        st.modele_B.clear();
        copy_first = i;
        copy_page = s + 1;
        restarted = false;
        if (hooks.page_read) hooks.page_read({s, label, out, true});
      }
    }
    // Pages left over mean the files ran out, or the run was cancelled or stopped, in the middle
    // of a copy; that copy is dropped.
    if (!pending.empty()) {
      reset_copy_reading();
      ++summary.copies_dropped;
      say("La copie " + reader::page_label_text(copy_page) + " n'est pas complète (" +
           plural(static_cast<int>(pending.size()), "page") + " sur " + std::to_string(p) + ") : elle est ignorée.");
      pending.clear();
    }
  }
};

CorrectionDriver::CorrectionDriver(RunState& state, common::WorkingFolder folder, PageReader reader,
                                   DriverHooks hooks, Clock clock)
    : state_(state), folder_(std::move(folder)), reader_(std::move(reader)), hooks_(std::move(hooks)),
      clock_(std::move(clock)) {}

RunSummary CorrectionDriver::run(const std::vector<std::filesystem::path>& files) {
  Impl run{state_, folder_, reader_, hooks_, {}, {}, {}, {}, false};
  if (files.empty()) return run.summary;
  // The checks come before the image folders are emptied, so a refused run leaves the earlier
  // images and report in place.
  std::string why = run_refusal(state_);
  if (why.empty() && hooks_.ready) why = hooks_.ready();
  if (why.empty() && state_.fiche_rep == 1 && !sheet_reader_)
    why = "La lecture de la fiche réponses n'est pas disponible ici.\nDécochez « Fiche réponses » pour corriger les pages des copies.";
  if (!why.empty()) {
    run.show({"Erreur", why});
    return run.summary;
  }
  const auto when = clock_();
  if (const auto status = empty_image_folders(folder_); !status) {
    run.show({"Erreur", status.message});
    return run.summary;
  }
  run.summary.started = true;
  prepare_run(state_);
  // The header replaces what rapport held and must be set before the first copy appends its row.
  state_.rapport = evaluation_header(state_, when);
  state_.message_erreur.clear();

  const std::vector<Item> items = run.list_pages(files);
  run.summary.pages_total = static_cast<int>(items.size());
  if (state_.fiche_rep == 1 && sheet_reader_)
    run.run_sheets(items, sheet_reader_);
  else
    run.run(items);
  // Sent after a cancelled or stopped run too, and its answer is ignored since no page is left to
  // stop.
  if (hooks_.progress) hooks_.progress(static_cast<int>(items.size()), static_cast<int>(items.size()), "");

  const RunSummary& sum = run.summary;
  std::string text = "Correction du " + common::date_time_text(when) + " : " + plural(sum.pages_total, "page") +
                     " dans " + plural(static_cast<int>(files.size()), "fichier") + ", " +
                     plural(sum.pages_read, "page") + " lue(s), " + plural(sum.copies_kept, "copie") +
                     " gardée(s), " + plural(sum.copies_dropped, "copie") + " ignorée(s).";
  if (sum.cancelled) text += "\nCorrection annulée : les copies terminées avant l'annulation sont gardées.";
  for (const auto& line : run.log) text += "\n" + line;
  // Stored before end_run, so the hooks find the finished report in the state.
  state_.message_erreur = text;

  // End of the run: identities in doubt, result files, statistics.
  end_run(state_, hooks_.end);
  return run.summary;
}

}  // namespace elvan::run

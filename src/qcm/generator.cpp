/*
 * Turns a list of questions into one document holding two printed subjects and the table of their
 * points. generate_qcm drives it: it fixes a SubjectOrder for each subject, derives a barème from
 * each order, fills the table from both, then prints the subjects from the same orders. Those
 * orders are the shared state, so a printed answer number, a table column and a record slot all
 * mean the same answer. check_questions has to pass beforehand, since the later steps assume at
 * most eight answers per closed question. The result does not depend on the file format, which
 * matters only when document_bytes picks a writer.
 */
#include "qcm/generator.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace elvan::qcm {

namespace {

// One column for the question number, then for each of the two subjects eight answers, a type and
// a total: 1 + 2 * 10 = 21.
constexpr int kColumns = 21;
constexpr double kInch = 2.54;

std::string number_text(const Number& n) { return n.text(); }

// Characters, not bytes: "é" counts once against the 25 of one line.
size_t utf8_length(const std::string& text) {
  // A UTF-8 continuation byte has the form 10xxxxxx, so counting the other bytes counts code
  // points: "été" is five bytes and gives 3.
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A resource picture, if its file is there.
std::optional<Picture> resource(const common::WorkingFolder& folder, std::string_view name) {
  return read_picture(folder.resource(name));
}

// With size 0 the cell names no font size of its own. Centring acts on both axes, through align
// and middle.
Cell header_cell(const std::string& text, const std::string& fill, double size = 0, bool centred = false) {
  Cell c;
  c.text = text;
  c.bold = true;
  c.fill = fill;
  c.size_pt = size;
  if (centred) {
    c.align = Align::Center;
    c.middle = true;
  }
  return c;
}

}  // namespace

std::string qcm_file_name(OutputFormat format) {
  return format == OutputFormat::Word ? "QCM.docx" : "QCM.odt";
}

std::string document_bytes(const Document& doc, OutputFormat format) {
  return format == OutputFormat::Word ? write_docx(doc) : write_odt(doc);
}

// The identity order: three questions give {0, 1, 2}, and a question with no answers gets an empty
// list, so both vectors keep one entry per question.
SubjectOrder editor_order(const std::vector<Question>& questions) {
  SubjectOrder o;
  for (size_t i = 0; i < questions.size(); ++i) {
    o.question_order.push_back(i);
    std::vector<size_t> answers(questions[i].reponses.size());
    std::iota(answers.begin(), answers.end(), size_t{0});
    o.answer_order.push_back(std::move(answers));
  }
  return o;
}

// Works on indices only and leaves the questions untouched. The result depends on the state of
// rng, which the call advances.
SubjectOrder shuffled_order(const std::vector<Question>& questions, std::mt19937_64& rng) {
  SubjectOrder o = editor_order(questions);
  std::shuffle(o.question_order.begin(), o.question_order.end(), rng);
  // The answer orders follow the printed positions, drawn anew for each question.
  o.answer_order.clear();
  // answer_order is indexed by printed position, so it must be built after the questions are
  // shuffled. With question_order {2, 0, 1}, answer_order[0] has to be as long as the answer list
  // of question 2, not of question 0.
  for (size_t q : o.question_order) {
    std::vector<size_t> answers(questions[q].reponses.size());
    std::iota(answers.begin(), answers.end(), size_t{0});
    std::shuffle(answers.begin(), answers.end(), rng);
    o.answer_order.push_back(std::move(answers));
  }
  return o;
}

// Returns the first failure met, or nullopt when the questions can be printed. The checks run one
// after the other over the whole list, so a wrong sum in question 5 is reported before a second
// right answer in question 2.
std::optional<CheckFailure> check_questions(const std::vector<Question>& questions, int type) {
  if (questions.empty())
    return CheckFailure{"Erreur", "Le QCM ne contient aucune question : créez les questions avant de le générer."};
  if (type == 0 || type == 1) {
    for (size_t n = 0; n < questions.size(); ++n) {
      const Question& q = questions[n];
      if (q.ouverte) continue;
      double sum = 0;
      for (const auto& [text, points] : q.points_reponse) sum += points.as_double();
      // Decimal points do not add up exactly in binary (0.1 + 0.2); a
      // difference of rounding only is not a teacher's error.
      const double total = q.points_total.as_double();
      // The tolerance is relative for totals above 1 and stays at 1e-9 below that, so a total of 0
      // does not demand exact equality. For a total of 20 it is 2e-8.
      if (std::fabs(sum - total) > 1e-9 * std::max(1.0, std::fabs(total)))
        return CheckFailure{kBaremeErrorTitle, "Question " + std::to_string(n + 1) +
                                                   " : somme des points ≠ total ou deux questions ont la même réponse."};
    }
  }
  if (type == 0) {
    for (size_t n = 0; n < questions.size(); ++n)
      if (questions[n].bonnes.size() > 1)
        return CheckFailure{kBaremeErrorTitle,
                            "Question " + std::to_string(n + 1) + " : il y a plus d'une seule bonne réponse"};
  }
  // The answer strip has eight boxes: a ninth answer could not be ticked.
  for (size_t n = 0; n < questions.size(); ++n)
    if (!questions[n].ouverte && questions[n].reponses.size() > 8)
      return CheckFailure{kBaremeErrorTitle, "Question " + std::to_string(n + 1) +
                                                 " : plus de huit réponses, alors que la grille n'a que huit cases."};
  return std::nullopt;
}

grading::Bareme subject_bareme(const std::vector<Question>& questions, const SubjectOrder& order, int type) {
  grading::Bareme bareme;
  // One record is pushed per printed position, so bareme[n] and question_order[n] speak of the
  // same question; fill_subject relies on this.
  for (size_t n = 0; n < order.question_order.size(); ++n) {
    const Question& q = questions.at(order.question_order[n]);
    grading::QuestionRecord r;
    r.points.fill(Number(0));
    if (!q.ouverte) {
      const auto& answers = order.answer_order.at(n);
      for (size_t k = 0; k < answers.size() && k < 8; ++k) {
        // answers[k] leads from the printed position back to the editor's answer. With the order
        // {2, 0, 1} and answer 0 right for 2 points, the 2 lands in points[1], the slot of the
        // answer printed as number 2.
        const std::string& text = q.reponses.at(answers[k]);
        if (!q.is_right(text)) continue;
        if (type == 0 || type == 1)
          r.points[k] = q.points_of(text).value_or(Number(0));
        else
          r.points[k] = Number(1);
      }
    }
    r.competence = q.competence.value_or(0);
    // Has to follow the loop that fills the points. Under types 2 to 4 it amounts to the number of
    // right answers: three right answers give 3.
    r.maximum = r.points_sum();
    // Under types 0 and 1 a copy is marked out of the sum of the maxima: an
    // open question, with no answer points, still counts its total there.
    if (q.ouverte && (type == 0 || type == 1)) r.maximum = Number(q.points_total.as_double());
    r.type = type;
    r.total = Number(q.points_total.as_double());
    bareme.push_back(r);
  }
  return bareme;
}

Table bareme_table(int questions, int pages, int type, double text_width_cm) {
  Table t;
  const double c0 = 0.73 * kInch, type_w = 0.47 * kInch, tot_w = 0.37 * kInch;
  // The sixteen answer columns share what the fixed ones leave: for 17 cm of text, (17 - 1.854 -
  // 2.388 - 1.880) / 16 is about 0.68 cm. The floor of 0.5 cm keeps them usable on a narrow page,
  // at the price of a table wider than the text once less than about 14.12 cm is available.
  const double rest = std::max(0.5, (text_width_cm - c0 - 2 * type_w - 2 * tot_w) / 16.0);
  t.column_cm.assign(kColumns, rest);
  t.column_cm[0] = c0;
  t.column_cm[9] = t.column_cm[19] = type_w;
  t.column_cm[10] = t.column_cm[20] = tot_w;
  // Three summary rows and three header rows come first, so question n, counted from 1, sits in
  // row 5 + n.
  t.rows.assign(static_cast<size_t>(6 + questions), std::vector<Cell>(kColumns));

  const std::string grey = "A0A0A0", a = "BBBBBB", b = "DDDDDD";
  const std::pair<const char*, std::string> top[] = {{"Nombre de pages du questionnaire", std::to_string(pages)},
                                                      {"Nombre de questions", std::to_string(questions)},
                                                      {"Type de barème", std::to_string(type)}};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < kColumns; ++c) t.at(r, c) = header_cell("", grey);
    t.at(r, 0).text = top[r].first;
    t.at(r, 19).text = top[r].second;
    // A merge reads first row, first column, last row, last column, both ends included. The text
    // goes in its first cell, because the other cells it covers are not printed.
    t.merges.push_back({r, 0, r, 18});
    t.merges.push_back({r, 19, r, 20});
  }
  for (int r = 3; r < 6; ++r)
    for (int c = 0; c < kColumns; ++c) t.at(r, c) = header_cell("", c == 0 ? grey : c <= 10 ? a : b);
  t.at(3, 0) = header_cell("Question N°", grey, 10, true);
  t.merges.push_back({3, 0, 5, 0});
  t.at(3, 1).text = "Barème Sujet A";
  t.at(3, 11).text = "Barème Sujet B";
  t.merges.push_back({3, 1, 3, 10});
  t.merges.push_back({3, 11, 3, 20});
  // The same header is laid out twice, shifted by ten columns for subject B: its answers stand in
  // columns 11 to 18, its type in 19 and its total in 20.
  for (int base : {0, kSubjectBColumn}) {
    const std::string& fill = base == 0 ? a : b;
    t.at(4, base + 1).text = "Réponses";
    t.merges.push_back({4, base + 1, 4, base + 8});
    t.at(4, base + 9) = header_cell("Type", fill, 10, true);
    t.at(4, base + 10) = header_cell("Tot", fill, 10, true);
    t.merges.push_back({4, base + 9, 5, base + 9});
    t.merges.push_back({4, base + 10, 5, base + 10});
    for (int k = 1; k <= 8; ++k) t.at(5, base + k) = header_cell(std::to_string(k), fill, 10, true);
  }
  for (int n = 1; n <= questions; ++n) {
    Cell c = header_cell(std::to_string(n), grey);
    c.align = Align::Center;
    t.at(5 + n, 0) = c;
  }
  return t;
}

namespace {

// Writes the values of one subject into the rows that bareme_table prepared. It must get the order
// from which the barème was built, otherwise points and totals would come from different
// questions.
void fill_subject(Table& t, bool subject_b, const std::vector<Question>& questions, const SubjectOrder& order,
                  const grading::Bareme& bareme) {
  const int base = subject_b ? kSubjectBColumn : 0;
  for (size_t n = 0; n < bareme.size(); ++n) {
    const Question& q = questions.at(order.question_order[n]);
    const int row = 6 + static_cast<int>(n);
    auto put = [&](int column, const std::string& text) {
      Cell& c = t.at(row, base + column);
      c.text = text;
      c.size_pt = 9;
      c.align = Align::Center;
    };
    // An open question keeps its eight answer cells blank, although its record holds zeros there.
    if (!q.ouverte)
      for (int k = 0; k < 8; ++k) put(k + 1, number_text(bareme[n].points[k]));
    // The column headed "Type" receives the question's competence number, or 0 when it has none.
    put(9, q.competence ? std::to_string(*q.competence) : "0");
    put(10, number_text(q.points_total));
  }
}

void add_subject(Document& doc, const common::WorkingFolder& folder, const std::string& titre,
                 const std::vector<Question>& questions, const SubjectOrder& order, bool subject_b) {
  if (auto mark = resource(folder, subject_b ? "Sujet_B.jpg" : "Sujet_A.jpg")) doc.picture(*mark, 7.6);
  doc.text("  ");
  if (auto heading = resource(folder, "Image_Titre.jpg")) doc.picture(*heading, 18.0);
  if (!titre.empty()) doc.text(titre, true, 14, Align::Center);
  const auto strip = resource(folder, "R.jpg");
  const auto marking = resource(folder, "R_prof.jpg");
  for (size_t n = 0; n < order.question_order.size(); ++n) {
    const Question& q = questions.at(order.question_order[n]);
    // Questions are numbered by printed position, so each subject counts from 1. keep_next chains
    // the wording to its picture and answers, and the answers to the box below, so that a page
    // break does not split the question.
    doc.text("Q." + std::to_string(n + 1) + " " + q.enonce, true).keep_next = true;
    if (q.image && !q.image->empty()) {
      // The stored path is UTF-8 text; u8path keeps accented names right on Windows, where a plain
      // narrow string would be read in the system code page.
      std::filesystem::path p = std::filesystem::u8path(*q.image);
      if (p.is_relative()) p = folder.root() / p;
      if (auto pic = read_picture(p)) {
        doc.picture(*pic, 10.0);
        // The picture has just been appended as the last paragraph of the body, which is how it is
        // reached to continue the chain.
        std::get<Paragraph>(doc.body.back()).keep_next = true;
      }
    }
    if (!q.ouverte) {
      const auto& answers = order.answer_order.at(n);
      // One answer over 25 characters is enough to give each answer its own line; otherwise all of
      // them share a single one.
      const bool short_answers = std::all_of(answers.begin(), answers.end(), [&](size_t a) {
        return utf8_length(q.reponses.at(a)) <= 25;
      });
      if (short_answers) {
        std::string line;
        for (size_t k = 0; k < answers.size(); ++k)
          line += std::to_string(k + 1) + ". " + q.reponses.at(answers[k]) + "    ";
        doc.text(line).keep_next = true;
      } else {
        for (size_t k = 0; k < answers.size(); ++k)
          doc.text(std::to_string(k + 1) + ". " + q.reponses.at(answers[k])).keep_next = true;
      }
    }
    const auto& box = q.ouverte ? marking : strip;
    if (box) doc.picture(*box, 4.8, Align::Right);
  }
}

}  // namespace

GeneratedQcm generate_qcm(const GenerationRequest& req, const common::WorkingFolder& folder, std::mt19937_64& rng) {
  GeneratedQcm g;
  g.order_a = editor_order(req.questions);
  // Subject A takes nothing from rng, so only this call decides how B is shuffled.
  g.order_b = shuffled_order(req.questions, rng);
  g.bareme_a = subject_bareme(req.questions, g.order_a, req.type);
  g.bareme_b = subject_bareme(req.questions, g.order_b, req.type);

  Document& doc = g.document;
  doc.margins = kQcmMargins;
  doc.text("\n");
  doc.text("Barème et Bonnes réponses", true, 18, Align::Center);
  Table table = bareme_table(static_cast<int>(req.questions.size()), req.pages, req.type,
                             kPageWidthCm - kQcmMargins.left_cm - kQcmMargins.right_cm);
  // Both subjects must be filled in before the table is moved into the body, as the local variable
  // is not usable afterwards.
  fill_subject(table, false, req.questions, g.order_a, g.bareme_a);
  fill_subject(table, true, req.questions, g.order_b, g.bareme_b);
  doc.body.emplace_back(std::move(table));
  doc.page_break();
  add_subject(doc, folder, req.titre, req.questions, g.order_a, false);
  doc.page_break();
  add_subject(doc, folder, req.titre, req.questions, g.order_b, true);
  // No break after subject B: it would print a blank last page.
  return g;
}

}  // namespace elvan::qcm

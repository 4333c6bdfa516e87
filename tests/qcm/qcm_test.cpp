// The QCM file, the checks, the barèmes of both subjects and the document
// content, read back from the packages the writers produce.
#include <gtest/gtest.h>
#include <zip.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

#include "common/atomic_file.h"
#include "qcm/generator.h"
#include "qcm/qcm_file.h"
#include "qcm/templates.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan::qcm;
using common::Number;

namespace {

// Builds a question with its answers in the given order. The texts in right are expected to be
// among answers too: record_answer then marks the existing entry and stores its points instead of
// adding a row. The total is taken as given and not compared with the points, so tests can also
// build questions whose sum is wrong.
Question choice(const std::string& enonce, std::vector<std::string> answers,
                std::vector<std::pair<std::string, Number>> right, Number total, long long competence = 1) {
  Question q;
  q.enonce = enonce;
  q.reponses = std::move(answers);
  for (const auto& [t, p] : right) q.record_answer(t, true, p);
  q.points_total = total;
  q.competence = competence;
  return q;
}

// Entries of a zip package, by name.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  // The 0 tells libzip not to free the buffer. The archive reads straight from bytes, which must
  // therefore stay alive until zip_close.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  // A package that cannot be opened gives an empty map, so a test that then calls at() for an
  // entry fails by exception.
  if (!za) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    // st.size is the uncompressed size, so one read into a string of that length gets the whole
    // entry.
    std::string data(st.size, '\0');
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(za);
  return out;
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa". The XML fragments searched for here cannot overlap themselves.
int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Three questions whose points add up to their totals, such as 0.5 + 1.0 = 1.5 for the second.
// That one has two right answers and competence 2, so tests that need a single right answer have
// to replace it.
std::vector<Question> sample() {
  return {choice("Capitale ?", {"Paris", "Lyon", "Marseille"}, {{"Paris", 1.0}}, 1.0),
          choice("Pairs ?", {"2", "3", "4", "5"}, {{"2", 0.5}, {"4", 1.0}}, 1.5, 2),
          choice("Couleur ?", {"Rouge", "Vert"}, {{"Vert", 2.0}}, 2.0)};
}

}  // namespace

// Fills optional and non-ASCII fields as well, so the final comparison covers more than the
// defaults. The text checks in between look at the layout of the file itself, which a round trip
// alone would not notice.
TEST(QcmFile, SavedThenLoadedGivesTheSameQuestions) {
  TempDir dir;
  QcmFile f;
  f.titre = "Évaluation n°1";
  f.bareme = 1;
  f.criteres = {"", "Calculer", "Lire un graphique"};
  f.questions = sample();
  f.questions[0].image = "QCM/carte.png";
  f.questions[2].ouverte = true;
  const auto path = dir.path() / "devoir.qcm";
  ASSERT_TRUE(save_qcm_file(path, f));
  const auto text = *common::read_file(path);
  // Indented by 4, non-ASCII as itself, keys in their order.
  EXPECT_NE(text.find("\n    \"meta\": {"), std::string::npos);
  EXPECT_NE(text.find("Évaluation n°1"), std::string::npos);
  // find gives the first hit, so these two lines compare the key order inside the first question
  // that has both keys.
  EXPECT_LT(text.find("\"enonce\""), text.find("\"image\""));
  EXPECT_LT(text.find("\"points_reponse\""), text.find("\"competence\""));
  EXPECT_NE(text.find("\"points_total\": 1.5"), std::string::npos);  // 1.5 stays a decimal
  EXPECT_NE(text.find("\"nombre_questions\": 3"), std::string::npos);
  const auto back = load_qcm_file(path);
  // On failure file is empty and error holds the reason. The assertion must come before the
  // dereference below.
  ASSERT_TRUE(back.file) << back.error;
  EXPECT_EQ(*back.file, f);
}

// Loads the smallest accepted file: an empty meta, no criteres and one question with a statement
// only.
TEST(QcmFile, MissingKeysTakeTheirDefaultsAndCompetenceIsEmpty) {
  const auto r = qcm_from_json(R"({"meta": {}, "questions": [{"enonce": "Q"}]})");
  ASSERT_TRUE(r.file) << r.error;
  EXPECT_EQ(r.file->titre, "");
  EXPECT_EQ(r.file->bareme, 0);
  EXPECT_TRUE(r.file->criteres.empty());
  const Question& q = r.file->questions.at(0);
  EXPECT_EQ(q.enonce, "Q");
  EXPECT_FALSE(q.ouverte);
  EXPECT_EQ(q.points_total, Number(0));
  EXPECT_FALSE(q.image);
  EXPECT_FALSE(q.competence);  // no "competence": the empty value, not 0
}

// Each text breaks one rule, from bad JSON down to a wrongly typed value inside a question. The
// result must hold no file at all, even when an earlier question was readable, and the message
// must contain the part named in says. Questions are counted from 1 there: the bad second entry
// gives "question 2".
TEST(QcmFile, DamagedOrForeignFilesLoadNothingAndSayWhichPart) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"pas du json", "contenu illisible"},
      {"[1, 2]", "pas un fichier QCM"},
      {R"({"questions": []})", "« meta »"},
      {R"({"meta": {"titre": 3}, "questions": []})", "titre"},
      {R"({"meta": {"bareme": 7}, "questions": []})", "type de barème"},
      {R"({"meta": {}, "criteres": [1], "questions": []})", "compétences"},
      {R"({"meta": {}})", "« questions »"},
      {R"({"meta": {}, "questions": [{"enonce": "a"}, {"reponses": "x"}]})", "question 2"},
      {R"({"meta": {}, "questions": [{"points_total": "deux"}]})", "points_total"},
      {R"({"meta": {}, "questions": [{"competence": 1.5}]})", "competence"},
      {R"({"meta": {}, "questions": [{"points_reponse": {"a": "1"}}]})", "points_reponse"},
  };
  for (const auto& c : cases) {
    const auto r = qcm_from_json(c.text);
    EXPECT_FALSE(r.file) << c.text;
    EXPECT_NE(r.error.find(c.says), std::string::npos) << c.text << " -> " << r.error;
  }
}

// Follows one question through a series of rows, each step building on the one before, so the
// order of the calls matters.
TEST(QcmQuestion, RecordingAnAnswerRow) {
  Question q;
  q.record_answer("   ", true, Number(1.0));  // an empty row records nothing
  EXPECT_TRUE(q.reponses.empty());
  // The blanks around the text are cut off, which is why every later lookup uses plain "Paris".
  q.record_answer("  Paris ", true, Number(1.0));
  // The 3.0 given with a wrong answer is dropped: points are kept for right answers alone.
  q.record_answer("Lyon", false, Number(3.0));
  EXPECT_EQ(q.reponses, (std::vector<std::string>{"Paris", "Lyon"}));
  EXPECT_EQ(q.bonnes, std::vector<std::string>{"Paris"});
  EXPECT_EQ(q.points_of("Paris"), Number(1.0));
  EXPECT_FALSE(q.points_of("Lyon"));
  q.record_answer("Paris", true, Number(2.5));  // new points, still one entry
  EXPECT_EQ(q.points_reponse.size(), 1u);
  EXPECT_EQ(q.points_of("Paris"), Number(2.5));
  q.record_answer("Paris", false, Number(2.5));  // unticked: right mark and points go, the answer stays
  EXPECT_TRUE(q.bonnes.empty());
  EXPECT_FALSE(q.points_of("Paris"));
  EXPECT_EQ(q.reponses.size(), 2u);
}

// Unlike record_answer, which finds an answer by its text, record_row is told the row, so a
// changed text replaces the old one instead of being added beside it. Every case starts again from
// the same three answers.
TEST(QcmQuestion, EditingARowReplacesItsAnswer) {
  auto start = [] {
    Question q;
    q.record_row(0, "Pariss", true, Number(1.0));
    q.record_row(1, "Lyon", false, Number(0));
    q.record_row(2, "Nice", false, Number(0));
    return q;
  };
  // Rows count from 0. moved is the expected return value: true when the answers no longer line up
  // with the rows as typed. "Brest" typed in row 5 is stored at index 3, hence true; typed in row
  // 3 it lands at index 3, hence false.
  struct Case {
    size_t row;
    const char* typed;
    bool right;
    std::vector<std::string> reponses;
    std::vector<std::string> bonnes;
    bool moved;
  } cases[] = {
      {0, "Paris", true, {"Paris", "Lyon", "Nice"}, {"Paris"}, false},  // a typo fixed: one answer, still right
      {0, "Paris", false, {"Paris", "Lyon", "Nice"}, {}, false},
      {1, "", false, {"Pariss", "Nice"}, {"Pariss"}, true},               // emptied: gone, Nice moves up
      {2, "Lyon", false, {"Pariss", "Lyon"}, {"Pariss"}, true},           // now the same as row 2: one answer
      {5, "Brest", false, {"Pariss", "Lyon", "Nice", "Brest"}, {"Pariss"}, true},  // typed below empty rows
      {3, "Brest", true, {"Pariss", "Lyon", "Nice", "Brest"}, {"Pariss", "Brest"}, false},
      {1, "Lyon", true, {"Pariss", "Lyon", "Nice"}, {"Pariss", "Lyon"}, false},
  };
  for (const auto& c : cases) {
    Question q = start();
    EXPECT_EQ(q.record_row(c.row, c.typed, c.right, Number(1.0)), c.moved) << c.typed;
    EXPECT_EQ(q.reponses, c.reponses) << c.typed;
    EXPECT_EQ(q.bonnes, c.bonnes) << c.typed;
    // No points may stay behind for a text that is no longer right, such as "Pariss" after it was
    // corrected.
    for (const auto& [text, points] : q.points_reponse) EXPECT_TRUE(q.is_right(text)) << text;
  }
}

// Each case gives a list of questions, a barème type and the exact message expected, or nullptr
// when the list must be accepted. The same list is tried under several types where the type
// decides the outcome.
TEST(QcmChecks, RefusedQuestionsAndTheirMessages) {
  // The second question's points add up to 1.0 + 0.5 = 1.5, so a total of 1.5 fits and 2.0 does
  // not.
  auto with_total = [](Number total) {
    return std::vector<Question>{choice("a", {"x", "y"}, {{"x", 1.0}}, 1.0),
                                 choice("b", {"x", "y", "z"}, {{"x", 1.0}, {"y", 0.5}}, total)};
  };
  // Question 2 is replaced by one with a single right answer. The sample's own has two, and type 0
  // would stop there instead of reaching question 3. Being open does not spare question 3 from
  // that rule.
  auto two_right_open = [] {
    auto qs = sample();
    qs[1] = choice("b", {"2", "3"}, {{"2", 1.0}}, 1.0);
    qs[2] = choice("c", {"x", "y"}, {{"x", 1.0}, {"y", 1.0}}, 2.0);
    qs[2].ouverte = true;
    return qs;
  };
  // One answer more than the eight cells of the grid, with points that do match the total, so that
  // nothing else is wrong.
  auto nine = [] {
    std::vector<std::string> a;
    for (int k = 0; k < 9; ++k) a.push_back("r" + std::to_string(k));
    return std::vector<Question>{choice("a", a, {{"r0", 1.0}}, 1.0)};
  };
  // As binary doubles, 0.1 + 0.2 gives 0.30000000000000004, which an exact comparison with 0.3
  // would refuse.
  auto decimals = [] { return std::vector<Question>{choice("a", {"x", "y"}, {{"x", 0.1}, {"y", 0.2}}, 0.3)}; };
  struct Case {
    std::vector<Question> questions;
    int type;
    const char* text;  // nullptr: accepted
  } cases[] = {
      {with_total(1.5), 1, nullptr},
      {with_total(2.0), 1, "Question 2 : somme des points ≠ total ou deux questions ont la même réponse."},
      {with_total(2.0), 2, nullptr},  // types 2 to 4 skip the checks
      {two_right_open(), 0, "Question 3 : il y a plus d'une seule bonne réponse"},
      {two_right_open(), 1, nullptr},  // an open question's sum is not checked
      {decimals(), 1, nullptr},        // 0.1 + 0.2 is 0.3 for a teacher
      {nine(), 2, "Question 1 : plus de huit réponses, alors que la grille n'a que huit cases."},
      {{}, 0, "Le QCM ne contient aucune question : créez les questions avant de le générer."},
  };
  for (const auto& c : cases) {
    const auto f = check_questions(c.questions, c.type);
    if (!c.text) {
      EXPECT_FALSE(f) << f->text;
      continue;
    }
    // Must stop the test here when nothing was refused, because the next line dereferences f.
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->text, c.text);
  }
  EXPECT_EQ(check_questions(with_total(2.0), 1)->title, "Erreur de barème");
}

// With the editor's order, position k of the barème is answer k as typed. Type 1 keeps the points
// given to each answer, while type 3 replaces them by 1 for each right one: the second question
// goes from 0.5 and 1.0 to 1 and 1.
TEST(QcmBareme, SubjectAFollowsTheEditorAndPointsKeepTheirKind) {
  auto qs = sample();
  qs[2].ouverte = true;
  struct Case {
    int type;
    std::vector<std::vector<Number>> points;  // first four answer positions of each question
  } cases[] = {
      {1, {{1.0, 0, 0, 0}, {0.5, 0, 1.0, 0}, {0, 0, 0, 0}}},
      {3, {{1, 0, 0, 0}, {1, 0, 1, 0}, {0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    const auto b = subject_bareme(qs, editor_order(qs), c.type);
    ASSERT_EQ(b.size(), 3u);
    for (size_t n = 0; n < 3; ++n) {
      for (size_t k = 0; k < 4; ++k) EXPECT_EQ(b[n].points[k], c.points[n][k]) << n << "," << k;
      // There are eight positions for each question, and those beyond its last answer hold 0.
      EXPECT_EQ(b[n].points[7], Number(0));
      EXPECT_EQ(b[n].type, c.type);
      // The third question is open and has no answer points to add up, so its maximum is checked
      // separately below.
      if (n < 2) EXPECT_EQ(b[n].maximum, b[n].points_sum());
      EXPECT_EQ(b[n].total, Number(qs[n].points_total.as_double()));
    }
    EXPECT_EQ(b[1].competence, 2);
    // The open question: no answer points; out of its total under types 0 and 1, else 0.
    EXPECT_EQ(b[2].maximum, c.type <= 1 ? Number(2.0) : Number(0));
  }
  // Types 2 to 4: the maximum is the number of right answers.
  EXPECT_EQ(subject_bareme(qs, editor_order(qs), 4)[1].maximum, Number(2));
  // An empty competence counts as none.
  qs[0].competence.reset();
  EXPECT_EQ(subject_bareme(qs, editor_order(qs), 1)[0].competence, 0);
}

// Checks that the barème follows the order drawn for subject B. The test does not depend on a
// particular shuffle: it takes whatever order comes out and verifies that the points moved along
// with the answers.
TEST(QcmBareme, SubjectBFollowsItsShuffleAndKeepsEveryAnswerWithItsPoints) {
  std::vector<Question> qs;
  for (int i = 0; i < 10; ++i) {
    std::vector<std::string> answers;
    for (int k = 0; k < 6; ++k) answers.push_back("q" + std::to_string(i) + "r" + std::to_string(k));
    // Each question has its own right position and its own points, so a mix-up between questions
    // shows. For i = 7 the right answer is q7r1 (7 % 6 = 1), worth 7.5.
    qs.push_back(choice("q" + std::to_string(i), answers, {{answers[static_cast<size_t>(i % 6)], Number(0.5 + i)}},
                        Number(0.5 + i)));
  }
  std::mt19937_64 rng(7);
  std::set<std::vector<size_t>> orders;
  for (int draw = 0; draw < 5; ++draw) {
    // The same generator goes on from one draw to the next. Seeding it inside the loop would give
    // the same order five times.
    const SubjectOrder o = shuffled_order(qs, rng);
    orders.insert(o.question_order);
    const auto b = subject_bareme(qs, o, 1);
    // A set drops duplicates, so ten distinct indices mean that no question was lost from the
    // order.
    std::set<size_t> seen(o.question_order.begin(), o.question_order.end());
    EXPECT_EQ(seen.size(), qs.size());
    for (size_t n = 0; n < qs.size(); ++n) {
      // n is the position in subject B and question_order[n] the index in the editor. answer_order
      // is indexed by n as well, not by the editor's index.
      const Question& q = qs[o.question_order[n]];
      const auto& answers = o.answer_order[n];
      EXPECT_EQ(std::set<size_t>(answers.begin(), answers.end()).size(), q.reponses.size());
      // The right answer's points sit at the position where it is printed.
      for (size_t k = 0; k < answers.size(); ++k) {
        const std::string& text = q.reponses[answers[k]];
        // points_of is empty for a wrong answer, so it may be dereferenced only on the branch
        // where is_right holds.
        EXPECT_EQ(b[n].points[k], q.is_right(text) ? *q.points_of(text) : Number(0));
      }
      EXPECT_EQ(b[n].total, q.points_total);
    }
  }
  EXPECT_GT(orders.size(), 1u);  // drawn anew at each generation
}

// Checks the grid shared by both subjects. For 4 questions it has 6 heading rows and 4 question
// rows, and its 21 columns are the question number followed by ten columns for each subject: eight
// answers, type and total.
TEST(QcmTable, RowsMergesShadingAndWidths) {
  const Table t = bareme_table(4, 2, 1, 17.0);
  ASSERT_EQ(t.rows.size(), 10u);
  ASSERT_EQ(t.column_cm.size(), 21u);
  // merge lists first row, first column, last row, last column, all included: {3, 0, 5, 0} is
  // column 0 over rows 3 to 5. Text and fill are read from the top left cell of the merged area.
  struct Case {
    int row, col;
    const char* text;
    Merge merge;
    const char* fill;
  } cases[] = {
      {0, 0, "Nombre de pages du questionnaire", {0, 0, 0, 18}, "A0A0A0"},
      {0, 19, "2", {0, 19, 0, 20}, "A0A0A0"},
      {1, 19, "4", {1, 19, 1, 20}, "A0A0A0"},
      {2, 0, "Type de barème", {2, 0, 2, 18}, "A0A0A0"},
      {3, 0, "Question N°", {3, 0, 5, 0}, "A0A0A0"},
      {3, 1, "Barème Sujet A", {3, 1, 3, 10}, "BBBBBB"},
      {3, 11, "Barème Sujet B", {3, 11, 3, 20}, "DDDDDD"},
      {4, 1, "Réponses", {4, 1, 4, 8}, "BBBBBB"},
      {4, 11, "Réponses", {4, 11, 4, 18}, "DDDDDD"},
      {4, 9, "Type", {4, 9, 5, 9}, "BBBBBB"},
      {4, 20, "Tot", {4, 20, 5, 20}, "DDDDDD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(t.at(c.row, c.col).text, c.text);
    const Merge* m = t.merge_at(c.row, c.col);
    // merge_at gives a null pointer for a cell that starts no merge, so this check must precede
    // the dereference.
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(*m, c.merge) << c.text;
    EXPECT_EQ(t.at(c.row, c.col).fill, c.fill) << c.text;
    EXPECT_TRUE(t.at(c.row, c.col).bold);
  }
  EXPECT_EQ(t.at(5, 3).text, "3");
  // Subject B starts at column 11, so column 18 is its answer 18 - 10 = 8.
  EXPECT_EQ(t.at(5, 18).text, "8");
  EXPECT_EQ(t.at(5, 18).size_pt, 10);
  EXPECT_EQ(t.at(9, 0).text, "4");
  EXPECT_EQ(t.at(9, 0).fill, "A0A0A0");
  EXPECT_TRUE(t.at(9, 5).fill.empty());
  EXPECT_FALSE(t.merge_at(9, 5));
  // Widths are held in centimetres but were chosen in inches: 0.73 in x 2.54 = 1.8542 cm. Column
  // 19 is the type column of subject B and column 10 the total of subject A.
  EXPECT_NEAR(t.column_cm[0], 0.73 * 2.54, 1e-9);
  EXPECT_NEAR(t.column_cm[19], 0.47 * 2.54, 1e-9);
  EXPECT_NEAR(t.column_cm[10], 0.37 * 2.54, 1e-9);
  double width = 0;
  // Summed in floating point, so the total is compared with a small tolerance instead of exactly.
  for (double w : t.column_cm) width += w;
  EXPECT_NEAR(width, 17.0, 1e-9);  // the table stays within the margins
}

// Gives each test its own working folder with the five pictures the documents use, so a test may
// delete or add pictures without affecting the others.
class QcmDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "Ressources");
    for (const char* name : {"Sujet_A.jpg", "Sujet_B.jpg", "Image_Titre.jpg", "R.jpg", "R_prof.jpg"})
      std::filesystem::copy_file(std::filesystem::path(ELVAN_SOURCE_DIR) / "share/Ressources" / name,
                                 dir_.path() / "Ressources" / name);
  }
  TempDir dir_;
  // Built from dir_, which must stay declared above it: members are initialised in the order of
  // their declaration.
  common::WorkingFolder folder_{dir_.path()};
};

// Checks the document twice: first as a list of blocks, where widths and texts are easy to count,
// then inside the written packages, where the same widths must reappear in each format's units.
TEST_F(QcmDocumentTest, PicturesAtTheirWidthsAndAnswersOnOneLineOrSeveral) {
  auto qs = sample();
  // One long answer is enough to put every answer of the question on its own line, so "b" is
  // expected as a text by itself too.
  qs[1] = choice("Long", {"Une réponse de vingt-six c", "b"}, {{"b", 1.0}}, 1.0);  // 26 characters
  qs[2].ouverte = true;
  // The same bytes as R.jpg under another name, which is what the count of stored pictures relies
  // on further down.
  std::filesystem::copy_file(folder_.resource("R.jpg"), dir_.path() / "illustration.jpg");
  qs[0].image = "illustration.jpg";
  qs[1].image = "absente.png";  // gone: left out
  GenerationRequest req{qs, "Titre", 1, 1, OutputFormat::Word};
  std::mt19937_64 rng(1);
  const auto g = generate_qcm(req, folder_, rng);
  // The keys are doubles, so a picture is counted under 4.8 only if its width is exactly that
  // value.
  std::map<double, int> widths;
  std::vector<std::string> texts;
  for (const auto& block : g.document.body) {
    if (const auto* p = std::get_if<Paragraph>(&block))
      for (const auto& r : p->runs) {
        if (r.kind == Run::Kind::Picture) ++widths[r.width_cm];
        else texts.push_back(r.text);
      }
  }
  // Per subject: mark 7.6, heading 18, one illustration 10, two answer strips
  // and one marking box 4.8.
  EXPECT_EQ(widths, (std::map<double, int>{{4.8, 6}, {7.6, 2}, {10.0, 2}, {18.0, 2}}));
  // The four blanks after the last answer belong to the text: each answer is followed by them, and
  // find compares whole strings.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1. Paris    2. Lyon    3. Marseille    "), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "1. Une réponse de vingt-six c"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "2. b"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Q.3 Couleur ?"), texts.end());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "1. Rouge    2. Vert    "), 0);  // open: no answers

  // The package: extents in EMU, 4.8 cm = 1728000; one media file per picture.
  const auto docx = unzip(write_docx(g.document));
  const std::string& xml = docx.at("word/document.xml");
  EXPECT_EQ(count(xml, "<wp:extent cx=\"1728000\""), 6);
  // The heading at 18 cm, with 360000 EMU to the centimetre: 18 x 360000 = 6480000.
  EXPECT_EQ(count(xml, "<wp:extent cx=\"6480000\""), 2);
  // The height follows from the picture's pixels: 2736000 x 260 / 898 = 792160 once the fraction
  // is dropped.
  EXPECT_EQ(count(xml, "<wp:extent cx=\"2736000\" cy=\"792160\""), 2);  // 7.6 cm, proportions kept (898 x 260)
  EXPECT_EQ(docx.count("word/media/image1.jpg"), 1u);
  // Twelve pictures are placed in the body but only five are stored: the two subject marks, the
  // heading, R.jpg and R_prof.jpg.
  EXPECT_EQ(g.document.pictures.size(), 5u);  // R.jpg and its copy as illustration are one file
  // Word margins are in twentieths of a point, about 567 to the centimetre: 1 cm at the top, 2 cm
  // at the sides and 1.5 cm at the bottom, the same as in the odt below.
  EXPECT_NE(xml.find("<w:pgMar w:top=\"567\" w:right=\"1134\" w:bottom=\"850\" w:left=\"1134\""),
            std::string::npos);
  const auto odt = unzip(write_odt(g.document));
  EXPECT_EQ(odt.at("mimetype"), "application/vnd.oasis.opendocument.text");
  EXPECT_EQ(count(odt.at("content.xml"), "svg:width=\"4.800cm\""), 6);
  EXPECT_NE(odt.at("styles.xml").find("fo:margin-top=\"1.000cm\" fo:margin-bottom=\"1.500cm\" "
                                      "fo:margin-left=\"2.000cm\" fo:margin-right=\"2.000cm\""),
            std::string::npos);
}

// A missing picture must not stop the generation. R_prof.jpg is still in the folder, but the
// sample has no open question, so no marking box is printed and the count falls to the two subject
// marks.
TEST_F(QcmDocumentTest, MissingResourcePicturesAreLeftOut) {
  std::filesystem::remove(folder_.resource("Image_Titre.jpg"));
  std::filesystem::remove(folder_.resource("R.jpg"));
  GenerationRequest req{sample(), "T", 1, 1, OutputFormat::Word};
  std::mt19937_64 rng(1);
  const auto g = generate_qcm(req, folder_, rng);
  int pictures = 0;
  for (const auto& block : g.document.body)
    if (const auto* p = std::get_if<Paragraph>(&block))
      for (const auto& r : p->runs) pictures += r.kind == Run::Kind::Picture;
  EXPECT_EQ(pictures, 2);  // the two subject marks
  // Writing must still work on a document from which pictures were left out.
  EXPECT_FALSE(write_docx(g.document).empty());
}

// The given barèmes are printed only if both have as many entries as there are questions.
// Otherwise the table falls back to its defaults: 0 points, type 0 and a total of 1.
TEST_F(QcmDocumentTest, TemplateShowsTheBaremesOnlyWhenTheyFitTheQuestions) {
  grading::Bareme a(8), b(8);
  for (int i = 0; i < 8; ++i) {
    // Values differ between the subjects, in position as well as in amount, so that a swap of a
    // and b would show in the table.
    a[static_cast<size_t>(i)].points[0] = Number(1.5);
    a[static_cast<size_t>(i)].competence = 3;
    a[static_cast<size_t>(i)].maximum = Number(1.5);
    b[static_cast<size_t>(i)].points[1] = Number(2);
    b[static_cast<size_t>(i)].maximum = Number(2);
  }
  // The type column is expected to print the competence, hence "3" in the first case. In the last
  // case b has the right size, yet b2 is "0": an empty a is enough to drop both.
  struct Case {
    int nq;
    grading::Bareme a;
    const char* a1;
    const char* type;
    const char* tot;
    const char* b2;
  } cases[] = {
      {8, a, "1.5", "3", "1.5", "2"},
      {10, a, "0", "0", "1", "0"},
      {8, {}, "0", "0", "1", "0"},
  };
  for (const auto& c : cases) {
    const Document doc = qcm_template(c.nq, 1, 1, c.a, b, folder_);
    // Points into doc, which lives until the end of this turn of the loop.
    const Table* t = nullptr;
    for (const auto& block : doc.body)
      if (const auto* tb = std::get_if<Table>(&block)) t = tb;
    ASSERT_TRUE(t);
    ASSERT_EQ(t->rows.size(), static_cast<size_t>(6 + c.nq));
    // Question rows follow the 6 heading rows, so with 8 questions the last one is row 5 + 8 = 13.
    const int last = 5 + c.nq;
    EXPECT_EQ(t->at(last, 1).text, c.a1);
    EXPECT_EQ(t->at(last, 9).text, c.type);
    EXPECT_EQ(t->at(last, 10).text, c.tot);
    // Column 11 is the first answer of subject B, so column 12 is the second, where b holds its 2
    // points.
    EXPECT_EQ(t->at(last, 12).text, c.b2);
    EXPECT_EQ(t->at(last, 12).size_pt, 8);
  }
  // The header line keeps its blanks in both formats.
  const Document doc = qcm_template(8, 1, 1, a, b, folder_);
  EXPECT_NE(unzip(write_docx(doc)).at("word/document.xml").find(template_name_line()), std::string::npos);
  // OpenDocument readers collapse a run of blanks into one, so the blanks are written as a counted
  // text:s element.
  EXPECT_NE(unzip(write_odt(doc)).at("content.xml").find("Nom :<text:s text:c=\"38\"/>Prénom :<text:s text:c=\"31\"/>"),
            std::string::npos);
  // The line under the header is a paragraph border. Its size is in eighths of a point, so 10
  // means 1.25 pt.
  EXPECT_NE(unzip(write_docx(doc)).at("word/document.xml").find(
                "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"10\" w:space=\"1\" w:color=\"auto\"/></w:pBdr>"),
            std::string::npos);
}

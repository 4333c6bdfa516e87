#include "reports/report_store.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "common/csv.h"
#include "test_support/temp_dir.h"

using namespace elvan::reports;
using elvan::common::Number;
namespace fs = std::filesystem;

namespace {

using Points = std::vector<std::optional<Number>>;

// A correction run's block: whole points without decimals, others in
// shortest form, marks to one decimal; an unidentified copy and an unscored one.
EvaluationBlock run_block() {
  EvaluationBlock b;
  b.name = "Contrôle fractions 12/10/2026 14:05:09";
  b.questions = "3";
  b.a = scale_rows({1LL, 1LL, 2LL}, {1LL, 2LL, 2LL}, {1.0, 1.0, 2.0});
  // Subject B lists the same questions in another order.
  b.b = scale_rows({2LL, 1LL, 1LL}, {2LL, 1LL, 2LL}, {2.0, 1.0, 1.0});
  b.students = {
      scored_row("DUPONT Jean", 3.5, Points{1LL, 0.5, 2LL}, 0),
      scored_row("MARTIN Léa", 2.0, Points{2LL, 0LL, 0LL}, 1),
      scored_row("Erreur", 1.0, Points{0LL, 1LL, 0LL}, 0),
      unscored_row("CŒUR Zoé", 1),
      scored_row("O'NEIL \"Bob\"; junior", 12.3, Points{1LL, 1LL, 2LL}, 0),
  };
  return b;
}

// Entered by hand: maxima and points as decimals, unmarked questions empty.
EvaluationBlock manual_block() {
  EvaluationBlock b;
  b.name = "Oral 03/11/2026 09:00:00";
  b.date_extra = {"1"};
  b.questions = "2";
  b.a = scale_rows({10.0, 10.0}, {3LL, 0LL}, {1.0, 0.5});
  b.b = b.a;
  b.students = {
      scored_row("DUPONT Jean", 12.0, Points{12.0 - 4.0, 4.0}, 0),
      scored_row("MARTIN Léa", 0LL, Points{std::nullopt, std::nullopt}, 0),
  };
  return b;
}

EvaluationBlock empty_block(std::string name) {
  EvaluationBlock b;
  b.name = std::move(name);
  b.questions = "1";
  b.a = scale_rows({1LL}, {1LL}, {1.0});
  b.b = b.a;
  return b;
}

// The slots named hold these totals, every other slot zero.
struct Slot {
  int competency;
  double tot, note;
};
void expect_slots(const CompetencyTotals& t, std::initializer_list<Slot> slots) {
  CompetencyTotals expected;
  for (const Slot& s : slots) {
    expected.tot_types[s.competency] = s.tot;
    expected.note_types[s.competency] = s.note;
  }
  for (int k = 0; k < kCompetencySlots; ++k) {
    EXPECT_DOUBLE_EQ(t.tot_types[k], expected.tot_types[k]) << "tot_types " << k;
    EXPECT_DOUBLE_EQ(t.note_types[k], expected.note_types[k]) << "note_types " << k;
  }
}

CsvTable table_of(const std::vector<EvaluationBlock>& blocks) {
  CsvTable t;
  for (const auto& b : blocks) {
    const CsvTable rows = block_rows(b);
    t.insert(t.end(), rows.begin(), rows.end());
  }
  return t;
}

}  // namespace

TEST(ReportStore, BlocksRoundTripThroughTheFile) {
  TempDir dir;
  const elvan::common::WorkingFolder folder(dir.path());
  fs::create_directories(dir.path() / "Bilans");
  const fs::path file = report_file(folder, "3A.csv");
  EXPECT_EQ(file, dir.path() / "Bilans" / "Bilans_3A.csv");

  const std::vector<EvaluationBlock> blocks = {run_block(), manual_block(), empty_block(" 01/09/2026 08:00:00"),
                                               empty_block("Bilan; \"trimestre\" 1 05/12/2026 17:30:00"),
                                               run_block()};
  for (const auto& b : blocks) ASSERT_TRUE(append_block(file, block_rows(b)));
  const auto table = read_report(file);
  ASSERT_TRUE(table);
  std::vector<std::string> names;
  for (const auto& b : blocks) names.push_back(b.name);
  EXPECT_EQ(evaluation_names(*table), names);

  const auto places = block_places(*table);
  ASSERT_EQ(places.size(), blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_TRUE(places[i].closed);
    const CsvTable rows(table->begin() + static_cast<long>(places[i].date_row),
                        table->begin() + static_cast<long>(places[i].fin_row));
    EXPECT_EQ(parse_block(rows), blocks[i]) << blocks[i].name;
  }
  EXPECT_EQ(parse_block(*block_by_name(*table, manual_block().name)), manual_block());
  EXPECT_FALSE(block_by_name(*table, "Oral"));

  // The rows as they stand in the file, read by eye: whole points without
  // decimals, the unscored copy on three fields, Windows-1252, CR LF.
  const std::string bytes = *elvan::common::read_file(file);
  const std::string first_block =
      "Date;Contr\xf4le fractions 12/10/2026 14:05:09\r\n"
      "Questions;3\r\n"
      "Bareme A;4;1;1;2\r\n"
      "Type; ;1;2;2\r\n"
      "Coef; ;1.0;1.0;2.0\r\n"
      "Bareme B;4;2;1;1\r\n"
      "Type; ;2;1;2\r\n"
      "Coef; ;2.0;1.0;1.0\r\n"
      "DUPONT Jean;3.5;1;0.5;2;0\r\n"
      "MARTIN L\xe9\x61;2.0;2;0;0;1\r\n"
      "Erreur;1.0;0;1;0;0\r\n"
      "C\x8cUR Zo\xe9;999;1\r\n"
      "\"O'NEIL \"\"Bob\"\"; junior\";12.3;1;1;2;0\r\n"
      "Fin;n\r\n";
  EXPECT_EQ(bytes.substr(0, first_block.size()), first_block);
  EXPECT_NE(bytes.find("Date;Oral 03/11/2026 09:00:00;1\r\nQuestions;2\r\nBareme A;20.0;10.0;10.0\r\n"),
            std::string::npos);
  EXPECT_NE(bytes.find("MARTIN L\xe9\x61;0;;;0\r\n"), std::string::npos);

  // Python's csv module, another reader of the same dialect, sees the same rows.
  const fs::path script = dir.path() / "read.py", seen = dir.path() / "seen.txt";
  std::ofstream(script) << "import csv, sys\n"
                           "with open(sys.argv[1], encoding='cp1252', newline='') as f:\n"
                           "    rows = list(csv.reader(f, delimiter=';'))\n"
                           "with open(sys.argv[2], 'w', encoding='utf-8', newline='') as out:\n"
                           "    for r in rows: out.write('\\x1f'.join(r) + '\\n')\n";
  ASSERT_EQ(std::system(("python3 '" + script.string() + "' '" + file.string() + "' '" + seen.string() + "'").c_str()), 0);
  std::string expected_rows;
  for (const CsvRow& row : *table) {
    for (size_t k = 0; k < row.size(); ++k) expected_rows += (k ? "\x1f" : "") + row[k];
    expected_rows += "\n";
  }
  EXPECT_EQ(*elvan::common::read_file(seen), expected_rows);

  // The totals read back from the file are those of the blocks in memory.
  const auto all = Selection::all_in({"01/08/2026", "31/12/2026"});
  const CsvTable in_memory = table_of(blocks);
  for (const char* student : {"DUPONT Jean", "MARTIN Léa", "CŒUR Zoé", "Erreur"})
    EXPECT_EQ(student_totals(*table, student, all), student_totals(in_memory, student, all)) << student;
}

TEST(ReportStore, CompetencyTotalsOfAStudentAndOfTheClass) {
  const CsvTable table = table_of({run_block(), manual_block()});
  const auto both = Selection::all_in({"01/10/2026", "30/11/2026"});

  // DUPONT Jean, subject A in both: run q1 (k1, 1x1), q2 (k2, 0.5 of 1), q3
  // (k2, 2 of 2, coef 2); oral q1 (k3, 8 of 10), q2 (k0, 4 of 10, coef 0.5).
  const CompetencyTotals dupont = student_totals(table, "DUPONT Jean", both);
  EXPECT_EQ(dupont.evaluations, 2);
  expect_slots(dupont, {{0, 5, 2}, {1, 1, 1}, {2, 1 + 4, 0.5 + 4}, {3, 10, 8}});
  EXPECT_EQ(competency_percentage(dupont, 2), "90.0");
  EXPECT_EQ(competency_percentage(dupont, 3), "80.0");
  EXPECT_EQ(competency_percentage(dupont, 4), "Vide");

  // MARTIN Léa, subject B in the run: B's own rows (q1 k2 2x2, q2 k1, q3 k2);
  // nothing marked in the oral: counted, but no points either way.
  const CompetencyTotals martin = student_totals(table, "MARTIN Léa", both);
  EXPECT_EQ(martin.evaluations, 2);
  expect_slots(martin, {{1, 1, 0}, {2, 4 + 1, 4}});
  EXPECT_EQ(competency_percentage(martin, 2), "80.0");
  EXPECT_EQ(competency_percentage(martin, 1), "0.0");

  // The unscored copy counts as an evaluation and adds nothing.
  const CompetencyTotals coeur = student_totals(table, "CŒUR Zoé", both);
  EXPECT_EQ(coeur.evaluations, 1);
  expect_slots(coeur, {});

  // The class pools its students; "Erreur" and names not in the list count for nobody.
  const CompetencyTotals cls = class_totals(table, {"DUPONT Jean", "MARTIN Léa", "CŒUR Zoé", "ABEL Noé"}, both);
  EXPECT_EQ(cls.evaluations, 2);
  for (int k = 0; k < kCompetencySlots; ++k) {
    EXPECT_DOUBLE_EQ(cls.tot_types[k], dupont.tot_types[k] + martin.tot_types[k]) << k;
    EXPECT_DOUBLE_EQ(cls.note_types[k], dupont.note_types[k] + martin.note_types[k]) << k;
  }
  EXPECT_EQ(competency_percentage(cls, 2), "85.0");

  // By name: that block only, and the class count is 1 even for two blocks of that name.
  const CsvTable twice = table_of({run_block(), manual_block(), run_block()});
  const auto by_name = Selection::by_name(run_block().name);
  EXPECT_EQ(student_totals(twice, "DUPONT Jean", by_name).evaluations, 2);
  EXPECT_DOUBLE_EQ(student_totals(twice, "DUPONT Jean", by_name).tot_types[3], 0);
  EXPECT_EQ(class_totals(twice, {"DUPONT Jean"}, by_name).evaluations, 1);
  EXPECT_EQ(class_totals(twice, {"DUPONT Jean"}, Selection::by_name("absent")).evaluations, 0);
}

TEST(ReportStore, HandEditedFieldsAreReadByTheRules) {
  // Competency numbers "2,0", " 2.0 " and "2" are one competency; blank or
  // empty points count for nothing; a competency without a slot is ignored;
  // a block cut short (no Fin row) is not counted.
  const CsvTable table = {
      {"Date", "Devoir 10/10/2026 10:00:00"},
      {"Questions", "4"},
      {"Bareme A", "4", "1", "1", "1", "1"},
      {"Type", " ", "2,0", " 2.0 ", "2", "101"},
      {"Coef", " ", "1", "1,5", "1", "1"},
      {"Bareme B", "0"}, {"Type", " "}, {"Coef", " "},
      {"DUPONT Jean", "2", "1", " ", "", "1", "0"},
      {"MARTIN Léa", "1.5", "0.5", "1", "abc", "", "0"},
      {"Fin", "n"},
      {"Date", "Coupé 11/10/2026 10:00:00"},
      {"Questions", "1"},
      {"Bareme A", "1", "1"}, {"Type", " ", "2"}, {"Coef", " ", "1"},
      {"Bareme B", "1", "1"}, {"Type", " ", "2"}, {"Coef", " ", "1"},
      {"DUPONT Jean", "1", "1", "0"},
  };
  const auto all = Selection::all_in({"01/10/2026", "31/10/2026"});
  const CompetencyTotals dupont = student_totals(table, "DUPONT Jean", all);
  EXPECT_EQ(dupont.evaluations, 1);
  EXPECT_DOUBLE_EQ(dupont.tot_types[2], 1);
  EXPECT_DOUBLE_EQ(dupont.note_types[2], 1);
  const CompetencyTotals martin = student_totals(table, "MARTIN Léa", all);
  EXPECT_DOUBLE_EQ(martin.tot_types[2], 1 + 1.5);
  EXPECT_DOUBLE_EQ(martin.note_types[2], 0.5 + 1.5);
  EXPECT_EQ(competency_percentage(martin, 2), "80.0");
  EXPECT_EQ(class_totals(table, {"DUPONT Jean"}, all).evaluations, 1);
  const auto places = block_places(table);
  ASSERT_EQ(places.size(), 2u);
  EXPECT_FALSE(places[1].closed);
  EXPECT_EQ(places[1].fin_row, table.size());
}

TEST(ReportStore, PeriodsExcludeTheirBounds) {
  struct Case {
    const char* name;
    bool selected;  // in the period 10/10/2026 - 20/10/2026
  };
  const Case cases[] = {
      {"Devoir 10/10/2026 08:00:00", false},  // the start day
      {"Devoir 11/10/2026 08:00:00", true},   // the day after
      {"Devoir 19/10/2026 23:59:59", true},
      {"Devoir 20/10/2026 00:00:00", false},  // the end day
      {" 15/10/2026 12:00:00", true},         // saved without a typed name
      {"Devoir 1/2 15/10/2026 12:00:00", true},   // a "/" in the typed part: dated from the end
      {"Devoir 15/09/2026 12:00:00", false},
      {"Devoir 15/10/2025 12:00:00", false},
      {"sans date", false},
  };
  const Period period{"10/10/2026", "20/10/2026"};
  CsvTable table;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    EXPECT_EQ(period.contains(c.name), c.selected) << c.name;
    EXPECT_EQ(Selection::all_in(period).selects(c.name), c.selected) << c.name;
    auto b = empty_block(c.name);
    const CsvTable rows = block_rows(b);
    table.insert(table.end(), rows.begin(), rows.end());
    if (c.selected) expected.push_back(c.name);
  }
  EXPECT_EQ(evaluation_names(table, period), expected);
  EXPECT_EQ(evaluation_names(table).size(), std::size(cases));
  EXPECT_EQ(evaluation_date_key("Devoir 15/10/2026 12:00:00"), "2026/10/15");
  EXPECT_EQ(evaluation_date_key("début le 15/10/2026"), "2026/10/15");  // first-"/" rule
}

TEST(ReportStore, SelectedBlockIsCountedOnce) {
  // A selected block followed by blocks outside the selection: counted once,
  // not again at every later Fin row.
  const CsvTable table = table_of({run_block(), empty_block("Autre 01/01/2020 00:00:00"),
                                   empty_block("Encore 02/01/2020 00:00:00")});
  const auto t = student_totals(table, "DUPONT Jean", Selection::by_name(run_block().name));
  EXPECT_EQ(t.evaluations, 1);
  EXPECT_DOUBLE_EQ(t.tot_types[1], 1);
}

TEST(ReportStore, RemovingBlocksAndStudentRows) {
  CsvTable table = table_of({run_block(), manual_block(), run_block(), empty_block("Dernier 01/12/2026 08:00:00")});
  EXPECT_EQ(remove_blocks(table, run_block().name), 2u);
  EXPECT_EQ(table, table_of({manual_block(), empty_block("Dernier 01/12/2026 08:00:00")}));
  EXPECT_EQ(remove_blocks(table, "absent"), 0u);

  // The first row of the student, in the first block of that name only.
  CsvTable rows = table_of({run_block(), run_block()});
  ASSERT_TRUE(remove_student_row(rows, run_block().name, "MARTIN Léa"));
  auto without = run_block();
  without.students.erase(without.students.begin() + 1);
  EXPECT_EQ(rows, table_of({without, run_block()}));
  EXPECT_FALSE(remove_student_row(rows, run_block().name, "Type"));   // scale rows are not students
  EXPECT_FALSE(remove_student_row(rows, run_block().name, "MARTIN Léa"));  // gone from the first block
  EXPECT_FALSE(remove_student_row(rows, "Tous", "DUPONT Jean"));
}

TEST(ReportStore, InsertingStudentRows) {
  auto block = empty_block("Devoir 10/10/2026 08:00:00");
  block.students = {scored_row("ALBERT Lea", 1LL, Points{1LL}, 0), scored_row("MARTIN Paul", 0LL, Points{0LL}, 0)};
  const CsvRow new_martin{"MARTIN Paul", "1", "1", "1"};
  const CsvRow durand{"DURAND Zoé", "1", "1", "0"};

  struct Case {
    std::vector<StudentRow> before;
    bool yes;
    std::vector<std::string> after;  // names of the block's rows
    std::vector<std::string> asked;
    const char* martin_mark;  // "1": the run's row, "0": the row kept
  };
  const Case cases[] = {
      {block.students, true, {"ALBERT Lea", "DURAND Zoé", "MARTIN Paul"}, {"MARTIN Paul"}, "1"},
      {block.students, false, {"ALBERT Lea", "DURAND Zoé", "MARTIN Paul"}, {"MARTIN Paul"}, "0"},
      {{}, true, {"MARTIN Paul", "DURAND Zoé"}, {}, "1"},  // an empty block: between the scale rows and Fin
      {{block.students[1]}, true, {"MARTIN Paul", "DURAND Zoé"}, {"MARTIN Paul"}, "1"},
  };
  for (const auto& c : cases) {
    auto b = block;
    b.students = c.before;
    CsvTable table = table_of({empty_block("Avant 01/10/2026 08:00:00"), b, manual_block()});
    const size_t date_row = block_places(table)[1].date_row;
    std::vector<std::string> asked;
    const auto outcome = insert_student_rows(table, date_row, 1, {new_martin, durand}, [&](const std::string& n) {
      asked.push_back(n);
      return c.yes;
    });
    ASSERT_EQ(outcome, InsertOutcome::inserted);
    EXPECT_EQ(asked, c.asked);
    const auto places = block_places(table);
    ASSERT_EQ(places.size(), 3u);
    const auto parsed = parse_block(CsvTable(table.begin() + static_cast<long>(places[1].date_row),
                                             table.begin() + static_cast<long>(places[1].fin_row)));
    ASSERT_TRUE(parsed);
    std::vector<std::string> names;
    for (const auto& s : parsed->students) names.push_back(s.name);
    EXPECT_EQ(names, c.after);
    for (const auto& s : parsed->students)
      if (s.name == "MARTIN Paul") EXPECT_EQ(s.mark, c.martin_mark);
    EXPECT_EQ(parse_block(*block_by_name(table, manual_block().name)), manual_block());  // the next block untouched
  }

  // Another number of questions: nothing changes.
  CsvTable table = table_of({block});
  const CsvTable before = table;
  EXPECT_EQ(insert_student_rows(table, 0, 3, {durand}, [](const std::string&) { return true; }),
            InsertOutcome::question_count_differs);
  EXPECT_EQ(insert_student_rows(table, 5, 1, {durand}, [](const std::string&) { return true; }),
            InsertOutcome::no_such_block);
  EXPECT_EQ(table, before);
}

TEST(ReportStore, ReplacingMovesTheBlockToTheEnd) {
  TempDir dir;
  const fs::path file = dir.path() / "Bilans_3A.csv";
  ASSERT_TRUE(replace_block(file, "absent", block_rows(manual_block())));  // creates the file
  ASSERT_TRUE(append_block(file, block_rows(run_block())));
  auto edited = manual_block();
  edited.students[1] = scored_row("MARTIN Léa", 5.0, Points{5.0, std::nullopt}, 0);
  ASSERT_TRUE(replace_block(file, manual_block().name, block_rows(edited)));
  EXPECT_EQ(*read_report(file), table_of({run_block(), edited}));
}

TEST(ReportStore, AppendKeepsWhatIsThereAndRefusesWhatItCannotWrite) {
  TempDir dir;
  const fs::path file = dir.path() / "Bilans_3A.csv";
  // Saved by another program without a line end after its last row.
  const std::string earlier = "Date;Ancien 01/09/2026 08:00:00\r\nQuestions;0\r\nFin;n";
  ASSERT_TRUE(elvan::common::write_file_atomically(file, earlier));
  ASSERT_TRUE(append_block(file, block_rows(run_block())));
  EXPECT_EQ(evaluation_names(*read_report(file)),
            (std::vector<std::string>{"Ancien 01/09/2026 08:00:00", run_block().name}));
  EXPECT_EQ(elvan::common::read_file(file)->substr(0, earlier.size() + 2), earlier + "\r\n");

  const std::string kept = *elvan::common::read_file(file);
  auto bad = run_block();
  bad.students[0].name = "NGUYỄN An";  // not in the code page
  EXPECT_FALSE(append_block(file, block_rows(bad)));
  EXPECT_FALSE(replace_block(file, run_block().name, block_rows(bad)));
  EXPECT_EQ(elvan::common::read_file(file), kept);
  EXPECT_FALSE(read_report(dir.path() / "absent.csv"));
}

TEST(ReportStore, AReportSavedInUtf8BySpreadsheetStaysUtf8) {
  // A teacher opened the report in a spreadsheet and saved it as "CSV UTF-8"
  // (with or without a BOM); the program then adds and replaces blocks.
  const std::string bom = "\xEF\xBB\xBF";
  const auto utf8 = [](const CsvTable& t) { return elvan::common::format_csv(t); };
  const auto cp1252 = [](const CsvTable& t) { return *elvan::common::encode(elvan::common::format_csv(t)); };
  struct Case {
    const char* name;
    std::string first_bytes;
    std::string expected_prefix;  // what the rewritten file starts with
    bool stays_utf8;
  };
  const CsvTable manual = table_of({manual_block()});
  const std::vector<Case> cases = {
      {"UTF-8 with a BOM", bom + utf8(manual), bom, true},
      {"UTF-8 without a BOM", utf8(manual), "Date;", true},
      {"the code page", cp1252(manual), "Date;", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "Bilans_3A.csv";
    ASSERT_TRUE(elvan::common::write_file_atomically(file, c.first_bytes));
    EXPECT_EQ(*read_report(file), manual);  // "MARTIN Léa", not "MARTIN LÃ©a"
    ASSERT_TRUE(append_block(file, block_rows(run_block())));
    EXPECT_EQ(*read_report(file), table_of({manual_block(), run_block()}));
    auto edited = manual_block();
    edited.students[1] = scored_row("MARTIN Léa", 5.0, Points{5.0, std::nullopt}, 0);
    ASSERT_TRUE(replace_block(file, manual_block().name, block_rows(edited)));
    const CsvTable after = table_of({run_block(), edited});
    EXPECT_EQ(*read_report(file), after);
    // The whole file in one encoding, as a spreadsheet reads it.
    const std::string bytes = *elvan::common::read_file(file);
    EXPECT_TRUE(bytes.starts_with(c.expected_prefix));
    EXPECT_EQ(bytes, c.stays_utf8 ? (c.expected_prefix == bom ? bom : "") + utf8(after) : cp1252(after));
  }
}

TEST(ReportStore, KilledSavesLeaveWholeBlocks) {
  // A save killed at any moment leaves the blocks appended before it, and
  // perhaps its own, whole: never a torn row or half a block.
  TempDir dir;
  const fs::path file = dir.path() / "Bilans_3A.csv";
  std::mt19937 random(20261221);
  size_t blocks_seen = 0;
  for (int round = 0; round < 25; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) {
        auto b = run_block();
        b.name = "Run " + std::to_string(round) + "-" + std::to_string(i) + " 12/10/2026 14:05:09";
        if (!(i % 3 == 2 ? replace_block(file, "absent", block_rows(b)) : append_block(file, block_rows(b))))
          ::_exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself";

    const auto table = read_report(file);
    if (!table) continue;  // killed before its first save
    const auto places = block_places(*table);
    ASSERT_GE(places.size(), blocks_seen);
    size_t rows = 0;
    for (const auto& p : places) {
      ASSERT_TRUE(p.closed) << p.name;
      auto expected = run_block();
      expected.name = p.name;
      ASSERT_EQ(parse_block(CsvTable(table->begin() + static_cast<long>(p.date_row),
                                     table->begin() + static_cast<long>(p.fin_row))),
                expected);
      rows += p.fin_row - p.date_row + 1;
    }
    ASSERT_EQ(rows, table->size());
    blocks_seen = places.size();
  }
  EXPECT_GT(blocks_seen, 0u);
}

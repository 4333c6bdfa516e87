/*
 * Checks the text that sums up pupils' results by competency for one period or two, and the
 * storage of prompts in files. Small reports are built in memory from blocks and passed with
 * pupils, criteria and periods to one function, whose whole output is compared. Results are
 * percentages of the maximum, and dates lying on a period's bounds are left out. Other tests cover
 * the list of dates on offer, the round trip of a prompt through its JSON file, and the file's
 * extension.
 */
#include <gtest/gtest.h>

#include "reports/prompt_text.h"
#include "reports/python_reader.h"
#include "test_support/temp_dir.h"

namespace elvan::reports {
namespace {

using common::CsvTable;
using common::Number;

// One subject-A block; points nullopt = unmarked, a mark of "999" an unscored copy.
struct Copy {
  // Points follow the order of the block's questions. When unscored is set they are not used, so
  // the list can stay empty.
  std::string name;
  std::vector<std::optional<Number>> points;
  bool unscored = false;
};
CsvTable block(const std::string& name, const std::vector<Number>& maxima, const std::vector<Number>& types,
               const std::vector<Number>& coefs, const std::vector<Copy>& copies) {
  EvaluationBlock b;
  b.name = name;
  b.questions = std::to_string(maxima.size());
  // Both subjects get the same scale, and the pupils are all written as A copies.
  b.a = b.b = scale_rows(maxima, types, coefs);
  for (const Copy& c : copies) {
    // The mark is the plain sum of the points, with an unmarked question adding 0; the points
    // themselves stay empty in the row.
    double sum = 0;
    for (const auto& p : c.points) sum += p ? p->as_double() : 0;
    b.students.push_back(c.unscored ? unscored_row(c.name, 0) : scored_row(c.name, Number(sum), c.points, 0));
  }
  return block_rows(b);
}

// Two periods of a class of three: Jean has values in both, Léa only in the
// first (her November copy is unscored), Zoé in none. A block dated on the
// first day of period 1 must count for nobody.
CsvTable class_report() {
  CsvTable t;
  // Appends a block's rows, so the three evaluations form one table, as in a report file.
  auto add = [&t](const CsvTable& rows) { t.insert(t.end(), rows.begin(), rows.end()); };
  add(block("Contrôle 10/10/2026 10:00:00", {2.0, 2.0}, {1, 2}, {1.0, 1.0},
            {{"DUPONT Jean", {1.0, 2.0}}, {"MARTIN Léa", {2.0, std::nullopt}}}));
  // If this block counted, its 0 out of 2 would pull Jean's October value for competency 1 below
  // 50.0.
  add(block("Bord 01/10/2026 08:00:00", {2.0}, {1}, {1.0}, {{"DUPONT Jean", {0.0}}}));
  add(block("Oral 15/11/2026 09:30:00", {4.0, 5.0}, {1, 2}, {2.0, 1.0},
            {{"DUPONT Jean", {3.0, 4.0}}, {"MARTIN Léa", {}, true}}));
  return t;
}

const std::vector<std::string> kClass = {"DUPONT Jean", "MARTIN Léa", "PETIT Zoé"};
// Both bounds are excluded, so this period runs in effect from 2 to 30 October.
const Period kOctober{"01/10/2026", "31/10/2026"};
const Period kNovember{"01/11/2026", "30/11/2026"};

TEST(PromptText, ClassOverTwoPeriodsGivesTheHandCheckedText) {
  // "Écrire" is switched off for period 1 only; Léa has no period-2 values.
  const std::vector<PromptCriterion> criteria = {{"Lire", true, true}, {"Écrire", false, true}};
  // The first criterion names competency 1, the second competency 2. Jean has 1 out of 2 = 50.0 in
  // October, then 3 out of 4 = 75.0 and 4 out of 5 = 80.0 in November. Léa and Zoé are left out
  // entirely, since a comparison needs values in both periods.
  EXPECT_EQ(prompt_notes(class_report(), kClass, criteria, kOctober, kNovember),
            "\nDUPONT Jean\nPériode 1 :\nLire : 50.0\n\nPériode 2 :\nLire : 75.0\nÉcrire : 80.0\n");
}

TEST(PromptText, OnePeriodCases) {
  const CsvTable report = class_report();
  // The expected texts separate two cases: a pupil with values only in a switched-off competency
  // keeps the name line, while one without values gets nothing. With the period 30/09 to 10/10
  // only the block of 1 October counts, as 10 October is itself a bound, hence 0.0.
  struct Case {
    const char* what;
    std::vector<std::string> students;
    std::vector<PromptCriterion> criteria;
    Period period;
    std::string expected;
  } cases[] = {
      {"class, both switches on", kClass, {{"Lire"}, {"Écrire"}}, kOctober,
       "\nDUPONT Jean : \nLire : 50.0\nÉcrire : 100.0\n\nMARTIN Léa : \nLire : 100.0\n"},
      {"one student shown in the browser", {"MARTIN Léa"}, {{"Lire"}, {"Écrire"}}, kOctober,
       "\nMARTIN Léa : \nLire : 100.0\n"},
      {"values only in a switched-off competency: name line alone", {"MARTIN Léa"},
       {{"Lire", false, true}, {"Écrire"}}, kOctober, "\nMARTIN Léa : \n"},
      {"a student without marks gets no block", {"PETIT Zoé"}, {{"Lire"}}, kOctober, ""},
      {"unscored copy only: nothing", {"MARTIN Léa"}, {{"Lire"}, {"Écrire"}}, kNovember, ""},
      {"both bounds excluded: the block of the 1st of October alone", {"DUPONT Jean"}, {{"Lire"}},
       Period{"01/10/2026", "10/10/2026"}, ""},
      {"the day after the start counts", {"DUPONT Jean"}, {{"Lire"}}, Period{"30/09/2026", "10/10/2026"},
       "\nDUPONT Jean : \nLire : 0.0\n"},
      {"a date not chosen selects nothing", kClass, {{"Lire"}}, Period{"", "31/10/2026"}, ""},
  };
  // Passing nullopt for the second period selects the single-period layout, without period
  // headings.
  for (const Case& c : cases)
    EXPECT_EQ(prompt_notes(report, c.students, c.criteria, c.period, std::nullopt), c.expected) << c.what;
}

TEST(PromptText, ComparisonNeedsValuesInBothPeriods) {
  const CsvTable report = class_report();
  const std::vector<PromptCriterion> criteria = {{"Lire"}, {"Écrire"}};
  // Nobody has values in period 2: nothing at all, not even period-1 blocks.
  EXPECT_EQ(prompt_notes(report, kClass, criteria, kOctober, Period{"01/12/2026", "31/12/2026"}), "");
  // An empty Period is not the same as nullopt: it still asks for a comparison, but with no dates
  // chosen, so no pupil qualifies.
  EXPECT_EQ(prompt_notes(report, kClass, criteria, kOctober, Period{}), "");
  EXPECT_EQ(prompt_notes({}, kClass, criteria, kOctober, std::nullopt), "");
}

TEST(PromptText, DatesStartAYearBackAndRunFourHundredDays) {
  using namespace std::chrono;
  const auto dates = prompt_dates(year_month_day{year{2026}, month{12}, day{21}});
  ASSERT_EQ(dates.size(), 400u);
  // The first date lies 365 days before today, so index 365 is today and the last index, 399, is
  // 34 days later.
  EXPECT_EQ(dates.front(), "21/12/2025");
  EXPECT_EQ(dates[365], "21/12/2026");
  EXPECT_EQ(dates.back(), "24/01/2027");  // 34 days after today
  // A leap day is in the list when the year has one.
  const auto leap = prompt_dates(year_month_day{year{2028}, month{3}, day{1}});
  EXPECT_NE(std::find(leap.begin(), leap.end(), "29/02/2028"), leap.end());
}

TEST(PromptFile, SavedTextLoadsBackAndDamagedFilesLoadNothing) {
  TempDir dir;
  // Quotes, a line break, a tab and accented letters all need correct escaping or encoding to
  // survive the JSON file.
  const std::string text = "Rédige une appréciation « bienveillante » ;\n\"citée\"\n\tavec tabulation";
  const auto path = dir.path() / "appreciations.pro";
  ASSERT_TRUE(save_prompt_file(path, text));
  EXPECT_EQ(load_prompt_file(path), text);
  // Python's json reads the same text from the file.
  EXPECT_EQ(elvan_test::run_python("import json,sys\nsys.stdout.write(json.load(open(sys.argv[1], "
                                   "encoding='utf-8'))['prompt'])",
                                   path),
            text);
  ASSERT_TRUE(save_prompt_file(path, ""));
  // An empty prompt is a valid result and must stay distinct from nullopt, which means that
  // nothing could be loaded.
  EXPECT_EQ(load_prompt_file(path), "");

  const std::string good = prompt_file_bytes("Bonjour");
  // The inputs are cut-off JSON, plain text, an object without fields, a prompt that is a number,
  // bytes that are not JSON, and no bytes. They must give nullopt rather than a partial text.
  for (const std::string& bad : {good.substr(0, good.size() / 2), std::string("Bonjour"), std::string("{}"),
                                 std::string("{\"kind\":\"elvan-prompt\",\"prompt\":3}"), std::string("\xff\xfe\x00"),
                                 std::string()})
    EXPECT_EQ(prompt_from_bytes(bad), std::nullopt) << bad;
  EXPECT_EQ(load_prompt_file(dir.path() / "absent.pro"), std::nullopt);
}

TEST(PromptFile, ProIsAddedOnce) {
  EXPECT_EQ(prompt_file_target("Prompts/appreciations"), std::filesystem::path("Prompts/appreciations.pro"));
  EXPECT_EQ(prompt_file_target("Prompts/x.pro"), std::filesystem::path("Prompts/x.pro"));
  // Another extension is kept and .pro is added after it, not put in its place.
  EXPECT_EQ(prompt_file_target("Prompts/x.txt"), std::filesystem::path("Prompts/x.txt.pro"));
}

}  // namespace
}  // namespace elvan::reports

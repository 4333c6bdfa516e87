/*
 * Checks the path from a typed list of names to a class file and back to the codes of its
 * students. check_class_names splits and judges the text, write_class_file numbers the names in
 * list order, and load_codes reads a file as two lists: codes holds code then name, codes_eleves
 * holds name then code. Both begin with an Erreur row of code 0 that is not in the file, so a
 * class of N students with distinct codes above 0 loads as N + 1 entries. Tests that touch the
 * disk work in a TempDir of their own.
 */
#include "classes/class_file.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "test_support/temp_dir.h"

using namespace elvan::classes;

TEST(ClassNames, SplitAndCheck) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
    const char* warning;  // "" = accepted
  };
  // The names are returned in full even with a warning, so a refused list can still be compared.
  // In the A, A, B<tab>C case the repeat on the second line is reported before the tab on the
  // third is reached.
  const Case cases[] = {
      {"DUPONT Jean\n\nMARTIN Léa\n", {"DUPONT Jean", "MARTIN Léa"}, ""},
      // A trailing blank makes another name; names are never trimmed.
      {"DUPONT Jean\nDUPONT Jean \n", {"DUPONT Jean", "DUPONT Jean "}, ""},
      {"dupont jean\nDUPONT Jean", {"dupont jean", "DUPONT Jean"}, ""},
      {"A\nB\nA\n", {"A", "B", "A"},
       "Le nom A est présent plusieurs fois.\nVeuillez modifier la liste d'élèves.\n"},
      {"DUPONT\tJean\n", {"DUPONT\tJean"},
       "Le nom DUPONT\tJean contient un caractère non valide.\n\n'DUPONT\\tJean'"},
      // Characters are checked before uniqueness, line by line.
      {"A\nA\nB\tC\n", {"A", "A", "B\tC"},
       "Le nom A est présent plusieurs fois.\nVeuillez modifier la liste d'élèves.\n"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    const NameList list = check_class_names(c.text);
    EXPECT_EQ(list.names, c.names) << c.text;
    EXPECT_EQ(list.warning, c.warning) << c.text;
  }
}

// Ễ has no byte in Windows-1252, so the name could not be written and read back the same.
TEST(ClassNames, RefusesWhatTheCodePageCannotHold) {
  const NameList list = check_class_names("NGUYỄN An\n");
  EXPECT_FALSE(list.ok());
  EXPECT_NE(list.warning.find("NGUYỄN An"), std::string::npos);
  EXPECT_TRUE(check_class_names("CŒUR Zoé\n").ok());  // œ is in Windows-1252
}

TEST(ClassNames, EscapedForm) {
  struct Case {
    const char* name;
    const char* escaped;
  };
  const Case cases[] = {
      {"a\tb", "'a\\tb'"},
      {"a\nb\rc", "'a\\nb\\rc'"},
      {"O'Neil", "\"O'Neil\""},
      {"O'Neil \"Bob\"", "'O\\'Neil \"Bob\"'"},
      {"a\\b", "'a\\\\b'"},
      {"\x01", "'\\x01'"},
      {"Léa", "'L\\xe9a'"},
      {"Œ", "'\\u0152'"},
      {"\xF0\x9F\x98\x80", "'\\U0001f600'"},
  };
  for (const auto& c : cases) EXPECT_EQ(escaped_name(c.name), c.escaped) << c.name;
}

// The extension is compared with its case, so 3A.CSV does not count as having it.
TEST(ClassFile, TargetGetsTheExtensionOnce) {
  EXPECT_EQ(class_file_target("Classes/3A"), "Classes/3A.csv");
  EXPECT_EQ(class_file_target("Classes/3A.csv"), "Classes/3A.csv");
  EXPECT_EQ(class_file_target("Classes/3A.CSV"), "Classes/3A.CSV.csv");
}

TEST(ClassFile, ValidNames) {
  EXPECT_TRUE(is_valid_class_name("3A.csv"));
  EXPECT_TRUE(is_valid_class_name("Terminale S2.csv"));
  // ".csv" and ".3A.csv" are hidden files, which the selection never lists.
  for (const char* bad : {"", "..", "../3A.csv", "a/b.csv", "a\\b.csv", "a\tb.csv", ".csv", ".3A.csv",
                          "5ème; \"B\" l'été.csv"})
    EXPECT_FALSE(is_valid_class_name(bad)) << bad;
}

TEST(ClassFile, WrittenInTheCodePageAndReadBackTheSame) {
  TempDir dir;
  const auto path = dir.path() / "3A.csv";
  // The second name holds the field separator, so it must be quoted in the file or it would be
  // read back as two fields.
  ASSERT_TRUE(write_class_file(path, {"CŒUR Zoé", "MARTIN; Léa"}));
  // One spelling everywhere: the bytes are Windows-1252, and both the codes
  // and the names read them back as the same UTF-8 text.
  EXPECT_EQ(*elvan::common::read_file(path), "C\x8cUR Zo\xe9;1\r\n\"MARTIN; L\xe9\x61\";2\r\n");
  const auto codes = load_codes(path);
  ASSERT_TRUE(codes);
  const std::vector<NameCode> pairs = {{"Erreur", "0"}, {"CŒUR Zoé", "1"}, {"MARTIN; Léa", "2"}};
  EXPECT_EQ(codes->codes_eleves, pairs);
  EXPECT_EQ(*read_class_names(path), (std::vector<std::string>{"CŒUR Zoé", "MARTIN; Léa"}));
}

// A second field gives the code as written. Without one, the code is the row's position, counted
// from 1.
TEST(ClassFile, CodesFromFieldTwoOrPosition) {
  TempDir dir;
  const auto two = dir.path() / "two.csv";
  const auto one = dir.path() / "one.csv";
  ASSERT_TRUE(elvan::common::write_file_atomically(two, "A;1\r\n\r\nB;2\r\n"));
  ASSERT_TRUE(elvan::common::write_file_atomically(one, "A\r\nB\r\nC\r\n"));
  const std::vector<NameCode> by_field = {{"0", "Erreur"}, {"1", "A"}, {"2", "B"}};
  EXPECT_EQ(load_codes(two)->codes, by_field);
  const std::vector<NameCode> by_position = {{"0", "Erreur"}, {"1", "A"}, {"2", "B"}, {"3", "C"}};
  EXPECT_EQ(load_codes(one)->codes, by_position);
  // A file that cannot be read gives no result at all, not a list with just the Erreur row.
  EXPECT_FALSE(load_codes(dir.path() / "missing.csv"));
}

TEST(ClassFile, CodesOutOfPlace) {
  TempDir dir;
  const auto path = dir.path() / "c.csv";
  // Codes are compared as text with the student's position, so 01 is out of place on the first row
  // although it equals 1.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"A;1\r\nB;2\r\n", {}},
      {"A\r\nB\r\n", {}},
      {"A;1\r\n\r\nB;2\r\n", {}},  // an empty row is no student
      {"A;3\r\nB;7\r\nC;3\r\n", {"A", "B"}},  // C is in its place
      {"A;1\r\nB;12\r\n", {"B"}},
      {"A;01\r\n", {"A"}},
  };
  for (const auto& [text, odd] : cases) {
    ASSERT_TRUE(elvan::common::write_file_atomically(path, text));
    EXPECT_EQ(codes_out_of_place(*load_codes(path)), odd) << text;
  }
}

TEST(ClassFile, SmallerClassLeavesNoOldCode) {
  TempDir dir;
  std::vector<std::string> thirty, twenty_five;
  for (int i = 1; i <= 30; ++i) thirty.push_back("Eleve " + std::to_string(i));
  twenty_five.assign(thirty.begin(), thirty.begin() + 25);
  ASSERT_TRUE(write_class_file(dir.path() / "30.csv", thirty));
  ASSERT_TRUE(write_class_file(dir.path() / "25.csv", twenty_five));
  ASSERT_EQ(load_codes(dir.path() / "30.csv")->codes.size(), 31u);
  const auto codes = load_codes(dir.path() / "25.csv")->codes;
  // 25 students and the Erreur row; codes 26 to 30 of the class loaded just before must not show
  // up.
  ASSERT_EQ(codes.size(), 26u);
  EXPECT_EQ(codes.back(), NameCode("25", "Eleve 25"));
}

TEST(ClassFile, StudentListLines) {
  EXPECT_EQ(student_list_lines({"DUPONT Jean", "MARTIN Léa"}),
            (std::vector<std::string>{"1 - DUPONT Jean", "2 - MARTIN Léa"}));
}

TEST(ClassFile, RepeatedCodesKeepTheirPlaceAndLastName) {
  TempDir dir;
  const auto path = dir.path() / "edite.csv";
  ASSERT_TRUE(elvan::common::write_file_atomically(path, "A;1\r\nB;2\r\nC;1\r\nD;0\r\n"));
  // Each code keeps the place where it first appeared and the name given last: 0 goes from Erreur
  // to D, 1 from A to C. codes_eleves merges nothing, hence Erreur and four rows make 5.
  const std::vector<NameCode> codes = {{"0", "D"}, {"1", "C"}, {"2", "B"}};
  EXPECT_EQ(load_codes(path)->codes, codes);
  EXPECT_EQ(load_codes(path)->codes_eleves.size(), 5u);
}

TEST(ClassFile, LargeFileIsLoadedInOnePass) {
  // With a search of the lookup per row, 40 000 rows took 3 s and these
  // 300 000 about three minutes (tools/bench/class_codes_bench has the figures).
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 1; i <= 300000; ++i) names.push_back("Eleve " + std::to_string(i));
  const auto path = dir.path() / "grand.csv";
  ASSERT_TRUE(write_class_file(path, names));
  const auto codes = load_codes(path);
  ASSERT_TRUE(codes);
  ASSERT_EQ(codes->codes.size(), 300001u);
  // With Erreur at index 0 and no repeats, the index equals the code.
  EXPECT_EQ(codes->codes[123456], NameCode("123456", "Eleve 123456"));
  EXPECT_EQ(codes->codes.back(), NameCode("300000", "Eleve 300000"));
}

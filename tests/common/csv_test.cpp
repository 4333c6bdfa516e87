/*
 * Checks semicolon-separated text in both directions, first in memory and then through files in a
 * code page. The tables hold UTF-8 strings, and the page given to the call sets the bytes written.
 * Reading also has to cope with files whose bytes are UTF-8 although another page was asked for.
 * Text that cannot be encoded must leave the old file in place.
 */
#include "common/csv.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "test_support/temp_dir.h"

using namespace elvan::common;

TEST(Csv, QuotesOnlyWhatNeedsIt) {
  // The third row has no fields and is written as a bare line end. Quotes inside a field are
  // doubled.
  const CsvTable rows = {{"Dupont", "12.5", "A;B"}, {"dit \"le grand\"", "ligne\nsuivante"}, {}};
  const std::string text = format_csv(rows);
  EXPECT_EQ(text,
            "Dupont;12.5;\"A;B\"\r\n"
            "\"dit \"\"le grand\"\"\";\"ligne\nsuivante\"\r\n"
            "\r\n");
  EXPECT_EQ(parse_csv(text), rows);
}

TEST(Csv, ReadsWhatSpreadsheetsWrite) {
  struct Case {
    const char* text;
    CsvTable rows;
  };
  const Case cases[] = {
      {"a;b\nc;d\n", {{"a", "b"}, {"c", "d"}}},     // LF only
      {"a;b\r\nc", {{"a", "b"}, {"c"}}},             // no final line end
      {"a;\r\n;\r\n", {{"a", ""}, {"", ""}}},        // empty fields
      {"\r\n\r\nx\r\n", {{}, {}, {"x"}}},            // empty lines are empty rows
      {"\"\"\r\n", {{""}}},                          // one empty field
      {"\"a\"\"b\";c\r\n", {{"a\"b", "c"}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_csv(c.text), c.rows) << c.text;
  // A single empty field has to be quoted, because a bare line end reads back as a row with no
  // fields.
  EXPECT_EQ(format_csv({{""}}), "\"\"\r\n");
}

TEST(Csv, FileRoundTripInWindows1252) {
  TempDir dir;
  const auto path = dir.path() / "classe.csv";
  const CsvTable rows = {{"Cœur", "élève"}, {"Prix;€", "5"}};
  ASSERT_TRUE(write_csv_file(path, rows, CodePage::Windows1252));
  const auto bytes = read_file(path);
  ASSERT_TRUE(bytes);
  // œ is 0x9C, é 0xE9 and € 0x80 in Windows-1252: one byte each.
  EXPECT_EQ(*bytes, "C\x9C" "ur;\xE9l\xE8ve\r\n\"Prix;\x80\";5\r\n");
  EXPECT_EQ(read_csv_file(path, CodePage::Windows1252), rows);
  // Read as Latin-1, œ would become a control character: one codec everywhere.
  EXPECT_NE(read_csv_file(path, CodePage::Latin1), rows);
}

TEST(Csv, RefusesCharactersTheCodePageCannotHold) {
  TempDir dir;
  const auto path = dir.path() / "x.csv";
  ASSERT_TRUE(write_csv_file(path, {{"ancien"}}));
  // The text has to be encoded before the target is replaced, and the message names the character
  // that failed.
  const Status s = write_csv_file(path, {{"Łukasz"}}, CodePage::Windows1252);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message.find("Ł"), std::string::npos);
  EXPECT_EQ(read_csv_file(path), (CsvTable{{"ancien"}}));  // old file untouched
}

TEST(Csv, MissingFileIsNoTable) {
  EXPECT_FALSE(read_csv_file("/nonexistent/folder/file.csv"));
}

TEST(Codepage, DecodesEveryByte) {
  std::string all;
  // The counter is an int because an 8-bit one would wrap before 256 and never end the loop.
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  const std::string utf8 = decode(all, CodePage::Windows1252);
  // The five undefined bytes keep their Latin-1 meaning, so nothing is lost.
  EXPECT_EQ(encode(utf8, CodePage::Windows1252).value_or(""), all);
  EXPECT_EQ(encode(decode(all, CodePage::Latin1), CodePage::Latin1).value_or(""), all);
}

TEST(Csv, FilesSavedAgainInUtf8AreReadInUtf8) {
  // A class list or report opened in a spreadsheet and saved as "CSV UTF-8".
  struct Case {
    const char* name;
    std::string bytes;
    CodePage page;
    CsvTable rows;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // Some literals are split after a hex escape because it takes in every hex digit that follows:
  // "\xE9a" would be one escape. In the mixed file 0xEB followed by "l" is not valid UTF-8, yet
  // "Léa" before it is, so one choice for the whole file would spoil a row. A BOM must not become
  // part of the first field.
  const Case cases[] = {
      {"UTF-8 with a BOM", bom + "N°;Nom\r\n1;CŒUR Zoé\r\n", CodePage::Windows1252, {{"N°", "Nom"}, {"1", "CŒUR Zoé"}}},
      {"UTF-8 without a BOM", "1;Léa\n2;Noël\n", CodePage::Windows1252, {{"1", "Léa"}, {"2", "Noël"}}},
      {"the code page", "1;L\xE9" "a\r\n2;\x8C" "dipe\r\n", CodePage::Windows1252, {{"1", "Léa"}, {"2", "Œdipe"}}},
      {"UTF-8, then rows appended in the code page", "1;Léa\r\n2;No\xEBl\r\n", CodePage::Windows1252,
       {{"1", "Léa"}, {"2", "Noël"}}},
      {"a BOM in a UTF-8 installation", bom + "Nom;Zoé\r\n", CodePage::Utf8, {{"Nom", "Zoé"}}},
      {"ASCII only", "a;b\r\n", CodePage::Latin1, {{"a", "b"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir.path() / "3A.csv";
    ASSERT_TRUE(write_file_atomically(file, c.bytes));
    EXPECT_EQ(read_csv_file(file, c.page), c.rows);
  }
}

/*
 * Checks how desktop entry text becomes a name, command and MIME list, and how such a command
 * becomes an argument list holding a document's path.
 */
#include "widgets/desktop_entry.h"

#include <gtest/gtest.h>

using namespace elvan::widgets;

TEST(DesktopEntry, ParsesApplications) {
  // Name recurs in the second group, so taking the last one seen would give "Autre".
  const auto e = parse_desktop_entry(
      "[Desktop Entry]\nType=Application\nName=Lecteur PDF\nExec=evince %U\n"
      "MimeType=application/pdf;image/png;\n[Desktop Action New]\nName=Autre\n");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Lecteur PDF");
  EXPECT_EQ(e->exec, "evince %U");
  EXPECT_EQ(e->mime_types, (std::vector<std::string>{"application/pdf", "image/png"}));
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nType=Link\nName=x\nExec=y\n"));
  EXPECT_FALSE(parse_desktop_entry("[Desktop Entry]\nType=Application\nName=x\nExec=y\nNoDisplay=true\n"));
}

TEST(DesktopEntry, ExecArgumentsNeverNeedAShell) {
  struct Case {
    const char* exec;
    std::vector<std::string> args;
  };
  // The space and semicolon must stay inside one argument.
  const std::string f = "/home/prof/Résultats/a b;rm -rf ~.pdf";
  // %i vanishes, %% becomes one percent sign, and "viewer" still gets the path appended.
  const Case cases[] = {
      {"evince %U", {"evince", f}},
      {"libreoffice --calc %f", {"libreoffice", "--calc", f}},
      {"viewer", {"viewer", f}},                                   // no field code
      {"\"/opt/My App/run\" --icon %i %F", {"/opt/My App/run", "--icon", f}},
      {"app --rate=100%%", {"app", "--rate=100%", f}},
  };
  for (const auto& c : cases) EXPECT_EQ(exec_arguments(c.exec, f), c.args) << c.exec;
}

/*
 * Checks how the first rows of a CSV file become at most two proxy addresses, and that a missing
 * or unreadable file does no harm.
 */
#include "common/proxy_file.h"

#include <gtest/gtest.h>

#include "common/atomic_file.h"
#include "test_support/temp_dir.h"

using namespace elvan::common;

TEST(ProxyFile, Rows) {
  struct Case {
    const char* text;
    ProxySettings expected;
  };
  // Row one gives the first address and row two the second. An empty port leaves out the colon. A
  // row with fewer than two fields ends the reading, while an empty host blanks only its own
  // address.
  const Case cases[] = {
      {"10.0.0.1;80\r\n;\r\n", {"http://10.0.0.1:80", ""}},
      {"proxy.lycee;\r\n", {"http://proxy.lycee", ""}},
      {"proxy.lycee\r\nautre;8080\r\n", {"http://proxy.lycee", ""}},  // single field stops
      {"a;1\r\nb;2\r\nc;3\r\n", {"http://a:1", "http://b:2"}},
      {"\r\nb;2\r\n", {"", ""}},                                     // empty row stops
      {"a;1\r\n\r\nb;2\r\n", {"http://a:1", ""}},
      {";8080\r\nb;443\r\n", {"", "http://b:443"}},                 // empty host: no proxy
      {"", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(proxies_from_rows(parse_csv(c.text)), c.expected) << c.text;
}

TEST(ProxyFile, MissingOrGarbageFileGivesNoProxies) {
  TempDir dir;
  EXPECT_EQ(load_proxy_file(dir.path() / "Proxy_IP.csv"), ProxySettings{});
  // The length is given because the leading zero byte would otherwise end the string at once.
  ASSERT_TRUE(write_file_atomically(dir.path() / "bin.csv", std::string("\0\xff\xfe;\"", 5)));
  const ProxySettings s = load_proxy_file(dir.path() / "bin.csv");  // must not crash
  EXPECT_TRUE(s.adresse_2.empty());
}

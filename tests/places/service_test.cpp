/*
 * Checks how the service setting text becomes a URL and an optional CA path, and how a working
 * folder steers locate_places. With no setting file the result must equal the local consolidation;
 * with a plain http address in the file it must be a failure.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "places/candidates.h"
#include "places/service.h"
#include "test_support/temp_dir.h"

using namespace elvan::places;

// An address without the script name gets it appended, with no doubled slash; one that already
// ends in it stays as is. A relative CA path is joined to root, an absolute one is kept.
TEST(ServiceSetting, AddressAndOptionalCaFile) {
  const std::filesystem::path root = "/work/folder";
  struct Case {
    const char* text;
    const char* url;
    const char* ca;
  } cases[] = {
      {"https://places.example.org\n", "https://places.example.org/Post_4_2.php", ""},
      {"\xEF\xBB\xBFhttps://10.0.0.5:8443/\r\n", "https://10.0.0.5:8443/Post_4_2.php", ""},
      {"# our server\nhttps://h/api/Post_4_2.php\r\nca.pem\r\n", "https://h/api/Post_4_2.php", "/work/folder/ca.pem"},
      {"  https://h:1  \n\n/etc/ssl/ours.pem\n", "https://h:1/Post_4_2.php", "/etc/ssl/ours.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto s = parse_service_setting(c.text, root);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->url, c.url);
    EXPECT_EQ(s->ca_file, std::filesystem::path(c.ca));
  }
  EXPECT_FALSE(parse_service_setting("", root));
  EXPECT_FALSE(parse_service_setting("# none\n\r\n", root));
}

TEST(LocatePlaces, WithoutAServiceFileTheAlgorithmRunsInProcess) {
  TempDir work;
  const elvan::common::WorkingFolder folder(work.path());
  const auto candidates = five_passes({{330, 120}, {330, 240}});
  const ServiceResult r = locate_places(folder, {"http://127.0.0.1:9", "http://127.0.0.1:9"}, candidates);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.places, consolidate(candidates));
}

TEST(LocatePlaces, AnInsecureAddressIsAFailureNotAFallback) {
  TempDir work;
  // The temporary stream closes at the end of this statement, so the file is complete before
  // locate_places runs.
  std::ofstream(work.path() / "Service_places.txt") << "http://127.0.0.1:9\n";
  const ServiceResult r = locate_places(elvan::common::WorkingFolder(work.path()), {}, {});
  EXPECT_EQ(r.failure, Failure::bad_address);
}

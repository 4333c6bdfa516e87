/*
 * Pins down the JSON exchanged with the places service in both directions: request_body and
 * parse_request for candidates, reply_body and parse_reply for places. Requests are held to a
 * strict shape with limits, while replies may be flat or nested and may carry leftover numbers.
 * Round trips tie each writer to its reader; a table of bad bodies and seeded random mutations
 * cover the refusals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "places/wire.h"

using namespace elvan::places;

TEST(RequestBody, MembersInOrderAndNumbersAsFound) {
  const std::vector<Candidate> k = {{4.5, 3.25, 0.97}, {5, 10, 1}};
  EXPECT_EQ(request_body(k), R"({"places":[[4.5,3.25,0.97],[5,10,1]],"Origine":0})");
  EXPECT_EQ(request_body({}), R"({"places":[],"Origine":0})");
}

// Digits lost in writing, such as 4.123456789 shortened to 4.12346, would show up here as unequal
// candidates.
TEST(RequestBody, ReadsBackThroughTheServersParser) {
  const std::vector<Candidate> k = {{4.123456789, 0.1, 0.8000001}, {-0.5, 22.75, 0.99}};
  const auto parsed = parse_request(request_body(k));
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  EXPECT_EQ(parsed.candidates, k);
}

struct BadRequest {
  const char* name;
  std::string body;
};
// GoogleTest finds this overload by argument lookup and prints just the name; otherwise a failure
// would dump the struct's bytes.
void PrintTo(const BadRequest& r, std::ostream* os) { *os << r.name; }

class BadRequests : public ::testing::TestWithParam<BadRequest> {};

// A refusal must also leave no candidates, so rows read before the fault, such as [1,2,3] in the
// Truncated case, are not handed on.
TEST_P(BadRequests, AreRefusedWithAReason) {
  const auto parsed = parse_request(GetParam().body);
  EXPECT_FALSE(parsed.ok());
  EXPECT_TRUE(parsed.candidates.empty());
}

// Names become test name suffixes, so they must be unique and alphanumeric. 1e999 is valid JSON
// syntax but exceeds a double. DeepOther shows that nesting is limited even outside the places
// member, and DeepBomb's 100000 open brackets must be refused without exhausting the stack.
INSTANTIATE_TEST_SUITE_P(
    Table, BadRequests,
    ::testing::Values(BadRequest{"Empty", ""}, BadRequest{"NotJson", "places=1"},
                      BadRequest{"Truncated", R"({"places":[[1,2,3])"},
                      BadRequest{"TopLevelArray", "[[1,2,3]]"}, BadRequest{"NoPlaces", R"({"Origine":0})"},
                      BadRequest{"PlacesNotArray", R"({"places":{"a":1}})"},
                      BadRequest{"PlacesScalar", R"({"places":3})"},
                      BadRequest{"TwoNumbers", R"({"places":[[1,2]]})"},
                      BadRequest{"FourNumbers", R"({"places":[[1,2,3,4]]})"},
                      BadRequest{"StringNumber", R"({"places":[[1,"2",3]]})"},
                      BadRequest{"NullNumber", R"({"places":[[1,null,3]]})"},
                      BadRequest{"Nested", R"({"places":[[1,[2],3]]})"},
                      BadRequest{"FlatList", R"({"places":[1,2,3]})"},
                      BadRequest{"Overflow", R"({"places":[[1e999,2,3]]})"},
                      BadRequest{"NaNWord", R"({"places":[[NaN,2,3]]})"},
                      BadRequest{"TwiceThePlaces", R"({"places":[],"places":[[1,2,3]]})"},
                      BadRequest{"DeepOther", R"({"places":[],"x":[[[[1]]]]})"},
                      BadRequest{"TrailingGarbage", R"({"places":[]} x)"},
                      BadRequest{"DeepBomb", std::string(100000, '[')}),
    [](const auto& info) { return info.param.name; });

// The first body is 36 bytes with three places, exactly at the count limit. The second is 44
// bytes, still under 60, so only the count can refuse it; the third has no places but 83 bytes.
TEST(ParseRequest, Limits) {
  RequestLimits limits;
  limits.max_places = 3;
  limits.max_bytes = 60;
  EXPECT_TRUE(parse_request(R"({"places":[[1,2,3],[1,2,3],[1,2,3]]})", limits).ok());
  EXPECT_FALSE(parse_request(R"({"places":[[1,2,3],[1,2,3],[1,2,3],[1,2,3]]})", limits).ok());
  EXPECT_FALSE(parse_request(R"({"places":[], "pad":")" + std::string(60, ' ') + "\"}", limits).ok());
}

TEST(ParseRequest, OtherMembersAndNumberFormsAreAccepted) {
  const auto parsed = parse_request(R"( {"Origine": 0, "places": [[1, -2.5e1, 3E-1]], "extra": {"a": [1]}} )");
  ASSERT_TRUE(parsed.ok()) << parsed.error;
  ASSERT_EQ(parsed.candidates.size(), 1u);
  EXPECT_EQ(parsed.candidates[0], (Candidate{1, -25, 0.3}));
}

// Numbers are taken three at a time, so the trailing 12 is dropped.
TEST(Reply, SevenNumbersGiveTwoTriples) {
  const auto places = parse_reply("[330.5, 120, 0.9, 331, 250.25, 0.6, 12]");
  ASSERT_TRUE(places);
  EXPECT_EQ(*places, (std::vector<Place>{{330.5, 120, 0.9}, {331, 250.25, 0.6}}));
}

TEST(Reply, EmptyListIsNoRow) {
  for (const char* body : {"[]", " [ ] \n", "[[]]"}) {
    const auto places = parse_reply(body);
    ASSERT_TRUE(places) << body;
    EXPECT_TRUE(places->empty());
  }
}

TEST(Reply, AnythingButAListOfNumbersIsAFailure) {
  for (const char* body : {"", "<html>502 Bad Gateway</html>", "330,120,0.9", "[330,120,abc]", "[1,,2]",
                           "[1,2,3", "[1 2 3]", "[nan,1,2]", "[inf,1,2]", "JSON invalide"}) {
    EXPECT_FALSE(parse_reply(body)) << body;
  }
}

TEST(Reply, AnyBodyIsReadSafely) {
  // Bodies cut and mutated from a good reply: whatever a server sends, the
  // reader gets finite numbers three by three or a failure.
  const std::string good = "[[330.5, 100, 0.9], [331, 160, 0.7], [1e3, -2, nan]]";
  // The NUL is appended as a char because inside the literal it would end the string early.
  const std::string alphabet = std::string("[],.-+e0123456789 \n\tinfa") + '\0' + '\xff';
  // The fixed seed makes a failing body recur on every run.
  std::mt19937 gen(11);
  for (int i = 0; i < 20000; ++i) {
    // The +1 lets the uncut reply be chosen as well as the empty string.
    std::string body = good.substr(0, gen() % (good.size() + 1));
    for (int m = gen() % 6; m > 0; --m) {
      const size_t at = body.empty() ? 0 : gen() % body.size();
      const char ch = alphabet[gen() % alphabet.size()];
      // An empty body has nothing to overwrite, so it always takes an insertion at 0.
      if (gen() % 2 && !body.empty()) body[at] = ch; else body.insert(body.begin() + at, ch);
    }
    const auto places = parse_reply(body);
    if (!places) continue;
    for (const Place& p : *places)
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.s)) << body;
  }
}

TEST(Reply, WrittenRepliesReadBack) {
  const std::vector<Place> places = {{330.125, 120.5, 0.935}, {331, 250, 0.55}};
  EXPECT_EQ(parse_reply(reply_body(places)), places);
  EXPECT_EQ(reply_body({}), "[]");
}

// The values probe where two number readers could part: negative zero, a 17-digit fraction, an
// integer beyond 64 bits and the smallest subnormal double.
TEST(ParseRequest, TheReadersOwnFormAndAnyOtherFormReadAlike) {
  // A member the reader never sends takes the general parser.
  for (const char* n : {"1", "-0", "2.5e-3", "1E2", "0.30000000000000004", "123456789012345678901234567890",
                        "4.9406564584124654e-324"}) {
    SCOPED_TRACE(n);
    const std::string places = std::string("[[") + n + "," + n + "," + n + "]]";
    const auto own = parse_request(R"({"places":)" + places + R"(,"Origine":0})");
    const auto other = parse_request(R"({"x":null,"places":)" + places + "}");
    ASSERT_TRUE(own.ok()) << own.error;
    ASSERT_TRUE(other.ok()) << other.error;
    EXPECT_EQ(own.candidates, other.candidates);
  }
}

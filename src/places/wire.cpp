/*
 * Converts between candidates or places and the JSON texts sent over the wire, in both directions.
 * parse_request refuses an oversized body, then tries CanonicalReader; when that gives up,
 * RequestReader reads the same body again from its start through nlohmann's event interface and
 * supplies the reason for a refusal. Both readers must accept the same values for a request, or
 * the result would depend on how the text is laid out. The two writers share append_number, so a
 * finite number survives the trip unchanged.
 */
#include "places/wire.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace elvan::places {

namespace {

// Without a precision, to_chars writes the shortest text that reads back as the same double,
// whatever the locale. That is at most 24 characters, so the buffer cannot run short and the error
// code needs no test.
void append_number(std::string& out, double v) {
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

std::string_view trim(std::string_view s) {
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Streams the request instead of building a document: a 1 MiB body of
// nested brackets would otherwise cost a deep tree before being refused.
class RequestReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit RequestReader(const RequestLimits& limits) : limits_(limits) {}

  std::vector<Candidate> candidates;
  // Holds the first reason met; empty as long as nothing was refused.
  std::string error;
  bool seen_places = false;

  // The 0 passed for values that are not numbers is never stored: inside a triple, scalar refuses
  // them before looking at it.
  bool null() override { return scalar(false, 0); }
  bool boolean(bool) override { return scalar(false, 0); }
  bool number_integer(number_integer_t v) override { return scalar(true, double(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(true, double(v)); }
  bool number_float(number_float_t v, const string_t&) override { return scalar(true, v); }
  bool string(string_t&) override { return scalar(false, 0); }
  // JSON text never produces this event, but the base class declares it pure virtual.
  bool binary(binary_t&) override { return scalar(false, 0); }

  bool start_object(std::size_t) override {
    if (depth_ == 0) return enter(Kind::top);
    // An object is refused both as the value of "places" and anywhere inside the list; under
    // another member it only counts towards the depth.
    if ((depth_ == 1 && current_key_places_) || in_places()) return fail("\"places\" doit être une liste de triplets");
    return enter(Kind::other);
  }
  bool end_object() override { return leave(); }
  bool key(string_t& k) override {
    // Keys of nested objects leave the flag alone, so in {"a":{"places":1}} the inner key is not
    // taken for the list.
    if (depth_ == 1) {
      current_key_places_ = (k == "places");
      // seen_places is set when the list opens, so a second "places" key is caught here, before
      // its value could add to the candidates.
      if (current_key_places_ && seen_places) return fail("\"places\" en double");
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return fail("un objet JSON est attendu");
    if (depth_ == 1 && current_key_places_) {
      seen_places = true;
      return enter(Kind::places);
    }
    if (depth_ == 2 && stack_[1] == Kind::places) {
      // Tested before the triple opens: with a limit of 10000, the 10001st opening bracket fails
      // and the vector never grows past the limit.
      if (candidates.size() >= limits_.max_places) return fail("trop de places");
      count_ = 0;
      return enter(Kind::triple);
    }
    // Reached for a bracket inside a triple, as in [[[1]]].
    if (in_places()) return fail("une place est une liste de trois nombres");
    return enter(Kind::other);
  }
  bool end_array() override {
    // depth_ still counts the array being closed, so a triple ends at depth 3. [1,2] arrives with
    // count_ 2 and is refused, which also keeps values left over from the previous triple out of
    // the result.
    if (depth_ == 3 && stack_[2] == Kind::triple) {
      if (count_ != 3) return fail("une place est une liste de trois nombres");
      candidates.push_back({values_[0], values_[1], values_[2]});
    }
    return leave();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (error.empty()) error = "JSON invalide";
    return false;
  }

 private:
  enum class Kind { top, places, triple, other };
  // Object, list and triple make exactly three levels. It is also the size of stack_, so the test
  // in enter keeps the write in bounds.
  static constexpr int kMaxDepth = 3;

  // Entries of stack_ at or above depth_ are left over from closed levels, so depth_ must be
  // tested before an entry is read.
  bool in_places() const { return depth_ >= 2 && stack_[1] == Kind::places; }
  // Returning false from a handler makes nlohmann stop parsing, so the text after the first
  // refusal is not examined.
  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  bool enter(Kind kind) {
    if (depth_ >= kMaxDepth) return fail("JSON trop imbriqué");
    stack_[depth_++] = kind;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  // Judges a plain value by where it stands: refused at the top, as "places" itself or directly in
  // the list, stored in a triple, and ignored elsewhere, as with "Origine":0.
  bool scalar(bool number, double v) {
    if (depth_ == 0) return fail("un objet JSON est attendu");
    if (depth_ == 1 && current_key_places_) return fail("\"places\" doit être une liste");
    if (depth_ == 2 && stack_[1] == Kind::places) return fail("une place est une liste de trois nombres");
    if (depth_ == 3 && stack_[2] == Kind::triple) {
      if (!number || !std::isfinite(v)) return fail("une place est une liste de trois nombres finis");
      // Stops a fourth number before it is written past the end of values_.
      if (count_ >= 3) return fail("une place est une liste de trois nombres");
      values_[count_++] = v;
    }
    return true;
  }

  // Held by reference, so the limits must outlive the reader.
  const RequestLimits& limits_;
  Kind stack_[kMaxDepth] = {};
  int depth_ = 0;
  bool current_key_places_ = false;
  int count_ = 0;
  double values_[3] = {};
};

// The requests that the reader sends, read without the general parser: a
// quarter of the server's time went to it (perf, places_load bench). Any
// other text, valid or not, goes to RequestReader, which alone gives reasons.
class CanonicalReader {
 public:
  // Keeps pointers into the text, which must outlive the reader. The text need not end in a null
  // character, since each read is preceded by a test against end_.
  explicit CanonicalReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Accepts "places" and an optional numeric "Origine", in either order and once each. nullopt
  // means only that the general reader must decide, even when there are too many places. The
  // position is not reset, so an object serves for one call.
  std::optional<std::vector<Candidate>> read(std::size_t max_places) {
    std::vector<Candidate> out;
    bool seen_places = false, seen_origine = false;
    space();
    if (!eat('{')) return std::nullopt;
    do {
      space();
      if (eat_word("\"places\"")) {
        if (seen_places || !colon() || !places(out, max_places)) return std::nullopt;
        seen_places = true;
      } else if (eat_word("\"Origine\"")) {
        double ignored = 0;
        if (seen_origine || !colon() || !number(ignored)) return std::nullopt;
        seen_origine = true;
      } else {
        return std::nullopt;
      }
      space();
    } while (eat(','));
    if (!eat('}')) return std::nullopt;
    space();
    if (p_ != end_ || !seen_places) return std::nullopt;
    return out;
  }

 private:
  void space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }
  bool eat(char ch) {
    if (p_ == end_ || *p_ != ch) return false;
    ++p_;
    return true;
  }
  bool eat_word(std::string_view w) {
    // The length is compared first so that the view never reaches past end_. The quotes belong to
    // the word, so a key written with escapes does not match and goes to the general reader.
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  bool colon() {
    space();
    if (!eat(':')) return false;
    space();
    return true;
  }
  bool digits() {
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    return p_ != start;
  }
  // JSON's number grammar, stricter than from_chars (no "inf", ".5", "01").
  bool number(double& v) {
    const char* start = p_;
    eat('-');
    // After a leading 0 no further digit is taken: "01" yields 0, and the caller then finds "1"
    // where it needs a comma or a bracket.
    if (eat('0')) {
    } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
      digits();
    } else {
      return false;
    }
    if (eat('.') && !digits()) return false;
    if (eat('e') || eat('E')) {
      if (!eat('+')) eat('-');
      if (!digits()) return false;
    }
    // The grammar has already fixed where the number ends; from_chars must consume exactly that
    // stretch. "1e999" is well formed but out of range, so it is refused here.
    auto r = std::from_chars(start, p_, v);
    return r.ec == std::errc() && r.ptr == p_ && std::isfinite(v);
  }
  bool places(std::vector<Candidate>& out, std::size_t max_places) {
    if (!eat('[')) return false;
    space();
    // An empty list is valid and gives no candidates.
    if (eat(']')) return true;
    // A comma always calls for another triple, so "[[1,2,3],]" fails at the closing bracket.
    do {
      space();
      Candidate k;
      if (out.size() >= max_places || !eat('[')) return false;
      space();
      if (!number(k.x)) return false;
      space();
      if (!eat(',')) return false;
      space();
      if (!number(k.y)) return false;
      space();
      if (!eat(',')) return false;
      space();
      if (!number(k.c)) return false;
      space();
      if (!eat(']')) return false;
      out.push_back(k);
      space();
    } while (eat(','));
    return eat(']');
  }

  const char* p_;
  const char* end_;
};

}  // namespace

// One candidate (1, 2, 0.5) gives {"places":[[1,2,0.5]],"Origine":0}, a form that CanonicalReader
// accepts. Skipped candidates leave no gap, so positions in the text may differ from those in the
// span.
std::string request_body(std::span<const Candidate> candidates) {
  std::string out = "{\"places\":[";
  // The comma depends on what was written, not on the index, because the first candidate may be
  // skipped.
  bool first = true;
  for (const Candidate& k : candidates) {
    if (!std::isfinite(k.x) || !std::isfinite(k.y) || !std::isfinite(k.c)) continue;
    if (!first) out += ',';
    first = false;
    out += '[';
    append_number(out, k.x);
    out += ',';
    append_number(out, k.y);
    out += ',';
    append_number(out, k.c);
    out += ']';
  }
  out += "],\"Origine\":0}";
  return out;
}

ParsedRequest parse_request(std::string_view body, const RequestLimits& limits) {
  if (body.size() > limits.max_bytes) return {{}, "requête trop grande"};
  if (auto fast = CanonicalReader(body).read(limits.max_places)) return {std::move(*fast), {}};
  RequestReader reader(limits);
  const bool parsed = nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json,
                                                /*strict=*/true);
  // The error must not stay empty here, since ok() would take that for success.
  if (!parsed) return {{}, reader.error.empty() ? "JSON invalide" : reader.error};
  if (!reader.seen_places) return {{}, "\"places\" manquant"};
  return {std::move(reader.candidates), {}};
}

// The list is flat: two places become [x,y,s,x,y,s], and none become [].
std::string reply_body(std::span<const Place> places) {
  std::string out = "[";
  bool first = true;
  for (const Place& p : places) {
    // Shortest round-trip text: the reader reads back the very numbers.
    for (double v : {p.x, p.y, p.s}) {
      if (!first) out += ',';
      first = false;
      append_number(out, v);
    }
  }
  out += ']';
  return out;
}

std::optional<std::vector<Place>> parse_reply(std::string_view body) {
  body = trim(body);
  if (body.size() < 2 || body.front() != '[' || body.back() != ']') return std::nullopt;
  // Dropping every bracket makes [[1,2,3],[4,5,6]] and [1,2,3,4,5,6] read alike.
  std::string flat;
  for (char ch : body)
    if (ch != '[' && ch != ']') flat += ch;
  // Must come before the loop, which would refuse the empty piece; "[]" is a valid reply without
  // places.
  if (trim(flat).empty()) return std::vector<Place>{};

  std::vector<double> numbers;
  std::string_view rest = flat;
  while (true) {
    const std::size_t comma = rest.find(',');
    std::string_view piece = trim(rest.substr(0, comma));
    double v = 0;
    auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // The whole piece has to be one number: "1 2" leaves text over and "1,,2" has an empty piece,
    // and either refuses the entire reply.
    if (piece.empty() || r.ec != std::errc() || r.ptr != piece.data() + piece.size() || !std::isfinite(v))
      return std::nullopt;
    numbers.push_back(v);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::vector<Place> places;
  // Seven numbers give two places, and the seventh is dropped.
  for (std::size_t i = 0; i + 2 < numbers.size(); i += 3)
    places.push_back({numbers[i], numbers[i + 1], numbers[i + 2]});
  return places;
}

}  // namespace elvan::places

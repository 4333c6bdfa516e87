#pragma once
// The texts exchanged with the place service: the JSON request
// {"places": [[x, y, c], ...], "Origine": 0} and the reply, a bracketed
// list of numbers read three by three.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "places/places.h"

namespace elvan::places {

inline constexpr std::string_view kEndpointPath = "/Post_4_2.php";
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/91.0.4472.124 Safari/537.36";

// Members in the order the service expects; candidates that are not finite
// numbers cannot be written in JSON and are left out.
std::string request_body(std::span<const Candidate> candidates);

struct RequestLimits {
  std::size_t max_bytes = std::size_t{1} << 20;
  std::size_t max_places = 10000;
};

// A request as the server reads it: either the candidates or a short reason.
struct ParsedRequest {
  std::vector<Candidate> candidates;
  std::string error;  // empty when the request is valid
  bool ok() const { return error.empty(); }
};

// Accepts a JSON object whose "places" is an array of arrays of three finite
// numbers; other members may be present but are not nested deeper than the
// places themselves.
ParsedRequest parse_request(std::string_view body, const RequestLimits& limits = {});

std::string reply_body(std::span<const Place> places);

// nullopt for anything but a bracketed, comma-separated list of numbers (or
// "[]"); a last incomplete triple is ignored.
std::optional<std::vector<Place>> parse_reply(std::string_view body);

}  // namespace elvan::places

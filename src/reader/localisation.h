#pragma once
// Answer-row localisation: five shifted passes of the localisation network
// over the right half of the sheet give candidate places and a probability
// map; the place service merges the candidates into rows, the map must
// support each of them, and box recentring refines what is left.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <opencv2/core.hpp>

#include "places/places.h"
#include "reader/network.h"
#include "run/run_state.h"

namespace elvan::reader {

inline constexpr int kStripLeft = 240;
inline constexpr int kStripWidth = 240;
inline constexpr int kLocPasses = 5;

// Candidates in cell units of the strip, places in sheet pixels with their
// score: the place service's own types.
using Candidate = places::Candidate;
using Place = places::Place;

// Sends the candidates and gives the rows the service replied (an empty list
// for "[]"), or nullopt when the request failed in any way (no connection,
// time-out, proxy) or the reply was not a list of numbers.
using PlaceService =
    std::function<std::optional<std::vector<Place>>(const std::vector<Candidate>&)>;

// 640 rows x 240 columns of CV_64F, one value per strip pixel.
using ProbabilityMap = cv::Mat;

// Pass image i (0 to 4) of the strip (CV_8UC1, 640 x 240).
cv::Mat localisation_pass(const cv::Mat& strip, int pass);

// Offsets added to the network's positions of pass i.
struct PassOffset {
  double ox;
  double oy;
};
PassOffset pass_offset(int pass);

// Adds c to the map window of a candidate at (x, y) in cell units; a window
// starting above or left of the map adds nothing, one crossing the bottom or
// right edge is cut.
void add_to_map(ProbabilityMap& map, double x, double y, double c);

struct Localisation {
  std::vector<Candidate> candidates;  // pass 0 first, within a pass by cell
  ProbabilityMap map;                 // already divided by 5
};

// The five passes over the normalised sheet.
Localisation localise(const cv::Mat& sheet, Network& network, double confidence);

// The candidates of one pass's output (828 values) with the pass offsets,
// and their additions to the map.
void read_pass_output(std::span<const float> output, int pass, double confidence,
                      Localisation& into);

// Mean of the map over the sheet window of a place; nullopt when the window
// starts above or left of the strip or nothing of it is left.
std::optional<double> map_support(const ProbabilityMap& map, double x, double y);

// The places whose map support is above 0.95, in the reply's order.
std::vector<Place> supported_places(std::span<const Place> places, const ProbabilityMap& map);

// Box recentring of one accepted place; nullopt when it is dropped.
std::optional<run::Centre> recentre(const cv::Mat& sheet, const Place& place);
// The choice among the window's contours: largest area (first on ties), the
// weak-place width and height test, the area test, the centroid and the x clamp.
std::optional<run::Centre> centre_from_contours(const std::vector<std::vector<cv::Point>>& contours,
                                                bool weak, int xi, int yi);
// The recentred centre, or the place itself (its whole pixels, x clamped as
// above) when the centroid lies more than 5 px from it in x or y.
run::Centre refined_or_place(const run::Centre& recentred, int xi, int yi);
std::vector<run::Centre> recentre_all(const cv::Mat& sheet, std::span<const Place> places);

// The centres without recentring: the places themselves, score kept.
std::vector<run::Centre> centres_of(std::span<const Place> places);

}  // namespace elvan::reader

#pragma once
// The place service: turns the localisation network's candidates into one
// place per answer row. The same algorithm runs in the server elvan-places
// and, when an installation names no service, inside the reader.
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace elvan::places {

// A candidate of the localisation network, in cell units of the answer strip
// (x counts 20-pixel columns, y 30-pixel rows), with its confidence.
struct Candidate {
  double x = 0;
  double y = 0;
  double c = 0;
  friend bool operator==(const Candidate&, const Candidate&) = default;
};

// One answer row: its centre in pixels of the 480 x 640 sheet, and a score
// that box recentring sorts into strong (0.65 < s < 2), weak (0.5 < s <= 0.65)
// and dropped (s <= 0.5).
struct Place {
  double x = 0;
  double y = 0;
  double s = 0;
  friend bool operator==(const Place&, const Place&) = default;
};

inline constexpr int kPasses = 5;

// Candidates of different passes that stand for one row lie within these
// distances (sheet pixels) of the row's running centre. The passes of one
// row agree within a few pixels; rows one grid row (30 px) apart stay apart.
struct MergeOptions {
  double row_tolerance = 12.0;
  double column_tolerance = 40.0;
};

// A strip position in cell units as a sheet pixel.
inline double sheet_x(double cell_x) { return 240.0 + 20.0 * cell_x; }
inline double sheet_y(double cell_y) { return 30.0 * cell_y; }

// The rows found among the candidates (the five passes, in request order),
// from top to bottom; empty when no row is seen by two passes or more.
std::vector<Place> consolidate(std::span<const Candidate> candidates,
                               const MergeOptions& options = {});

// The score of a row seen by `passes` passes with mean confidence `mean_c`.
double row_score(int passes, double mean_c);

// The warning the reader shows when the service cannot be used.
inline constexpr std::string_view kWarningTitle = "Attention !";
inline constexpr std::string_view kWarningText =
    "Le serveur est chargé, veuillez vous reconnecter dans quelques minutes";

}  // namespace elvan::places

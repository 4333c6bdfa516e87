/*
 * Writes the five video settings as text and reads them back with strict checks. settings_text and
 * parse_settings share one fixed order of values, which is all that tells the numbers apart;
 * save_settings and load_settings add the file access and the messages for the user. Loading gives
 * either a complete set of settings or none, with a message.
 */
#include "video/settings_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "common/atomic_file.h"

namespace elvan::video {

std::string settings_text(const VideoSettings& s) {
  std::string out;
  // The order must stay that of `ranges` and of the fields in VideoSettings. A value of 120 is
  // written as 1.200000000000000000e+02.
  for (int v : {s.source, s.crop_top, s.crop_bottom, s.k1, s.k2}) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.18e\n", static_cast<double>(v));
    out += buf;
  }
  return out;
}

std::optional<VideoSettings> parse_settings(std::string_view text, std::string& why) {
  std::vector<double> numbers;
  // strtod needs a terminating null, which a string_view does not promise.
  const std::string s(text);
  const char* p = s.c_str();
  const char* end = p + s.size();
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (true) {
    while (p < end && space(*p)) ++p;
    if (p >= end) break;
    // Plain decimal notation only: "inf", "nan" and hexadecimal are damage.
    const char c = *p;
    // This tests only the first character; "-inf" or "0x10" gets through and is refused after
    // strtod.
    if (!(c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))) {
      why = "il contient autre chose que des nombres";
      return std::nullopt;
    }
    char* stop = nullptr;
    // strtod sets errno on overflow or underflow but does not clear it, so an old ERANGE would
    // condemn a good number.
    errno = 0;
    const double v = std::strtod(p, &stop);
    // The number must end at a space or at the end of the text: "12abc" is refused whole rather
    // than read as 12.
    if (stop == p || errno == ERANGE || !std::isfinite(v) || (stop < end && !space(*stop)) ||
        std::string_view(p, static_cast<size_t>(stop - p)).find_first_of("xX") != std::string_view::npos) {
      why = "il contient autre chose que des nombres";
      return std::nullopt;
    }
    numbers.push_back(v);
    p = stop;
  }
  // Line breaks count as any other space, so only the number of values matters; an empty file is
  // reported as holding 0.
  if (numbers.size() != 5) {
    why = "il contient " + std::to_string(numbers.size()) + " nombre(s) au lieu de 5";
    return std::nullopt;
  }
  struct Range {
    int lo, hi;
    const char* name;
  };
  const Range ranges[] = {{-1, 999, "la source"},
                          {0, 199, "le rognage haut"},
                          {0, 199, "le rognage bas"},
                          {-10, 10, "la distorsion x10"},
                          {-10, 10, "la distorsion x1"}};
  int values[5];
  for (int i = 0; i < 5; ++i) {
    const double v = numbers[static_cast<size_t>(i)];
    // Checked while still a double, because converting an out-of-range double to int is undefined.
    // A crop of 40.5 or 200 is refused, 1.2e+02 passes as 120.
    if (v != std::floor(v) || v < ranges[i].lo || v > ranges[i].hi) {
      why = std::string("la valeur de ") + ranges[i].name + " n'est pas un nombre entier de " +
            std::to_string(ranges[i].lo) + " à " + std::to_string(ranges[i].hi);
      return std::nullopt;
    }
    values[i] = static_cast<int>(v);
  }
  return VideoSettings{values[0], values[1], values[2], values[3], values[4]};
}

common::Status save_settings(const std::filesystem::path& file, const VideoSettings& s) {
  const auto st = common::write_file_atomically(file, settings_text(s));
  if (!st) return common::Status::failure("Les réglages vidéo n'ont pas pu être sauvegardés :\n" + st.message);
  return st;
}

// `missing` is set only when no file is found; an unreadable or damaged file gives just a message,
// and `settings` stays empty in all three cases.
LoadedSettings load_settings(const std::filesystem::path& file) {
  LoadedSettings out;
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    out.missing = true;
    out.message = "Aucun réglage vidéo n'a été sauvegardé (le fichier « Paramètres_sauvegarde.txt » est absent).\n"
                  "Réglez la vidéo puis cliquez sur « Sauver réglages ».";
    return out;
  }
  const auto text = common::read_file(file);
  if (!text) {
    out.message = "Le fichier « Paramètres_sauvegarde.txt » ne peut pas être lu : les réglages ne changent pas.";
    return out;
  }
  std::string why;
  // `why` is filled only on failure, which is the one case where it is used below.
  out.settings = parse_settings(*text, why);
  if (!out.settings)
    out.message = "Le fichier « Paramètres_sauvegarde.txt » est abîmé (" + why +
                  ") : aucun réglage n'a été chargé.\nRéglez la vidéo puis cliquez sur « Sauver réglages ».";
  return out;
}

}  // namespace elvan::video

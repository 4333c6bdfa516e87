#pragma once
// "Paramètres_sauvegarde.txt": five numbers, one a line, in exponent notation
// with 18 decimals: source, crop top, crop bottom, "Distortion x10",
// "Distortion x1". A file that does not hold exactly five such numbers in
// their ranges is refused whole: half a setting would leave the camera
// between two adjustments.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "video/frame.h"

namespace elvan::video {

std::string settings_text(const VideoSettings& s);

// nullopt with the reason in `why` when the text is damaged or partial.
std::optional<VideoSettings> parse_settings(std::string_view text, std::string& why);

common::Status save_settings(const std::filesystem::path& file, const VideoSettings& s);

struct LoadedSettings {
  std::optional<VideoSettings> settings;
  bool missing = false;     // no file: nothing was ever saved
  std::string message;      // French, for the "Erreur" box, when not loaded
};
LoadedSettings load_settings(const std::filesystem::path& file);

}  // namespace elvan::video

#pragma once
// Everything the program reads or writes lives in its working folder; these
// are the relative names, with "/" as separator.
#include <array>
#include <filesystem>
#include <string_view>

namespace elvan::common {

namespace paths {
inline constexpr std::string_view kRessources = "Ressources";
inline constexpr std::string_view kClasses = "Classes";
inline constexpr std::string_view kBilans = "Bilans";
inline constexpr std::string_view kBaremes = "Baremes";
inline constexpr std::string_view kResultats = "Résultats";
inline constexpr std::string_view kCopiesEleves = "Résultats/Classes_copies_eleves";
inline constexpr std::string_view kPrompts = "Prompts";
inline constexpr std::string_view kQcm = "QCM";
inline constexpr std::string_view kImagesQcm = "Images_QCM";
inline constexpr std::string_view kImagesCorrections = "Images_QCM_Corrections";
inline constexpr std::string_view kImagesCorrectionsVide = "Images_QCM_Corrections_vide";
inline constexpr std::string_view kProxyFile = "Proxy_IP.csv";
inline constexpr std::string_view kVideoSettingsFile = "Paramètres_sauvegarde.txt";
inline constexpr std::string_view kCompetencyFile = "criteres.csv";
inline constexpr std::string_view kManual = "Manuel.pdf";

inline constexpr std::array<std::string_view, 6> kModelFiles = {
    "model_localisation.tflite", "model_Entete_place.tflite", "model_ID_2.tflite",
    "model_ABO.tflite",          "model_8_rep_double.tflite", "model_type_rep_2.tflite"};

// The data folders an installation provides (created when missing, never emptied).
inline constexpr std::array<std::string_view, 9> kDataFolders = {
    kClasses, kBilans, kBaremes, kResultats, kPrompts, kQcm,
    kImagesQcm, kImagesCorrections, kImagesCorrectionsVide};
}  // namespace paths

// The working folder of one installation; passed to whoever needs a path, so
// that tests can point it at a temporary folder.
class WorkingFolder {
 public:
  WorkingFolder() : root_(std::filesystem::current_path()) {}
  explicit WorkingFolder(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path path(std::string_view relative) const {
    return root_ / std::filesystem::path(std::u8string(relative.begin(), relative.end()));
  }
  std::filesystem::path resource(std::string_view name) const {
    return path(paths::kRessources) / std::filesystem::path(std::u8string(name.begin(), name.end()));
  }
  // Creates the data folders that are missing; existing ones are left alone.
  bool ensure_data_folders() const;

 private:
  std::filesystem::path root_;
};

}  // namespace elvan::common

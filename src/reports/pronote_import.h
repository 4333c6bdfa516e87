#pragma once
// Marks from a Pronote CSV export into the mark cells of the manual
// evaluation grid: one line per student in class-list order, the name in
// field 1, field 2 ignored, then one mark per criterion column. The grid's
// cells are the only thing changed; the teacher saves as usual afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/manual_evaluation.h"

namespace elvan::reports {

namespace pronote_text {
inline constexpr std::string_view kNoColumn = "Il faut ajouter autant de critères que de notes à ajouter.";
inline constexpr std::string_view kNames = "La liste de noms du fichier csv est différente de celle de la classe.";
inline constexpr std::string_view kFieldCount = "Le nombre d'entrées par élève du fichier csv ne correspons pas.";
inline constexpr std::string_view kAboveMaximum = "La note dépasse la note maximum.";
inline constexpr std::string_view kUtf16 =
    "Ce fichier csv est enregistré en Unicode UTF-16 : enregistrez-le en UTF-8 ou en Windows-1252 (CSV avec « ; ») "
    "pour l'importer.";
inline constexpr std::string_view kNoDelimiter =
    "Les colonnes de ce fichier csv ne sont séparées ni par « ; » ni par « , ».";
inline constexpr std::string_view kCommaAmbiguous =
    "Les colonnes de ce fichier csv sont séparées par « , » mais ses lignes n'en ont pas toutes le même nombre : "
    "une note à virgule décimale sans guillemets ne peut pas être lue sûrement. Enregistrez le fichier avec « ; » "
    "comme séparateur pour l'importer.";
inline constexpr std::string_view kTooLarge =
    "Ce fichier est bien trop grand pour être un export de notes : choisissez le fichier csv exporté de Pronote.";
inline constexpr std::string_view kEmpty = "Ce fichier csv ne contient aucune ligne.";
inline constexpr std::string_view kNotImportedTitle =
    "Ces notes ne sont pas des nombres (absence, dispense, non noté...) : leur case reste vide.";
}  // namespace pronote_text

// An export of one class is a few kilobytes; a larger file is some other file chosen by mistake.
inline constexpr std::uintmax_t kMaxExportBytes = 8u << 20;

// Before the file is chosen: a column to fill and header cells that read as
// numbers ("Le critère de l'entrée 0 ..." counts columns from 0).
std::string import_precheck(const ManualGrid& grid);

// The export's text as UTF-8: a UTF-8 byte-order mark is dropped, valid
// UTF-8 is kept, anything else is read as Windows-1252. nullopt for UTF-16.
std::optional<std::string> decode_export(std::string_view bytes);
// ";" unless the first line holds no ";" but a "," outside quotes; 0 when it holds neither.
char export_delimiter(std::string_view text);

struct PronoteImport {
  std::string warning;                    // the stop; empty when every line went in
  std::string detail;                     // where the stop happened, for the teacher to find it
  std::vector<std::string> not_imported;  // "DUPONT Jean, critère 2 : Abs"
  size_t students_filled = 0;
};
// Fills grid's mark cells from the export's bytes.
PronoteImport integre_pronote(ManualGrid& grid, std::string_view bytes);

}  // namespace elvan::reports

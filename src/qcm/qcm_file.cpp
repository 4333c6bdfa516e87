/*
 * Edits the answers of a question and turns a whole QCM into JSON text and back. An answer is
 * identified by its text in three lists, the printed answers, the right ones and the points, so
 * record_answer and record_row change them together. Saving goes through qcm_to_json and an atomic
 * write. Loading reads the text and passes it to qcm_from_json, where the exceptions thrown for a
 * bad question become a message with its number.
 */
#include "qcm/qcm_file.h"

#include <algorithm>
#include <stdexcept>

#include "classes/competency_file.h"
#include "common/atomic_file.h"

namespace elvan::qcm {

using json = nlohmann::ordered_json;

namespace {

// Only the ends are trimmed: " a b\n" gives "a b", and text made of blanks alone gives an empty
// string.
std::string strip_blanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

// Whole numbers and decimals are written as different JSON kinds, so that json_number gets back
// the same one: 2 stays 2 and 1.5 stays 1.5.
json number_json(const Number& n) {
  if (n.is_whole()) return json(std::get<long long>(n.value));
  return json(std::get<double>(n.value));
}

// A number written as a string, such as "2", is refused. The text in what ends up in brackets in
// the message shown for the question.
Number json_number(const json& j, const char* what) {
  if (j.is_number_integer()) return Number(j.get<long long>());
  if (j.is_number_float()) return Number(j.get<double>());
  throw std::runtime_error(what);
}

std::vector<std::string> text_list(const json& j, const char* what) {
  if (!j.is_array()) throw std::runtime_error(what);
  std::vector<std::string> out;
  for (const auto& e : j) {
    if (!e.is_string()) throw std::runtime_error(what);
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

bool Question::is_right(const std::string& answer) const {
  return std::find(bonnes.begin(), bonnes.end(), answer) != bonnes.end();
}

// No entry differs from an entry of 0 points; the caller chooses what an absent one is worth.
std::optional<Number> Question::points_of(const std::string& answer) const {
  for (const auto& [text, points] : points_reponse)
    if (text == answer) return points;
  return std::nullopt;
}

// Afterwards the text stands once in reponses, and it has points only if it is right. Recording
// "Paris" as right for 2 points and then as wrong keeps it among the answers but takes it out of
// bonnes and points_reponse. Blank text changes nothing.
void Question::record_answer(const std::string& typed, bool right, const Number& points) {
  const std::string text = strip_blanks(typed);
  if (text.empty()) return;
  if (std::find(reponses.begin(), reponses.end(), text) == reponses.end()) reponses.push_back(text);
  auto entry = std::find_if(points_reponse.begin(), points_reponse.end(),
                            [&](const auto& p) { return p.first == text; });
  if (right) {
    if (!is_right(text)) bonnes.push_back(text);
    if (entry != points_reponse.end())
      entry->second = points;
    else
      points_reponse.emplace_back(text, points);
  } else {
    bonnes.erase(std::remove(bonnes.begin(), bonnes.end(), text), bonnes.end());
    if (entry != points_reponse.end()) points_reponse.erase(entry);
  }
}

// Returns true when the answers no longer line up with the row that was typed in, so that the
// caller can show them again. A row beyond the end adds an answer.
bool Question::record_row(size_t row, const std::string& typed, bool right, const Number& points) {
  const std::string text = strip_blanks(typed);
  if (row < reponses.size() && reponses[row] != text) {
    const std::string old = reponses[row];
    // The right mark and the points are tied to the old text. Left in place, they would belong to
    // an answer that is no longer in the list.
    bonnes.erase(std::remove(bonnes.begin(), bonnes.end(), old), bonnes.end());
    points_reponse.erase(std::remove_if(points_reponse.begin(), points_reponse.end(),
                                        [&](const auto& p) { return p.first == old; }),
                         points_reponse.end());
    const bool elsewhere = std::find(reponses.begin(), reponses.end(), text) != reponses.end();
    // An emptied row disappears, and a text already present in another row is merged into it. With
    // {"a", "b"}, typing "a" in row 1 removes "b" and updates "a".
    if (text.empty() || elsewhere) {
      reponses.erase(reponses.begin() + static_cast<std::ptrdiff_t>(row));
      record_answer(text, right, points);
      return true;
    }
    reponses[row] = text;
  }
  // Counted after the replacement above, so a retyped row is found again and adds nothing. With
  // two answers, a new text in row 2 lands at index 2 and gives false; typed in row 5 it also
  // lands at 2 and gives true.
  const size_t before = reponses.size();
  record_answer(text, right, points);
  // A row typed below empty ones: its answer goes where the printed order puts it.
  return reponses.size() > before && row != before;
}

// Each key is written even without a value, with null for an absent image or competence. The
// ordered JSON type keeps the keys in this order in the file.
json question_to_json(const Question& q) {
  json j = json::object();
  j["enonce"] = q.enonce;
  j["image"] = q.image ? json(*q.image) : json(nullptr);
  j["ouverte"] = q.ouverte;
  j["points_total"] = number_json(q.points_total);
  j["reponses"] = q.reponses;
  j["bonnes"] = q.bonnes;
  json points = json::object();
  for (const auto& [text, n] : q.points_reponse) points[text] = number_json(n);
  j["points_reponse"] = points;
  j["competence"] = q.competence ? json(*q.competence) : json(nullptr);
  return j;
}

// A missing key leaves the member as Question initialises it, while a key of the wrong kind
// throws. The messages give just the key, as qcm_from_json puts the question number in front.
Question question_from_json(const json& j) {
  if (!j.is_object()) throw std::runtime_error("la question n'est pas un objet");
  Question q;
  if (auto it = j.find("enonce"); it != j.end()) {
    if (!it->is_string()) throw std::runtime_error("« enonce »");
    q.enonce = it->get<std::string>();
  }
  if (auto it = j.find("image"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) throw std::runtime_error("« image »");
    // An empty path counts as no image, the same as null.
    if (!it->get<std::string>().empty()) q.image = it->get<std::string>();
  }
  if (auto it = j.find("ouverte"); it != j.end()) {
    if (!it->is_boolean()) throw std::runtime_error("« ouverte »");
    q.ouverte = it->get<bool>();
  }
  if (auto it = j.find("points_total"); it != j.end()) q.points_total = json_number(*it, "« points_total »");
  if (auto it = j.find("reponses"); it != j.end()) q.reponses = text_list(*it, "« reponses »");
  if (auto it = j.find("bonnes"); it != j.end()) q.bonnes = text_list(*it, "« bonnes »");
  if (auto it = j.find("points_reponse"); it != j.end()) {
    if (!it->is_object()) throw std::runtime_error("« points_reponse »");
    for (const auto& [text, n] : it->items()) q.points_reponse.emplace_back(text, json_number(n, "« points_reponse »"));
  }
  // A file without this key must give no competence, whatever value a new Question starts with.
  q.competence = std::nullopt;
  if (auto it = j.find("competence"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<long long>() < 0) throw std::runtime_error("« competence »");
    q.competence = it->get<long long>();
  }
  return q;
}

std::string qcm_to_json(const QcmFile& file) {
  json j = json::object();
  // The number of questions is derived from the list for the file only; qcm_from_json does not
  // read it back.
  j["meta"] = json{{"titre", file.titre},
                   {"bareme", file.bareme},
                   {"nombre_questions", static_cast<long long>(file.questions.size())}};
  j["criteres"] = file.criteres;
  json qs = json::array();
  for (const auto& q : file.questions) qs.push_back(question_to_json(q));
  j["questions"] = qs;
  return j.dump(4, ' ', false, json::error_handler_t::replace) + "\n";
}

// Gives either a file or a message, the other being empty. "meta" and "questions" are required,
// while a missing title, barème or list of competencies keeps its default.
QcmLoad qcm_from_json(const std::string& text) {
  const std::string head = "Ce fichier n'est pas un QCM lisible : ";
  json j;
  try {
    j = json::parse(text);
  } catch (const std::exception&) {
    return {std::nullopt, head + "ce n'est pas un fichier QCM (contenu illisible)."};
  }
  if (!j.is_object()) return {std::nullopt, head + "ce n'est pas un fichier QCM."};
  QcmFile f;
  const auto meta = j.find("meta");
  if (meta == j.end() || !meta->is_object()) return {std::nullopt, head + "la partie « meta » manque ou est illisible."};
  if (auto it = meta->find("titre"); it != meta->end()) {
    if (!it->is_string()) return {std::nullopt, head + "le titre (« meta », « titre ») est illisible."};
    f.titre = it->get<std::string>();
  }
  if (auto it = meta->find("bareme"); it != meta->end()) {
    if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 4)
      return {std::nullopt, head + "le type de barème (« meta », « bareme ») doit être un nombre de 0 à 4."};
    f.bareme = it->get<int>();
  }
  if (auto it = j.find("criteres"); it != j.end()) {
    try {
      // The reason passed is empty because the message below replaces it.
      f.criteres = text_list(*it, "");
    } catch (const std::exception&) {
      return {std::nullopt, head + "la liste des compétences (« criteres ») est illisible."};
    }
  }
  const auto qs = j.find("questions");
  if (qs == j.end() || !qs->is_array())
    return {std::nullopt, head + "la partie « questions » manque ou est illisible."};
  // The first unreadable question refuses the whole file, so a QCM is not opened with questions
  // left out. The number shown counts from 1.
  for (size_t n = 0; n < qs->size(); ++n) {
    try {
      f.questions.push_back(question_from_json((*qs)[n]));
    } catch (const std::exception& e) {
      return {std::nullopt, head + "la question " + std::to_string(n + 1) + " est illisible (" + e.what() + ")."};
    }
  }
  return {std::move(f), {}};
}

common::Status save_qcm_file(const std::filesystem::path& path, const QcmFile& file) {
  auto st = common::write_file_atomically(path, qcm_to_json(file));
  if (!st) return common::Status::failure("Le QCM n'a pas pu être sauvegardé : " + st.message);
  return st;
}

QcmLoad load_qcm_file(const std::filesystem::path& path) {
  const auto text = common::read_file(path);
  if (!text) return {std::nullopt, "Le fichier QCM n'a pas pu être ouvert."};
  return qcm_from_json(*text);
}

std::vector<std::string> editor_competencies(const std::filesystem::path& competency_file) {
  // The empty first entry puts the first competency read at index 1 and leaves index 0 for none.
  std::vector<std::string> list{""};
  for (const auto& c : classes::read_competencies(competency_file, true)) list.push_back(c.name);
  return list;
}

}  // namespace elvan::qcm

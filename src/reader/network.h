#pragma once
// The six recognition networks behind one small interface, so that every
// stage can be driven by scripted outputs in tests and by the model files in
// the program.
#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/working_folder.h"

namespace elvan::reader {

// A network reading one grey patch (rows x cols floats 0..255, row-major).
class Network {
 public:
  virtual ~Network() = default;
  virtual int rows() const = 0;
  virtual int cols() const = 0;
  // The output for one input of rows() * cols() values; valid until the next run.
  virtual std::span<const float> run(std::span<const float> input) = 0;
  // The outputs for count inputs laid end to end, each exactly what run()
  // gives for that input alone; one invocation where the network can batch.
  virtual std::vector<std::vector<float>> run_batch(std::span<const float> inputs, std::size_t count);
};

// What each network must take and give, in the order of the model files.
struct NetworkContract {
  std::string_view file;
  int rows;
  int cols;
  int min_outputs;
  int max_outputs;
};
inline constexpr std::array<NetworkContract, 6> kContracts = {{
    {"model_localisation.tflite", 640, 240, 828, 828},
    {"model_Entete_place.tflite", 250, 480, 624, 624},
    {"model_ID_2.tflite", 60, 220, 1, 100},
    {"model_ABO.tflite", 60, 110, 3, 3},
    {"model_8_rep_double.tflite", 45, 150, 8, 8},
    {"model_type_rep_2.tflite", 45, 150, 2, 2},
}};

struct Networks {
  std::unique_ptr<Network> localisation;  // answer strip -> 276 (dx, dy, c)
  std::unique_ptr<Network> entete;        // top band -> 208 (dx, dy, c)
  std::unique_ptr<Network> id;            // header zone -> one score per student code
  std::unique_ptr<Network> abo;           // subject mark -> A, B, neither
  std::unique_ptr<Network> ticks;         // answer row -> 8 likelihoods
  std::unique_ptr<Network> type;          // answer row -> student row, open question
};

// A message box: title and French text.
struct Message {
  std::string title;
  std::string text;
  friend bool operator==(const Message&, const Message&) = default;
};

// Loads the six model files of the working folder and checks their shapes;
// the first file that is missing, unreadable or of the wrong shape gives the
// "Erreur" message naming it.
std::variant<Networks, Message> load_networks(const common::WorkingFolder& folder);

// Index of the largest score, ties to the lowest index.
int argmax(std::span<const float> scores);

}  // namespace elvan::reader

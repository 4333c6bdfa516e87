#include "reader/network.h"

#include <algorithm>
#include <utility>

#include "inference/model.h"

namespace elvan::reader {
namespace {

// Inputs per invocation. Measured on one core (convolutions on oneDNN, the
// rest on Debian's XNNPACK): a batch costs more per input than one input
// alone, 1.6 times for the localisation and answer-row networks (the
// activations of several inputs no longer fit the caches), so the batches are
// cut to single inputs until the kernels gain from more.
constexpr std::size_t kMostPerInvocation = 1;

class ModelNetwork final : public Network {
 public:
  ModelNetwork(inference::Model model, int rows, int cols)
      : model_(std::move(model)), rows_(rows), cols_(cols) {}
  int rows() const override { return rows_; }
  int cols() const override { return cols_; }
  std::span<const float> run(std::span<const float> input) override {
    // Shapes were checked at load; a runtime refusal leaves no output, which
    // the stages read as zeros.
    if (!model_.set_batch(1) || !model_.set_input(input) || !model_.invoke()) return {};
    return model_.output();
  }
  std::vector<std::vector<float>> run_batch(std::span<const float> inputs, std::size_t count) override {
    const std::size_t in = static_cast<std::size_t>(rows_) * cols_;
    std::vector<std::vector<float>> out;
    out.reserve(count);
    for (std::size_t first = 0, n = 0; first < count; first += n) {
      n = std::min(kMostPerInvocation, count - first);
      const auto chunk = inputs.subspan(first * in, n * in);
      if (!model_.set_batch(n) || !model_.set_input(chunk, model_.input_shape()) || !model_.invoke()) {
        // A batch refused (memory) still gives what one by one gives.
        for (std::size_t i = 0; i < n; ++i) {
          const auto one = run(chunk.subspan(i * in, in));
          out.emplace_back(one.begin(), one.end());
        }
        continue;
      }
      const auto all = model_.output();
      const std::size_t each = all.size() / n;
      for (std::size_t i = 0; i < n; ++i) out.emplace_back(all.begin() + i * each, all.begin() + (i + 1) * each);
    }
    return out;
  }

 private:
  inference::Model model_;
  int rows_;
  int cols_;
};

Message model_error(std::string_view file, std::string_view why) {
  return {"Erreur", "Le fichier de modèle " + std::string(file) + " " + std::string(why) +
                        ".\nLa page n'a pas été lue."};
}

}  // namespace

std::vector<std::vector<float>> Network::run_batch(std::span<const float> inputs, std::size_t count) {
  const std::size_t in = static_cast<std::size_t>(rows()) * cols();
  std::vector<std::vector<float>> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto one = run(inputs.subspan(i * in, in));
    out.emplace_back(one.begin(), one.end());
  }
  return out;
}

int argmax(std::span<const float> scores) {
  int best = 0;
  for (size_t i = 1; i < scores.size(); ++i)
    if (scores[i] > scores[best]) best = static_cast<int>(i);
  return best;
}

std::variant<Networks, Message> load_networks(const common::WorkingFolder& folder) {
  std::array<std::unique_ptr<Network>, 6> nets;
  for (size_t i = 0; i < kContracts.size(); ++i) {
    const NetworkContract& c = kContracts[i];
    auto model = inference::Model::load(folder.path(c.file));
    if (!model) {
      if (model.error().kind == inference::ErrorKind::FileUnreadable)
        return model_error(c.file, "est absent ou illisible");
      return model_error(c.file, "n'est pas un modèle lisible");
    }
    const std::vector<int> want = {1, c.rows, c.cols, 1};
    const auto out = static_cast<int>(model->output_size());
    if (model->input_shape() != want || out < c.min_outputs || out > c.max_outputs)
      return model_error(c.file, "n'a pas les dimensions attendues");
    nets[i] = std::make_unique<ModelNetwork>(std::move(*model), c.rows, c.cols);
  }
  Networks n;
  n.localisation = std::move(nets[0]);
  n.entete = std::move(nets[1]);
  n.id = std::move(nets[2]);
  n.abo = std::move(nets[3]);
  n.ticks = std::move(nets[4]);
  n.type = std::move(nets[5]);
  return n;
}

}  // namespace elvan::reader

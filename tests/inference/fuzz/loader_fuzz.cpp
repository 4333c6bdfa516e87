// Fuzz target: any bytes given to the loader end in a model or an error, and
// a model that loads runs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "inference/model.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  elvan::inference::Options options;
  // Small limits keep every run short and within the fuzzer's memory.
  options.max_tensor_bytes = std::size_t{1} << 20;
  options.max_total_bytes = std::size_t{4} << 20;
  auto model = elvan::inference::Model::load_from_memory({data, data + size}, "fuzz", options);
  if (model.ok()) {
    for (float& v : model->input()) v = 100.0f;
    model->invoke();
  }
  return 0;
}

#pragma once
// A TensorFlow Lite model file, loaded once and invoked any number of times.
// Debian packages no TFLite library, so the file is read here; its
// convolutions run on oneDNN (faster than Debian's XNNPACK on them), pooling,
// fully connected layers and activations on XNNPACK, the CPU kernel library
// that TFLite itself delegates to.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace elvan::inference {

enum class ErrorKind {
  FileUnreadable,       // missing or not readable
  NotAModel,            // wrong identifier, truncated or corrupted
  UnsupportedVersion,
  InvalidModel,         // inconsistent tensors, shapes, buffers or graph
  UnsupportedOperator,
  QuantizedTensor,
  TooLarge,             // tensors beyond Options::max_tensor_bytes
  WrongInputShape,
  Runtime,              // XNNPACK or oneDNN refused an operator
};

struct Error {
  std::string file;  // the model file (or the name given for a memory buffer)
  ErrorKind kind = ErrorKind::InvalidModel;
  std::string cause;
  // "file: cause", ready for a message box.
  std::string message() const { return file + ": " + cause; }
};

// A value or the error that prevented it.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() { return std::get<0>(v_); }
  const T& value() const { return std::get<0>(v_); }
  T& operator*() { return value(); }
  T* operator->() { return &value(); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

struct Status {
  std::vector<Error> errors;  // empty or one
  static Status success() { return {}; }
  static Status failure(Error e) { return Status{{std::move(e)}}; }
  bool ok() const { return errors.empty(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const { return errors.front(); }
};

struct Options {
  // 1 runs every operator on the calling thread, as the reader expects;
  // more starts a thread pool owned by the model.
  int threads = 1;
  // Upper bound for any one tensor and for all activations together: a
  // corrupted shape must end in an error, not in an allocation of terabytes.
  std::size_t max_tensor_bytes = std::size_t{256} << 20;
  std::size_t max_total_bytes = std::size_t{1} << 30;
};

// One model serves one thread at a time; load one per thread otherwise.
class Model {
 public:
  static Result<Model> load(const std::filesystem::path& file, const Options& options = {});
  // Same checks on bytes already in memory; name stands for the file in errors.
  static Result<Model> load_from_memory(std::vector<std::uint8_t> bytes, std::string name,
                                        const Options& options = {});

  Model(Model&&) noexcept;
  Model& operator=(Model&&) noexcept;
  ~Model();

  // Runs n inputs per invocation from now on, as the official interpreter's
  // resize_tensor_input does on the leading dimension: the input and output
  // shapes then lead with n and hold the n inputs and outputs end to end.
  // Each output is bit for bit the one of that input alone. Operators are
  // set up once per size and kept for the next call with that size. A graph
  // whose operators mix its leading dimension runs the inputs one by one.
  Status set_batch(std::size_t n);
  std::size_t batch() const;

  // Input tensor 0 and output tensor 0, NHWC as in the file.
  const std::vector<int>& input_shape() const;
  const std::vector<int>& output_shape() const;
  std::size_t input_size() const;
  std::size_t output_size() const;

  // Copies the input; the shape must be the model's own.
  Status set_input(std::span<const float> data, std::span<const int> shape);
  Status set_input(std::span<const float> data) { return set_input(data, input_shape()); }
  // Direct access for callers that fill the input in place.
  std::span<float> input() const;

  Status invoke();
  std::span<const float> output() const;

  const std::string& file() const;
  std::size_t operator_count() const;

 private:
  struct Impl;
  explicit Model(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

std::string to_string(ErrorKind kind);

}  // namespace elvan::inference

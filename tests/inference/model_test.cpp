// Our runtime against the official interpreter's outputs (fixtures written by
// tools/tflite/build_fixtures.py), and the refusals that must never crash.
#include "inference/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using elvan::inference::ErrorKind;
using elvan::inference::Model;
using elvan::inference::Options;

namespace {

// Checks the runtime from two sides: good models must reproduce recorded outputs, and bad files,
// bytes, shapes or sizes must be refused with the expected kind of error. Each model of the oracle
// folder has an .input and an .expected file of the same stem, and the folder is listed when the
// tests are registered, so a new set of three files is picked up without a change here. The runs
// go in the order load, set_input, invoke, output.
const fs::path kOracle = fs::path(ELVAN_TEST_DATA) / "inference" / "oracle";
const fs::path kInvalid = fs::path(ELVAN_TEST_DATA) / "inference" / "invalid";

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The files are bare floats in the machine's own byte order, without a header. Bytes that do not
// fill a last float are dropped: 10 bytes give 2 values.
std::vector<float> read_floats(const fs::path& p) {
  const auto bytes = read_bytes(p);
  std::vector<float> v(bytes.size() / sizeof(float));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
  return v;
}

std::vector<std::string> oracle_cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kOracle))
    if (e.path().extension() == ".tflite") names.push_back(e.path().stem().string());
  // A folder is listed in no fixed order; sorting keeps the order of the tests the same
  // everywhere.
  std::sort(names.begin(), names.end());
  return names;
}

// The agreement the project asks of the two interpreters.
void expect_agrees(std::span<const float> got, const std::vector<float>& want) {
  // Guards the indexing below. A failed ASSERT leaves only this helper, not the test that called
  // it.
  ASSERT_EQ(got.size(), want.size());
  const auto [lo, hi] = std::minmax_element(want.begin(), want.end());
  const double span = *hi - *lo;
  // The tolerance follows the range of the expected values: outputs from -2 to 3 may differ by
  // 5e-5. A constant output has no range and falls back to 1e-5.
  const double tolerance = 1e-5 * (span > 0 ? span : 1.0);
  double worst = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const double d = std::fabs(static_cast<double>(got[i]) - want[i]);
    if (!(d <= worst)) {
      worst = d;
      at = i;
    }
  }
  EXPECT_LE(worst, tolerance) << "at " << at << ": " << got[at] << " vs " << want[at];
}

class Oracle : public ::testing::TestWithParam<std::string> {};

TEST_P(Oracle, MatchesOfficialInterpreter) {
  const fs::path base = kOracle / GetParam();
  // replace_extension() changes the path it is called on, hence the copy of base each time.
  auto model = Model::load(fs::path(base).replace_extension(".tflite"));
  ASSERT_TRUE(model.ok()) << model.error().message();
  const auto input = read_floats(fs::path(base).replace_extension(".input"));
  const auto expected = read_floats(fs::path(base).replace_extension(".expected"));
  ASSERT_TRUE(model->set_input(input));
  // Twice: a second invocation must not see anything left by the first.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(model->invoke());
    expect_agrees(model->output(), expected);
  }
}

// A batch gives every input exactly the output it has alone, whatever the
// sizes asked before (each size has its own operators, kept for later).
TEST_P(Oracle, BatchGivesTheOutputsOfOneByOne) {
  const fs::path base = kOracle / GetParam();
  auto model = Model::load(fs::path(base).replace_extension(".tflite"));
  ASSERT_TRUE(model.ok()) << model.error().message();
  const auto input = read_floats(fs::path(base).replace_extension(".input"));
  // Both sizes are read before any set_batch(), so they are those of a single input and serve as
  // the unit for every batch below.
  const std::size_t in = input.size(), out = model->output_size();
  constexpr std::size_t kMost = 5;
  // Distinct inputs: the fixture's values rotated.
  std::vector<float> inputs(kMost * in), alone(kMost * out);
  // Input i starts 37 * i values further on and wraps round: with 120 values, input 4 starts at
  // 148 % 120 = 28.
  for (std::size_t i = 0; i < kMost; ++i)
    for (std::size_t k = 0; k < in; ++k) inputs[i * in + k] = input[(k + 37 * i) % in];
  for (std::size_t i = 0; i < kMost; ++i) {
    ASSERT_TRUE(model->set_input(std::span<const float>(inputs).subspan(i * in, in)));
    ASSERT_TRUE(model->invoke());
    // Copied out before the next invoke() writes its own output.
    std::copy(model->output().begin(), model->output().end(), alone.begin() + i * out);
  }
  // The sizes go down, up and back to 5, so a size is met both for the first time and again after
  // others.
  for (std::size_t n : {5u, 2u, 1u, 5u, 3u}) {
    ASSERT_TRUE(model->set_batch(n));
    EXPECT_EQ(model->batch(), n);
    EXPECT_EQ(model->input_shape().front(), static_cast<int>(n));
    EXPECT_EQ(model->output_shape().front(), static_cast<int>(n));
    ASSERT_EQ(model->input_size(), n * in);
    ASSERT_EQ(model->output_size(), n * out);
    // The shape passed is the one the model reports after set_batch(), with n as its first
    // dimension.
    ASSERT_TRUE(model->set_input(std::span<const float>(inputs).first(n * in), model->input_shape()));
    ASSERT_TRUE(model->invoke());
    // Compares bits, with no tolerance: even 0.0 against -0.0 would fail.
    EXPECT_EQ(std::memcmp(model->output().data(), alone.data(), n * out * sizeof(float)), 0) << "batch " << n;
  }
}

// The file stems serve as test names unchanged, so a fixture's stem may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fixtures, Oracle, ::testing::ValuesIn(oracle_cases()),
                         [](const auto& info) { return info.param; });

TEST(Model, ThreadPoolGivesTheSameOutputs) {
  for (const char* name : {"net_header", "net_answer_row"}) {
    Options options;
    options.threads = 3;
    auto model = Model::load(kOracle / (std::string(name) + ".tflite"), options);
    ASSERT_TRUE(model.ok()) << model.error().message();
    ASSERT_TRUE(model->set_input(read_floats(kOracle / (std::string(name) + ".input"))));
    ASSERT_TRUE(model->invoke());
    // Uses the tolerance rather than equal bits, since the reference is the recorded output and
    // not a run on one thread.
    expect_agrees(model->output(), read_floats(kOracle / (std::string(name) + ".expected")));
  }
}

TEST(Model, ReportsItsShapes) {
  auto model = Model::load(kOracle / "net_answer_row.tflite");
  ASSERT_TRUE(model.ok());
  EXPECT_EQ(model->input_shape(), (std::vector<int>{1, 45, 150, 1}));
  EXPECT_EQ(model->output_shape(), (std::vector<int>{1, 8}));
  EXPECT_EQ(model->input_size(), 45u * 150u);
  EXPECT_EQ(model->output().size(), 8u);
}

TEST(Model, RefusesAnInputOfAnotherShape) {
  auto model = Model::load(kOracle / "conv_same.tflite");
  ASSERT_TRUE(model.ok());
  // 120 values are the right number for 12 by 10, so only the swapped dimensions can cause the
  // refusal.
  std::vector<float> data(12 * 10, 1.0f);
  const std::vector<int> transposed{1, 10, 12, 1};
  auto status = model->set_input(data, transposed);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind, ErrorKind::WrongInputShape);
  EXPECT_NE(status.error().message().find("conv_same.tflite"), std::string::npos);
  EXPECT_NE(status.error().message().find("(1, 12, 10, 1)"), std::string::npos);
  // Now 119 values and no shape given: the count alone must be enough to refuse.
  data.pop_back();
  EXPECT_EQ(model->set_input(data).error().kind, ErrorKind::WrongInputShape);
}

struct Refusal {
  const char* file;
  ErrorKind kind;
  const char* cause;  // part of the message
};

// GoogleTest finds this by its name and prints the file instead of the raw bytes of the struct.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.file; }

class Refused : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refused, NamesFileAndCause) {
  const fs::path file = kInvalid / GetParam().file;
  auto model = Model::load(file);
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().kind, GetParam().kind) << model.error().message();
  // rfind() with position 0 can match only at the start, so this asks that the message begin with
  // the path and a colon.
  EXPECT_EQ(model.error().message().rfind(file.string() + ": ", 0), 0u) << model.error().message();
  EXPECT_NE(model.error().cause.find(GetParam().cause), std::string::npos) << model.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Files, Refused,
    ::testing::Values(Refusal{"missing.tflite", ErrorKind::FileUnreadable, "not found"},
                      Refusal{"tanh.tflite", ErrorKind::UnsupportedOperator, "TANH is not supported"},
                      Refusal{"quantized_weights.tflite", ErrorKind::QuantizedTensor, "quantized"},
                      Refusal{"version_2.tflite", ErrorKind::UnsupportedVersion, "version 2"},
                      Refusal{"wrong_output_shape.tflite", ErrorKind::InvalidModel, "declared (1, 6, 4, 2)"},
                      Refusal{"short_weights.tflite", ErrorKind::InvalidModel, "bytes"},
                      Refusal{"input_out_of_range.tflite", ErrorKind::InvalidModel, "does not exist"}),
    [](const auto& info) {
      std::string n = fs::path(info.param.file).stem().string();
      return n;
    });

// Damaged copies of a good file, made in memory.
TEST(Model, RefusesDamagedBytes) {
  const auto good = read_bytes(kOracle / "net_header.tflite");
  // The undamaged bytes must load, or the refusals below would prove nothing.
  ASSERT_TRUE(Model::load_from_memory(good, "good").ok());

  struct Damage {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ErrorKind kind;
  };
  std::vector<Damage> damages;
  damages.push_back({"empty", {}, ErrorKind::NotAModel});
  damages.push_back({"truncated", {good.begin(), good.begin() + good.size() / 2}, ErrorKind::NotAModel});
  auto renamed = good;
  // In a FlatBuffer, bytes 4 to 7 hold the file identifier; this spoils its first letter.
  renamed[4] = 'X';
  damages.push_back({"identifier", renamed, ErrorKind::NotAModel});
  auto bad_root = good;
  // The first four bytes are the root offset, lowest byte first. Three bytes of 0xff make it at
  // least 16777215.
  bad_root[0] = bad_root[1] = bad_root[2] = 0xff;
  damages.push_back({"root offset", bad_root, ErrorKind::NotAModel});
  for (const auto& d : damages) {
    auto model = Model::load_from_memory(d.bytes, d.name);
    ASSERT_FALSE(model.ok()) << d.name;
    EXPECT_EQ(model.error().kind, d.kind) << model.error().message();
    EXPECT_EQ(model.error().file, d.name);
  }
  // Every single-byte change either loads and runs, or is refused.
  for (std::size_t i = 0; i < good.size(); i += 7) {
    // Each round starts from a fresh copy and changes one byte, at 0, 7, 14 and so on. The mask
    // flips four bits, so the byte is never left as it was.
    auto bytes = good;
    bytes[i] ^= 0x5a;
    auto model = Model::load_from_memory(std::move(bytes), "flipped");
    // A refusal is accepted as well: a changed weight can still load, while a changed offset may
    // not.
    if (model.ok()) {
      std::fill(model->input().begin(), model->input().end(), 128.0f);
      EXPECT_TRUE(model->invoke());
    }
  }
}

TEST(Model, RefusesAFolder) {
  auto model = Model::load(kInvalid);
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().kind, ErrorKind::FileUnreadable);
  EXPECT_EQ(model.error().file, kInvalid.string());
}

TEST(Model, RefusesTensorsBeyondTheLimit) {
  Options options;
  // 16 * 1024 bytes leave room for 4096 floats in one tensor.
  options.max_tensor_bytes = 16 * 1024;  // net_header's input alone is 52 KiB
  auto model = Model::load(kOracle / "net_header.tflite", options);
  ASSERT_FALSE(model.ok());
  EXPECT_EQ(model.error().kind, ErrorKind::TooLarge);
}

}  // namespace

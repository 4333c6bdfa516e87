// Contract of the six model files: the reader cuts these input shapes and
// reads these outputs. The patches are cut from held-out synthetic pages
// (tools/models/make_fixtures.py), so a retrained network that still keeps
// the contract passes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "inference/model.h"

namespace fs = std::filesystem;
using elvan::inference::Model;

namespace {

// Holds the shipped model files to the sizes and meanings their outputs are read with. The first
// suite checks each model's shapes and runs a uniform patch; the second reads cases.txt, runs each
// patch through its model and decodes the output according to the kind of answer. Both take their
// models from one cache, so a file is loaded once per process. Models or fixtures that are absent
// are skipped.
const fs::path kShare = fs::path(ELVAN_SOURCE_DIR) / "share";
const fs::path kData = fs::path(ELVAN_TEST_DATA) / "models";

struct Contract {
  const char* file;
  int rows, cols;
  std::size_t outputs;
};

// Rows come before columns. 828 is 276 cells of three values and 624 is 208 cells of three: two
// offsets and a confidence, as decoded in KnownPatchesReadRight.
const Contract kContracts[] = {
    {"model_localisation.tflite", 640, 240, 828}, {"model_Entete_place.tflite", 250, 480, 624},
    {"model_ID_2.tflite", 60, 220, 100},          {"model_ABO.tflite", 60, 110, 3},
    {"model_8_rep_double.tflite", 45, 150, 8},    {"model_type_rep_2.tflite", 45, 150, 2},
};

void PrintTo(const Contract& c, std::ostream* os) { *os << c.file; }

struct Grey {
  int w = 0, h = 0;
  std::vector<float> v;
};

// Binary PGM (P5, 8 bits), as OpenCV writes it.
Grey read_pgm(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string magic;
  int maxv = 0;
  Grey g;
  in >> magic >> g.w >> g.h >> maxv;
  // Takes the single whitespace after the header; without it the pixels would be read one byte
  // early.
  in.get();
  // An empty Grey stands for any failure, and the caller checks v before using it.
  if (magic != "P5" || maxv != 255 || g.w <= 0 || g.h <= 0) return {};
  std::vector<unsigned char> bytes(static_cast<std::size_t>(g.w) * g.h);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!in) return {};
  // The values stay between 0 and 255; nothing scales them before the model.
  g.v.assign(bytes.begin(), bytes.end());
  return g;
}

// References into a std::map stay valid when others are added, so the result can be kept. A model
// that cannot be loaded throws and is not cached.
Model& model(const std::string& file) {
  static std::map<std::string, Model> cache;
  auto it = cache.find(file);
  if (it == cache.end()) {
    auto r = Model::load(kShare / file);
    if (!r) throw std::runtime_error(r.error().message());
    it = cache.emplace(file, std::move(r.value())).first;
  }
  return it->second;
}

// Returns a copy, because the model stays in the cache and may run again while the caller still
// holds the result.
std::vector<float> run(const std::string& file, const Grey& g) {
  Model& m = model(file);
  EXPECT_TRUE(m.set_input(g.v).ok());
  EXPECT_TRUE(m.invoke().ok());
  auto out = m.output();
  return {out.begin(), out.end()};
}

// On a tie the lowest index wins.
int argmax(const std::vector<float>& v) {
  int best = 0;
  for (int i = 1; i < static_cast<int>(v.size()); ++i)
    if (v[i] > v[best]) best = i;
  return best;
}

class ModelContract : public ::testing::TestWithParam<Contract> {};

TEST_P(ModelContract, ShapesAreTheReadersOwn) {
  const Contract c = GetParam();
  if (!fs::exists(kShare / c.file)) GTEST_SKIP() << c.file << " not trained yet";
  Model& m = model(c.file);
  EXPECT_EQ(m.input_shape(), (std::vector<int>{1, c.rows, c.cols, 1}));
  EXPECT_EQ(m.output_size(), c.outputs);
  // A blank patch (dark paper of the inverted sheet) must run and give finite values.
  std::vector<float> blank(static_cast<std::size_t>(c.rows) * c.cols, 20.0f);
  ASSERT_TRUE(m.set_input(blank).ok());
  ASSERT_TRUE(m.invoke().ok());
  for (float v : m.output()) EXPECT_TRUE(std::isfinite(v));
}

INSTANTIATE_TEST_SUITE_P(Six, ModelContract, ::testing::ValuesIn(kContracts),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           // Drops "model_" and the extension: "model_ID_2.tflite" gives "ID_2".
                           n = n.substr(6, n.find('.') - 6);
                           for (char& ch : n)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Each line of cases.txt: model, patch, kind of answer, expected answer.
TEST(ModelFixtures, KnownPatchesReadRight) {
  std::ifstream in(kData / "cases.txt");
  if (!in) GTEST_SKIP() << "no fixtures yet";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string file, patch, kind;
    s >> file >> patch >> kind;
    SCOPED_TRACE(line);
    // A line skipped here does not add to checked, so the last check asks for at least one patch
    // really run.
    if (!fs::exists(kShare / file)) continue;
    const Grey g = read_pgm(kData / patch);
    ASSERT_FALSE(g.v.empty());
    const auto out = run(file, g);
    if (kind == "ticks") {
      std::string want, got;
      s >> want;
      // One character per output, "1" only when strictly above 0.4, to compare with the expected
      // string.
      for (float v : out) got += v > 0.4f ? '1' : '0';
      EXPECT_EQ(got, want);
    } else if (kind == "class") {
      int want = -1;
      s >> want;
      EXPECT_EQ(argmax(out), want);
    } else if (kind == "point") {
      double x = 0, y = 0;
      s >> x >> y;
      int k = 0;
      for (int i = 0; i < 208; ++i)
        if (out[3 * i + 2] > out[3 * k + 2]) k = i;
      // k / 13 and k % 13 are whole numbers, the cell's place in the grid; the offsets are added
      // before scaling. Cell 30 with offsets 0.5 and 0.5 gives (2.5 * 30, 4.5 * 20) = (75, 90).
      const double px = (k / 13 + out[3 * k]) * 30.0, py = (k % 13 + out[3 * k + 1]) * 20.0;
      EXPECT_LT(std::hypot(px - x, py - y), 6.0);
    } else if (kind == "rows") {
      // Pass 4 (no shift): each true row has a confident cell on it, and no
      // confident cell points anywhere else.
      std::vector<std::pair<double, double>> rows;
      // Reads pairs until the line ends, so a case may list any number of rows.
      for (double x, y; s >> x >> y;) rows.emplace_back(x, y);
      std::vector<int> hits(rows.size(), 0);
      for (int k = 0; k < 276; ++k) {
        if (out[3 * k + 2] <= 0.8f) continue;
        // The same decoding with 23 cells to a column: cell 50 with offsets 0.5 and 0.25 gives
        // (2.5 * 20, 4.25 * 30) = (50, 127.5).
        const double x = (k / 23 + out[3 * k]) * 20.0, y = (k % 23 + out[3 * k + 1]) * 30.0;
        bool near = false;
        for (std::size_t r = 0; r < rows.size(); ++r)
          if (std::abs(x - rows[r].first) < 20 && std::abs(y - rows[r].second) < 8) near = true, ++hits[r];
        EXPECT_TRUE(near) << "candidate at " << x << ", " << y;
      }
      // Several cells may fall on one row, so each row needs at least one hit and not exactly one.
      for (int h : hits) EXPECT_GE(h, 1);
    }
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

}  // namespace

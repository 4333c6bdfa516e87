// elvan-lit as a teacher's installation without model files sees it.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "test_support/temp_dir.h"

namespace {

struct Ran {
  int status;
  std::string out, err;
};

Ran run_lit(const std::filesystem::path& dir, const std::string& args) {
  const auto out = dir / "out.txt", err = dir / "err.txt";
  const std::string cmd = "cd '" + dir.string() + "' && '" ELVAN_LIT "' " + args + " >'" + out.string() +
                          "' 2>'" + err.string() + "'";
  const int rc = std::system(cmd.c_str());
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

TEST(ElvanLit, MissingModelsGiveTheErrorNamingTheFile) {
  TempDir dir;
  // A photo of another size: resized, then refused for want of models.
  cv::imwrite((dir.path() / "page.png").string(), cv::Mat(700, 500, CV_8UC3, cv::Scalar(255, 255, 255)));
  for (const std::string kind : {"photo", "video"}) {
    const Ran r = run_lit(dir.path(), "--kind " + kind + " page.png");
    EXPECT_EQ(r.status, 2) << kind;
    EXPECT_NE(r.err.find("Erreur : Le fichier de modèle model_localisation.tflite est absent ou illisible."),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

TEST(ElvanLit, BadArgumentsShowTheUsage) {
  TempDir dir;
  for (const std::string args : {"", "--pages 0 x.png", "--kind scanner x.png", "--unknown x.png"}) {
    const Ran r = run_lit(dir.path(), args);
    EXPECT_EQ(r.status, 64) << args;
    EXPECT_NE(r.err.find("usage: elvan-lit"), std::string::npos) << args;
  }
  const Ran r = run_lit(dir.path(), "missing.png");
  EXPECT_EQ(r.status, 66);
  EXPECT_NE(r.err.find("image illisible"), std::string::npos);
}

}  // namespace

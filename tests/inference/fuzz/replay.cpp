// Replays files (or every file of folders) through the fuzz target, so that
// the corpus runs under the sanitizers without libFuzzer.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Reads each file named on the command line, or found at any depth under a named folder, and
// passes its whole contents to the fuzz target once. A path that is neither a file nor a folder
// ends the run with status 1.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::size_t count = 0;
  auto replay = [&](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++count;
  };
  for (int i = 1; i < argc; ++i) {
    const fs::path root = argv[i];
    if (fs::is_directory(root)) {
      std::vector<fs::path> files;
      for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path());
      for (const auto& f : files) replay(f);
    } else if (fs::is_regular_file(root)) {
      replay(root);
    } else {
      std::fprintf(stderr, "%s: not found\n", argv[i]);
      return 1;
    }
  }
  std::printf("replayed %zu inputs\n", count);
  // An empty corpus counts as a failure, so a wrong folder cannot pass for a successful replay.
  return count ? 0 : 1;
}

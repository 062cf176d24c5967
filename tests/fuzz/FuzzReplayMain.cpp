// Drives a libFuzzer entry point without libFuzzer: every file of the seed
// folders given on the command line, then seeded mutations of them and plain
// random inputs. Used by the GCC builds so that each harness runs in every
// test run, not only in the clang fuzz build.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  std::vector<std::vector<uint8_t>> seeds;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[i], ec)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (const auto& s : seeds) LLVMFuzzerTestOneInput(s.data(), s.size());

  std::mt19937 rng(20261213);
  std::vector<uint8_t> buf;
  for (int round = 0; round < 5000; ++round) {
    if (!seeds.empty() && (round & 1)) {
      buf = seeds[rng() % seeds.size()];
      const int flips = 1 + rng() % 8;
      for (int f = 0; f < flips && !buf.empty(); ++f) {
        buf[rng() % buf.size()] = static_cast<uint8_t>(rng());
      }
      if (rng() % 4 == 0 && !buf.empty()) buf.resize(rng() % buf.size());
    } else {
      buf.resize(rng() % 1024);
      for (auto& b : buf) b = static_cast<uint8_t>(rng());
    }
    LLVMFuzzerTestOneInput(buf.data(), buf.size());
  }
  std::printf("replayed %zu seeds and 5000 generated inputs\n", seeds.size());
  return 0;
}

// Cost of the attribute list (cGcTree::Finish) of descriptions with many
// features, each read through a register and impacting the next feature, as
// the number of features grows. The baseline is loading the same text (the
// XML parse and the nodes made from it) at the same count: the ratio
// Finish/Load stays within a small band when the list is built in linear
// time, and grows fourfold with each step of the count when attributes are
// compared pairwise. Both grow a little faster than the count alone, as
// their name tables outgrow the processor's caches.
#include <benchmark/benchmark.h>

#include <string>

#include "TqApi/Genicam/inc/cGcPort.h"
#include "TqApi/Genicam/inc/cGcTree.h"

namespace {

class NoPort : public cGcPort {
 public:
  StatusCode Read(uint64_t, void*, uint32_t) override { return StatusInternal; }
  StatusCode Write(uint64_t, const void*, uint32_t) override { return StatusInternal; }
};

std::string Description(int n) {
  std::string text = "<RegisterDescription><Category Name=\"Root\">";
  for (int i = 0; i < n; ++i) text += "<pFeature>F" + std::to_string(i) + "</pFeature>";
  text += "</Category>";
  for (int i = 0; i < n; ++i) {
    const std::string s = std::to_string(i);
    text += "<Integer Name=\"F" + s + "\"><pValue>R" + s + "</pValue></Integer>";
    text += "<IntReg Name=\"R" + s + "\"><Address>" + std::to_string(4 * i) +
            "</Address><Length>4</Length><AccessMode>RW</AccessMode><pPort>Device</pPort>";
    if (i > 0) text += "<pInvalidator>F" + std::to_string(i - 1) + "</pInvalidator>";
    text += "</IntReg>";
  }
  return text + "<Port Name=\"Device\"/></RegisterDescription>";
}

void BM_Baseline_Load(benchmark::State& state) {
  const std::string text = Description(int(state.range(0)));
  NoPort port;
  cGcTree::uPortBinding binding;
  binding.others = &port;
  for (auto _ : state) {
    cGcTree tree;
    benchmark::DoNotOptimize(tree.Load(text.c_str(), text.size(), binding));
  }
}
BENCHMARK(BM_Baseline_Load)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 16)
    ->Unit(benchmark::kMillisecond);

void BM_Finish(benchmark::State& state) {
  const std::string text = Description(int(state.range(0)));
  NoPort port;
  cGcTree::uPortBinding binding;
  binding.others = &port;
  cGcTree tree;
  tree.Load(text.c_str(), text.size(), binding);
  for (auto _ : state) benchmark::DoNotOptimize(tree.Finish());
}
BENCHMARK(BM_Finish)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

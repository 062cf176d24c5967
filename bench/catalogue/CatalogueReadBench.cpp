// Read of a catalogue shaped like the one the program carries (61 bundles in
// 57,284,336 bytes, 6 of header version 1 and 55 of version 2, images of 264
// to 626 KB), timed against a plain copy of the same blob in the same run.
// Heap use is counted by replacing the global allocation functions, so the
// peak while reading (blob included) can be set against the blob's size.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "catalogue/CFirmwareCatalogue.h"

// --- Heap accounting ----------------------------------------------------------

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void* CountedAlloc(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const std::size_t live = gLive += malloc_usable_size(p);
  std::size_t peak = gPeak.load(std::memory_order_relaxed);
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void CountedFree(void* p) {
  if (p == nullptr) return;
  gLive -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return CountedAlloc(size);
}
void* operator new[](std::size_t size) {
  return CountedAlloc(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return CountedAlloc(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
void operator delete(void* p) noexcept {
  CountedFree(p);
}
void operator delete[](void* p) noexcept {
  CountedFree(p);
}
void operator delete(void* p, std::size_t) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  CountedFree(p);
}

// --- The blob -------------------------------------------------------------------

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kBundles = 61;
constexpr std::size_t kPlainBundles = 6;
constexpr std::uint64_t kBlobSize = 57'284'336;
constexpr std::uint32_t kUcMin = 264'088, kUcMax = 563'772;
constexpr std::uint32_t kFpgaMin = 286'477, kFpgaMax = 626'296;

struct Shape {
  std::uint32_t headerVersion, models, uc, fpga;
};

std::uint64_t Next(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t BundleSize(const Shape& s) {
  return 12 + 48ull * s.models + s.uc + s.fpga;
}

// Sizes drawn at random inside the real ranges, then FPGA images grown or
// shrunk (within their range) until the total is the real catalogue's.
std::vector<Shape> Shapes() {
  std::uint64_t rng = 61;
  std::vector<Shape> shapes(kBundles);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kBundles; ++i) {
    Shape& s = shapes[i];
    s.headerVersion = i % 10 == 0 && i / 10 < kPlainBundles ? 1 : 2;
    s.models = 2 + Next(rng) % 31;
    s.uc = kUcMin + Next(rng) % (kUcMax - kUcMin + 1);
    s.fpga = kFpgaMin + Next(rng) % (kFpgaMax - kFpgaMin + 1);
    total += BundleSize(s);
  }
  shapes[0].uc = kUcMin;
  shapes[1].uc = kUcMax;
  total = 0;
  for (const Shape& s : shapes) total += BundleSize(s);
  for (std::size_t i = 0; total != kBlobSize; i = (i + 1) % kBundles) {
    Shape& s = shapes[i];
    const std::int64_t want =
        (static_cast<std::int64_t>(kBlobSize) - static_cast<std::int64_t>(total));
    const std::int64_t step = want / static_cast<std::int64_t>(kBundles) != 0
                                  ? want / static_cast<std::int64_t>(kBundles)
                                  : want;
    const std::int64_t fpga = std::clamp<std::int64_t>(s.fpga + step, kFpgaMin, kFpgaMax);
    total = total - s.fpga + fpga;
    s.fpga = static_cast<std::uint32_t>(fpga);
  }
  return shapes;
}

void Put32(unsigned char* p, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) p[k] = static_cast<unsigned char>(v >> (8 * k));
}

void WriteBundle(unsigned char* b, const Shape& s, std::uint64_t& rng) {
  const std::uint32_t total = static_cast<std::uint32_t>(BundleSize(s));
  // Image bytes first (every page written, as a real blob's would be).
  for (std::uint32_t i = 0; i + 8 <= total; i += 8) {
    const std::uint64_t v = Next(rng);
    std::memcpy(b + i, &v, 8);
  }
  Put32(b, total);
  Put32(b + 4, s.headerVersion);
  Put32(b + 8, s.models);
  for (std::uint32_t m = 0; m < s.models; ++m) {
    unsigned char* r = b + 12 + 48 * m;
    std::memset(r, 0, 33);
    std::memcpy(r, "VG-BENCH", 8);
    r[8] = static_cast<unsigned char>('A' + m % 26);
    Put32(r + 36, m % 3 == 0 ? 2 : m % 3 == 1 ? 6 : 50);
    Put32(r + 40, 2110 + m * 17);
    Put32(r + 44, 'A' + m % 4);
  }
  unsigned char* uc = b + 12 + 48 * s.models;
  if (s.headerVersion == 1) {
    Put32(uc + 128 + 24, s.uc);
  } else {
    // Information chunk, three data chunks, terminator.
    const std::uint32_t code = s.uc - 8 - 36 - 3 * 8 - 8;
    const std::uint32_t lengths[] = {36, code / 3, code / 3, code - 2 * (code / 3)};
    std::uint32_t pos = 0;
    for (std::uint32_t len : lengths) {
      Put32(uc + pos, len);
      pos += 8 + len;
    }
    Put32(uc + pos, 0);
  }
}

const Bytes& RealShapedBlob() {
  static const Bytes blob = [] {
    Bytes b(kBlobSize);
    std::uint64_t rng = 2026, offset = 0;
    for (const Shape& s : Shapes()) {
      WriteBundle(b.data() + offset, s, rng);
      offset += BundleSize(s);
    }
    if (offset != kBlobSize) std::abort();
    const auto check = CFirmwareCatalogue::Read(b.data(), b.size());
    std::size_t plain = 0;
    for (const auto& bundle : check) {
      if (!bundle.IsValid()) std::abort();
      plain += bundle.HeaderVersion() == 1;
    }
    if (check.Size() != kBundles || plain != kPlainBundles) std::abort();
    return b;
  }();
  return blob;
}

double Seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

static void BM_CatalogueRead(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Bytes& blob = RealShapedBlob();
  Bytes warm(blob.size(), 0);  // a buffer already faulted in, for the memcpy figure
  double copyTime = 0, memcpyTime = 0, readTime = 0;

  for (auto _ : state) {
    // Plain copy: a fresh buffer holding the blob, as Read's bundles must be.
    const auto c0 = Clock::now();
    {
      Bytes copy(blob.begin(), blob.end());
      benchmark::DoNotOptimize(copy.data());
      copyTime += Seconds(c0, Clock::now());
    }
    const auto m0 = Clock::now();
    std::memcpy(warm.data(), blob.data(), blob.size());
    benchmark::ClobberMemory();
    memcpyTime += Seconds(m0, Clock::now());

    const auto r0 = Clock::now();
    {
      const auto catalogue = CFirmwareCatalogue::Read(blob.data(), blob.size());
      benchmark::DoNotOptimize(&catalogue);
      const double t = Seconds(r0, Clock::now());
      readTime += t;
      state.SetIterationTime(t);
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["blob_MB"] = static_cast<double>(blob.size()) / 1e6;
  state.counters["copy_ms"] = copyTime / n * 1e3;
  state.counters["read_ms"] = readTime / n * 1e3;
  state.counters["read_over_copy"] = readTime / copyTime;
  state.counters["read_over_warm_memcpy"] = readTime / memcpyTime;
}
BENCHMARK(BM_CatalogueRead)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Peak heap while reading, the blob included, against the blob's size: the
// blob plus everything Read holds at its busiest moment.
static void BM_CatalogueReadPeakMemory(benchmark::State& state) {
  const Bytes& blob = RealShapedBlob();
  double ratio = 0;
  for (auto _ : state) {
    const std::size_t before = gLive.load();
    gPeak.store(before);
    {
      const auto catalogue = CFirmwareCatalogue::Read(blob.data(), blob.size());
      benchmark::DoNotOptimize(&catalogue);
    }
    const std::size_t added = gPeak.load() - before;
    ratio = static_cast<double>(blob.size() + added) / static_cast<double>(blob.size());
  }
  state.counters["peak_over_blob"] = ratio;
}
BENCHMARK(BM_CatalogueReadPeakMemory)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

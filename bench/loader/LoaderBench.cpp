// Whole-run measurement of a firmware load with the real image sizes (Uc 563,772 bytes,
// FPGA 626,296 bytes: both written and verified, 6,802 chunks) into one simulated camera,
// against a stop-and-wait baseline of the benchmark's own: a plain UDP client that sends
// the same chunk actions as 374-byte vendor action datagrams to the same simulator, one
// at a time, each waiting for its acknowledgement. The ratio shows what the loader
// object, the session and the controller's thread add to the bare exchange.
//
// Needs the virtual camera network (root). Rounds alternate library and baseline; the
// medians and the best rounds are reported. Usage: bench_loader [rounds]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/loader/cTqGigELoader.h"
#include "TqApi/loader/cTqGigEUpload.h"
#include "bench/common/PlainWait.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kUcSize = 563772;
constexpr uint32_t kFpgaSize = 626296;
constexpr uint32_t kCamAddress = 0xA9FE0101;  // 169.254.1.1, cam1
const uMacAddress kCamMac = uMacAddress::FromWords(0x0254, 0x51000001);

uint32_t Chunks(uint32_t size) {
  return (size + LoaderChunkSize - 1) / LoaderChunkSize;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

std::vector<uint8_t> Image(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> b(size);
  for (auto& x : b) x = static_cast<uint8_t>(random());
  return b;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// ---------------------------------------------------------------------------
// The library: a loader session made on request and the loader object on top, as the
// bus manager makes them. Opened with access flags 1, so that closing it leaves the
// device in its loader for the baseline.

// Datagrams the device received so far: a round that needed retransmissions shows here.
uint64_t Received(CamSim& sim) {
  return sim.State("cam1")["counters"]["received"].get<uint64_t>();
}

double LibraryRound(const std::vector<uint8_t>& uc, const std::vector<uint8_t>& fpga) {
  cTqGigEUpload session(uSocketAddress::Make(3956, kCamAddress), uMacAddress{}, kCamMac, nullptr,
                        false);
  Check(session.status == StatusOk, "session");
  cTqGigELoader loader(session, kCamMac.UniqueId());
  Check(loader.status == StatusOk, "loader");
  cTqAutoLock hold(loader);
  Check(loader.Open(1) == StatusOk, "open");
  Check(loader.Erase(kUcSize, kFpgaSize) == StatusOk, "erase");

  const uint32_t cancel = 0;
  int32_t progress = 0;
  const auto start = Clock::now();
  Check(loader.WriteUc(uc.data(), kUcSize, &cancel, &progress) == StatusOk, "write Uc");
  Check(loader.WriteFpga(fpga.data(), kFpgaSize, &cancel, &progress) == StatusOk, "write FPGA");
  Check(loader.VerifyUc(uc.data(), kUcSize, &cancel, &progress) == StatusOk, "verify Uc");
  Check(loader.VerifyFpga(fpga.data(), kFpgaSize, &cancel, &progress) == StatusOk, "verify FPGA");
  const double took = Seconds(start);
  loader.Close();
  return took;
}

// ---------------------------------------------------------------------------
// The baseline: one socket, one datagram in flight, the caller's thread waits.

class cStopAndWait {
 public:
  int lookUs = 0;  // looks this long for each answer before it sleeps

  cStopAndWait() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    Check(fd >= 0, "socket");
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    to.sin_addr.s_addr = htonl(kCamAddress);
  }
  ~cStopAndWait() { close(fd); }

  // One vendor action with `size` data bytes; waits for its acknowledgement (resent
  // every 200 ms) and returns its status.
  uint16_t Action(uint32_t code, const uint8_t* data, uint32_t size) {
    return Exchange(0x8801, code, data, size);
  }
  uint32_t State() {
    Exchange(0x8803, LoaderQueryState, nullptr, 0);
    return TqLoadBig32(answer + 8 + 16);
  }

 private:
  uint16_t Exchange(uint16_t command, uint32_t code, const uint8_t* data, uint32_t size) {
    uint8_t packet[8 + 16 + LoaderChunkSize];
    const uint16_t id = requestId;
    requestId = requestId == 0xFFFF ? 1 : requestId + 1;
    packet[0] = 0x42;
    packet[1] = 0x01;
    TqStoreBig16(packet + 2, command);
    TqStoreBig16(packet + 4, static_cast<uint16_t>(16 + size));
    TqStoreBig16(packet + 6, id);
    TqStoreBig32(packet + 8, 0x0000A73C);
    TqStoreBig16(packet + 12, 0);
    TqStoreBig16(packet + 14, kCamMac.High());
    TqStoreBig32(packet + 16, kCamMac.Low());
    TqStoreBig32(packet + 20, code);
    if (size != 0) std::memcpy(packet + 24, data, size);
    for (;;) {
      Check(sendto(fd, packet, 24 + size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                static_cast<ssize_t>(24 + size),
            "sendto");
      for (;;) {
        if (!bench::WaitReadable(fd, lookUs, 200)) break;  // resend
        const ssize_t n = recv(fd, answer, sizeof answer, 0);
        if (n >= 8 && TqLoadBig16(answer + 6) == id) return TqLoadBig16(answer);
      }
    }
  }

  int fd = -1;
  sockaddr_in to{};
  uint16_t requestId = 1;
  uint8_t answer[548] = {};
};

double BaselineRound(const std::vector<uint8_t>& uc, const std::vector<uint8_t>& fpga, int lookUs) {
  cStopAndWait client;
  client.lookUs = lookUs;
  // Untimed: an erase for the writes to land on.
  uint8_t counts[8];
  TqStoreBig32(counts, kUcSize);
  TqStoreBig32(counts + 4, kFpgaSize);
  Check(client.Action(LoaderActionErase, counts, 8) == 0, "baseline erase");
  while (client.State() == LoaderStateBusy) usleep(20000);

  // The same chunk actions the library sends, every one a full 374-byte datagram.
  struct uPass {
    uint32_t chunk, end;
    const std::vector<uint8_t>* image;
    uint32_t size;
  };
  const uPass passes[] = {{LoaderActionWriteUcChunk, LoaderActionEndUcWrite, &uc, kUcSize},
                          {LoaderActionWriteFpgaChunk, LoaderActionEndFpgaWrite, &fpga, kFpgaSize},
                          {LoaderActionVerifyUcChunk, 0, &uc, kUcSize},
                          {LoaderActionVerifyFpgaChunk, 0, &fpga, kFpgaSize}};
  // Images padded to whole chunks, so that every datagram carries 350 bytes; the verify
  // of the pad bytes is answered like any other chunk.
  std::vector<uint8_t> padded;
  const auto start = Clock::now();
  for (const uPass& p : passes) {
    Check(client.Action(LoaderActionBeginTransfer, nullptr, 0) == 0, "baseline begin");
    const uint32_t n = Chunks(p.size);
    padded.assign(size_t{n} * LoaderChunkSize, 0xFF);
    std::memcpy(padded.data(), p.image->data(), p.size);
    for (uint32_t i = 0; i < n; ++i)
      Check(
          client.Action(p.chunk, padded.data() + size_t{i} * LoaderChunkSize, LoaderChunkSize) == 0,
          "baseline chunk");
    if (p.end != 0) Check(client.Action(p.end, nullptr, 0) == 0, "baseline end");
  }
  return Seconds(start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int kLookUs = 200;  // as long as the library's requesters look at most
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  if (const std::string why = CamNet::Unavailable(); !why.empty()) {
    std::printf("bench_loader: skipped: %s\n", why.c_str());
    return 0;
  }
  try {
    CamNet net(1);
    CamSim sim(net, {"--cameras", "1", "--skip-boot"});
    CamNet::HostScope host(net);
    const std::vector<uint8_t> uc = Image(kUcSize, 1);
    const std::vector<uint8_t> fpga = Image(kFpgaSize, 2);
    const uint32_t chunks = 2 * (Chunks(kUcSize) + Chunks(kFpgaSize));

    std::vector<double> library, baseline, looking;
    for (int r = 0; r < rounds; ++r) {
      const uint64_t before = Received(sim);
      library.push_back(LibraryRound(uc, fpga));
      const uint64_t between = Received(sim);
      baseline.push_back(BaselineRound(uc, fpga, 0));
      const uint64_t after = Received(sim);
      looking.push_back(BaselineRound(uc, fpga, kLookUs));
      std::printf(
          "round %d: library %.3f s (%llu datagrams), baseline %.3f s (%llu datagrams), "
          "ratio %.3f; baseline looking first %.3f s\n",
          r + 1, library.back(), static_cast<unsigned long long>(between - before), baseline.back(),
          static_cast<unsigned long long>(after - between), library.back() / baseline.back(),
          looking.back());
    }
    const double l = Median(library), b = Median(baseline), k = Median(looking);
    std::printf("load of Uc %u + FPGA %u bytes, written and verified: %u chunks\n", kUcSize,
                kFpgaSize, chunks);
    std::printf("library  (median of %d): %.3f s, %.1f us per chunk\n", rounds, l,
                l / chunks * 1e6);
    std::printf("baseline (median of %d): %.3f s, %.1f us per chunk\n", rounds, b,
                b / chunks * 1e6);
    std::printf("ratio library / baseline: %.3f (target at most 1.3)\n", l / b);
    std::printf(
        "baseline looking %d us before it sleeps (median): %.3f s, %.1f us per chunk; "
        "library / it: %.3f\n",
        kLookUs, k, k / chunks * 1e6, l / k);
    // The least disturbed round of each side: on a shared machine the medians carry
    // other programs' scheduling as well.
    const double lMin = *std::min_element(library.begin(), library.end());
    const double bMin = *std::min_element(baseline.begin(), baseline.end());
    std::printf("best rounds: library %.3f s, baseline %.3f s, ratio %.3f\n", lMin, bMin,
                lMin / bMin);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_loader: %s\n", e.what());
    return 1;
  }
  return 0;
}

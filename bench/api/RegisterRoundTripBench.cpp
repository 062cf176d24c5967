// Whole-run measurement of one register read against a simulated camera across the
// virtual camera network, three ways, in the same run:
//   - through the library: TqRegisterRead on a camera opened with TqCameraOpen (requester
//     -> "GvCtrler" thread -> device -> back), one register per call;
//   - the baseline: the benchmark's own plain UDP client sending the same READREG_CMD
//     from the calling thread and waiting for the answer (poll + recv);
//   - the peer users would pick instead: Debian's arv-tool-0.8 (Aravis) reading the same
//     register. A run of arv-tool pays its start and its device discovery once, so its
//     time per read is the difference between a run with many reads and a run with one,
//     divided by the extra reads (the simulator's READREG counter confirms one command
//     per read).
//   - a second baseline: the same client looking for the answer for up to 200 us
//     before it sleeps, as the library's requesters do (bench/common/PlainWait.h).
// Rounds alternate library and baselines; medians are reported.
//
//   register_bench [reads per round, default 2000] [rounds, default 5]
//
// Needs root (virtual camera network); arv-tool-0.8 is optional. Asserts nothing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "bench/common/PlainWait.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kRegister = 0x0000;  // the version register: any bootstrap register will do

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The baseline: READREG_CMD (key 0x42, flag "acknowledge wanted", code 0x0080, one
// address) and a wait for READREG_ACK with the same id, nothing else.
class cPlainReader {
 public:
  cPlainReader(const std::string& camera, int lookUs) : lookUs_(lookUs) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3956);
    inet_pton(AF_INET, camera.c_str(), &to.sin_addr);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      std::perror("register_bench: baseline socket");
      std::exit(1);
    }
  }
  ~cPlainReader() { close(fd_); }

  bool Read(uint32_t address, uint32_t* value) {
    id_ = id_ == 0xFFFF ? 1 : id_ + 1;
    uint8_t cmd[12] = {0x42, 0x01, 0x00, 0x80, 0x00, 0x04, uint8_t(id_ >> 8), uint8_t(id_)};
    const uint32_t be = htonl(address);
    std::memcpy(cmd + 8, &be, 4);
    if (send(fd_, cmd, sizeof cmd, 0) != sizeof cmd) return false;
    for (;;) {
      if (!bench::WaitReadable(fd_, lookUs_, 200)) return false;
      uint8_t ack[64];
      const ssize_t n = recv(fd_, ack, sizeof ack, 0);
      if (n >= 12 && ack[2] == 0x00 && ack[3] == 0x81 && ((ack[6] << 8) | ack[7]) == id_) {
        uint32_t v;
        std::memcpy(&v, ack + 8, 4);
        *value = ntohl(v);
        return ack[0] == 0 && ack[1] == 0;
      }
    }
  }

 private:
  int fd_ = -1;
  int lookUs_ = 0;
  uint16_t id_ = 0;
};

bool HaveArvTool() {
  return std::system("command -v arv-tool-0.8 >/dev/null 2>&1") == 0;
}

// Wall time of one arv-tool run reading the register `reads` times.
double ArvRunSeconds(const std::string& camera, int reads) {
  char name[16];
  std::snprintf(name, sizeof name, " R[0x%X]", kRegister);
  std::string command = "arv-tool-0.8 -a " + camera + " control";
  for (int i = 0; i < reads; ++i) command += name;
  command += " >/dev/null 2>&1";
  const auto t0 = Clock::now();
  const int rc = std::system(command.c_str());
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return rc == 0 ? s : -1;
}

long SimReadRegs(CamSim& sim) {
  const auto state = sim.State("cam1");
  const auto& devices = state.contains("devices") ? state["devices"][0] : state;
  const auto& commands = devices["counters"]["commands"];
  return commands.contains("READREG_CMD") ? commands["READREG_CMD"].get<long>() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::max(10, std::atoi(argv[1])) : 2000;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (auto why = CamNet::Unavailable(); !why.empty()) {
    std::printf("register_bench: skipped: %s\n", why.c_str());
    return 0;
  }
  CamNet net(1);
  CamSim sim(net, {"--cameras", "1", "--skip-boot"});
  CamNet::HostScope scope(net);
  const std::string camera = CamNet::CameraAddress(0);

  if (TqInitialize() != TqOk) {
    std::printf("register_bench: TqInitialize failed\n");
    return 1;
  }
  tTqCameraListEntry entry{};
  const auto start = Clock::now();
  while (TqCameraList(&entry, 1, nullptr) < 1 && Clock::now() - start < std::chrono::seconds(30))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Monitor access takes no privilege, so the baseline's and arv-tool's reads of the same
  // register are answered with its value too.
  tTqHandle handle = 0;
  if (TqCameraOpen(entry.uniqueId, TQ_OPEN_MONITOR | TQ_OPEN_NO_ATTRIBUTES, &handle) != TqOk) {
    std::printf("register_bench: TqCameraOpen failed\n");
    return 1;
  }
  cPlainReader plain(camera, 0);
  cPlainReader looking(camera, 200);  // as long as the library's requesters look at most
  std::vector<double> library, baseline, lookingFirst;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    uint32_t value = 0, completed = 0;
    auto t0 = Clock::now();
    for (int i = 0; i < reads; ++i)
      failures += TqRegisterRead(handle, 1, &kRegister, &value, &completed) != TqOk;
    library.push_back(Us(Clock::now() - t0) / reads);
    t0 = Clock::now();
    for (int i = 0; i < reads; ++i) failures += !plain.Read(kRegister, &value);
    baseline.push_back(Us(Clock::now() - t0) / reads);
    t0 = Clock::now();
    for (int i = 0; i < reads; ++i) failures += !looking.Read(kRegister, &value);
    lookingFirst.push_back(Us(Clock::now() - t0) / reads);
  }
  TqCameraClose(handle);
  TqUnInitialize();

  const double lib = Median(library), base = Median(baseline), look = Median(lookingFirst);
  std::printf("reads per round:                  %d, %d rounds, %d failed reads\n", reads, rounds,
              failures);
  std::printf("baseline, plain UDP:              %.1f us per read (median)\n", base);
  std::printf("baseline, plain UDP looking 200 us before it sleeps: %.1f us per read (median)\n",
              look);
  std::printf(
      "library, TqRegisterRead:          %.1f us per read = %.2f x baseline, %.2f x the "
      "looking baseline\n",
      lib, lib / base, lib / look);

  if (!HaveArvTool()) {
    std::printf("arv-tool-0.8:                     not installed; no comparison\n");
    return 0;
  }
  std::vector<double> arv;
  long perRun = -1;
  for (int round = 0; round < rounds; ++round) {
    const long before = SimReadRegs(sim);
    const double many = ArvRunSeconds(camera, reads);
    const long after = SimReadRegs(sim);
    const double one = ArvRunSeconds(camera, 1);
    if (many < 0 || one < 0) {
      std::printf("arv-tool-0.8:                     failed to read the camera\n");
      return 0;
    }
    perRun = after - before;
    arv.push_back((many - one) * 1e6 / (reads - 1));
  }
  const double peer = Median(arv);
  std::printf(
      "arv-tool-0.8 (Aravis):            %.1f us per read (median; %ld READREG_CMD "
      "seen for %d reads in one run)\n",
      peer, perRun, reads);
  std::printf("library / Aravis:                 %.2f\n", lib / peer);
  return 0;
}

// tarnwick-camsim in the camera namespace of a virtual camera network, and a raw UDP client
// of the test's own in the host namespace: discovery by broadcast across the veth, register
// reads, a boot-loader load round, a power cycle with its boot announcement and capture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "tests/sim/SimTestPackets.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using namespace simtest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBroadcast = 0xFFFFFFFF;
constexpr uint32_t kDirectedBroadcast = 0xA9FEFFFF;  // 169.254.255.255
constexpr uint32_t kHostAddress = 0xA9FE0001;
constexpr uint32_t kCam1 = 0xA9FE0101;
constexpr uint32_t kCam2 = 0xA9FE0102;
const Mac kMac1{0x0254, 0x51000001};
const Mac kMac2{0x0254, 0x51000002};

// Payload plus the sender's address and port, both in host byte order.
struct Datagram {
  Bytes bytes;
  uint32_t address;
  uint16_t port;
};

// A plain UDP socket of the test, in whatever namespace the calling thread is in.
class Udp {
 public:
  // Binding to port 0 lets the system choose a free port for a client. SO_BROADCAST is needed to
  // send to broadcast addresses, and SO_REUSEADDR lets port 3956 be bound again by sockets that
  // set it too.
  Udp(uint32_t address, uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      // The destructor does not run when the constructor throws, so the descriptor is closed here.
      close(fd_);
      throw std::runtime_error("bind");
    }
  }
  ~Udp() { close(fd_); }

  // Port 3956 is where every simulated device listens in these tests; a short send fails the test.
  void Send(const Bytes& bytes, uint32_t address, uint16_t port = 3956) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address);
    ASSERT_EQ(
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        ssize_t(bytes.size()));
  }

  std::optional<Datagram> Receive(std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    // A timeout and a poll error both give nullopt.
    if (poll(&p, 1, int(timeout.count())) <= 0) return std::nullopt;
    // A datagram larger than 2048 bytes would arrive cut short.
    uint8_t buffer[2048];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n =
        recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return std::nullopt;
    return Datagram{Bytes(buffer, buffer + n), ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
  }

  // Sends a command and waits for its acknowledge (matching id), sending it again up to 5
  // times like a controller would.
  std::optional<Ack> Ask(const Bytes& command, uint32_t address) {
    // The request id sits at byte 6 of the command; answers whose id differs, such as late
    // acknowledges of earlier commands, are skipped.
    const uint16_t id = Get16(command, 6);
    // Six sends with 300 ms each, so an unanswered command gives up after about 1.8 s; a receive
    // timeout moves straight on to the next send.
    for (int attempt = 0; attempt < 6; ++attempt) {
      Send(command, address);
      const auto until = Clock::now() + 300ms;
      while (Clock::now() < until) {
        auto d =
            Receive(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!d) break;
        auto ack = ParseAck(d->bytes);
        if (ack && ack->id == id) return ack;
      }
    }
    return std::nullopt;
  }

  // Every datagram arriving within `window`.
  std::vector<Datagram> Collect(std::chrono::milliseconds window, size_t enough) {
    std::vector<Datagram> all;
    const auto until = Clock::now() + window;
    while (all.size() < enough && Clock::now() < until) {
      auto d = Receive(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
      if (d) all.push_back(*d);
    }
    return all;
  }

 private:
  int fd_ = -1;
};

// Waits for a boot announcement of `mac` on the capture socket.
std::optional<Datagram> AwaitAnnouncement(Udp& capture, Mac mac,
                                          std::chrono::milliseconds timeout) {
  const auto until = Clock::now() + timeout;
  while (Clock::now() < until) {
    auto d = capture.Receive(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
    // Accepts only a 20-byte datagram with 0x42 first and 0x8800 at byte 2 that carries the MAC's
    // high half at byte 14 and its low half at byte 16; any other datagram is discarded.
    if (d && d->bytes.size() == 20 && d->bytes[0] == 0x42 && Get16(d->bytes, 2) == 0x8800 &&
        Get16(d->bytes, 14) == mac.high && Get32(d->bytes, 16) == mac.low) {
      return d;
    }
  }
  return std::nullopt;
}

// One camera network and one simulator are shared by all tests of the suite, so each test leaves
// the devices running for those that follow.
class SimNetworkTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A non-empty reason means the network cannot be built; nothing is started, and SetUp skips
    // every test with that reason.
    unavailable_ = CamNet::Unavailable();
    if (!unavailable_.empty()) return;
    net_ = std::make_unique<CamNet>(2);
    sim_ = std::make_unique<CamSim>(
        *net_, std::vector<std::string>{"--cameras", "2", "--boot-window", "600",
                                        "--erase-block-ms", "2", "--skip-boot"});
  }
  static void TearDownTestSuite() {
    if (sim_) {
      // Stop's result is the simulator's exit status, 0 on a clean exit.
      EXPECT_EQ(sim_->Stop(), 0) << "clean exit on SIGTERM\n" << sim_->Output();
    }
    sim_.reset();
    net_.reset();
  }
  void SetUp() override {
    if (!unavailable_.empty()) GTEST_SKIP() << unavailable_;
  }

  // Each command takes a fresh id, because Ask matches answers by id.
  uint16_t Id() { return ++id_; }

  static inline std::string unavailable_;
  static inline std::unique_ptr<CamNet> net_;
  static inline std::unique_ptr<CamSim> sim_;
  uint16_t id_ = 100;
};

TEST_F(SimNetworkTest, DevicesAnswerBroadcastDiscoveryAndRegisterReads) {
  net_->RunInHost([&] {
    Udp client(kHostAddress, 0);
    // Both the limited and the directed broadcast must reach both cameras.
    for (uint32_t destination : {kBroadcast, kDirectedBroadcast}) {
      SCOPED_TRACE(destination);
      const uint16_t id = Id();
      client.Send(Discovery(id), destination);
      std::map<uint32_t, Ack> answers;
      // Waits up to a second, but no longer than for two datagrams; answers are keyed by sender
      // address, so a duplicate from one camera cannot stand in for the other.
      for (const Datagram& d : client.Collect(1000ms, 2)) {
        auto ack = ParseAck(d.bytes);
        ASSERT_TRUE(ack);
        EXPECT_EQ(d.port, 3956);
        EXPECT_EQ(ack->id, id);
        answers[d.address] = *ack;
      }
      ASSERT_EQ(answers.size(), 2u);
      for (auto [address, mac] : {std::pair(kCam1, kMac1), std::pair(kCam2, kMac2)}) {
        const Ack& a = answers.at(address);
        EXPECT_EQ(a.code, 0x0003);
        ASSERT_EQ(a.payload.size(), 248u);
        EXPECT_EQ(Get16(a.payload, 10), mac.high);
        EXPECT_EQ(Get32(a.payload, 12), mac.low);
        EXPECT_EQ(Get32(a.payload, 36), address) << "answers from the address it reports";
        EXPECT_EQ(Text(a.payload, 136, 32), "1.42.19000");
      }
    }

    // The five register values come back as five 32-bit words, 20 bytes, in the order asked.
    auto regs = client.Ask(ReadReg(Id(), {0x0008, 0x000C, 0x0024, 0x0A00, 0x0938}), kCam2);
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs->status, 0);
    ASSERT_EQ(regs->payload.size(), 20u);
    EXPECT_EQ(Get32(regs->payload, 0), 0x0254u);
    EXPECT_EQ(Get32(regs->payload, 4), kMac2.low);
    EXPECT_EQ(Get32(regs->payload, 8), kCam2);
    EXPECT_EQ(Get32(regs->payload, 12), 0u);
    EXPECT_EQ(Get32(regs->payload, 16), 3000u);
  });
  // At least 2 because both discovery rounds reach cam1; other tests may add more.
  EXPECT_GE(sim_->State("cam1")["counters"]["commands"]["DISCOVERY_CMD"].get<int>(), 2);
}

TEST_F(SimNetworkTest, ALoadRoundThroughTheBootLoaderStartsTheNewFirmware) {
  const Bytes uc = UcImage(1, 50, 20000, 5000, 3);
  const Bytes fpga = Filler(7000, 9);
  net_->RunInHost([&] {
    Udp client(kHostAddress, 0);
    Udp capture(INADDR_ANY, 3956);
    auto act = [&](uint32_t code, const Bytes& data = {}) {
      auto a = client.Ask(Action(Id(), kMac1, code, data), kCam1);
      return a ? a->status : uint16_t(0xFFFF);
    };
    // Polls the state word every 10 ms, at most 200 times. While it reads 2 the erase is still
    // running; any other word ends the wait, true only for 1. No answer or a payload of the wrong
    // size gives false.
    auto idle = [&] {
      for (int polls = 0; polls < 200; ++polls) {
        auto s = client.Ask(Status(Id(), kMac1, 17), kCam1);
        if (!s || s->payload.size() != 20) return false;
        if (Get32(s->payload, 16) != 2) return Get32(s->payload, 16) == 1;
        std::this_thread::sleep_for(10ms);
      }
      return false;
    };
    auto erase = [&](uint32_t ucBytes, uint32_t fpgaBytes) {
      Bytes counts;
      Be32(counts, ucBytes);
      Be32(counts, fpgaBytes);
      // An erase counts only if the action is accepted and the flash then reports finished.
      return act(35, counts) == 0 && idle();
    };
    // Opens the transfer with 36, then sends chunks of 350 bytes with the last one shorter (5000
    // bytes: 14 full chunks and 100 more). The first non-zero status stops it, and the end code is
    // sent only after full success.
    auto transfer = [&](uint32_t chunkCode, const Bytes& image, std::optional<uint32_t> end) {
      uint16_t status = act(36);
      for (size_t at = 0; status == 0 && at < image.size(); at += 350) {
        const size_t n = std::min<size_t>(350, image.size() - at);
        status = act(chunkCode, Bytes(image.begin() + at, image.begin() + at + n));
      }
      if (end && status == 0) status = act(*end);
      return status;
    };

    ASSERT_EQ(act(32), 0) << "the running camera hands over to its boot loader";
    ASSERT_EQ(sim_->State("cam1")["mode"], "loader");
    ASSERT_TRUE(erase(0, 1024));
    ASSERT_TRUE(erase(uint32_t(uc.size()), 0));
    ASSERT_EQ(transfer(37, uc, 39), 0);
    ASSERT_TRUE(erase(0, uint32_t(fpga.size())));
    ASSERT_EQ(transfer(38, fpga, 40), 0);
    EXPECT_EQ(transfer(41, uc, std::nullopt), 0);
    EXPECT_EQ(transfer(48, fpga, std::nullopt), 0);
    Bytes wrong = fpga;
    // Byte 400 lies in the second chunk (bytes 350 to 699), so the compare fails there.
    wrong[400] ^= 0x10;
    EXPECT_EQ(transfer(48, wrong, std::nullopt), 0x8002) << "the second chunk differs";

    const auto flash = sim_->State("cam1")["flash"];
    EXPECT_EQ(flash["uc"]["ended"], uc.size());
    char crc[12];
    // Twelve characters hold "0x", eight hex digits and the terminating NUL.
    std::snprintf(crc, sizeof crc, "0x%08X", Crc32(uc));
    EXPECT_EQ(flash["uc"]["crc32"], crc);

    // Close goes without acknowledge request; the device restarts and announces itself.
    client.Send(Action(Id(), kMac1, 33, {}, 0x00), kCam1);
    // The capture socket is bound to any address on port 3956, so it also receives the broadcast
    // announcement.
    auto announcement = AwaitAnnouncement(capture, kMac1, 3000ms);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->address, kCam1);
    EXPECT_EQ(announcement->port, 3956);
    ASSERT_TRUE(sim_->WaitForMode("cam1", "running", 5000ms));
    auto discovery = client.Ask(Discovery(Id()), kCam1);
    ASSERT_TRUE(discovery);
    // The restarted firmware reports the version built into the loaded Uc image.
    EXPECT_EQ(Text(discovery->payload, 136, 32), "1.50.20000");
  });
}

TEST_F(SimNetworkTest, APowerCycleAnnouncesTheLoaderWhichCanBeCaptured) {
  // Packet logging writes one JSON object per line, which is read back below.
  const std::string log = sim_->Directory() + "/packets.jsonl";
  ASSERT_TRUE(sim_->Control({{"cmd", "log"}, {"file", log}})["ok"]);
  net_->RunInHost([&] {
    Udp client(kHostAddress, 0);
    Udp capture(INADDR_ANY, 3956);
    ASSERT_TRUE(sim_->Control({{"cmd", "power-cycle"}, {"device", "cam2"}, {"offMs", 100}})["ok"]);
    auto announcement = AwaitAnnouncement(capture, kMac2, 2000ms);
    ASSERT_TRUE(announcement);
    EXPECT_EQ(announcement->address, kCam2);
    EXPECT_EQ(announcement->bytes[1], 0x10);
    EXPECT_EQ(Get32(announcement->bytes, 8), 0xA73Cu);

    // Capture it the way recovery mode does: action 32 to the broadcast address, by MAC.
    auto open = client.Ask(Action(Id(), kMac2, 32), kBroadcast);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->status, 0);
    EXPECT_EQ(open->code, 0x8802);
  });
  EXPECT_EQ(sim_->State("cam2")["mode"], "loader");
  EXPECT_EQ(sim_->State("cam1")["mode"], "running") << "the other MAC was not captured";
  ASSERT_TRUE(sim_->Control({{"cmd", "log"}, {"on", false}})["ok"]);

  bool sawOpen = false;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line);
    // value() with a default means a summary without a code name counts as no match.
    sawOpen = sawOpen || (j["device"] == "cam2" && j["dir"] == "in" &&
                          j["summary"].value("codeName", "") == "LoaderActionOpen");
  }
  EXPECT_TRUE(sawOpen);

  // Back to work for whatever runs after.
  ASSERT_TRUE(sim_->Control({{"cmd", "power-cycle"}, {"device", "cam2"}, {"offMs", 0}})["ok"]);
  EXPECT_TRUE(sim_->WaitForMode("cam2", "running", 5000ms));
}

// Builds its own network of 100 cameras instead of the shared one.
TEST(SimNetworkScale, AHundredDevicesAnswerOneDiscoveryAndTheSimulatorStopsCleanly) {
  if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  CamNet net(100);
  CamSim sim(net, {"--cameras", "100", "--skip-boot"});
  net.RunInHost([&] {
    Udp client(kHostAddress, 0);
    client.Send(Discovery(7), kBroadcast);
    std::map<uint32_t, uint32_t> macByAddress;
    for (const Datagram& d : client.Collect(3000ms, 100)) {
      auto ack = ParseAck(d.bytes);
      if (ack && ack->code == 0x0003 && ack->payload.size() == 248)
        macByAddress[d.address] = Get32(ack->payload, 12);
    }
    EXPECT_EQ(macByAddress.size(), 100u);
    for (int i = 0; i < 100; ++i) {
      const uint32_t address = 0xA9FE0000u | (1 + i / 254) << 8 | (1 + i % 254);
      EXPECT_EQ(macByAddress[address], 0x51000000u + uint32_t(i + 1));
    }
  });
  EXPECT_EQ(sim.Stop(), 0) << sim.Output();
  // The simulator's output must show that it stopped.
  EXPECT_NE(sim.Output().find("stopped"), std::string::npos) << sim.Output();
}

}  // namespace

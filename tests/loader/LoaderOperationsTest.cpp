// The loader operations through the loader device object (cTqGigELoader on a loader
// session made on request) against a simulated camera across the virtual camera
// network: the upload page's whole sequence, chunking, cancel, refused chunks, erase
// polling, records, restore points, a power cut and the lock guard. What reached the
// device is read from the simulator's packet log and state. Time bounds are generous:
// the machine is shared.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/gige/TqByteOrder.h"
#include "TqApi/loader/TqLoaderCodes.h"
#include "TqApi/loader/cTqGigELoader.h"
#include "TqApi/loader/cTqGigEUpload.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "resources/FirmwareResource.h"
#include "tests/loader/LoaderSimLog.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace {

using namespace loadertest;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint32_t kCam1Id = 0x000001;
const uMacAddress kCam1Mac = uMacAddress::FromWords(0x0254, 0x51000001);
constexpr uint32_t kCam1Address = 0xA9FE0101;  // 169.254.1.1
constexpr uint32_t kAreaSize = 1048576;        // the simulator's default flash areas
constexpr uint32_t kClearUcSize = 524288;      // the upload page's zero write

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> b(size);
  for (auto& x : b) x = static_cast<uint8_t>(random());
  return b;
}

// What the progress cell reads after a transfer of `size` bytes: the share of chunks
// before the last one.
int32_t FinalProgress(uint32_t size) {
  const uint32_t count = (size + LoaderChunkSize - 1) / LoaderChunkSize;
  return static_cast<int32_t>(static_cast<double>(count - 1) / count * 100.0);
}

int32_t ReadCell(int32_t& cell) {
  return std::atomic_ref<int32_t>(cell).load();
}

// The transport's part of a session's reports.
class cLostReports : public pTqGigEUploadObserver {
 public:
  void HandleUploadPlugged(cTqGigEUpload*) override { ++plugged; }
  void HandleUploadUnplugged(cTqGigEUpload*) override { ++unplugged; }
  std::atomic<int> plugged{0};
  std::atomic<int> unplugged{0};
};

enum class eOp { WriteUc, WriteFpga, VerifyUc, VerifyFpga };

class LoaderOps : public testing::Test {
 protected:
  void SetUp() override {
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override {
    // The loader object stops listening first, then the session's controller stops.
    if (loader && held) loader->Unlock();
    loader.reset();
    session.reset();
    host.reset();
    sim.reset();
    net.reset();
  }

  // One running camera (cam1) with `options`, the packet log on, this thread in the
  // host namespace, a loader session made on request to it and the loader object on
  // top, its lock held by this thread as the public layer holds it; opened unless
  // `open` is false.
  void Boot(std::vector<std::string> options, bool open = true) {
    options.insert(options.begin(), {"--cameras", "1", "--skip-boot"});
    net = std::make_unique<CamNet>(1);
    sim = std::make_unique<CamSim>(*net, options);
    host = std::make_unique<CamNet::HostScope>(*net);
    logPath = sim->Directory() + "/packets.jsonl";
    ASSERT_TRUE(sim->Control({{"cmd", "log"}, {"file", logPath}})["ok"].get<bool>());
    session = std::make_unique<cTqGigEUpload>(uSocketAddress::Make(3956, kCam1Address),
                                              uMacAddress{}, kCam1Mac, &lost, false);
    ASSERT_EQ(session->status, StatusOk);
    loader = std::make_unique<cTqGigELoader>(*session, kCam1Id);
    ASSERT_EQ(loader->status, StatusOk);
    EXPECT_EQ(loader->GetUniqueId(), kCam1Id);
    ASSERT_EQ(loader->Lock(), StatusOk);
    held = true;
    if (open) {
      ASSERT_EQ(loader->Open(0), StatusOk);
      ASSERT_TRUE(loader->IsOpen());
      ASSERT_EQ(sim->State("cam1")["mode"], "loader");
    }
  }

  StatusCode Run(eOp op, const std::vector<uint8_t>& data, const uint32_t* cancel,
                 int32_t* progress) {
    return Run(op, data.data(), static_cast<uint32_t>(data.size()), cancel, progress);
  }
  StatusCode Run(eOp op, const uint8_t* data, uint32_t size, const uint32_t* cancel,
                 int32_t* progress) {
    switch (op) {
      case eOp::WriteUc:
        return loader->WriteUc(data, size, cancel, progress);
      case eOp::WriteFpga:
        return loader->WriteFpga(data, size, cancel, progress);
      case eOp::VerifyUc:
        return loader->VerifyUc(data, size, cancel, progress);
      case eOp::VerifyFpga:
        return loader->VerifyFpga(data, size, cancel, progress);
    }
    return StatusInternal;
  }

  std::vector<json> Sent() { return CommandsFrom(ReadLog(logPath), session->GetLocalPort()); }
  // The loader actions sent since the previous call.
  std::vector<std::string> NewActions() {
    const std::vector<std::string> all = Actions(Sent());
    std::vector<std::string> fresh(all.begin() + static_cast<long>(std::min(mark, all.size())),
                                   all.end());
    mark = all.size();
    return fresh;
  }
  json Flash(const char* area) { return sim->State("cam1")["flash"][area]; }
  void Faults(json settings) {
    settings["cmd"] = "faults";
    settings["device"] = "cam1";
    const json r = sim->Control(settings);
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
  }

  std::unique_ptr<CamNet> net;
  std::unique_ptr<CamSim> sim;
  std::unique_ptr<CamNet::HostScope> host;
  std::string logPath;
  cLostReports lost;
  std::unique_ptr<cTqGigEUpload> session;
  std::unique_ptr<cTqGigELoader> loader;
  bool held = false;
  size_t mark = 0;
};

// ---------------------------------------------------------------------------
// The upload page's sequence on one camera.

struct uLoadCase {
  const char* name;
  const char* part;
  uint32_t partNumber;
  bool clearUcFirst;    // the zero write before the first erase
  StatusCode verifyUc;  // what VerifyUc answers
};
void PrintTo(const uLoadCase& c, std::ostream* os) {
  *os << c.name;
}

class FullLoad : public LoaderOps, public testing::WithParamInterface<uLoadCase> {};

INSTANTIATE_TEST_SUITE_P(
    Parts, FullLoad,
    testing::Values(
        // A clearUcFirst part keeps a Uc block's old bytes through an erase unless the
        // block was all zeros: without the zero write the AND-written image is garbage.
        uLoadCase{"ClearUcFirstWithZeroWrite", "02-2000A", 2000, true, StatusOk},
        uLoadCase{"ClearUcFirstWithoutZeroWrite", "02-2000A", 2000, false, StatusRejected},
        uLoadCase{"OrdinaryPart", "02-2152A", 2152, false, StatusOk}),
    [](const testing::TestParamInfo<uLoadCase>& i) { return i.param.name; });

TEST_P(FullLoad, LoadsTheBundleAndTheCameraStartsTheNewFirmware) {
  const uLoadCase c = GetParam();
  const CFirmwareCatalogue catalogue =
      CFirmwareCatalogue::Read(FirmwareResourceData(), FirmwareResourceSize());
  const CFirmwareBundle* bundle = catalogue.Find(2, c.partNumber, 'A', 0, 0, 0);
  ASSERT_NE(bundle, nullptr);
  const uint8_t* uc = bundle->UcImage();
  const uint8_t* fpga = bundle->FpgaImage();
  const auto ucSize = static_cast<uint32_t>(bundle->UcImageSize());
  const auto fpgaSize = static_cast<uint32_t>(bundle->FpgaImageSize());
  ASSERT_NE(bundle->FirmwareVersionText(), "1.42.19000") << "the load must change something";

  Boot({"--part", c.part});
  const uint32_t cancel = 0;
  int32_t progress = 0;
  if (c.clearUcFirst) {
    const std::vector<uint8_t> zeros(kClearUcSize, 0);
    ASSERT_EQ(loader->WriteUc(zeros.data(), kClearUcSize, &cancel, &progress), StatusOk);
  }
  ASSERT_EQ(loader->Erase(0, 1024), StatusOk);
  ASSERT_EQ(loader->Erase(ucSize, 0), StatusOk);
  ASSERT_EQ(loader->WriteUc(uc, ucSize, &cancel, &progress), StatusOk);
  EXPECT_EQ(ReadCell(progress), FinalProgress(ucSize));
  ASSERT_EQ(loader->Erase(0, fpgaSize), StatusOk);
  ASSERT_EQ(loader->WriteFpga(fpga, fpgaSize, &cancel, &progress), StatusOk);
  EXPECT_EQ(loader->VerifyUc(uc, ucSize, &cancel, &progress), c.verifyUc);
  if (c.verifyUc == StatusOk) {
    EXPECT_EQ(loader->VerifyFpga(fpga, fpgaSize, &cancel, &progress), StatusOk);
    EXPECT_EQ(ReadCell(progress), FinalProgress(fpgaSize));
  }

  // Each combined erase is two erase actions, Uc first, each counting one area.
  std::vector<std::pair<uint32_t, uint32_t>> erases;
  for (const json& l : Sent())
    if (IsAction(l, LoaderActionErase))
      erases.emplace_back(l["summary"].value("ucBytes", 99u), l["summary"].value("fpgaBytes", 99u));
  const std::vector<std::pair<uint32_t, uint32_t>> wantErases = {{0, 0}, {0, 1024}, {ucSize, 0},
                                                                 {0, 0}, {0, 0},    {0, fpgaSize}};
  EXPECT_EQ(erases, wantErases);

  const json flash = sim->State("cam1")["flash"];
  EXPECT_EQ(flash["uc"]["ended"], ucSize);
  EXPECT_EQ(flash["fpga"]["ended"], fpgaSize);
  EXPECT_EQ(flash["fpga"]["crc32"], Crc32Text(fpga, fpgaSize));
  if (c.verifyUc != StatusOk) {
    EXPECT_NE(flash["uc"]["crc32"], Crc32Text(uc, ucSize)) << "the verify was right to fail";
    EXPECT_EQ(loader->Close(), StatusOk);
    return;
  }
  EXPECT_EQ(flash["uc"]["crc32"], Crc32Text(uc, ucSize));

  const uint32_t boots = sim->State("cam1")["bootCount"].get<uint32_t>();
  EXPECT_EQ(loader->Close(), StatusOk);
  EXPECT_FALSE(loader->IsOpen());
  ASSERT_TRUE(sim->WaitForMode("cam1", "running", 10s)) << "the new firmware starts";
  const json after = sim->State("cam1");
  EXPECT_GT(after["bootCount"].get<uint32_t>(), boots);
  EXPECT_EQ(after["firmware"], bundle->FirmwareVersionText());
  EXPECT_EQ(after["flash"]["uc"]["crc32"], Crc32Text(uc, ucSize));
  EXPECT_EQ(after["flash"]["fpga"]["crc32"], Crc32Text(fpga, fpgaSize));
}

// ---------------------------------------------------------------------------
// Chunking.

struct uChunkCase {
  const char* name;
  eOp op;
  uint32_t size;
  std::vector<std::string> actions;  // "code/data size"
};
void PrintTo(const uChunkCase& c, std::ostream* os) {
  *os << c.name;
}

class Chunking : public LoaderOps, public testing::WithParamInterface<uChunkCase> {};

INSTANTIATE_TEST_SUITE_P(
    Sizes, Chunking,
    testing::Values(
        uChunkCase{"WriteUc700", eOp::WriteUc, 700, {"36/0", "37/350", "37/350", "39/0"}},
        uChunkCase{"WriteUc351", eOp::WriteUc, 351, {"36/0", "37/350", "37/1", "39/0"}},
        uChunkCase{"WriteFpga350", eOp::WriteFpga, 350, {"36/0", "38/350", "40/0"}},
        uChunkCase{"WriteFpga1051",
                   eOp::WriteFpga,
                   1051,
                   {"36/0", "38/350", "38/350", "38/350", "38/1", "40/0"}},
        uChunkCase{"WriteUc0", eOp::WriteUc, 0, {"36/0", "39/0"}},
        uChunkCase{"VerifyUc701", eOp::VerifyUc, 701, {"36/0", "41/350", "41/350", "41/1"}},
        uChunkCase{"VerifyFpga700", eOp::VerifyFpga, 700, {"36/0", "48/350", "48/350"}},
        uChunkCase{"VerifyFpga0", eOp::VerifyFpga, 0, {"36/0"}}),
    [](const testing::TestParamInfo<uChunkCase>& i) { return i.param.name; });

TEST_P(Chunking, SendsTheImageIn350ByteChunksInOrder) {
  const uChunkCase c = GetParam();
  Boot({});
  const bool uc = c.op == eOp::WriteUc || c.op == eOp::VerifyUc;
  const bool verify = c.op == eOp::VerifyUc || c.op == eOp::VerifyFpga;
  const std::vector<uint8_t> data = RandomBytes(c.size, c.size);
  const uint32_t cancel = 0;
  int32_t progress = -1;
  ASSERT_EQ(loader->Erase(uc ? 4096 : 0, uc ? 0 : 4096), StatusOk);
  if (verify) {
    ASSERT_EQ(Run(uc ? eOp::WriteUc : eOp::WriteFpga, data, &cancel, &progress), StatusOk);
    progress = -1;
  }
  NewActions();

  ASSERT_EQ(Run(c.op, data, &cancel, &progress), StatusOk);
  EXPECT_EQ(NewActions(), c.actions);
  // No chunk, no progress; otherwise the share before the last chunk.
  EXPECT_EQ(ReadCell(progress), c.size == 0 ? -1 : FinalProgress(c.size));
  if (!verify) {
    // The chunks landed one after the other from the start of the area.
    const json area = Flash(uc ? "uc" : "fpga");
    EXPECT_EQ(area["ended"], c.size);
    EXPECT_EQ(area["crc32"], Crc32Text(data.data(), data.size()));
  }
}

// The progress cell as another thread sees it while the transfer runs: the answers are
// slowed so that every value stays long enough to be seen.
TEST_F(LoaderOps, ProgressReadsZeroAfterTheFirstOfTwoChunksThenFifty) {
  Boot({});
  ASSERT_EQ(loader->Erase(4096, 0), StatusOk);
  Faults({{"delayMs", 150}});
  const std::vector<uint8_t> data = RandomBytes(700, 7);
  const uint32_t cancel = 0;
  int32_t progress = -1;
  std::atomic<bool> done{false};
  std::vector<int32_t> seen = {-1};
  std::thread watcher([&] {
    while (!done.load()) {
      const int32_t v = ReadCell(progress);
      if (v != seen.back()) seen.push_back(v);
      std::this_thread::sleep_for(1ms);
    }
  });
  const StatusCode r = loader->WriteUc(data.data(), 700, &cancel, &progress);
  done = true;
  watcher.join();
  EXPECT_EQ(r, StatusOk);
  EXPECT_EQ(seen, (std::vector<int32_t>{-1, 0, 50}));
}

// ---------------------------------------------------------------------------
// Cancel: a transfer stopped before its last chunk did not move the image and says so
// (StatusAborted); a write still ends its area.

struct uCancelCase {
  const char* name;
  eOp op;
  uint32_t chunk;      // the chunk action
  const char* ending;  // the end action, or null for a verify
};
void PrintTo(const uCancelCase& c, std::ostream* os) {
  *os << c.name;
}

class Cancel : public LoaderOps, public testing::WithParamInterface<uCancelCase> {};

INSTANTIATE_TEST_SUITE_P(Transfers, Cancel,
                         testing::Values(uCancelCase{"WriteFpga", eOp::WriteFpga, 38, "40/0"},
                                         uCancelCase{"VerifyFpga", eOp::VerifyFpga, 48, nullptr},
                                         uCancelCase{"WriteUc", eOp::WriteUc, 37, "39/0"},
                                         uCancelCase{"VerifyUc", eOp::VerifyUc, 41, nullptr}),
                         [](const testing::TestParamInfo<uCancelCase>& i) { return i.param.name; });

TEST_P(Cancel, BeforeTheFirstChunkSendsNoChunkAndReturnsAborted) {
  const uCancelCase c = GetParam();
  Boot({});
  NewActions();
  const std::vector<uint8_t> data = RandomBytes(1000, 3);
  const uint32_t cancel = 1;
  int32_t progress = -1;
  EXPECT_EQ(Run(c.op, data, &cancel, &progress), StatusAborted);
  std::vector<std::string> want = {"36/0"};
  if (c.ending) want.push_back(c.ending);
  EXPECT_EQ(NewActions(), want);
  EXPECT_EQ(ReadCell(progress), -1) << "no chunk, no progress";
}

TEST_P(Cancel, MidwayStopsBeforeTheNextChunkAndReturnsAborted) {
  const uCancelCase c = GetParam();
  Boot({});
  const bool uc = c.op == eOp::WriteUc || c.op == eOp::VerifyUc;
  const bool verify = c.ending == nullptr;
  constexpr uint32_t chunks = 100;
  const std::vector<uint8_t> data = RandomBytes(chunks * LoaderChunkSize, 5);
  if (verify) {
    ASSERT_EQ(loader->Erase(uc ? kAreaSize / 2 : 0, uc ? 0 : kAreaSize / 2), StatusOk);
    uint32_t none = 0;
    ASSERT_EQ(Run(uc ? eOp::WriteUc : eOp::WriteFpga, data, &none, nullptr), StatusOk);
  }
  NewActions();
  Faults({{"delayMs", 5}});

  // The caller's other thread raises the cancel cell once a fifth of the image is sent.
  uint32_t cancel = 0;
  int32_t progress = -1;
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done.load() && ReadCell(progress) < 20) std::this_thread::sleep_for(1ms);
    std::atomic_ref<uint32_t>(cancel).store(1);
  });
  const StatusCode r = Run(c.op, data, &cancel, &progress);
  done = true;
  canceller.join();
  EXPECT_EQ(r, StatusAborted);

  const std::vector<std::string> a = NewActions();
  ASSERT_GE(a.size(), 2u);
  EXPECT_EQ(a.front(), "36/0");
  size_t sent = 0;
  for (const std::string& s : a) sent += s == std::to_string(c.chunk) + "/350";
  EXPECT_GE(sent, 21u);
  EXPECT_LT(sent, chunks) << "the cancel cell was not honoured";
  EXPECT_EQ(a.size(), 1 + sent + (verify ? 0 : 1));
  if (!verify) {
    EXPECT_EQ(a.back(), c.ending) << "a cancelled write still ends";
    EXPECT_EQ(Flash(uc ? "uc" : "fpga")["ended"], sent * LoaderChunkSize);
  }
  // The cell stopped at the chunk before the cancel (the share worked out in floating
  // point, as the transfer does).
  EXPECT_EQ(ReadCell(progress),
            static_cast<int32_t>(static_cast<double>(sent - 1) / chunks * 100.0));
}

// ---------------------------------------------------------------------------
// Refusals by the device.

struct uRejectCase {
  const char* name;
  eOp op;
  uint32_t rejected;  // the loader code refused once with GvcpStatus::INVALID_PARAMETER
  std::vector<std::string> actions;
  bool progressWritten;
};
void PrintTo(const uRejectCase& c, std::ostream* os) {
  *os << c.name;
}

class Rejected : public LoaderOps, public testing::WithParamInterface<uRejectCase> {};

INSTANTIATE_TEST_SUITE_P(
    Codes, Rejected,
    testing::Values(
        // A refused chunk ends the transfer with StatusRejected; a write still ends its area.
        uRejectCase{"WriteUcChunk", eOp::WriteUc, 37, {"36/0", "37/350", "39/0"}, true},
        uRejectCase{"WriteFpgaChunk", eOp::WriteFpga, 38, {"36/0", "38/350", "40/0"}, true},
        uRejectCase{"VerifyUcChunk", eOp::VerifyUc, 41, {"36/0", "41/350"}, true},
        // A refused begin sends nothing more and leaves the progress cell alone.
        uRejectCase{"WriteUcBegin", eOp::WriteUc, 36, {"36/0"}, false}),
    [](const testing::TestParamInfo<uRejectCase>& i) { return i.param.name; });

TEST_P(Rejected, ReturnsTheTranslatedStatus) {
  const uRejectCase c = GetParam();
  Boot({});
  NewActions();
  Faults({{"rejectLoaderCode", c.rejected}, {"rejectStatus", 0x8002}});
  const std::vector<uint8_t> data = RandomBytes(1000, 11);
  const uint32_t cancel = 0;
  int32_t progress = -1;
  EXPECT_EQ(Run(c.op, data, &cancel, &progress), StatusRejected);
  EXPECT_EQ(NewActions(), c.actions);
  EXPECT_EQ(ReadCell(progress), c.progressWritten ? 0 : -1);
}

// A verify against flash that holds other bytes: the loader refuses the chunk that
// differs and the verify ends there.
TEST_F(LoaderOps, VerifyAgainstDifferentFlashReturnsRejected) {
  Boot({});
  ASSERT_EQ(loader->Erase(0, 4096), StatusOk);
  const std::vector<uint8_t> image = RandomBytes(1400, 13);
  const uint32_t cancel = 0;
  int32_t progress = -1;
  ASSERT_EQ(loader->WriteFpga(image.data(), 1400, &cancel, &progress), StatusOk);
  ASSERT_EQ(loader->VerifyFpga(image.data(), 1400, &cancel, &progress), StatusOk);
  std::vector<uint8_t> other = image;
  other[800] ^= 0x01;  // in the third chunk
  NewActions();
  EXPECT_EQ(loader->VerifyFpga(other.data(), 1400, &cancel, &progress), StatusRejected);
  EXPECT_EQ(NewActions(), (std::vector<std::string>{"36/0", "48/350", "48/350", "48/350"}));
}

// ---------------------------------------------------------------------------
// Erase.

// The loader stays busy for about 1.1 s (20 ms + 16 blocks of 67 ms): the erase asks at
// once, then every 500 ms, and returns at the first answer that is not busy.
TEST_F(LoaderOps, ErasePollsWhileTheLoaderReportsBusy) {
  Boot({"--erase-block-ms", "67"});
  const double busyMs = 20 + 16 * 67;
  const auto start = Clock::now();
  ASSERT_EQ(loader->EraseUc(kAreaSize), StatusOk);
  const double took = MsSince(start);
  EXPECT_GE(took, busyMs - 50) << "returned while the loader was still busy";
  EXPECT_LE(took, busyMs + 500 + 1500);
  const json state = sim->State("cam1");
  EXPECT_FALSE(state["loader"]["busy"].get<bool>());
  EXPECT_EQ(state["flash"]["uc"]["ended"], nullptr) << "the erase ran";

  // The polls share the wire with the keep-alive (the same state query, every 200 ms
  // while the session is idle), so only their sum is bounded: hammering the loader
  // would show here.
  const std::vector<json> sent = Sent();
  double erasedAt = -1, lastAt = 0;
  for (const json& l : sent) {
    if (IsAction(l, LoaderActionErase)) erasedAt = l.value("ms", 0.0);
    lastAt = l.value("ms", 0.0);
  }
  ASSERT_GE(erasedAt, 0) << Describe(sent);
  size_t queries = 0, immediate = 0;
  for (const json& l : sent) {
    const double at = l.value("ms", 0.0);
    if (!IsStatusQuery(l, LoaderQueryState) || at <= erasedAt) continue;
    ++queries;
    immediate += at - erasedAt < 100;
  }
  EXPECT_GE(immediate, 1u) << "the first poll follows the erase at once\n" << Describe(sent);
  const double span = lastAt - erasedAt + 1;
  EXPECT_GE(queries, 3u) << Describe(sent);
  EXPECT_LE(queries, size_t(span / 200 + span / 500 + 6)) << Describe(sent);
}

// A loader the session has lost: flash work ends at once with StatusNoContact and nothing is sent;
// the device's return makes the object usable again.
TEST_F(LoaderOps, UnpluggedLoaderRefusesFlashWorkAtOnce) {
  Boot({});
  NewActions();
  loader->HandleUploadEvent(TqUploadEvent::Lost);
  EXPECT_FALSE(loader->IsPlugged());
  loader->HandleUploadEvent(7);  // not an upload event
  EXPECT_FALSE(loader->IsPlugged());
  const std::vector<uint8_t> data = RandomBytes(700, 1);
  const uint32_t cancel = 0;
  int32_t progress = -1;
  const auto start = Clock::now();
  EXPECT_EQ(loader->Erase(0, 1024), StatusNoContact);
  EXPECT_EQ(Run(eOp::WriteUc, data, &cancel, &progress), StatusNoContact);
  EXPECT_EQ(Run(eOp::WriteFpga, data, &cancel, &progress), StatusNoContact);
  EXPECT_EQ(Run(eOp::VerifyUc, data, &cancel, &progress), StatusNoContact);
  EXPECT_EQ(Run(eOp::VerifyFpga, data, &cancel, &progress), StatusNoContact);
  EXPECT_LT(MsSince(start), 200);
  EXPECT_TRUE(NewActions().empty());
  EXPECT_EQ(ReadCell(progress), -1);

  loader->HandleUploadEvent(TqUploadEvent::Back);
  EXPECT_TRUE(loader->IsPlugged());
  EXPECT_EQ(loader->Erase(0, 1024), StatusOk);
  EXPECT_EQ(NewActions(), (std::vector<std::string>{"35/8", "35/8"}));
}

// ---------------------------------------------------------------------------
// Records.

TEST_F(LoaderOps, RecordsArriveInHostOrder) {
  Boot({"--part", "02-2160D"});
  uint32_t config[64] = {};
  ASSERT_EQ(loader->GetConfig(config, sizeof config), StatusOk);
  EXPECT_EQ(config[1], 2u) << "configVersion";
  EXPECT_EQ(config[3], 2u) << "basePartClass";
  EXPECT_EQ(config[4], 2160u) << "basePartNumber";
  EXPECT_EQ(config[5], uint32_t('D')) << "basePartVersion";
  EXPECT_EQ(config[7], 42u) << "serialNumber";

  // SetConfig takes host order and leaves the caller's record as it was.
  uint32_t changed[64];
  std::memcpy(changed, config, sizeof changed);
  changed[7] = 0x00ABCDEF;
  changed[63] = 0x01020304;
  uint32_t copy[64];
  std::memcpy(copy, changed, sizeof copy);
  ASSERT_EQ(loader->SetConfig(changed, sizeof changed), StatusOk);
  EXPECT_EQ(std::memcmp(copy, changed, sizeof copy), 0);
  uint32_t back[64] = {};
  ASSERT_EQ(loader->GetConfig(back, sizeof back), StatusOk);
  EXPECT_EQ(std::memcmp(back, changed, sizeof back), 0);

  // The information block: numbers turned around, text areas as sent.
  uint8_t info[LoaderInfoSize + 1] = {};
  ASSERT_EQ(loader->GetInfo(info + 1, LoaderInfoSize), StatusOk) << "any alignment";
  const uint8_t* block = info + 1;
  auto word = [block](int i) {
    uint32_t w;
    std::memcpy(&w, block + 4 * i, 4);
    return w;
  };
  EXPECT_EQ(word(0), 2u);
  EXPECT_EQ(word(1), 7u);
  EXPECT_EQ(word(2), 311u);
  EXPECT_STREQ(reinterpret_cast<const char*>(block + 12), "Tarnwick simulated boot loader");
  EXPECT_EQ(word(19), kAreaSize);
  EXPECT_EQ(word(20), kAreaSize);
  EXPECT_EQ(word(21), 65536u);
  EXPECT_EQ(word(22), LoaderChunkSize);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 92)), "VG-2160 (GigE)");
  EXPECT_EQ(word(39), sim->State("cam1")["bootCount"].get<uint32_t>());
  EXPECT_STREQ(reinterpret_cast<const char*>(block + 160), "02-2160D-00042");

  uint32_t lockFlag = 99;
  ASSERT_EQ(loader->IsFlashLocked(&lockFlag, sizeof lockFlag), StatusOk);
  EXPECT_EQ(lockFlag, 0u);
}

TEST_F(LoaderOps, RecordsOfTheWrongSizeAreRefusedAndNothingIsSent) {
  Boot({});
  std::vector<uint8_t> buffer(512, 0);
  const size_t before = Sent().size();
  EXPECT_EQ(loader->GetInfo(buffer.data(), 191), StatusArgument);
  EXPECT_EQ(loader->GetInfo(buffer.data(), 193), StatusArgument);
  EXPECT_EQ(loader->GetConfig(buffer.data(), 255), StatusArgument);
  EXPECT_EQ(loader->SetConfig(buffer.data(), 257), StatusArgument);
  EXPECT_EQ(loader->IsFlashLocked(buffer.data(), 8), StatusArgument);
  EXPECT_EQ(loader->GetInfo(nullptr, LoaderInfoSize), StatusArgument);
  std::vector<json> after = Sent();
  std::vector<json> fresh(after.begin() + static_cast<long>(before), after.end());
  for (const json& l : fresh)
    EXPECT_TRUE(IsStatusQuery(l, LoaderQueryState)) << "only the keep-alive\n" << Describe(fresh);
}

// ---------------------------------------------------------------------------
// Restore points.

TEST_F(LoaderOps, RestorePointsSaveAndBringBackTheFlash) {
  Boot({});
  uint32_t state = 77, detail = 77;
  // Nothing saved yet: the loader finishes with detail 201, reported as StatusDevice.
  EXPECT_EQ(loader->RestorePoint(&state, &detail), StatusDevice);
  EXPECT_EQ(detail, 201u);
  EXPECT_EQ(state, LoaderStateFinished);

  const std::string saved = Flash("uc")["crc32Used"];
  state = detail = 77;
  const auto start = Clock::now();
  EXPECT_EQ(loader->CreateRestorePoint(&state, &detail), StatusOk);
  EXPECT_GE(MsSince(start), 250) << "waited for the loader's 300 ms of work";
  EXPECT_EQ(detail, 100u);
  EXPECT_EQ(state, LoaderStateFinished);

  ASSERT_EQ(loader->Erase(kAreaSize, 0), StatusOk);
  ASSERT_NE(Flash("uc")["crc32Used"], saved);
  EXPECT_EQ(loader->RestorePoint(&state, &detail), StatusOk);
  EXPECT_EQ(detail, 100u);
  EXPECT_EQ(Flash("uc")["crc32Used"], saved);

  EXPECT_EQ(loader->CreateRestorePoint(nullptr, &detail), StatusArgument);
  EXPECT_EQ(loader->RestorePoint(&state, nullptr), StatusArgument);
}

// ---------------------------------------------------------------------------
// Power cut in the middle of a write.

TEST_F(LoaderOps, PowerCutDuringAWriteEndsItWithNoContactAndEverythingAfter) {
  Boot({});
  ASSERT_EQ(loader->Erase(kAreaSize / 4, 0), StatusOk);
  Faults({{"cutPowerAfterChunks", 5}});
  const std::vector<uint8_t> image = RandomBytes(20 * LoaderChunkSize, 17);
  const uint32_t cancel = 0;
  int32_t progress = -1;
  const auto start = Clock::now();
  EXPECT_EQ(loader->WriteUc(image.data(), static_cast<uint32_t>(image.size()), &cancel, &progress),
            StatusNoContact);
  const double took = MsSince(start);
  EXPECT_GT(took, 1500) << "the fifth chunk was retried first";
  EXPECT_LT(took, 10000);
  EXPECT_EQ(ReadCell(progress), 20) << "stopped at the fifth chunk";
  EXPECT_EQ(sim->State("cam1")["mode"], "off");

  // The session told both observers before the chunk's requester woke up.
  EXPECT_FALSE(loader->IsPlugged());
  EXPECT_FALSE(session->IsLinked());
  EXPECT_EQ(lost.unplugged.load(), 1);

  const auto asking = Clock::now();
  uint32_t config[64];
  uint32_t state = 0, detail = 0;
  EXPECT_EQ(loader->WriteFpga(image.data(), 700, &cancel, &progress), StatusNoContact);
  EXPECT_EQ(loader->VerifyUc(image.data(), 700, &cancel, &progress), StatusNoContact);
  EXPECT_EQ(loader->Erase(0, 1024), StatusNoContact);
  EXPECT_EQ(loader->EraseUc(1024), StatusNoContact);
  EXPECT_EQ(loader->GetConfig(config, sizeof config), StatusNoContact);
  EXPECT_EQ(loader->RestorePoint(&state, &detail), StatusNoContact);
  EXPECT_FALSE(loader->Ping());
  EXPECT_LT(MsSince(asking), 1000) << "no retries were waited for";
  EXPECT_EQ(loader->Close(), StatusOk) << "a lost session closes without action 33";
}

// ---------------------------------------------------------------------------
// The lock guard. Needs TQAPI_TRACE_STDERR=1 from the start (the test registration sets
// it): diagnostic lines then reach standard error.

TEST_F(LoaderOps, OperationsWithoutTheObjectLockWriteTheGuardLine) {
  const char* env = std::getenv("TQAPI_TRACE_STDERR");
  if (env == nullptr || std::string(env) != "1") GTEST_SKIP() << "run with TQAPI_TRACE_STDERR=1";
  Boot({});
  const std::string line = "The loader must be locked!";
  uint32_t config[64];

  testing::internal::CaptureStderr();
  EXPECT_EQ(loader->GetConfig(config, sizeof config), StatusOk);
  EXPECT_TRUE(loader->Ping());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(line), std::string::npos) << err;

  ASSERT_EQ(loader->Unlock(), StatusOk);
  held = false;
  testing::internal::CaptureStderr();
  EXPECT_EQ(loader->GetConfig(config, sizeof config), StatusOk) << "the operation goes on";
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(line), std::string::npos) << err;

  testing::internal::CaptureStderr();
  EXPECT_TRUE(loader->Ping());
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(line), std::string::npos) << err;

  cTqAutoLock hold(*loader);
  testing::internal::CaptureStderr();
  EXPECT_EQ(loader->Erase(0, 0), StatusOk);
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find(line), std::string::npos) << err;
}

}  // namespace

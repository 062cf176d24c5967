// The control session against a scripted camera on the loopback interface:
// the opening rules of each mode, closing, register, memory, custom and IP
// configuration access, and a camera that never answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "TqApi/gige/cTqGigESession.h"
#include "TqApi/gige/cTqRegSequence.h"
#include "session/LoopbackDevice.h"
#include "session/SessionRecorder.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

uSocketAddress Loopback(uint16_t port) {
  return uSocketAddress::Make(port, 0x7F000001);
}

// The same MAC words the device puts in its IP configuration replies.
uMacAddress DeviceMac() {
  return uMacAddress::FromWords(LoopbackDevice::macHigh, LoopbackDevice::macLow);
}

// One device lives for the whole test, and SetUp makes a new session against it. Tests with
// several cases call TearDown and SetUp inside their loop, so each case gets a fresh session
// against the same device. Each case therefore resets the device's registers and command log
// itself.
class SessionLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder serves as both kinds of observer: it is passed to the constructor and also to
    // SetObserver.
    session = std::make_unique<cTqGigESession>(Loopback(device.Port()), DeviceMac(), uMacAddress{},
                                               &recorder);
    ASSERT_EQ(session->status, StatusOk);
    session->SetObserver(&recorder);
  }
  void TearDown() override {
    // Only an open session is closed, because Close on a closed one answers StatusNoMore.
    if (session && session->IsOpen()) session->Close();
    session.reset();
  }
  // Index of the first write of `address`, or -1.
  static int WriteIndex(const std::vector<std::pair<uint32_t, uint32_t>>& writes,
                        uint32_t address) {
    // A linear scan where the first match wins, so a register written twice reports its earlier
    // write.
    for (size_t i = 0; i < writes.size(); ++i)
      if (writes[i].first == address) return int(i);
    return -1;
  }

  LoopbackDevice device;
  SessionRecorder recorder;
  std::unique_ptr<cTqGigESession> session;
};

TEST_F(SessionLoopbackTest, ControlOpenTakesPrivilegeAndSizesTheHeartbeat) {
  struct Case {
    uint32_t deviceTimeout;
    bool written;
    uint32_t timeout;
    uint32_t period;
  };
  // With 7 retries of 200 ms the controller needs 2900 ms of the time-out.
  for (const Case c : {Case{3000, true, 6000, 3100}, Case{5000, false, 5000, 2100}}) {
    SCOPED_TRACE(c.deviceTimeout);
    // Each case gets a fresh session, with the device's time-out and privilege set before it
    // opens.
    TearDown();
    device.ClearCommands();
    device.Set(0x0938, c.deviceTimeout);
    device.Set(0x0A00, 0);
    SetUp();
    ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
    EXPECT_TRUE(session->IsOpen());
    EXPECT_TRUE(session->IsReadWrite());
    EXPECT_EQ(session->GetHeartbeatTimeout(), c.timeout);
    EXPECT_EQ(session->GetHeartbeatPeriod(), c.period);
    // A control open leaves 2 in the privilege register, and Close puts 0 back.
    EXPECT_EQ(device.Get(0x0A00), 2u);
    EXPECT_EQ(device.Get(0x0938), c.written ? 6000u : c.deviceTimeout);
    const auto writes = device.Writes();
    const int privilege = WriteIndex(writes, 0x0A00);
    ASSERT_GE(privilege, 0);
    if (c.written) {
      EXPECT_GT(WriteIndex(writes, 0x0938), privilege) << "control is taken first";
    } else {
      EXPECT_EQ(WriteIndex(writes, 0x0938), -1);
    }
    // The privilege is read before anything else.
    ASSERT_FALSE(device.ReadAddresses().empty());
    EXPECT_EQ(device.ReadAddresses().front(), 0x0A00u);

    ASSERT_EQ(session->Close(), StatusOk);
    EXPECT_FALSE(session->IsOpen());
    EXPECT_EQ(device.Get(0x0A00), 0u) << "control given back";
    // A second Close on the now closed session answers StatusNoMore instead of writing again.
    EXPECT_EQ(session->Close(), StatusNoMore);
  }
}

TEST_F(SessionLoopbackTest, ControlOpenRefusedWhileAnotherHostHoldsControl) {
  // A 2 already in the privilege register means another host holds control. The open is refused
  // with StatusInUse and nothing is written.
  device.Set(0x0A00, 2);
  EXPECT_EQ(session->Open(pTqSession::OpenControl), StatusInUse);
  EXPECT_FALSE(session->IsOpen());
  EXPECT_TRUE(device.Writes().empty());
  // The controller is disabled again: no heartbeat reaches the device.
  device.ClearCommands();
  // 1200 ms of silence is long enough for a heartbeat to appear if one were still running.
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(device.Commands().empty());
}

TEST_F(SessionLoopbackTest, OpeningReadsTheDeviceWords) {
  struct Case {
    uint32_t word0;
    uint32_t high, low;
    bool streamWordRead;
  };
  // The cases show that high is bits 8–15 of word0, and low is its low byte with bit 7 dropped
  // (0x81 gives 0x01). The word at 0x12100 is read when low is 1 but not when it is 3, and is 0
  // when unread.
  for (const Case c : {Case{0x00001203, 0x12, 0x03, false}, Case{0x0000AB81, 0xAB, 0x01, true},
                       Case{0x00000001, 0x00, 0x01, true}}) {
    SCOPED_TRACE(c.word0);
    TearDown();
    device.ClearCommands();
    device.Set(0x11020, c.word0);
    SetUp();
    ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
    const auto words = session->GetDeviceWords();
    EXPECT_EQ(words.word0High, c.high);
    EXPECT_EQ(words.word0Low, c.low);
    EXPECT_EQ(words.streamWord, c.streamWordRead ? 0x33333333u : 0u);
    EXPECT_EQ(words.word1, 0x11111111u);
    EXPECT_EQ(words.word2, 0x22222222u);
    // 1500 is the value the device holds at 0x0D04.
    EXPECT_EQ(session->GetStreamPacketSize(), 1500u);
    const auto reads = device.ReadAddresses();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 0x12100u), c.streamWordRead ? 1 : 0);
  }
}

TEST_F(SessionLoopbackTest, MonitorOpenWatchesThePrivilegeItFoundAndGuessesTicks) {
  struct Case {
    uint32_t tickLow;
    uint32_t modelClass;
    uint32_t expectedLow;
  };
  // A nonzero tick low word is taken as it stands, with high word 5. When it is 0, the session
  // reads 0xF010 once, the expected frequency follows the class found there, and the high word is
  // 0. Classes 2000 and 2001 share one value, while 2002 and 0 share another.
  for (const Case c : {Case{125000000, 2000, 125000000}, Case{0, 2000, 65972222},
                       Case{0, 2001, 65972222}, Case{0, 2002, 36864000}, Case{0, 0, 36864000}}) {
    SCOPED_TRACE(c.modelClass);
    TearDown();
    device.ClearCommands();
    device.Set(0x0940, c.tickLow);
    device.Set(0x093C, 5);
    device.Set(0xF010, c.modelClass);
    device.Set(0x0A00, 0);
    device.Set(0x0938, 5000);
    SetUp();
    ASSERT_EQ(session->Open(pTqSession::OpenMonitor), StatusOk);
    EXPECT_FALSE(session->IsReadWrite());
    // A monitor takes no privilege and keeps the camera's own 5000 ms time-out.
    EXPECT_TRUE(device.Writes().empty()) << "a monitor writes nothing";
    EXPECT_EQ(session->GetTickFrequencyLow(), c.expectedLow);
    EXPECT_EQ(session->GetTickFrequencyHigh(), c.tickLow == 0 ? 0u : 5u);
    EXPECT_EQ(session->GetHeartbeatTimeout(), 5000u) << "the camera's own time-out";
    const auto reads = device.ReadAddresses();
    EXPECT_EQ(std::count(reads.begin(), reads.end(), 0xF010u), c.tickLow == 0 ? 1 : 0);
  }
}

TEST_F(SessionLoopbackTest, MonitorLosesTheLinkWhenThePrivilegeChanges) {
  device.Set(0x0A00, 2);  // another host controls the camera
  device.Set(0x0938, 3000);
  ASSERT_EQ(session->Open(pTqSession::OpenMonitor), StatusOk);
  // The heartbeat (every 200 ms at this time-out) finds the other host gone.
  device.Set(0x0A00, 0);
  // The changed privilege is reported as one EventLost and one unplug, after which requests fail
  // with StatusNoContact.
  EXPECT_TRUE(Eventually([&] { return recorder.lost.load() == 1; }, 5s));
  EXPECT_EQ(recorder.unplugged.load(), 1);
  EXPECT_FALSE(session->IsAlive());
  uint32_t value = 0;
  EXPECT_EQ(session->ReadRegister(0x0934, value), StatusNoContact);
}

TEST_F(SessionLoopbackTest, NoAccessOpenKeepsAShortHeartbeat) {
  struct Case {
    uint32_t flags;
    bool readsStreamWords;
  };
  // Bit 0 clear means no access; only flags of exactly 4 skip the stream reads.
  for (const Case c : {Case{pTqSession::OpenNoAccess, false}, Case{0x08, true}}) {
    SCOPED_TRACE(c.flags);
    TearDown();
    device.ClearCommands();
    SetUp();
    ASSERT_EQ(session->Open(c.flags), StatusOk);
    EXPECT_TRUE(session->IsOpen());
    EXPECT_FALSE(session->IsReadWrite());
    // Both no-access cases use 2 retries, a 3100 ms time-out and a 1200 ms period, and write
    // nothing to the device.
    EXPECT_EQ(session->GetRetries(), 2u);
    EXPECT_EQ(session->GetHeartbeatTimeout(), 3100u);
    EXPECT_EQ(session->GetHeartbeatPeriod(), 1200u);
    // The stream packet size comes from 0x0D04 (1500) only when the stream reads happen, and is 0
    // otherwise.
    EXPECT_EQ(session->GetStreamPacketSize(), c.readsStreamWords ? 1500u : 0u);
    const auto reads = device.ReadAddresses();
    for (uint32_t a : {0x0D04u, 0x11024u, 0x11028u})
      EXPECT_EQ(std::count(reads.begin(), reads.end(), a), c.readsStreamWords ? 1 : 0) << a;
    EXPECT_TRUE(device.Writes().empty());
    EXPECT_EQ(session->Close(), StatusOk);
  }
}

TEST_F(SessionLoopbackTest, FailedOpeningLeavesTheSessionClosed) {
  // GvcpStatus::INVALID_ADDRESS on the capability register: translated to
  // StatusInternal.
  device.Fail(0x0934, 0x8003);
  EXPECT_EQ(session->Open(pTqSession::OpenControl), StatusInternal);
  EXPECT_FALSE(session->IsOpen());
  EXPECT_EQ(session->Close(), StatusNoMore);
}

TEST_F(SessionLoopbackTest, WithoutAListenerTheSessionOpensWithoutEvents) {
  // The loopback has no adapter MAC, so no listener port can be made there.
  ASSERT_NE(device.Get(0x0934) & 0x08, 0u);
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  EXPECT_EQ(session->GetEventPort(), 0);
  const auto writes = device.Writes();
  EXPECT_EQ(WriteIndex(writes, 0x0B00), -1);
  EXPECT_EQ(WriteIndex(writes, 0x0B10), -1);
}

TEST_F(SessionLoopbackTest, SilentCameraFailsTheOpeningAndLosesTheLinkOnce) {
  device.SetSilent(true);
  const auto start = Clock::now();
  EXPECT_EQ(session->Open(pTqSession::OpenControl), StatusNoContact);
  // The seven 200 ms gaps between the eight transmissions give the 1400 ms floor. The 8 s ceiling
  // bounds the whole attempt.
  const auto took = Clock::now() - start;
  // Eight transmissions 200 ms apart.
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, 8s);
  EXPECT_FALSE(session->IsOpen());
  EXPECT_FALSE(session->IsAlive());
  EXPECT_TRUE(Eventually([&] { return recorder.lost.load() == 1; }, 2s));
  // The extra 500 ms shows the loss is reported only once, with no EventBack.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(recorder.lost.load(), 1);
  EXPECT_EQ(recorder.unplugged.load(), 1);
  EXPECT_EQ(recorder.back.load(), 0);
  // Nothing more goes out: requests are refused at once.
  uint32_t value = 0;
  const auto again = Clock::now();
  EXPECT_EQ(session->ReadRegister(0x0934, value), StatusNoContact);
  EXPECT_EQ(session->Open(pTqSession::OpenControl), StatusNoContact);
  // Both calls return well within 500 ms, far less than a 1400 ms retry cycle, so neither waits on
  // the device.
  EXPECT_LT(Clock::now() - again, 500ms);
}

TEST_F(SessionLoopbackTest, RequestsNeedALink) {
  // Made but never opened: nothing is linked yet.
  uint32_t value = 0, n = 0;
  uint8_t buffer[8] = {};
  EXPECT_EQ(session->ReadRegister(0x0934, value), StatusNoContact);
  EXPECT_EQ(session->WriteRegister(0x13000, 1), StatusNoContact);
  EXPECT_EQ(session->ReadRegisters(1, &value, &value, n), StatusNoContact);
  EXPECT_EQ(session->ReadMemory(0, buffer, sizeof buffer), StatusNoContact);
  EXPECT_EQ(session->WriteMemory(0, buffer, sizeof buffer), StatusNoContact);
  tTqIpConfig ip{};
  EXPECT_EQ(session->ReadIPC(ip), StatusNoContact);
  EXPECT_EQ(session->WriteIPC(ip), StatusNoContact);
  cTqRegSequence sequence;
  ASSERT_EQ(sequence.AddRead(0x0934, &value), StatusOk);
  EXPECT_EQ(session->RunRegisterSequence(sequence), StatusNoContact);
  EXPECT_EQ(session->Close(), StatusNoMore);
  // No command reached the device at all.
  EXPECT_TRUE(device.Commands().empty());
}

TEST(SessionAddressTest, BroadcastDestinationMeansNoAddress) {
  const uMacAddress mac = uMacAddress::FromWords(0x0254, 0x51123456);
  cTqGigESession withAddress(Loopback(3956), mac, uMacAddress{}, nullptr);
  // 0xFFFFFFFF as the destination counts as no address. The unique id is then the low 24 bits of
  // the MAC low word, so 0x51123456 gives 0x123456.
  cTqGigESession byMac(uSocketAddress::Make(3956, 0xFFFFFFFF), mac, uMacAddress{}, nullptr);
  ASSERT_EQ(withAddress.status, StatusOk);
  ASSERT_EQ(byMac.status, StatusOk);
  EXPECT_TRUE(withAddress.HasAddress());
  EXPECT_FALSE(byMac.HasAddress());
  EXPECT_EQ(byMac.GetUniqueId(), 0x123456u);
  EXPECT_EQ(byMac.GetInterfaceIndex(), 0u) << "no adapter";
}

TEST_F(SessionLoopbackTest, RegisterAndMemoryAccess) {
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  uint32_t value = 0;
  ASSERT_EQ(session->WriteRegister(0x13000, 0xCAFEF00D), StatusOk);
  ASSERT_EQ(session->ReadRegister(0x13000, value), StatusOk);
  EXPECT_EQ(value, 0xCAFEF00Du);

  const uint32_t addresses[3] = {0x13000, 0x13004, 0x13008};
  // 0x80000002 has its top bit set. The read-back below shows it arrives unchanged, and the
  // caller's array is left as it was.
  const uint32_t values[3] = {1, 0x80000002, 3};
  uint32_t n = 0;
  ASSERT_EQ(session->WriteRegisters(3, addresses, values, n), StatusOk);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(values[1], 0x80000002u) << "the caller's values are left alone";
  uint32_t back[3] = {};
  ASSERT_EQ(session->ReadRegisters(3, addresses, back, n), StatusOk);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::vector<uint32_t>(back, back + 3), std::vector<uint32_t>(values, values + 3));

  // A device that answers with fewer values than asked: the rest is asked
  // for in another command, and every register is read.
  device.SetShortReads(true);
  // The sevens mark unfilled slots, and every one must be replaced by its register's value even
  // though each device answer is short.
  uint32_t partial[3] = {7, 7, 7};
  ASSERT_EQ(session->ReadRegisters(3, addresses, partial, n), StatusOk);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::vector<uint32_t>(partial, partial + 3), std::vector<uint32_t>(values, values + 3));
  device.SetShortReads(false);

  // A refused write (write protect) fails the whole request.
  device.Fail(0x13004, 0x8004);
  // Status 0x8004 on the second register turns into StatusProtected for the whole call.
  EXPECT_EQ(session->WriteRegisters(3, addresses, values, n), StatusProtected);

  uint32_t many[136] = {};
  // 136 addresses of 4 bytes and 68 pairs of 8 bytes both make 544 payload bytes, and both counts
  // are refused with StatusSizeOutOfRange.
  EXPECT_EQ(session->ReadRegisters(136, many, many, n), StatusSizeOutOfRange);
  EXPECT_EQ(session->WriteRegisters(68, many, many, n), StatusSizeOutOfRange);

  uint8_t out[536], in[536] = {};
  // The pattern i * 7 + 1 wraps every 256 bytes, so a misplaced or dropped byte shows in the
  // compare.
  for (size_t i = 0; i < sizeof out; ++i) out[i] = uint8_t(i * 7 + 1);
  ASSERT_EQ(session->WriteMemory(0x20000, out, sizeof out), StatusOk);
  ASSERT_EQ(session->ReadMemory(0x20000, in, sizeof in), StatusOk);
  EXPECT_EQ(std::memcmp(in, out, sizeof in), 0);
  // 537 bytes, one more than the 536 just moved, is refused. The loop below shows that no READMEM
  // went out for it.
  uint8_t big[537] = {};
  device.ClearCommands();
  EXPECT_EQ(session->ReadMemory(0x20000, big, sizeof big), StatusSizeOutOfRange);
  EXPECT_EQ(session->WriteMemory(0x20000, big, sizeof big), StatusSizeOutOfRange);
  for (const auto& c : device.Commands()) EXPECT_NE(c.code, 0x0084) << "nothing asked for";
}

TEST_F(SessionLoopbackTest, RegisterSequenceReadsInOneRequest) {
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  cTqRegSequence sequence;
  ASSERT_EQ(sequence.status, StatusOk);
  // An empty sequence gives StatusUnexpected, not success.
  EXPECT_EQ(session->RunRegisterSequence(sequence), StatusUnexpected) << "empty";

  uint32_t a = 0, b = 0, c = 0;
  ASSERT_EQ(sequence.AddRead(0x11024, &a), StatusOk);
  ASSERT_EQ(sequence.AddWrite(0x13000, 99), StatusOk);
  ASSERT_EQ(sequence.AddRead(0x0D04, &b), StatusOk);
  ASSERT_EQ(sequence.AddRead(0x11028, &c), StatusOk);
  device.ClearCommands();
  ASSERT_EQ(session->RunRegisterSequence(sequence), StatusOk);
  EXPECT_EQ(a, 0x11111111u);
  EXPECT_EQ(b, 1500u);
  EXPECT_EQ(c, 0x22222222u);
  // The three reads go out in step order as one READREG of 12 bytes (three 4-byte addresses). The
  // write step is not sent.
  size_t readRequests = 0;
  for (const auto& cmd : device.Commands()) {
    EXPECT_NE(cmd.code, 0x0082) << "write steps are not sent";
    if (cmd.code == 0x0080 && cmd.payload.size() == 12) {
      ++readRequests;
      EXPECT_EQ(LoopbackDevice::Load32(&cmd.payload[0]), 0x11024u);
      EXPECT_EQ(LoopbackDevice::Load32(&cmd.payload[4]), 0x0D04u);
      EXPECT_EQ(LoopbackDevice::Load32(&cmd.payload[8]), 0x11028u);
    }
  }
  EXPECT_EQ(readRequests, 1u);
}

TEST_F(SessionLoopbackTest, ReadIpcNamesOneConfigurationMode) {
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  struct Case {
    uint32_t bits, mode;
  };
  // Each case expects one mode from the bits: 0x2 wins over 0x1, which wins over 0x4, and no bits
  // give 0. So 6, 7 and 3 give 2, 5 gives 1 and 4 gives 4.
  for (const Case c : {Case{6, 2}, Case{5, 1}, Case{4, 4}, Case{7, 2}, Case{3, 2}, Case{0, 0}}) {
    SCOPED_TRACE(c.bits);
    device.SetIpModeBits(c.bits);
    tTqIpConfig ip;
    // The 0xEE fill shows that ReadIPC writes every field, the reserved bytes included.
    std::memset(&ip, 0xEE, sizeof ip);
    ASSERT_EQ(session->ReadIPC(ip), StatusOk);
    EXPECT_EQ(ip.configMode, c.mode);
    EXPECT_EQ(ip.supportedModes, 7u);
    // Addresses stay as they travel (network order in memory).
    const uint8_t current[4] = {169, 254, 1, 1}, persistent[4] = {10, 0, 0, 9};
    EXPECT_EQ(std::memcmp(&ip.currentAddress, current, 4), 0);
    EXPECT_EQ(std::memcmp(&ip.persistentAddress, persistent, 4), 0);
    for (uint8_t byte : ip.reserved) EXPECT_EQ(byte, 0);
  }
}

TEST_F(SessionLoopbackTest, WriteIpcAddsLinkLocalToDhcp) {
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  struct Case {
    uint32_t mode, bits;
  };
  // A mode with bit 0x2 set also gets 0x4, so 2 goes out as 6 and 3 as 7. Modes 1 and 4 go out
  // unchanged.
  for (const Case c : {Case{2, 6}, Case{1, 1}, Case{4, 4}, Case{3, 7}}) {
    SCOPED_TRACE(c.mode);
    tTqIpConfig ip{};
    ip.configMode = c.mode;
    ASSERT_EQ(session->WriteIPC(ip), StatusOk);
    EXPECT_EQ(device.LastIpSetModeBits(), c.bits);
  }
}

TEST_F(SessionLoopbackTest, CustomCommandsReportTheDeviceStatus) {
  ASSERT_EQ(session->Open(pTqSession::OpenControl), StatusOk);
  // A READREG sent as a custom command.
  uint8_t payload[4];
  LoopbackDevice::Store32(payload, 0x0D04);
  uint8_t reply[8] = {};
  uint32_t protocolStatus = 0xFFFF, length = 0;
  // The arguments are: the command code, the expected acknowledge code (command plus one), header
  // flags with bit 0 asking for an answer, the payload, the reply buffer, and where to store the
  // device status and reply length.
  ASSERT_EQ(session->SendCustom(0x0080, 0x0081, 0x01, payload, 4, reply, sizeof reply,
                                &protocolStatus, &length),
            StatusOk);
  EXPECT_EQ(protocolStatus, 0u);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(LoopbackDevice::Load32(reply), 1500u);

  device.Fail(0x0D04, 0x8003);
  // A device status of 0x8003 becomes StatusInternal, while the raw status is still handed back
  // through protocolStatus.
  EXPECT_EQ(session->SendCustom(0x0080, 0x0081, 0x01, payload, 4, reply, sizeof reply,
                                &protocolStatus, &length),
            StatusInternal);
  EXPECT_EQ(protocolStatus, 0x8003u);

  // Without an acknowledge code the command is only queued.
  device.ClearCommands();
  LoopbackDevice::Store32(payload, 0x0940);
  // With acknowledge code 0 and flags 0, the device records the command without answering. The
  // call returns StatusOk without waiting, so the check polls the log for the command.
  EXPECT_EQ(session->SendCustom(0x0080, 0, 0, payload, 4, nullptr, 0, nullptr, nullptr), StatusOk);
  EXPECT_TRUE(Eventually(
      [&] {
        for (const auto& c : device.Commands())
          if (c.code == 0x0080 && c.payload.size() == 4 &&
              LoopbackDevice::Load32(c.payload.data()) == 0x0940)
            return true;
        return false;
      },
      2s));
}

}  // namespace

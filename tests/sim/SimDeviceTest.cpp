// One simulated device driven without sockets: boot window and announcements, discovery,
// registers and memory, control channel privilege, IP configuration, the loader command
// set with its flash behaviour, and fault injection.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "sim/SimDevice.h"
#include "tests/sim/SimTestPackets.h"

namespace {

using namespace simtest;
using Mode = SimDevice::Mode;

// The default sender for Send and Ask, and the host that takes control in the privilege tests;
// kOther is the second host, which is refused while kHost holds control.
const SimEndpoint kHost{0xA9FE0001, 50000};   // 169.254.0.1
const SimEndpoint kOther{0xA9FE0002, 50001};  // another host
// Loader commands carry this MAC, and the discovery answer reports its two parts at payload
// offsets 10 and 12; commands with any other MAC get no answer.
const Mac kMac{0x0254, 0x51000001};           // quick device 0
// The address the quick profile starts with; Ask compares answers with d.Address() instead, so its
// check still holds after an IP setting changes the address.
constexpr uint32_t kDeviceIp = 0xA9FE0101;    // 169.254.1.1

// The flag is inverted into Quick's second argument, so Profile(false) gives a device with no
// valid image. The erase tests count against these flash sizes: 256 KiB in the first area, so
// 256*1024+1 bytes is refused, and 16 KiB blocks, so 40000 bytes take three.
SimDeviceProfile Profile(bool valid = true) {
  SimDeviceProfile s = SimDeviceProfile::Quick(0, !valid);
  s.flash = {256 * 1024, 128 * 1024, 16 * 1024};
  return s;
}

// Payload of erase action 35: two big-endian 32-bit byte counts, first area then second, eight
// bytes in all. A four-byte payload is refused with 0x8002.
Bytes Counts(uint32_t uc, uint32_t fpga) {
  Bytes b;
  Be32(b, uc);
  Be32(b, fpga);
  return b;
}

// All times are integer milliseconds after t0_, so each test writes its schedule as plain numbers
// and the device sees them in the order the test passes them.
class SimDeviceTest : public testing::Test {
 protected:
  SimTime At(int ms) const { return t0_ + SimMillis(ms); }
  // Pre-increment, so the first request id is 1 and each call gives a new id; retransmission tests
  // reuse an already built datagram instead of calling this again.
  uint16_t Id() { return ++id_; }

  // Returns only what Receive queued for this one datagram. An empty result means the device
  // stayed silent: it ignored or dropped the command, or no acknowledge was asked for.
  std::vector<SimDatagram> Send(SimDevice& d, const Bytes& bytes, int ms,
                                const SimEndpoint& from = kHost, bool broadcast = false) {
    std::vector<SimDatagram> out;
    d.Receive(bytes, from, broadcast, At(ms), out);
    return out;
  }

  // Sends a command that must be answered once, to the sender, from the device's address.
  Ack Ask(SimDevice& d, const Bytes& bytes, int ms, const SimEndpoint& from = kHost,
          bool broadcast = false) {
    auto out = Send(d, bytes, ms, from, broadcast);
    EXPECT_EQ(out.size(), 1u) << "answers to a command";
    // With no answer, the sentinel status 0xFFFF makes the caller's status check fail instead of
    // indexing an empty vector.
    if (out.empty()) return Ack{0xFFFF, 0, 0, {}};
    EXPECT_EQ(out[0].destination, from);
    // Answers come from port 3956 on the device's current address.
    EXPECT_EQ(out[0].source, (SimEndpoint{d.Address(), 3956}));
    auto ack = ParseAck(out[0].bytes);
    EXPECT_TRUE(ack) << "the answer is a well-formed acknowledge";
    if (ack) {
      // Bytes 6 and 7 of the eight-byte header hold the request id.
      EXPECT_EQ(ack->id, Get16(bytes, 6)) << "acknowledge id = request id";
    }
    return ack.value_or(Ack{0xFFFF, 0, 0, {}});
  }

  // Moves the device clock to At(ms) and collects the output due by then, such as boot
  // announcements, delayed answers and the restart after a close.
  std::vector<SimDatagram> Advance(SimDevice& d, int ms) {
    std::vector<SimDatagram> out;
    d.Advance(At(ms), out);
    return out;
  }

  // StartRunning skips power-on and the boot window, so the device is in Mode::Running at time 0
  // and no host holds control.
  std::unique_ptr<SimDevice> Running(SimDeviceProfile profile = Profile()) {
    auto d = std::make_unique<SimDevice>(std::move(profile));
    d->StartRunning(At(0));
    return d;
  }

  // Open (action 32) sent to running firmware hands over to the loader. This only works while no
  // other host holds control, as the hand-over test shows.
  std::unique_ptr<SimDevice> InLoader(SimDeviceProfile profile = Profile()) {
    auto d = Running(std::move(profile));
    EXPECT_EQ(Ask(*d, Action(Id(), kMac, 32), 0).status, 0);
    EXPECT_EQ(d->GetMode(), Mode::Loader);
    return d;
  }

  // The library's way of using the loader, at the device's pace.
  uint16_t Act(SimDevice& d, int ms, uint32_t code, const Bytes& data = {}) {
    return Ask(d, Action(Id(), kMac, code, data), ms).status;
  }
  // Status request 17 answers with a 20-byte payload whose word at offset 16 is the loader state:
  // 2 while busy, 1 when idle, with a result code in the upper 16 bits after a restore point
  // action. A wrong size yields 0xFFFFFFFF, which also ends the polling loop in Erase.
  uint32_t StateWord(SimDevice& d, int ms) {
    Ack a = Ask(d, Status(Id(), kMac, 17), ms);
    EXPECT_EQ(a.payload.size(), 20u);
    return a.payload.size() == 20 ? Get32(a.payload, 16) : 0xFFFFFFFF;
  }
  // Erases and waits for the busy state to end; returns the time it ended.
  int Erase(SimDevice& d, int& ms, uint32_t uc, uint32_t fpga) {
    EXPECT_EQ(Act(d, ms, 35, Counts(uc, fpga)), 0);
    for (int polls = 0; polls < 1000 && StateWord(d, ms) == 2; ++polls) ms += 5;
    return ms;
  }
  // Begins with action 36, then sends 350-byte chunks, the largest the loader accepts; a 9000-byte
  // image goes as 25 full chunks and one of 250. Sending stops at the first non-zero status, but
  // endCode is still sent, and an earlier failure's status is kept over the end's. Verify passes
  // pass std::nullopt, since they send no end code.
  uint16_t Transfer(SimDevice& d, int ms, uint32_t chunkCode, const Bytes& image,
                    std::optional<uint32_t> endCode) {
    uint16_t status = Act(d, ms, 36);
    for (size_t at = 0; status == 0 && at < image.size(); at += 350) {
      const size_t n = std::min<size_t>(350, image.size() - at);
      status = Act(d, ms, chunkCode, Bytes(image.begin() + at, image.begin() + at + n));
    }
    if (endCode) {
      const uint16_t end = Act(d, ms, *endCode);
      if (status == 0) status = end;
    }
    return status;
  }

  // Taken once when the fixture is built; every At offset counts from it.
  SimTime t0_ = SimClock::now();
  uint16_t id_ = 0;
};

// ---- power-on, boot window, announcements ----

TEST_F(SimDeviceTest, PowerOnAnnouncesThenStartsItsFirmwareAfterTheWindow) {
  SimDevice d(Profile());
  // Power-on opens the boot window; the first announcement is due 50 ms later, and none comes
  // before that.
  d.PowerOn(At(0));
  EXPECT_TRUE(Advance(d, 49).empty());
  // After the first announcement at 50 ms, the next ones fall at 300, 550 and 800 ms. The
  // following one would be at 1050, after 1049, hence the count of 3 below.
  auto first = Advance(d, 50);
  ASSERT_EQ(first.size(), 1u);
  // The announcement is broadcast to port 3956 from the device's own address.
  EXPECT_EQ(first[0].destination, (SimEndpoint{0xFFFFFFFF, 3956}));
  EXPECT_EQ(first[0].source, (SimEndpoint{kDeviceIp, 3956}));
  const Bytes& a = first[0].bytes;
  ASSERT_EQ(a.size(), 20u);
  // The header shows flag 0x10, code 0x8800 and a length of 12, the size of the loader header that
  // follows.
  EXPECT_EQ(Bytes(a.begin(), a.begin() + 6), (Bytes{0x42, 0x10, 0x88, 0x00, 0x00, 0x0C}));
  EXPECT_EQ(Bytes(a.begin() + 8, a.end()),
            (Bytes{0, 0, 0xA7, 0x3C, 0, 0, 0x02, 0x54, 0x51, 0x00, 0x00, 0x01}));

  // Repeated every 250 ms while the window lasts (1000 ms from the first).
  EXPECT_EQ(Advance(d, 1049).size(), 3u);
  EXPECT_EQ(d.GetMode(), Mode::BootWindow);
  EXPECT_TRUE(Send(d, Discovery(Id()), 1049).empty()) << "the loader does not answer discovery";
  // At 1050 the window, 1000 ms from the first announcement, has closed and the firmware is
  // starting; by 1150 it runs and answers discovery.
  Advance(d, 1050);
  EXPECT_EQ(d.GetMode(), Mode::Starting);
  Advance(d, 1150);
  EXPECT_EQ(d.GetMode(), Mode::Running);
  Ack ack = Ask(d, Discovery(Id()), 1150);
  EXPECT_EQ(Text(ack.payload, 136, 32), "1.42.19000");
}

TEST_F(SimDeviceTest, LegacyLoaderAnnouncesWithoutFlag0x10) {
  SimDeviceProfile profile = Profile();
  profile.legacyLoader = true;
  SimDevice d(profile);
  d.PowerOn(At(0));
  auto out = Advance(d, 50);
  ASSERT_EQ(out.size(), 1u);
  // A legacy loader sends the same announcement with flags byte 0 instead of 0x10.
  EXPECT_EQ(out[0].bytes[1], 0x00);
}

TEST_F(SimDeviceTest, OpenInTheWindowCapturesTheLoader) {
  SimDevice d(Profile());
  d.PowerOn(At(0));
  // At 60 ms the first announcement has gone out and the window is open.
  Advance(d, 60);
  // Through a broadcast, with the loader-mode acknowledge flag.
  Ack ack = Ask(d, Action(Id(), kMac, 32, {}, 0x80), 60, kHost, true);
  EXPECT_EQ(ack.status, 0);
  EXPECT_EQ(ack.code, 0x8802);
  // Id 0 does no harm here: only the bytes after the eight-byte header are compared, and the id
  // lives in the header.
  const Bytes open = Action(0, kMac, 32);
  EXPECT_EQ(ack.payload, Bytes(open.begin() + 8, open.end())) << "the loader header echoed";
  // 5000 ms is well past the 1050 ms at which a window that no host captured would close.
  Advance(d, 5000);
  EXPECT_EQ(d.GetMode(), Mode::Loader) << "a captured loader stays in command mode";
  EXPECT_TRUE(Send(d, Discovery(Id()), 5000).empty());
  EXPECT_EQ(StateWord(d, 5000), 1u);
}

TEST_F(SimDeviceTest, TheWindowIgnoresEverythingButItsOwnOpen) {
  struct Case {
    const char* what;
    Bytes command;
  } cases[] = {
      {"another MAC", Action(1, Mac{0x0254, 0x51000002}, 32)},
      {"wrong signature", Loader(0x8801, 1, kMac, 32, {}, 0x01, 0xA73D)},
      {"another action", Action(1, kMac, 35, Counts(0, 0))},
      {"a status request", Status(1, kMac, 17)},
      {"a register read", ReadReg(1, {0x0A00})},
  };
  // Each case gets a fresh device, so an ignored command cannot affect the next case; the window
  // still closes and the firmware runs by 1200.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimDevice d(Profile());
    d.PowerOn(At(0));
    Advance(d, 60);
    EXPECT_TRUE(Send(d, c.command, 60).empty());
    Advance(d, 1200);
    EXPECT_EQ(d.GetMode(), Mode::Running);
  }
}

TEST_F(SimDeviceTest, WithoutAValidImageTheLoaderFallsSilentUntilPoweredAgain) {
  SimDevice d(Profile(false));
  d.PowerOn(At(0));
  // By 1100 the window has closed; with no valid image the loader falls silent instead of starting
  // firmware.
  Advance(d, 1100);
  EXPECT_EQ(d.GetMode(), Mode::LoaderSilent);
  EXPECT_TRUE(Send(d, Discovery(Id()), 1200).empty());
  EXPECT_TRUE(Send(d, Action(Id(), kMac, 32), 1200).empty());
  EXPECT_TRUE(Advance(d, 60000).empty());
  EXPECT_FALSE(d.NextDeadline()) << "a silent loader has nothing to wait for";

  // The device stays off for 500 ms and then powers on, so its first announcement is due at 60000
  // + 500 + 50 = 60550.
  d.PowerCycle(At(60000), 500);
  EXPECT_EQ(d.GetMode(), Mode::Off);
  EXPECT_EQ(Advance(d, 60550).size(), 1u) << "announces again after the power cycle";
  EXPECT_EQ(Ask(d, Action(Id(), kMac, 32), 60600).status, 0);
  EXPECT_EQ(d.GetMode(), Mode::Loader);
}

// ---- discovery, registers, memory ----

TEST_F(SimDeviceTest, DiscoveryAnswerCarriesTheBootstrapFields) {
  auto d = Running();
  EXPECT_TRUE(Send(*d, Discovery(Id(), 0x00), 0).empty()) << "no acknowledge asked for";
  Ack ack = Ask(*d, Discovery(Id()), 0, kHost, true);
  EXPECT_EQ(ack.status, 0);
  EXPECT_EQ(ack.code, 0x0003);
  // The 248-byte payload has fixed fields: MAC at 10 and 12, address at 36, mask at 52, and text
  // fields padded to 32, 48 or 16 bytes.
  ASSERT_EQ(ack.payload.size(), 248u);
  const Bytes& p = ack.payload;
  EXPECT_EQ(Get16(p, 10), 0x0254);
  EXPECT_EQ(Get32(p, 12), 0x51000001u);
  EXPECT_EQ(Get32(p, 36), kDeviceIp);
  EXPECT_EQ(Get32(p, 52), 0xFFFF0000u);
  EXPECT_EQ(Text(p, 72, 32), "Vantrel");
  EXPECT_EQ(Text(p, 104, 32), "VG-2152 (GigE)");
  EXPECT_EQ(Text(p, 136, 32), "1.42.19000");
  EXPECT_EQ(Text(p, 168, 48), "VG-2152|02-2152A|simulated");
  EXPECT_EQ(Text(p, 216, 16), "02-2152A-00042");
}

TEST_F(SimDeviceTest, DiscoveryFromOutsideTheSubnetIsAnsweredByBroadcastWhenAllowed) {
  auto d = Running();
  const SimEndpoint stranger{0x0A000005, 40000};  // 10.0.0.5
  // Flags 0x11 make the device answer a sender outside its subnet by broadcast, to the sender's
  // port; with 0x01 below, the answer goes to the sender itself.
  auto out = Send(*d, Discovery(Id(), 0x11), 0, stranger, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].destination, (SimEndpoint{0xFFFFFFFF, 40000}));
  out = Send(*d, Discovery(Id(), 0x01), 0, stranger, true);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].destination, stranger);
}

TEST_F(SimDeviceTest, RegisterReadsAnswerTheRegistersTheLibraryScans) {
  auto d = Running();
  // Fourteen addresses are read in one command; 0x11020 does not fit in 16 bits, so each address
  // travels as a 32-bit word.
  Ack ack = Ask(*d,
                ReadReg(Id(), {0x0000, 0x0008, 0x000C, 0x0024, 0x0938, 0x0A00, 0x0D04, 0x0934,
                               0xF004, 0xF010, 0xF014, 0xF01C, 0x11020, 0x093C}),
                0);
  ASSERT_EQ(ack.status, 0);
  ASSERT_EQ(ack.code, 0x0081);
  const uint32_t expected[] = {0x00010002, 0x0254, 0x51000001, kDeviceIp, 3000, 0,     1500,
                               0xC0000009, 2,      2152,       'A',       42,   0x100, 0};
  // One 32-bit value per address, in request order: 56 bytes.
  ASSERT_EQ(ack.payload.size(), sizeof expected);
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(Get32(ack.payload, 4 * i), expected[i]) << "value " << i;
  }
}

TEST_F(SimDeviceTest, BadRegisterAccessIsRefusedWithTheProtocolsStatuses) {
  auto d = Running();
  // Values read before the bad address still come back.
  Ack partial = Ask(*d, ReadReg(Id(), {0x0000, 0x0FF0}), 0);
  // The read of 0x0FF0 fails with 0x8003. The answer stops there and carries the one value read
  // before it.
  EXPECT_EQ(partial.status, 0x8003);
  EXPECT_EQ(partial.payload.size(), 4u);
  // 0x0002 here and 0xF002 below both give 0x8005; neither is a multiple of 4.
  EXPECT_EQ(Ask(*d, ReadReg(Id(), {0x0002}), 0).status, 0x8005);
  Bytes tooMany;
  for (int i = 0; i < 136; ++i) Be32(tooMany, 0);
  // 136 addresses make a 544-byte payload, which with the 8-byte header is 552 bytes, past the
  // 548-byte limit, hence 0x8002.
  EXPECT_EQ(Ask(*d, Command(0x01, 0x0080, Id(), tooMany), 0).status, 0x8002);
  EXPECT_EQ(Ask(*d, ReadMem(Id(), 0xF002, 8), 0).status, 0x8005);
  // A memory answer puts the 4-byte address before the data, so 8 + 4 + 540 = 552 bytes is too
  // large, while 536 bytes fit exactly.
  EXPECT_EQ(Ask(*d, ReadMem(Id(), 0xF000, 540), 0).status, 0x8002);
  // An unknown command code gives 0x8001.
  EXPECT_EQ(Ask(*d, Command(0x01, 0x1234, Id()), 0).status, 0x8001);
  // Register commands are for the device's own address, not for broadcasts.
  EXPECT_TRUE(Send(*d, ReadReg(Id(), {0x0000}), 0, kHost, true).empty());
  // A length field that does not match the datagram: not a command at all.
  Bytes lying = ReadReg(Id(), {0x0000});
  // The length field now claims 8 payload bytes while the datagram carries 4, so the device drops
  // it without an answer.
  lying[5] = 8;
  EXPECT_TRUE(Send(*d, lying, 0).empty());
}

TEST_F(SimDeviceTest, MemoryHoldsTheConfigurationBlockAndTheFeatureDescription) {
  auto d = Running();
  // The payload starts with the 4-byte address that was read, so word i of the block sits at
  // offset 4 + 4 * i.
  Ack config = Ask(*d, ReadMem(Id(), 0xF000, 256), 0);
  ASSERT_EQ(config.status, 0);
  ASSERT_EQ(config.payload.size(), 4u + 256);
  EXPECT_EQ(Get32(config.payload, 0), 0xF000u);
  EXPECT_EQ(Get32(config.payload, 4 + 4 * 3), 2u);     // basePartClass
  EXPECT_EQ(Get32(config.payload, 4 + 4 * 4), 2152u);  // basePartNumber
  EXPECT_EQ(Get32(config.payload, 4 + 4 * 13), 1u);    // running firmware 1.42.19000
  EXPECT_EQ(Get32(config.payload, 4 + 4 * 14), 42u);
  EXPECT_EQ(Get32(config.payload, 4 + 4 * 15), 19000u);

  Ack url = Ask(*d, ReadMem(Id(), 0x0200, 64), 0);
  const std::string text = Text(url.payload, 4, 64);
  // The text is name;hex address;hex length. Only the prefix up to the address 100000 is checked,
  // and the reads below go to 0x100000 to match.
  ASSERT_EQ(text.rfind("Local:tarnwick-sim.xml;100000;", 0), 0u) << text;
  const size_t length = std::stoul(text.substr(text.rfind(';') + 1), nullptr, 16);
  std::string xml;
  for (size_t at = 0; at < length; at += 536) {
    // Each read asks for at most 536 bytes, the most that fits a datagram, rounded up to a
    // multiple of 4. For a length of 1001, the second read asks for (465 + 3) / 4 * 4 = 468 bytes.
    const uint16_t n = uint16_t(std::min<size_t>(536, (length - at + 3) / 4 * 4));
    Ack part = Ask(*d, ReadMem(Id(), uint32_t(0x100000 + at), n), 0);
    ASSERT_EQ(part.status, 0);
    xml.append(part.payload.begin() + 4, part.payload.end());
  }
  // Cuts off the padding that the rounding read past the end of the text.
  xml.resize(length);
  EXPECT_EQ(xml, d->Profile().featureXml);
}

// ---- control channel privilege ----

TEST_F(SimDeviceTest, OnlyTheControllingHostMayWrite) {
  auto d = Running();
  EXPECT_EQ(Ask(*d, WriteReg(Id(), {{0x0938, 5000}}), 0).status, 0x8006) << "nobody controls";
  // Writing 2 to 0x0A00 gives control to the writer while no host holds it.
  EXPECT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 2}}), 0).status, 0);
  EXPECT_EQ(d->PrivilegeHolder(), kHost);

  // Under this kind of control, another host may still read, and it sees the value 2.
  EXPECT_EQ(Get32(Ask(*d, ReadReg(Id(), {0x0A00}), 0, kOther).payload, 0), 2u);
  EXPECT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 2}}), 0, kOther).status, 0x8006);
  Ack denied = Ask(*d, WriteReg(Id(), {{0x0938, 4000}}), 0, kOther);
  EXPECT_EQ(denied.status, 0x8006);
  EXPECT_EQ(Get16(denied.payload, 2), 0) << "index of the failing write";

  // Both writes in one command succeed, and the acknowledge's index counts them.
  Ack ok = Ask(*d, WriteReg(Id(), {{0x0938, 4000}, {0x0B00, 4711}}), 0);
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(Get16(ok.payload, 2), 2) << "index: registers written";
  EXPECT_EQ(Get32(Ask(*d, ReadReg(Id(), {0x0938}), 0).payload, 0), 4000u);

  // Writing 0 releases control, after which another host can take it.
  EXPECT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 0}}), 0).status, 0);
  EXPECT_FALSE(d->PrivilegeHolder());
  EXPECT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 2}}), 0, kOther).status, 0);
}

TEST_F(SimDeviceTest, ControlLapsesWhenTheControllerFallsSilent) {
  auto d = Running();
  ASSERT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 2}}), 0).status, 0);
  // Any command of the controller keeps its control: the heartbeat.
  Ask(*d, ReadReg(Id(), {0x0A00}), 2500);
  // The deadline is 3000 ms after the controller's last command at 2500, not after its write at 0.
  EXPECT_EQ(d->NextDeadline(), At(5500));
  Advance(*d, 5499);
  EXPECT_EQ(d->PrivilegeHolder(), kHost);
  // Another host's traffic does not count.
  Ask(*d, ReadReg(Id(), {0x0A00}), 5000, kOther);
  // kOther's read at 5000 did not move the deadline, so control lapses at 5500 and the register
  // reads 0 afterwards.
  Advance(*d, 5500);
  EXPECT_FALSE(d->PrivilegeHolder());
  EXPECT_EQ(Get32(Ask(*d, ReadReg(Id(), {0x0A00}), 5600, kOther).payload, 0), 0u);
}

TEST_F(SimDeviceTest, ExclusiveControlShutsOutOtherReaders) {
  auto d = Running();
  // Value 3 also shuts other hosts out of reads: their register and memory reads get 0x8006, while
  // the controller can still read.
  ASSERT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 3}}), 0).status, 0);
  EXPECT_EQ(Ask(*d, ReadReg(Id(), {0x0000}), 0, kOther).status, 0x8006);
  EXPECT_EQ(Ask(*d, ReadMem(Id(), 0xF000, 16), 0, kOther).status, 0x8006);
  EXPECT_EQ(Ask(*d, ReadReg(Id(), {0x0000}), 0).status, 0);
}

TEST_F(SimDeviceTest, TheFirmwareHandsOverToItsLoaderUnlessAnotherHostControlsIt) {
  auto d = Running();
  // kOther holds control, so kHost's open is refused and the firmware keeps running.
  ASSERT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 2}}), 0, kOther).status, 0);
  EXPECT_EQ(Ask(*d, Action(Id(), kMac, 32), 0).status, 0x8006);
  EXPECT_EQ(d->GetMode(), Mode::Running);
  ASSERT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 0}}), 0, kOther).status, 0);
  // Once kOther has released control, the same open hands over to the loader and the firmware
  // stops running.
  EXPECT_EQ(Ask(*d, Action(Id(), kMac, 32), 0).status, 0);
  EXPECT_EQ(d->GetMode(), Mode::Loader);
  EXPECT_FALSE(d->RunningFirmware());
}

TEST_F(SimDeviceTest, EventsGoToTheMessageChannel) {
  auto d = Running();
  std::vector<SimDatagram> out;
  std::string why;
  EXPECT_FALSE(d->SendEvent(0x9001, At(0), out, &why));
  EXPECT_EQ(why, "no message channel set up");
  // Taking control and writing a host address to 0x0B10 and a port to 0x0B00 sets up the channel;
  // events then go to that address and port.
  ASSERT_EQ(
      Ask(*d, WriteReg(Id(), {{0x0A00, 2}, {0x0B10, kHost.address}, {0x0B00, 40000}}), 0).status,
      0);
  ASSERT_TRUE(d->SendEvent(0x9001, At(10), out, &why)) << why;
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].destination, (SimEndpoint{kHost.address, 40000}));
  const Bytes& e = out[0].bytes;
  // An 8-byte header plus one 16-byte event record; the event code is at byte 10, two bytes into
  // the record.
  ASSERT_EQ(e.size(), 24u);
  EXPECT_EQ(e[0], 0x42);
  EXPECT_EQ(e[1], 0x01);
  EXPECT_EQ(Get16(e, 2), 0x00C0);
  EXPECT_EQ(Get16(e, 4), 16);
  EXPECT_EQ(Get16(e, 10), 0x9001);
}

TEST_F(SimDeviceTest, OneEventCommandCarriesTheRequestedNumberOfEvents) {
  auto d = Running();
  ASSERT_EQ(
      Ask(*d, WriteReg(Id(), {{0x0A00, 2}, {0x0B10, kHost.address}, {0x0B00, 40000}}), 0).status,
      0);
  // The largest count fills the datagram almost to its 548 bytes: 8 + 33 * 16.
  for (uint32_t count : {1u, 2u, 33u}) {
    SCOPED_TRACE(count);
    std::vector<SimDatagram> out;
    std::string why;
    ASSERT_TRUE(d->SendEvent(0x9002, At(10), out, &why, count)) << why;
    ASSERT_EQ(out.size(), 1u) << "one command, however many events";
    const Bytes& e = out[0].bytes;
    // The size and the length field grow by 16 per event; for 33 events that is 8 + 528 = 536
    // bytes.
    ASSERT_EQ(e.size(), 8 + 16 * count);
    EXPECT_EQ(Get16(e, 2), 0x00C0);
    EXPECT_EQ(Get16(e, 4), 16 * count);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(Get16(e, 8 + 16 * i + 2), 0x9002) << "event " << i;
      EXPECT_EQ(Get16(e, 8 + 16 * i + 4), 0xFFFF) << "event " << i;
    }
  }
  // 0 and 34 are refused and no datagram is produced; 34 events would need 8 + 544 = 552 bytes.
  for (uint32_t count : {0u, 34u}) {
    std::vector<SimDatagram> out;
    std::string why;
    EXPECT_FALSE(d->SendEvent(0x9002, At(20), out, &why, count)) << count;
    EXPECT_TRUE(out.empty()) << count;
    EXPECT_EQ(why, "count must be 1..33");
  }
}

// ---- IP configuration ----

TEST_F(SimDeviceTest, IpSettingByMacTakesEffectAndShowsInDiscovery) {
  auto d = Running();
  const uint32_t newIp = 0xA9FE0707;
  EXPECT_TRUE(
      Send(*d, IpConfigSet(Id(), Mac{0x0254, 0x51000009}, 1, newIp, 0xFFFF0000, 0), 0, kHost, true)
          .empty())
      << "another device's setting";
  EXPECT_EQ(d->Address(), kDeviceIp);

  // Address 0 is refused with 0x8002, and the device keeps its address.
  Ack bad = Ask(*d, IpConfigSet(Id(), kMac, 1, 0, 0xFFFF0000, 0), 0, kHost, true);
  EXPECT_EQ(bad.status, 0x8002);
  EXPECT_EQ(d->Address(), kDeviceIp);

  // This time the address changes at once, and the 0x9003 answer carries a 40-byte payload.
  Ack set = Ask(*d, IpConfigSet(Id(), kMac, 1, newIp, 0xFFFF0000, 0), 0, kHost, true);
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.code, 0x9003);
  ASSERT_EQ(set.payload.size(), 40u);
  EXPECT_EQ(d->Address(), newIp);

  Ack disc = Ask(*d, Discovery(Id()), 0, kHost, true);
  EXPECT_EQ(Get32(disc.payload, 36), newIp);
  EXPECT_EQ(Get32(disc.payload, 20) & 1, 1u) << "persistent mode now on";
  Ack get = Ask(*d, IpConfigGet(Id(), kMac), 0, kHost, true);
  EXPECT_EQ(Get32(get.payload, 16), newIp);
  EXPECT_EQ(Get32(get.payload, 28), newIp);
  EXPECT_EQ(Get32(get.payload, 8), 7u);

  // The discoverer does not number its IP settings: a new setting with the same id is a
  // new command, not a retransmission.
  const uint32_t newerIp = 0xA9FE0808;
  Bytes again = IpConfigSet(Id(), kMac, 1, newIp, 0xFFFF0000, 0);
  // newer reuses again's request id with a different address, and the device still acts on both.
  Bytes newer = IpConfigSet(Get16(again, 6), kMac, 1, newerIp, 0xFFFF0000, 0);
  EXPECT_EQ(Ask(*d, again, 0, kHost, true).status, 0);
  EXPECT_EQ(Ask(*d, newer, 0, kHost, true).status, 0);
  EXPECT_EQ(d->Address(), newerIp);

  // The persistent setting survives a restart.
  d->StartRunning(At(100));
  EXPECT_EQ(d->Address(), newerIp);
}

// ---- boot loader command mode ----

TEST_F(SimDeviceTest, EraseKeepsTheLoaderBusyForItsDuration) {
  auto d = InLoader();
  // 40000 bytes = 3 blocks of 16 KiB: 20 + 3 x 10 ms.
  ASSERT_EQ(Act(*d, 100, 35, Counts(40000, 0)), 0);
  EXPECT_EQ(StateWord(*d, 100), 2u);
  EXPECT_EQ(Act(*d, 110, 36), 0x8007) << "flash work waits for the erase";
  EXPECT_EQ(StateWord(*d, 149), 2u);
  // The erase started at 100 lasts 50 ms, so it is busy through 149 and idle at 150.
  EXPECT_EQ(StateWord(*d, 150), 1u);
  // Counts of 0 erase nothing and leave the loader idle at once.
  ASSERT_EQ(Act(*d, 200, 35, Counts(0, 0)), 0);
  EXPECT_EQ(StateWord(*d, 200), 1u);
  EXPECT_EQ(Act(*d, 200, 35, Counts(256 * 1024 + 1, 0)), 0x8002) << "beyond the area";
  EXPECT_EQ(Act(*d, 200, 35, Bytes{0, 0, 0, 1}), 0x8002) << "4 bytes instead of 8";
}

TEST_F(SimDeviceTest, WrittenChunksAreAcknowledgedAfterTheirProgrammingTime) {
  SimDeviceProfile profile = Profile();
  // Each chunk write takes 7 ms to program, and the acknowledge's sendAt shows the delay.
  profile.programChunkMs = 7;
  auto d = InLoader(std::move(profile));
  ASSERT_EQ(Act(*d, 100, 36), 0);
  for (auto [code, delay] : {std::pair{37u, 7}, std::pair{41u, 0}}) {
    SCOPED_TRACE(code);
    // The verify pass starts its own transfer with action 36 before sending its chunk.
    if (code == 41) {
      ASSERT_EQ(Act(*d, 100, 36), 0);
    }
    const auto out = Send(*d, Action(Id(), kMac, code, Bytes(350, 0xFF)), 100);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].sendAt, At(100 + delay)) << "only programming takes time";
  }
}

TEST_F(SimDeviceTest, AFullLoadIsVerifiedAndTheNewFirmwareRunsAfterClose) {
  auto d = InLoader();
  const Bytes uc = UcImage(1, 50, 20000, 3000, 11);
  const Bytes fpga = Filler(9000, 5);
  // ms carries the device's pace through Erase and Transfer; the transfers all run at the time the
  // last erase ended.
  int ms = 100;
  // The wizard's order: first FPGA kilobyte, Uc, write, FPGA, write, verify both.
  Erase(*d, ms, 0, 1024);
  EXPECT_FALSE(d->ImageValid()) << "the old image is gone with its FPGA start";
  Erase(*d, ms, uint32_t(uc.size()), 0);
  ASSERT_EQ(Transfer(*d, ms, 37, uc, 39), 0);
  Erase(*d, ms, 0, uint32_t(fpga.size()));
  ASSERT_EQ(Transfer(*d, ms, 38, fpga, 40), 0);
  // The verify passes resend the same images with codes 41 and 48. A zero status means the flash
  // holds what was written.
  EXPECT_EQ(Transfer(*d, ms, 41, uc, std::nullopt), 0);
  EXPECT_EQ(Transfer(*d, ms, 48, fpga, std::nullopt), 0);
  EXPECT_TRUE(d->ImageValid());

  // The first area's record in State() holds the number of bytes ended and their CRC-32, written
  // as 0x followed by eight uppercase hex digits.
  const auto state = d->State();
  EXPECT_EQ(state["flash"]["uc"]["ended"], uc.size());
  EXPECT_EQ(state["flash"]["uc"]["crc32"], ([&] {
              // 12 bytes hold 0x, the eight digits and the terminating NUL.
              char t[12];
              std::snprintf(t, sizeof t, "0x%08X", Crc32(uc));
              return std::string(t);
            })());
  EXPECT_EQ(state["flashFirmware"], "1.50.20000");

  // Close is sent without acknowledge request; the device restarts.
  EXPECT_TRUE(Send(*d, Action(Id(), kMac, 33, {}, 0x00), ms).empty());
  // With flags 0x00 nothing is answered and the device goes off at once. It announces within 150
  // ms and runs the new firmware by ms + 1300.
  EXPECT_EQ(d->GetMode(), Mode::Off);
  EXPECT_EQ(Advance(*d, ms + 150).size(), 1u) << "boot announcement after the restart";
  Advance(*d, ms + 1300);
  ASSERT_EQ(d->GetMode(), Mode::Running);
  EXPECT_EQ(Text(Ask(*d, Discovery(Id()), ms + 1300).payload, 136, 32), "1.50.20000");
  // 0xF034 is word 13 of the block at 0xF000, where the memory test reads the running firmware's
  // three version numbers.
  Ack words = Ask(*d, ReadMem(Id(), 0xF034, 12), ms + 1300);
  EXPECT_EQ(Get32(words.payload, 4), 1u);
  EXPECT_EQ(Get32(words.payload, 8), 50u);
  EXPECT_EQ(Get32(words.payload, 12), 20000u);
}

TEST_F(SimDeviceTest, WritingWithoutEraseCorruptsAndTheVerifySaysSo) {
  auto d = InLoader();
  const Bytes uc = UcImage(1, 50, 20000, 3000, 11);
  ASSERT_EQ(Transfer(*d, 100, 37, uc, 39), 0) << "the write itself is accepted";
  // Verify fails with 0x8002 because the chunks went onto flash that was never erased.
  EXPECT_EQ(Transfer(*d, 100, 41, uc, std::nullopt), 0x8002);
}

TEST_F(SimDeviceTest, ClearUcFirstPartsNeedTheirUcAreaZeroedBeforeTheErase) {
  const Bytes uc = UcImage(1, 50, 20000, 3000, 11);
  struct Case {
    uint32_t part;
    bool zeroFirst;
    uint16_t verify;
  } cases[] = {{2152, false, 0}, {2001, false, 0x8002}, {2001, true, 0}, {2061, true, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "part " << c.part << " zeroFirst " << c.zeroFirst);
    SimDeviceProfile profile = Profile();
    profile.partNumber = c.part;
    auto d = InLoader(profile);
    int ms = 100;
    if (c.zeroFirst) {
      // Zeroing is a full 64 KiB write of zero bytes through the normal chunk path, done before
      // Erase.
      ASSERT_EQ(Transfer(*d, ms, 37, Bytes(64 * 1024, 0), 39), 0);
    }
    Erase(*d, ms, uint32_t(uc.size()), 0);
    ASSERT_EQ(Transfer(*d, ms, 37, uc, 39), 0);
    EXPECT_EQ(Transfer(*d, ms, 41, uc, std::nullopt), c.verify);
  }
}

TEST_F(SimDeviceTest, ARetransmittedChunkIsWrittenOnce) {
  auto d = InLoader();
  int ms = 100;
  // 4096 erased bytes leave room for both 350-byte chunks.
  Erase(*d, ms, 4096, 0);
  ASSERT_EQ(Act(*d, ms, 36), 0);
  const Bytes first = Filler(350, 1), second = Filler(350, 2);
  const Bytes chunk = Action(Id(), kMac, 37, first);
  EXPECT_EQ(Ask(*d, chunk, ms).status, 0);
  EXPECT_EQ(Ask(*d, chunk, ms + 200).status, 0) << "the lost acknowledge is sent again";
  // The position shows that the repeated chunk, which kept its request id, was not written a
  // second time.
  EXPECT_EQ(d->State()["loader"]["transferPosition"], 350);
  ASSERT_EQ(Act(*d, ms, 37, second), 0);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  // Verifying the two chunks back to back passes only if the first was written once and the second
  // followed it directly.
  EXPECT_EQ(Transfer(*d, ms, 41, both, std::nullopt), 0);
}

TEST_F(SimDeviceTest, MalformedLoaderCommandsAreRefusedOrIgnored) {
  auto d = InLoader();
  // A command with another MAC, a wrong signature or a header shorter than the loader header is
  // dropped without an answer.
  EXPECT_TRUE(Send(*d, Action(Id(), Mac{0x0254, 0x51000002}, 36), 0).empty());
  EXPECT_TRUE(Send(*d, Loader(0x8801, Id(), kMac, 36, {}, 0x01, 0x1234), 0).empty());
  EXPECT_TRUE(Send(*d, Command(0x01, 0x8801, Id(), Bytes(12, 0)), 0).empty()) << "short header";
  // Chunks need a begin first; after one, a chunk must hold 1 to 350 bytes.
  EXPECT_EQ(Act(*d, 0, 37, Bytes(10, 0)), 0x8002) << "chunk without a begin";
  ASSERT_EQ(Act(*d, 0, 36), 0);
  EXPECT_EQ(Act(*d, 0, 37, Bytes(351, 0)), 0x8002);
  EXPECT_EQ(Act(*d, 0, 37, Bytes{}), 0x8002);
  ASSERT_EQ(Act(*d, 0, 37, Bytes(10, 0)), 0);
  // Once this transfer has taken a code-37 chunk, code-38 chunks and the end code 40 are refused.
  EXPECT_EQ(Act(*d, 0, 38, Bytes(10, 0)), 0x8002) << "one transfer, one area";
  EXPECT_EQ(Act(*d, 0, 40), 0x8002) << "ending the other area's write";
  // An unknown action gives 0x8001, the same status as an unknown command code.
  EXPECT_EQ(Act(*d, 0, 77), 0x8001);
}

TEST_F(SimDeviceTest, StatusRequestsReplyWithTheirRecords) {
  auto d = InLoader();
  // Status answers put 16 bytes before each record. Request 16 returns the 256-byte configuration
  // block, whose words 4 and 7 hold 2152 and 42.
  Ack config = Ask(*d, Status(Id(), kMac, 16), 0);
  ASSERT_EQ(config.payload.size(), 16u + 256);
  EXPECT_EQ(Get32(config.payload, 16 + 4 * 4), 2152u);
  EXPECT_EQ(Get32(config.payload, 16 + 4 * 7), 42u);
  Ack info = Ask(*d, Status(Id(), kMac, 18), 0);
  ASSERT_EQ(info.payload.size(), 16u + 192);
  EXPECT_EQ(Text(info.payload, 16 + 160, 32), "02-2152A-00042");
  Ack lock = Ask(*d, Status(Id(), kMac, 19), 0);
  ASSERT_EQ(lock.payload.size(), 20u);
  EXPECT_EQ(Get32(lock.payload, 16), 0u);
  Ack unknown = Ask(*d, Status(Id(), kMac, 99), 0);
  EXPECT_EQ(unknown.status, 0x8001);

  // The configuration can be replaced and is read back as written.
  Bytes block;
  for (uint32_t w = 0; w < 64; ++w) Be32(block, w * 3);
  // Action 34 replaces the block with 64 words (0, 3, 6 and so on); status 16 then returns exactly
  // these bytes, and a 255-byte block is refused.
  ASSERT_EQ(Act(*d, 0, 34, block), 0);
  const Bytes readBack = Ask(*d, Status(Id(), kMac, 16), 0).payload;
  ASSERT_EQ(readBack.size(), 16u + 256);
  EXPECT_EQ(Bytes(readBack.begin() + 16, readBack.end()), block);
  EXPECT_EQ(Act(*d, 0, 34, Bytes(255, 0)), 0x8002);
}

TEST_F(SimDeviceTest, RestorePointsSaveAndBringBackTheFlash) {
  auto d = InLoader();
  // Action 51 restores: the loader is busy at first, then idle after 300 ms with 201 in the upper
  // half, because nothing had been saved.
  ASSERT_EQ(Act(*d, 0, 51), 0);
  EXPECT_EQ(StateWord(*d, 0), 2u);
  EXPECT_EQ(StateWord(*d, 300), 201u << 16 | 1) << "nothing to restore";

  const auto before = d->State()["flash"];
  auto areas = [](const nlohmann::json& flash) { return std::pair(flash["uc"], flash["fpga"]); };
  // Action 50 saves the current flash, and by 700 the state is idle with 100 in the upper half.
  ASSERT_EQ(Act(*d, 400, 50), 0);
  EXPECT_EQ(StateWord(*d, 700), 100u << 16 | 1);
  int ms = 700;
  // Erasing both areas in full destroys the image. The restore brings it back, and both area
  // records in State() match the ones saved before.
  Erase(*d, ms, 256 * 1024, 128 * 1024);
  EXPECT_FALSE(d->ImageValid());
  ASSERT_EQ(Act(*d, ms, 51), 0);
  EXPECT_EQ(StateWord(*d, ms + 300), 100u << 16 | 1);
  EXPECT_TRUE(d->ImageValid());
  EXPECT_EQ(areas(d->State()["flash"]), areas(before));
}

// ---- faults ----

TEST_F(SimDeviceTest, DroppedDatagramsFollowTheSeed) {
  // Each call builds a fresh device with the given seed and records 40 reads, x for an answer and
  // - for a loss.
  auto answered = [this](uint64_t seed) {
    SimDeviceProfile profile = Profile();
    profile.faults.dropOut = 0.5;
    profile.faults.seed = seed;
    auto d = Running(profile);
    std::string pattern;
    for (int i = 0; i < 40; ++i) pattern += Send(*d, ReadReg(Id(), {0}), 0).empty() ? '-' : 'x';
    return pattern;
  };
  const std::string a = answered(7);
  EXPECT_EQ(a, answered(7)) << "same seed, same losses";
  EXPECT_NE(a, answered(8));
  EXPECT_NE(a.find('-'), std::string::npos);
  EXPECT_NE(a.find('x'), std::string::npos);

  SimDeviceProfile deaf = Profile();
  deaf.faults.dropIn = 1;
  // With dropIn 1 the read is lost on arrival and counted in droppedIn.
  auto d = Running(deaf);
  EXPECT_TRUE(Send(*d, ReadReg(Id(), {0}), 0).empty());
  EXPECT_EQ(d->State()["counters"]["droppedIn"], 1);
}

TEST_F(SimDeviceTest, AnswersCanBeDelayedDuplicatedAndMisnumbered) {
  auto d = Running();
  SimFaultSettings f;
  f.delayMs = 150;
  f.duplicate = 1;
  f.wrongRequestId = 1;
  // These fault settings are set after the device was built and apply from the next command on.
  d->ConfigureFaults(f);
  const Bytes first = ReadReg(77, {0});
  auto out = Send(*d, first, 10);
  // duplicate 1 gives two copies of the answer, both due 150 ms after the command at 10.
  ASSERT_EQ(out.size(), 2u);
  for (const auto& o : out) {
    EXPECT_EQ(o.sendAt, At(160));
    EXPECT_NE(Get16(o.bytes, 6), 77) << "misnumbered answer";
  }
  out = Send(*d, ReadReg(78, {0}), 20);
  ASSERT_EQ(out.size(), 2u);
  // wrongRequestId 1 changed the id only in the first answer, both copies included; this second
  // answer carries its own request's id.
  EXPECT_EQ(Get16(out[0].bytes, 6), 78) << "only as many wrong ids as asked for";
}

TEST_F(SimDeviceTest, ALoaderCodeIsRejectedOnce) {
  SimDeviceProfile profile = Profile();
  profile.faults.rejectLoaderCode = 36;
  profile.faults.rejectStatus = 0x8006;
  auto d = InLoader(profile);
  // The first 36 gets the configured status 0x8006, and the repeat succeeds.
  EXPECT_EQ(Act(*d, 0, 36), 0x8006);
  EXPECT_EQ(Act(*d, 0, 36), 0);
}

TEST_F(SimDeviceTest, PowerCutDuringAWriteLeavesNoImage) {
  SimDeviceProfile profile = Profile();
  profile.faults.cutPowerAfterChunks = 3;
  auto d = InLoader(profile);
  int ms = 100;
  // Erasing the second area's first kilobyte removes the valid image, and the 8192 bytes erased
  // next cover the three 350-byte chunks.
  Erase(*d, ms, 0, 1024);
  Erase(*d, ms, 8192, 0);
  ASSERT_EQ(Act(*d, ms, 36), 0);
  const Bytes uc = UcImage(1, 50, 20000, 3000, 11);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Act(*d, ms, 37, Bytes(uc.begin() + 350 * i, uc.begin() + 350 * (i + 1))), 0);
  }
  EXPECT_TRUE(
      Send(*d, Action(Id(), kMac, 37, Bytes(uc.begin() + 700, uc.begin() + 1050)), ms).empty())
      << "the power goes before the answer";
  EXPECT_EQ(d->GetMode(), Mode::Off);
  EXPECT_FALSE(d->NextDeadline()) << "stays off until switched on";
  // Powered on again, the loader finds no valid image and falls silent after the window.
  d->PowerOn(At(ms));
  Advance(*d, ms + 2000);
  EXPECT_EQ(d->GetMode(), Mode::LoaderSilent);
  EXPECT_EQ(d->State()["counters"]["powerCuts"], 1);
}

TEST_F(SimDeviceTest, AnUnpluggedDeviceHearsNothingAndLosesControl) {
  auto d = Running();
  ASSERT_EQ(Ask(*d, WriteReg(Id(), {{0x0A00, 2}}), 0).status, 0);
  d->Unplug();
  // While unplugged, the controller's read at 1000 gets no answer and does not count as a
  // heartbeat, so control lapses by 3000, 3000 ms after the write.
  EXPECT_TRUE(Send(*d, ReadReg(Id(), {0x0A00}), 1000).empty());
  Advance(*d, 3000);
  EXPECT_FALSE(d->PrivilegeHolder()) << "its controller could not reach it";
  d->Plug();
  // After Plug the device answers again, but control is not given back.
  EXPECT_EQ(Ask(*d, ReadReg(Id(), {0x0A00}), 3100).status, 0);
}

}  // namespace

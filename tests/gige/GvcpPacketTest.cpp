// Control protocol packets: every expected datagram below is written byte by
// byte from the wire layout of the protocol, so a wrong offset, width or byte
// order in the code shows up as a difference.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "GigeTestBytes.h"
#include "TqApi/gige/TqBootAnnouncement.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/gige/TqEventPacket.h"
#include "TqApi/gige/TqGvcpAcknowledge.h"
#include "TqApi/gige/TqGvcpCodes.h"
#include "TqApi/gige/TqGvcpHeaders.h"
#include "TqApi/gige/TqGvcpRequestId.h"
#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/gige/TqIpConfigPacket.h"
#include "TqApi/gige/TqPacketResendPacket.h"
#include "TqApi/gige/TqRegisterPackets.h"
#include "TqApi/gige/TqVendorPacket.h"

namespace {

// The camera address as two host-order words; kCameraMacWire is the same address as it appears in
// packets, high word first, so 0x0254 becomes 02 54 and 0x51123456 becomes 51 12 34 56. Vendor, IP
// configuration and boot packets below splice in these six bytes.
const uMacAddress kCamera = uMacAddress::FromWords(0x0254, 0x51123456);
const tBytes kCameraMacWire = Bytes({0x02, 0x54, 0x51, 0x12, 0x34, 0x56});

// ---------------------------------------------------------------- building

struct uBuildCase {
  const char* name;
  // Gets the whole output buffer and returns how many bytes it wrote, or 0 when it refuses.
  std::function<size_t(std::span<uint8_t>)> build;
  tBytes expected;  // empty: the builder must refuse (return 0)
};

// The buffer is prefilled with 0xEE so that any byte inside the returned length that the builder
// failed to write shows as "ee" in the hex. Trimming to the returned count makes a refusal an
// empty vector, which is what the refused cases check. The default capacity is one full datagram,
// 548 bytes.
tBytes BuildCase(const uBuildCase& c, size_t capacity = GvcpMaxDatagram) {
  tBytes out(capacity, 0xEE);
  const size_t n = c.build(out);
  out.resize(n);
  return out;
}

// Each builder's output is compared as hex text, so a failure prints both byte sequences side by
// side. In the first case, 42 is the key, 01 the flags, 00 80 the command, 00 04 the payload
// length (one 4-byte address), 12 34 the request id, then the address.
TEST(GvcpBuild, CommandsMatchTheWireLayout) {
  const uint32_t regs1[] = {0x0A00};
  const uint32_t regs2[] = {0x000C, 0x0A00};
  const uint32_t wrAddr[] = {0x0A00, 0x0B10};
  // The register values are written with WireWord because the builder copies them unchanged. The
  // expected bytes 00 00 00 02 and A9 FE 00 01 therefore come out the same on any host.
  const uint32_t wrVal[] = {WireWord(0, 0, 0, 2), WireWord(0xA9, 0xFE, 0, 1)};
  const tBytes memData = Bytes({0xAA, 0xBB, 0xCC});
  const tBytes eraseData = Bytes({0, 0, 0x10, 0, 0, 0, 0x20, 0});

  // Worked lengths: two read addresses give 00 08; two write pairs give 00 10 (16); writemem gives
  // 00 07 (4 address bytes plus 3 data). A vendor action with no data gives 00 10 (6 lead bytes, 6
  // MAC bytes, 4 code bytes); with 8 erase bytes it gives 00 18. The resend case shows 0xFF030405
  // cut to 00 03 04 05.
  const uBuildCase cases[] = {
      {"readreg one address",
       [&](auto out) { return BuildReadRegCommand(out, 0x01, 0x1234, regs1); },
       Bytes({0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x12, 0x34, 0x00, 0x00, 0x0A, 0x00})},
      {"readreg two addresses, loader's own acknowledge flag",
       [&](auto out) { return BuildReadRegCommand(out, 0x80, 0x0001, regs2); },
       Bytes({0x42, 0x80, 0x00, 0x80, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00,
              0x0A, 0x00})},
      {"writereg two pairs, values passed through as given",
       [&](auto out) { return BuildWriteRegCommand(out, 0x01, 0xFFFF, wrAddr, wrVal); },
       Bytes({0x42, 0x01, 0x00, 0x82, 0x00, 0x10, 0xFF, 0xFF, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00,
              0x00, 0x02, 0x00, 0x00, 0x0B, 0x10, 0xA9, 0xFE, 0x00, 0x01})},
      {"readmem 512 bytes at 0x200",
       [&](auto out) { return BuildReadMemCommand(out, 0x01, 0x0102, 0x00000200, 512); },
       Bytes({0x42, 0x01, 0x00, 0x84, 0x00, 0x08, 0x01, 0x02, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00,
              0x02, 0x00})},
      {"writemem three bytes",
       [&](auto out) { return BuildWriteMemCommand(out, 0x01, 3, 0x12345678, memData); },
       Bytes({0x42, 0x01, 0x00, 0x86, 0x00, 0x07, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0xAA, 0xBB,
              0xCC})},
      {"discovery", [&](auto out) { return BuildDiscoveryCommand(out, 7); },
       Bytes({0x42, 0x11, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07})},
      {"packet resend, ids cut to 24 bits",
       [&](auto out) { return BuildPacketResendCommand(out, 9, 0x0102, 0xFF030405, 0x0A0B0C); },
       Bytes({0x42, 0x00, 0x00, 0x40, 0x00, 0x0C, 0x00, 0x09, 0x00, 0x00, 0x01, 0x02, 0x00, 0x03,
              0x04, 0x05, 0x00, 0x0A, 0x0B, 0x0C})},
      {"vendor action open (32), no data",
       [&](auto out) { return BuildVendorActionCommand(out, 0x01, 5, kCamera, 32, {}); },
       Concat({Bytes({0x42, 0x01, 0x88, 0x01, 0x00, 0x10, 0x00, 0x05}),
               Bytes({0x00, 0x00, 0xA7, 0x3C, 0x00, 0x00}), kCameraMacWire,
               Bytes({0x00, 0x00, 0x00, 0x20})})},
      {"vendor action erase (35) with 8 data bytes, no acknowledge wanted",
       [&](auto out) { return BuildVendorActionCommand(out, 0x00, 6, kCamera, 35, eraseData); },
       Concat({Bytes({0x42, 0x00, 0x88, 0x01, 0x00, 0x18, 0x00, 0x06}),
               Bytes({0x00, 0x00, 0xA7, 0x3C, 0x00, 0x00}), kCameraMacWire,
               Bytes({0x00, 0x00, 0x00, 0x23}), eraseData})},
      {"vendor status state (17)",
       [&](auto out) { return BuildVendorStatusCommand(out, 0x80, 0x0A0B, kCamera, 17); },
       Concat({Bytes({0x42, 0x80, 0x88, 0x03, 0x00, 0x10, 0x0A, 0x0B}),
               Bytes({0x00, 0x00, 0xA7, 0x3C, 0x00, 0x00}), kCameraMacWire,
               Bytes({0x00, 0x00, 0x00, 0x11})})},
      {"ipconfig get: zeros but the MAC",
       [&](auto out) { return BuildIpConfigGetCommand(out, 0x01, 0x0033, kCamera); },
       Concat({Bytes({0x42, 0x01, 0x90, 0x00, 0x00, 0x28, 0x00, 0x33}), Bytes({0x00, 0x00}),
               kCameraMacWire, Zeros(32)})},
      {"ip setting by MAC",
       [&](auto out) {
         return BuildIpSetByMacCommand(out, 0, kCamera, WireWord(0xA9, 0xFE, 0x01, 0x02),
                                       WireWord(0xFF, 0xFF, 0x00, 0x00), WireWord(0, 0, 0, 0));
       },
       Concat({Bytes({0x42, 0x01, 0x90, 0x02, 0x00, 0x28, 0x00, 0x00}), Bytes({0x00, 0x00}),
               kCameraMacWire, Zeros(4), Bytes({0x00, 0x00, 0x00, 0x01}), Zeros(12),
               Bytes({0xA9, 0xFE, 0x01, 0x02, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})})},
      {"event acknowledge", [&](auto out) { return BuildEventAck(out, GvcpCode::EVENT_ACK, 0x0102); },
       Bytes({0x00, 0x00, 0x00, 0xC1, 0x00, 0x00, 0x01, 0x02})},
      {"eventdata acknowledge",
       [&](auto out) { return BuildEventAck(out, GvcpCode::EVENTDATA_ACK, 0xFFFF); },
       Bytes({0x00, 0x00, 0x00, 0xC3, 0x00, 0x00, 0xFF, 0xFF})},
      {"pinhole: header only, flags 0, id 0",
       [&](auto out) { return BuildGvcpCommand(out, 0, GvcpCode::PINHOLE_CMD, 0); },
       Bytes({0x42, 0x00, 0x90, 0x04, 0x00, 0x00, 0x00, 0x00})},
  };
  // SCOPED_TRACE tags every failed expectation with the case name, because all cases share one
  // loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(BuildCase(c)), Hex(c.expected));
  }
}

// One datagram is 548 bytes, leaving 540 after the 8-byte header, so each limit below is one step
// past what fits in 540.
TEST(GvcpBuild, SizeLimitsAreEnforced) {
  // 136 addresses of 4 bytes need 544 bytes, over 540; the first 68 of them are reused as write
  // addresses, and 68 pairs of 8 bytes also need 544.
  std::vector<uint32_t> regs(136, 0x100);
  std::vector<uint32_t> vals(68, 0);
  // 537 data bytes plus the 4-byte address make 541 for writemem. The first 525 of them plus the
  // 16-byte vendor header also make 541.
  tBytes big(537, 0x5A);
  const uBuildCase refused[] = {
      {"readreg without address", [&](auto out) { return BuildReadRegCommand(out, 1, 1, {}); }, {}},
      {"readreg 136 addresses", [&](auto out) { return BuildReadRegCommand(out, 1, 1, regs); }, {}},
      {"writereg 68 pairs",
       [&](auto out) { return BuildWriteRegCommand(out, 1, 1, std::span(regs).first(68), vals); },
       {}},
      {"writereg with fewer values than addresses",
       [&](auto out) {
         // Write pairs are refused when the value count differs from the address count; here it is
         // two addresses against one value.
         return BuildWriteRegCommand(out, 1, 1, std::span(regs).first(2), std::span(vals).first(1));
       },
       {}},
      {"readmem 537 bytes", [&](auto out) { return BuildReadMemCommand(out, 1, 1, 0, 537); }, {}},
      {"writemem 537 bytes", [&](auto out) { return BuildWriteMemCommand(out, 1, 1, 0, big); }, {}},
      {"writemem nothing", [&](auto out) { return BuildWriteMemCommand(out, 1, 1, 0, {}); }, {}},
      {"vendor action 525 data bytes",
       [&](auto out) {
         return BuildVendorActionCommand(out, 1, 1, kCamera, 37, std::span(big).first(525));
       },
       {}},
      {"custom payload 541 bytes",
       [&](auto out) {
         tBytes p(541, 1);
         return BuildGvcpCommand(out, 1, 0x1234, 1, p);
       },
       {}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(BuildCase(c).empty());
  }

  // The largest of each still fits the 548-byte datagram exactly.
  tBytes out(GvcpMaxDatagram);
  // 135 addresses need 540 bytes, so 8 + 540 = 548 fills the datagram exactly.
  EXPECT_EQ(BuildReadRegCommand(out, 1, 1, std::span(regs).first(135)), 548u);
  // Pairs come in steps of 8, so the largest accepted count, 67, uses 536 bytes and leaves 4 bytes
  // of the datagram unused.
  EXPECT_EQ(BuildWriteRegCommand(out, 1, 1, std::span(regs).first(67), std::span(vals).first(67)),
            8u + 536u);
  // 4 address bytes plus 536 data bytes fill the 540 payload bytes.
  EXPECT_EQ(BuildWriteMemCommand(out, 1, 1, 0, std::span(big).first(536)), 548u);
  // 16 vendor header bytes plus 524 data bytes fill the 540 payload bytes.
  EXPECT_EQ(BuildVendorActionCommand(out, 1, 1, kCamera, 37, std::span(big).first(524)), 548u);
  // A readmem command is always 16 bytes, yet a count of 537 is refused above, so the limit is on
  // the count asked for, not on this command's own size.
  EXPECT_EQ(BuildReadMemCommand(out, 1, 1, 0, 536), 16u);

  // A buffer too small for the datagram is refused, not overrun.
  tBytes small(11, 0xEE);
  const uint32_t one[] = {0x0A00};
  // One address needs 8 + 4 = 12 bytes, one more than the 11-byte buffer holds, so the builder
  // returns 0 instead of writing past it.
  EXPECT_EQ(BuildReadRegCommand(small, 1, 1, one), 0u);
  // A bare header needs 8 bytes; 7 are refused.
  EXPECT_EQ(BuildGvcpCommand(std::span(small).first(7), 1, 2, 3), 0u);
}

// ------------------------------------------------------------ headers, ids

TEST(GvcpHeaders, ReadAckHeaderAndShortDatagrams) {
  uGvcpAckHeader h;
  // Each 16-bit field is read big-endian into host order: status 80 07 gives 0x8007, length 00 04
  // gives 4, id 00 09 gives 9.
  ASSERT_TRUE(ReadAckHeader(Bytes({0x80, 0x07, 0x00, 0x81, 0x00, 0x04, 0x00, 0x09}), h));
  EXPECT_EQ(h.status, 0x8007);
  EXPECT_EQ(h.acknowledge, 0x0081);
  EXPECT_EQ(h.length, 4);
  EXPECT_EQ(h.ackId, 9);

  // The initializer order is status, acknowledge, length, ackId, so acknowledge starts as 2.
  uGvcpAckHeader untouched{1, 2, 3, 4};
  // Seven bytes are one short of a header, so the read fails and leaves the output as it was.
  EXPECT_FALSE(ReadAckHeader(Bytes({0, 0, 0, 0x81, 0, 0, 0}), untouched));
  EXPECT_EQ(untouched.acknowledge, 2);

  uGvcpCommandHeader c;
  // A command header starts with the one-byte key and one-byte flags, then command, length and
  // request id.
  ASSERT_TRUE(ReadCommandHeader(Bytes({0x42, 0x10, 0x88, 0x00, 0x00, 0x0C, 0xAB, 0xCD}), c));
  EXPECT_EQ(c.key, 0x42);
  EXPECT_EQ(c.flags, 0x10);
  EXPECT_EQ(c.command, 0x8800);
  EXPECT_EQ(c.length, 12);
  EXPECT_EQ(c.requestId, 0xABCD);
}

TEST(GvcpHeaders, ReorderPairsRoundTripAndTouchOnlyNumbers) {
  // Host-order values go out as the bytes of the layout, and come back.
  uGvcpCommandHeader c;
  // The key is never set here, so the expected leading 0x42 relies on a default-constructed header
  // already holding it.
  c.flags = 0x01;
  c.command = 0x0080;
  c.length = 0x0004;
  c.requestId = 0x1234;
  uGvcpCommandHeader wire = c;
  ToNetworkOrder(wire);
  tBytes bytes(8);
  std::memcpy(bytes.data(), &wire, 8);
  EXPECT_EQ(Hex(bytes), Hex(Bytes({0x42, 0x01, 0x00, 0x80, 0x00, 0x04, 0x12, 0x34})));
  ToHostOrder(wire);
  // The 8-byte memcmp relies on the header being exactly eight bytes with no padding.
  EXPECT_EQ(std::memcmp(&wire, &c, 8), 0);

  uGvcpAckHeader a{0x8001, 0x0083, 0x0004, 0xFFFF};
  uGvcpAckHeader aw = a;
  ToNetworkOrder(aw);
  std::memcpy(bytes.data(), &aw, 8);
  EXPECT_EQ(Hex(bytes), Hex(Bytes({0x80, 0x01, 0x00, 0x83, 0x00, 0x04, 0xFF, 0xFF})));
  ToHostOrder(aw);
  EXPECT_EQ(std::memcmp(&aw, &a, 8), 0);

  // Every other structure: to network and back is the identity, and the
  // fields that are not numbers keep their bytes in both directions.
  auto roundTrip = [](auto value, const char* name) {
    SCOPED_TRACE(name);
    auto copy = value;
    ToNetworkOrder(copy);
    ToHostOrder(copy);
    EXPECT_EQ(std::memcmp(&copy, &value, sizeof value), 0);
  };
  uDiscoveryData d;
  // Every byte gets a distinct value (1, 8, 15, ...), so swapping a field's bytes changes it, and
  // a field that is left alone stays bitwise equal.
  for (size_t i = 0; i < sizeof d; ++i)
    reinterpret_cast<uint8_t*>(&d)[i] = static_cast<uint8_t>(i * 7 + 1);
  roundTrip(d, "discovery data");
  uDiscoveryData dn = d;
  ToNetworkOrder(dn);
  // The six text fields span 32+32+32+48+16+16 = 176 bytes, from offset 72 to 248 in the parse
  // test, and must keep their bytes.
  EXPECT_EQ(std::memcmp(dn.manufacturerName, d.manufacturerName, 176), 0);  // the six strings
  EXPECT_EQ(std::memcmp(dn.reserved1, d.reserved1, 12), 0);
  EXPECT_EQ(dn.reserved0, d.reserved0);
  // In discovery data the current IP is byte-swapped, unlike uIpConfigPayload below, where
  // addresses stay in network order.
  EXPECT_NE(dn.currentIp, d.currentIp);

  // The event fields are filled in declaration order: reserved, event id, stream channel, block
  // id, timestamp high, timestamp low.
  uGvcpEvent e{0x0102, 0x9001, 0x0001, 0x0304, 0x11223344, 0x55667788};
  roundTrip(e, "event");
  uPacketResendRequest r{0, 0x0102, 0x030405, 0x0A0B0C};
  roundTrip(r, "packet resend");
  uBootAnnouncement b{0xA73C, 0x0102, 0x0254, 0x51123456};
  roundTrip(b, "boot announcement");
  uVendorHeader v;
  v.macHigh = 0x0254;
  v.macLow = 0x51123456;
  v.code = 0x23;
  roundTrip(v, "vendor header");
  uIpConfigPayload ip;
  ip.macHigh = 0x0254;
  ip.macLow = 0x51123456;
  ip.supportedModes = 7;
  ip.modeBits = 5;
  ip.currentIp = WireWord(0xA9, 0xFE, 0x01, 0x02);
  roundTrip(ip, "ip configuration");
  uIpConfigPayload ipn = ip;
  ToNetworkOrder(ipn);
  // Only the MAC words and mode numbers of the IP configuration are swapped; the six address
  // fields keep their wire bytes.
  EXPECT_EQ(ipn.currentIp, ip.currentIp);  // addresses are never reordered
  EXPECT_NE(ipn.macLow, ip.macLow);
}

// Zero is never used as an id: 0xFFFF steps to 1, and a stray 0 also steps to 1.
TEST(GvcpHeaders, RequestIdWrapsFromFFFFToOneAndNeverGivesZero) {
  const std::pair<uint16_t, uint16_t> table[] = {
      {1, 2}, {0x00FF, 0x0100}, {0xFFFE, 0xFFFF}, {0xFFFF, 1}, {0, 1}};
  for (auto [from, to] : table) EXPECT_EQ(NextRequestId(from), to) << from;
  uint16_t id = GvcpFirstRequestId;
  EXPECT_EQ(id, 1);
  // Starting from 1, 65535 steps visit 2..0xFFFF and land on 1 again, with no 0 along the way.
  for (int i = 0; i < 0xFFFF; ++i) {
    id = NextRequestId(id);
    ASSERT_NE(id, 0);
  }
  EXPECT_EQ(id, 1);  // 65535 distinct ids, then round again
}

// The table shows that bit 0x01 set becomes bit 0x80 with 0x01 cleared. Bit 0x80 is kept as it is,
// other bits such as 0x10 pass through, and with neither bit set nothing is added. For example,
// 0x11 becomes 0x90.
TEST(GvcpHeaders, LoaderOwnAckFlagsMoveTheAcknowledgeBit) {
  const std::pair<uint8_t, uint8_t> table[] = {{0x01, 0x80}, {0x00, 0x00}, {0x11, 0x90},
                                               {0x80, 0x80}, {0x81, 0x80}, {0x10, 0x10}};
  for (auto [in, out] : table) EXPECT_EQ(GvcpLoaderOwnAckFlags(in), out) << int(in);
}

TEST(GvcpStatusTable, EveryProtocolStatusMapsAsTheTableSays) {
  // Each known code from 0x8001 to 0x800E has its own entry, and 0 maps to 0. Codes not in the
  // known set, whether 0x800F, 0x8FFF, 0x0001 or 0x8000, all give 1004.
  const std::pair<uint32_t, StatusCode> table[] = {
      {0x0000, 0},    {0x8001, 1000}, {0x8002, 18},   {0x8003, 2},    {0x8004, 20},
      {0x8005, 2},    {0x8006, 20},   {0x8007, 7},    {0x8008, 1},    {0x8009, 2},
      {0x800A, 2},    {0x800B, 8},    {0x800C, 6},    {0x800D, 1},    {0x800E, 2},
      {0x800F, 1004}, {0x8FFF, 1004}, {0x0001, 1004}, {0x8000, 1004}, {0xFFFF, 1004},
  };
  for (auto [protocol, status] : table)
    EXPECT_EQ(GvcpStatusToStatus(protocol), status) << std::hex << protocol;
}

// ------------------------------------------------------------- acceptance

TEST(GvcpAcceptance, ControllerTakesOnlyTheAnswerToItsCommand) {
  // Outstanding: READREG_CMD (0x0080), request id 9, expecting READREG_ACK.
  const tBytes value = Bytes({0x00, 0x00, 0x00, 0x02});
  // Only READREG_ACK with request id 9 should be taken; each case changes one header field.
  struct uCase {
    const char* name;
    tBytes datagram;
    bool accepted;
  } cases[] = {
      {"the acknowledge", Concat({Bytes({0, 0, 0x00, 0x81, 0, 4, 0, 9}), value}), true},
      {"error acknowledge is an answer too", Bytes({0x80, 0x06, 0x00, 0x81, 0, 0, 0, 9}), true},
      {"code equal to the command code", Concat({Bytes({0, 0, 0x00, 0x80, 0, 4, 0, 9}), value}),
       true},
      {"pending acknowledge", Bytes({0, 0, 0x00, 0x89, 0, 4, 0, 9, 0, 0, 0x03, 0xE8}), false},
      {"old request id", Concat({Bytes({0, 0, 0x00, 0x81, 0, 4, 0, 8}), value}), false},
      {"length field too small", Concat({Bytes({0, 0, 0x00, 0x81, 0, 0, 0, 9}), value}), false},
      {"length field too large", Concat({Bytes({0, 0, 0x00, 0x81, 0, 8, 0, 9}), value}), false},
      {"another command's acknowledge", Bytes({0, 0, 0x00, 0x83, 0, 0, 0, 9}), false},
      {"shorter than a header", Bytes({0, 0, 0x00, 0x81, 0, 0, 0}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uGvcpAckHeader h;
    EXPECT_EQ(ReadAcknowledge(c.datagram, 9, GvcpCode::READREG_ACK, GvcpCode::READREG_CMD, h),
              c.accepted);
  }
}

TEST(GvcpAcceptance, DiscoveryAnswersAreSortedOrDropped) {
  // Builds an acknowledge with request id 1 and zero padding to 8 + length + extra bytes; a
  // nonzero extra makes the datagram longer than its length field says.
  auto ack = [](int s0, int s1, uint16_t code, size_t length, size_t extra = 0) {
    tBytes d = Bytes({s0, s1, code >> 8, code & 0xFF, int(length >> 8), int(length & 0xFF), 0, 1});
    d.resize(8 + length + extra, 0);
    return d;
  };
  struct uCase {
    const char* name;
    tBytes datagram;
    eDiscoveryAnswer kind;
  } cases[] = {
      {"discovery answer", ack(0, 0, 0x0003, 248), eDiscoveryAnswer::Discovery},
      {"discovery answer with error status", ack(0x80, 0x01, 0x0003, 248), eDiscoveryAnswer::None},
      {"discovery answer, length disagrees", ack(0, 0, 0x0003, 248, 4), eDiscoveryAnswer::None},
      {"discovery answer too short to hold the data", ack(0, 0, 0x0003, 100),
       eDiscoveryAnswer::None},
      {"ping answer: two registers", ack(0, 0, 0x0081, 8), eDiscoveryAnswer::Ping},
      {"seek answer: more than three registers", ack(0, 0, 0x0081, 16), eDiscoveryAnswer::Seek},
      {"seek answer: 22 registers", ack(0, 0, 0x0081, 88), eDiscoveryAnswer::Seek},
      {"three registers", ack(0, 0, 0x0081, 12), eDiscoveryAnswer::None},
      {"one register", ack(0, 0, 0x0081, 4), eDiscoveryAnswer::None},
      {"write acknowledge", ack(0, 0, 0x0083, 4), eDiscoveryAnswer::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uGvcpAckHeader h{};
    // An unreadable header is zeroed, so classification sees code 0.
    if (!ReadAckHeader(c.datagram, h)) h = {};
    EXPECT_EQ(ClassifyDiscoveryAnswer(h, c.datagram.size()), c.kind);
  }
  // Acknowledge code 3 with a datagram size of 7, below a header, is not a discovery answer.
  EXPECT_EQ(ClassifyDiscoveryAnswer(uGvcpAckHeader{0, 3, 0, 0}, 7), eDiscoveryAnswer::None);
}

// The high word must be 0x0254 exactly, as the 0x0255, 0x5402 and 0 cases show. The top byte of
// the low word only has to share a bit with 0x51: 0x10 and 0x01 pass, while 0xAE & 0x51 = 0 and
// 0x00 fail.
TEST(GvcpAcceptance, MacPrefixFilterIsTheLooseOneOf025451) {
  EXPECT_EQ(CameraMakerMacPrefix[0], 0x02);
  EXPECT_EQ(CameraMakerMacPrefix[1], 0x54);
  EXPECT_EQ(CameraMakerMacPrefix[2], 0x51);
  struct uCase {
    uint16_t high;
    uint32_t low;
    bool passes;
  } cases[] = {
      {0x0254, 0x51123456, true},  // the prefix
      {0x0254, 0x51000000, true},
      {0x0254, 0x10000000, true},   // shares bit 0x10 with 0x51: the
                                    // test is loose
      {0x0254, 0x01FFFFFF, true},   // shares bit 0x01
      {0x0254, 0xAE123456, false},  // 0xAE shares no bit with 0x51
      {0x0254, 0x00FFFFFF, false},
      {0x0255, 0x51123456, false},
      {0x5402, 0x51123456, false},
      {0x0000, 0x51000000, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PassesDiscoveryFilter(c.high, c.low), c.passes) << std::hex << c.high << ":" << c.low;
}

// ---------------------------------------------------------------- parsing

TEST(GvcpParse, DiscoveryDataFieldsAtTheirOffsets) {
  // Discovery data is 248 bytes. Offsets: versions 0, mode 4, reserved 8, MAC 10, supported IP
  // config 16, current IP config 20, reserved1 24..36, IP 36, mask 52, gateway 68, strings from
  // 72.
  tBytes p = Zeros(248);
  auto put = [&](size_t at, tBytes b) { std::copy(b.begin(), b.end(), p.begin() + at); };
  // Major and minor version are two big-endian 16-bit words, so 00 02 00 01 reads as 2 and 1.
  put(0, Bytes({0x00, 0x02, 0x00, 0x01}));
  put(4, Bytes({0x80, 0x00, 0x00, 0x01}));
  // These two reserved bytes are copied unswapped, so they read back as EE EF in memory order.
  put(8, Bytes({0xEE, 0xEF}));
  put(10, kCameraMacWire);
  put(16, Bytes({0x80, 0x00, 0x00, 0x07}));
  put(20, Bytes({0x00, 0x00, 0x00, 0x05}));
  put(36, Bytes({0xA9, 0xFE, 0x01, 0x02}));
  put(52, Bytes({0xFF, 0xFF, 0x00, 0x00}));
  put(68, Bytes({0xA9, 0xFE, 0x00, 0x01}));
  put(72, Bytes({'V', 'a', 'n', 't', 'r', 'e', 'l'}));
  put(104, Bytes({'V', 'X', '-', '1', '0', '0'}));
  put(136, Bytes({'1', '.', '2'}));
  put(168, Bytes({'i', 'n', 'f', 'o'}));
  put(216, Bytes({'S', 'N', '0', '0', '0', '1'}));
  put(232, Bytes({'c', 'a', 'm', '1'}));

  uDiscoveryData d;
  ASSERT_TRUE(ReadDiscoveryData(p, d));
  EXPECT_EQ(d.versionMajor, 2);
  EXPECT_EQ(d.versionMinor, 1);
  EXPECT_EQ(d.deviceMode, 0x80000001u);
  EXPECT_EQ(std::memcmp(&d.reserved0, "\xEE\xEF", 2), 0);  // not reordered
  EXPECT_EQ(d.macHigh, 0x0254);
  EXPECT_EQ(d.macLow, 0x51123456u);
  EXPECT_EQ(d.supportedIpConfig, 0x80000007u);
  EXPECT_EQ(d.currentIpConfig, 5u);
  // Unlike the IP configuration acknowledge, discovery addresses end up in host order, so A9 FE 01
  // 02 reads as 0xA9FE0102.
  EXPECT_EQ(d.currentIp, 0xA9FE0102u);
  EXPECT_EQ(d.currentSubnetMask, 0xFFFF0000u);
  EXPECT_EQ(d.defaultGateway, 0xA9FE0001u);
  EXPECT_STREQ(d.manufacturerName, "Vantrel");
  EXPECT_STREQ(d.modelName, "VX-100");
  EXPECT_STREQ(d.deviceVersion, "1.2");
  EXPECT_STREQ(d.manufacturerInfo, "info");
  EXPECT_STREQ(d.serialNumber, "SN0001");
  EXPECT_STREQ(d.userDefinedName, "cam1");
  EXPECT_TRUE(PassesDiscoveryFilter(d.macHigh, d.macLow));

  uDiscoveryData untouched{};
  // 247 bytes, one short, are refused and the output keeps its zero MAC.
  EXPECT_FALSE(ReadDiscoveryData(std::span(p).first(247), untouched));
  EXPECT_EQ(untouched.macLow, 0u);
}

// SeekRegisters holds byte addresses in this register space. Each word is copied raw, exactly as a
// READREG_ACK would carry it.
TEST(GvcpParse, SeekAnswerFillsTheDiscoveryData) {
  // A device's bootstrap registers as bytes at their addresses; the seek
  // reads SeekRegisters from them and gets the words as the wire carries them.
  tBytes space = Zeros(0x100);
  auto put = [&](size_t at, tBytes b) { std::copy(b.begin(), b.end(), space.begin() + at); };
  auto text = [](std::string_view t) { return tBytes(t.begin(), t.end()); };
  // The MAC high register holds 00 00 02 54, so its low 16 bits become macHigh 0x0254.
  put(0x0008, Bytes({0x00, 0x00, 0x02, 0x54}));
  put(0x000C, Bytes({0x51, 0x12, 0x34, 0x56}));
  put(0x0014, Bytes({0x00, 0x00, 0x00, 0x05}));
  put(0x0024, Bytes({0xA9, 0xFE, 0x01, 0x02}));
  put(0x0034, Bytes({0xFF, 0xFF, 0x00, 0x00}));
  put(0x0044, Bytes({0xA9, 0xFE, 0x00, 0x01}));
  put(0x0048, text("Vantrel"));  // maker: not sought
  // This name is exactly 32 characters, filling the field with no terminator, so it is compared
  // with sizeof rather than as a C string.
  put(0x0068, text("VX-100 mono long name to byte 31"));
  put(0x0088, text("1.2"));  // device version: not sought
  put(0x00D8, text("SN0001"));
  put(0x00E8, text("cam1"));
  uint32_t values[SeekRegisterCount];
  for (uint32_t i = 0; i < SeekRegisterCount; ++i) {
    // Keeps the memcpy below inside the 0x100-byte space if a register address lies past it.
    ASSERT_LE(SeekRegisters[i] + 4, space.size());
    std::memcpy(&values[i], &space[SeekRegisters[i]], 4);
  }

  const uDiscoveryData d = DiscoveryDataFromSeek(values);
  EXPECT_EQ(d.macHigh, 0x0254);
  EXPECT_EQ(d.macLow, 0x51123456u);
  EXPECT_EQ(d.currentIpConfig, 5u);
  EXPECT_EQ(d.currentIp, 0xA9FE0102u);
  EXPECT_EQ(d.currentSubnetMask, 0xFFFF0000u);
  EXPECT_EQ(d.defaultGateway, 0xA9FE0001u);
  EXPECT_EQ(std::string(d.modelName, sizeof d.modelName), "VX-100 mono long name to byte 31");
  EXPECT_STREQ(d.serialNumber, "SN0001");
  EXPECT_STREQ(d.userDefinedName, "cam1");
  // What a seek does not read stays zero.
  EXPECT_EQ(d.versionMajor, 0);
  EXPECT_EQ(d.deviceMode, 0u);
  EXPECT_EQ(d.supportedIpConfig, 0u);
  EXPECT_EQ(d.manufacturerName[0], '\0');
  EXPECT_EQ(d.deviceVersion[0], '\0');
  EXPECT_EQ(d.manufacturerInfo[0], '\0');
}

TEST(GvcpParse, RegisterAndMemoryAcknowledges) {
  // READREG_ACK: values stay in network order; fewer than asked completes,
  // more than asked never overruns the requester's array.
  const tBytes twoValues = Bytes({0x00, 0x00, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78});
  // Slots left untouched keep 0xDEAD, so one can see how many were written.
  std::array<uint32_t, 3> values{0xDEAD, 0xDEAD, 0xDEAD};
  // The count stored is the smaller of the payload words and the array length. Two words into
  // three slots gives 2 and leaves slot 2 unchanged.
  EXPECT_EQ(ReadRegAckValues(twoValues, values), 2u);
  EXPECT_EQ(values[0], WireWord(0, 0, 0, 2));
  EXPECT_EQ(values[1], WireWord(0x12, 0x34, 0x56, 0x78));
  EXPECT_EQ(values[2], 0xDEADu);
  std::array<uint32_t, 1> one{0};
  EXPECT_EQ(ReadRegAckValues(twoValues, one), 1u);
  // 7 bytes hold one whole word; the partial trailing word is ignored.
  EXPECT_EQ(ReadRegAckValues(std::span(twoValues).first(7), values), 1u);
  EXPECT_EQ(ReadRegAckValues({}, values), 0u);

  uint16_t index = 0xEEEE;
  EXPECT_TRUE(ReadWriteRegAckIndex(Bytes({0x00, 0x00, 0x00, 0x03}), index));
  EXPECT_EQ(index, 3);
  index = 0xEEEE;
  // Three bytes cannot hold the 4-byte index word, so the read fails and index keeps its old
  // value.
  EXPECT_FALSE(ReadWriteRegAckIndex(Bytes({0x00, 0x00, 0x00}), index));
  EXPECT_EQ(index, 0xEEEE);

  uint32_t address = 0;
  std::span<const uint8_t> data;
  const tBytes mem = Bytes({0x00, 0x00, 0x02, 0x00, 0xAA, 0xBB});
  // The first 4 bytes are the address (0x200); everything after it is the data, which may be
  // empty.
  ASSERT_TRUE(ReadMemAckData(mem, address, data));
  EXPECT_EQ(address, 0x200u);
  EXPECT_EQ(Hex(tBytes(data.begin(), data.end())), Hex(Bytes({0xAA, 0xBB})));
  const tBytes noData = Bytes({0x00, 0x00, 0x02, 0x00});
  ASSERT_TRUE(ReadMemAckData(noData, address, data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(ReadMemAckData(std::span(noData).first(3), address, data));
}

TEST(GvcpParse, VendorAcknowledgesNeedKeyMacAndLength) {
  // The vendor acknowledge header is 6 lead bytes, the 6-byte camera MAC, then a 4-byte code.
  // wrongKey differs only in the fourth byte, and wrongMac only in the last MAC byte.
  const tBytes header = Concat({Bytes({0x00, 0x00, 0xA7, 0x3C, 0x00, 0x00}), kCameraMacWire,
                                Bytes({0x00, 0x00, 0x00, 0x11})});
  const tBytes wrongKey = Concat({Bytes({0x00, 0x00, 0xA7, 0x3D, 0x00, 0x00}), kCameraMacWire,
                                  Bytes({0x00, 0x00, 0x00, 0x11})});
  const tBytes wrongMac =
      Concat({Bytes({0x00, 0x00, 0xA7, 0x3C, 0x00, 0x00}),
              Bytes({0x02, 0x54, 0x51, 0x12, 0x34, 0x57}), Bytes({0x00, 0x00, 0x00, 0x11})});
  const tBytes state = Bytes({0x00, 0x00, 0x00, 0x02});
  struct uCase {
    const char* name;
    bool action;
    tBytes payload;
    size_t replySize;
    StatusCode status;
    size_t replyBytes;
  } cases[] = {
      {"action, empty, nothing expected", true, {}, 0, 0, 0},
      {"action, header only", true, header, 0, 0, 0},
      {"action, header and reply", true, Concat({header, state}), 4, 0, 4},
      {"action, reply where none expected", true, Concat({header, state}), 0, 1007, 0},
      {"action, empty but reply expected", true, {}, 4, 1007, 0},
      {"action, wrong key", true, wrongKey, 0, 1002, 0},
      {"action, wrong MAC", true, wrongMac, 0, 1002, 0},
      {"status, state word", false, Concat({header, state}), 4, 0, 4},
      {"status, reply missing", false, header, 4, 1007, 0},
      {"status, empty", false, {}, 0, 1007, 0},
      {"status, header only when nothing expected", false, header, 0, 0, 0},
      {"status, too long", false, Concat({header, state, state}), 4, 1007, 0},
      {"status, wrong key", false, Concat({wrongKey, state}), 4, 1002, 0},
      {"status, wrong MAC", false, Concat({wrongMac, state}), 4, 1002, 0},
      {"status, shorter than the header", false, Bytes({0x00, 0x00, 0xA7}), 0, 1007, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::span<const uint8_t> reply;
    const StatusCode s = c.action ? CheckVendorActionAck(c.payload, c.replySize, kCamera, reply)
                                  : CheckVendorStatusAck(c.payload, c.replySize, kCamera, reply);
    EXPECT_EQ(s, c.status);
    // The reply span is checked only on success; on failure its contents are not part of the
    // contract.
    if (s == 0) {
      EXPECT_EQ(reply.size(), c.replyBytes);
      if (c.replyBytes == 4) {
        EXPECT_EQ(Hex(tBytes(reply.begin(), reply.end())), Hex(state));
      }
    }
  }
}

TEST(GvcpParse, IpConfigurationAcknowledgeMustBe40BytesForTheCamera) {
  // Exactly 40 bytes: 2 reserved, MAC, supported modes, mode bits, then current and persistent IP,
  // mask and gateway.
  const tBytes good = Concat({Bytes({0x00, 0x00}), kCameraMacWire, Bytes({0x00, 0x00, 0x00, 0x07}),
                              Bytes({0x00, 0x00, 0x00, 0x05}), Bytes({0xA9, 0xFE, 0x01, 0x02}),
                              Bytes({0xFF, 0xFF, 0x00, 0x00}), Bytes({0xA9, 0xFE, 0x00, 0x01}),
                              Bytes({0x0A, 0x00, 0x00, 0x02}), Bytes({0xFF, 0x00, 0x00, 0x00}),
                              Bytes({0x0A, 0x00, 0x00, 0x01})});
  ASSERT_EQ(good.size(), 40u);
  uIpConfigPayload p;
  ASSERT_EQ(CheckIpConfigAck(good, kCamera, p), 0u);
  EXPECT_EQ(p.macHigh, 0x0254);
  EXPECT_EQ(p.macLow, 0x51123456u);
  EXPECT_EQ(p.supportedModes, 7u);
  EXPECT_EQ(p.modeBits, 5u);
  // Mode numbers and MAC words are swapped to host order, but the six addresses keep their wire
  // byte order.
  EXPECT_EQ(p.currentIp, WireWord(0xA9, 0xFE, 0x01, 0x02));  // network order kept
  EXPECT_EQ(p.currentSubnetMask, WireWord(0xFF, 0xFF, 0x00, 0x00));
  EXPECT_EQ(p.currentGateway, WireWord(0xA9, 0xFE, 0x00, 0x01));
  EXPECT_EQ(p.persistentIp, WireWord(0x0A, 0x00, 0x00, 0x02));
  EXPECT_EQ(p.persistentSubnetMask, WireWord(0xFF, 0x00, 0x00, 0x00));
  EXPECT_EQ(p.persistentGateway, WireWord(0x0A, 0x00, 0x00, 0x01));

  tBytes longer = good;
  longer.push_back(0);
  tBytes otherCamera = good;
  // Byte 7 is the last MAC byte (2 reserved + 5), so this changes the address and not the length.
  otherCamera[7] = 0x57;
  // Any size other than 40, whether 39, 41 or 0, gives 1007; a foreign MAC gives 1002.
  EXPECT_EQ(CheckIpConfigAck(std::span(good).first(39), kCamera, p), 1007u);
  EXPECT_EQ(CheckIpConfigAck(longer, kCamera, p), 1007u);
  EXPECT_EQ(CheckIpConfigAck({}, kCamera, p), 1007u);
  EXPECT_EQ(CheckIpConfigAck(otherCamera, kCamera, p), 1002u);
}

TEST(GvcpParse, EventCommands) {
  // Each event is 16 bytes: 2 reserved, event id, stream channel, block id, then two 32-bit
  // timestamp words.
  const tBytes ev1 = Bytes(
      {0, 0, 0x90, 0x01, 0x00, 0x00, 0x00, 0x07, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  const tBytes ev2 = Bytes({0, 0, 0x90, 0x02, 0x00, 0x01, 0x01, 0x00, 0, 0, 0, 1, 0, 0, 0, 2});
  // Builds a command header with key 0x42 and request id 5, then sizes the datagram to `size`
  // independently of the length field.
  auto command = [](int flags, int code, size_t length, size_t size) {
    tBytes d = Bytes(
        {0x42, flags, code >> 8, code & 0xFF, int(length >> 8), int(length & 0xFF), 0x00, 0x05});
    d.resize(size, 0);
    return d;
  };
  tGvcpEvents events{};
  size_t count = 99;
  uGvcpCommandHeader h;

  // The header is trimmed to 8 bytes and the two events follow, so length 32 matches the 32 event
  // bytes.
  tBytes two = Concat({command(0x01, 0x00C0, 32, 8), ev1, ev2});
  ASSERT_TRUE(ReadEventCommand(two, h, events, count));
  EXPECT_EQ(h.flags, 0x01);
  EXPECT_EQ(h.requestId, 5);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(events[0].eventId, 0x9001);
  EXPECT_EQ(events[0].streamChannel, 0);
  EXPECT_EQ(events[0].blockId, 7);
  EXPECT_EQ(events[0].timestampHigh, 0x11223344u);
  EXPECT_EQ(events[0].timestampLow, 0x55667788u);
  EXPECT_EQ(events[1].eventId, 0x9002);
  EXPECT_EQ(events[1].streamChannel, 1);
  EXPECT_EQ(events[1].blockId, 0x0100);

  struct uCase {
    const char* name;
    tBytes datagram;
    bool taken;
    size_t count;
  } cases[] = {
      {"600 bytes of events give 33", command(0, 0x00C0, 600, 608), true, 33},
      {"528 bytes give 33", command(0, 0x00C0, 528, 536), true, 33},
      {"20 bytes give one, the rest ignored", command(0, 0x00C0, 20, 28), true, 1},
      {"payload shorter than one event", command(0, 0x00C0, 8, 16), true, 0},
      {"length within a longer datagram", command(0, 0x00C0, 16, 40), true, 1},
      {"length beyond the datagram", command(0, 0x00C0, 32, 24), false, 0},
      {"wrong key",
       [&] {
         tBytes d = command(0, 0x00C0, 16, 24);
         d[0] = 0x43;
         return d;
       }(),
       false, 0},
      {"event data is not an event command", command(1, 0x00C2, 16, 24), false, 0},
      {"shorter than a header", Bytes({0x42, 0, 0, 0xC0, 0, 0, 0}), false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before each case so that a call which never writes count is not credited with the last
    // case's value.
    count = 99;
    EXPECT_EQ(ReadEventCommand(c.datagram, h, events, count), c.taken);
    if (c.taken) {
      EXPECT_EQ(count, c.count);
    }
  }
  // The listener acknowledges EVENTDATA_CMD without reading its data.
  EXPECT_TRUE(ReadIncomingCommand(command(1, 0x00C2, 16, 24), h));
  EXPECT_EQ(h.command, 0x00C2);
}

TEST(GvcpParse, BootAnnouncements) {
  const tBytes payload = Concat({Bytes({0x00, 0x00, 0xA7, 0x3C, 0x00, 0x00}), kCameraMacWire});
  // Builds a command with the given key, flags, code and length and request id 0x1234, followed by
  // the body as given.
  auto announce = [&](int key, int flags, int code, size_t length, tBytes body) {
    return Concat({Bytes({key, flags, code >> 8, code & 0xFF, int(length >> 8), int(length & 0xFF),
                          0x12, 0x34}),
                   body});
  };
  struct uCase {
    const char* name;
    tBytes datagram;
    bool taken;
  } cases[] = {
      {"announcement", announce(0x42, 0x10, 0x8800, 12, payload), true},
      {"announcement with trailing bytes counted in its length",
       announce(0x42, 0x00, 0x8800, 20, Concat({payload, Zeros(8)})), true},
      {"wrong key", announce(0x43, 0x10, 0x8800, 12, payload), false},
      {"another command", announce(0x42, 0x10, 0x8801, 12, payload), false},
      {"length disagrees with the datagram", announce(0x42, 0x10, 0x8800, 16, payload), false},
      {"datagram longer than its length",
       announce(0x42, 0x10, 0x8800, 12, Concat({payload, Zeros(4)})), false},
      {"wrong signature",
       announce(0x42, 0x10, 0x8800, 12,
                Concat({Bytes({0x00, 0x00, 0xA7, 0x3D, 0x00, 0x00}), kCameraMacWire})),
       false},
      {"consistent but too short for the MAC",
       announce(0x42, 0x10, 0x8800, 4, Bytes({0x00, 0x00, 0xA7, 0x3C})), false},
      {"header only", announce(0x42, 0x10, 0x8800, 0, {}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uGvcpCommandHeader h;
    uBootAnnouncement a;
    ASSERT_EQ(ReadBootAnnouncement(c.datagram, h, a), c.taken);
    if (c.taken) {
      EXPECT_EQ(a.key, loaderSignature);
      EXPECT_EQ(uMacAddress::FromWords(a.macHigh, a.macLow), kCamera);
      // The mode flag bit, 0x10 in the raw flags byte, is carried over unchanged into the header
      // flags.
      EXPECT_EQ(h.flags & BootAnnounceModeFlag, c.datagram[1] & 0x10);
    }
  }
}

}  // namespace

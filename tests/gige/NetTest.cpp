// Network functions that need no adapter of their own: checksum, MAC and
// address forms, error mapping, the link speed rule, and what the adapter
// queries say about loopback and unknown adapters.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "GigeTestBytes.h"
#include "TqApi/gige/TqChecksum.h"
#include "TqApi/gige/TqNet.h"
#include "TqApi/gige/uMacAddress.h"

namespace {

// The checksum as the two bytes it occupies in memory.
tBytes ChecksumBytes(const tBytes& data) {
  const uint16_t sum = TqInternetChecksum(data.data(), data.size());
  tBytes b(2);
  std::memcpy(b.data(), &sum, 2);
  return b;
}

// Each case is traced as 16-bit words with the first byte high, then complemented. Empty input
// sums to 0, giving ffff. A lone 0x01 is padded to 0100, giving feff. The odd tail adds 0001 and
// f200 to get f201, giving 0dfe. ffff plus ffff is 1fffe, which folds to ffff, giving 0000.
TEST(Checksum, KnownVectors) {
  struct uCase {
    const char* name;
    tBytes data;
    tBytes sum;
  } cases[] = {
      // RFC 1071 section 3 example: sum ddf2, complement 220d.
      {"RFC 1071 example", Bytes({0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7}),
       Bytes({0x22, 0x0D})},
      // A well-known IPv4 header with its checksum field zeroed: b861.
      {"IPv4 header", Bytes({0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                             0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7}),
       Bytes({0xB8, 0x61})},
      {"nothing", {}, Bytes({0xFF, 0xFF})},
      {"odd length pads with a zero byte", Bytes({0x01}), Bytes({0xFE, 0xFF})},
      {"odd tail", Bytes({0x00, 0x01, 0xF2}), Bytes({0x0D, 0xFE})},
      {"carry folds back", Bytes({0xFF, 0xFF, 0xFF, 0xFF}), Bytes({0x00, 0x00})},
  };
  // SCOPED_TRACE names the failing case, since all cases share one EXPECT line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(ChecksumBytes(c.data)), Hex(c.sum));
  }
  // Data followed by its own checksum sums to zero.
  tBytes header = cases[1].data;
  // b861 goes into bytes 10 and 11, the header's checksum field. The whole header then sums to
  // ffff, whose complement is zero in either byte order.
  header[10] = 0xB8;
  header[11] = 0x61;
  EXPECT_EQ(TqInternetChecksum(header.data(), header.size()), 0);
}

// Each array is an address and a mask as two host-order words, 8 bytes in all. A change of one low
// bit in the address, or of the mask's third byte, must change the checksum.
TEST(Checksum, SeesAChangeOfAddressOrMask) {
  const uint32_t a[2] = {0xA9FE0001, 0xFFFF0000};
  const uint32_t b[2] = {0xA9FE0002, 0xFFFF0000};
  const uint32_t c[2] = {0xA9FE0001, 0xFFFFFF00};
  EXPECT_NE(TqInternetChecksum(a, 8), TqInternetChecksum(b, 8));
  EXPECT_NE(TqInternetChecksum(a, 8), TqInternetChecksum(c, 8));
}

TEST(MacAddress, ConversionsAndText) {
  // FromWords takes the top 16 bits and the lower 32 bits. Bytes run from the most significant
  // byte of the first word, giving 02 54 51 12 34 56. UniqueId comes out here as the last three
  // bytes, 0x123456.
  const uMacAddress mac = uMacAddress::FromWords(0x0254, 0x51123456);
  EXPECT_EQ(Hex(tBytes(mac.bytes.begin(), mac.bytes.end())),
            Hex(Bytes({0x02, 0x54, 0x51, 0x12, 0x34, 0x56})));
  EXPECT_EQ(mac.High(), 0x0254);
  EXPECT_EQ(mac.Low(), 0x51123456u);
  EXPECT_EQ(mac.UniqueId(), 0x123456u);
  EXPECT_EQ(mac.ToText(), "02:54:51:12:34:56");
  EXPECT_FALSE(mac.IsZero());
  EXPECT_TRUE(uMacAddress{}.IsZero());
  EXPECT_EQ(uMacAddress::FromWords(0xFFFF, 0xFFFFFFFF).ToText(), "ff:ff:ff:ff:ff:ff");

  uMacAddress parsed;
  ASSERT_TRUE(uMacAddress::FromText("02:54:51:12:34:56", parsed));
  EXPECT_EQ(parsed, mac);
  // Parsing accepts either case, while ToText always writes lowercase.
  ASSERT_TRUE(uMacAddress::FromText("0A:b0:0c:D0:e0:F0", parsed));
  EXPECT_EQ(parsed.ToText(), "0a:b0:0c:d0:e0:f0");

  // Each rejected text leaves the output exactly as it was. The rejected forms are five groups,
  // empty text, a non-hex digit and dash separators.
  uMacAddress untouched = mac;
  for (const char* bad : {"02:54:51:12:34", "", "zz:54:51:12:34:56", "02-54-51-12-34-56"}) {
    EXPECT_FALSE(uMacAddress::FromText(bad, untouched)) << bad;
    EXPECT_EQ(untouched, mac);
  }
  EXPECT_FALSE(uMacAddress::FromText(nullptr, untouched));
}

TEST(MacAddress, OrderIsBytewiseFirstByteMostSignificant) {
  const uMacAddress ordered[] = {
      uMacAddress{},
      uMacAddress::FromWords(0x0000, 0x000000FF),
      uMacAddress::FromWords(0x0000, 0x01000000),
      uMacAddress::FromWords(0x00FF, 0xFFFFFFFF),
      uMacAddress::FromWords(0x0100, 0x00000000),
      uMacAddress::FromWords(0x0254, 0x51000001),
      uMacAddress::FromWords(0xFF00, 0x00000000),
  };
  // Only neighbours are compared, and the ordering follows from chaining them. 00ff:ffffffff sorts
  // below 0100:00000000 because the first byte, 00 against 01, decides.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(ordered[i], ordered[i + 1]) << ordered[i].ToText() << " " << ordered[i + 1].ToText();
    EXPECT_NE(ordered[i], ordered[i + 1]);
  }
  EXPECT_EQ(uMacAddress::FromWords(0x0254, 0x51000001), ordered[5]);
}

TEST(Addresses, TextAndSocketAddress) {
  // Addresses are host-order words written most significant byte first, so 0xA9FE0001 reads as
  // 169.254.0.1.
  EXPECT_EQ(AddressToText(0xA9FE0001), "169.254.0.1");
  EXPECT_EQ(AddressToText(0xFFFFFFFF), "255.255.255.255");
  EXPECT_EQ(AddressToText(0), "0.0.0.0");

  uint32_t address = 0x12345678;
  EXPECT_EQ(TextToAddress("10.0.0.255", address), 0u);
  EXPECT_EQ(address, 0x0A0000FFu);
  address = 0x12345678;
  // The value is reset to a sentinel so the loop can show that no rejected text writes a partial
  // result.
  for (const char* bad : {"1.2.3", "256.1.1.1", "", "a.b.c.d", "1.2.3.4.5"}) {
    EXPECT_EQ(TextToAddress(bad, address), StatusArgument) << bad;
    EXPECT_EQ(address, 0x12345678u);
  }
  EXPECT_EQ(TextToAddress(nullptr, address), StatusArgument);

  // The zero address yields no socket address at all.
  EXPECT_FALSE(MakeAddress(GvcpPort, 0).has_value());
  const auto a = MakeAddress(GvcpPort, 0x7F000001);
  ASSERT_TRUE(a.has_value());
  tBytes raw(16);
  // The 16 raw bytes are copied to check the socket address layout byte for byte. The first two
  // bytes hold the family.
  std::memcpy(raw.data(), &*a, 16);
  // family AF_INET in host order, port 3956 = 0x0F74 and address in network order, zeros.
  EXPECT_EQ(a->family, 2);
  EXPECT_EQ(Hex(tBytes(raw.begin() + 2, raw.end())),
            Hex(Bytes({0x0F, 0x74, 0x7F, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 0})));
  // Port() and Address() convert back to host order.
  EXPECT_EQ(a->Port(), 3956);
  EXPECT_EQ(a->Address(), 0x7F000001u);
}

TEST(NetErrors, SocketErrorsMapToStatuses) {
  const std::pair<int, StatusCode> table[] = {
      {EFAULT, 4},      {EDESTADDRREQ, 6},  {EAFNOSUPPORT, 6},    {EADDRNOTAVAIL, 6},
      {ENETUNREACH, 6}, {ECONNRESET, 1008}, {ECONNREFUSED, 1008}, {EAGAIN, 1009},
      {EMSGSIZE, 1009}, {EADDRINUSE, 1009}, {EHOSTUNREACH, 1009}, {0, 1009},
  };
  // Zero maps to the same status as EAGAIN and EHOSTUNREACH.
  for (auto [error, status] : table) EXPECT_EQ(NetErrorToStatus(error), status) << error;
  // The overload without arguments reads errno. errno is set immediately before the call so that
  // nothing in between can overwrite it.
  errno = ENETUNREACH;
  EXPECT_EQ(NetErrorToStatus(), 6u);
}

TEST(NetErrors, LinkSpeedRule) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {10, 1250000}, {100, 12500000}, {1000, 125000000}, {2500, 0}, {10000, 0}, {0, 0}, {1, 0}};
  // Known speeds convert as megabits times 1,000,000 divided by 8, so 1000 gives 125,000,000. The
  // speeds 2500, 10000, 0 and 1 all return the second argument instead.
  for (auto [mbit, bytes] : table) EXPECT_EQ(LinkSpeedBytesPerSecond(mbit, 0), bytes) << mbit;
  EXPECT_EQ(LinkSpeedBytesPerSecond(2500, 77), 77u);
}

TEST(Adapters, LoopbackAndUnknownAdapters) {
  // Adapter queries are made only between NetStartup and the NetShutdown call at the end.
  ASSERT_EQ(NetStartup(), 0u);
  const uint8_t count = AdapterCount();
  ASSERT_GT(count, 0);  // at least loopback
  for (uint8_t i = 0; i < count; ++i) {
    uMacAddress mac;
    ASSERT_EQ(AdapterMacAt(i, mac), 0u);
    // An adapter without a MAC is never usable.
    if (mac.IsZero()) {
      EXPECT_FALSE(AdapterUsableAt(i));
    }
  }
  uMacAddress mac;
  // An index equal to the count is already past the last adapter.
  EXPECT_EQ(AdapterMacAt(count, mac), StatusNoDevice);
  EXPECT_FALSE(AdapterUsableAt(count));

  // No adapter answers to the zero MAC or to a MAC no interface has.
  const uMacAddress nobody = uMacAddress::FromWords(0x0254, 0x51FEFEFE);
  for (const uMacAddress& m : {uMacAddress{}, nobody}) {
    // The sentinels show that failed queries leave their outputs untouched. The signature is the
    // exception, since it is set to zero on failure.
    uint32_t address = 0xDEAD, mask = 0xBEEF, index = 0xAA;
    uint16_t signature = 0x1234;
    uint32_t speed = 0;
    EXPECT_FALSE(AdapterHasAddress(m));
    EXPECT_EQ(AdapterAddress(m, address), StatusNoDevice);
    EXPECT_EQ(AdapterSubnet(m, address, mask), StatusNoDevice);
    EXPECT_EQ(address, 0xDEADu);
    EXPECT_EQ(mask, 0xBEEFu);
    EXPECT_EQ(AdapterSignature(m, signature), StatusNoDevice);
    EXPECT_EQ(signature, 0);
    EXPECT_EQ(AdapterIndex(m, index), StatusNoDevice);
    EXPECT_EQ(index, 0xAAu);
    EXPECT_EQ(AdapterLinkSpeed(m, speed), StatusNoDevice);
    // For an unknown adapter, the broadcast target is the limited broadcast address on the GVCP
    // port.
    EXPECT_EQ(DirectedBroadcast(m), uSocketAddress::Make(GvcpPort, LimitedBroadcast));
  }
  // Loopback has no MAC, so the route to it belongs to no adapter.
  uMacAddress adapter = nobody;
  EXPECT_FALSE(AdapterForDestination(0x7F000001, adapter));
  EXPECT_EQ(adapter, nobody);
  NetShutdown();
}

}  // namespace

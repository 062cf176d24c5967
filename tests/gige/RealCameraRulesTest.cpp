// What standard cameras ask of the library beyond the simulator's defaults,
// in the pure pieces: the MAC prefixes of the discovery filter
// (TQAPI_MAC_PREFIXES), registers read in as many commands as a device takes,
// and the packet-size register's lower half.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/gige/TqGvcpStatus.h"
#include "TqApi/gige/TqRegisterPieces.h"
#include "TqApi/gige/cTqMacPrefixFilter.h"

namespace {

using Filter = cTqMacPrefixFilter;

// --------------------------------------------------------------- prefixes

TEST(MacPrefixes, ListsParseAndFilterExactly) {
  struct uCase {
    const char* text;
    bool parses;
    // Devices 00:1b:2c:01:02:03, 02:54:51:00:00:01, ac:de:48:00:00:01,
    // 02:54:10:00:00:01 (shares a bit with 0x51: the default's loose test).
    bool passes[4];
  } cases[] = {
      {nullptr, true, {false, true, false, true}},  // unset: the default
      {"", true, {false, true, false, true}},
      {"   ", true, {false, true, false, true}},
      {"00:1b:2c", true, {true, false, false, false}},
      {"00:1B:2C", true, {true, false, false, false}},  // any case
      {"00-1b-2c", true, {true, false, false, false}},  // '-' too
      {"00:1b:2c, 02:54:51", true, {true, true, false, false}},  // exact, not loose
      {" ac:de:48 ,00:1b:2c ", true, {true, false, true, false}},
      {"any", true, {true, true, true, true}},
      {"ANY", true, {true, true, true, true}},
      {"00:1b:2c,any", true, {true, true, true, true}},
      {"00:1b", false, {}},
      {"00:1b:2c:01", false, {}},
      {"0:1b:2c", false, {}},
      {"00:1b-2c", false, {}},  // one separator kind within a prefix
      {"00:1b:2g", false, {}},
      {"00:1b:2c,", false, {}},  // an empty entry
      {",00:1b:2c", false, {}},
      {"all", false, {}},
      {"001b2c", false, {}},
  };
  const struct {
    uint16_t high;
    uint32_t low;
  } devices[4] = {{0x001B, 0x2C010203}, {0x0254, 0x51000001}, {0xACDE, 0x48000001},
                  {0x0254, 0x10000001}};
  for (const uCase& c : cases) {
    Filter::uSetting setting;
    setting.isDefault = false;
    setting.count = 1;
    setting.prefixes[0] = 0x123456;  // what a refused text must leave alone
    ASSERT_EQ(Filter::Parse(c.text, setting), c.parses) << (c.text ? c.text : "(unset)");
    if (!c.parses) {
      EXPECT_FALSE(setting.isDefault);
      EXPECT_EQ(setting.prefixes[0], 0x123456u);
      continue;
    }
    for (int d = 0; d < 4; ++d)
      EXPECT_EQ(Filter::Passes(setting, devices[d].high, devices[d].low), c.passes[d])
          << (c.text ? c.text : "(unset)") << ", device " << d;
  }
}

TEST(MacPrefixes, AtMostTheRoomOfTheList) {
  std::string text;
  for (size_t i = 0; i <= Filter::MaxPrefixes; ++i) text += (i ? "," : "") + std::string("00:00:01");
  Filter::uSetting setting;
  EXPECT_FALSE(Filter::Parse(text.c_str(), setting));
  text = text.substr(9);  // one fewer
  ASSERT_TRUE(Filter::Parse(text.c_str(), setting));
  EXPECT_EQ(setting.count, Filter::MaxPrefixes);
}

TEST(MacPrefixes, TheEnvironmentSetsTheProcessWideFilter) {
  struct uRestore {
    ~uRestore() {
      unsetenv(Filter::EnvironmentName);
      Filter::Set(Filter::uSetting{});
    }
  } restore;
  setenv(Filter::EnvironmentName, "00:1b:2c", 1);
  ASSERT_EQ(Filter::ApplyEnvironment(), StatusOk);
  EXPECT_TRUE(Filter::PassesCurrent(0x001B, 0x2C000001));
  EXPECT_FALSE(Filter::PassesCurrent(0x0254, 0x51000001));
  // A malformed list is refused and leaves the default in force.
  setenv(Filter::EnvironmentName, "00:1b", 1);
  EXPECT_EQ(Filter::ApplyEnvironment(), StatusArgument);
  EXPECT_FALSE(Filter::PassesCurrent(0x001B, 0x2C000001));
  EXPECT_TRUE(Filter::PassesCurrent(0x0254, 0x51000001));
  unsetenv(Filter::EnvironmentName);
  ASSERT_EQ(Filter::ApplyEnvironment(), StatusOk);
  EXPECT_TRUE(Filter::Current().isDefault);
}

// ------------------------------------------------------- registers in pieces

TEST(RegisterPieces, TheCapabilityBitDecidesTheFirstPieceSize) {
  EXPECT_EQ(BootstrapRegister::GvcpCapability, 0x0934u);
  EXPECT_EQ(RegistersPerCommand(0xC0000008), 1u) << "events, no concatenation";
  EXPECT_EQ(RegistersPerCommand(0xC0000009), ReadRegMaxCount);
  EXPECT_EQ(RegistersPerCommand(0x00000001), ReadRegMaxCount);
  EXPECT_EQ(RegistersPerCommand(0), 1u);
}

TEST(RegisterPieces, WhatAnAnswerSaysOfTheLimit) {
  const StatusCode refused = GvcpStatusToStatus(GvcpStatus::INVALID_PARAMETER);
  const StatusCode unknown = GvcpStatusToStatus(GvcpStatus::NOT_IMPLEMENTED);
  const StatusCode badAddress = GvcpStatusToStatus(GvcpStatus::INVALID_ADDRESS);
  struct uCase {
    uint32_t limit, asked;
    StatusCode status;
    uint32_t received, next;
  } cases[] = {
      {135, 22, StatusOk, 22, 135},  // all: unchanged
      {135, 22, StatusOk, 5, 5},     // fewer: as many as it answered
      {135, 22, StatusOk, 1, 1},
      {135, 22, StatusOk, 0, 0},     // nothing to go on with
      {135, 22, refused, 0, 1},      // several refused: one at a time
      {135, 2, unknown, 0, 1},
      {1, 1, refused, 0, 0},         // one refused: a real failure
      {135, 22, badAddress, 0, 0},   // a real failure
      {135, 22, StatusTimeout, 0, 0},
  };
  for (const uCase& c : cases)
    EXPECT_EQ(NextRegistersPerCommand(c.limit, c.asked, c.status, c.received), c.next)
        << c.limit << "/" << c.asked << " status " << c.status << " received " << c.received;
}

// A device that takes `serves` registers per command: more are refused (or,
// with `truncates`, answered with only the first `serves`).
struct uFakeDevice {
  explicit uFakeDevice(uint32_t serves, bool truncates = false)
      : serves(serves), truncates(truncates) {}
  uint32_t serves;
  bool truncates = false;
  uint32_t failAt = ~0u;  // register index whose read fails with a bad address
  std::vector<uint32_t> commands;

  StatusCode Read(uint32_t first, uint32_t n, uint32_t& received) {
    commands.push_back(n);
    received = 0;
    if (n > serves && !truncates) return GvcpStatusToStatus(GvcpStatus::INVALID_PARAMETER);
    const uint32_t answered = n > serves ? serves : n;
    for (uint32_t i = 0; i < answered; ++i) {
      if (first + i == failAt) return GvcpStatusToStatus(GvcpStatus::INVALID_ADDRESS);
      ++received;
    }
    return StatusOk;
  }
};

TEST(RegisterPieces, ReadsTheWholeListFromEveryKindOfDevice) {
  struct uCase {
    const char* what;
    uint32_t serves;
    bool truncates;
    uint32_t firstLimit;
    std::vector<uint32_t> commands;
    uint32_t limitAfter;
  } cases[] = {
      {"concatenates", 135, false, 135, {22}, 135},
      {"advertises none", 1, false, 1, std::vector<uint32_t>(22, 1), 1},
      {"refuses several though not known", 1, false, 135,
       [] {
         std::vector<uint32_t> v{22};
         v.insert(v.end(), 22, 1);
         return v;
       }(),
       1},
      {"answers fewer", 8, true, 135, {22, 8, 6}, 8},
      {"refuses more than 8", 8, false, 135,
       [] {
         std::vector<uint32_t> v{22};
         v.insert(v.end(), 22, 1);
         return v;
       }(),
       1},
  };
  for (const uCase& c : cases) {
    uFakeDevice device(c.serves, c.truncates);
    uint32_t limit = c.firstLimit, done = 0;
    const StatusCode r = RegistersInPieces(
        22, limit, done, [&](uint32_t first, uint32_t n, uint32_t& received) {
          return device.Read(first, n, received);
        });
    EXPECT_EQ(r, StatusOk) << c.what;
    EXPECT_EQ(done, 22u) << c.what;
    EXPECT_EQ(device.commands, c.commands) << c.what;
    EXPECT_EQ(limit, c.limitAfter) << c.what;
  }
}

TEST(RegisterPieces, ARealFailureEndsTheReadWithItsStatus) {
  uFakeDevice device(1);
  device.failAt = 3;
  uint32_t limit = 1, done = 0;
  const StatusCode r = RegistersInPieces(
      6, limit, done,
      [&](uint32_t first, uint32_t n, uint32_t& received) { return device.Read(first, n, received); });
  EXPECT_EQ(r, GvcpStatusToStatus(GvcpStatus::INVALID_ADDRESS));
  EXPECT_EQ(done, 3u) << "the registers before it were read";
  EXPECT_EQ(device.commands.size(), 4u) << "nothing after the failure";

  // A device that answers success with no value at all gives nothing to go on.
  uint32_t calls = 0;
  limit = 135;
  EXPECT_EQ(RegistersInPieces(4, limit, done,
                              [&](uint32_t, uint32_t, uint32_t& received) {
                                ++calls;
                                received = 0;
                                return StatusOk;
                              }),
            StatusDevice);
  EXPECT_EQ(calls, 1u);
}

// ------------------------------------------------------------- packet size

TEST(PacketSizeRegister, TheSizeIsTheLowerHalf) {
  struct uCase {
    uint32_t value, size;
  } cases[] = {{1500, 1500},
               {0xC00005DC, 1500},  // do-not-fragment and a flag above it
               {0x80002328, 9000},
               {0x0001FFFF, 0xFFFF},
               {0xFFFF0000, 0}};
  for (const uCase& c : cases) EXPECT_EQ(StreamPacketSizeOf(c.value), c.size) << std::hex << c.value;
}

}  // namespace

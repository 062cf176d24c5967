// The simulator's stricter control side, as standard cameras behave: request id 0 dropped
// (strictRequestId), register commands limited to what the device serves at once with a
// capability register that says so (maxRegistersPerRead), flag bits above the stream packet
// size (packetSize, packetSizeFlags), and a device with another maker's MAC prefix.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/SimDevice.h"
#include "tests/sim/SimTestPackets.h"

namespace {

using namespace simtest;
using nlohmann::json;

const SimEndpoint kHost{0xA9FE0001, 50000};  // 169.254.0.1

SimDeviceProfile Strict(const json& fields) {
  return SimDeviceProfile::FromJson(fields, SimDeviceProfile::Quick(0, false));
}

class SimStrictControlTest : public testing::Test {
 protected:
  std::vector<SimDatagram> Send(SimDevice& d, const Bytes& bytes) {
    std::vector<SimDatagram> out;
    d.Receive(bytes, kHost, false, t0_, out);
    return out;
  }
  // The one acknowledge of a command.
  Ack Ask(SimDevice& d, const Bytes& bytes) {
    auto out = Send(d, bytes);
    EXPECT_EQ(out.size(), 1u);
    if (out.empty()) return Ack{0xFFFF, 0, 0, {}};
    return ParseAck(out[0].bytes).value_or(Ack{0xFFFF, 0, 0, {}});
  }
  std::unique_ptr<SimDevice> Running(const json& fields) {
    auto d = std::make_unique<SimDevice>(Strict(fields));
    d->StartRunning(t0_);
    return d;
  }

  SimTime t0_ = SimClock::now();
};

TEST_F(SimStrictControlTest, RequestIdZeroIsDroppedOnlyByAStrictDevice) {
  const Bytes zeroId[] = {ReadReg(0, {0x0A00}), Discovery(0), ReadMem(0, 0x68, 16),
                          WriteReg(0, {{0x0A00, 2}})};
  for (bool strict : {false, true}) {
    auto d = Running({{"strictRequestId", strict}});
    for (const Bytes& command : zeroId)
      EXPECT_EQ(Send(*d, command).size(), strict ? 0u : 1u)
          << (strict ? "strict" : "lenient") << " device, command " << Get16(command, 2);
    EXPECT_EQ(d->State()["counters"]["zeroRequestIds"], std::size(zeroId));
    // Every other id is served the same either way.
    EXPECT_EQ(Ask(*d, ReadReg(1, {0x0A00})).status, 0);
    EXPECT_EQ(Ask(*d, Discovery(0xFFFF)).code, 0x0003);
    EXPECT_EQ(d->State()["counters"]["zeroRequestIds"], std::size(zeroId));
  }
}

TEST_F(SimStrictControlTest, ADeviceServesNoMoreRegistersPerCommandThanItsLimit) {
  struct uCase {
    uint32_t limit;
    bool concatenates;  // the capability register's concatenation bit
  } cases[] = {{1, false}, {2, true}, {135, true}};
  for (const uCase& c : cases) {
    auto d = Running({{"maxRegistersPerRead", c.limit}});
    Ack capability = Ask(*d, ReadReg(1, {0x0934}));
    ASSERT_EQ(capability.status, 0);
    EXPECT_EQ(Get32(capability.payload, 0) & 1, c.concatenates ? 1u : 0u) << c.limit;
    EXPECT_EQ(Get32(capability.payload, 0) & ~1u, 0xC0000008u) << "the other bits stay";

    // Up to the limit: answered in full.
    Ack two = Ask(*d, ReadReg(2, {0x0008, 0x000C}));
    Ack one = Ask(*d, ReadReg(3, {0x000C}));
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(Get32(one.payload, 0), 0x51000001u);
    if (c.limit >= 2) {
      EXPECT_EQ(two.status, 0);
      EXPECT_EQ(two.payload.size(), 8u);
    } else {
      // More than it serves: refused as a whole, as a standard device does.
      EXPECT_EQ(two.status, 0x8002) << "invalid parameter";
      EXPECT_TRUE(two.payload.empty());
    }
    Ack three = Ask(*d, ReadReg(4, {0x0008, 0x000C, 0x0A00}));
    EXPECT_EQ(three.status, c.limit >= 3 ? 0 : 0x8002) << c.limit;
    // Writes are limited alike (the privilege write alone is always taken).
    EXPECT_EQ(Ask(*d, WriteReg(5, {{0x0A00, 2}})).status, 0);
    EXPECT_EQ(Ask(*d, WriteReg(6, {{0x0938, 5000}, {0x0938, 6000}})).status,
              c.limit >= 2 ? 0 : 0x8002);
    EXPECT_EQ(d->State()["counters"]["tooManyRegisters"], c.limit == 1 ? 3 : c.limit == 2 ? 1 : 0);
  }
  EXPECT_THROW(Strict({{"maxRegistersPerRead", 0}}), std::invalid_argument);
  EXPECT_THROW(Strict({{"maxRegistersPerRead", 136}}), std::invalid_argument);
}

TEST_F(SimStrictControlTest, ThePacketSizeRegisterCarriesFlagsInItsUpperHalf) {
  struct uCase {
    json fields;
    uint32_t reads;
  } cases[] = {{json::object(), 1500},
               {{{"packetSize", 9000}}, 9000},
               {{{"packetSizeFlags", 0xC000}}, 0xC00005DC},
               {{{"packetSize", 8192}, {"packetSizeFlags", 0x4000}}, 0x40002000}};
  for (const uCase& c : cases) {
    auto d = Running(c.fields);
    Ack ack = Ask(*d, ReadReg(1, {0x0D04}));
    ASSERT_EQ(ack.status, 0);
    EXPECT_EQ(Get32(ack.payload, 0), c.reads) << c.fields.dump();
  }
  EXPECT_THROW(Strict({{"packetSizeFlags", 0x10000}}), std::invalid_argument);
  EXPECT_THROW(Strict({{"packetSize", 0}}), std::invalid_argument);
}

TEST_F(SimStrictControlTest, ADeviceOfAnotherMakerAnswersWithItsOwnMac) {
  auto d = Running({{"mac", "00:1b:2c:0a:0b:0c"}});
  Ack ack = Ask(*d, Discovery(7));
  ASSERT_EQ(ack.payload.size(), 248u);
  EXPECT_EQ(Get16(ack.payload, 10), 0x001Bu);
  EXPECT_EQ(Get32(ack.payload, 12), 0x2C0A0B0Cu);
  Ack mac = Ask(*d, ReadReg(8, {0x0008, 0x000C}));
  EXPECT_EQ(Get32(mac.payload, 0), 0x001Bu);
  EXPECT_EQ(Get32(mac.payload, 4), 0x2C0A0B0Cu);
}

}  // namespace

// Fuzz entry point for the simulated device's datagram reader: a run of commands (mostly
// well-framed, with fuzzed payloads, so they reach the handlers) against a running camera,
// a boot loader in command mode or one in its boot window. Every datagram the device sends
// must be a well-framed command or acknowledge that fits the protocol's size limit.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <vector>

#include "sim/SimDevice.h"

namespace {

const uint16_t kCodes[] = {0x0002, 0x0080, 0x0082, 0x0084, 0x0086, 0x8801, 0x8803,
                           0x9000, 0x9002, 0x0040, 0x9004, 0x00C1, 0x1234, 0x8800};

void Check(const std::vector<SimDatagram>& out) {
  for (const SimDatagram& d : out) {
    if (d.bytes.size() < 8 || d.bytes.size() > 548) std::abort();
    const size_t length = size_t(d.bytes[4]) << 8 | d.bytes[5];
    if (length + 8 != d.bytes.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SimDeviceProfile profile = SimDeviceProfile::Quick(0, (data[0] & 1) != 0);
  profile.flash = {64 * 1024, 64 * 1024, 16 * 1024};
  profile.faults.duplicate = (data[0] & 0x40) ? 0.5 : 0;
  SimDevice device(profile);
  SimTime now = SimTime{} + std::chrono::hours(1);
  std::vector<SimDatagram> out;
  const SimEndpoint host{0xA9FE0001, 50000};
  const uint8_t start = (data[0] >> 1) & 3;
  if (start == 2) {
    device.PowerOn(now);
    now += SimMillis(60);
  } else {
    device.StartRunning(now);
  }
  auto loaderHeader = [&](std::vector<uint8_t>& b) {
    const uint8_t header[12] = {0, 0, 0xA7, 0x3C, 0, 0, 0x02, 0x54, 0x51, 0x00, 0x00, 0x01};
    b.insert(b.end(), header, header + 12);
  };
  if (start == 1) {
    std::vector<uint8_t> open = {0x42, 0x01, 0x88, 0x01, 0x00, 0x10, 0x00, 0x01};
    loaderHeader(open);
    open.insert(open.end(), {0, 0, 0, 32});
    device.Receive(open, host, false, now, out);
  }
  device.Advance(now, out);

  // Records: code index, flags, time step, payload length, payload.
  size_t at = 1;
  for (int record = 0; record < 64 && at + 4 <= size; ++record) {
    const uint16_t code = kCodes[data[at] % std::size(kCodes)];
    const bool raw = data[at] & 0x80;
    const uint8_t flags = data[at + 1];
    now += SimMillis(data[at + 2]);
    const size_t length = std::min<size_t>(data[at + 3], size - at - 4);
    const uint8_t* payload = data + at + 4;
    at += 4 + length;

    std::vector<uint8_t> datagram;
    if (raw) {
      datagram.assign(payload, payload + length);
    } else {
      datagram = {0x42, flags, uint8_t(code >> 8), uint8_t(code), 0, 0, uint8_t(record), 1};
      // Loader commands get a valid header now and then, so their codes are reached.
      if ((code == 0x8801 || code == 0x8803) && (flags & 0x04)) loaderHeader(datagram);
      datagram.insert(datagram.end(), payload, payload + length);
      const size_t n = datagram.size() - 8;
      datagram[4] = uint8_t(n >> 8);
      datagram[5] = uint8_t(n);
    }
    out.clear();
    device.Receive(datagram, host, (flags & 0x08) != 0, now, out);
    device.Advance(now, out);
    Check(out);
  }
  out.clear();
  device.Advance(now + std::chrono::seconds(10), out);
  Check(out);
  (void)device.State();
  return 0;
}

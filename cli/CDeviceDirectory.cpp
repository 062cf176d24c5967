// Refreshing the device list and reading what the library tells of running
// cameras.
#include "cli/CDeviceDirectory.h"

#include <net/if.h>

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait refreshes. Discovery runs once a second; a faster poll
// only adds refresh blocks to the application log.
constexpr auto refreshPeriod = std::chrono::milliseconds(500);
// How much longer a wait goes on for configurations not read yet.
constexpr auto settleTime = std::chrono::seconds(3);

// Bootstrap registers of a GigE Vision device: the MAC's upper 16 and lower
// 32 bits, and the 32-byte device version text.
constexpr uint32_t macHighRegister = 0x0008;
constexpr uint32_t macLowRegister = 0x000C;
constexpr uint32_t deviceVersionAddress = 0x0088;
constexpr uint32_t deviceVersionSize = 32;

// A monitoring open takes no control from anybody and builds no attribute
// tree: the lightest open that reads registers.
constexpr uint32_t peekAccess = TQ_OPEN_MONITOR | TQ_OPEN_NO_ATTRIBUTES;

// Reading facts that failed (a camera busy restarting) is tried again on
// later refreshes, this many times in all.
constexpr int factAttempts = 3;

// Copies a fixed-size char field up to its first NUL, or all `size` bytes when none is present. A
// field filled to its end without a terminator is therefore never read past.
std::string Text(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

}  // namespace

tDeviceIdentity tDevice::Identity() const {
  return {uniqueId, serial, mac, address};
}

// Only the three base-part fields are filled in, so the part is formatted the same way as the
// catalogue's records.
std::string tDevice::PartText() const {
  if (!configRead) return "";
  CFirmwareBundle::tModelRecord record;
  record.partClass = config.basePartClass;
  record.partNumber = config.basePartNumber;
  record.partVersion = config.basePartVersion;
  return CFirmwareBundle::PartText(record);
}

CDeviceDirectory::CDeviceDirectory(CDeviceLibrary& library, const CFirmwareCatalogue& catalogue,
                                   CLogFile& log)
    : matcher(library, catalogue, log) {}

// The matcher is refreshed first so that Cameras() reflects this round. The unreachable map is
// rebuilt from scratch, so a camera no longer reported drops out of Present().
void CDeviceDirectory::Refresh() {
  matcher.Refresh();
  // The loop is bounded by both the returned count and the buffer size, so an oversized count
  // cannot read past the entries.
  std::vector<tTqCameraListEntry> entries(CCameraMatcher::maxDevices);
  const uint32_t count =
      TqCameraListUnreachable(entries.data(), CCameraMatcher::maxDevices, nullptr);
  unreachable.clear();
  for (uint32_t i = 0; i < count && i < entries.size(); ++i)
    unreachable[entries[i].uniqueId] = entries[i];

  // A device the matcher lists but neither lists as a camera nor finds in the unreachable list is
  // a boot loader. It is left out here, so its facts are never read.
  std::map<uint32_t, bool> running;  // id -> reachable
  for (const auto& [id, data] : matcher.Cameras()) {
    if (!data.present) continue;
    // A boot loader tells nothing more.
    if (data.listedAsCamera || unreachable.count(id) != 0) running[id] = data.listedAsCamera;
  }
  // emplace does not overwrite, so an id the matcher already holds keeps its reachable flag.
  for (const auto& [id, entry] : unreachable) running.emplace(id, false);

  for (const auto& [id, reachable] : running) {
    auto found = facts.find(id);
    // An unreachable camera never gets a MAC read, because ReadFacts returns before opening it.
    // For such a camera an address alone makes its facts complete; a reachable camera also needs
    // its MAC.
    const bool complete = found != facts.end() && found->second.address.has_value() &&
                          (found->second.mac.has_value() || !reachable);
    if (complete) continue;
    // Facts are stored after the first attempt, so a device with none yet starts at zero. With
    // factAttempts 3, the reads happen on at most three refreshes; after that the device is
    // skipped even if its facts stay incomplete.
    int attempts = found == facts.end() ? 0 : attemptsMade[id];
    if (attempts >= factAttempts) continue;
    attemptsMade[id] = attempts + 1;
    facts[id] = ReadFacts(id, reachable);
  }
}

// Example with seconds = 5: refreshes come about every 500 ms. At 5.2 s, if unsettled, left is
// -0.2 s; adding 3 s gives 2.8 s, so the wait goes on. At 8.1 s, left is -3.1 + 3 = -0.1 s and the
// wait returns true. The wait thus ends by about seconds plus settleTime. With `done` null, only
// time, settling or an interrupt end it.
bool CDeviceDirectory::Wait(double seconds, CInterrupt& interrupt,
                            const std::function<bool()>& done) {
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
  while (true) {
    Refresh();
    if (interrupt.Requested()) return false;
    // `done` is checked after every refresh, the first one included, so a match ends the wait
    // before the deadline.
    if (done && done()) return true;
    auto left = end - Clock::now();
    if (left <= Clock::duration::zero()) {
      if (Settled()) return true;
      left += settleTime;
      if (left <= Clock::duration::zero()) return true;
    }
    // Rounding up to whole milliseconds means a remainder under 1 ms still sleeps 1 ms rather than
    // zero.
    const auto pause = std::min<Clock::duration>(left, refreshPeriod);
    if (interrupt.WaitFor(std::chrono::ceil<std::chrono::milliseconds>(pause))) return false;
  }
}

// Only devices the matcher holds as present are checked. Cameras known only from the unreachable
// list never keep a wait going.
bool CDeviceDirectory::Settled() const {
  for (const auto& [id, data] : matcher.Cameras())
    if (data.present && !data.configRead) return false;
  return true;
}

// Merges two sources: the matcher's present devices, then unreachable entries the matcher does not
// hold as present. Being listed as a camera takes precedence over being listed unreachable. Boot
// loaders get no facts and no adapter.
std::vector<tDevice> CDeviceDirectory::Present() const {
  std::vector<tDevice> devices;
  for (const auto& [id, data] : matcher.Cameras()) {
    if (!data.present) continue;
    tDevice device;
    device.uniqueId = id;
    device.serial = Text(data.info.serialString, sizeof data.info.serialString);
    device.displayName = Text(data.info.displayName, sizeof data.info.displayName);
    device.mode = data.listedAsCamera          ? tDevice::tMode::Camera
                  : unreachable.count(id) != 0 ? tDevice::tMode::Unreachable
                                               : tDevice::tMode::BootLoader;
    device.status = data.status;
    device.bundle = data.bundle;
    device.clearUcFirst = data.clearUcFirst;
    device.configRead = data.configRead;
    device.config = data.config;
    if (device.mode != tDevice::tMode::BootLoader) AddFacts(device, data.info.interfaceIndex);
    devices.push_back(device);
  }
  for (const auto& [id, entry] : unreachable) {
    const CCameraMatcher::tCameraData* known = matcher.Find(id);
    // Skipped when the matcher already reported the id as present, so each id appears only once.
    if (known != nullptr && known->present) continue;
    tDevice device;
    device.uniqueId = id;
    device.serial = Text(entry.serialString, sizeof entry.serialString);
    device.displayName = Text(entry.displayName, sizeof entry.displayName);
    device.mode = tDevice::tMode::Unreachable;
    // Camera matching never met it: the wizard's word for a camera it cannot use.
    device.status = CCameraMatcher::unavailableText;
    AddFacts(device, entry.interfaceIndex);
    devices.push_back(device);
  }
  // Each map is ordered by id, but the two are appended one after the other. Sorting merges them
  // into a single order by unique id.
  std::sort(devices.begin(), devices.end(),
            [](const tDevice& a, const tDevice& b) { return a.uniqueId < b.uniqueId; });
  return devices;
}

// Facts are copied only when some were read. The adapter name stays empty for index 0 or when
// if_indextoname fails.
void CDeviceDirectory::AddFacts(tDevice& device, uint32_t interfaceIndex) const {
  if (auto found = facts.find(device.uniqueId); found != facts.end()) {
    device.firmware = found->second.firmware;
    device.mac = found->second.mac;
    device.address = found->second.address;
    device.mask = found->second.mask;
    device.gateway = found->second.gateway;
  }
  device.interfaceIndex = interfaceIndex;
  char name[IF_NAMESIZE] = {};
  if (interfaceIndex != 0 && if_indextoname(interfaceIndex, name) != nullptr) device.adapter = name;
}

std::vector<tDevice> CDeviceDirectory::Matching(const CDeviceSelector& selector) const {
  std::vector<tDevice> matching;
  // Present() is rebuilt on each call, so matching always reflects the last refresh.
  for (const tDevice& device : Present())
    if (selector.Matches(device.Identity())) matching.push_back(device);
  return matching;
}

CDeviceDirectory::tFacts CDeviceDirectory::ReadFacts(uint32_t uniqueId, bool reachable) const {
  tFacts read;
  // Works for an unreachable camera too: the library asks by MAC.
  tTqIpConfig ip{};
  // On failure the address stays empty. That keeps the facts incomplete, so a later Refresh tries
  // again, within its attempt limit.
  if (TqCameraIpSettingsGet(uniqueId, &ip) == TqOk) {
    read.address = ip.currentAddress;
    read.mask = ip.currentSubnet;
    read.gateway = ip.currentGateway;
  }
  // Unreachable cameras are neither opened nor asked for their device info, so only address facts
  // are read for them.
  if (!reachable) return read;
  tTqCameraInfoEx info{};
  if (TqCameraInfoEx(uniqueId, &info, sizeof info) == TqOk) {
    std::string version = Text(info.deviceVersion, sizeof info.deviceVersion);
    if (!version.empty()) read.firmware = version;
  }
  tTqHandle handle = nullptr;
  if (TqCameraOpen(uniqueId, peekAccess, &handle) == TqOk) {
    const uint32_t addresses[2] = {macHighRegister, macLowRegister};
    uint32_t values[2] = {};
    uint32_t done = 0;
    // Both registers must be read (done == 2); otherwise no MAC is set. The high register keeps
    // the MAC's top two bytes in its low 16 bits. For example, 0x00000254 and 0x51000001 give
    // 02:54:51:00:00:01.
    if (TqRegisterRead(handle, 2, addresses, values, &done) == TqOk && done == 2) {
      read.mac = tMac{uint8_t(values[0] >> 8),  uint8_t(values[0]),      uint8_t(values[1] >> 24),
                      uint8_t(values[1] >> 16), uint8_t(values[1] >> 8), uint8_t(values[1])};
    }
    // The handle is closed whenever the open succeeded, whether or not the register read worked.
    TqCameraClose(handle);
  }
  return read;
}

std::optional<std::string> CDeviceDirectory::ReadRunningVersion(uint32_t uniqueId) {
  tTqHandle handle = nullptr;
  if (TqCameraOpen(uniqueId, peekAccess, &handle) != TqOk) return std::nullopt;
  // The buffer is one byte larger than the read and zero-filled, so a version filling all 32 bytes
  // still ends in NUL.
  char version[deviceVersionSize + 1] = {};
  const tTqResult result = TqMemoryRead(handle, version, deviceVersionAddress, deviceVersionSize);
  TqCameraClose(handle);
  // An empty version text is reported the same way as a failed read.
  if (result != TqOk || version[0] == '\0') return std::nullopt;
  return std::string(version);
}

// Asks the library for a fresh list on each call, independent of the directory's last refresh.
bool CDeviceDirectory::ListedAsCamera(uint32_t uniqueId) {
  std::vector<tTqCameraListEntry> entries(CCameraMatcher::maxDevices);
  const uint32_t count = TqCameraList(entries.data(), CCameraMatcher::maxDevices, nullptr);
  for (uint32_t i = 0; i < count && i < entries.size(); ++i)
    if (entries[i].uniqueId == uniqueId) return true;
  return false;
}

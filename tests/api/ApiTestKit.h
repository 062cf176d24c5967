// What the public-function tests share: a virtual camera network with the
// simulator, the library initialised inside the host side for the test's
// life, and polling helpers with generous bounds.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TqApi/api/TqApi.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"

namespace apitest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An IPv4 address as the public functions take it (network order).
inline uint32_t Addr(const char* text) {
  return inet_addr(text);
}

// Polls `done` every 50 ms until it holds or `limit` passes.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

inline std::vector<tTqCameraListEntry> Cameras(uint32_t room = 100, uint32_t* connected = nullptr) {
  std::vector<tTqCameraListEntry> entries(room ? room : 1);
  const uint32_t n = TqCameraList(entries.data(), room, connected);
  entries.resize(n);
  return entries;
}

inline std::vector<tTqCameraListEntry> Loaders(uint32_t room = 99) {
  std::vector<tTqCameraListEntry> entries(room);
  const uint32_t n = BldrCameraList(entries.data(), room, nullptr);
  entries.resize(n);
  return entries;
}

inline std::set<uint32_t> Ids(const std::vector<tTqCameraListEntry>& entries) {
  std::set<uint32_t> ids;
  for (const auto& e : entries) ids.insert(e.uniqueId);
  return ids;
}

// Waits until TqCameraList lists at least `count` cameras.
inline bool WaitForCameras(size_t count, std::chrono::milliseconds limit = 15s) {
  return WaitUntil([&] { return Cameras().size() >= count; }, limit);
}

// Waits until BldrCameraList lists the device.
inline bool WaitForLoader(uint32_t uniqueId, std::chrono::milliseconds limit = 15s) {
  return WaitUntil([&] { return Ids(Loaders()).count(uniqueId) != 0; }, limit);
}

// A test's world: network, simulator, this thread in the host namespace
// (so that the library's threads start there) and the library initialised.
// Tests that initialise the library themselves pass initialise = false.
class cWorld {
 public:
  cWorld(int devices, const std::vector<std::string>& simArguments, bool initialise = true)
      : net(devices), sim(std::make_unique<CamSim>(net, simArguments)), scope(net) {
    if (initialise) initResult = TqInitialize();
  }
  ~cWorld() { TqUnInitialize(); }

  CamNet net;
  std::unique_ptr<CamSim> sim;
  CamNet::HostScope scope;
  tTqResult initResult = 1234;
};

// Skips the test when the virtual network cannot be made here.
#define API_NEEDS_NETWORK()                                                  \
  do {                                                                       \
    if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why; \
  } while (0)

}  // namespace apitest

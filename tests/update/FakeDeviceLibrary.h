// A scripted camera access library for the front ends' logic: the devices a
// poll lists, each device's configuration result, capture's answer, and per
// call the result a loader operation gives. Every call is recorded as a
// line ("open 7", "erase 0 1024", "writeUc 524288 zeros", ...), so tests can
// check the exact sequence the upload makes.
#pragma once

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "update/CDeviceLibrary.h"

// Stands in for CDeviceLibrary: the public fields script the answers, and every override records a
// text line under the mutex before it answers. Calls() can therefore be read on the test's thread
// while a worker runs the upload. Erase, write and verify calls share one operation counter, which
// each open resets.
class FakeDeviceLibrary : public CDeviceLibrary {
 public:
  struct Device {
    uint32_t uniqueId = 0;
    std::string serial;
    bool loader = false;  // listed by BldrCameraList instead of TqCameraList
  };

  // What a poll lists.
  std::vector<Device> devices;
  // Configuration per id; a missing id answers TqErrNoDevice.
  std::map<uint32_t, tTqLoaderConfig> configs;
  // Results BldrCameraConfig gives before it succeeds, per id (consumed).
  std::map<uint32_t, std::vector<tTqResult>> configFailures;
  // Only enabling capture returns this; disabling always gives TqOk.
  tTqResult captureResult = TqOk;
  tTqResult openResult = TqOk;
  // The result of the n-th loader operation after an open (erase, write or
  // verify, counted from 0 per open); unlisted ones succeed.
  std::map<int, tTqResult> operationResults;
  // Called inside every transfer with the progress cell, on the worker.
  std::function<void(int32_t*)> onTransfer;

  std::vector<std::string> Calls() const {
    // Returns a copy taken under the lock, so the test keeps a stable list while the worker goes
    // on recording.
    std::lock_guard<std::mutex> hold(lock);
    return calls;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> hold(lock);
    calls.clear();
  }

  static tTqLoaderConfig Config(uint32_t baseClass, uint32_t baseNumber, uint32_t baseVersion,
                                uint32_t configVersion = 2, uint32_t variantClass = 0,
                                uint32_t variantNumber = 0, uint32_t variantVersion = 0) {
    // Zeroing first leaves every field not set below at 0; Config(2, 2152, 1) gives configVersion
    // 2 and an all-zero variant.
    tTqLoaderConfig c;
    std::memset(&c, 0, sizeof c);
    c.configVersion = configVersion;
    c.basePartClass = baseClass;
    c.basePartNumber = baseNumber;
    c.basePartVersion = baseVersion;
    c.variantPartClass = variantClass;
    c.variantPartNumber = variantNumber;
    c.variantPartVersion = variantVersion;
    return c;
  }

  uint32_t BldrCameraList(tTqCameraListEntry* entries, uint32_t maxEntries, uint32_t*) override {
    // The third argument is ignored; List copies only the devices marked loader.
    Record("BldrCameraList " + std::to_string(maxEntries));
    return List(entries, maxEntries, true);
  }
  uint32_t TqCameraList(tTqCameraListEntry* entries, uint32_t maxEntries, uint32_t*) override {
    Record("TqCameraList " + std::to_string(maxEntries));
    return List(entries, maxEntries, false);
  }
  tTqResult BldrCameraConfig(uint32_t uniqueId, tTqLoaderConfig* config) override {
    Record("config " + std::to_string(uniqueId));
    // operator[] inserts an empty list for an id with no scripted failures. Each call consumes the
    // front entry, so {TqErrTimeout, TqErrNoContact} fails the first two calls and the third reads
    // configs.
    auto& failures = configFailures[uniqueId];
    if (!failures.empty()) {
      const tTqResult result = failures.front();
      failures.erase(failures.begin());
      return result;
    }
    auto found = configs.find(uniqueId);
    if (found == configs.end()) return TqErrNoDevice;
    *config = found->second;
    return TqOk;
  }
  tTqResult BldrBootloaderCapture(uint32_t enable) override {
    Record("capture " + std::to_string(enable));
    return enable != 0 ? captureResult : tTqResult(TqOk);
  }
  tTqResult BldrCameraOpen(uint32_t uniqueId, tTqHandle* handle) override {
    Record("open " + std::to_string(uniqueId));
    // The counter resets even when the open then fails. Index 0 in operationResults is always the
    // first erase, write or verify after the latest open.
    operation = 0;
    if (openResult != TqOk) return openResult;
    *handle = reinterpret_cast<tTqHandle>(uintptr_t(0x1000 + uniqueId));
    return TqOk;
  }
  tTqResult BldrCameraClose(tTqHandle) override {
    Record("close");
    return TqOk;
  }
  tTqResult BldrErase(tTqHandle, uint32_t uc, uint32_t fpga) override {
    Record("erase " + std::to_string(uc) + " " + std::to_string(fpga));
    return Next();
  }
  tTqResult BldrWriteUc(tTqHandle, const void* image, uint32_t size, const uint32_t* cancel,
                        int32_t* progress) override {
    return Transfer("writeUc", image, size, cancel, progress);
  }
  tTqResult BldrWriteFpga(tTqHandle, const void* image, uint32_t size, const uint32_t* cancel,
                          int32_t* progress) override {
    return Transfer("writeFpga", image, size, cancel, progress);
  }
  tTqResult BldrVerifyUc(tTqHandle, const void* image, uint32_t size, const uint32_t* cancel,
                         int32_t* progress) override {
    return Transfer("verifyUc", image, size, cancel, progress);
  }
  tTqResult BldrVerifyFpga(tTqHandle, const void* image, uint32_t size, const uint32_t* cancel,
                           int32_t* progress) override {
    return Transfer("verifyFpga", image, size, cancel, progress);
  }
  tTqResult TqCameraInfoEx(uint32_t, tTqCameraInfoEx* info) override {
    // Clears the info and always reports no device.
    std::memset(info, 0, sizeof *info);
    return TqErrNoDevice;
  }

 private:
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> hold(lock);
    calls.push_back(call);
  }
  uint32_t List(tTqCameraListEntry* entries, uint32_t maxEntries, bool loaders) {
    uint32_t n = 0;
    for (const Device& d : devices) {
      // Devices past maxEntries are skipped rather than ending the loop, so at most maxEntries
      // entries are written and counted.
      if (d.loader != loaders || n >= maxEntries) continue;
      tTqCameraListEntry& e = entries[n++];
      std::memset(&e, 0, sizeof e);
      e.uniqueId = d.uniqueId;
      // A serial longer than the field is cut short, and the field stays null-terminated.
      std::snprintf(e.serialString, sizeof e.serialString, "%s", d.serial.c_str());
    }
    return n;
  }
  tTqResult Next() {
    // The lookup uses the current index, then advances it. A transfer that returns early on cancel
    // never reaches this, so it uses up no index.
    auto found = operationResults.find(operation++);
    return found == operationResults.end() ? tTqResult(TqOk) : found->second;
  }
  tTqResult Transfer(const char* name, const void* image, uint32_t size, const uint32_t* cancel,
                     int32_t* progress) {
    // True only for a non-null, non-empty image of all zero bytes. For example, 524288 zero bytes
    // record "writeUc 524288 zeros"; an empty image gets no suffix.
    bool zeros = image != nullptr && size > 0;
    for (uint32_t i = 0; zeros && i < size; ++i)
      zeros = static_cast<const unsigned char*>(image)[i] == 0;
    Record(std::string(name) + " " + std::to_string(size) + (zeros ? " zeros" : ""));
    // The hook runs before the cancel check, so a hook that requests cancel makes this same
    // transfer return TqErrAborted.
    if (onTransfer) onTransfer(progress);
    // The cells are shared with another thread, so they are read and written through atomic_ref.
    if (cancel != nullptr && std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(cancel)).load() != 0)
      return TqErrAborted;
    // The cell ends at 99 before the scripted result is known, even when that result is a failure.
    if (progress != nullptr) std::atomic_ref<int32_t>(*progress).store(99);
    return Next();
  }

  mutable std::mutex lock;
  std::vector<std::string> calls;
  // Index of the next loader operation since the latest open, matched against operationResults
  // keys.
  int operation = 0;
};

// Observers for the session tests: a stand-in for the transport (session
// observer) and for the camera object (pTqSessionObserver) that count what
// they are told, and a recorder of what an event notifier delivers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "TqApi/gige/cTqEventNotifier.h"
#include "TqApi/gige/cTqGigESession.h"
#include "TqApi/gige/pTqEventNotifierObserver.h"
#include "TqApi/gige/pTqGigESessionObserver.h"
#include "TqApi/gige/pTqSessionObserver.h"
#include "TqApi/runtime/pTqThread.h"

struct SessionRecorder : pTqGigESessionObserver, pTqSessionObserver {
  std::atomic<int> plugged{0}, unplugged{0}, lost{0}, back{0};
  std::mutex lock;
  std::vector<uint32_t> injected;
  std::vector<std::vector<uEventRecord>> batches;
  // When set, event batches go on to this notifier as the transport and the
  // bus manager would pass them.
  cTqEventNotifier* notifier = nullptr;

  void HandleSessionPlugged(cTqGigESession*) override { ++plugged; }
  void HandleSessionUnplugged(cTqGigESession*) override { ++unplugged; }
  void HandleSessionDeviceEvent(cTqGigESession*, uint32_t eventId) override {
    std::lock_guard<std::mutex> hold(lock);
    injected.push_back(eventId);
  }
  void HandleSessionDeviceEvents(cTqGigESession* session, const uEventRecord* records,
                                 uint32_t count) override;
  void HandleSessionEvent(uint32_t event) override {
    if (event == EventLost) ++lost;
    if (event == EventBack) ++back;
  }
  size_t BatchCount() {
    std::lock_guard<std::mutex> hold(lock);
    return batches.size();
  }
};

// What the event notifier hands to the bus manager's observer.
struct NotifierRecorder : pTqEventNotifierObserver {
  struct Batch {
    uint32_t uniqueId = 0;
    std::vector<uEventRecord> records;
    bool onNotifierThread = false;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Batch> batches;
  pTqThread* notifierThread = nullptr;
  // Holds the notifier's thread inside the callback until released.
  bool hold = false;

  void HandleCameraEvent(pTqBusManager*, uint32_t uniqueId, const uEventRecord* records,
                         uint32_t count) override {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait(guard, [this] { return !hold; });
    Batch b;
    b.uniqueId = uniqueId;
    b.records.assign(records, records + count);
    b.onNotifierThread = notifierThread != nullptr && pTqThread::Current() == notifierThread;
    batches.push_back(std::move(b));
    changed.notify_all();
  }
  void Release() {
    std::lock_guard<std::mutex> guard(lock);
    hold = false;
    changed.notify_all();
  }
  bool WaitFor(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, timeout, [&] { return batches.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> guard(lock);
    return batches.size();
  }
};

inline void SessionRecorder::HandleSessionDeviceEvents(cTqGigESession* session,
                                                       const uEventRecord* records,
                                                       uint32_t count) {
  {
    std::lock_guard<std::mutex> hold(lock);
    batches.emplace_back(records, records + count);
  }
  if (notifier != nullptr) notifier->Push(session->GetUniqueId(), records, count);
}

// Polls `done` every 10 ms until it holds or `timeout` passes.
template <class Condition>
bool Eventually(Condition done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

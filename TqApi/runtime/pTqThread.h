// Base of every class that owns a thread: start, stop, timed join and the
// thread-local pointer to the thread object whose body runs on a thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/runtime/pTqBase.h"

class pTqThread : public pTqBase {
 public:
  pTqThread();
  ~pTqThread() override;

  // Starts Body on a new thread. StatusAlreadyActive while the previous body
  // still runs;
  // the mapped system error when the thread cannot be created.
  virtual StatusCode Start();
  // Asks the body to end; the loop classes override it. Base:
  // StatusNotSupported.
  virtual StatusCode Stop();
  // Waits for the body to return; 0 ms means without limit. StatusTimeout on
  // time-out, StatusOk otherwise (also when there is no thread).
  virtual StatusCode WaitFor(uint32_t milliseconds);
  // Runs on the new thread; its result is the thread's exit code.
  virtual StatusCode Body();

  bool IsAlive();
  // System thread id of the thread made by the last Start (0 before).
  uint32_t GetId() const;
  // Label handed to the system when the thread starts (at most 15
  // characters are kept there). Not owned: give it a string literal.
  void SetName(const char* name);
  const char* GetName() const;

  // The thread object whose body runs on the calling thread, or null on a
  // thread the library did not start.
  static pTqThread* Current();
  // System id of the calling thread, comparable with GetId.
  static uint32_t CurrentId();

  bool IsStopRequested() const { return stopRequested.load(std::memory_order_acquire) != 0; }
  bool IsFinished() const { return finished.load(std::memory_order_acquire) != 0; }

 protected:
  std::atomic<uint8_t> stopRequested{0};
  std::atomic<uint8_t> finished{0};

 private:
  static void* _ThreadFunction(void* thread);
  void ReleaseHandle();

  struct uRecord;
  uRecord* record;
};

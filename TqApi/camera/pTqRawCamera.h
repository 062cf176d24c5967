// A camera over its control session: opening in the mode its access flags and
// reachability allow, register and memory access, acquisition and the queue
// of caller frames that the frame looper completes. The caller holds the
// object's lock (cTqLocker) around every operation; the frame queue has a
// lock of its own that the looper's thread takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "TqApi/camera/pTqCameraObserver.h"
#include "TqApi/camera/pTqRegInterface.h"
#include "TqApi/gige/pTqSession.h"
#include "TqApi/gige/pTqSessionObserver.h"
#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/stream/pTqFrameLooperObserver.h"

class cTqFrameLooper;

// Called on the "TqFmLoop" thread, without any camera lock, once the frame is
// done.
using TqFrameDoneCallback = void (*)(void* frame);

class pTqRawCamera : public cTqLocker,
                     public pTqRegInterface,
                     public pTqSessionObserver,
                     public pTqFrameLooperObserver {
 public:
  // Access flags of Open.
  static constexpr uint32_t AccessMonitor = 0x02;       // monitor, do not take control
  static constexpr uint32_t AccessNoAttributes = 0x08;  // build no attribute tree
  static constexpr uint32_t AccessNoControl = 0x10;     // neither monitor nor control
  // Observer events.
  static constexpr uint32_t EventPlugged = 0;
  static constexpr uint32_t EventUnplugged = 1;
  static constexpr uint32_t EventFrameDone = 2;
  static constexpr uint32_t EventQueueEmpty = 3;
  // Capture mode that starts the session's image stream.
  static constexpr uint32_t CaptureStream = 1;
  static constexpr uint32_t queueRecords = 15;

  // The session stays the creator's; the camera becomes its observer.
  pTqRawCamera(pTqSession* session, uint32_t uniqueId);
  // Stops the frame looper and waits for its thread. Does not touch the
  // session, which its owner destroys first (or, when it keeps it, unsets
  // this observer beforehand). Destroyed from its own frame callback, where
  // that wait would be for the waiting thread itself, it reports the
  // deadlock and lets the looper end on its own instead.
  ~pTqRawCamera() override;

  // 1. Session mode OpenNoAccess with AccessNoControl, else OpenMonitor with
  // AccessMonitor, else OpenControl; a camera that is not reachable opens
  // only with AccessNoControl (StatusNoContact otherwise). StatusAlreadyActive
  // when open.
  virtual StatusCode Open(uint32_t access);
  // 2. Closing, CaptureEnd, drops the queued frames (also when acquisition
  // had ended with frames queued) and waits without the object lock until
  // they are reported, then closes the session. StatusState from a frame
  // callback.
  virtual StatusCode Close();
  virtual bool IsOpen();
  virtual bool IsReadWrite();
  // 5, 6. Any count; `done` is how many registers were written or read.
  virtual StatusCode RegistersWrite(uint32_t count, const uint32_t* addresses,
                                    const uint32_t* values, uint32_t& done);
  virtual StatusCode RegistersRead(uint32_t count, const uint32_t* addresses, uint32_t* values,
                                   uint32_t& done);
  // 7. StatusState unless open and not capturing, StatusNoContact unless Ping
  // works, StatusArgument for mode 0; mode CaptureStream starts the session's
  // stream first.
  virtual StatusCode CaptureStart(uint32_t mode);
  // 8. With frames queued only the mode is cleared (StatusState when it was
  // clear).
  virtual StatusCode CaptureEnd();
  virtual StatusCode Spare9(uint32_t value);
  virtual StatusCode EnableQueueing(bool on);
  // 11. StatusState unless queueing is on, capture runs and the frame is not
  // queued; StatusNoResources when all queueRecords records are in use.
  virtual StatusCode EnqueueFrame(void* frame, TqFrameDoneCallback done);
  // 12. The session and the looper drop every queued frame; each is reported
  // done on the looper's thread.
  virtual StatusCode DequeueFrames();
  // 13, 14. Hooks after the session opened and before it closes.
  virtual StatusCode Opening(StatusCode status, uint32_t access);
  virtual StatusCode Closing();
  // 15 to 18: the plugged state and camera events; pTqCamera keeps them.
  virtual StatusCode Plugged();
  virtual StatusCode Unplugged();
  virtual StatusCode Reseted();
  virtual StatusCode Notified(uint32_t event);

  // StatusOk when the camera answers a register read.
  StatusCode Ping();
  // Drops the queued frames and refreshes what the object knows of the camera.
  StatusCode Reset();
  // StatusOk when the register can be read, StatusNoContact without contact,
  // StatusNoDevice otherwise.
  StatusCode RegisterExists(uint32_t address);
  StatusCode RegisterRead(uint32_t address, uint32_t& value) override;
  StatusCode RegisterWrite(uint32_t address, uint32_t value) override;
  // Only the bits of `mask` change; the others keep what the camera holds.
  StatusCode RegisterWrite(uint32_t address, uint32_t value, uint32_t mask);
  // Reads the register back; StatusDevice when the camera kept another value.
  StatusCode RegisterWrite(uint32_t address, uint32_t value, bool verify);
  StatusCode MemoryRead(uint32_t address, void* buffer, uint32_t size) override;
  StatusCode MemoryWrite(uint32_t address, const void* data, uint32_t size,
                         uint32_t* written) override;
  // A camera event arrived (the registry hands it on).
  StatusCode EventNotify(uint32_t event);
  // 1 while capturing, else 0.
  StatusCode CaptureQuery(uint32_t& capturing);
  // StatusState when not capturing, StatusNoDevice when the frame is not
  // queued, StatusTimeout on time-out (ms, 0 without limit). The object lock
  // is given up while waiting, so that frame callbacks may use the camera.
  // Called from a frame callback: the deadlock is reported and StatusState
  // returned.
  StatusCode WaitForFrameDone(void* frame, uint32_t milliseconds);
  // The same for the frame's exposure (reported by FrameExposed or when the
  // frame is done).
  StatusCode WaitForExposureDone(void* frame, uint32_t milliseconds);
  // StatusOk at once without a looper or when it is idle. Needs no object lock:
  // the library's close calls it without (the frame callbacks it waits for may
  // take the lock); a caller that holds the lock gives it up while waiting.
  // From a frame callback: the deadlock is reported and StatusState returned.
  StatusCode WaitForQueueEmpty(uint32_t milliseconds);
  void SetObserver(pTqCameraObserver* observer);
  void UnsetObserver();
  void NotifyObserver(uint32_t event, uintptr_t value);

  // The frame receiver's entries: the frame is exposed, the frame is filled
  // (it is then reported done). StatusNoDevice when the frame is not queued.
  StatusCode FrameExposed(void* frame);
  StatusCode FrameFilled(void* frame);

  // pTqSessionObserver: EventLost or EventBack.
  void HandleSessionEvent(uint32_t event) override;
  // pTqFrameLooperObserver, on the looper's thread.
  void HandleFrameDone(void* frame) override;
  void HandleQueueEmpty() override;

  uint32_t GetUniqueId() const { return uniqueId; }
  pTqSession* GetSession() const { return session; }

  // True (after the deadlock report) when called on the looper's thread, that
  // is from one of this camera's frame callbacks. Whoever would close or
  // destroy the camera there (the public close) asks first and refuses: the
  // close waits for the callbacks to end, this one among them.
  bool OnLooperThread();

 protected:
  // Writes "The camera must be locked!" when the caller does not hold the
  // object lock; the operation goes on.
  void CheckLocked();

  pTqSession* const session;
  const uint32_t uniqueId;

 private:
  struct uQueueRecord {
    void* frame = nullptr;
    TqFrameDoneCallback callback = nullptr;
    bool inUse = false;
    bool finished = false;
    uint32_t waiters = 0;
    cTqEvent* done = nullptr;     // made on the first wait
    cTqEvent* exposed = nullptr;  // made on the first wait
  };

  StatusCode WaitForRecord(void* frame, uint32_t milliseconds, bool exposure);
  // Under queueLock: the record goes back to the pool once nobody waits on it.
  void Release(uQueueRecord& record);
  // Gives up the object lock for a wait when the caller holds it.
  StatusCode WaitUnlocked(cTqEvent& event, uint32_t milliseconds);

  std::atomic<pTqCameraObserver*> observer{nullptr};
  // Guards the frame map, the pool and the acquisition state; never held
  // across a call into the session or a wait.
  cTqLocker queueLock;
  bool queueing = false;
  uint32_t captureMode = 0;  // 0: not capturing
  bool streamRunning = false;
  std::atomic<cTqFrameLooper*> looper{nullptr};
  std::map<void*, uQueueRecord*> frames;
  uQueueRecord pool[queueRecords];
  cTqEvent allDone;  // set when the queue ran empty
  // While a frame callback runs: set when the callback destroyed this camera,
  // so that the looper's thread touches nothing of it afterwards. Only that
  // thread uses it.
  bool* destroyedInCallback = nullptr;
};

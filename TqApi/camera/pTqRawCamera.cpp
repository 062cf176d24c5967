// pTqRawCamera: the frame queue is shared with the looper's thread, which
// completes frames under the queue lock and calls the caller's callbacks
// without any lock; the object lock belongs to the caller and is given up only
// while waiting for frames.
#include "TqApi/camera/pTqRawCamera.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "TqApi/api/cTqTraceLog.h"
#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/TqRegisterPackets.h"
#include "TqApi/runtime/pTqThread.h"
#include "TqApi/stream/cTqFrameLooper.h"

namespace {

// Session open modes (the control session's flags).
constexpr uint32_t modeControl = pTqSession::OpenControl;
constexpr uint32_t modeMonitor = pTqSession::OpenMonitor;
constexpr uint32_t modeNoAccess = pTqSession::OpenNoAccess;
// The largest memory transfer handed to the session in one call; MemoryRead and MemoryWrite split
// longer transfers into pieces of this size.
constexpr uint32_t memoryPiece = ReadMemMaxCount;

}  // namespace

pTqRawCamera::pTqRawCamera(pTqSession* session, uint32_t uniqueId)
    : session(session), uniqueId(uniqueId) {
  TQ_TRACE("pTqRawCamera::pTqRawCamera");
  // A failure already recorded in status is kept. After that, the first member whose construction
  // failed supplies the status, and only when all succeeded and a session exists is the camera
  // registered as that session's observer.
  if (status != StatusOk) return;
  if (queueLock.status != StatusOk) {
    status = queueLock.status;
  } else if (allDone.status != StatusOk) {
    status = allDone.status;
  } else if (session == nullptr) {
    status = StatusArgument;
  } else {
    session->SetObserver(this);
  }
}

pTqRawCamera::~pTqRawCamera() {
  TQ_TRACE("pTqRawCamera::~pTqRawCamera");
  // exchange clears the looper before anything else, so OnLooperThread, FrameFilled and CaptureEnd
  // see none from here on.
  cTqFrameLooper* l = looper.exchange(nullptr);
  if (l != nullptr && l->GetId() == pTqThread::CurrentId()) {
    // Destroyed from its own frame callback: waiting for the looper would be
    // waiting for this thread. The looper reports nothing more to this object
    // and is left to end when the callback returns.
    TqReport("Deadlock!  You cannot call this TqAPI function from your frame callback.");
    // destroyedInCallback points at the flag in HandleFrameDone; setting it makes that call return
    // without touching this object once the callback is back.
    if (destroyedInCallback != nullptr) *destroyedInCallback = true;
    l->Detach();
    l->Stop();
    cTqFrameLooper::LetGo(l);
  } else if (l != nullptr) {
    // On any other thread the looper is stopped and waited for before it is deleted.
    l->Stop();
    l->WaitFor(0);
    delete l;
    cTqFrameLooper::Reap();
  }
  // Events made on demand by WaitForRecord belong to the pool records and are deleted only here.
  for (uQueueRecord& r : pool) {
    delete r.done;
    delete r.exposed;
  }
}

void pTqRawCamera::CheckLocked() {
  // Only a report is written; the call goes on without the lock.
  if (!IsLocked()) TqReport("The camera must be locked!");
}

bool pTqRawCamera::OnLooperThread() {
  cTqFrameLooper* l = looper.load();
  // This returns true only on the looper's own thread, after reporting the deadlock.
  if (l == nullptr || l->GetId() != pTqThread::CurrentId()) return false;
  TqReport("Deadlock!  You cannot call this TqAPI function from your frame callback.");
  return true;
}

StatusCode pTqRawCamera::WaitUnlocked(cTqEvent& event, uint32_t milliseconds) {
  // The caller's lock would keep a frame callback that uses the camera, and
  // with it every later frame, from ever finishing.
  const bool held = IsLocked();
  // The lock is given up only when this thread holds it, and it is taken again whatever the wait
  // returned.
  if (held) Unlock();
  const StatusCode r = event.WaitFor(milliseconds);
  if (held) Lock();
  return r;
}

// ------------------------------------------------------------ open, close

StatusCode pTqRawCamera::Open(uint32_t access) {
  TQ_TRACE("pTqRawCamera::Open");
  CheckLocked();
  // Opening an open session is refused before any mode is chosen.
  if (session->IsOpen()) return StatusAlreadyActive;
  uint32_t mode = modeNoAccess;
  if (session->HasAddress()) {
    // AccessNoControl wins over AccessMonitor: an access with both bits set opens with
    // modeNoAccess, and one with neither opens for control.
    mode = (access & AccessNoControl) != 0 ? modeNoAccess
           : (access & AccessMonitor) != 0 ? modeMonitor
                                           : modeControl;
  } else if ((access & AccessNoControl) == 0) {
    // Only the mode that neither monitors nor controls reaches a camera that
    // has no address this host can talk to.
    return StatusNoContact;
  }
  StatusCode r = session->Open(mode);
  if (r != StatusOk) return r;
  // Opening is a hook that receives StatusOk; if it fails, the session is closed again, so a
  // failed Open leaves the session closed.
  r = Opening(StatusOk, access);
  if (r != StatusOk) session->Close();
  return r;
}

StatusCode pTqRawCamera::Close() {
  TQ_TRACE("pTqRawCamera::Close");
  CheckLocked();
  // The wait below would be for this very thread.
  if (OnLooperThread()) return StatusState;
  // Closing can refuse the close; then capture, frames and the session stay as they were.
  StatusCode r = Closing();
  if (r != StatusOk) return r;
  CaptureEnd();
  // Also when acquisition had been ended already with frames still queued:
  // a frame left in the queue would never be reported to its owner.
  DequeueFrames();
  cTqFrameLooper* l = looper.load();
  // The wait for the queue to empty drops the caller's lock, so frame callbacks that use the
  // camera can still finish.
  if (l != nullptr && !l->IsIdle()) WaitUnlocked(allDone, 0);
  return session->Close();
}

bool pTqRawCamera::IsOpen() {
  TQ_TRACE("pTqRawCamera::IsOpen");
  return session->IsOpen();
}

bool pTqRawCamera::IsReadWrite() {
  TQ_TRACE("pTqRawCamera::IsReadWrite");
  return session->IsReadWrite();
}

StatusCode pTqRawCamera::Opening(StatusCode status, uint32_t access) {
  TQ_TRACE("pTqRawCamera::Opening");
  (void)access;
  // By default the status passed in is returned unchanged.
  return status;
}

StatusCode pTqRawCamera::Closing() {
  TQ_TRACE("pTqRawCamera::Closing");
  return StatusOk;
}

StatusCode pTqRawCamera::Spare9(uint32_t value) {
  (void)value;
  return StatusNotSupported;
}

StatusCode pTqRawCamera::Plugged() {
  return StatusOk;
}

StatusCode pTqRawCamera::Unplugged() {
  return StatusOk;
}

StatusCode pTqRawCamera::Reseted() {
  return StatusOk;
}

StatusCode pTqRawCamera::Notified(uint32_t event) {
  (void)event;
  return StatusOk;
}

// ---------------------------------------------------------------- registers

StatusCode pTqRawCamera::Ping() {
  TQ_TRACE("pTqRawCamera::Ping");
  CheckLocked();
  uint32_t value = 0;
  // Every camera answers a read of its privilege register, in any mode.
  return session->ReadRegister(BootstrapRegister::Privilege, value);
}

// Reset needs an open session; queued frames are dropped before the Reseted hook runs.
StatusCode pTqRawCamera::Reset() {
  TQ_TRACE("pTqRawCamera::Reset");
  CheckLocked();
  if (!session->IsOpen()) return StatusState;
  DequeueFrames();
  return Reseted();
}

StatusCode pTqRawCamera::RegisterExists(uint32_t address) {
  TQ_TRACE("pTqRawCamera::RegisterExists");
  CheckLocked();
  uint32_t value = 0;
  const StatusCode r = session->ReadRegister(address, value);
  // StatusOk and StatusNoContact are passed on; any other failure is taken as the register being
  // absent and becomes StatusNoDevice.
  if (r == StatusOk || r == StatusNoContact) return r;
  return StatusNoDevice;
}

StatusCode pTqRawCamera::RegisterRead(uint32_t address, uint32_t& value) {
  TQ_TRACE("pTqRawCamera::RegisterRead");
  CheckLocked();
  return session->ReadRegister(address, value);
}

StatusCode pTqRawCamera::RegisterWrite(uint32_t address, uint32_t value) {
  TQ_TRACE("pTqRawCamera::RegisterWrite");
  CheckLocked();
  return session->WriteRegister(address, value);
}

StatusCode pTqRawCamera::RegisterWrite(uint32_t address, uint32_t value, uint32_t mask) {
  TQ_TRACE("pTqRawCamera::RegisterWrite");
  CheckLocked();
  uint32_t old = 0;
  const StatusCode r = session->ReadRegister(address, old);
  if (r != StatusOk) return r;
  // This is two separate requests: old 0xF0F0 with value 0x000F and mask 0x00FF writes (0xF000) |
  // (0x000F) = 0xF00F.
  return session->WriteRegister(address, (old & ~mask) | (value & mask));
}

StatusCode pTqRawCamera::RegisterWrite(uint32_t address, uint32_t value, bool verify) {
  TQ_TRACE("pTqRawCamera::RegisterWrite");
  CheckLocked();
  StatusCode r = session->WriteRegister(address, value);
  if (r != StatusOk || !verify) return r;
  uint32_t back = 0;
  if ((r = session->ReadRegister(address, back)) != StatusOk) return r;
  // A value that reads back differently, even when the write succeeded, gives StatusDevice.
  return back == value ? StatusOk : StatusDevice;
}

StatusCode pTqRawCamera::RegistersWrite(uint32_t count, const uint32_t* addresses,
                                        const uint32_t* values, uint32_t& done) {
  TQ_TRACE("pTqRawCamera::RegistersWrite");
  CheckLocked();
  done = 0;
  // Null arrays are refused only when count is not zero; count 0 succeeds with done 0.
  if (count != 0 && (addresses == nullptr || values == nullptr)) return StatusArgument;
  while (done < count) {
    // The writes go in batches of at most WriteRegMaxCount; a count of 2 * WriteRegMaxCount + 1
    // makes three session calls.
    const uint32_t n = std::min<uint32_t>(count - done, WriteRegMaxCount);
    uint32_t written = 0;
    const StatusCode r = session->WriteRegisters(n, addresses + done, values + done, written);
    // done is capped at the batch size and counts all batches, so on failure it tells how many
    // registers went through before it.
    done += std::min(written, n);
    if (r != StatusOk) return r;
    // A short batch without an error status still stops the loop, with StatusDevice.
    if (written < n) return StatusDevice;
  }
  return StatusOk;
}

StatusCode pTqRawCamera::RegistersRead(uint32_t count, const uint32_t* addresses, uint32_t* values,
                                       uint32_t& done) {
  TQ_TRACE("pTqRawCamera::RegistersRead");
  CheckLocked();
  done = 0;
  if (count != 0 && (addresses == nullptr || values == nullptr)) return StatusArgument;
  while (done < count) {
    const uint32_t n = std::min<uint32_t>(count - done, ReadRegMaxCount);
    uint32_t read = 0;
    const StatusCode r = session->ReadRegisters(n, addresses + done, values + done, read);
    done += std::min(read, n);
    if (r != StatusOk) return r;
    // As with the writes, a short batch of reads is reported as StatusDevice.
    if (read < n) return StatusDevice;
  }
  return StatusOk;
}

StatusCode pTqRawCamera::MemoryRead(uint32_t address, void* buffer, uint32_t size) {
  TQ_TRACE("pTqRawCamera::MemoryRead");
  CheckLocked();
  if (size != 0 && buffer == nullptr) return StatusArgument;
  auto* out = static_cast<uint8_t*>(buffer);
  // Memory is read one piece at a time; a failure returns at once, and no count of bytes already
  // read is given.
  for (uint32_t at = 0; at < size;) {
    const uint32_t n = std::min(size - at, memoryPiece);
    const StatusCode r = session->ReadMemory(address + at, out + at, n);
    if (r != StatusOk) return r;
    at += n;
  }
  return StatusOk;
}

StatusCode pTqRawCamera::MemoryWrite(uint32_t address, const void* data, uint32_t size,
                                     uint32_t* written) {
  TQ_TRACE("pTqRawCamera::MemoryWrite");
  CheckLocked();
  if (written != nullptr) *written = 0;
  if (size != 0 && data == nullptr) return StatusArgument;
  const auto* in = static_cast<const uint8_t*>(data);
  for (uint32_t at = 0; at < size;) {
    const uint32_t n = std::min(size - at, memoryPiece);
    const StatusCode r = session->WriteMemory(address + at, in + at, n);
    if (r != StatusOk) return r;
    at += n;
    // written grows by whole pieces after each success, so after a failure it tells how far the
    // write got.
    if (written != nullptr) *written = at;
  }
  return StatusOk;
}

StatusCode pTqRawCamera::EventNotify(uint32_t event) {
  TQ_TRACE("pTqRawCamera::EventNotify");
  // EventNotify only passes the event to the Notified hook.
  return Notified(event);
}

// -------------------------------------------------------------- acquisition

StatusCode pTqRawCamera::CaptureStart(uint32_t mode) {
  TQ_TRACE("pTqRawCamera::CaptureStart");
  CheckLocked();
  {
    // captureMode is read under queueLock because the session's and the looper's threads change it
    // too.
    cTqAutoLock hold(queueLock);
    if (!session->IsOpen() || captureMode != 0) return StatusState;
  }
  // The camera is pinged before the mode is checked, so a camera that does not answer gives
  // StatusNoContact even for mode 0.
  if (Ping() != StatusOk) return StatusNoContact;
  if (mode == 0) return StatusArgument;
  // Only CaptureStream switches the session's capture mode; other nonzero modes only make sure a
  // looper runs.
  if (mode == CaptureStream) {
    const StatusCode r = session->SetCaptureMode(mode);
    if (r != StatusOk) return r;
  }
  StatusCode r = StatusOk;
  // The looper is made once and kept across captures; if it cannot be made or started, the stream
  // mode set just before is switched off again.
  if (looper.load() == nullptr) {
    cTqFrameLooper::Reap();
    cTqFrameLooper* made = new (std::nothrow) cTqFrameLooper(this);
    if (made == nullptr) {
      r = StatusNoResources;
    } else if ((r = made->status) == StatusOk) {
      r = made->Start();
    }
    if (r != StatusOk) {
      delete made;
      if (mode == CaptureStream) session->SetCaptureMode(0);
      return r;
    }
    looper.store(made);
  }
  cTqAutoLock hold(queueLock);
  // The capture state is published only once a looper exists, and under queueLock.
  captureMode = mode;
  streamRunning = mode == CaptureStream;
  queueing = true;
  return StatusOk;
}

StatusCode pTqRawCamera::CaptureEnd() {
  TQ_TRACE("pTqRawCamera::CaptureEnd");
  CheckLocked();
  if (looper.load() == nullptr) return StatusOk;
  bool stopStream = false;
  {
    cTqAutoLock hold(queueLock);
    // With frames still queued, capture ends but the stream keeps running until HandleQueueEmpty
    // stops it; a second CaptureEnd before that gives StatusState.
    if (!frames.empty()) {
      // The stream stops when the looper reports the queue empty.
      if (captureMode == 0) return StatusState;
      captureMode = 0;
    } else {
      captureMode = 0;
      stopStream = streamRunning;
      streamRunning = false;
    }
    queueing = false;
  }
  // The session is called after queueLock is released.
  if (stopStream) return session->SetCaptureMode(0);
  return StatusOk;
}

StatusCode pTqRawCamera::CaptureQuery(uint32_t& capturing) {
  TQ_TRACE("pTqRawCamera::CaptureQuery");
  CheckLocked();
  cTqAutoLock hold(queueLock);
  capturing = captureMode != 0 ? 1 : 0;
  return StatusOk;
}

StatusCode pTqRawCamera::EnableQueueing(bool on) {
  TQ_TRACE("pTqRawCamera::EnableQueueing");
  CheckLocked();
  cTqAutoLock hold(queueLock);
  queueing = on;
  return StatusOk;
}

StatusCode pTqRawCamera::EnqueueFrame(void* frame, TqFrameDoneCallback done) {
  TQ_TRACE("pTqRawCamera::EnqueueFrame");
  CheckLocked();
  cTqAutoLock hold(queueLock);
  cTqFrameLooper* l = looper.load();
  // A frame already queued is refused with StatusState; that state check comes before the null
  // check, so it takes precedence.
  if (!queueing || captureMode == 0 || l == nullptr || frames.count(frame) != 0) return StatusState;
  if (frame == nullptr) return StatusArgument;
  uQueueRecord* record = nullptr;
  // The pool is fixed in size: with no free record the frame is refused. A finished record stays
  // in use while any thread still waits on it.
  for (uQueueRecord& r : pool)
    if (!r.inUse) {
      record = &r;
      break;
    }
  if (record == nullptr) return StatusNoResources;
  try {
    frames.emplace(frame, record);
  } catch (const std::bad_alloc&) {
    return StatusNoResources;
  }
  record->inUse = true;
  record->finished = false;
  record->frame = frame;
  record->callback = done;
  // The events are reset so a wait cannot return on a signal meant for an earlier frame in the
  // same record; allDone is reset because the queue is no longer empty.
  if (record->done != nullptr) record->done->Reset();
  if (record->exposed != nullptr) record->exposed->Reset();
  allDone.Reset();
  const StatusCode r = l->Push(frame);
  // If the looper refuses the frame, both the map entry and the record are undone, so nothing
  // stays queued.
  if (r != StatusOk) {
    frames.erase(frame);
    Release(*record);
  }
  return r;
}

StatusCode pTqRawCamera::DequeueFrames() {
  TQ_TRACE("pTqRawCamera::DequeueFrames");
  CheckLocked();
  // The session's frames are dropped first and then the looper finishes the rest; the session's
  // status is what is returned.
  const StatusCode r = session->PopFrames();
  cTqFrameLooper* l = looper.load();
  if (l != nullptr) l->FinishAll();
  return r;
}

StatusCode pTqRawCamera::FrameExposed(void* frame) {
  TQ_TRACE("pTqRawCamera::FrameExposed");
  // This takes no object lock, only queueLock; a signal is sent only if a waiter has already made
  // the exposure event.
  cTqAutoLock hold(queueLock);
  auto it = frames.find(frame);
  if (it == frames.end()) return StatusNoDevice;
  if (it->second->exposed != nullptr) it->second->exposed->Signal(0);
  return StatusOk;
}

StatusCode pTqRawCamera::FrameFilled(void* frame) {
  TQ_TRACE("pTqRawCamera::FrameFilled");
  cTqFrameLooper* l = looper.load();
  // Completion is left to the looper; without one the frame is unknown and StatusNoDevice is
  // returned.
  return l == nullptr ? StatusNoDevice : l->Finish(frame);
}

// -------------------------------------------------------------------- waits

StatusCode pTqRawCamera::WaitForFrameDone(void* frame, uint32_t milliseconds) {
  TQ_TRACE("pTqRawCamera::WaitForFrameDone");
  CheckLocked();
  return WaitForRecord(frame, milliseconds, false);
}

StatusCode pTqRawCamera::WaitForExposureDone(void* frame, uint32_t milliseconds) {
  TQ_TRACE("pTqRawCamera::WaitForExposureDone");
  CheckLocked();
  return WaitForRecord(frame, milliseconds, true);
}

StatusCode pTqRawCamera::WaitForRecord(void* frame, uint32_t milliseconds, bool exposure) {
  uQueueRecord* record = nullptr;
  cTqEvent* event = nullptr;
  {
    cTqAutoLock hold(queueLock);
    // The capture check takes the lock on its own, because OnLooperThread must not be called while
    // queueLock is held.
    if (captureMode == 0) return StatusState;
  }
  // Only the looper's thread finishes frames: it would wait for itself.
  if (OnLooperThread()) return StatusState;
  {
    cTqAutoLock hold(queueLock);
    auto it = frames.find(frame);
    if (it == frames.end()) return StatusNoDevice;
    record = it->second;
    cTqEvent*& slot = exposure ? record->exposed : record->done;
    // An event is made only at the first wait for that kind and is then kept in the record for
    // later frames.
    if (slot == nullptr) {
      cTqEvent* made = new (std::nothrow) cTqEvent;
      if (made == nullptr) return StatusNoResources;
      if (made->status != StatusOk) {
        delete made;
        return StatusPlatformFailure;
      }
      slot = made;
    }
    event = slot;
    // waiters keeps HandleFrameDone from releasing the record while this thread waits outside the
    // lock; the last waiter of a finished record releases it below.
    ++record->waiters;
  }
  const StatusCode r = WaitUnlocked(*event, milliseconds);
  cTqAutoLock hold(queueLock);
  if (--record->waiters == 0 && record->finished) Release(*record);
  return r;
}

StatusCode pTqRawCamera::WaitForQueueEmpty(uint32_t milliseconds) {
  TQ_TRACE("pTqRawCamera::WaitForQueueEmpty");
  // No lock check: the library's close waits here without the object lock
  // on purpose (a frame callback that uses the camera needs it to finish).
  cTqFrameLooper* l = looper.load();
  // Without a looper, or with an idle one, there is nothing to wait for and the call succeeds at
  // once.
  if (l == nullptr || l->IsIdle()) return StatusOk;
  if (OnLooperThread()) return StatusState;
  return WaitUnlocked(allDone, milliseconds);
}

// The caller must hold queueLock; the events are reset and the fields cleared so the record can
// take a new frame.
void pTqRawCamera::Release(uQueueRecord& record) {
  if (record.done != nullptr) record.done->Reset();
  if (record.exposed != nullptr) record.exposed->Reset();
  record.frame = nullptr;
  record.callback = nullptr;
  record.finished = false;
  record.inUse = false;
}

// --------------------------------------------------------------- observers

void pTqRawCamera::SetObserver(pTqCameraObserver* o) {
  TQ_TRACE("pTqRawCamera::SetObserver");
  // The observer is kept in an atomic because the session's and the looper's threads read it
  // through NotifyObserver.
  observer.store(o);
}

void pTqRawCamera::UnsetObserver() {
  TQ_TRACE("pTqRawCamera::UnsetObserver");
  observer.store(nullptr);
}

void pTqRawCamera::NotifyObserver(uint32_t event, uintptr_t value) {
  TQ_TRACE("pTqRawCamera::NotifyObserver");
  pTqCameraObserver* o = observer.load();
  // The observer is called without any lock held.
  if (o != nullptr) o->HandleCameraEvent(this, event, value);
}

void pTqRawCamera::HandleSessionEvent(uint32_t event) {
  TQ_TRACE("pTqRawCamera::HandleSessionEvent");
  // A lost camera stops capture at once, but queued frames stay in the map; Unplugged runs before
  // the observer hears of it.
  if (event == EventLost) {
    {
      cTqAutoLock hold(queueLock);
      captureMode = 0;
      streamRunning = false;
    }
    Unplugged();
    NotifyObserver(EventUnplugged, 0);
  } else if (event == EventBack) {
    Plugged();
    NotifyObserver(EventPlugged, 0);
  }
}

void pTqRawCamera::HandleFrameDone(void* frame) {
  TQ_TRACE("pTqRawCamera::HandleFrameDone");
  TqFrameDoneCallback callback = nullptr;
  {
    cTqAutoLock hold(queueLock);
    auto it = frames.find(frame);
    // A frame no longer in the map, already finished or dequeued, is ignored.
    if (it == frames.end()) return;
    uQueueRecord& record = *it->second;
    frames.erase(it);
    callback = record.callback;
    record.finished = true;
    if (record.exposed != nullptr) record.exposed->Signal(0);
    if (record.done != nullptr) record.done->Signal(0);
    // With a waiter still present the record stays in use; the last waiter releases it in
    // WaitForRecord.
    if (record.waiters == 0) Release(record);
  }
  // The callback may destroy this camera (a close from there is to be
  // refused through OnLooperThread; if the object goes all the same, nothing
  // of it may be touched afterwards).
  bool destroyed = false;
  // The flag lives on this thread's stack, so the destructor can mark it if the callback destroys
  // the camera.
  destroyedInCallback = &destroyed;
  if (callback != nullptr) callback(frame);
  // The object may be gone: neither members nor the observer are used after that.
  if (destroyed) return;
  destroyedInCallback = nullptr;
  NotifyObserver(EventFrameDone, reinterpret_cast<uintptr_t>(frame));
}

void pTqRawCamera::HandleQueueEmpty() {
  TQ_TRACE("pTqRawCamera::HandleQueueEmpty");
  bool stopStream = false;
  {
    cTqAutoLock hold(queueLock);
    // A callback queued the next frame already: the queue is not empty.
    if (!frames.empty()) return;
    // The stream is stopped here only when capture had already ended with frames still queued, the
    // case CaptureEnd leaves open.
    stopStream = captureMode == 0 && streamRunning;
    if (stopStream) streamRunning = false;
    // allDone wakes Close and WaitForQueueEmpty.
    allDone.Signal(0);
  }
  // The session is called after queueLock is released, and only after the stream flag has been
  // cleared under it.
  if (stopStream) session->SetCaptureMode(0);
  NotifyObserver(EventQueueEmpty, 0);
}

// cTqGigETransport: the session map is changed under the transport's lock by
// the public functions' threads, the discoverer's thread and the sessions'
// controller threads alike; whatever may block or call back (opening a
// captured session, destroying a session, reporting to the bus manager) runs
// with the lock released.
#include "TqApi/gige/transport/cTqGigETransport.h"

#include <new>
#include <vector>

#include "TqApi/api/cTqTraceLog.h"
#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/TqBootstrapRegisters.h"
#include "TqApi/gige/cTqGigEDiscoverer.h"
#include "TqApi/gige/cTqGigESession.h"
#include "TqApi/gige/transport/cTqGigECapturer.h"
#include "TqApi/gige/transport/cTqGigECleaner.h"
#include "TqApi/loader/cTqGigEUpload.h"

namespace {
using uEntry = cTqSessionMap::uEntry;
}  // namespace

cTqGigETransport::cTqGigETransport(pTqTransportObserver* observer) : pTqTransport(observer) {
  TQ_TRACE("cTqGigETransport::cTqGigETransport");
}

cTqGigETransport::~cTqGigETransport() {
  TQ_TRACE("cTqGigETransport::~cTqGigETransport");
  cTqGigEDiscoverer* oldDiscoverer;
  cTqGigECleaner* oldCleaner;
  {
    cTqAutoLock hold(sessions);
    closing = true;
    oldDiscoverer = discoverer;
    oldCleaner = cleaner;
    discoverer = nullptr;
    cleaner = nullptr;
  }
  // The threads that report to this object end first: the discoverer (which
  // makes captured sessions), then the cleaner (which finishes what it was
  // handed), then every session's controller as its session goes.
  delete oldDiscoverer;
  StopCapturers();
  delete oldCleaner;
  for (;;) {
    pTqSession* session = nullptr;
    pTqUpload* upload = nullptr;
    {
      cTqAutoLock hold(sessions);
      cTqSessionMap::uCursor cursor;
      if (sessions.Rewind(cursor) != StatusOk) break;
      session = cursor.value->session;
      upload = cursor.value->upload;
      sessions.Remove(*cursor.key);
    }
    delete session;
    delete upload;
  }
}

// ---------------------------------------------------------------------------
// Start and stop

StatusCode cTqGigETransport::Prepare(bool periodic, bool subnet) {
  TQ_TRACE("cTqGigETransport::Prepare");
  cTqGigEDiscoverer* old;
  {
    cTqAutoLock hold(sessions);
    old = discoverer;
    discoverer = nullptr;
  }
  // Its thread may be reporting to us and waiting for the lock: never
  // destroyed under it.
  delete old;
  auto* fresh = new (std::nothrow) cTqGigEDiscoverer(this, periodic, subnet);
  if (fresh == nullptr) return StatusNoResources;
  if (fresh->status != StatusOk) {
    const StatusCode r = fresh->status;
    delete fresh;
    return r;
  }
  {
    cTqAutoLock hold(sessions);
    discoverer = fresh;
  }
  return fresh->Start();
}

StatusCode cTqGigETransport::Unprepare() {
  TQ_TRACE("cTqGigETransport::Unprepare");
  // The discoverer stops first: a device restarted by the LoaderActionClose of
  // a session closed below would otherwise announce itself into a capture
  // still running and be taken again. Its thread may be opening a captured
  // session and waiting for the lock, so this runs without it. It leaves the
  // map as soon as its thread has ended, and goes with its sockets, timers
  // and wake-up event: an un-initialised library holds no descriptor (UDP
  // port 3956 above all, which another program may want).
  cTqGigEDiscoverer* current;
  {
    cTqAutoLock hold(sessions);
    current = discoverer;
  }
  if (current != nullptr && current->IsAlive()) {
    current->Stop();
    current->WaitFor(0);
  }
  // The captures under way finish (they report to the bus manager) before
  // the loader sessions are swept below.
  StopCapturers();
  {
    cTqAutoLock hold(sessions);
    if (discoverer == current) discoverer = nullptr;
  }
  delete current;
  std::vector<pTqUpload*> destroyHere;
  cTqGigECleaner* oldCleaner;
  {
    cTqAutoLock hold(sessions);
    cTqSessionMap::uCursor cursor;
    for (StatusCode r = sessions.Rewind(cursor); r == StatusOk; r = sessions.Next(cursor)) {
      uEntry& e = *cursor.value;
      // A loader session a loader object holds stays: that object still
      // refers to it and drops it with DiscardUpload.
      if (e.upload == nullptr || e.held) continue;
      if (cleaner == nullptr || cleaner->Dispose(e.upload) != StatusOk) {
        try {
          destroyHere.push_back(e.upload);
        } catch (const std::bad_alloc&) {
          continue;  // the destructor takes it
        }
      }
      e.upload = nullptr;
      e.captured = false;
    }
    // Entries nobody refers to any more go; the others are kept, absent.
    std::vector<uint32_t> idle;
    for (StatusCode r = sessions.Rewind(cursor); r == StatusOk; r = sessions.Next(cursor)) {
      uEntry& e = *cursor.value;
      if (e.session == nullptr && e.upload == nullptr) {
        try {
          idle.push_back(*cursor.key);
        } catch (const std::bad_alloc&) {
        }
      }
      e.present = e.plugged = e.isNew = e.reachable = false;
    }
    for (uint32_t id : idle) sessions.Remove(id);
    oldCleaner = cleaner;
    cleaner = nullptr;
  }
  // With the lock released: the cleaner's thread waits for the controllers
  // of the sessions it destroys, which may be waiting for the lock.
  if (oldCleaner != nullptr) {
    oldCleaner->Stop();
    oldCleaner->WaitFor(0);
    delete oldCleaner;
  }
  for (pTqUpload* upload : destroyHere) {
    if (upload->IsOpen()) upload->Close();
    delete upload;
  }
  return StatusOk;
}

// ---------------------------------------------------------------------------
// Lists and questions

StatusCode cTqGigETransport::CountAllPossibleSessions(uint32_t& count, bool reachable) {
  TQ_TRACE("cTqGigETransport::CountAllPossibleSessions");
  uint32_t listed = 0;
  return ListAllPossibleSessions(nullptr, 0, listed, count, reachable);
}

StatusCode cTqGigETransport::ListAllPossibleSessions(uint32_t* ids, uint32_t capacity,
                                                     uint32_t& listed, uint32_t& count,
                                                     bool reachable) {
  TQ_TRACE("cTqGigETransport::ListAllPossibleSessions");
  ListMatching(ids, capacity, listed, count, [reachable](const uEntry& e) {
    return e.present && e.upload == nullptr && e.reachable == reachable;
  });
  return StatusOk;
}

StatusCode cTqGigETransport::CountAllPossibleUploads(uint32_t& count) {
  TQ_TRACE("cTqGigETransport::CountAllPossibleSessions");
  uint32_t listed = 0;
  return ListAllPossibleUploads(nullptr, 0, listed, count, false);
}

StatusCode cTqGigETransport::ListAllPossibleUploads(uint32_t* ids, uint32_t capacity,
                                                    uint32_t& listed, uint32_t& count,
                                                    bool loadersOnly) {
  TQ_TRACE("cTqGigETransport::ListAllPossibleUploads");
  ListMatching(ids, capacity, listed, count, [loadersOnly](const uEntry& e) {
    return loadersOnly ? e.present && e.upload != nullptr
                       : e.present && (e.upload != nullptr || e.session == nullptr);
  });
  return StatusOk;
}

void cTqGigETransport::ListMatching(uint32_t* ids, uint32_t capacity, uint32_t& listed,
                                    uint32_t& count,
                                    const std::function<bool(const uEntry&)>& match) {
  listed = 0;
  count = 0;
  cTqAutoLock hold(sessions);
  cTqSessionMap::uCursor cursor;
  for (StatusCode r = sessions.Rewind(cursor); r == StatusOk; r = sessions.Next(cursor)) {
    if (!match(*cursor.value)) continue;
    ++count;
    if (ids != nullptr && listed < capacity) ids[listed++] = *cursor.key;
  }
}

bool cTqGigETransport::IsUploadKnown(uint32_t id) {
  TQ_TRACE("cTqGigETransport::IsUploadKnown");
  cTqAutoLock hold(sessions);
  const uEntry* e = sessions.Find(id);
  return e != nullptr && e->present;
}

bool cTqGigETransport::IsSessionPossible(uint32_t id) {
  TQ_TRACE("cTqGigETransport::IsSessionPossible");
  cTqAutoLock hold(sessions);
  const uEntry* e = sessions.Find(id);
  return e != nullptr && e->present && e->upload == nullptr;
}

bool cTqGigETransport::IsSessionReachable(uint32_t id) {
  TQ_TRACE("cTqGigETransport::IsSessionReachable");
  cTqAutoLock hold(sessions);
  const uEntry* e = sessions.Find(id);
  return e != nullptr && e->reachable && e->upload == nullptr;
}

bool cTqGigETransport::WasSessionReachable(uint32_t) {
  TQ_TRACE("cTqGigETransport::WasSessionReachable");
  return false;
}

bool cTqGigETransport::HasUpload(uint32_t id) {
  TQ_TRACE("cTqGigETransport::IsUploadKnown");
  cTqAutoLock hold(sessions);
  const uEntry* e = sessions.Find(id);
  return e != nullptr && e->upload != nullptr;
}

bool cTqGigETransport::IsUploadPossible(uint32_t id) {
  TQ_TRACE("cTqGigETransport::IsUploadPossible");
  cTqAutoLock hold(sessions);
  const uEntry* e = sessions.Find(id);
  return e != nullptr && e->present && (e->upload != nullptr || e->session == nullptr);
}

// ---------------------------------------------------------------------------
// Control sessions

StatusCode cTqGigETransport::InstantiateSession(uint32_t id, pTqSession*& session, bool claim) {
  TQ_TRACE("cTqGigETransport::InstantiateSession");
  session = nullptr;
  // The checks run twice: before the session is made, and again when it is
  // stored, since the lock is not held while it is made (its controller's
  // thread starts then, and that thread reports to us under its own lock).
  auto refuse = [&](const uEntry* e) -> StatusCode {
    if (e == nullptr) return StatusNoDevice;
    if (e->upload != nullptr) return StatusNotAvailable;  // it sits in its boot loader
    if (!e->present) return StatusNoContact;
    if (claim && e->session != nullptr) return StatusAlreadyActive;
    if (discoverer == nullptr) return StatusState;
    return StatusOk;
  };
  uSocketAddress destination;
  uMacAddress deviceMac, adapterMac;
  {
    cTqAutoLock hold(sessions);
    StatusCode r = refuse(sessions.Find(id));
    if (r != StatusOk) return r;
    bool announceFlag = false;
    r = discoverer->GetDevice(id, destination, deviceMac, adapterMac, announceFlag);
    if (r != StatusOk) return r;
  }
  auto* made = new (std::nothrow) cTqGigESession(destination, deviceMac, adapterMac, this);
  if (made == nullptr) return StatusNoResources;
  StatusCode r = made->status;
  if (r == StatusOk && claim) {
    cTqAutoLock hold(sessions);
    uEntry* e = sessions.Find(id);
    r = refuse(e);
    if (r == StatusOk) {
      e->session = made;
      discoverer->SetWatch(id, false, false);
    }
  }
  if (r != StatusOk) {
    delete made;
    return r;
  }
  session = made;
  return StatusOk;
}

StatusCode cTqGigETransport::DiscardSession(uint32_t id) {
  TQ_TRACE("cTqGigETransport::DiscardSession");
  cTqGigESession* dropped;
  {
    cTqAutoLock hold(sessions);
    uEntry* e = sessions.Find(id);
    if (e == nullptr) return StatusNoDevice;
    if (e->session == nullptr) return StatusState;
    dropped = e->session;
    // A session whose link is gone makes the discoverer forget the device
    // until it answers discovery again.
    if (discoverer != nullptr) discoverer->SetWatch(id, true, !dropped->IsAlive());
    if (dropped->IsOpen()) dropped->PopFrames();
    e->session = nullptr;
  }
  // Its controller may be reporting to us and waiting for the lock.
  delete dropped;
  return StatusOk;
}

// ---------------------------------------------------------------------------
// Loader sessions

StatusCode cTqGigETransport::InstantiateUpload(uint32_t id, pTqUpload*& upload, bool claim) {
  TQ_TRACE("cTqGigETransport::InstantiateUpload");
  upload = nullptr;
  // As for control sessions, the session is made without the lock and the
  // entry looked at again before it is stored. `decide` answers from the
  // entry alone where it can (refusal, or the loader session it already
  // has); it leaves `upload` null and returns StatusOk when one must be
  // made.
  auto decide = [&](uEntry* e) -> StatusCode {
    if (e == nullptr) return StatusNoDevice;
    if (e->session != nullptr) return StatusNotAvailable;  // a camera object holds it
    if (!e->present) return StatusNoContact;
    if (e->upload != nullptr) {
      if (e->held) return StatusAlreadyActive;
      if (claim) e->held = true;
      upload = e->upload;
      return StatusOk;
    }
    if (discoverer == nullptr) return StatusState;
    return StatusOk;
  };
  uSocketAddress destination;
  uMacAddress deviceMac, adapterMac;
  bool announceFlag = false;
  {
    cTqAutoLock hold(sessions);
    StatusCode r = decide(sessions.Find(id));
    if (r != StatusOk || upload != nullptr) return r;
    r = discoverer->GetDevice(id, destination, deviceMac, adapterMac, announceFlag);
    if (r != StatusOk) return r;
  }
  auto* made =
      new (std::nothrow) cTqGigEUpload(destination, adapterMac, deviceMac, this, announceFlag);
  if (made == nullptr) return StatusNoResources;
  StatusCode r = made->status;
  if (r == StatusOk) {
    cTqAutoLock hold(sessions);
    uEntry* e = sessions.Find(id);
    r = decide(e);
    if (r == StatusOk && upload == nullptr) {
      e->upload = made;
      e->captured = false;
      e->held = claim;
      discoverer->SetWatch(id, false, false);
      upload = made;
      return StatusOk;
    }
  }
  // Refused, or another caller's loader session came first (`upload` then
  // names theirs).
  delete made;
  return r;
}

StatusCode cTqGigETransport::BorrowUpload(uint32_t id, cTqGigEUpload*& upload) {
  TQ_TRACE("cTqGigETransport::BorrowUpload");
  upload = nullptr;
  cTqAutoLock hold(sessions);
  uEntry* e = sessions.Find(id);
  if (e == nullptr || e->upload == nullptr) return StatusNoDevice;
  if (e->held || e->borrowed) return StatusAlreadyActive;
  e->borrowed = true;
  upload = e->upload;
  return StatusOk;
}

void cTqGigETransport::ReturnUpload(uint32_t id, cTqGigEUpload* upload) {
  TQ_TRACE("cTqGigETransport::ReturnUpload");
  cTqAutoLock hold(sessions);
  uEntry* e = sessions.Find(id);
  if (e == nullptr || e->upload != upload || upload == nullptr) return;
  e->borrowed = false;
  // Lost while pinned: the unplug report already marked the device gone and
  // only left the session for us to hand over.
  if (!e->held && !upload->IsLinked() && EnsureCleaner() == StatusOk &&
      cleaner->Dispose(upload) == StatusOk) {
    e->upload = nullptr;
    e->captured = false;
  }
}

StatusCode cTqGigETransport::DiscardUpload(uint32_t id) {
  TQ_TRACE("cTqGigETransport::DiscardUpload");
  cTqGigEUpload* dropped;
  {
    cTqAutoLock hold(sessions);
    uEntry* e = sessions.Find(id);
    if (e == nullptr) return StatusNoDevice;
    if (e->upload == nullptr) return StatusState;
    dropped = e->upload;
    // The entry stops being present here, so the discoverer must forget the
    // device too: otherwise a device that restarts from its boot loader
    // within the discoverer's patience (a closed loader comes back as a
    // camera in about a second) would never be reported found again, and
    // would stay out of every list.
    if (discoverer != nullptr) discoverer->SetWatch(id, true, true);
    e->upload = nullptr;
    e->present = false;
    e->held = false;
    e->captured = false;
  }
  delete dropped;
  return StatusOk;
}

// ---------------------------------------------------------------------------
// Other operations

StatusCode cTqGigETransport::GetDiscoveryData(uint32_t id, uDiscoveryData& data) {
  TQ_TRACE("cTqGigETransport::GetDiscoveryData");
  cTqAutoLock hold(sessions);
  if (!sessions.Exists(id)) return StatusNoDevice;
  if (discoverer == nullptr) return StatusState;
  return discoverer->GetDiscovery(id, data);
}

bool cTqGigETransport::FindSessionByAddress(uint32_t address, uint32_t& id) {
  TQ_TRACE("cTqGigETransport::IsSessionPossible");
  cTqAutoLock hold(sessions);
  if (discoverer == nullptr) return false;
  cTqSessionMap::uCursor cursor;
  for (StatusCode r = sessions.Rewind(cursor); r == StatusOk; r = sessions.Next(cursor)) {
    uint32_t known = 0;
    if (discoverer->GetAddr(*cursor.key, known) == StatusOk && known == address) {
      id = *cursor.key;
      return true;
    }
  }
  return false;
}

StatusCode cTqGigETransport::SeekSession(uint32_t address, bool on) {
  TQ_TRACE("cTqGigETransport::DiscardSession");
  cTqAutoLock hold(sessions);
  if (discoverer == nullptr) return StatusState;
  return discoverer->SeekDevice(address, on);
}

StatusCode cTqGigETransport::SetBootCapture(bool on) {
  TQ_TRACE("cTqGigETransport::SetBootCapture");
  cTqAutoLock hold(sessions);
  if (discoverer == nullptr) return StatusState;
  if (on && (EnsureCleaner() != StatusOk || EnsureCapturers() != StatusOk))
    return StatusNoResources;
  return discoverer->SetCapture(on);
}

StatusCode cTqGigETransport::ForceAddress(const char* macText, uint32_t address, uint32_t mask,
                                          uint32_t gateway) {
  TQ_TRACE("cTqGigETransport::ForceAddress");
  cTqAutoLock hold(sessions);
  if (discoverer == nullptr) return StatusState;
  return discoverer->ForceAddress(macText, address, mask, gateway);
}

cTqGigEDiscoverer* cTqGigETransport::GetDiscoverer() {
  cTqAutoLock hold(sessions);
  return discoverer;
}

bool cTqGigETransport::HasCleaner() {
  cTqAutoLock hold(sessions);
  return cleaner != nullptr;
}

uint32_t cTqGigETransport::DisposedCount() {
  cTqAutoLock hold(sessions);
  return cleaner != nullptr ? cleaner->DisposedCount() : 0;
}

uint32_t cTqGigETransport::SessionEntryCount() {
  cTqAutoLock hold(sessions);
  return sessions.Count();
}

uint32_t cTqGigETransport::DeviceEntryCount() {
  cTqAutoLock hold(sessions);
  return discoverer != nullptr ? discoverer->DeviceCount() : 0;
}

StatusCode cTqGigETransport::EnsureCleaner() {
  TQ_TRACE("cTqGigETransport::EnsureCleaner");
  if (cleaner != nullptr) return StatusOk;
  if (closing) return StatusState;
  auto* made = new (std::nothrow) cTqGigECleaner();
  if (made == nullptr) return StatusNoResources;
  StatusCode r = made->status;
  if (r == StatusOk) r = made->Start();
  if (r != StatusOk) {
    delete made;
    return StatusNoResources;
  }
  cleaner = made;
  return StatusOk;
}

uEntry* cTqGigETransport::HolderOf(const cTqGigESession* session, uint32_t& id) {
  cTqSessionMap::uCursor cursor;
  for (StatusCode r = sessions.Rewind(cursor); r == StatusOk; r = sessions.Next(cursor)) {
    if (cursor.value->session == session) {
      id = *cursor.key;
      return cursor.value;
    }
  }
  return nullptr;
}

uEntry* cTqGigETransport::HolderOf(const cTqGigEUpload* upload, uint32_t& id) {
  cTqSessionMap::uCursor cursor;
  for (StatusCode r = sessions.Rewind(cursor); r == StatusOk; r = sessions.Next(cursor)) {
    if (cursor.value->upload == upload) {
      id = *cursor.key;
      return cursor.value;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The discoverer's events

void cTqGigETransport::HandleDeviceChange(uint32_t event, uint32_t id, uint32_t argument) {
  TQ_TRACE("cTqGigETransport::HandleDeviceChange");
  if (event == TqDeviceEvent::Announced) {
    HandleAnnouncement(id);
    return;
  }
  bool report = false;
  uint32_t reported = 0;
  uintptr_t value = 0;
  uDiscoveryData identity{};
  {
    cTqAutoLock hold(sessions);
    uEntry* e;
    try {
      e = &sessions[id];
    } catch (StatusCode) {
      return;  // no memory: the device is reported at its next change
    }
    switch (event) {
      case TqDeviceEvent::Found:
        // A session still in the entry is kept: its camera or loader object
        // refers to it and drops it through DiscardSession / DiscardUpload;
        // forgetting it here would leak it, controller thread and all.
        e->plugged = true;
        e->isNew = true;
        e->present = true;
        e->reachable = false;
        report = true;
        reported = TqTransportEvent::EventSessionFound;
        value = argument;
        break;
      case TqDeviceEvent::Gone:
        e->plugged = false;
        e->isNew = false;
        e->present = false;
        NotifySession(e->session, NotifyUnplugged);
        report = true;
        reported = TqTransportEvent::EventDeviceLost;
        break;
      case TqDeviceEvent::IpChanged: {
        e->plugged = true;
        e->isNew = false;
        e->present = true;
        const bool was = e->reachable;
        e->reachable = discoverer != nullptr && discoverer->IsReachable(id);
        if (e->reachable) {
          report = !was;
          reported = TqTransportEvent::EventSessionReachable;
          value = argument;
        } else {
          report = true;
          reported = TqTransportEvent::EventDeviceLost;
        }
        break;
      }
      case TqDeviceEvent::PrivilegeChanged:
        report = true;
        reported = TqTransportEvent::EventAccessChanged;
        // The argument is the device's privilege register.
        value = AccessForPrivilege(argument);
        break;
      case TqDeviceEvent::NameChanged:
        if (discoverer == nullptr || discoverer->GetDiscovery(id, identity) != StatusOk) break;
        if (e->identity == nullptr) e->identity = new (std::nothrow) uDiscoveryData;
        if (e->identity != nullptr) *e->identity = identity;
        // The observer gets its own copy: the entry may go (Unprepare) while
        // the observer still reads.
        report = true;
        reported = TqTransportEvent::EventNameChanged;
        value = reinterpret_cast<uintptr_t>(&identity);
        break;
      case TqDeviceEvent::Reachability:
        e->reachable = argument != 0;
        report = true;
        reported = TqTransportEvent::EventSessionAnswered;
        value = argument;
        break;
      default:
        break;
    }
  }
  if (report) NotifyObserver(reported, id, value);
}

void cTqGigETransport::HandleAnnouncement(uint32_t id) {
  TQ_TRACE("cTqGigETransport::HandleAnnouncement");
  // On the discoverer's thread, which must not wait for a device: the
  // capture goes to an idle capture worker. One capture per device at a
  // time, and at most MaxCapturesInFlight at once; an announcement beyond
  // that is dropped (a real loader repeats its announcement during its boot
  // window, a made-up device's entry ages out of the discoverer's map).
  {
    cTqAutoLock hold(sessions);
    const uEntry* e = sessions.Find(id);
    // A device that already has its loader session absorbs the repeats of
    // its announcement: nothing is made and nothing reported. One whose
    // control session a camera object holds is that camera's:
    // LoaderActionOpen would leave it in loader command mode behind the
    // camera's back, and no loader object could take it while the camera
    // holds it.
    if (e != nullptr && (e->upload != nullptr || e->session != nullptr)) return;
    if (discoverer == nullptr) return;
    for (const uCapture& c : captures)
      if (c.busy && c.id == id) return;
    uint32_t slot = 0;
    while (slot < MaxCapturesInFlight && (captures[slot].worker == nullptr || captures[slot].busy))
      ++slot;
    if (slot == MaxCapturesInFlight) {
      TqTrace("announcement of %u dropped: every capture worker is busy", id);
      return;
    }
    captures[slot].busy = true;
    captures[slot].id = id;
    if (captures[slot].worker->Capture(id) != StatusOk) captures[slot].busy = false;
  }
}

void cTqGigETransport::DropCapture(uint32_t slot, uint32_t id) {
  TQ_TRACE("cTqGigETransport::DropCapture");
  cTqAutoLock hold(sessions);
  if (slot < MaxCapturesInFlight && captures[slot].id == id) captures[slot].busy = false;
}

void cTqGigETransport::RunCapture(uint32_t slot, uint32_t id) {
  TQ_TRACE("cTqGigETransport::RunCapture");
  const bool kept = Capture(id);
  cTqAutoLock hold(sessions);
  if (slot < MaxCapturesInFlight && captures[slot].id == id) captures[slot].busy = false;
  // A device that could not be captured and that discovery never heard of
  // (a loader whose window passed, or one made up) leaves no trace.
  if (!kept && discoverer != nullptr) discoverer->ForgetAnnounced(id);
}

bool cTqGigETransport::Capture(uint32_t id) {
  TQ_TRACE("cTqGigETransport::Capture");
  bool known = false;
  uSocketAddress destination;
  uMacAddress deviceMac, adapterMac;
  bool announceFlag = false;
  {
    cTqAutoLock hold(sessions);
    const uEntry* e = sessions.Find(id);
    // Looked at again: a session may have come since the announcement.
    if (e != nullptr && (e->upload != nullptr || e->session != nullptr)) return false;
    known = discoverer != nullptr &&
            discoverer->GetDevice(id, destination, deviceMac, adapterMac, announceFlag) == StatusOk;
  }
  // Made without the lock: its controller's thread starts here.
  cTqGigEUpload* made =
      known ? new (std::nothrow) cTqGigEUpload(deviceMac, this, announceFlag) : nullptr;
  if (made != nullptr && made->status != StatusOk) {
    delete made;
    made = nullptr;
  }
  // Opened at once and outside the lock: the loader waits only its boot
  // window for LoaderActionOpen, and the open waits for the device's answer.
  if (made != nullptr && made->Open(0) != StatusOk) {
    TqTrace("capture of %u failed", id);
    delete made;
    made = nullptr;
  }
  // A failed capture leaves the device as it was: a present camera stays a
  // camera, watched by discovery, and its next announcement tries again.
  // Nothing is reported: no loader arrived.
  if (made == nullptr) return false;
  bool kept = false;
  bool strand = false;
  {
    cTqAutoLock hold(sessions);
    uEntry* e = nullptr;
    try {
      e = &sessions[id];
    } catch (StatusCode) {
      e = nullptr;
    }
    // Someone made a session for the device while this one opened: theirs
    // stays, this one goes. Unless that is a loader session (which keeps the
    // device in command mode), the device is sent back to its firmware:
    // otherwise it would stay in command mode, listed nowhere.
    strand = e == nullptr || e->upload == nullptr;
    if (e != nullptr && e->upload == nullptr && e->session == nullptr) {
      e->upload = made;
      e->present = true;
      e->plugged = true;
      e->isNew = true;
      e->captured = true;
      e->held = false;
      // The session keeps the device's link alive now: the discoverer must
      // neither ping it nor age it out (a loader answers no discovery).
      if (discoverer != nullptr) discoverer->SetWatch(id, false, false);
      kept = true;
      strand = false;
    }
  }
  if (!kept) {
    if (strand) made->Close();
    delete made;
    // No loader arrived: the device is a camera's, or another session's.
    return false;
  }
  NotifyObserver(TqTransportEvent::EventUploadFound, id, 0);
  return true;
}

StatusCode cTqGigETransport::EnsureCapturers() {
  TQ_TRACE("cTqGigETransport::EnsureCapturers");
  if (closing) return StatusState;
  for (uint32_t slot = 0; slot < MaxCapturesInFlight; ++slot) {
    if (captures[slot].worker != nullptr) continue;
    auto* made = new (std::nothrow) cTqGigECapturer(*this, slot);
    if (made == nullptr) return StatusNoResources;
    StatusCode r = made->status;
    if (r == StatusOk) r = made->Start();
    if (r != StatusOk) {
      delete made;
      return StatusNoResources;
    }
    captures[slot] = uCapture{made, false, 0};
  }
  return StatusOk;
}

void cTqGigETransport::StopCapturers() {
  TQ_TRACE("cTqGigETransport::StopCapturers");
  cTqGigECapturer* workers[MaxCapturesInFlight] = {};
  {
    cTqAutoLock hold(sessions);
    for (uint32_t slot = 0; slot < MaxCapturesInFlight; ++slot)
      workers[slot] = captures[slot].worker;
  }
  // Without the lock: a capture under way finishes first, and it reports
  // through the lock.
  for (cTqGigECapturer* w : workers) {
    if (w == nullptr) continue;
    w->Stop();
    w->WaitFor(0);
  }
  {
    cTqAutoLock hold(sessions);
    for (uCapture& c : captures) c = uCapture{};
  }
  for (cTqGigECapturer* w : workers) delete w;
}

// ---------------------------------------------------------------------------
// Sessions' links and events

void cTqGigETransport::HandleSessionPlugged(cTqGigESession* session) {
  TQ_TRACE("cTqGigETransport::HandleSessionPlugged");
  uint32_t id = 0;
  {
    cTqAutoLock hold(sessions);
    uEntry* e = HolderOf(session, id);
    if (e == nullptr) return;  // a temporary session, or one being discarded
    e->plugged = true;
    e->isNew = false;
    e->present = true;
  }
  NotifyObserver(TqTransportEvent::EventSessionReachable, id, 0);
}

void cTqGigETransport::HandleSessionUnplugged(cTqGigESession* session) {
  TQ_TRACE("cTqGigETransport::HandleSessionUnplugged");
  uint32_t id = 0;
  {
    cTqAutoLock hold(sessions);
    uEntry* e = HolderOf(session, id);
    if (e == nullptr) return;
    e->plugged = false;
    e->isNew = false;
    // A device that rebooted into its boot loader and was captured meanwhile
    // is present through its loader session, whatever its camera session says.
    if (e->upload == nullptr) e->present = false;
  }
  NotifyObserver(TqTransportEvent::EventDeviceLost, id, 0);
}

void cTqGigETransport::HandleSessionDeviceEvent(cTqGigESession* session, uint32_t eventId) {
  TQ_TRACE("cTqGigETransport::HandleSessionDeviceEvent");
  uEventRecord record;
  record.eventId = eventId;
  const uTransportDeviceEvents events{&record, 1};
  NotifyObserver(TqTransportEvent::EventDeviceEvent, session->GetUniqueId(),
                 reinterpret_cast<uintptr_t>(&events));
}

void cTqGigETransport::HandleSessionDeviceEvents(cTqGigESession* session,
                                                 const uEventRecord* records, uint32_t count) {
  TQ_TRACE("cTqGigETransport::HandleSessionDeviceEvents");
  const uTransportDeviceEvents events{records, count};
  NotifyObserver(TqTransportEvent::EventDeviceEvent, session->GetUniqueId(),
                 reinterpret_cast<uintptr_t>(&events));
}

void cTqGigETransport::HandleUploadPlugged(cTqGigEUpload*) {
  TQ_TRACE("cTqGigETransport::HandleUploadPlugged");
}

void cTqGigETransport::HandleUploadUnplugged(cTqGigEUpload* upload) {
  TQ_TRACE("cTqGigETransport::HandleUploadUnplugged");
  uint32_t id = 0;
  {
    cTqAutoLock hold(sessions);
    uEntry* e = HolderOf(upload, id);
    if (e == nullptr) return;
    // This runs on the session's own controller thread, which cannot
    // destroy its session: the cleaner does it. A session a loader object
    // holds stays with that object, still marked held, so that a later loss
    // cannot hand it to the cleaner under the object's feet.
    // A session a loader scan is reading through is handed over by the scan
    // when it is done with it (ReturnUpload).
    if (!e->held && !e->borrowed && EnsureCleaner() == StatusOk &&
        cleaner->Dispose(upload) == StatusOk) {
      e->upload = nullptr;
      e->captured = false;
    }
    e->plugged = false;
    e->isNew = false;
    e->present = false;
  }
  NotifyObserver(TqTransportEvent::EventDeviceLost, id, 0);
}

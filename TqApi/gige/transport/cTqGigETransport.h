// The GigE transport: owns the discoverer and (once boot-loader capture has
// been switched on) the cleaner, turns the discoverer's device events into
// entries of its session map and into transport events for the bus manager,
// makes control sessions and loader sessions, and follows their links.
#pragma once

#include <cstdint>
#include <functional>

#include "TqApi/gige/TqDiscoveryPacket.h"
#include "TqApi/gige/pTqGigEDiscovererObserver.h"
#include "TqApi/gige/pTqGigESessionObserver.h"
#include "TqApi/gige/transport/cTqGigECapturer.h"
#include "TqApi/gige/transport/pTqTransport.h"
#include "TqApi/loader/pTqGigEUploadObserver.h"

class cTqGigECleaner;
class cTqGigEDiscoverer;
class cTqGigESession;
class cTqGigEUpload;

// Lock order: the transport's lock (the session map's) before the
// discoverer's device-map lock. The transport's lock is never held while a
// session is opened or destroyed, nor while the observer is called.
class cTqGigETransport : public pTqTransport,
                         public pTqGigEDiscovererObserver,
                         public pTqGigESessionObserver,
                         public pTqGigEUploadObserver,
                         private cTqGigECapturer::pOwner {
 public:
  // Boot-loader captures under way at once, each on its own worker: a bound
  // on the threads and sessions a flood of announcements can make.
  static constexpr uint32_t MaxCapturesInFlight = 4;

  // No discoverer and no cleaner yet.
  explicit cTqGigETransport(pTqTransportObserver* observer);
  // Stops and destroys the discoverer and the cleaner, then every session
  // still in the map: camera and loader objects must have let go of theirs.
  ~cTqGigETransport() override;

  // Replaces the discoverer with a new one and starts its thread:
  // StatusNoResources when it cannot be allocated, else its construction
  // status, else Start's.
  StatusCode Prepare(bool periodic, bool subnet) override;
  // Loader sessions no loader object holds go to the cleaner (closed and
  // deleted there); the cleaner and the discoverer are stopped and deleted
  // with every socket, timer and event they made. Entries whose
  // session a camera or loader object still holds stay, not present, so that
  // DiscardSession / DiscardUpload can still drop them. Always StatusOk.
  StatusCode Unprepare() override;

  StatusCode CountAllPossibleSessions(uint32_t& count, bool reachable) override;
  StatusCode ListAllPossibleSessions(uint32_t* ids, uint32_t capacity, uint32_t& listed,
                                     uint32_t& count, bool reachable) override;
  // Present devices that hold a loader session or no session at all.
  StatusCode CountAllPossibleUploads(uint32_t& count) override;
  // `loadersOnly`: only present devices that hold a loader session.
  StatusCode ListAllPossibleUploads(uint32_t* ids, uint32_t capacity, uint32_t& listed,
                                    uint32_t& count, bool loadersOnly) override;

  bool IsUploadKnown(uint32_t id) override;
  bool IsSessionPossible(uint32_t id) override;
  bool IsSessionReachable(uint32_t id) override;
  // There is no history to consult: always false.
  bool WasSessionReachable(uint32_t id) override;

  // The session handed out is a cTqGigESession. StatusNoDevice unknown
  // device, StatusNotAvailable it holds a loader session, StatusNoContact not
  // present, StatusAlreadyActive claimed twice, StatusState before Prepare;
  // the discoverer's and the session's construction failures are passed on.
  StatusCode InstantiateSession(uint32_t id, pTqSession*& session, bool claim) override;
  // StatusNoDevice unknown, StatusState no claimed session. Destroys the
  // session.
  StatusCode DiscardSession(uint32_t id) override;

  bool HasUpload(uint32_t id) override;
  bool IsUploadPossible(uint32_t id) override;
  // The loader session handed out is a cTqGigEUpload, kept by the transport.
  // StatusNoDevice unknown, StatusNotAvailable it holds a control session,
  // StatusNoContact not present, StatusAlreadyActive already held by a loader
  // object, StatusState before Prepare.
  StatusCode InstantiateUpload(uint32_t id, pTqUpload*& upload, bool claim) override;
  // The loader session the device already has, pinned for one reader (the
  // bus manager's loader scan) until ReturnUpload: a link lost meanwhile
  // does not hand it to the cleaner under the reader. Never makes a session:
  // StatusNoDevice when the device has none, StatusAlreadyActive when a
  // loader object holds it or another reader has it.
  StatusCode BorrowUpload(uint32_t id, cTqGigEUpload*& upload);
  // Unpins it; a session that lost its link while pinned goes to the cleaner
  // now, as it would have then.
  void ReturnUpload(uint32_t id, cTqGigEUpload* upload);
  // StatusNoDevice unknown, StatusState no loader session. Destroys it
  // (Close beforehand is the loader object's business); the device must
  // answer discovery again to be present once more.
  StatusCode DiscardUpload(uint32_t id) override;

  // The device's last discovery data: StatusNoDevice when the transport does
  // not know the device, StatusState before Prepare, else the discoverer's
  // answer.
  StatusCode GetDiscoveryData(uint32_t id, uDiscoveryData& data);
  // The first device whose address (network order) is `address`.
  bool FindSessionByAddress(uint32_t address, uint32_t& id);
  // Seek the device at `address` (network order), or stop seeking.
  StatusCode SeekSession(uint32_t address, bool on);
  // Boot-loader capture on or off. The first switch-on creates and starts
  // the cleaner (StatusNoResources when that fails). StatusOk when the switch
  // was handed to the discoverer, StatusNoResources / StatusNoMore when it
  // could not be, the capture port's refusal when switching on could not
  // bind it (StatusInUse: another program holds UDP port 3956); StatusState
  // before Prepare.
  StatusCode SetBootCapture(bool on);
  // Broadcast new IP settings (network order) to the device with that MAC
  // text: StatusOk, or StatusNoResources when the message cannot be made;
  // StatusState before Prepare.
  StatusCode ForceAddress(const char* macText, uint32_t address, uint32_t mask, uint32_t gateway);

  // What the tests look at.
  cTqGigEDiscoverer* GetDiscoverer();
  bool HasCleaner();
  uint32_t DisposedCount();
  // Entries of the session map and of the discoverer's device map.
  uint32_t SessionEntryCount();
  uint32_t DeviceEntryCount();

  // pTqGigEDiscovererObserver, on the discoverer's thread.
  void HandleDeviceChange(uint32_t event, uint32_t id, uint32_t argument) override;
  // pTqGigESessionObserver: links on a session's controller thread, camera
  // events on its listener's thread.
  void HandleSessionPlugged(cTqGigESession* session) override;
  void HandleSessionUnplugged(cTqGigESession* session) override;
  void HandleSessionDeviceEvent(cTqGigESession* session, uint32_t eventId) override;
  void HandleSessionDeviceEvents(cTqGigESession* session, const uEventRecord* records,
                                 uint32_t count) override;
  // pTqGigEUploadObserver, on a loader session's controller thread.
  void HandleUploadPlugged(cTqGigEUpload* upload) override;
  void HandleUploadUnplugged(cTqGigEUpload* upload) override;

 private:
  // Boot announcement (discoverer's thread): handed to an idle capture
  // worker unless the device is already being captured or has a session.
  void HandleAnnouncement(uint32_t id);
  // cTqGigECapturer::pOwner, on a capture worker's thread.
  void RunCapture(uint32_t slot, uint32_t id) override;
  void DropCapture(uint32_t slot, uint32_t id) override;
  // A captured loader session, opened at once; whether it was kept.
  bool Capture(uint32_t id);
  // Under the transport's lock: the cleaner, made and started when missing.
  StatusCode EnsureCleaner();
  // Under the transport's lock: the capture workers, made and started.
  StatusCode EnsureCapturers();
  // Without the lock: stops the capture workers (a capture under way ends
  // first) and deletes them.
  void StopCapturers();
  // Under the transport's lock: the entry that holds the session, or null.
  cTqSessionMap::uEntry* HolderOf(const cTqGigESession* session, uint32_t& id);
  cTqSessionMap::uEntry* HolderOf(const cTqGigEUpload* upload, uint32_t& id);
  // Takes the transport's lock; counts the entries that match and copies the
  // ids of as many as fit.
  void ListMatching(uint32_t* ids, uint32_t capacity, uint32_t& listed, uint32_t& count,
                    const std::function<bool(const cTqSessionMap::uEntry&)>& match);

  cTqGigEDiscoverer* discoverer = nullptr;
  cTqGigECleaner* cleaner = nullptr;
  // The capture workers and what each is doing, under the transport's lock.
  struct uCapture {
    cTqGigECapturer* worker = nullptr;
    bool busy = false;
    uint32_t id = 0;
  };
  uCapture captures[MaxCapturesInFlight];
  // Set when destruction begins: no cleaner is made any more.
  bool closing = false;
};

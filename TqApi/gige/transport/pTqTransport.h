// The bus-independent face through which the bus manager reaches devices:
// which devices can be opened as cameras or as boot loaders, making and
// dropping their control sessions and loader sessions, and one observer that
// hears of every change of a device.
#pragma once

#include <cstdint>

#include "TqApi/gige/transport/cTqSessionMap.h"
#include "TqApi/gige/transport/pTqTransportObserver.h"
#include "TqApi/runtime/pTqBase.h"

class pTqSession;
class pTqUpload;

class pTqTransport : public pTqBase {
 public:
  // Kinds of NotifySession / NotifyUpload.
  static constexpr uint32_t NotifyPlugged = 1;
  static constexpr uint32_t NotifyUnplugged = 2;

  // `status` is the session map's construction status.
  explicit pTqTransport(pTqTransportObserver* observer);
  ~pTqTransport() override;

  virtual StatusCode Prepare(bool periodic, bool subnet) = 0;
  virtual StatusCode Unprepare() = 0;

  // Devices that can be opened as cameras: present, not held by a loader
  // session, and reachable or not as asked. The list takes the first
  // `capacity` of them in id order; `count` is how many there are in all.
  virtual StatusCode CountAllPossibleSessions(uint32_t& count, bool reachable) = 0;
  virtual StatusCode ListAllPossibleSessions(uint32_t* ids, uint32_t capacity, uint32_t& listed,
                                             uint32_t& count, bool reachable) = 0;
  // Devices that can be opened as boot loaders (StatusNotSupported here).
  virtual StatusCode CountAllPossibleUploads(uint32_t& count);
  virtual StatusCode ListAllPossibleUploads(uint32_t* ids, uint32_t capacity, uint32_t& listed,
                                            uint32_t& count, bool loadersOnly);

  virtual bool IsUploadKnown(uint32_t id) = 0;
  virtual bool IsSessionPossible(uint32_t id) = 0;
  virtual bool IsSessionReachable(uint32_t id) = 0;
  virtual bool WasSessionReachable(uint32_t id) = 0;

  // A control session for the device. With `claim` the transport keeps it
  // in its map (one claimed session per device) until DiscardSession;
  // without, the caller owns a temporary session alone and deletes it.
  virtual StatusCode InstantiateSession(uint32_t id, pTqSession*& session, bool claim) = 0;
  virtual StatusCode DiscardSession(uint32_t id) = 0;

  virtual bool HasUpload(uint32_t id);
  virtual bool IsUploadPossible(uint32_t id);
  // The device's loader session, made when it has none; the transport owns
  // it. `claim` marks it held by a loader device object (StatusNotSupported
  // here).
  virtual StatusCode InstantiateUpload(uint32_t id, pTqUpload*& upload, bool claim);
  virtual StatusCode DiscardUpload(uint32_t id);

  // Calls the observer's HandleTransportEvent.
  void NotifyObserver(uint32_t event, uint32_t id, uintptr_t argument);
  // Tells a session (or loader session) that its device is back
  // (NotifyPlugged) or gone (NotifyUnplugged); other kinds and null do
  // nothing.
  static void NotifySession(pTqSession* session, uint32_t kind);
  static void NotifyUpload(pTqUpload* upload, uint32_t kind);

 protected:
  // The transport's lock is the map's.
  cTqSessionMap sessions;
  pTqTransportObserver* const observer;
};

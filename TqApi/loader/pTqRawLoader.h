// The loader device object under the public Bldr functions: one device in its
// boot loader, reached through exactly one loader session, which it forwards
// every operation to and watches for a lost device.
#pragma once

#include <cstdint>

#include "TqApi/loader/pTqUpload.h"
#include "TqApi/loader/pTqUploadObserver.h"
#include "TqApi/runtime/cTqLocker.h"

class pTqRawLoader : public cTqLocker, public pTqUploadObserver {
 public:
  // The session is not owned (the transport deletes it) and must outlive
  // this object. The most derived class registers the object as the
  // session's observer once it is whole (Attach); construction failures are
  // in `status` (the lock's).
  pTqRawLoader(pTqUpload& session, uint32_t uniqueId);
  ~pTqRawLoader() override;

  // Every operation expects the caller to hold this object's lock for its
  // whole run (the public layer does); without it "The loader must be
  // locked!" goes to the trace log and the operation goes on.
  virtual StatusCode Open(uint32_t accessFlags);
  virtual StatusCode Close();
  virtual bool IsOpen();
  virtual pTqUpload& GetSession();
  virtual StatusCode GetInfo(void* buffer, uint32_t size);
  virtual StatusCode GetConfig(void* buffer, uint32_t size);
  virtual StatusCode SetConfig(const void* buffer, uint32_t size);
  virtual StatusCode EraseUc(uint32_t bytes);
  virtual StatusCode EraseFpga(uint32_t bytes);
  virtual StatusCode WriteUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                             int32_t* progress);
  virtual StatusCode WriteFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                               int32_t* progress);
  virtual StatusCode VerifyUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                              int32_t* progress);
  virtual StatusCode VerifyFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                int32_t* progress);
  virtual StatusCode CreateRestorePoint(uint32_t* state, uint32_t* detail);
  virtual StatusCode RestorePoint(uint32_t* state, uint32_t* detail);
  virtual StatusCode IsFlashLocked(void* buffer, uint32_t size);
  // Hooks of the class for one kind of bus around the session's open and close: a
  // failed Opening closes the session again; a failed Closing keeps it open.
  virtual StatusCode Opening(StatusCode result, uint32_t accessFlags);
  virtual StatusCode Closing();
  // The session found its device again / lost it. On the session
  // controller's thread, without this object's lock.
  virtual void Plugged();
  virtual void Unplugged();

  // Whether the device answers now.
  bool Ping();
  uint32_t GetUniqueId() const { return uniqueId; }

  // From the session: TqUploadEvent::Back calls Plugged, Lost Unplugged,
  // anything else is ignored.
  void HandleUploadEvent(uint32_t event) override;

 protected:
  // Registers with the session as its observer / takes that back. Detach
  // waits for a report in progress, so the first destructor in the chain
  // calls it before any part of the object goes.
  void Attach();
  void Detach();
  // The lock guard of every operation.
  void CheckLocked() const;

  pTqUpload& session;
  const uint32_t uniqueId;

 private:
  bool attached = false;
};

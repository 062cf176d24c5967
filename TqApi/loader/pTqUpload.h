// The abstract loader session: one connection to a device that runs its boot
// loader. It opens and closes the loader's command mode, tells its observer
// when the device is lost or back, and carries the loader operations that a
// bus-specific session implements.
#pragma once

#include <cstdint>

#include "TqApi/loader/pTqUploadObserver.h"
#include "TqApi/runtime/cTqLocker.h"
#include "TqApi/runtime/pTqBase.h"

class pTqUpload : public pTqBase {
 public:
  pTqUpload();
  ~pTqUpload() override;

  // Session life. Open's flags are 0 for every open the library makes.
  virtual StatusCode Open(uint32_t accessFlags) = 0;
  virtual StatusCode Close() = 0;
  virtual bool IsOpen() = 0;
  // Whether the device answers now (asks it).
  virtual bool IsAlive() = 0;

  // Loader operations; a session that does not offer one answers
  // StatusNotSupported.
  // Buffers are the public records (configuration 256 bytes, information
  // 192, flash lock 4) in host order. The cancel and progress cells belong to
  // the caller and are shared with its other threads without a lock: an
  // implementation reads and writes them with std::atomic_ref.
  virtual StatusCode GetConfig(void* buffer, uint32_t size);
  virtual StatusCode SetConfig(const void* buffer, uint32_t size);
  virtual StatusCode GetInfo(void* buffer, uint32_t size);
  virtual StatusCode EraseUc(uint32_t bytes);
  virtual StatusCode EraseFpga(uint32_t bytes);
  virtual StatusCode WriteUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                             int32_t* progress);
  virtual StatusCode VerifyUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                              int32_t* progress);
  virtual StatusCode WriteFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                               int32_t* progress);
  virtual StatusCode VerifyFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                int32_t* progress);
  virtual StatusCode CreateRestorePoint(uint32_t* state, uint32_t* detail);
  virtual StatusCode RestorePoint(uint32_t* state, uint32_t* detail);
  virtual StatusCode IsFlashLocked(void* buffer, uint32_t size);

  // An upload event (TqUploadEvent) for the observer.
  virtual void HandleEvent(uint32_t event) = 0;

  // The observer is called on the session controller's thread. Once
  // UnsetObserver (or SetObserver with another one) has returned, the old
  // observer is not called any more and may be destroyed.
  void SetObserver(pTqUploadObserver* observer);
  void UnsetObserver();
  void NotifyObserver(uint32_t event);

 private:
  // Held around every call into the observer, so that it can be taken away
  // while the controller's thread reports.
  cTqLocker observerLock;
  pTqUploadObserver* observer = nullptr;
};

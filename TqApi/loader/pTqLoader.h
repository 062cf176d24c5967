// A loader device object that keeps track of whether its device is plugged
// (answers) and offers the combined erase of both flash areas.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/loader/pTqRawLoader.h"

class pTqLoader : public pTqRawLoader {
 public:
  pTqLoader(pTqUpload& session, uint32_t uniqueId);
  ~pTqLoader() override;

  // Flash work on a device the session has lost ends at once with
  // StatusNoContact,
  // without waiting for the controller's retries.
  StatusCode WriteUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                     int32_t* progress) override;
  StatusCode WriteFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                       int32_t* progress) override;
  StatusCode VerifyUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                      int32_t* progress) override;
  StatusCode VerifyFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                        int32_t* progress) override;
  void Plugged() override;
  void Unplugged() override;

  // EraseUc(ucBytes) and, when that succeeded, EraseFpga(fpgaBytes);
  // StatusNoContact at once when the device is not plugged.
  virtual StatusCode Erase(uint32_t ucBytes, uint32_t fpgaBytes);

  bool IsPlugged() const { return plugged.load(std::memory_order_acquire) != 0; }

 private:
  // Written by the session controller's thread without the object's lock;
  // a transfer in progress notices a loss only by its next request failing.
  std::atomic<uint8_t> plugged{1};
};

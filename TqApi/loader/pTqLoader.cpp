// pTqLoader: the plugged state kept from the session's reports, and the
// combined erase.
#include "TqApi/loader/pTqLoader.h"

#include "TqApi/api/cTqTraceScope.h"

// A new loader counts as plugged, because the field starts at 1, and stays so until the session
// reports the device lost.
pTqLoader::pTqLoader(pTqUpload& session, uint32_t uniqueId) : pTqRawLoader(session, uniqueId) {
  TQ_TRACE("pTqLoader::pTqLoader");
}

// Detaching here stops the session's reports before the plugged field goes; the base destructor's
// Detach then finds nothing attached and does nothing.
pTqLoader::~pTqLoader() {
  TQ_TRACE("pTqLoader::~pTqLoader");
  Detach();
}

StatusCode pTqLoader::WriteUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                              int32_t* progress) {
  TQ_TRACE("pTqLoader::WriteUc");
  // The lock check runs only on this path; when plugged, the base method makes it, so each call
  // checks once.
  if (!IsPlugged()) {
    CheckLocked();
    return StatusNoContact;
  }
  return pTqRawLoader::WriteUc(data, size, cancel, progress);
}

StatusCode pTqLoader::WriteFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                int32_t* progress) {
  TQ_TRACE("pTqLoader::WriteFpga");
  if (!IsPlugged()) {
    CheckLocked();
    return StatusNoContact;
  }
  return pTqRawLoader::WriteFpga(data, size, cancel, progress);
}

StatusCode pTqLoader::VerifyUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                               int32_t* progress) {
  TQ_TRACE("pTqLoader::VerifyUc");
  if (!IsPlugged()) {
    CheckLocked();
    return StatusNoContact;
  }
  return pTqRawLoader::VerifyUc(data, size, cancel, progress);
}

StatusCode pTqLoader::VerifyFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                                 int32_t* progress) {
  TQ_TRACE("pTqLoader::VerifyFpga");
  if (!IsPlugged()) {
    CheckLocked();
    return StatusNoContact;
  }
  return pTqRawLoader::VerifyFpga(data, size, cancel, progress);
}

void pTqLoader::Plugged() {
  TQ_TRACE("pTqLoader::Plugged");
  // The release store pairs with the acquire load in IsPlugged, so a caller's thread sees the
  // change without the object's lock.
  plugged.store(1, std::memory_order_release);
}

void pTqLoader::Unplugged() {
  TQ_TRACE("pTqLoader::Unplugged");
  plugged.store(0, std::memory_order_release);
}

StatusCode pTqLoader::Erase(uint32_t ucBytes, uint32_t fpgaBytes) {
  TQ_TRACE("pTqLoader::Erase");
  CheckLocked();
  if (!IsPlugged()) return StatusNoContact;
  // When EraseUc fails its code is returned and the FPGA area is left as it was; the plugged state
  // is not read again between the two erases.
  const StatusCode r = EraseUc(ucBytes);
  if (r != StatusOk) return r;
  return EraseFpga(fpgaBytes);
}

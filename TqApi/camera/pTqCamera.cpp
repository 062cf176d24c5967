// pTqCamera: the plugged state and the attribute defaults.
#include "TqApi/camera/pTqCamera.h"

#include "TqApi/api/cTqTraceScope.h"

pTqCamera::pTqCamera(pTqSession* session, uint32_t uniqueId) : pTqRawCamera(session, uniqueId) {
  // Apart from tracing, construction is all in pTqRawCamera; plugged starts true and refresh
  // starts false.
  TQ_TRACE("pTqCamera::pTqCamera");
}

pTqCamera::~pTqCamera() {
  TQ_TRACE("pTqCamera::~pTqCamera");
}

StatusCode pTqCamera::Plugged() {
  TQ_TRACE("pTqCamera::Plugged");
  // The release store pairs with the acquire load in IsPlugged on other threads.
  plugged.store(true, std::memory_order_release);
  // The refresh flag makes the next TakeRefresh return true once, so attribute values are read
  // again after the camera comes back.
  refresh.store(true);
  return StatusOk;
}

StatusCode pTqCamera::Unplugged() {
  TQ_TRACE("pTqCamera::Unplugged");
  // Unplugged leaves refresh alone: the values are read again only after a Plugged, a Reseted or
  // an event.
  plugged.store(false, std::memory_order_release);
  return StatusOk;
}

StatusCode pTqCamera::Reseted() {
  TQ_TRACE("pTqCamera::Reseted");
  // CheckLocked only reports a missing lock; the flag is set all the same.
  CheckLocked();
  refresh.store(true);
  return StatusOk;
}

StatusCode pTqCamera::Notified(uint32_t event) {
  TQ_TRACE("pTqCamera::Notified");
  (void)event;
  // An event usually tells of a state the camera changed by itself.
  events.fetch_add(1, std::memory_order_relaxed);
  refresh.store(true);
  return StatusOk;
}

StatusCode pTqCamera::Spare19(uint32_t value) {
  (void)value;
  return StatusNotSupported;
}

StatusCode pTqCamera::Spare20() {
  return StatusNotSupported;
}

StatusCode pTqCamera::AttrsCount(uint32_t& count) {
  // With no feature description there are no attributes: a count of zero and a null list are a
  // success, not an error.
  count = 0;
  return StatusOk;
}

StatusCode pTqCamera::AttrsList(const char* const*& list, uint32_t& count) {
  list = nullptr;
  count = 0;
  return StatusOk;
}

StatusCode pTqCamera::AttrExists(const char* name) {
  (void)name;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetType(const char* name, uint32_t& type) {
  (void)name;
  (void)type;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetType(uint32_t index, const char*& name, uint32_t& type) {
  (void)index;
  (void)name;
  (void)type;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetPath(const char* name, const char*& path) {
  (void)name;
  (void)path;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetFlags(const char* name, uint32_t& flags) {
  (void)name;
  (void)flags;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetInfo(const char* name, tTqAttrInfo& info) {
  (void)name;
  (void)info;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetSize(const char* name, uint32_t& size) {
  (void)name;
  (void)size;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetImpact(const char* name, const char*& impact) {
  (void)name;
  (void)impact;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetRange(const char* name, char* buffer, uint32_t bufferSize,
                                   uint32_t* size) {
  (void)name;
  (void)buffer;
  (void)bufferSize;
  (void)size;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetRange(const char* name, uint32_t& min, uint32_t& max) {
  (void)name;
  (void)min;
  (void)max;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetRange(const char* name, float& min, float& max) {
  (void)name;
  (void)min;
  (void)max;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetRange(const char* name, int64_t& min, int64_t& max) {
  (void)name;
  (void)min;
  (void)max;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrSetValue(const char* name, uint32_t type, const char* text) {
  (void)name;
  (void)type;
  (void)text;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrSetValue(const char* name, uint32_t value) {
  (void)name;
  (void)value;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrSetValue(const char* name, float value) {
  (void)name;
  (void)value;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrSetValue(const char* name, int64_t value) {
  (void)name;
  (void)value;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrSetValue(const char* name, bool value) {
  (void)name;
  (void)value;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetValue(const char* name, uint32_t type, char* buffer,
                                   uint32_t bufferSize, uint32_t* size) {
  (void)name;
  (void)type;
  (void)buffer;
  (void)bufferSize;
  (void)size;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetValue(const char* name, uint32_t& value) {
  (void)name;
  (void)value;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetValue(const char* name, float& value) {
  (void)name;
  (void)value;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetValue(const char* name, int64_t& value) {
  (void)name;
  (void)value;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrGetValue(const char* name, bool& value) {
  (void)name;
  (void)value;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrInvoke(const char* name) {
  (void)name;
  return StatusNoDevice;
}

StatusCode pTqCamera::AttrIsFaulty(const char* name) {
  (void)name;
  return StatusNoDevice;
}

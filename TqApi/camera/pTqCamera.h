// A camera with attributes and a plugged state. The attribute operations
// here are the defaults of a camera without a feature description.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/Genicam/inc/TqGcAttr.h"
#include "TqApi/camera/pTqRawCamera.h"

class pTqCamera : public pTqRawCamera {
 public:
  pTqCamera(pTqSession* session, uint32_t uniqueId);
  ~pTqCamera() override;

  // 15 to 18. Plugged and Unplugged come on the session's threads: they only
  // set flags; the attributes are refreshed by the next attribute operation.
  StatusCode Plugged() override;
  StatusCode Unplugged() override;
  StatusCode Reseted() override;
  StatusCode Notified(uint32_t event) override;
  virtual StatusCode Spare19(uint32_t value);
  virtual StatusCode Spare20();

  // 21 to 48: the attribute operations. Texts and lists handed out stay
  // valid until the attributes are dropped (Close). Text values are copied
  // into the caller's buffer with their end; `size` receives the bytes the
  // text needs, also when the buffer is too small (then StatusArgument).
  virtual StatusCode AttrsCount(uint32_t& count);
  virtual StatusCode AttrsList(const char* const*& list, uint32_t& count);
  virtual StatusCode AttrExists(const char* name);
  virtual StatusCode AttrGetType(const char* name, uint32_t& type);
  virtual StatusCode AttrGetType(uint32_t index, const char*& name, uint32_t& type);
  virtual StatusCode AttrGetPath(const char* name, const char*& path);
  virtual StatusCode AttrGetFlags(const char* name, uint32_t& flags);
  virtual StatusCode AttrGetInfo(const char* name, tTqAttrInfo& info);
  virtual StatusCode AttrGetSize(const char* name, uint32_t& size);
  virtual StatusCode AttrGetImpact(const char* name, const char*& impact);
  // The four range forms: enumeration entries (comma-separated), unsigned
  // 32-bit, float, 64-bit.
  virtual StatusCode AttrGetRange(const char* name, char* buffer, uint32_t bufferSize,
                                  uint32_t* size);
  virtual StatusCode AttrGetRange(const char* name, uint32_t& min, uint32_t& max);
  virtual StatusCode AttrGetRange(const char* name, float& min, float& max);
  virtual StatusCode AttrGetRange(const char* name, int64_t& min, int64_t& max);
  // The six value forms: string and enumeration (by `type`, TqAttrString or
  // TqAttrEnum), unsigned 32-bit, float, 64-bit, boolean.
  virtual StatusCode AttrSetValue(const char* name, uint32_t type, const char* text);
  virtual StatusCode AttrSetValue(const char* name, uint32_t value);
  virtual StatusCode AttrSetValue(const char* name, float value);
  virtual StatusCode AttrSetValue(const char* name, int64_t value);
  virtual StatusCode AttrSetValue(const char* name, bool value);
  virtual StatusCode AttrGetValue(const char* name, uint32_t type, char* buffer,
                                  uint32_t bufferSize, uint32_t* size);
  virtual StatusCode AttrGetValue(const char* name, uint32_t& value);
  virtual StatusCode AttrGetValue(const char* name, float& value);
  virtual StatusCode AttrGetValue(const char* name, int64_t& value);
  virtual StatusCode AttrGetValue(const char* name, bool& value);
  virtual StatusCode AttrInvoke(const char* name);
  virtual StatusCode AttrIsFaulty(const char* name);

  bool IsPlugged() const { return plugged.load(std::memory_order_acquire); }
  uint32_t GetEventCount() const { return events.load(std::memory_order_relaxed); }

 protected:
  // True once after Plugged, Reseted or a camera event: cached attribute
  // values must be read again.
  bool TakeRefresh() { return refresh.exchange(false); }

 private:
  std::atomic<bool> plugged{true};
  std::atomic<bool> refresh{false};
  std::atomic<uint32_t> events{0};
};

// Interface of whoever watches a loader session: the loader device object,
// which keeps its plugged state from these reports.
#pragma once

#include <cstdint>

// The events a loader session reports.
namespace TqUploadEvent {
constexpr uint32_t Lost = 0;  // the device stopped answering
constexpr uint32_t Back = 1;  // the device answers again
}  // namespace TqUploadEvent

class pTqUploadObserver {
 public:
  virtual ~pTqUploadObserver() = default;
  // Runs on the session controller's thread: it must not wait for that
  // session (no request, no Close). Values other than Lost and Back are
  // ignored.
  virtual void HandleUploadEvent(uint32_t event) = 0;
};

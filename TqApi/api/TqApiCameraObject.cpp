// The public functions on an open camera: attributes, capture, registers,
// memory, raw commands and camera events; and the colour utility.
#include <cstring>

#include "TqApi/Genicam/inc/TqGcAttr.h"
#include "TqApi/api/TqApi.h"
#include "TqApi/api/cTqLibrary.h"
#include "TqApi/api/cTqTraceScope.h"
#include "TqApi/gige/cTqGigESession.h"

namespace {

// Every function here reaches the library's single instance through this accessor, so the camera
// manager, the readiness state and the camera lookup all come from one shared object.
cTqLibrary& Library() {
  return cTqLibrary::Instance();
}

// The common steps of a by-handle camera function, its status turned into
// the public result by TqResultFromStatus.
template <class tOperation>
tTqResult OnCamera(tTqHandle handle, tOperation&& operation) {
  // The call guard lives until the camera operation returns. When it tests false, the function
  // answers TqErrState and never looks up the handle.
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  // Library().OnCamera resolves the handle and runs the lambda on the camera. Its StatusCode is
  // then mapped to the public result, so every wrapper built on OnCamera reports errors the same
  // way.
  return TqResultFromStatus(Library().OnCamera(handle, operation));
}

// A change to a camera's event callbacks: the camera is referenced so it
// cannot be closed meanwhile, and must still be plugged. The camera's lock and
// the manager's are taken one after the other: a close holds the manager's
// lock while it locks the camera, so nesting them here the other way round
// could deadlock.
template <class tChange>
tTqResult OnCameraCallbacks(tTqHandle handle, tChange&& change) {
  // The reference acquired here is released at the end whatever happens after it succeeds,
  // including when the camera turns out to be unplugged.
  pTqCamera* camera = nullptr;
  StatusCode status = Library().ReferenceCamera(handle, camera);
  if (status != StatusOk) return TqResultFromStatus(status);
  // Callbacks are kept by the manager under the camera's unique id, not its handle, so the id is
  // read while the camera lock is held and then used under the manager lock.
  uint32_t uniqueId = 0;
  {
    cTqAutoLock lock(*camera);
    uniqueId = camera->GetUniqueId();
    // An unplugged camera skips the change and reports StatusNoContact, but the function still
    // falls through to Unreference.
    if (!camera->IsPlugged()) status = StatusNoContact;
  }
  if (status == StatusOk) {
    cTqCameraManager& manager = Library().Manager();
    cTqAutoLock lock(manager);
    status = change(manager, uniqueId);
  }
  Library().Unreference(handle);
  return TqResultFromStatus(status);
}

// A getter with one or two out cells: a missing cell is an argument error once
// the library is ready.
template <typename tValue>
tTqResult GetValue(tTqHandle handle, const char* name, tValue* value) {
  // A null out pointer is checked before any call guard is taken. An uninitialised library
  // therefore reports TqErrState even for a bad argument, and a ready one reports TqErrArgument.
  if (value == nullptr) return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.AttrGetValue(name, *value); });
}

template <typename tValue>
tTqResult GetRange(tTqHandle handle, const char* name, tValue* minimum, tValue* maximum) {
  // Both bounds are required; passing only one of them is treated the same as passing neither.
  if (minimum == nullptr || maximum == nullptr)
    return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle,
                  [&](pTqCamera& camera) { return camera.AttrGetRange(name, *minimum, *maximum); });
}

// These asserts let attribute types and flags be copied between the public and internal enums with
// no translation, as TqAttrInfo does field by field.
static_assert(TQ_ATTR_STRING == TqAttrString && TQ_ATTR_ENUM == TqAttrEnum &&
                  TQ_ATTR_BOOLEAN == TqAttrBoolean && TQ_ATTR_INT64 == TqAttrInt64,
              "public attribute types are the camera's");
static_assert(TQ_ATTR_FLAG_READ == TqAttrFlagRead && TQ_ATTR_FLAG_WRITE == TqAttrFlagWrite,
              "public attribute flags are the camera's");

}  // namespace

extern "C" {

tTqResult TqAttrsList(tTqHandle handle, const char* const** list, uint32_t* count) {
  TQ_TRACE("TqAttrsList");
  // Both out pointers are optional, and each one is written only when listing succeeds. With both
  // null, the call only checks that the camera can list its attributes.
  return OnCamera(handle, [&](pTqCamera& camera) {
    const char* const* names = nullptr;
    uint32_t n = 0;
    const StatusCode status = camera.AttrsList(names, n);
    if (status == StatusOk) {
      if (list != nullptr) *list = names;
      if (count != nullptr) *count = n;
    }
    return status;
  });
}

tTqResult TqAttrExists(tTqHandle handle, const char* name) {
  TQ_TRACE("TqAttrExists");
  const cTqLibrary::uCall call;
  if (!call) return TqErrState;
  // Only "exists" and "does not" are answered here: a handle refusal passes,
  // every other failure reads as TqErrNoDevice (no TqResultFromStatus).
  const StatusCode status =
      Library().OnCamera(handle, [&](pTqCamera& camera) { return camera.AttrExists(name); });
  // These two statuses are returned unconverted. Every other failure, whether an unknown name or a
  // camera error, collapses into TqErrNoDevice.
  if (status == StatusHandle || status == StatusWrongKind) return status;
  return status == StatusOk ? TqOk : TqErrNoDevice;
}

tTqResult TqAttrInfo(tTqHandle handle, const char* name, tTqAttributeInfo* info) {
  TQ_TRACE("TqAttrInfo");
  // The inner record is value-initialised, and the public record is filled only on success, so a
  // failed lookup leaves the caller's info untouched.
  if (info == nullptr) return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle, [&](pTqCamera& camera) {
    tTqAttrInfo inner{};
    const StatusCode status = camera.AttrGetInfo(name, inner);
    if (status == StatusOk) {
      info->type = inner.type;
      info->flags = inner.flags;
      info->visibility = inner.visibility;
      info->path = inner.path;
      info->impact = inner.impact;
    }
    return status;
  });
}

tTqResult TqAttrAvailable(tTqHandle handle, const char* name) {
  TQ_TRACE("TqAttrAvailable");
  return OnCamera(handle, [&](pTqCamera& camera) {
    uint32_t flags = 0;
    const StatusCode status = camera.AttrGetFlags(name, flags);
    if (status != StatusOk) return status;
    // An attribute counts as available if it is readable or writable. For example, flags holding
    // only a visibility bit and neither access bit give StatusNotAvailable.
    return (flags & (TqAttrFlagRead | TqAttrFlagWrite)) != 0 ? StatusOk : StatusNotAvailable;
  });
}

// The buffer, its size and the size out pointer pass straight through with no null checks here;
// the camera's AttrGetRange handles them.
tTqResult TqAttrRangeEnum(tTqHandle handle, const char* name, char* buffer, uint32_t bufferSize,
                          uint32_t* size) {
  TQ_TRACE("TqAttrRangeEnum");
  return OnCamera(handle, [&](pTqCamera& camera) {
    return camera.AttrGetRange(name, buffer, bufferSize, size);
  });
}

tTqResult TqAttrRangeUint32(tTqHandle handle, const char* name, uint32_t* minimum,
                            uint32_t* maximum) {
  TQ_TRACE("TqAttrRangeUint32");
  return GetRange(handle, name, minimum, maximum);
}

tTqResult TqAttrRangeFloat32(tTqHandle handle, const char* name, float* minimum, float* maximum) {
  TQ_TRACE("TqAttrRangeFloat32");
  return GetRange(handle, name, minimum, maximum);
}

tTqResult TqAttrRangeInt64(tTqHandle handle, const char* name, int64_t* minimum, int64_t* maximum) {
  TQ_TRACE("TqAttrRangeInt64");
  return GetRange(handle, name, minimum, maximum);
}

// The command attribute is executed by name; no value is read or returned.
tTqResult TqCommandRun(tTqHandle handle, const char* name) {
  TQ_TRACE("TqCommandRun");
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.AttrInvoke(name); });
}

// String and enum getters share one camera call and differ only by the type tag, which lets the
// camera reject a name whose type does not match.
tTqResult TqAttrStringGet(tTqHandle handle, const char* name, char* buffer, uint32_t bufferSize,
                          uint32_t* size) {
  TQ_TRACE("TqAttrStringGet");
  return OnCamera(handle, [&](pTqCamera& camera) {
    return camera.AttrGetValue(name, TqAttrString, buffer, bufferSize, size);
  });
}

tTqResult TqAttrEnumGet(tTqHandle handle, const char* name, char* buffer, uint32_t bufferSize,
                        uint32_t* size) {
  TQ_TRACE("TqAttrEnumGet");
  return OnCamera(handle, [&](pTqCamera& camera) {
    return camera.AttrGetValue(name, TqAttrEnum, buffer, bufferSize, size);
  });
}

tTqResult TqAttrStringSet(tTqHandle handle, const char* name, const char* text) {
  TQ_TRACE("TqAttrStringSet");
  return OnCamera(handle,
                  [&](pTqCamera& camera) { return camera.AttrSetValue(name, TqAttrString, text); });
}

tTqResult TqAttrEnumSet(tTqHandle handle, const char* name, const char* text) {
  TQ_TRACE("TqAttrEnumSet");
  return OnCamera(handle,
                  [&](pTqCamera& camera) { return camera.AttrSetValue(name, TqAttrEnum, text); });
}

tTqResult TqAttrUint32Get(tTqHandle handle, const char* name, uint32_t* value) {
  TQ_TRACE("TqAttrUint32Get");
  return GetValue(handle, name, value);
}

tTqResult TqAttrFloat32Get(tTqHandle handle, const char* name, float* value) {
  TQ_TRACE("TqAttrFloat32Get");
  return GetValue(handle, name, value);
}

tTqResult TqAttrInt64Get(tTqHandle handle, const char* name, int64_t* value) {
  TQ_TRACE("TqAttrInt64Get");
  return GetValue(handle, name, value);
}

tTqResult TqAttrBooleanGet(tTqHandle handle, const char* name, uint32_t* value) {
  TQ_TRACE("TqAttrBooleanGet");
  if (value == nullptr) return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle, [&](pTqCamera& camera) {
    bool on = false;
    const StatusCode status = camera.AttrGetValue(name, on);
    // The camera's bool is turned into 0 or 1, and the caller's cell is written only on success.
    if (status == StatusOk) *value = on ? 1 : 0;
    return status;
  });
}

tTqResult TqAttrUint32Set(tTqHandle handle, const char* name, uint32_t value) {
  TQ_TRACE("TqAttrUint32Set");
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.AttrSetValue(name, value); });
}

tTqResult TqAttrFloat32Set(tTqHandle handle, const char* name, float value) {
  TQ_TRACE("TqAttrFloat32Set");
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.AttrSetValue(name, value); });
}

tTqResult TqAttrInt64Set(tTqHandle handle, const char* name, int64_t value) {
  TQ_TRACE("TqAttrInt64Set");
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.AttrSetValue(name, value); });
}

tTqResult TqAttrBooleanSet(tTqHandle handle, const char* name, uint32_t value) {
  TQ_TRACE("TqAttrBooleanSet");
  // Any nonzero value means true, so 2 or 0xFFFFFFFF switch the attribute on just as 1 does.
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.AttrSetValue(name, value != 0); });
}

tTqResult TqAttrIsOn(tTqHandle handle, const char* name) {
  TQ_TRACE("TqAttrIsOn");
  // The result itself carries the value: TqOk when the boolean is true, and the mapping of
  // StatusNotAvailable when it is false. A failure to read the attribute is reported as that
  // failure instead.
  return OnCamera(handle, [&](pTqCamera& camera) {
    bool on = false;
    const StatusCode status = camera.AttrGetValue(name, on);
    if (status != StatusOk) return status;
    return on ? StatusOk : StatusNotAvailable;
  });
}

tTqResult TqCaptureStart(tTqHandle handle) {
  TQ_TRACE("TqCaptureStart");
  // Capture is always started in the CaptureStream mode; this entry point offers no other mode.
  return OnCamera(
      handle, [&](pTqCamera& camera) { return camera.CaptureStart(pTqRawCamera::CaptureStream); });
}

tTqResult TqCaptureEnd(tTqHandle handle) {
  TQ_TRACE("TqCaptureEnd");
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.CaptureEnd(); });
}

tTqResult TqCaptureQueueClear(tTqHandle handle) {
  TQ_TRACE("TqCaptureQueueClear");
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.DequeueFrames(); });
}

tTqResult TqCaptureQuery(tTqHandle handle, uint32_t* capturing) {
  TQ_TRACE("TqCaptureQuery");
  if (capturing == nullptr) return Library().IsReady() ? TqErrArgument : TqErrState;
  // The camera writes the capture state straight into the caller's cell.
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.CaptureQuery(*capturing); });
}

tTqResult TqCaptureAdjustPacketSize(tTqHandle handle, uint32_t maximumSize) {
  TQ_TRACE("TqCaptureAdjustPacketSize");
  // The caller's maximum size is handed to the camera's Spare9 unchanged; no range is checked at
  // this level.
  return OnCamera(handle, [&](pTqCamera& camera) { return camera.Spare9(maximumSize); });
}

tTqResult TqCaptureQueueFrame(tTqHandle handle, tTqFrame* frame, tTqFrameDoneCallback done) {
  TQ_TRACE("TqCaptureQueueFrame");
  // Only the frame pointer is checked here; a null done callback is passed on to EnqueueFrame.
  if (frame == nullptr) return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle, [&](pTqCamera& camera) {
    return camera.EnqueueFrame(frame, reinterpret_cast<TqFrameDoneCallback>(done));
  });
}

tTqResult TqCaptureWaitForFrameDone(tTqHandle handle, tTqFrame* frame, uint32_t timeout) {
  TQ_TRACE("TqCaptureWaitForFrameDone");
  // Neither the frame pointer nor the timeout is checked here; both go straight to the camera's
  // wait.
  return OnCamera(handle,
                  [&](pTqCamera& camera) { return camera.WaitForFrameDone(frame, timeout); });
}

tTqResult TqCameraEventCallbackRegister(tTqHandle handle, tTqCameraEventCallback callback,
                                        void* context) {
  TQ_TRACE("TqCameraEventCallbackRegister");
  const cTqLibrary::uCall call;
  // The guard is tested before the callback, so an uninitialised library reports TqErrState even
  // when the callback is null.
  if (!call) return TqErrState;
  if (callback == nullptr) return TqErrArgument;
  return OnCameraCallbacks(handle, [&](cTqCameraManager& manager, uint32_t uniqueId) {
    return manager.RegisterCallback(uniqueId, handle, callback, context);
  });
}

tTqResult TqCameraEventCallbackUnRegister(tTqHandle handle, tTqCameraEventCallback callback,
                                          void* context) {
  TQ_TRACE("TqCameraEventCallbackUnRegister");
  (void)context;
  // The unique id is copied out of the lambda so it can still be used after the call guard's scope
  // has closed.
  uint32_t camera = 0;
  tTqResult result;
  {
    // The guard is scoped to the unregister step alone, so it is released before the wait below
    // begins.
    const cTqLibrary::uCall call;
    if (!call) return TqErrState;
    result = OnCameraCallbacks(handle, [&](cTqCameraManager& manager, uint32_t uniqueId) {
      camera = uniqueId;
      return manager.UnregisterCallback(uniqueId, callback);
    });
  }
  // With no lock, no reference and no call in progress held: the callback's
  // call may be waiting for the manager lock, closing this very handle, or
  // un-initialising.
  if (result == TqOk) Library().Manager().WaitForCallEnd(camera, callback);
  return result;
}

tTqResult TqRegisterRead(tTqHandle handle, uint32_t count, const uint32_t* addresses,
                         uint32_t* values, uint32_t* completed) {
  TQ_TRACE("TqRegisterRead");
  // A count of zero permits null arrays, so an empty request still goes through the handle and
  // camera checks.
  if (count != 0 && (addresses == nullptr || values == nullptr))
    return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle, [&](pTqCamera& camera) {
    uint32_t done = 0;
    const StatusCode status = camera.RegistersRead(count, addresses, values, done);
    // The completed count is written even when the status is a failure. It tells the caller how
    // many entries were done before the failure; for example, 2 means the first two addresses were
    // handled.
    if (completed != nullptr) *completed = done;
    return status;
  });
}

tTqResult TqRegisterWrite(tTqHandle handle, uint32_t count, const uint32_t* addresses,
                          const uint32_t* values, uint32_t* completed) {
  TQ_TRACE("TqRegisterWrite");
  if (count != 0 && (addresses == nullptr || values == nullptr))
    return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle, [&](pTqCamera& camera) {
    uint32_t done = 0;
    const StatusCode status = camera.RegistersWrite(count, addresses, values, done);
    if (completed != nullptr) *completed = done;
    return status;
  });
}

tTqResult TqMemoryRead(tTqHandle handle, void* buffer, uint32_t address, uint32_t size) {
  TQ_TRACE("TqMemoryRead");
  // A zero size permits a null buffer; only a non-empty transfer needs memory behind it.
  if (buffer == nullptr && size != 0) return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle,
                  [&](pTqCamera& camera) { return camera.MemoryRead(address, buffer, size); });
}

tTqResult TqMemoryWrite(tTqHandle handle, const void* buffer, uint32_t address, uint32_t size,
                        uint32_t* written) {
  TQ_TRACE("TqMemoryWrite");
  if (buffer == nullptr && size != 0) return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle, [&](pTqCamera& camera) {
    return camera.MemoryWrite(address, buffer, size, written);
  });
}

tTqResult TqGvcpCommand(tTqHandle handle, tTqGvcpCommand* command, void* answer,
                        uint32_t answerSize) {
  TQ_TRACE("TqGvcpCommand");
  if (command == nullptr) return Library().IsReady() ? TqErrArgument : TqErrState;
  return OnCamera(handle, [&](pTqCamera& camera) -> StatusCode {
    // Raw commands need a GigE session. Any other kind of session yields StatusWrongKind without
    // sending anything.
    auto* session = dynamic_cast<cTqGigESession*>(camera.GetSession());
    if (session == nullptr) return StatusWrongKind;
    // The flags are narrowed to 8 bits, and the protocol status and answer length are written back
    // into the caller's command record.
    return session->SendCustom(command->command, command->acknowledge, uint8_t(command->flags),
                               command->payload, command->payloadSize, answer, answerSize,
                               &command->protocolStatus, &command->answerLength);
  });
}

void TqUtilityColorInterpolate(const tTqFrame* frame, void* red, void* green, void* blue,
                               uint32_t pixelPadding, uint32_t linePadding) {
  // At least one full 2x2 cell is needed, because each pixel takes its samples from a whole cell.
  if (frame == nullptr || frame->imageBuffer == nullptr || frame->width < 2 || frame->height < 2)
    return;
  const uint32_t width = frame->width;
  const uint32_t height = frame->height;
  // The input is read as one byte per pixel, so width*height bytes must fit in the buffer. The
  // product is computed in 64 bits so that large dimensions cannot wrap around the check.
  if (uint64_t(width) * height > frame->imageBufferSize) return;
  const auto* in = static_cast<const uint8_t*>(frame->imageBuffer);
  // Position of red in the 2x2 cell for RGGB, GBRG, GRBG, BGGR; blue is
  // diagonally across, green on the other diagonal.
  static const uint8_t redX[4] = {0, 0, 1, 1};
  static const uint8_t redY[4] = {0, 1, 0, 1};
  // Masking keeps the index inside the four-entry tables, whatever bayerPattern holds.
  const uint32_t pattern = frame->bayerPattern & 3;
  // Padding is counted in output bytes. For example, pixelPadding 2 gives a step of 3, and with
  // width 4 and linePadding 1 each output row spans 4*3+1 = 13 bytes.
  const uint32_t step = 1 + pixelPadding;
  uint8_t* planes[3] = {static_cast<uint8_t*>(red), static_cast<uint8_t*>(green),
                        static_cast<uint8_t*>(blue)};
  for (uint32_t y = 0; y < height; ++y) {
    const uint32_t cellY = y & ~1u;
    // A trailing odd row borrows the cell above it. With height 5 and y = 4, cellY is 4, 4+1 < 5
    // fails, and cy becomes 2. Because height is at least 2, cellY is never below 2 when the
    // subtraction happens.
    const uint32_t cy = cellY + 1 < height ? cellY : cellY - 2 * (cellY + 1 >= height);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t cellX = x & ~1u;
      // Columns follow the same rule: with width 3 and x = 2, cx becomes 0, so the last column
      // copies the first cell.
      const uint32_t cx = cellX + 1 < width ? cellX : cellX - 2 * (cellX + 1 >= width);
      const uint32_t rx = cx + redX[pattern];
      const uint32_t ry = cy + redY[pattern];
      const uint32_t bx = cx + 1 - redX[pattern];
      const uint32_t by = cy + 1 - redY[pattern];
      // Every pixel in a cell gets that cell's single red, green and blue samples. Green is taken
      // at the blue column on the red row, which is the other diagonal.
      const uint8_t value[3] = {in[ry * width + rx], in[ry * width + bx], in[by * width + bx]};
      // For example, with a row span of 13 and a step of 3, pixel (1,1) lands at 13 + 3 = 16.
      const size_t at = size_t(y) * (size_t(width) * step + linePadding) + size_t(x) * step;
      for (int c = 0; c < 3; ++c) {
        // A null plane is skipped, so the caller can ask for any subset of the three colours.
        if (planes[c] != nullptr) planes[c][at] = value[c];
      }
    }
  }
}

}  // extern "C"

// The GigE loader session: a private command controller aimed at one device
// in its boot loader. Opens and closes the loader's command mode, keeps the
// link alive with state queries, notices a lost device, and offers the
// register access and the action/status request primitives on which every
// loader operation is built.
#pragma once

#include <atomic>
#include <cstdint>

#include "TqApi/gige/cTqGigEController.h"
#include "TqApi/gige/pTqGigEPnPObserver.h"
#include "TqApi/gige/uMacAddress.h"
#include "TqApi/gige/uSocketAddress.h"
#include "TqApi/loader/pTqGigEUploadObserver.h"
#include "TqApi/loader/pTqUpload.h"
#include "TqApi/runtime/cTqEvent.h"
#include "TqApi/runtime/cTqLocker.h"

class cTqGigEUpload : public pTqUpload, public pTqGigEPnPObserver {
 public:
  // What Open sets once the loader is in command mode: with 200 ms per try
  // this gives a state query every 200 ms.
  static constexpr uint32_t openHeartbeatTimeout = 900;  // ms
  static constexpr uint32_t openRetries = 10;
  static constexpr uint32_t startTimeout = 2000;  // ms the controller thread may take to run
  static constexpr uint32_t closePause = 200;     // ms for LoaderActionClose to leave before stopping

  // Captured: the device announced its boot loader. Commands go to
  // 255.255.255.255 port 3956 from a port on every adapter (they name the
  // device by MAC); Open reads no registers.
  cTqGigEUpload(const uMacAddress& device, pTqGigEUploadObserver* uploadObserver,
                bool announceFlag);
  // On request: destination and adapter as the discoverer's GetDevice gives
  // them (a zero adapter means a port on every adapter).
  cTqGigEUpload(const uSocketAddress& destination, const uMacAddress& adapter,
                const uMacAddress& device, pTqGigEUploadObserver* uploadObserver,
                bool announceFlag);
  // Stops and deletes the controller (waits for its thread).
  ~cTqGigEUpload() override;

  StatusCode Open(uint32_t accessFlags) override;
  StatusCode Close() override;
  bool IsOpen() override;
  bool IsAlive() override;
  void HandleEvent(uint32_t event) override;

  // The loader operations, each built on the request primitives below and
  // run to its end on the caller's thread. Records are taken and given in
  // host order; a record of the wrong size is refused with StatusArgument
  // before anything is sent.
  StatusCode GetConfig(void* buffer, uint32_t size) override;
  StatusCode SetConfig(const void* buffer, uint32_t size) override;
  StatusCode GetInfo(void* buffer, uint32_t size) override;
  StatusCode IsFlashLocked(void* buffer, uint32_t size) override;
  // Erase and wait until the loader no longer reads busy (state in the low
  // half of the state word, whatever detail the high half carries); an idle
  // answer before any busy one is believed only LoaderEraseSettle after the
  // acknowledge. StatusTimeout when it still reads busy after the busy limit.
  StatusCode EraseUc(uint32_t bytes) override;
  StatusCode EraseFpga(uint32_t bytes) override;
  // Transfers in 350-byte chunks. The cancel cell is read before every
  // chunk, the progress cell written after every chunk (share of the chunks
  // before the current one, 0..99); either may be null. A transfer the
  // cancel cell stopped before its last chunk returns StatusAborted; a write
  // sends its end action whatever happened to its chunks.
  StatusCode WriteUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                     int32_t* progress) override;
  StatusCode VerifyUc(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                      int32_t* progress) override;
  StatusCode WriteFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                       int32_t* progress) override;
  StatusCode VerifyFpga(const uint8_t* data, uint32_t size, const uint32_t* cancel,
                        int32_t* progress) override;
  // Both cells are required (StatusArgument otherwise). StatusTimeout when the
  // loader has not finished within the busy limit. The state cell reads 0 while
  // the run goes on and the final state once it has finished; the detail cell
  // the detail of the last state word read. StatusDevice when the loader
  // finished with a detail above LoaderRestoreDetailLimit.
  StatusCode CreateRestorePoint(uint32_t* state, uint32_t* detail) override;
  StatusCode RestorePoint(uint32_t* state, uint32_t* detail) override;

  // The busy limit of the erase and restore-point polls of every session
  // (LoaderBusyLimit unless changed; tests shorten it), in ms.
  static void SetBusyLimit(uint32_t ms);
  static uint32_t GetBusyLimit();

  // One register through the controller, value in host order.
  // StatusNoContact while the device is not taken to be reachable; else the
  // translated status.
  StatusCode ReadRegister(uint32_t address, uint32_t& value);
  StatusCode WriteRegister(uint32_t address, uint32_t value);

  // The primitives of the loader operations. Each hands one vendor command
  // to the controller and waits, without a limit of its own, until the
  // controller ends it (acknowledged, or retries used up: StatusNoContact).
  // The result is the controller's refusal when the command was not queued,
  // else the acknowledge's status translated. The session's requests share one
  // completion event: callers must not overlap them (the loader object's or
  // the transport's lock serialises them).
  //
  // Action: `size` bytes of data behind the loader header; no reply.
  StatusCode ActionRequest(uint32_t code, const void* data, uint32_t size);
  // Status query: the acknowledge must carry exactly `size` bytes behind the
  // loader header; they are copied to `buffer` as received (network order).
  StatusCode StatusRequest(uint32_t code, void* buffer, uint32_t size);

  // From the controller, on its thread: 1 the device is lost, 0 it is back.
  void HandleLinkChange(int lost) override;

  // What the transport and the tests look at.
  bool IsLinked() const { return linked.load(std::memory_order_acquire); }
  bool IsCaptured() const { return skipRegisterReads; }
  const uMacAddress& GetDeviceMac() const { return deviceMac; }
  uint32_t GetUniqueId() const { return deviceMac.UniqueId(); }
  cTqGigEController::Mode GetMode() const;
  uint16_t GetLocalPort() const;
  uint32_t GetAccessFlags() const { return accessFlags; }

 private:
  void Construct(const uSocketAddress* destination, const uMacAddress& adapter, bool announceFlag);
  StatusCode Fail(StatusCode status);
  StatusCode Erase(uint32_t ucBytes, uint32_t fpgaBytes);
  // endAction 0: a verify, which has none.
  StatusCode Transfer(uint32_t chunkAction, uint32_t endAction, const uint8_t* data, uint32_t size,
                      const uint32_t* cancel, int32_t* progress);
  StatusCode RestoreRun(uint32_t action, uint32_t* state, uint32_t* detail);
  // The state word, host order.
  StatusCode QueryState(uint32_t& word);

  static std::atomic<uint32_t> busyLimit;

  uint32_t accessFlags = 0;
  std::atomic<bool> open{false};
  cTqGigEController* controller = nullptr;
  // One request at a time: every request waits on the same event, so a
  // second requester would be woken by the first one's answer and free its
  // command while the controller still holds it.
  cTqLocker requestLock;
  cTqEvent event;
  // Written by the controller's thread when the device is lost.
  std::atomic<bool> linked{false};
  const bool skipRegisterReads;
  const uMacAddress deviceMac;
  pTqGigEUploadObserver* const uploadObserver;
};

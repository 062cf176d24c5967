// The upload sequence, its failure table and the stage arithmetic.
#include "update/CUploadSequence.h"

#include <vector>

namespace {

// std::atomic_ref needs a non-const object even for a load, hence the const_cast. The cell is only
// read here.
int32_t LoadCell(const int32_t& cell, std::memory_order order) {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(cell)).load(order);
}

void StoreCell(int32_t& cell, int32_t value, std::memory_order order) {
  std::atomic_ref<int32_t>(cell).store(value, order);
}

}  // namespace

// The acquire pairs with the release in Run's setStage, so once this returns StageFinished the
// status stored before it is visible.
int32_t CUploadSequence::tUploadData::Stage() const {
  return LoadCell(stage, std::memory_order_acquire);
}

CUploadSequence::tStatus CUploadSequence::tUploadData::Status() const {
  // tStatus has int32_t as its underlying type, so its cell is loaded as an int32_t and converted
  // back. Relaxed is enough because Stage() provides the ordering.
  return tStatus(LoadCell(reinterpret_cast<const int32_t&>(status), std::memory_order_relaxed));
}

int32_t CUploadSequence::tUploadData::Progress() const {
  return LoadCell(progress, std::memory_order_relaxed);
}

// Run passes this cell's address to every write and verify call, so the flag reaches whichever
// transfer is running.
void CUploadSequence::tUploadData::RequestCancel() {
  std::atomic_ref<uint32_t>(cancel).store(1, std::memory_order_release);
}

CUploadSequence::tStatus CUploadSequence::FailureStatus(tCall call, tTqResult result) {
  switch (call) {
    // An erase failure is LoadFailed even for TqErrAborted.
    case tCall::Erase:
      return tStatus::LoadFailed;
    case tCall::Write:
      return result == TqErrAborted ? tStatus::Aborted : tStatus::LoadFailed;
    case tCall::Verify:
      if (result == TqErrAborted) return tStatus::Aborted;
      // For example, a verify returning TqErrRejected gives VerifyFailed, and one returning
      // TqErrTimeout gives LoadFailed.
      return result == TqErrRejected ? tStatus::VerifyFailed : tStatus::LoadFailed;
  }
  return tStatus::LoadFailed;
}

const char* CUploadSequence::StatusText(tStatus status) {
  switch (status) {
    case tStatus::Success:
      return "Success.  New firmware is loaded.";
    case tStatus::CameraMissing:
      return "Failure.  Camera is missing.  Firmware not loaded.";
    case tStatus::LoadFailed:
      return "Failure during load.  The camera's firmware is likely corrupt.";
    case tStatus::VerifyFailed:
      return "Failure during verify.  The camera's firmware is likely corrupt.";
    case tStatus::Aborted:
      return "Aborted by user.  The camera's firmware is likely corrupt.";
  }
  return "";
}

std::string CUploadSequence::StageText(int32_t stage, tStatus status) {
  switch (stage) {
    case StageOpening:
      return "Starting firmware upload...";
    case StageErasing:
      return "Erasing old firmware...";
    case StageLoadingUc:
    case StageLoadingFpga:
      return "Loading...";
    case StageVerifyingUc:
    case StageVerifyingFpga:
      return "Verifying...";
    case StageFinished:
      return StatusText(status);
    default:
      return "";
  }
}

// Erasing maps to 0–33, and each transfer adds progress/6 (integer division) to its base. For
// example, LoadingFpga at 50 gives 58 and VerifyingFpga at 100 gives 99; only StageFinished
// reaches 100.
int32_t CUploadSequence::BarPosition(int32_t stage, int32_t progress) {
  switch (stage) {
    case StageOpening:
      return 0;
    case StageErasing:
      return progress / 3;
    case StageLoadingUc:
      return progress / 6 + 33;
    case StageLoadingFpga:
      return progress / 6 + 50;
    case StageVerifyingUc:
      return progress / 6 + 67;
    case StageVerifyingFpga:
      return progress / 6 + 83;
    case StageFinished:
      return 100;
    default:
      return 0;
  }
}

void CUploadSequence::Run(CDeviceLibrary& library, tUploadData& data) {
  const CFirmwareBundle* bundle = data.bundle;
  // A null bundle passes null images of size zero on to the library calls.
  const unsigned char* uc = bundle != nullptr ? bundle->UcImage() : nullptr;
  const uint32_t ucSize = bundle != nullptr ? uint32_t(bundle->UcImageSize()) : 0;
  const unsigned char* fpga = bundle != nullptr ? bundle->FpgaImage() : nullptr;
  const uint32_t fpgaSize = bundle != nullptr ? uint32_t(bundle->FpgaImageSize()) : 0;
  const uint32_t* cancel = &data.cancel;
  int32_t* progress = &data.progress;
  auto setStatus = [&](tStatus status) {
    std::atomic_ref<int32_t>(reinterpret_cast<int32_t&>(data.status))
        .store(int32_t(status), std::memory_order_relaxed);
  };
  auto setStage = [&](int32_t stage) { StoreCell(data.stage, stage, std::memory_order_release); };
  auto resetProgress = [&] { StoreCell(data.progress, 0, std::memory_order_relaxed); };

  tTqHandle handle = nullptr;
  // If the open fails, no handle exists, so nothing is closed.
  if (library.BldrCameraOpen(data.uniqueId, &handle) != TqOk) {
    setStatus(tStatus::CameraMissing);
    setStage(StageFinished);
    return;
  }
  setStage(StageErasing);

  // Each step runs only while every step before it succeeded; the first
  // failure decides the status and the rest are skipped.
  tStatus status = tStatus::Success;
  // This records the status of a failure only. Every later step is guarded by ok, so the first
  // failure's status is the one kept.
  auto step = [&](tCall call, tTqResult result) {
    if (result != TqOk) status = FailureStatus(call, result);
    return result == TqOk;
  };
  bool ok = true;
  // This runs while the stage is still StageErasing. It counts as a Write, so an abort here gives
  // Aborted.
  if (data.clearUcFirst) {
    // The zeros exist only for this call.
    std::vector<unsigned char> zeros(clearUcBytes, 0);
    ok = step(tCall::Write,
              library.BldrWriteUc(handle, zeros.data(), clearUcBytes, cancel, progress));
  }
  ok = ok && step(tCall::Erase, library.BldrErase(handle, firstEraseUc, firstEraseFpga));
  if (ok) {
    setStage(StageLoadingUc);
    // Progress is zeroed so the new stage's bar starts at its base rather than at the last
    // transfer's value.
    resetProgress();
    // The && means the write runs only after its erase succeeded.
    ok = step(tCall::Erase, library.BldrErase(handle, ucSize, 0)) &&
         step(tCall::Write, library.BldrWriteUc(handle, uc, ucSize, cancel, progress));
  }
  if (ok) {
    setStage(StageLoadingFpga);
    resetProgress();
    ok = step(tCall::Erase, library.BldrErase(handle, 0, fpgaSize)) &&
         step(tCall::Write, library.BldrWriteFpga(handle, fpga, fpgaSize, cancel, progress));
  }
  if (ok) {
    setStage(StageVerifyingUc);
    ok = step(tCall::Verify, library.BldrVerifyUc(handle, uc, ucSize, cancel, progress));
  }
  if (ok) {
    setStage(StageVerifyingFpga);
    ok = step(tCall::Verify, library.BldrVerifyFpga(handle, fpga, fpgaSize, cancel, progress));
  }
  // The status is stored before StageFinished is released, so a watcher that sees StageFinished
  // reads the final status.
  setStatus(status);
  library.BldrCameraClose(handle);
  setStage(StageFinished);
}

// Destroying a joinable std::thread calls std::terminate, so the thread is joined first.
CUploadWorker::~CUploadWorker() {
  Join();
}

void CUploadWorker::Start(CDeviceLibrary& library, CUploadSequence::tUploadData& data) {
  // Assigning to a joinable std::thread terminates, so any previous worker is joined first.
  Join();
  thread = std::thread([&library, &data] { CUploadSequence::Run(library, data); });
}

void CUploadWorker::Join() {
  if (thread.joinable()) thread.join();
}

// The upload of one camera: open its boot loader, erase, write the Uc and
// FPGA images, verify them and close, with a stage and a result that another
// thread watches. The wizard's upload page and the command-line front end
// run exactly this sequence, one worker thread per camera.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "catalogue/CFirmwareBundle.h"
#include "update/CDeviceLibrary.h"

class CUploadSequence {
 public:
  // What the worker is doing; the watcher shows a text and a bar position
  // for each.
  enum tStage : int32_t {
    StageOpening = 0,
    StageErasing = 1,      // optional zero write, first erase
    StageLoadingUc = 2,    // Uc erase and write
    StageLoadingFpga = 3,  // FPGA erase and write
    StageVerifyingUc = 4,
    StageVerifyingFpga = 5,
    StageFinished = 6,  // status holds the result
  };

  // Zeros written over the Uc area of a camera that needs it cleared first.
  static constexpr uint32_t clearUcBytes = 524288;
  // The first erase of every upload (Uc bytes, FPGA bytes).
  static constexpr uint32_t firstEraseUc = 0;
  static constexpr uint32_t firstEraseFpga = 1024;

  // The record shared between the worker and its watcher. The watcher fills
  // it before the worker starts and reads it while the worker runs; stage,
  // status and progress are 32-bit cells read without a lock. The worker
  // writes status before it publishes StageFinished (release), and the
  // watcher reads status only after it has seen StageFinished (acquire).
  struct tUploadData {
    enum class tStatus : int32_t { Success, CameraMissing, LoadFailed, VerifyFailed, Aborted };

    uint32_t uniqueId = 0;
    const CFirmwareBundle* bundle = nullptr;  // images used in place
    bool clearUcFirst = false;
    uint32_t cancel = 0;  // the library's cancel cell: non-zero stops a transfer
    int32_t stage = StageOpening;
    tStatus status = tStatus::Success;
    int32_t progress = 0;  // the library's progress cell: percent of the current transfer

    // Reads for the watching thread.
    int32_t Stage() const;
    tStatus Status() const;  // meaningful once Stage() is StageFinished
    int32_t Progress() const;
    // Asks the running transfer to stop before its next chunk (any thread).
    void RequestCancel();
  };
  using tStatus = tUploadData::tStatus;

  // Which library call failed, for the failure table.
  enum class tCall { Erase, Write, Verify };

  // Runs the whole sequence on the calling thread; ends with stage
  // StageFinished. A camera opened here is always closed again.
  static void Run(CDeviceLibrary& library, tUploadData& data);

  // The status a failed call leaves: an aborted write or verify is Aborted,
  // a rejected verify VerifyFailed, everything else LoadFailed.
  static tStatus FailureStatus(tCall call, tTqResult result);
  // "Success.  New firmware is loaded." and the four failure texts.
  static const char* StatusText(tStatus status);
  // The row text for a stage ("Starting firmware upload...", "Loading...",
  // ...; the status text once finished).
  static std::string StageText(int32_t stage, tStatus status);
  // The progress bar's position (0 to 100) for a stage and progress cell.
  static int32_t BarPosition(int32_t stage, int32_t progress);
};

// One worker thread running CUploadSequence::Run for one camera.
class CUploadWorker {
 public:
  CUploadWorker() = default;
  ~CUploadWorker();  // joins
  CUploadWorker(const CUploadWorker&) = delete;
  CUploadWorker& operator=(const CUploadWorker&) = delete;

  // Starts the worker; the data must outlive it (until Join).
  void Start(CDeviceLibrary& library, CUploadSequence::tUploadData& data);
  // Waits for the worker to end; nothing to do when none runs.
  void Join();
  bool Running() const { return thread.joinable(); }

 private:
  std::thread thread;
};

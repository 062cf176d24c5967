// The update command. One CUploadWorker per camera runs the shared upload
// sequence; this thread starts workers, watches their cells, shows progress,
// waits for loaded cameras to run again and reacts to Ctrl-C.
#include "cli/CUpdateCommand.h"

#include <cstdio>
#include <deque>
#include <memory>
#include <thread>

#include "cli/CDeviceChoice.h"
#include "cli/CDeviceDirectory.h"
#include "cli/CDeviceText.h"
#include "cli/CProgressView.h"
#include "update/CResultText.h"
#include "update/CUploadSequence.h"

namespace {

using Clock = std::chrono::steady_clock;
using tStatus = CUploadSequence::tStatus;

// How often Load polls the workers, redraws progress and checks for Ctrl-C.
constexpr auto tick = std::chrono::milliseconds(100);

// What became of one chosen device.
enum class tOutcome {
  Pending,
  Success,
  CameraMissing,
  LoadFailed,
  VerifyFailed,
  Aborted,
  NotStarted,   // Ctrl-C came before its turn
  NoFirmware,   // the catalogue has none for it
  Unreachable,  // found, but not reachable from this computer
  DryRun,       // --dry-run: would be loaded
};

// The keys written to each device's "result" field in the JSON document.
std::string OutcomeKey(tOutcome outcome) {
  switch (outcome) {
    case tOutcome::Pending:
      return "pending";
    case tOutcome::Success:
      return "success";
    case tOutcome::CameraMissing:
      return "cameraMissing";
    case tOutcome::LoadFailed:
      return "loadFailed";
    case tOutcome::VerifyFailed:
      return "verifyFailed";
    case tOutcome::Aborted:
      return "aborted";
    case tOutcome::NotStarted:
      return "notStarted";
    case tOutcome::NoFirmware:
      return "noFirmware";
    case tOutcome::Unreachable:
      return "unreachable";
    case tOutcome::DryRun:
      return "dryRun";
  }
  // Reached only for a value outside the enum.
  return "";
}

// Maps a worker's final status to an outcome; a status outside the listed ones counts as a load
// failure.
tOutcome OutcomeOf(tStatus status) {
  switch (status) {
    case tStatus::Success:
      return tOutcome::Success;
    case tStatus::CameraMissing:
      return tOutcome::CameraMissing;
    case tStatus::LoadFailed:
      return tOutcome::LoadFailed;
    case tStatus::VerifyFailed:
      return tOutcome::VerifyFailed;
    case tStatus::Aborted:
      return tOutcome::Aborted;
  }
  return tOutcome::LoadFailed;
}

// What to try after each failure.
std::string Advice(tOutcome outcome) {
  // Outcomes with no advice return an empty string, which ResultLine leaves out and JobJson writes
  // as null.
  switch (outcome) {
    case tOutcome::CameraMissing:
      return "Check that it is switched on and cabled, then try again; a device whose firmware "
             "does not start is loaded with --recovery.";
    case tOutcome::LoadFailed:
    case tOutcome::VerifyFailed:
      return "Load it again before using it; if it no longer starts, load it with --recovery.";
    case tOutcome::Aborted:
      return "Load it again before using it; if it no longer starts, load it with --recovery.";
    case tOutcome::NotStarted:
      return "Its firmware is unchanged; run the update again to load it.";
    default:
      return "";
  }
}

// One chosen device. Loaded jobs go Waiting, Running, possibly Restarting, then Done; jobs that
// are never loaded are set Done directly in Run.
struct tJob {
  enum class tPhase { Waiting, Running, Restarting, Done };

  tDevice device;
  CUploadSequence::tUploadData data;
  CUploadWorker worker;
  tPhase phase = tPhase::Waiting;
  tOutcome outcome = tOutcome::Pending;
  std::string resultText;  // the wizard's result text, or the refusal
  std::string advice;
  // before is the version seen at discovery; after is the version read once the camera runs again.
  std::optional<std::string> before;
  std::optional<std::string> after;
  Clock::time_point started{};
  Clock::time_point finished{};
  Clock::time_point restartDeadline{};
  // Set only when a worker has finished; it decides whether times and versions are shown.
  bool timed = false;
};

// One decimal place, e.g. 12.34 s gives "12.3".
std::string Seconds(Clock::duration duration) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", std::chrono::duration<double>(duration).count());
  return text;
}

// E.g. "<label>: <result>  Firmware 1.2 before, unknown after; took 12.3 s.  <advice>".
std::string ResultLine(const tJob& job) {
  std::string line = CDeviceText::Label(job.device) + ": " + job.resultText;
  if (job.timed) {
    line += "  Firmware " + job.before.value_or("unknown") + " before, " +
            job.after.value_or("unknown") + " after; took " + Seconds(job.finished - job.started) +
            " s.";
  }
  if (!job.advice.empty()) line += "  " + job.advice;
  return line;
}

// `begun`: when the command started; loads are placed on its time line.
tJson JobJson(const tJob& job, Clock::time_point begun) {
  tJson record;
  record["device"] = CDeviceText::Json(job.device);
  // null when the catalogue has no firmware for the device.
  record["firmware"] = job.device.bundle != nullptr
                           ? tJson(job.device.bundle->FirmwareVersionText())
                           : tJson(nullptr);
  record["result"] = OutcomeKey(job.outcome);
  record["resultText"] = job.resultText;
  record["advice"] = job.advice.empty() ? tJson(nullptr) : tJson(job.advice);
  record["versionBefore"] = job.before ? tJson(*job.before) : tJson(nullptr);
  record["versionAfter"] = job.after ? tJson(*job.after) : tJson(nullptr);
  // Seconds since the command began, or null for a job that never ran.
  auto since = [&](Clock::time_point at) {
    return job.timed ? tJson(std::chrono::duration<double>(at - begun).count()) : tJson(nullptr);
  };
  record["seconds"] = job.timed
                          ? tJson(std::chrono::duration<double>(job.finished - job.started).count())
                          : tJson(nullptr);
  record["startedAt"] = since(job.started);
  record["finishedAt"] = since(job.finished);
  return record;
}

// Runs the loads of `jobs` (all loadable) and fills in their outcomes.
void Load(CCliContext& context, std::deque<tJob*>& jobs) {
  const tCliOptions& o = context.Options();
  std::FILE* out = context.TextStream();
  CProgressView view(out, CProgressView::IsTerminal(out));
  // Turns the option's seconds into a clock duration, e.g. 30.0 becomes 30 s.
  const auto restartWait = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(o.restartWaitSeconds));
  // Index of the next job to start; jobs start in the order they were queued.
  size_t next = 0;
  bool cancelled = false;

  // Marks a job Done and prints its result line above the bars.
  auto report = [&](tJob& job) {
    job.phase = tJob::tPhase::Done;
    view.Message(ResultLine(job));
  };

  while (true) {
    // Handled once; later passes only wait for the running workers to stop.
    if (context.Interrupt().Requested() && !cancelled) {
      cancelled = true;
      view.Message(
          "Interrupted: stopping the transfers that run; cameras not started yet are left "
          "alone.");
      for (tJob* job : jobs) {
        if (job->phase == tJob::tPhase::Running) {
          // A running job is asked to cancel and then ends through the usual finished-stage path
          // below.
          job->data.RequestCancel();
        } else if (job->phase == tJob::tPhase::Waiting) {
          job->outcome = tOutcome::NotStarted;
          job->resultText = "Not started: the update was interrupted before its turn.";
          job->advice = Advice(tOutcome::NotStarted);
          report(*job);
        } else if (job->phase == tJob::tPhase::Restarting) {
          // A camera already loaded keeps its success outcome, but is reported without waiting for
          // its new version.
          report(*job);
        }
      }
    }

    size_t running = 0;
    for (tJob* job : jobs) running += job->phase == tJob::tPhase::Running;
    // Starts jobs until o.parallel are running; after an interrupt no new job starts.
    while (!cancelled && running < size_t(o.parallel) && next < jobs.size()) {
      tJob& job = *jobs[next++];
      // The shared upload data is filled in from the device before its worker starts.
      job.data.uniqueId = job.device.uniqueId;
      job.data.bundle = job.device.bundle;
      job.data.clearUcFirst = job.device.clearUcFirst;
      job.phase = tJob::tPhase::Running;
      job.started = Clock::now();
      job.worker.Start(context.Library(), job.data);
      ++running;
    }

    const auto now = Clock::now();
    for (tJob* job : jobs) {
      if (job->phase == tJob::tPhase::Running &&
          job->data.Stage() == CUploadSequence::StageFinished) {
        // The worker is joined before its final status is read.
        job->worker.Join();
        job->finished = Clock::now();
        job->timed = true;
        const tStatus status = job->data.Status();
        job->outcome = OutcomeOf(status);
        job->resultText = CUploadSequence::StatusText(status);
        job->advice = Advice(job->outcome);
        // Only a successful load waits for the camera to run again, and only when not interrupted
        // and the restart wait is positive; everything else is reported at once.
        if (status == tStatus::Success && !cancelled && restartWait > Clock::duration::zero()) {
          job->phase = tJob::tPhase::Restarting;
          job->restartDeadline = job->finished + restartWait;
        } else {
          report(*job);
        }
      } else if (job->phase == tJob::tPhase::Restarting) {
        // The loader's close restarts the camera; it is listed as a camera
        // again once its new firmware answers discovery.
        if (CDeviceDirectory::ListedAsCamera(job->device.uniqueId))
          job->after = CDeviceDirectory::ReadRunningVersion(job->device.uniqueId);
        // Reported as soon as a version is read, or when the deadline passes without one.
        if (job->after || now >= job->restartDeadline) {
          if (!job->after)
            job->advice = "It did not run again within " + Seconds(restartWait) +
                          " s; check it with 'tarnwick-cli list'.";
          report(*job);
        }
      }
    }

    bool allDone = true;
    std::vector<CProgressView::tRow> rows;
    // The loop ends only when every job is Done; only Running and Restarting jobs get a bar.
    for (tJob* job : jobs) {
      allDone = allDone && job->phase == tJob::tPhase::Done;
      if (job->phase == tJob::tPhase::Running || job->phase == tJob::tPhase::Restarting) {
        CProgressView::tRow row;
        row.label = CDeviceText::Label(job->device);
        row.stage = job->data.Stage();
        // A worker's status is only final once its stage is finished, so earlier rows show
        // Success.
        row.status =
            row.stage == CUploadSequence::StageFinished ? job->data.Status() : tStatus::Success;
        row.progress = job->data.Progress();
        row.restarting = job->phase == tJob::tPhase::Restarting;
        rows.push_back(row);
      }
    }
    // Leaves before drawing again, so Clear below removes the last bars.
    if (allDone) break;
    view.Show(rows);
    // After an interrupt WaitFor returns at once; the running workers still
    // need their time to stop and close.
    if (cancelled || !context.Interrupt().WaitFor(tick)) std::this_thread::sleep_for(tick);
  }
  view.Clear();
}

}  // namespace

int CUpdateCommand::Run(CCliContext& context) {
  const Clock::time_point begun = Clock::now();
  const tCliOptions& o = context.Options();
  tJson document{{"command", "update"}, {"dryRun", o.dryRun}, {"recovery", o.recovery}};
  std::string error;

  // Every selector is parsed before the library starts; the first bad one ends the command as a
  // usage error.
  std::vector<CDeviceSelector> selectors;
  for (const std::string& text : o.devices) {
    CDeviceSelector selector;
    if (!CDeviceSelector::Parse(text, selector, error))
      return context.Finish(document, ExitUsage, error);
    selectors.push_back(selector);
  }
  if (!context.Prepare(error)) return context.Finish(document, ExitUsage, error);
  if (!context.StartLibrary(error)) return context.Finish(document, ExitDeviceFailed, error);

  if (o.recovery && !context.StartRecovery(error))
    return context.Finish(document, ExitDeviceFailed, error);

  CDeviceDirectory directory(context.Library(), context.Catalogue(), context.Log());
  // With named devices the wait ends as soon as each has been found with
  // firmware for it; --all waits the whole time.
  auto everyNamedReady = [&] {
    // With --all the wait never ends early.
    if (o.all) return false;
    for (const CDeviceSelector& selector : selectors) {
      bool ready = false;
      for (const tDevice& device : directory.Matching(selector))
        ready = ready || device.bundle != nullptr;
      if (!ready) return false;
    }
    return true;
  };
  const bool waited = directory.Wait(o.waitSeconds, context.Interrupt(), everyNamedReady);
  // Capture goes off before any load: a camera restarting after its load
  // would be caught in its boot loader again.
  if (o.recovery) context.SetCapture(false);
  // A false result from Wait means an interrupt.
  if (!waited)
    return context.Finish(document, ExitDeviceFailed,
                          "Interrupted before any firmware was loaded; nothing was changed.");

  // The chosen devices, each once, in the order they were named.
  std::vector<tDevice> chosen;
  std::vector<std::string> unmatched;
  // Keeps each unique id once, at its first place; e.g. two selectors matching the same camera
  // give one job.
  auto choose = [&](const tDevice& device) {
    for (const tDevice& earlier : chosen)
      if (earlier.uniqueId == device.uniqueId) return;
    chosen.push_back(device);
  };
  if (o.all) {
    for (const tDevice& device : directory.Present()) choose(device);
  } else {
    for (const CDeviceSelector& selector : selectors) {
      const std::vector<tDevice> matching = directory.Matching(selector);
      // An unmatched selector is recorded and reported, but the other selectors still choose their
      // devices.
      if (matching.empty()) {
        unmatched.push_back(selector.Text());
        context.Complain(
            CDeviceChoice::NoMatchText(selector, directory.Present().size(), o.waitSeconds));
      }
      for (const tDevice& device : matching) choose(device);
    }
  }

  // A deque, because emplace_back at its end keeps the references already stored in loads valid.
  std::deque<tJob> jobs;
  std::deque<tJob*> loads;
  for (const tDevice& device : chosen) {
    tJob& job = jobs.emplace_back();
    job.device = device;
    job.before = device.firmware;
    const std::string label = CDeviceText::Label(device);
    // The checks go in order: unreachable, then no firmware, then dry run; only devices passing
    // all three are queued for loading.
    if (device.mode == tDevice::tMode::Unreachable) {
      job.outcome = tOutcome::Unreachable;
      job.resultText =
          "Not reachable from this computer" +
          (device.address ? " at " + CAddressCheck::AddressText(*device.address) : std::string()) +
          "; nothing was loaded.";
      job.advice = "'tarnwick-cli doctor' shows why and how to give it a reachable address.";
    } else if (device.bundle == nullptr) {
      job.outcome = tOutcome::NoFirmware;
      const std::string part = device.PartText();
      job.resultText = std::string(CCameraMatcher::noFirmwareText) + "  The catalogue holds none " +
                       (part.empty() ? std::string("for it") : "for part " + part) +
                       "; nothing was loaded.";
      job.advice = "'tarnwick-cli contents' lists the parts the catalogue serves.";
    } else if (o.dryRun) {
      job.outcome = tOutcome::DryRun;
      job.resultText = "Would load firmware " + device.bundle->FirmwareVersionText() + " (" +
                       (device.firmware ? "runs " + *device.firmware + " now"
                                        : std::string("in its boot loader now")) +
                       "); nothing is written (dry run).";
    } else {
      loads.push_back(&job);
      continue;
    }
    // Jobs that are not loaded are finished and reported now: a dry run as a normal line, the
    // others as complaints.
    job.phase = tJob::tPhase::Done;
    if (job.outcome == tOutcome::DryRun)
      context.Say(label + ": " + job.resultText);
    else
      context.Complain(ResultLine(job));
  }

  // With named devices this means no selector matched anything.
  if (chosen.empty()) {
    return context.Finish(
        document, ExitNoDevice,
        o.all ? "No device was found, so nothing was loaded. Check power and cabling, wait "
                "longer (--wait), use --recovery for devices whose firmware does not start, or "
                "run 'tarnwick-cli doctor'."
              : "None of the named devices was found, so nothing was loaded.");
  }

  if (!loads.empty()) Load(context, loads);

  // Failure is any outcome other than Success, DryRun or, under --all, NoFirmware.
  bool failed = false;
  document["devices"] = tJson::array();
  for (const tJob& job : jobs) {
    document["devices"].push_back(JobJson(job, begun));
    switch (job.outcome) {
      case tOutcome::Success:
      case tOutcome::DryRun:
        break;
      case tOutcome::NoFirmware:
        // --all asks for every device the catalogue serves: the others are
        // shown, but are not failures.
        failed = failed || !o.all;
        break;
      default:
        failed = true;
    }
  }
  document["unmatched"] = unmatched;
  // A dry run also counts as loadable here.
  bool anyLoadable = !loads.empty();
  for (const tJob& job : jobs) anyLoadable = anyLoadable || job.outcome == tOutcome::DryRun;
  // Exit precedence: any failure, then nothing loadable, then unmatched names, then success; e.g.
  // one device loaded and one name unmatched ends with ExitNoDevice.
  if (failed) return context.Finish(document, ExitDeviceFailed);
  if (!anyLoadable)
    return context.Finish(document, ExitNoDevice,
                          "None of the devices found has firmware in the catalogue; nothing was "
                          "loaded.");
  if (!unmatched.empty()) return context.Finish(document, ExitNoDevice);
  return context.Finish(document, ExitSuccess);
}

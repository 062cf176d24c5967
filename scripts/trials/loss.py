"""Trial: 5 % of datagrams lost in each direction.

One camera of part 02-2152A (the catalogue's real-size bundle for it: a
344 KiB Uc image and a 396 KiB FPGA image). First loss-free updates give the
baseline time, then updates with the simulator dropping the given share of
incoming and outgoing datagrams, each with its own loss seed. Before every
update the device's flash is wiped, so that each load has to write every
byte again; after it the flash must hold exactly the catalogue's images and
tarnwick-cli must report success (its verify passed).

  loss.py UPDATES [BASELINE_UPDATES] [SHARE]
"""

import statistics
import sys

from trialkit import (run, check, check_flash, catalogue_images, figure, json_document, note, run_cli,
                      sim_ok, start_sim, state, wait_mode)

PART = "02-2152A"


def one_update(seed, share):
    sim_ok({"cmd": "faults", "device": "cam1", "clear": True})
    mode = wait_mode("cam1", ("running",), 30)
    check(mode == "running", "cam1 does not run before update %d (mode %s)" % (seed, mode))
    sim_ok({"cmd": "wipe", "device": "cam1"})
    check(state("cam1")["flash"]["uc"]["ended"] is None, "the wipe left a finished Uc image")
    if share > 0:
        sim_ok({"cmd": "faults", "device": "cam1", "dropIn": share, "dropOut": share, "seed": seed})
    status, out, err, took = run_cli(["update", "1", "--json", "--wait", "20"], timeout=300)
    document = json_document(out)
    results = document.get("devices") or [{}]
    result = results[0]
    check(status == 0 and result.get("result") == "success",
          "update %d (loss %.0f %%) ended with status %d, result %s: %s" %
          (seed, share * 100, status, result.get("result"), result.get("resultText") or err[-300:]))
    counters = state("cam1")["counters"]
    sim_ok({"cmd": "faults", "device": "cam1", "clear": True})
    return result["seconds"], took, counters["droppedIn"], counters["droppedOut"]


def main():
    updates = int(sys.argv[1])
    baseline_updates = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    share = float(sys.argv[3]) if len(sys.argv) > 3 else 0.05
    uc, fpga = catalogue_images(PART)
    start_sim("--skip-boot", devices={"devices": [{"name": "cam1", "part": PART}]})

    clean = []
    for i in range(baseline_updates):
        seconds, took, _, _ = one_update(1000 + i, 0.0)
        check_flash("cam1", uc, fpga)
        clean.append(seconds)
        note("loss-free update %d: load %.2f s (%.2f s with discovery)" % (i + 1, seconds, took))

    lossy = []
    for i in range(updates):
        seconds, took, dropped_in, dropped_out = one_update(i + 1, share)
        check_flash("cam1", uc, fpga)
        lossy.append(seconds)
        note("update %d with %.0f %% loss: load %.2f s, %d in / %d out datagrams dropped" %
             (i + 1, share * 100, seconds, dropped_in, dropped_out))

    base = statistics.median(clean)
    mean = statistics.mean(lossy)
    figure("loss.updates", len(lossy))
    figure("loss.free_seconds", "%.2f" % base)
    figure("loss.lossy_mean_seconds", "%.2f" % mean)
    figure("loss.lossy_max_seconds", "%.2f" % max(lossy))
    figure("loss.ratio", "%.2f" % (mean / base))
    print("%d updates with %.0f %% loss each way all verified and match the images; "
          "%.2f s per update (max %.2f) against %.2f s loss-free: x%.2f" %
          (len(lossy), share * 100, mean, max(lossy), base, mean / base))


if __name__ == "__main__":
    run(main)

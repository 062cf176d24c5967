"""Trial: many simulated devices appearing and vanishing while the CLI lists
them every second.

N devices (100); every 5 s ten of them, at random, are switched off or on.
Meanwhile `tarnwick-cli list --json --wait 1` runs back to back. Each
listing must be consistent with what was switched: every device that ran for
the whole listing (switched on at least 3 s before it started, the boot
window and firmware start included, and not switched off before it ended)
is listed, and nothing is listed that was off for the whole listing. Figures:
listings, the CPU time and the largest resident memory of one listing, the
simulator's CPU share and its memory at the start and the end.

Each listing writes its application log; with TRIAL_KEEP set, the logs of
inconsistent listings are copied into that directory.

  churn.py DEVICES SECONDS
"""

import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from trialkit import (WORK, run, check, child_pid, cli_command, cpu_seconds, figure, note, rss_kib, sim_ok,
                      start_sim, state)

SETTLE = 3.0
TOGGLE_EVERY = 5.0
TOGGLES = 10


def main():
    devices = int(sys.argv[1])
    seconds = float(sys.argv[2])
    simproc = start_sim("--cameras", str(devices), "--skip-boot")
    sim_pid = child_pid(simproc, "tarnwick-camsim")
    # Per device: list of (on_at, off_at or None) intervals; all on from the start.
    t0 = time.monotonic()
    intervals = {i: [(t0 - 60, None)] for i in range(1, devices + 1)}
    lock = threading.Lock()
    listings = []
    stop = threading.Event()
    failures = []

    logs = os.path.join(WORK, "listings")
    os.makedirs(logs, exist_ok=True)

    def lister():
        while not stop.is_set():
            out = tempfile.TemporaryFile()
            log = os.path.join(logs, "%d.log" % len(listings))
            start = time.monotonic()
            proc = subprocess.Popen(cli_command(["--log", log, "list", "--json", "--wait", "1"]), stdout=out,
                                    stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            end = time.monotonic()
            out.seek(0)
            try:
                listed = json.loads(out.read().decode()).get("devices", [])
            except ValueError:
                failures.append("a listing printed no JSON (status %d)" % proc.returncode)
                listed = []
            # Every device runs its firmware (or is off): one listed in its boot
            # loader is listed wrongly.
            ids = {d["uniqueId"] for d in listed if d["mode"] == "camera"}
            modes = {d["uniqueId"]: d["mode"] for d in listed}
            as_loader = sorted(d["uniqueId"] for d in listed if d["mode"] == "bootloader")
            if as_loader:
                failures.append("a listing of %d devices showed %d running ones as boot loaders (%s...)" %
                                (len(listed), len(as_loader), as_loader[:5]))
            if proc.returncode not in (0, 3):
                failures.append("a listing ended with status %d" % proc.returncode)
            listings.append((start, end, ids, usage.ru_utime + usage.ru_stime, usage.ru_maxrss, modes, log))
            # One listing a second.
            time.sleep(max(0.0, 1.0 - (time.monotonic() - start)))

    thread = threading.Thread(target=lister, daemon=True)
    sim_cpu0 = cpu_seconds(sim_pid)
    sim_rss0 = rss_kib(sim_pid)
    thread.start()
    rng = random.Random(11)
    end_at = t0 + seconds
    while time.monotonic() < end_at:
        time.sleep(TOGGLE_EVERY)
        for i in rng.sample(range(1, devices + 1), TOGGLES):
            with lock:
                on, off = intervals[i][-1]
                now = time.monotonic()
                if off is None:
                    sim_ok({"cmd": "power-off", "device": "cam%d" % i})
                    intervals[i][-1] = (on, now)
                else:
                    sim_ok({"cmd": "power-on", "device": "cam%d" % i})
                    intervals[i].append((time.monotonic(), None))
    stop.set()
    thread.join(60)
    check(not thread.is_alive(), "a listing did not end")
    sim_cpu = cpu_seconds(sim_pid) - sim_cpu0
    sim_rss1 = rss_kib(sim_pid)
    check(not failures, "%d listing faults, first: %s" % (len(failures), "; ".join(failures[:2])))

    bad = []
    bad_logs = []
    for start, end, ids, _, _, modes, log in listings:
        before = len(bad)
        for i, spans in intervals.items():
            surely = any(on <= start - SETTLE and (off is None or off >= end) for on, off in spans)
            # Power-off is at once; the device may still be seen in the listing's
            # first moments, so "possibly on" reaches back to the listing's start.
            possibly = any(on <= end and (off is None or off >= start - 0.5) for on, off in spans)
            if surely and i not in ids:
                bad.append("device %d missing from the listing at %.0f s (%s, the listing took %.2f s)" %
                           (i, start - t0, "listed as " + modes[i] if i in modes else "not listed",
                            end - start))
            if i in ids and not possibly:
                bad.append("device %d listed at %.0f s while off" % (i, start - t0))
        if len(bad) > before:
            bad_logs.append(log)
    keep = os.environ.get("TRIAL_KEEP")
    if keep:
        os.makedirs(keep, exist_ok=True)
        for log in bad_logs:
            if os.path.exists(log):
                shutil.copy(log, keep)
    counts = [len(listing[2]) for listing in listings]
    check(not bad, "%d inconsistencies in %d listings: %s" % (len(bad), len(listings), "; ".join(bad[:4])))
    check(len(listings) >= seconds / 4, "only %d listings in %.0f s" % (len(listings), seconds))
    cli_cpu = [listing[3] for listing in listings]
    cli_rss = [listing[4] for listing in listings]
    first, last = cli_rss[:10], cli_rss[-10:]
    figure("churn.devices", devices)
    figure("churn.seconds", int(seconds))
    figure("churn.listings", len(listings))
    figure("churn.count_min_max", "%d..%d" % (min(counts), max(counts)))
    figure("churn.cli_cpu_seconds_per_listing", "%.3f" % (sum(cli_cpu) / len(cli_cpu)))
    figure("churn.cli_max_rss_kib_first_last", "%d/%d" % (max(first), max(last)))
    figure("churn.sim_cpu_percent", "%.1f" % (100.0 * sim_cpu / seconds))
    figure("churn.sim_rss_kib_start_end", "%s/%s" % (sim_rss0, sim_rss1))
    note("%d listings, counts %d..%d" % (len(listings), min(counts), max(counts)))
    print("%d devices for %.0f s, %d listings all consistent (counts %d..%d); a listing takes %.3f s CPU, "
          "max RSS %d KiB first / %d KiB last; simulator %.1f %% CPU" %
          (devices, seconds, len(listings), min(counts), max(counts), sum(cli_cpu) / len(cli_cpu),
           max(first), max(last), 100.0 * sim_cpu / seconds))


if __name__ == "__main__":
    run(main)

"""Trial: Ctrl-C (SIGINT) of tarnwick-cli while transfers run.

Four cameras loaded four at a time, with slowed answers so the load lasts;
SIGINT is sent once every camera has reached a stage (erasing, loading or
verifying, in turn over the rounds). The CLI must end within the bound,
with exit status 1, reporting "Aborted by user.  The camera's firmware is
likely corrupt." for every camera it was loading, and leave no process of
its own behind; the devices must not be left in the boot loader's command
mode (the sequence closes the loader, which restarts the device).

  ctrlc.py ROUNDS
"""

import signal
import subprocess
import sys
import threading
import time

from trialkit import (run, TrialFailure, check, cli_command, cli_pids, figure, json_document, note,
                      sim_ok, start_sim, state, wait_mode)

CAMERAS = 4
ABORTED = "Aborted by user.  The camera's firmware is likely corrupt."
STAGES = ("Erasing old firmware...", "Loading...", "Verifying...")
END_BOUND = 15.0


def main():
    rounds = int(sys.argv[1])
    start_sim("--cameras", str(CAMERAS), "--skip-boot")
    ends = []
    for r in range(rounds):
        stage = STAGES[r % len(STAGES)]
        for i in range(1, CAMERAS + 1):
            check(wait_mode("cam%d" % i, ("running",), 30) == "running",
                  "round %d: cam%d does not run" % (r + 1, i))
        # Slow answers stretch every stage over seconds. A verify starts only
        # after the long load, so that round gets a shorter delay.
        delay = 2 if stage == "Verifying..." else 4
        sim_ok({"cmd": "faults", "device": "*", "clear": True, "delayMs": delay})
        proc = subprocess.Popen(cli_command(["update", "--all", "--parallel", str(CAMERAS), "--json",
                                             "--wait", "3"]),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        reached = set()
        err_lines = []
        done = threading.Event()

        def read_errors():
            for line in proc.stderr:
                err_lines.append(line)
                if stage in line and line.startswith("0x"):
                    reached.add(line.split(" ")[0])
                    if len(reached) == CAMERAS:
                        done.set()
            done.set()

        reader = threading.Thread(target=read_errors, daemon=True)
        reader.start()
        if not done.wait(240) or len(reached) < CAMERAS:
            proc.kill()
            raise TrialFailure("round %d: the cameras did not all reach '%s' (the CLI %s): %s" %
                               (r + 1, stage, "ended" if proc.poll() is not None else "runs",
                                "".join(err_lines)[-300:]))
        interrupted = time.monotonic()
        proc.send_signal(signal.SIGINT)
        try:
            # The JSON document is small: it fits the pipe until the end.
            proc.wait(timeout=60)
            out = proc.stdout.read()
        except subprocess.TimeoutExpired:
            proc.kill()
            raise TrialFailure("round %d: tarnwick-cli did not end within 60 s of SIGINT during '%s'" %
                               (r + 1, stage))
        took = time.monotonic() - interrupted
        reader.join(10)
        ends.append(took)
        check(took <= END_BOUND, "round %d: the CLI took %.1f s to end after SIGINT (bound %.0f s)" %
              (r + 1, took, END_BOUND))
        check(proc.returncode == 1, "round %d: exit status %d after SIGINT" % (r + 1, proc.returncode))
        document = json_document(out)
        results = document.get("devices") or []
        check(len(results) == CAMERAS, "round %d: %d device results" % (r + 1, len(results)))
        for result in results:
            check(result["result"] == "aborted" and result["resultText"] == ABORTED,
                  "round %d: %s ended as %s: %s" % (r + 1, result["device"]["uniqueIdHex"],
                                                    result["result"], result["resultText"]))
            check(result["device"]["uniqueIdHex"] + " " in "".join(l for l in err_lines if ABORTED in l),
                  "round %d: no aborted line for %s" % (r + 1, result["device"]["uniqueIdHex"]))
        time.sleep(0.2)
        check(not cli_pids(), "round %d: tarnwick-cli processes left: %s" % (r + 1, cli_pids()))
        sim_ok({"cmd": "faults", "device": "*", "clear": True})
        # The loader was closed: the devices restart (the images are broken, so
        # they end silent in their boot loader) instead of waiting in command mode.
        for i in range(1, CAMERAS + 1):
            name = "cam%d" % i
            mode = wait_mode(name, ("running", "loader-silent"), 15)
            check(mode in ("running", "loader-silent"),
                  "round %d: %s left in mode %s" % (r + 1, name, mode))
            if mode == "loader-silent":
                sim_ok({"cmd": "firmware", "device": name})
                sim_ok({"cmd": "power-cycle", "device": name, "offMs": 100})
        note("round %d: SIGINT during '%s': ended after %.2f s, %d cameras aborted, no process left" %
             (r + 1, stage.rstrip("."), took, CAMERAS))
    figure("ctrlc.rounds", rounds)
    figure("ctrlc.end_seconds_max", "%.2f" % max(ends))
    print("%d interrupts (erase, load, verify): the CLI ended within %.2f s each time, every camera "
          "'Aborted by user', no process left" % (rounds, max(ends)))


if __name__ == "__main__":
    run(main)

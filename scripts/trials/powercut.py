"""Trial: the power goes off in the middle of a write.

Each round: the device runs a valid firmware; the simulator cuts its power
right after the Nth written chunk (N spread over the Uc and the FPGA image,
so cuts fall in both), and keeps it off. tarnwick-cli update must end with a
failure (exit status 1, never success) whose text says the load failed and
the firmware is likely corrupt. Power back: the device must start only into
its boot loader (announce, then keep silent), never its firmware. Then
`update --recovery`, with the device switched off and on once the CLI says
recovery mode is on, must catch it and load it; the flash then holds the
catalogue's images and the device runs the new firmware.

  powercut.py ROUNDS
"""

import subprocess
import sys
import time

from trialkit import (run, TrialFailure, catalogue_images, check, check_flash, cli_command, figure,
                      json_document, note, run_cli, sim_ok, start_sim, state, wait_mode)

PART = "02-2152A"
CHUNK = 350
FAILED_TEXT = "Failure during load.  The camera's firmware is likely corrupt."
MISSING_TEXT = "Failure.  Camera is missing.  Firmware not loaded."


def recover(timeout):
    """update --recovery, power-cycling cam1 once recovery mode is on."""
    proc = subprocess.Popen(cli_command(["update", "--recovery", "1", "--json", "--wait", "30"]),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + timeout
    cycled = False
    err_lines = []
    try:
        for line in proc.stderr:
            err_lines.append(line)
            if not cycled and "Recovery mode is on. Turn cameras off, then on again." in line:
                sim_ok({"cmd": "power-cycle", "device": "cam1", "offMs": 300})
                cycled = True
            if time.monotonic() > deadline:
                break
        out = proc.stdout.read()
        proc.wait(timeout=max(1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise TrialFailure("update --recovery hung: no end within %d s" % timeout)
    if proc.poll() is None:
        proc.kill()
        proc.wait()
        raise TrialFailure("update --recovery hung: no end within %d s" % timeout)
    check(cycled, "update --recovery never said that recovery mode is on: %s" % "".join(err_lines)[-300:])
    return proc.returncode, out, "".join(err_lines)


def main():
    rounds = int(sys.argv[1])
    uc, fpga = catalogue_images(PART)
    total_chunks = (len(uc) + CHUNK - 1) // CHUNK + (len(fpga) + CHUNK - 1) // CHUNK
    start_sim("--skip-boot", devices={"devices": [{"name": "cam1", "part": PART}]})

    failure_texts = {}
    cut_seconds = []
    for r in range(rounds):
        # Cuts spread evenly from the first chunk to the last one of the FPGA image.
        after = 1 + (r * (total_chunks - 1)) // max(1, rounds - 1) if rounds > 1 else total_chunks // 2
        check(wait_mode("cam1", ("running",), 30) == "running", "cam1 does not run before round %d" % (r + 1))
        cuts_before = state("cam1")["counters"]["powerCuts"]
        sim_ok({"cmd": "faults", "device": "cam1", "clear": True, "cutPowerAfterChunks": after})

        status, out, err, took = run_cli(["update", "1", "--json", "--wait", "10"], timeout=180)
        document = json_document(out)
        result = (document.get("devices") or [{}])[0]
        check(state("cam1")["counters"]["powerCuts"] == cuts_before + 1,
              "round %d: the power was not cut (after chunk %d)" % (r + 1, after))
        check(status == 1 and result.get("result") != "success",
              "round %d (cut after chunk %d): status %d, result %s: %s" %
              (r + 1, after, status, result.get("result"), result.get("resultText")))
        check(result.get("resultText") in (FAILED_TEXT, MISSING_TEXT),
              "round %d (cut after chunk %d): result text %r" % (r + 1, after, result.get("resultText")))
        check(result.get("resultText") in err,
              "round %d: the result text is missing on standard error" % (r + 1))
        cut_text = result["resultText"]
        failure_texts[cut_text] = failure_texts.get(cut_text, 0) + 1
        cut_seconds.append(took)

        # Power back: the boot loader announces itself and, with no valid
        # image to start, keeps silent; the firmware must not run.
        sim_ok({"cmd": "faults", "device": "cam1", "clear": True})
        boots = state("cam1")["bootCount"]
        sim_ok({"cmd": "power-on", "device": "cam1"})
        mode = wait_mode("cam1", ("loader-silent", "running", "starting"), 15)
        check(mode == "loader-silent",
              "round %d: after the cut the device powered on into %s, not only its boot loader" %
              (r + 1, mode))
        check(state("cam1")["bootCount"] > boots, "round %d: the device did not boot again" % (r + 1))

        status, out, err = recover(timeout=180)
        document = json_document(out)
        result = (document.get("devices") or [{}])[0]
        check(status == 0 and result.get("result") == "success",
              "round %d: recovery ended with status %d, result %s: %s" %
              (r + 1, status, result.get("result"), result.get("resultText") or err[-300:]))
        check(result["device"]["mode"] == "bootloader",
              "round %d: recovery found the device as %s" % (r + 1, result["device"]["mode"]))
        check_flash("cam1", uc, fpga)
        check(wait_mode("cam1", ("running",), 20) == "running",
              "round %d: the recovered device does not run" % (r + 1))
        note("round %d: cut after chunk %d of %d: %s (%.1f s); caught in recovery mode, loaded" %
             (r + 1, after, total_chunks, cut_text, took))

    figure("powercut.rounds", rounds)
    figure("powercut.recoveries", rounds)
    figure("powercut.failure_seconds_max", "%.1f" % max(cut_seconds))
    texts = "; ".join("%d x %s" % (n, t) for t, n in failure_texts.items())
    print("%d cuts (chunks 1..%d): every one a failure (%s), every device only in its boot loader "
          "afterwards, %d recoveries loaded" % (rounds, total_chunks, texts, rounds))


if __name__ == "__main__":
    run(main)

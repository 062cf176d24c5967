"""Trial: a second host takes control of a camera during a control session.

The camera grants control to one host at a time and keeps it while the
holder's heartbeats arrive; another host can take it only once the holder
has been silent for the heartbeat time-out, as after a pulled cable or a
switch that drops the holder's traffic. So each round:

1. the holder, a program on the camera library (libTqApi through ctypes, in
   the host namespace at 169.254.0.1), opens camera 1 for control and reads
   a register every 100 ms;
2. the camera side drops everything from 169.254.0.1 (nft), while a second
   host at 169.254.0.2 tries every 200 ms to take exclusive control, which
   the camera grants once the holder's control lapses;
3. the drop is lifted: the holder's network works again, but the camera
   belongs to the second host.

The holder must see the loss (a read that fails) within a bound, its reads
must keep failing rather than succeed against a camera it no longer
controls, and closing and shutting the library down must end promptly.
While the second host keeps its exclusive control, `tarnwick-cli info 1` and
`tarnwick-cli update 1` must fail and end, not hang and never claim success.

  takeover.py ROUNDS
  takeover.py hold LIBRARY SECONDS        (the holder, run in the host namespace)
  takeover.py grab ADDRESS SECONDS        (the second host, run in the host namespace)
"""

import ctypes
import os
import random
import socket
import struct
import subprocess
import sys
import time

PRIVILEGE = 0x0A00
CAMERA = "169.254.1.1"
SECOND_HOST = "169.254.0.2"
LOSS_BOUND = 12.0
CLOSE_BOUND = 6.0


def say(text):
    print("%.3f %s" % (time.monotonic(), text), flush=True)


# ------------------------------------------------------------------ the holder


def hold(library, seconds):
    lib = ctypes.CDLL(library)

    class Entry(ctypes.Structure):
        _fields_ = [("uniqueId", ctypes.c_uint32), ("serial", ctypes.c_char * 32),
                    ("partNumber", ctypes.c_uint32), ("partVersion", ctypes.c_uint32),
                    ("permittedAccess", ctypes.c_uint32), ("interfaceIndex", ctypes.c_uint32),
                    ("interfaceType", ctypes.c_uint32), ("displayName", ctypes.c_char * 16),
                    ("reserved", ctypes.c_uint8 * 16)]

    assert ctypes.sizeof(Entry) == 88
    lib.TqCameraList.restype = ctypes.c_uint32
    check = lib.TqInitialize()
    if check != 0:
        say("ERROR TqInitialize %d" % check)
        return 1
    entries = (Entry * 16)()
    connected = ctypes.c_uint32()
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        n = lib.TqCameraList(entries, 16, ctypes.byref(connected))
        if any(entries[i].uniqueId == 1 for i in range(n)):
            break
        time.sleep(0.2)
    handle = ctypes.c_void_p()
    result = lib.TqCameraOpen(1, 8, ctypes.byref(handle))  # control, no attribute tree
    if result != 0:
        say("ERROR TqCameraOpen %d" % result)
        lib.TqUnInitialize()
        return 1
    say("OPEN")
    address = (ctypes.c_uint32 * 1)(PRIVILEGE)
    value = (ctypes.c_uint32 * 1)()
    done = ctypes.c_uint32()
    lost = None
    end = time.monotonic() + seconds
    longest = 0.0
    while time.monotonic() < end:
        t = time.monotonic()
        r = lib.TqRegisterRead(handle, 1, address, value, ctypes.byref(done))
        longest = max(longest, time.monotonic() - t)
        if r != 0 and lost is None:
            lost = r
            say("LOST %d" % r)
        elif r == 0 and lost is not None:
            say("READ-AFTER-LOSS privilege=0x%x" % value[0])
        if os.path.exists(os.environ.get("HOLD_STOP", "/nonexistent")):
            break
        time.sleep(0.1)
    say("LONGEST-READ %.2f" % longest)
    t = time.monotonic()
    r = lib.TqCameraClose(handle)
    say("CLOSED %d %.2f" % (r, time.monotonic() - t))
    t = time.monotonic()
    lib.TqUnInitialize()
    say("UNINIT %.2f" % (time.monotonic() - t))
    return 0


# ------------------------------------------------------------------ the second host


def gvcp(sock, command, payload, request_id):
    sock.sendto(struct.pack("!BBHHH", 0x42, 0x01, command, len(payload), request_id) + payload,
                (CAMERA, 3956))
    try:
        data = sock.recv(1500)
    except socket.timeout:
        return None
    status, _, _, ack_id = struct.unpack_from("!HHHH", data)
    return status if ack_id == request_id else None


def grab(address, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, 0))
    sock.settimeout(0.2)
    request_id = random.randint(1, 1000)
    end = time.monotonic() + seconds
    taken = False
    while time.monotonic() < end:
        request_id = request_id % 0xFFFF + 1
        if not taken:
            status = gvcp(sock, 0x0082, struct.pack("!II", PRIVILEGE, 3), request_id)
            if status == 0:
                taken = True
                say("TAKEN")
            time.sleep(0.2)
        else:
            # Heartbeat: keep the control.
            gvcp(sock, 0x0080, struct.pack("!I", PRIVILEGE), request_id)
            time.sleep(0.5)
    return 0


# ------------------------------------------------------------------ the trial


def main():
    from trialkit import (BIN, CAMS_NS, HOST_NS, WORK, TrialFailure, check, figure, note, run_cli,
                          start_sim, state, wait_mode)
    rounds = int(sys.argv[1])
    library = os.path.normpath(os.path.join(BIN, "..", "lib", "libTqApi.so"))
    check(os.path.exists(library), "%s is missing (build the TqApi target)" % library)
    start_sim("--cameras", "1", "--skip-boot")
    subprocess.run(["ip", "-n", HOST_NS, "addr", "add", SECOND_HOST + "/16", "dev", "tqhost"], check=True)
    here = os.path.abspath(__file__)
    detections = []
    for r in range(rounds):
        check(wait_mode("cam1", ("running",), 30) == "running", "cam1 does not run")
        check(state("cam1")["privilege"]["holder"] is None, "round %d: cam1 is still controlled" % (r + 1))
        stop = os.path.join(WORK, "stop-holder")
        if os.path.exists(stop):
            os.remove(stop)
        holder = subprocess.Popen(["ip", "netns", "exec", HOST_NS, "env", "HOLD_STOP=" + stop,
                                   sys.executable, here, "hold", library, "60"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = holder.stdout.readline()
        check("OPEN" in line, "round %d: the holder did not open the camera: %s %s" %
              (r + 1, line, holder.stderr.read()[-300:] if holder.poll() is not None else ""))
        check(state("cam1")["privilege"]["holder"] is not None, "round %d: nobody holds control" % (r + 1))
        time.sleep(1.0)

        nft = ["ip", "netns", "exec", CAMS_NS, "nft"]
        subprocess.run(nft + ["add table inet trial; add chain inet trial in { type filter hook input "
                              "priority 0; }; add rule inet trial in ip saddr 169.254.0.1 drop"],
                       check=True)
        blocked = time.monotonic()
        grabber = subprocess.Popen(["ip", "netns", "exec", HOST_NS, sys.executable, here, "grab",
                                    SECOND_HOST, "90"], stdout=subprocess.PIPE, text=True)
        taken = grabber.stdout.readline()
        check("TAKEN" in taken, "round %d: the second host never got control" % (r + 1))
        taken_at = time.monotonic() - blocked
        subprocess.run(nft + ["delete table inet trial"], check=True)
        holder_state = state("cam1")["privilege"]
        check(holder_state["holder"] and holder_state["holder"].startswith(SECOND_HOST),
              "round %d: the camera's holder is %s" % (r + 1, holder_state["holder"]))

        # The holder must have noticed; then it is told to stop.
        lines = []
        seen_loss = None
        deadline = blocked + LOSS_BOUND + taken_at
        while time.monotonic() < deadline and seen_loss is None:
            line = holder.stdout.readline()
            if not line:
                break
            lines.append(line.strip())
            if " LOST " in line:
                seen_loss = float(line.split()[0]) - blocked
        time.sleep(2.0)  # reads after the drop is lifted, against the taken camera
        open(stop, "w").close()
        try:
            rest, err = holder.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            holder.kill()
            grabber.kill()
            raise TrialFailure("round %d: the holder did not end (close or shutdown hangs): %s" %
                               (r + 1, lines[-3:]))
        lines += rest.split("\n")
        check(seen_loss is not None, "round %d: the holder never saw the loss: %s" % (r + 1, lines[-5:]))
        check(not any("READ-AFTER-LOSS" in l for l in lines),
              "round %d: the holder read the camera after losing control: %s" %
              (r + 1, [l for l in lines if "READ-AFTER-LOSS" in l][:2]))
        closed = [l for l in lines if " CLOSED " in l]
        uninit = [l for l in lines if " UNINIT " in l]
        longest = [l for l in lines if " LONGEST-READ " in l]
        check(closed and uninit, "round %d: the holder did not close: %s" % (r + 1, lines[-5:]))
        close_s, uninit_s = float(closed[0].split()[3]), float(uninit[0].split()[2])
        check(close_s < CLOSE_BOUND and uninit_s < CLOSE_BOUND,
              "round %d: close took %.1f s, shutdown %.1f s" % (r + 1, close_s, uninit_s))
        loss_code = [l for l in lines if " LOST " in l][0].split()[2]

        # The CLI against the camera the second host holds exclusively.
        status, out, err, took_info = run_cli(["info", "1", "--wait", "5"], timeout=60)
        check(status != 0, "round %d: info succeeded on a camera another host holds:\n%s" % (r + 1, out))
        info_text = (err.strip().splitlines() or out.strip().splitlines() or [""])[-1]
        info_status = status
        status, out, err, took_update = run_cli(["update", "1", "--wait", "5"], timeout=120)
        check(status == 1 and "Success" not in out,
              "round %d: update on a camera another host holds ended with %d:\n%s" % (r + 1, status, out))
        check(state("cam1")["mode"] == "running", "round %d: the held camera left its firmware" % (r + 1))
        update_text = [l for l in (out + err).splitlines() if l.startswith("0x000001")][-1:] or \
            [(out + err).strip()[-160:]]

        grabber.terminate()
        grabber.wait(10)
        detections.append(seen_loss)
        note("round %d: control taken %.1f s after the drop; holder saw the loss (status %s) %.1f s "
             "after it, closed in %.2f s, shut down in %.2f s; info ended %d (%.1f s): %s; update ended %d "
             "(%.1f s): %s" %
             (r + 1, taken_at, loss_code, seen_loss, close_s, uninit_s, info_status, took_info, info_text,
              status, took_update,
              update_text[0]))
        # The second host is gone; its control lapses after the heartbeat time-out.
        deadline = time.monotonic() + 10
        while state("cam1")["privilege"]["holder"] is not None and time.monotonic() < deadline:
            time.sleep(0.2)
    figure("takeover.rounds", rounds)
    figure("takeover.loss_seen_seconds_max", "%.1f" % max(detections))
    print("%d takeovers: the holder saw the loss within %.1f s of the drop, read nothing afterwards, "
          "closed promptly; info and update failed and ended while the other host held the camera" %
          (rounds, max(detections)))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "hold":
        sys.exit(hold(sys.argv[2], float(sys.argv[3])))
    elif len(sys.argv) > 1 and sys.argv[1] == "grab":
        sys.exit(grab(sys.argv[2], float(sys.argv[3])))
    else:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from trialkit import run
        run(main)

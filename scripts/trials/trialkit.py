"""What the fault trials share: the simulator's control socket, tarnwick-cli
runs in the host namespace, the catalogue's image checksums, and small
measurements (resident memory, CPU time) of processes.

Every trial gets from scripts/trials.sh a fresh virtual camera network (its
name), the program directory and a work directory through the environment:
TRIAL_NET, TRIAL_BIN, TRIAL_WORK, TRIAL_CATALOGUE. trials.sh removes the
network afterwards whatever the trial did, so a trial that is cut off by its
time bound leaves nothing behind.
"""

import json
import os
import socket
import struct
import subprocess
import sys
import time
import zlib

NET = os.environ.get("TRIAL_NET", "")
BIN = os.environ.get("TRIAL_BIN", "")
WORK = os.environ.get("TRIAL_WORK", "/tmp")
CATALOGUE = os.environ.get("TRIAL_CATALOGUE", "")
HOST_NS = NET + "-host"
CAMS_NS = NET + "-cams"
CONTROL = os.path.join(WORK, "camsim.sock")


class TrialFailure(Exception):
    """A broken promise: the trial's result line shows its text."""


def check(condition, text):
    if not condition:
        raise TrialFailure(text)


def note(text):
    """Progress of a trial, on standard error (the result line is trials.sh's)."""
    print("   " + text, file=sys.stderr, flush=True)


def figure(key, value):
    """A figure for the summary: one 'FIGURE key value' line on standard output."""
    print("FIGURE %s %s" % (key, value), flush=True)


# ------------------------------------------------------------------ simulator


def start_sim(*args, devices=None):
    """Starts tarnwick-camsim in the camera namespace with a control socket and
    waits until it answers; returns the process."""
    cmd = ["ip", "netns", "exec", CAMS_NS, os.path.join(BIN, "tarnwick-camsim"), "--control", CONTROL]
    if devices is not None:
        path = os.path.join(WORK, "devices.json")
        with open(path, "w") as f:
            json.dump(devices, f)
        cmd += ["--devices", path]
    cmd += list(args)
    log = open(os.path.join(WORK, "camsim.log"), "ab")
    proc = subprocess.Popen(cmd, stdout=log, stderr=log)
    deadline = time.monotonic() + 15
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise TrialFailure("the simulator ended at its start (status %d)" % proc.returncode)
        try:
            if sim({"cmd": "ping"}).get("ok"):
                return proc
        except OSError:
            pass
        time.sleep(0.1)
    raise TrialFailure("the simulator did not answer on its control socket")


def sim(command):
    """One control command; the simulator's answer as a dict."""
    s = socket.socket(socket.AF_UNIX)
    s.settimeout(10)
    try:
        s.connect(CONTROL)
        s.sendall(json.dumps(command).encode() + b"\n")
        answer = b""
        while not answer.endswith(b"\n"):
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            answer += chunk
    finally:
        s.close()
    return json.loads(answer.decode())


def sim_ok(command):
    answer = sim(command)
    check(answer.get("ok"), "simulator refused %s: %s" % (json.dumps(command), answer.get("error")))
    return answer


def state(device):
    return sim_ok({"cmd": "state", "device": device})["devices"][0]


def wait_mode(device, modes, timeout):
    """Waits until the device is in one of `modes`; the mode it reached, or
    the last one seen when the time ran out."""
    deadline = time.monotonic() + timeout
    mode = None
    while True:
        mode = state(device)["mode"]
        if mode in modes or time.monotonic() >= deadline:
            return mode
        time.sleep(0.05)


# ------------------------------------------------------------------ the CLI


def cli_command(args):
    return ["ip", "netns", "exec", HOST_NS, os.path.join(BIN, "tarnwick-cli")] + list(args)


def run_cli(args, timeout):
    """Runs tarnwick-cli to its end; (exit status, stdout, stderr, seconds).
    A run that outlives `timeout` is a hang: killed and reported."""
    start = time.monotonic()
    proc = subprocess.Popen(cli_command(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        raise TrialFailure("tarnwick-cli %s hung: no end within %d s; last output: %s" %
                           (" ".join(args), timeout, (err or out)[-400:]))
    return proc.returncode, out, err, time.monotonic() - start


def json_document(out):
    try:
        return json.loads(out)
    except ValueError:
        raise TrialFailure("tarnwick-cli --json printed no JSON document: %r" % out[-300:])


def cli_pids():
    """Processes of tarnwick-cli still alive in the host namespace."""
    try:
        pids = subprocess.run(["ip", "netns", "pids", HOST_NS], capture_output=True, text=True,
                              timeout=10).stdout.split()
    except subprocess.TimeoutExpired:
        return []
    alive = []
    for pid in pids:
        try:
            with open("/proc/%s/comm" % pid) as f:
                if f.read().strip().startswith("tarnwick-cli"):
                    alive.append(int(pid))
        except OSError:
            pass
    return alive


# ------------------------------------------------------------------ catalogue


def _le32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def catalogue_images(part):
    """The Uc and FPGA images the catalogue holds for a base part such as
    "02-2152A": read from the catalogue blob by its byte layout (bundle header
    12 bytes, 48-byte model records, then the Uc image and the FPGA image),
    apart from the library's reader, so that the flash is compared with the
    file and not with what the library believed it read."""
    cls, rest = part.split("-")
    number, version = int(rest[:-1]), ord(rest[-1])
    with open(CATALOGUE, "rb") as f:
        blob = f.read()
    offset = 0
    while offset + 12 <= len(blob):
        total, header_version, models = struct.unpack_from("<III", blob, offset)
        if total < 12 or offset + total > len(blob):
            break
        bundle = blob[offset:offset + total]
        found = False
        for m in range(models):
            r = 12 + 48 * m
            if (bundle[r + 32] == 0 and _le32(bundle, r + 36) == int(cls) and
                    _le32(bundle, r + 40) == number and _le32(bundle, r + 44) == version):
                found = True
        if found:
            area = bundle[12 + 48 * models:]
            if header_version == 1:
                uc_size = _le32(area, 128 + 24)
            else:
                pos = 0
                while True:
                    length = _le32(area, pos)
                    if length == 0:
                        uc_size = pos + 8
                        break
                    pos += 8 + length
            return area[:uc_size], area[uc_size:]
        offset += total
    raise TrialFailure("the catalogue holds no firmware for %s" % part)


def crc_text(data):
    return "0x%08X" % (zlib.crc32(data) & 0xFFFFFFFF)


def check_flash(device, uc, fpga):
    """The device's flash holds exactly the two images, both writes finished."""
    flash = state(device)["flash"]
    for area, image in (("uc", uc), ("fpga", fpga)):
        got = flash[area]
        check(got["ended"] == len(image) and got["crc32"] == crc_text(image),
              "%s %s flash: %s bytes crc32 %s, the image is %d bytes crc32 %s" %
              (device, area, got["ended"], got["crc32"], len(image), crc_text(image)))


# ------------------------------------------------------------------ measuring


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def cpu_seconds(pid):
    """User plus system CPU time of a process so far."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def child_pid(proc, name):
    """The pid of `name` started through `ip netns exec` (which execs it, so
    usually the same pid)."""
    for _ in range(50):
        try:
            with open("/proc/%d/comm" % proc.pid) as f:
                if f.read().strip().startswith(name[:15]):
                    return proc.pid
        except OSError:
            return None
        time.sleep(0.02)
    return proc.pid


def run(main):
    """Runs a trial's main: exit status 0 when it kept every promise, 1 with
    a 'FAILED: why' line when not. SIGTERM (the time bound) ends it as a
    failure too, so that its children are not left behind."""
    import signal

    def on_term(signum, frame):
        raise TrialFailure("stopped by its time bound (signal %d)" % signum)

    signal.signal(signal.SIGTERM, on_term)
    try:
        main()
    except TrialFailure as e:
        print("FAILED: %s" % e, flush=True)
        sys.exit(1)

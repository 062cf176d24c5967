"""Trial: a flood of malformed and foreign datagrams during an update.

Two cameras (cam1, cam2) are loaded at once while a sender in the camera
namespace floods every UDP port tarnwick-cli holds, and the broadcast
addresses on port 3956, with datagrams forged from the cameras' own addresses
(raw sockets, so that the source port can be 3956 as a device's is):
too short, lengths that disagree with the bytes, wrong keys, acknowledges of
unexpected kinds with guessed ids, foreign MACs, loader headers and
announcements with bad signatures, and well-formed boot announcements of
devices that are not in their boot loader. The update must succeed with the
catalogue's images in flash, the CLI must not crash, its resident memory
must stay flat, and a `list` under the same flood must still find the four
real cameras and end.

  flood.py ROUNDS
  flood.py send PORTFILE SECONDS RATE     (the sender, run in the camera namespace)
"""

import os
import random
import signal
import socket
import struct
import subprocess
import sys
import time

HOST_ADDR = "169.254.0.1"
GVCP = 3956


# ------------------------------------------------------------------ the sender


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def ip_udp(src, sport, dst, dport, payload):
    udp_len = 8 + len(payload)
    pseudo = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack("!BBH", 0, 17, udp_len)
    udp = struct.pack("!HHHH", sport, dport, udp_len, 0) + payload
    csum = checksum(pseudo + udp) or 0xFFFF
    udp = udp[:6] + struct.pack("!H", csum) + udp[8:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + udp_len, random.getrandbits(16), 0, 64, 17, 0,
                     socket.inet_aton(src), socket.inet_aton(dst))
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return ip + udp


def mac_bytes(prefix, low):
    return bytes(prefix) + struct.pack("!I", low)[1:]


def announce(mac, signature=0xA73C, flags=0x10):
    payload = struct.pack("!IH", signature, 0) + mac
    return struct.pack("!BBHHH", 0x42, flags, 0x8800, len(payload), random.randint(1, 0xFFFF)) + payload


def ack(code, payload, length=None, status=0, ack_id=None):
    if length is None:
        length = len(payload)
    if ack_id is None:
        ack_id = random.randint(1, 0xFFFF)
    return struct.pack("!HHHH", status, code, length, ack_id) + payload


def vendor_header(mac, code, signature=0xA73C):
    return struct.pack("!IH", signature, 0) + mac + struct.pack("!I", code)


def discovery_payload(mac):
    p = bytearray(248)
    struct.pack_into("!HH", p, 0, 1, 2)
    p[10:16] = mac
    struct.pack_into("!I", p, 16, 7)
    struct.pack_into("!I", p, 20, 4)
    p[36:40] = socket.inet_aton("169.254.77.7")
    p[52:56] = socket.inet_aton("255.255.0.0")
    p[72:80] = b"Forged\0\0"
    p[104:112] = b"Nothing\0"
    p[216:224] = b"00-0000\0"
    return bytes(p)


def forged(kind):
    """One datagram of the given kind: (payload, source address index 1..4)."""
    cam = random.randint(1, 4)
    own = mac_bytes((0x02, 0x54, 0x51), cam)
    foreign = mac_bytes((0x00, 0x1B, 0x2C), random.getrandbits(24))
    if kind == "short":
        return os.urandom(random.randint(0, 7)), cam
    if kind == "wrong-length":
        body = os.urandom(random.choice((4, 12, 16, 28)))
        code = random.choice((0x0081, 0x0083, 0x0085, 0x8802, 0x8804, 0x0003))
        return ack(code, body, length=(len(body) + random.choice((-4, 4, 200, 60000))) % 65536), cam
    if kind == "wrong-key":
        payload = os.urandom(12)
        return struct.pack("!BBHHH", random.choice((0x00, 0x41, 0x43, 0xFF)), 0x10, 0x8800,
                           len(payload), random.randint(1, 0xFFFF)) + payload, cam
    if kind == "wrong-id":
        # Acknowledge kinds the loader sessions never wait for, with guessed ids.
        code = random.choice((0x0003, 0x0085, 0x00C1, 0x9001, 0x9003))
        return ack(code, os.urandom(random.choice((0, 8, 40, 248)))), cam
    if kind == "foreign-mac":
        if random.random() < 0.5:
            return ack(0x0003, discovery_payload(foreign)), cam
        return announce(foreign), cam
    if kind == "bad-signature":
        if random.random() < 0.5:
            return announce(own, signature=random.choice((0, 0xA73D, 0xFFFFFFFF))), cam
        return ack(0x8802, vendor_header(own, 36, signature=0xBEEF), status=0), cam
    if kind == "forged-announce":
        # Well formed, from devices that are not in their boot loader.
        target = random.choice((own, mac_bytes((0x02, 0x54, 0x51), random.getrandbits(24))))
        return announce(target, flags=random.choice((0x10, 0x00))), cam
    raise ValueError(kind)


KINDS = ("short", "wrong-length", "wrong-key", "wrong-id", "foreign-mac", "bad-signature",
         "forged-announce")


def send(port_file, seconds, rate):
    raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
    raw.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    random.seed(7)
    stopped = []
    signal.signal(signal.SIGTERM, lambda *_: stopped.append(True))
    counts = {k: 0 for k in KINDS}
    counts["to-cli-ports"] = 0
    ports = []
    checked = 0.0
    end = time.monotonic() + seconds
    sent = 0
    while time.monotonic() < end and not stopped:
        now = time.monotonic()
        if now - checked > 0.2:
            checked = now
            try:
                with open(port_file) as f:
                    ports = [int(p) for p in f.read().split()]
            except (OSError, ValueError):
                pass
        for _ in range(max(1, rate // 100)):
            kind = KINDS[sent % len(KINDS)]
            payload, cam = forged(kind)
            src = "169.254.1.%d" % cam
            # Unicast to the CLI's ports, or a broadcast at the GVCP port.
            if ports and random.random() < 0.8:
                dst, dport = HOST_ADDR, random.choice(ports)
            else:
                dst, dport = random.choice(("255.255.255.255", "169.254.255.255")), GVCP
            sport = GVCP if random.random() < 0.8 else random.randint(1024, 65535)
            try:
                raw.sendto(ip_udp(src, sport, dst, dport, payload), (dst, 0))
                counts[kind] += 1
                counts["to-cli-ports"] += dst == HOST_ADDR
            except OSError:
                pass
            sent += 1
        time.sleep(0.01)
    print(" ".join("%s=%d" % kv for kv in counts.items()), flush=True)


# ------------------------------------------------------------------ the trial


def cli_ports(pid):
    """Local UDP ports of a process in the host namespace."""
    from trialkit import HOST_NS
    out = subprocess.run(["ip", "netns", "exec", HOST_NS, "ss", "-uanpH"], capture_output=True,
                         text=True, timeout=10).stdout
    ports = set()
    for line in out.splitlines():
        if "pid=%d," % pid in line:
            local = line.split()[3]
            ports.add(int(local.rsplit(":", 1)[1]))
    return sorted(ports)


def main():
    from trialkit import (CAMS_NS, WORK, TrialFailure, catalogue_images, check, check_flash,
                          cli_command, figure, json_document, note, rss_kib, sim, sim_ok,
                          start_sim, wait_mode)
    rounds = int(sys.argv[1])
    uc, fpga = catalogue_images("02-2152A")
    start_sim("--cameras", "4", "--skip-boot")
    port_file = os.path.join(WORK, "ports")
    growth = []
    total_sent = ""
    for r in range(rounds):
        for i in (1, 2):
            sim_ok({"cmd": "wipe", "device": "cam%d" % i})
        # Slightly slower answers, so that the flood covers the whole load.
        sim_ok({"cmd": "faults", "device": "*", "clear": True, "delayMs": 1})
        open(port_file, "w").close()
        sender = subprocess.Popen(["ip", "netns", "exec", CAMS_NS, sys.executable, os.path.abspath(__file__),
                                   "send", port_file, "600", "2000"],
                                  stdout=subprocess.PIPE, stderr=open(os.path.join(WORK, "sender.err"), "w"),
                                  text=True)
        # Files, not pipes: the CLI must never wait for this script to read.
        out_file = open(os.path.join(WORK, "update.out"), "w+")
        err_file = open(os.path.join(WORK, "update.err"), "w+")
        proc = subprocess.Popen(cli_command(["update", "1", "2", "--parallel", "2", "--json", "--wait", "10"]),
                                stdout=out_file, stderr=err_file)
        rss = []
        seen_ports = set()
        deadline = time.monotonic() + 240
        while proc.poll() is None and time.monotonic() < deadline:
            ports = cli_ports(proc.pid)
            seen_ports.update(ports)
            with open(port_file + ".tmp", "w") as f:
                f.write(" ".join(map(str, ports)))
            os.replace(port_file + ".tmp", port_file)
            value = rss_kib(proc.pid)
            if value:
                rss.append(value)
            time.sleep(0.3)
        if proc.poll() is None:
            proc.kill()
            sender.kill()
            err_file.seek(0)
            raise TrialFailure("round %d: the update did not end within 240 s under the flood: %s" %
                               (r + 1, err_file.read()[-400:]))
        proc.wait()
        out_file.seek(0)
        err_file.seek(0)
        out, err = out_file.read(), err_file.read()
        check(proc.returncode >= 0, "round %d: tarnwick-cli died of signal %d under the flood" %
              (r + 1, -proc.returncode))
        document = json_document(out)
        results = document.get("devices") or []
        check(proc.returncode == 0 and len(results) == 2 and
              all(x["result"] == "success" for x in results),
              "round %d: the update under the flood ended with status %d: %s" %
              (r + 1, proc.returncode, "; ".join("%s %s" % (x["device"]["uniqueIdHex"], x["resultText"])
                                                 for x in results) or err[-300:]))

        # A listing under the same flood.
        open(port_file, "w").close()
        lister = subprocess.Popen(cli_command(["list", "--json", "--wait", "3"]),
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        time.sleep(0.3)
        ports = cli_ports(lister.pid)
        with open(port_file, "w") as f:
            f.write(" ".join(map(str, ports)))
        try:
            out, err = lister.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            lister.kill()
            sender.kill()
            raise TrialFailure("round %d: list did not end within 60 s under the flood" % (r + 1))
        check(sender.poll() is None, "round %d: the flood sender died: %s" %
              (r + 1, open(os.path.join(WORK, "sender.err")).read()[-300:]))
        sender.terminate()
        sent = sender.communicate(timeout=20)[0].strip()
        to_cli = int(sent.rsplit("to-cli-ports=", 1)[1]) if "to-cli-ports=" in sent else 0
        check(to_cli > 1000, "round %d: the flood reached the CLI's ports only %d times: %s" %
              (r + 1, to_cli, sent))
        check(lister.returncode >= 0, "round %d: list died of signal %d" % (r + 1, -lister.returncode))
        listed = {d["uniqueId"] for d in json_document(out).get("devices", [])}
        check({1, 2, 3, 4} <= listed, "round %d: list under the flood found %s" % (r + 1, sorted(listed)))

        check(sim({"cmd": "ping"}).get("ok"), "the simulator stopped answering")
        check(seen_ports, "round %d: no UDP port of the CLI was found to flood" % (r + 1))
        for i in (1, 2):
            check(wait_mode("cam%d" % i, ("running",), 20) == "running", "cam%d does not run" % i)
            check_flash("cam%d" % i, uc, fpga)
        # Memory: the first sample after the library started against the last.
        steady = rss[2:] or rss
        grew = (steady[-1] - steady[0]) if steady else 0
        growth.append(grew)
        check(grew < 16 * 1024, "round %d: the CLI's resident memory grew by %d KiB" % (r + 1, grew))
        total_sent = sent
        note("round %d: update of 2 cameras and a list under the flood: success; CLI ports %s; "
             "RSS %s..%s KiB; sent %s" % (r + 1, sorted(seen_ports), steady[0] if steady else "?",
                                          steady[-1] if steady else "?", sent))
    figure("flood.rounds", rounds)
    figure("flood.rss_growth_kib_max", max(growth))
    print("%d floods (%s): updates succeeded with the images in flash, list found every camera, "
          "no crash, RSS growth at most %d KiB" % (rounds, total_sent, max(growth)))


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "send":
        send(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
        from trialkit import run
        run(main)

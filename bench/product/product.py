#!/usr/bin/python3
"""The whole product's cost, measured from outside as its users run it.

For each build given, and each stretch (idle, then one track per format), it starts the
helper program on its simulated DAC and the core behind its C interface (the system test's
two programs), finds the renderer by SSDP, serves a track from a player with a real UPnP
control point (the system test's player), plays it, and reads /proc over a fixed stretch
of real time: per process and per thread (by name) the CPU seconds per minute of audio and
the wakes per second (voluntary and involuntary context switches), the requests that
reached the helper per second (counted by a small preloaded library), the helper's peak
RSS, and its RSS once the DAC was given back. The simulated DAC's own thread ("sim-clock")
is listed apart and left out of the totals.

Several builds are measured in one run, stretch by stretch in turn and repeated, so that
the machine's load falls alike on each; the figures are the medians of the repeats, and
each later build is compared with the first against the goals.

    product.py --build base=DIR --build new=DIR [--seconds 20] [--idle 30] [--repeats 2]

Run in a network namespace of its own (it re-runs itself under `unshare --net`), as root.
"""

import argparse
import json
import os
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PLAYER = os.path.join(ROOT, "system-test", "node", "player.js")
NODE_MODULES = os.path.join(ROOT, "upnp-renderer", "tests", "node", "node_modules")
UDN = "5a1f0c2e-0000-4000-8000-0000000000b5"
CONFIRMED = "1209:7a51:0100:be"  # the simulated DAC's model, so that it plays native DSD
SIMULATED_DAC = ("sim-",)  # thread name prefixes of the simulated DAC
SETTLE = 3.0  # seconds after the start of playback (or of the core) before measuring

# name, container, rate, bits
FORMATS = [
    ("wav 16/44.1", "wav", 44100, 16),
    ("wav 24/192", "wav", 192000, 24),
    ("dsf DSD64", "dsf", 2822400, 1),
    ("dsf DSD512", "dsf", 22579200, 1),
]


def log(text):
    print(text, file=sys.stderr, flush=True)


# ---- tracks


def write_noise(out, length):
    chunk = 1 << 20
    while length > 0:
        n = min(chunk, length)
        out.write(os.urandom(n))
        length -= n


def write_wav(path, rate, bits, seconds):
    frame = 2 * bits // 8
    data = rate * frame * seconds
    with open(path, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", 36 + data) + b"WAVE")
        out.write(b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * frame, frame, bits))
        out.write(b"data" + struct.pack("<I", data))
        write_noise(out, data)


def write_dsf(path, rate, seconds):
    block = 4096
    per_channel = rate // 8 * seconds
    per_channel -= per_channel % block
    data = 2 * per_channel
    with open(path, "wb") as out:
        out.write(b"DSD " + struct.pack("<QQQ", 28, 92 + data, 0))
        out.write(b"fmt " + struct.pack("<QIIIIIIQII", 52, 1, 0, 2, 2, rate, 1, per_channel * 8, block, 0))
        out.write(b"data" + struct.pack("<Q", 12 + data))
        write_noise(out, data)


def make_tracks(folder, seconds):
    tracks = {}
    for name, container, rate, bits in FORMATS:
        file = f"{container}-{rate}-{bits}.{container}"
        path = os.path.join(folder, file)
        if container == "wav":
            write_wav(path, rate, bits, seconds)
            tracks[name] = (file, "audio/wav")
        else:
            write_dsf(path, rate, seconds)
            tracks[name] = (file, "audio/dsf")
    return tracks


# ---- /proc


def threads_of(pid):
    """{tid: (name, CPU nanoseconds, voluntary, involuntary)} of a live process."""
    out = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return out
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                stat = f.read()
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = f.read()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ran = int(f.read().split()[0])  # nanoseconds on a CPU: finer than the ticks of stat
        except (FileNotFoundError, ProcessLookupError):
            continue
        name = stat[stat.index("(") + 1 : stat.rindex(")")]
        counts = {}
        for line in status.splitlines():
            key, _, value = line.partition(":")
            counts[key] = value.strip()
        out[int(tid)] = (name, ran, int(counts["voluntary_ctxt_switches"]), int(counts["nonvoluntary_ctxt_switches"]))
    return out


def memory_of(pid):
    """(VmHWM, VmRSS) in MB."""
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmHWM", "VmRSS"):
                values[key] = int(value.split()[0]) / 1024
    return values.get("VmHWM", 0.0), values.get("VmRSS", 0.0)


def label(pid, tid, name):
    return "main" if tid == pid else name


def per_thread(pid, before, after, seconds, audio_minutes):
    """{label: [cpu s per minute, wakes per s, count]} over the stretch, threads of one name summed."""
    rows = {}
    for tid, (name, ran, vol, invol) in after.items():
        start = before.get(tid, (name, 0, 0, 0))
        key = label(pid, tid, name)
        row = rows.setdefault(key, [0.0, 0.0, 0])
        row[0] += (ran - start[1]) / 1e9 / audio_minutes
        row[1] += ((vol - start[2]) + (invol - start[3])) / seconds
        row[2] += 1
    return rows


# ---- the product's pieces


class Lines:
    """A child's standard output, line by line, read by a thread of its own."""

    def __init__(self, process):
        self.process = process
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for line in self.process.stdout:
            with self.cond:
                self.lines.append(line.rstrip("\n"))
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def wait_for(self, wanted, within, start=0):
        until = time.monotonic() + within
        with self.cond:
            while True:
                for i in range(start, len(self.lines)):
                    if self.lines[i] is None:
                        return None
                    if wanted(self.lines[i]):
                        return self.lines[i]
                start = len(self.lines)
                left = until - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)


def view_state(line):
    try:
        return json.loads(line).get("state")
    except ValueError:
        return None


class Player:
    def __init__(self, folder, location, env):
        self.folder = folder
        self.process = subprocess.Popen(
            ["node", PLAYER, folder, location], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env
        )
        self.lines = Lines(self.process)
        self.read = 0
        first = self.next(30)
        self.base = json.loads(first)["base"] if first else None

    def next(self, within):
        line = self.lines.wait_for(lambda _: True, within, self.read)
        if line is not None:
            self.read += 1
        return line

    def call(self, service, action, arguments=None):
        arguments = dict(arguments or {})
        if service == "AVTransport":
            arguments["InstanceID"] = 0
        self.process.stdin.write(json.dumps({"call": [service, action, arguments]}) + "\n")
        self.process.stdin.flush()
        answer = self.next(60)
        return json.loads(answer) if answer else {"fault": 0, "text": "the player didn't answer"}

    def serve(self, file, path, content_type):
        os.symlink(path, os.path.join(self.folder, file))
        with open(os.path.join(self.folder, "types.json"), "w") as f:
            json.dump({file: {"type": content_type}}, f)
        return self.base + file

    def state(self):
        info = self.call("AVTransport", "GetTransportInfo")
        return info.get("ok", {}).get("CurrentTransportState")

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(10)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()


def discover():
    for _ in range(10):
        found = subprocess.run(
            ["gssdp-discover", "-i", "lo", "-n", "2", "-t", "urn:schemas-upnp-org:device:MediaRenderer:1"],
            capture_output=True, text=True,
        ).stdout
        at = found.find("uuid:" + UDN)
        if at < 0:
            continue
        location = found.find("Location: ", at)
        if location < 0:
            continue
        start = location + len("Location: ")
        return found[start : found.index("\n", start)].strip()
    return None


def counted(path):
    try:
        with open(path, "rb") as f:
            data = f.read(8)
        return struct.unpack("<Q", data)[0] if len(data) == 8 else 0
    except FileNotFoundError:
        return 0


def snapshot(pids, counter):
    return {
        "time": time.monotonic(),
        "threads": {role: threads_of(pid) for role, pid in pids.items()},
        "requests": counted(counter),
    }


def stretch(build, name, track, seconds, shim, scratch):
    """One stretch on one build: its figures, or None with the reason logged."""
    work = tempfile.mkdtemp(dir=scratch)
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ)
    env.pop("TESSALINE_SOCKET_DIR", None)
    env.update(
        XDG_RUNTIME_DIR=runtime,
        TESSALINE_HELPER_DOMAIN="user",
        DBUS_SYSTEM_BUS_ADDRESS="unix:path=" + os.path.join(work, "no-bus"),
        NODE_PATH=NODE_MODULES,
    )
    counter = os.path.join(work, "requests")
    errors = open(os.path.join(work, "log"), "w")
    helper = subprocess.Popen(
        [os.path.join(build, "system-test", "system_test_helper"), "--user", "--simulated"],
        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=errors,
        env=dict(env, LD_PRELOAD=shim, PRODUCT_BENCH_COUNTER=counter),
    )
    core = subprocess.Popen(
        [os.path.join(build, "system-test", "system_test_core"), UDN, CONFIRMED],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, text=True, env=env,
    )
    views = Lines(core)
    player = None
    result = None
    try:
        if views.wait_for(lambda line: view_state(line) == "ready", 30) is None:
            log(f"  {name}: the core never showed the DAC ready")
            return None
        pids = {"core": core.pid, "helper": helper.pid}
        if track is not None:
            location = discover()
            if location is None:
                log(f"  {name}: the renderer wasn't found")
                return None
            tracks = os.path.join(work, "tracks")
            os.mkdir(tracks)
            player = Player(tracks, location, env)
            url = player.serve(track[0], track[1], track[2])
            loaded = player.call("AVTransport", "SetAVTransportURI", {"CurrentURI": url, "CurrentURIMetaData": ""})
            played = player.call("AVTransport", "Play", {"Speed": "1"})
            if "ok" not in loaded or "ok" not in played:
                log(f"  {name}: the track didn't play: {loaded} {played}")
                return None
        time.sleep(SETTLE)
        before = snapshot(pids, counter)
        time.sleep(seconds)
        after = snapshot(pids, counter)
        held = after["time"] - before["time"]
        minutes = held / 60
        result = {"seconds": held, "threads": {}, "cpu": {}, "wakes": {}}
        for role, pid in pids.items():
            rows = per_thread(pid, before["threads"][role], after["threads"][role], held, minutes)
            result["threads"][role] = rows
            own = {k: v for k, v in rows.items() if not k.startswith(SIMULATED_DAC)}
            dac = {k: v for k, v in rows.items() if k.startswith(SIMULATED_DAC)}
            result["cpu"][role] = sum(v[0] for v in own.values())
            result["wakes"][role] = sum(v[1] for v in own.values())
        result["requests"] = (after["requests"] - before["requests"]) / held
        result["peak_rss"] = memory_of(helper.pid)[0]
        result["rss"] = memory_of(helper.pid)[1]
        if player is not None:
            state = player.state()
            if state != "PLAYING":
                log(f"  {name}: the transport was {state} at the end of the stretch")
                return None
            player.call("AVTransport", "Stop")
            core.stdin.write("return\n")
            core.stdin.flush()
            time.sleep(3)
            result["rss_given_back"] = memory_of(helper.pid)[1]
        return result
    finally:
        if player is not None:
            player.close()
        try:
            core.stdin.write("quit\n")
            core.stdin.flush()
            core.wait(20)
        except (OSError, subprocess.TimeoutExpired):
            core.kill()
            core.wait()
        helper.send_signal(signal.SIGTERM)
        try:
            helper.wait(20)
        except subprocess.TimeoutExpired:
            helper.kill()
            helper.wait()
        errors.close()
        if result is None:
            with open(os.path.join(work, "log")) as f:
                log("  helper and core said:\n" + f.read()[-4000:])
        shutil.rmtree(work, ignore_errors=True)


# ---- the report


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def figures(results):
    """Medians over the repeats of one build and stretch."""
    ok = [r for r in results if r is not None]
    if not ok:
        return None
    out = {
        "cpu": median([r["cpu"]["core"] + r["cpu"]["helper"] for r in ok]),
        "wakes": median([r["wakes"]["core"] + r["wakes"]["helper"] for r in ok]),
        "requests": median([r["requests"] for r in ok]),
        "peak_rss": median([r["peak_rss"] for r in ok]),
        "rss": median([r["rss"] for r in ok]),
        "rss_given_back": median([r.get("rss_given_back") for r in ok]),
        "threads": {},
        "runs": len(ok),
    }
    for role in ("core", "helper"):
        for r in ok:
            out.setdefault("cpu_" + role, []).append(r["cpu"][role])
            out.setdefault("wakes_" + role, []).append(r["wakes"][role])
        out["cpu_" + role] = median(out["cpu_" + role])
        out["wakes_" + role] = median(out["wakes_" + role])
        names = sorted({k for r in ok for k in r["threads"][role]})
        for n in names:
            rows = [r["threads"][role].get(n) for r in ok]
            rows = [row for row in rows if row is not None]
            out["threads"][(role, n)] = (median([x[0] for x in rows]), median([x[1] for x in rows]), rows[0][2])
    return out


def fmt(value, digits=2):
    return "-" if value is None else f"{value:.{digits}f}"


def report(builds, table, idle_seconds, seconds, repeats):
    labels = [label for label, _ in builds]
    print(f"\nThe product's cost: {repeats} repeat(s), medians; idle {idle_seconds} s, each format {seconds} s.")
    print("CPU is seconds per minute of audio (idle: per minute), core and helper, the simulated DAC apart.")
    verdicts = []
    for stretch_name, per_build in table.items():
        print(f"\n== {stretch_name}")
        header = f"{'':34}" + "".join(f"{label:>12}" for label in labels)
        if len(labels) > 1:
            header += f"{'ratio':>9}  goal"
        print(header)
        first = per_build[labels[0]]
        rows = [
            ("CPU s/min, core+helper", "cpu", 3, lambda r: r <= 0.5, "<= 1/2"),
            ("  core", "cpu_core", 3, None, ""),
            ("  helper", "cpu_helper", 3, None, ""),
            ("wakes/s, core+helper", "wakes", 1, lambda r: r <= 0.5, "<= 1/2"),
            ("  core", "wakes_core", 1, None, ""),
            ("  helper", "wakes_helper", 1, None, ""),
            ("requests/s to the helper", "requests", 1, lambda r: r <= 1.02, "<= today"),
            ("helper peak RSS MB", "peak_rss", 1, None, ""),
            ("helper RSS MB at the end", "rss", 1, None, ""),
            ("helper RSS MB after give-back", "rss_given_back", 1, None, ""),
        ]
        for title, key, digits, goal, goal_text in rows:
            if stretch_name == "idle" and key == "rss_given_back":
                continue
            line = f"{title:34}"
            values = [per_build[label][key] if per_build[label] else None for label in labels]
            line += "".join(f"{fmt(v, digits):>12}" for v in values)
            if len(labels) > 1 and goal is not None and first and values[0]:
                ratio = values[-1] / values[0] if values[-1] is not None else None
                met = ratio is not None and goal(ratio)
                line += f"{fmt(ratio):>9}  {goal_text} {'met' if met else 'MISSED'}"
                verdicts.append((stretch_name, title, met))
            print(line)
        last = per_build[labels[-1]]
        if len(labels) > 1 and stretch_name != "idle" and last:
            peak_ok = last["peak_rss"] is not None and last["peak_rss"] <= 16
            print(f"{'':34}helper peak RSS <= 16 MB: {'met' if peak_ok else 'MISSED'}")
            verdicts.append((stretch_name, "helper peak RSS <= 16 MB", peak_ok))
        print(f"\n  {'per thread':32}" + "".join(f"{label + ' cpu':>12}{label + ' wakes':>14}" for label in labels))
        keys = sorted({k for label in labels if per_build[label] for k in per_build[label]["threads"]})
        for role, name in keys:
            apart = " (simulated DAC, apart)" if name.startswith(SIMULATED_DAC) else ""
            line = f"  {role + ' ' + name + apart:32}"
            for label in labels:
                row = per_build[label]["threads"].get((role, name)) if per_build[label] else None
                line += f"{fmt(row[0] if row else None, 3):>12}{fmt(row[1] if row else None, 1):>14}"
            print(line)
    if verdicts:
        missed = [v for v in verdicts if not v[2]]
        print(f"\nGoals: {len(verdicts) - len(missed)} of {len(verdicts)} met" +
              ("" if not missed else "; missed: " + "; ".join(f"{s}: {t}" for s, t, _ in missed)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", action="append", required=True, metavar="LABEL=DIR",
                        help="a build folder holding system-test/system_test_{core,helper}; the first is the base")
    parser.add_argument("--seconds", type=int, default=20, help="seconds measured per format")
    parser.add_argument("--idle", type=int, default=30, help="seconds measured idle")
    parser.add_argument("--repeats", type=int, default=2)
    parser.add_argument("--formats", default=",".join(f[0] for f in FORMATS) + ",idle",
                        help="which stretches, comma-separated")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()

    if not args.inside:
        if os.geteuid() != 0:
            sys.exit("the product benchmark needs root, for a network namespace of its own")
        os.execvp("unshare", ["unshare", "--net", sys.executable, os.path.abspath(__file__), "--inside"] + sys.argv[1:])
    subprocess.run("ip link set lo up && ip link set lo multicast on", shell=True, check=True)

    builds = []
    for given in args.build:
        label, _, folder = given.partition("=")
        if not folder:
            sys.exit(f"--build {given}: give it as LABEL=DIR")
        builds.append((label, os.path.abspath(folder)))
    wanted = [s.strip() for s in args.formats.split(",") if s.strip()]

    scratch = tempfile.mkdtemp(prefix="product-bench-")
    try:
        shim = os.path.join(scratch, "count_requests.so")
        subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", shim, os.path.join(HERE, "count_requests.c"), "-ldl"],
                       check=True)
        log("writing the tracks")
        tracks = make_tracks(scratch, int(SETTLE) + args.seconds + 12)
        stretches = [("idle", None, args.idle)] if "idle" in wanted else []
        for name, _, _, _ in FORMATS:
            if name in wanted:
                file, content_type = tracks[name]
                stretches.append((name, (file, os.path.join(scratch, file), content_type), args.seconds))
        results = {name: {label: [] for label, _ in builds} for name, _, _ in stretches}
        for repeat in range(args.repeats):
            for name, track, seconds in stretches:
                for label, folder in builds:
                    log(f"repeat {repeat + 1}/{args.repeats}: {name} on {label}")
                    results[name][label].append(stretch(folder, name, track, seconds, shim, scratch))
        table = {name: {label: figures(results[name][label]) for label, _ in builds} for name, _, _ in stretches}
        report(builds, table, args.idle, args.seconds, args.repeats)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The whole sync road, end to end, taking turns round by round between the contenders:

  engine     quelt_engine_run against QueltLocalPlatform (HTTPS on loopback), one task, each
             engine with a double of its own
  baseline   (with --baseline-build) the same from another build (engine and double), e.g. main
             before a change
  syncthing  two instances of Debian's Syncthing on 127.0.0.1 (relays, discovery, NAT and usage
             reporting off, watcher delay 1 s), on folders of their own
  write+cp   the same files written, then copied with `cp -a` (the floor)

Each timed scenario starts with the change made in the watched folder and ends on the same
condition for every contender: each expected file under its final name at its full size (the
double's model for an engine, the second instance's disk for Syncthing; both keep a file's
content under a passing name until it is whole), or each deleted file gone. Every round runs
every contender once, the first one taking turns; the ratio is the median of the rounds' ratios.
Run through `bash scripts/bench.sh e2e [--quick]`; `--only restart` times the restart alone
(engines and `find` only), and `--cpus 0-3` keeps every contender on the same few cores.
"""

import argparse
import http.client
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import xml.etree.ElementTree as ET

MIB = 1 << 20
SYNCTHING = shutil.which("syncthing")


def log(*a):
    print(*a, flush=True)


def load():
    return "%.1f" % os.getloadavg()[0]


def wait_until(pred, timeout, what, interval=0.1):
    """Polls pred until it answers true; raises after timeout seconds."""
    end = time.monotonic() + timeout
    while True:
        if pred():
            return
        if time.monotonic() > end:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- process memory -----------------------------------------------------------------------

def status_kib(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def reset_peak(pid):
    # Writing 5 to clear_refs starts the peak resident size (VmHWM) again from the current size.
    try:
        with open("/proc/%d/clear_refs" % pid, "w") as f:
            f.write("5")
    except OSError:
        pass


def read_bytes(pid):
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("rchar:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def children(pid):
    """The processes whose parent is pid."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                out.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return out


def peak_over(pids):
    return sum(status_kib(p, "VmHWM") for p in pids) / 1024.0


# ---- content ------------------------------------------------------------------------------

class Content:
    """Deterministic text content (the double's control interface takes files as JSON text)."""

    def __init__(self, seed):
        self.rng = random.Random(seed)

    def text(self, size):
        return self.rng.randbytes(size // 2).hex().encode() + b"x" * (size % 2)


def write_files(folder, files):
    for rel, data in files.items():
        path = os.path.join(folder, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def delete_files(folder, rels):
    for rel in rels:
        os.unlink(os.path.join(folder, rel))


def sizes_of(files):
    return {rel: len(data) for rel, data in files.items()}


def progressive(ask, expected, chunk):
    """A check that is true once ask(paths) answers each expected path's value (a size, or None
    for a path that must be gone). It asks a few paths at a time, stops at the first few not yet
    there and never asks again for one seen as expected, so that a poll costs about the same on
    every side and whatever the tree's size."""
    missing = list(expected)

    def check():
        while missing:
            part = missing[:chunk]
            have = ask(part)
            held = {rel for rel in part if have.get(rel) == expected[rel]}
            if len(held) < len(part):
                missing[:] = [rel for rel in missing if rel not in held]
                return False
            del missing[:chunk]
        return True
    return check


def disk_sizes(folder):
    def ask(paths):
        out = {}
        for rel in paths:
            try:
                out[rel] = os.lstat(os.path.join(folder, rel)).st_size
            except FileNotFoundError:
                out[rel] = None
        return out
    return ask


class Poller:
    """Polls with a short interval at first, longer as the wait grows."""

    def __init__(self, check):
        self.check = check

    def wait(self, timeout, what):
        t0 = time.monotonic()
        end = t0 + timeout
        while True:
            if self.check():
                return time.monotonic()
            if time.monotonic() > end:
                raise TimeoutError("timed out waiting for " + what)
            time.sleep(min(0.5, 0.02 + (time.monotonic() - t0) / 100))


class Result:
    def __init__(self, seconds, peak_mib, note=""):
        self.seconds, self.peak_mib, self.note = seconds, peak_mib, note
        self.growth_mib = None

# ---- the double and the engine ------------------------------------------------------------

class Double:
    def __init__(self, build, work):
        exe = os.path.join(build, "Bin/QueltLocalPlatform")
        cadir = os.path.join(work, "double")
        os.makedirs(cadir)
        self.build = build
        self.proc = subprocess.Popen([exe, "--ca-dir", cadir], stdout=subprocess.PIPE, text=True)
        values = {}
        while True:
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("QueltLocalPlatform ended before it printed its addresses")
            name, _, value = line.strip().partition("=")
            values[name] = value
            if name == "other":
                break
        self.port = int(values["url"].rsplit(":", 1)[1])
        self.ca = values["ca"]
        self.control_port = int(values["control"].rsplit(":", 1)[1])
        self.control_token = values["control_token"]
        user = dict(p.split("=", 1) for p in ("user=" + values["user"]).split())
        self.token = user["token"]
        self.root = int(user["root"])
        self.conn = None

    def control(self, method, path, body=None):
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=600)
            try:
                data = json.dumps(body).encode() if body is not None else None
                self.conn.request(method, path, body=data, headers={"X-Control-Token": self.control_token})
                r = self.conn.getresponse()
                text = r.read()
                if r.status >= 300:
                    raise RuntimeError("control %s %s: %d %s" % (method, path, r.status, text[:200]))
                return json.loads(text) if text else None
            except (http.client.HTTPException, ConnectionError):
                self.conn.close()
                self.conn = None
                if attempt:
                    raise

    def add_folder(self, parent, name):
        return self.control("POST", "/folder", {"parent": parent, "name": name})["id"]

    def add_file(self, parent, name, data):
        return self.control("POST", "/file", {"parent": parent, "name": name, "content": data.decode()})["id"]

    def sizes(self, folder):
        return lambda paths: self.control("POST", "/sizes", {"folder": folder, "paths": paths})

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Engine:
    def __init__(self, build, double, home, folder, remote_root):
        self.build = build
        self.exe = os.path.join(build, "tests/enginehost/quelt_engine_run")
        self.double, self.home, self.folder, self.root = double, home, folder, remote_root
        self.proc = None
        self.serial = 0

    def env(self):
        env = dict(os.environ)
        for name, sub in (("HOME", ""), ("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                          ("XDG_CACHE_HOME", ".cache"), ("XDG_STATE_HOME", ".local/state"), ("XDG_RUNTIME_DIR", "run")):
            path = os.path.join(self.home, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[name] = path
        env["QUELT_ENGINE_TOKEN"] = self.double.token
        env["QUELT_ENGINE_SYNC_WAIT_S"] = "86400"
        return env

    def start(self, timeout):
        """Starts the engine; answers the seconds until it reached Sync."""
        os.makedirs(self.home, exist_ok=True)
        out_path = os.path.join(self.home, "engine-%d.out" % time.monotonic_ns())
        t0 = time.monotonic()
        self.proc = subprocess.Popen([self.exe, "127.0.0.1", str(self.double.port), self.double.ca, self.folder,
                                      str(self.root)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=self.env(), text=True, errors="replace")
        in_sync = threading.Event()
        proc = self.proc

        # The engine's log shares its standard output: a thread keeps the pipe drained.
        def drain():
            with open(out_path, "w") as out:
                for line in proc.stdout:
                    out.write(line)
                    if line.startswith("sync "):
                        in_sync.set()
        threading.Thread(target=drain, daemon=True).start()
        wait_until(lambda: in_sync.is_set() or proc.poll() is not None, timeout, "the engine to reach Sync", 0.02)
        took = time.monotonic() - t0
        if not in_sync.is_set():
            with open(out_path) as f:
                raise RuntimeError("the engine did not reach Sync: %s" % f.read()[-3000:])
        return took

    def state(self, what="state"):
        """The engine's pending work and, for "state", its trees and their rows."""
        self.serial += 1
        path = os.path.join(self.home, "state-%d.json" % self.serial)
        self.proc.stdin.write("%s %s\n" % (what, path))
        self.proc.stdin.flush()
        wait_until(lambda: os.path.exists(path), 600, "the engine's state", 0.05)
        with open(path) as f:
            state = json.load(f)
        os.unlink(path)
        return state

    def heap_in_use(self):
        """Bytes the engine's heap holds for the program: what the allocator took from the system
        (arenas and mapped chunks) less the free chunks it keeps (malloc_info's totals)."""
        self.serial += 1
        path = os.path.join(self.home, "heap-%d.xml" % self.serial)
        self.proc.stdin.write("heap %s\n" % path)
        self.proc.stdin.flush()
        wait_until(lambda: os.path.exists(path), 600, "the engine's heap figures", 0.05)
        root = ET.parse(path).getroot()
        os.unlink(path)
        free = sum(int(t.get("size")) for t in root.findall("total") if t.get("type") in ("fast", "rest"))
        mapped = sum(int(t.get("size")) for t in root.findall("total") if t.get("type") == "mmap")
        system = sum(int(t.get("size")) for t in root.findall("system") if t.get("type") == "current")
        return system - free + mapped

    def wait_idle(self, timeout, settle=4.0):
        """Waits until no work is pending across a watcher pass (2.5 s) and a bit more."""
        quiet_since = None
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            # The pending work alone: the trees written out every half second would fill the
            # engine's memory with the asking, and its resident size is measured.
            if self.state("pending")["pending"]:
                quiet_since = None
            elif quiet_since is None:
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since >= settle:
                return
            time.sleep(0.5)
        raise TimeoutError("the engine did not become idle")

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(120)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


# ---- Syncthing ----------------------------------------------------------------------------

ST_CONFIG = """<configuration version="36">
{devices}
    <folder id="bench" label="bench" path="{path}" type="sendreceive" rescanIntervalS="3600" fsWatcherEnabled="true" fsWatcherDelayS="1" ignorePerms="false" autoNormalize="true">
        <device id="{a}" introducedBy=""></device>
        <device id="{b}" introducedBy=""></device>
        <minDiskFree unit="%">0</minDiskFree>
    </folder>
    <gui enabled="true" tls="false" debugging="false">
        <address>127.0.0.1:{gui}</address>
        <apikey>{apikey}</apikey>
    </gui>
    <options>
        <listenAddress>tcp://127.0.0.1:{listen}</listenAddress>
        <globalAnnounceEnabled>false</globalAnnounceEnabled>
        <localAnnounceEnabled>false</localAnnounceEnabled>
        <relaysEnabled>false</relaysEnabled>
        <natEnabled>false</natEnabled>
        <startBrowser>false</startBrowser>
        <urAccepted>-1</urAccepted>
        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>
        <crashReportingEnabled>false</crashReportingEnabled>
        <setLowPriority>false</setLowPriority>
        <stunKeepaliveStartS>0</stunKeepaliveStartS>
        <minHomeDiskFree unit="%">0</minHomeDiskFree>
    </options>
</configuration>
"""

ST_DEVICE = """    <device id="{id}" name="{name}" compression="metadata" introducer="false">
        <address>{address}</address>
    </device>"""


class Syncthing:
    """Two instances on 127.0.0.1 sharing one folder each."""

    def __init__(self, work, folder_a, folder_b, ready_within=120):
        # Ready means connected and idle: a folder already holding a large tree is scanned first.
        self.procs, self.gui, self.apikey = [], [], []
        homes = [os.path.join(work, "st-a"), os.path.join(work, "st-b")]
        ids = []
        for h in homes:
            subprocess.run([SYNCTHING, "generate", "--home=" + h, "--no-default-folder"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            ids.append(subprocess.run([SYNCTHING, "--home=" + h, "--device-id"], check=True, capture_output=True,
                                      text=True).stdout.strip())
        listen = [free_port(), free_port()]
        for i, (h, folder) in enumerate(zip(homes, (folder_a, folder_b))):
            gui = free_port()
            key = "bench%d%s" % (i, os.urandom(8).hex())
            devices = "\n".join(ST_DEVICE.format(id=ids[j], name="ab"[j],
                                                 address="tcp://127.0.0.1:%d" % listen[j] if j != i else "dynamic")
                                for j in range(2))
            with open(os.path.join(h, "config.xml"), "w") as f:
                f.write(ST_CONFIG.format(devices=devices, path=folder, a=ids[0], b=ids[1], gui=gui, apikey=key,
                                         listen=listen[i]))
            env = dict(os.environ, STNORESTART="1", STNOUPGRADE="1", STNODEFAULTFOLDER="1")
            out = open(os.path.join(h, "out.log"), "w")
            self.procs.append(subprocess.Popen([SYNCTHING, "serve", "--home=" + h, "--no-browser", "--no-restart"],
                                               stdout=out, stderr=subprocess.STDOUT, env=env))
            self.gui.append(gui)
            self.apikey.append(key)
        try:
            wait_until(self.ready, ready_within, "Syncthing's instances to connect", 0.2)
        except BaseException:
            self.stop()  # nobody else holds the instances yet
            raise

    def rest(self, i, path):
        req = urllib.request.Request("http://127.0.0.1:%d%s" % (self.gui[i], path),
                                     headers={"X-API-Key": self.apikey[i]})
        with urllib.request.urlopen(req, timeout=30) as r:
            return json.load(r)

    def ready(self):
        try:
            for i in range(2):
                conns = self.rest(i, "/rest/system/connections")["connections"]
                if not any(c.get("connected") for c in conns.values()):
                    return False
                if self.rest(i, "/rest/db/status?folder=bench").get("state") != "idle":
                    return False
            return True
        except (OSError, ValueError):
            return False

    def workers(self):
        """The processes that synchronise: `syncthing serve` runs as a monitor that starts the
        real instance as its child; the monitor's own memory is a small fraction of it."""
        out = []
        for p in self.procs:
            out.extend(children(p.pid) or [p.pid])
        return out

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()




# ---- contenders ---------------------------------------------------------------------------

class EngineSide:
    """An engine on a task of its own, against a double of its own."""

    def __init__(self, label, build, double_build, work, name, timeout):
        self.label, self.timeout = label, timeout
        self.work = os.path.join(work, "%s-%s" % (label, name))
        os.makedirs(self.work)
        self.double = Double(double_build, self.work)
        self.remote = self.double.add_folder(self.double.root, name)
        self.folder = os.path.join(self.work, "folder")
        os.makedirs(self.folder)
        self.engine = Engine(build, self.double, os.path.join(self.work, "home"), self.folder, self.remote)
        self.tree = {}

    def seed(self, tree):
        """The tree on both sides before the engine's first synchronisation, which records it."""
        self.tree = tree
        write_files(self.folder, tree)
        folder_ids = {"": self.remote}
        for rel, data in tree.items():
            parent, _, name = rel.rpartition("/")
            if parent not in folder_ids:
                up, _, last = parent.rpartition("/")
                folder_ids[parent] = self.double.add_folder(folder_ids[up], last)
            self.double.add_file(folder_ids[parent], name, data)

    def start(self):
        """Starts the engine; answers the seconds until Sync, then waits until it is idle."""
        took = self.engine.start(self.timeout)
        self.engine.wait_idle(self.timeout)
        return took

    def timed(self, action, expected):
        pid = self.engine.proc.pid
        idle = status_kib(pid, "VmRSS") / 1024.0
        reset_peak(pid)
        t0 = time.monotonic()
        action(self.folder)
        check = progressive(self.double.sizes(self.remote), expected, 200)
        done = Poller(check).wait(self.timeout, "the double of " + self.label)
        peak = peak_over([pid])
        result = Result(done - t0, peak, "peak %.1f MiB above its idle %.1f MiB" % (peak - idle, idle))
        result.growth_mib = peak - idle
        return result

    def settle(self):
        self.engine.wait_idle(self.timeout)

    def restart(self):
        """Stops the engine and starts it again over the unchanged tree; answers the seconds until
        Sync, the files read and the bytes read. Every file's access date is put before its
        modification date (modification date kept): the relatime rule then moves it on the first
        read, so the files the start read are counted."""
        self.engine.stop()
        paths = [os.path.join(self.folder, rel) for rel in self.tree]
        for path in paths:
            st_ = os.stat(path)
            os.utime(path, ns=(st_.st_mtime_ns - 10 ** 12, st_.st_mtime_ns))
        took = self.engine.start(self.timeout)
        read_files = 0
        for path in paths:
            st_ = os.stat(path)
            read_files += st_.st_atime_ns >= st_.st_mtime_ns
        rchar = read_bytes(self.engine.proc.pid)
        rss = status_kib(self.engine.proc.pid, "VmRSS") / 1024.0
        peak = status_kib(self.engine.proc.pid, "VmHWM") / 1024.0
        self.engine.wait_idle(self.timeout)
        return took, read_files, rchar, rss, peak

    def close(self):
        try:
            self.engine.stop()
        finally:
            self.double.stop()


class SyncthingSide:
    """Two Syncthing instances on folders of their own; the clock ends on the second one's disk."""
    label = "syncthing"

    def __init__(self, work, name, timeout):
        self.timeout = timeout
        self.work = os.path.join(work, "syncthing-" + name)
        self.a, self.b = os.path.join(self.work, "a"), os.path.join(self.work, "b")
        os.makedirs(self.a)
        os.makedirs(self.b)
        self.st = None
        self.tree = {}

    def seed(self, tree):
        """The tree in the first instance's folder, synchronised by start() before any clock."""
        self.tree = tree
        write_files(self.a, tree)

    def start(self):
        t0 = time.monotonic()
        self.st = Syncthing(os.path.join(self.work, "homes"), self.a, self.b, self.timeout)
        if self.tree:
            check = progressive(disk_sizes(self.b), sizes_of(self.tree), 200)
            Poller(check).wait(self.timeout, "Syncthing's first synchronisation")
            self.settle()
        return time.monotonic() - t0

    def timed(self, action, expected):
        workers = self.st.workers()
        for p in workers:
            reset_peak(p)
        t0 = time.monotonic()
        action(self.a)
        done = Poller(progressive(disk_sizes(self.b), expected, 200)).wait(self.timeout, "Syncthing's second instance")
        return Result(done - t0, peak_over(workers), "peak of both instances' workers")

    def settle(self):
        wait_until(self.st.ready, self.timeout, "Syncthing to be idle", 0.2)

    def close(self):
        if self.st:
            self.st.stop()


def run_cp(work, place, expected):
    """The floor: the files written, then `cp -a` of the folder."""
    os.makedirs(work)
    src, dst = os.path.join(work, "src"), os.path.join(work, "dst")
    os.makedirs(src)
    t0 = time.monotonic()
    place(src)
    p = subprocess.Popen(["cp", "-a", src, dst])
    _, status, usage = os.wait4(p.pid, 0)
    took = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) != 0 or not progressive(disk_sizes(dst), expected, 200)():
        raise RuntimeError("cp -a failed")
    shutil.rmtree(work, ignore_errors=True)
    return Result(took, usage.ru_maxrss / 1024.0)


class Bench:
    def __init__(self, args, work):
        self.args, self.work = args, work
        self.serial = 0
        self.engines = [("engine", args.build)]
        if args.baseline_build:
            self.engines.append(("baseline", args.baseline_build))

    def sides(self, name):
        """Makers of one side of each contender for a scenario, in the contenders' order."""
        self.serial += 1
        name = "%s%d" % (name, self.serial)
        # Each engine against the double of its own build: a change of the double is timed too.
        makers = [lambda label=label, build=build: EngineSide(label, build, build, self.work, name, self.args.timeout)
                  for label, build in self.engines]
        makers.append(lambda: SyncthingSide(self.work, name, self.args.timeout))
        return makers


def turn(items, r):
    """The round's order: each contender goes first in turn."""
    k = r % len(items)
    return items[k:] + items[:k]


# ---- report -------------------------------------------------------------------------------

ROWS = []


class Scenario:
    def __init__(self, title, reference, goal_ratio, goal_text):
        self.title, self.reference, self.goal_ratio, self.goal_text = title, reference, goal_ratio, goal_text
        self.rounds = []

    def add(self, results):
        results["load"] = load()
        self.rounds.append(results)
        parts = ["%s %.2f s" % (k, v.seconds) for k, v in results.items() if isinstance(v, Result)]
        log("   %s, round %d (load %s): %s%s" % (self.title, len(self.rounds), results["load"], ", ".join(parts),
                                                 self.ratio_text(results)))

    def ratio(self, results, a, b):
        return results[a].seconds / results[b].seconds

    def ratio_text(self, results):
        out = ""
        if "syncthing" in results:
            out += "; engine/syncthing %.2f" % self.ratio(results, "engine", "syncthing")
            if "baseline" in results:
                out += ", baseline/syncthing %.2f" % self.ratio(results, "baseline", "syncthing")
        if "baseline" in results:
            out += ", engine/baseline %.2f" % self.ratio(results, "engine", "baseline")
        return out

    def median_ratio(self, a, b):
        return statistics.median(self.ratio(r, a, b) for r in self.rounds)

    def median(self, who):
        return statistics.median(r[who].seconds for r in self.rounds)

    def report(self, also_met=True, extra=""):
        first = self.rounds[0]
        lines = ["== %s (%d rounds, medians)" % (self.title, len(self.rounds))]
        for who in [k for k, v in first.items() if isinstance(v, Result)]:
            peaks = max(r[who].peak_mib for r in self.rounds)
            growth = [r[who].growth_mib for r in self.rounds if r[who].growth_mib is not None]
            note = ("peak %.1f MiB above idle at most" % max(growth)) if growth else first[who].note
            lines.append("   %-10s %9.2f s   peak %7.1f MiB  %s" % (who, self.median(who), peaks, note))
        r_st = self.median_ratio("engine", "syncthing")
        r_ref = self.median_ratio("engine", self.reference)
        ratios = "   ratios (median of the rounds'): engine/syncthing %.2f, engine/%s %.1f" % (r_st, self.reference,
                                                                                               r_ref)
        if "baseline" in first:
            ratios += ", baseline/syncthing %.2f, engine/baseline %.2f" % (self.median_ratio("baseline", "syncthing"),
                                                                          self.median_ratio("engine", "baseline"))
        lines.append(ratios)
        lines.append("   rounds' engine/syncthing: %s; load %s" % (
            " ".join("%.2f" % self.ratio(r, "engine", "syncthing") for r in self.rounds),
            " ".join(r["load"] for r in self.rounds)))
        met = r_st <= self.goal_ratio and also_met
        lines.append("   goal: %s -> %s" % (self.goal_text, "MET" if met else "MISSED"))
        if extra:
            lines.append("   " + extra)
        log("\n".join(lines))
        row = "%-34s engine %8.2f s  syncthing %8.2f s  %s %7.2f s  (%.2f / %.1f)" % (
            self.title, self.median("engine"), self.median("syncthing"), self.reference, self.median(self.reference),
            r_st, r_ref)
        if "baseline" in first:
            row += "  baseline %.2f s (engine/baseline %.2f)" % (self.median("baseline"),
                                                                 self.median_ratio("engine", "baseline"))
        ROWS.append(row + ("  goal MET" if met else "  goal MISSED"))


# ---- scenarios ----------------------------------------------------------------------------

def small_files(bench, n):
    """N new files of 4 KiB, then the same files deleted, on the same pair of sides."""
    content = Content(1)
    files = {"f%05d.txt" % i: content.text(4096) for i in range(n)}
    created = sizes_of(files)
    gone = {rel: None for rel in files}
    small = Scenario("%d files of 4 KiB" % n, "write+cp", 0.3, "engine <= 0.3 x syncthing")
    deleted = Scenario("%d files deleted" % n, "syncthing", 1.0, "engine <= 1.0 x syncthing")
    for r in range(bench.args.rounds):
        made, removed = {}, {}
        for make in turn(bench.sides("small"), r):
            side = make()
            try:
                side.start()
                made[side.label] = side.timed(lambda folder: write_files(folder, files), created)
                side.settle()
                removed[side.label] = side.timed(lambda folder: delete_files(folder, files), gone)
            finally:
                side.close()
        made["write+cp"] = run_cp(os.path.join(bench.work, "cp-small"), lambda f: write_files(f, files), created)
        small.add(made)
        deleted.add(removed)
    small.report()
    deleted.report()


def folder_deleted(bench, n):
    """A folder of N files, synchronised on both sides, deleted whole."""
    content = Content(3)
    tree = {"gone/f%05d.txt" % i: content.text(4096) for i in range(n)}
    gone = {rel: None for rel in tree}
    scenario = Scenario("a folder of %d files deleted" % n, "syncthing", 1.0, "engine <= 1.0 x syncthing")
    for r in range(bench.args.rounds):
        removed = {}
        for make in turn(bench.sides("folder"), r):
            side = make()
            try:
                side.seed(tree)
                side.start()
                removed[side.label] = side.timed(lambda folder: shutil.rmtree(os.path.join(folder, "gone")), gone)
            finally:
                side.close()
        scenario.add(removed)
    scenario.report()


def big_file(bench, mib):
    source = os.path.join(bench.work, "big.bin")
    with open(source, "wb") as f:
        for _ in range(mib):
            f.write(os.urandom(MIB))
    expected = {"big.bin": mib * MIB}
    place = lambda folder: shutil.copyfile(source, os.path.join(folder, "big.bin"))
    scenario = Scenario("one file of %d MiB" % mib, "write+cp", 1.2,
                        "engine <= 1.2 x syncthing; peak under 32 MiB above idle")
    for r in range(bench.args.rounds):
        results = {}
        for make in turn(bench.sides("big"), r):
            side = make()
            try:
                side.start()
                results[side.label] = side.timed(place, expected)
            finally:
                side.close()
        results["write+cp"] = run_cp(os.path.join(bench.work, "cp-big"), place, expected)
        scenario.add(results)
    os.unlink(source)
    growth = max(r["engine"].growth_mib for r in scenario.rounds)
    scenario.report(also_met=growth < 32)


def restarts_in_turns(engines, rounds):
    """Restarts over the unchanged tree until Sync, taking turns with `find -printf` over it,
    which reads every name, size and date. Answers each engine's runs and find's times."""
    restarts = {side.label: [] for side in engines}
    finds = []
    for r in range(rounds):
        for item in turn(engines + ["find"], r):
            if item == "find":
                t0 = time.monotonic()
                subprocess.run(["find", engines[0].folder, "-printf", "%p %s %T@\n"], stdout=subprocess.DEVNULL,
                               check=True)
                finds.append(time.monotonic() - t0)
            else:
                restarts[item.label].append(item.restart())
        log("   restart, round %d (load %s): %s, find %.3f s" % (
            r + 1, load(), ", ".join("%s %.2f s" % (k, v[-1][0]) for k, v in restarts.items()), finds[-1]))
    restarts["find"] = finds
    return restarts


def report_restarts(restarts, n):
    finds = restarts.pop("find")
    find_s = statistics.median(finds)
    rounds = len(finds)
    log("== restart over %d unchanged files, until Sync (%d rounds, medians)" % (n, rounds))
    for label, runs in restarts.items():
        took = statistics.median(run[0] for run in runs)
        ratios = [run[0] / f for run, f in zip(runs, finds)]
        without = [(run[0] - 1.0) / f for run, f in zip(runs, finds)]
        read = max(run[1] for run in runs)
        log("   %-10s %9.2f s   peak %7.1f MiB  %d files read, %.1f MiB read in all, resident %.1f MiB at Sync" % (
            label, took, max(run[4] for run in runs), read, max(run[2] for run in runs) / MIB,
            statistics.median(run[3] for run in runs)))
        if label == "engine":
            ratio, ratio_without = statistics.median(ratios), statistics.median(without)
            hashed = read > 0
    log("   find -printf %7.3f s" % find_s)
    log("   ratios (median of the rounds'): engine/find %.1f; without the fixed 1,000 ms wait before Sync %.1f" % (
        ratio, ratio_without))
    extra = ""
    if "baseline" in restarts:
        per_round = [e[0] / b[0] for e, b in zip(restarts["engine"], restarts["baseline"])]
        log("   rounds' engine/baseline: %s; median %.2f" % (" ".join("%.2f" % x for x in per_round),
                                                             statistics.median(per_round)))
        extra = "  baseline %.2f s (engine/baseline %.2f)" % (
            statistics.median(run[0] for run in restarts["baseline"]), statistics.median(per_round))
    met = ratio_without <= 2 and not hashed
    log("   goal: engine <= 2 x find plus the 1,000 ms wait, no file read -> %s" % ("MET" if met else "MISSED"))
    ROWS.append("%-34s engine %8.2f s  find %.3f s  (%.1f; %.1f without the 1 s wait)%s  goal %s" % (
        "restart over %d unchanged" % n, statistics.median(run[0] for run in restarts["engine"]), find_s, ratio,
        ratio_without, extra, "MET" if met else "MISSED"))


def restart_alone(bench, n):
    """The restart over an unchanged tree of N files, engines only (no Syncthing, no changes)."""
    per_folder = 1000 if n >= 10000 else 100
    content = Content(2)
    tree = {"d%03d/f%05d.txt" % (i // per_folder, i): content.text(4096) for i in range(n)}
    engines = [make() for make in bench.sides("restart")[:-1]]
    try:
        for side in engines:
            t0 = time.monotonic()
            side.seed(tree)
            seeded = time.monotonic() - t0
            took = side.start()
            log("   (%s: tree of %d files on both sides in %.1f s; its first synchronisation %.1f s to Sync, "
                "then idle)" % (side.label, n, seeded, took))
        restarts = restarts_in_turns(engines, bench.args.rounds)
    finally:
        for side in engines:
            side.close()
    report_restarts(restarts, n)


def tree_and_restart(bench, n, changed):
    rounds = bench.args.rounds
    per_folder = 1000 if n >= 10000 else 100
    content = Content(2)
    tree = {"d%03d/f%05d.txt" % (i // per_folder, i): content.text(4096) for i in range(n)}
    names = sorted(tree)
    step = max(rounds, n // changed)
    # Each round changes files of its own, to a size of its own: the new size at the final name
    # ends the clock on every side.
    changes = [{rel: content.text(4097 + r) for rel in names[r::step][:changed]} for r in range(rounds)]

    sides = [make() for make in bench.sides("tree")]
    try:
        facts = {}
        for side in sides:
            t0 = time.monotonic()
            side.seed(tree)
            seeded = time.monotonic() - t0
            took = side.start()
            if isinstance(side, EngineSide):
                facts[side.label] = {"rss_tree": status_kib(side.engine.proc.pid, "VmRSS") / 1024.0}
                log("   (%s: tree of %d files on both sides in %.1f s; its first synchronisation %.1f s to Sync, "
                    "then idle)" % (side.label, n, seeded, took))
            else:
                log("   (syncthing: tree of %d files written in %.1f s; first synchronisation %.1f s)" % (
                    n, seeded, took))

        scenario = Scenario("%d changed in %d files" % (changed, n), "write+cp", 0.8, "engine <= 0.8 x syncthing")
        for r in range(rounds):
            results = {}
            for side in turn(sides, r):
                results[side.label] = side.timed(lambda folder: write_files(folder, changes[r]), sizes_of(changes[r]))
                side.settle()
            results["write+cp"] = run_cp(os.path.join(bench.work, "cp-tree"), lambda f: write_files(f, changes[r]),
                                         sizes_of(changes[r]))
            scenario.add(results)
        scenario.report()
        sides[-1].close()
        engines = sides[:-1]

        # A second pass that changes nothing: the last round's bytes written again (new dates).
        for side in engines:
            f = facts[side.label]
            f["rss_before"] = status_kib(side.engine.proc.pid, "VmRSS") / 1024.0
            f["heap_before"] = side.engine.heap_in_use() / MIB
            journal = side.double.control("GET", "/journal?since=0")
            since = journal[-1]["sequence"] if journal else 0
            write_files(side.folder, changes[-1])
            time.sleep(3)
            side.settle()
            f["rss_after"] = status_kib(side.engine.proc.pid, "VmRSS") / 1024.0
            f["heap_after"] = side.engine.heap_in_use() / MIB
            f["sent"] = len([q for q in side.double.control("GET", "/journal?since=%d" % since)
                             if q["method"] in ("POST", "PUT") and q["body_size"] > 0])

        restarts = restarts_in_turns(engines, rounds)
    finally:
        for side in sides:
            side.close()
    report_restarts(restarts, n)

    log("== resident size")
    for side in engines:
        f = facts[side.label]
        log("   %s: after the tree of %d files %.1f MiB; after the changes %.1f MiB; after a second pass that "
            "changes nothing %.1f MiB (%+.1f MiB; %d requests with a body sent in it); at Sync after a restart %.1f "
            "MiB" % (side.label, n, f["rss_tree"], f["rss_before"], f["rss_after"], f["rss_after"] - f["rss_before"],
                     f["sent"], statistics.median(run[3] for run in restarts[side.label])))
        # Growth is judged on the heap the program holds: the resident size also moves with the
        # free memory the allocator keeps or gives back.
        log("   %s: heap in use before the second pass %.2f MiB, after it %.2f MiB (%+.2f MiB)" % (
            side.label, f["heap_before"], f["heap_after"], f["heap_after"] - f["heap_before"]))
    f = facts["engine"]
    growth = f["heap_after"] - f["heap_before"]
    met = f["rss_tree"] * MIB < 200e6 and growth <= 0.25
    log("   goal: under 200 MB after the tree, no growth of the heap in use over the second pass -> %s" % (
        "MET" if met else "MISSED"))
    ROWS.append("%-34s %.1f MiB, second pass heap %+.2f MiB (resident %+.1f)  goal %s" % (
        "resident after %d files" % n, f["rss_tree"], growth, f["rss_after"] - f["rss_before"],
        "MET" if met else "MISSED"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the build folder holding the engine program and the double")
    ap.add_argument("--baseline-build",
                    help="a second build whose engine program, against its own double, takes its turns too")
    ap.add_argument("--quick", action="store_true", help="small sizes (a few minutes in all)")
    ap.add_argument("--only", default="small,big,folder,tree",
                    help="scenarios: small (with their deletion), big, folder (a folder deleted), tree (with the "
                         "restart and the resident size), restart (the restart alone over --tree files, engines "
                         "only)")
    ap.add_argument("--rounds", type=int, default=3, help="rounds of each scenario (the ratio is their median)")
    ap.add_argument("--small", type=int, help="number of 4 KiB files, and of files in the deleted folder")
    ap.add_argument("--big-mib", type=int, help="size of the large file in MiB")
    ap.add_argument("--tree", type=int, help="files in the tree")
    ap.add_argument("--changed", type=int, help="files changed in the tree in each round")
    ap.add_argument("--timeout", type=int, default=7200, help="seconds any one wait may take")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--cpus", help="CPUs every contender runs on, e.g. 0-3: on a shared machine the same few "
                                   "cores for all sides make the others' load matter less")
    args = ap.parse_args()
    if args.cpus:
        cpus = set()
        for part in args.cpus.split(","):
            first, _, last = part.partition("-")
            cpus.update(range(int(first), int(last or first) + 1))
        # The processes the bench starts inherit it.
        os.sched_setaffinity(0, cpus)
    small = args.small or (200 if args.quick else 10000)
    big = args.big_mib or (64 if args.quick else 1024)
    tree = args.tree or (1000 if args.quick else 100000)
    changed = args.changed or (50 if args.quick else 1000)
    only = set(args.only.split(","))
    if not SYNCTHING and only - {"restart"}:
        sys.exit("syncthing is not installed (scripts/bench.sh e2e installs it)")
    work = tempfile.mkdtemp(prefix="quelt-e2e-")
    log("e2e: work folder %s; load %s; %d rounds; CPUs %s" % (
        work, " ".join("%.2f" % x for x in os.getloadavg()), args.rounds, args.cpus or "all"))
    bench = Bench(args, work)
    try:
        if "small" in only:
            small_files(bench, small)
        if "big" in only:
            big_file(bench, big)
        if "folder" in only:
            folder_deleted(bench, small)
        if "tree" in only:
            tree_and_restart(bench, tree, changed)
        if "restart" in only:
            restart_alone(bench, tree)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    log("\n== summary (medians: engine / syncthing / reference; ratios engine/syncthing and engine/reference); "
        "load %s" % " ".join("%.2f" % x for x in os.getloadavg()))
    for r in ROWS:
        log("   " + r)


if __name__ == "__main__":
    main()

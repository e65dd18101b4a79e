#!/usr/bin/env python3
"""The whole sync road, end to end, taking turns in one run between three contenders:

  engine     quelt_engine_run against QueltLocalPlatform (HTTPS on loopback), one task
  syncthing  two instances of Debian's Syncthing on 127.0.0.1 (relays, discovery, NAT and usage
             reporting off, watcher delay 1 s)
  write+cp   the same files written, then copied with `cp -a` (the floor)

Each scenario starts with the files being written into the watched folder and ends once the
other side holds them all (the double's model for the engine, the second instance's disk for
Syncthing, the copy for cp). Figures are printed beside both references with the two ratios
and the goal. Run through `bash scripts/bench.sh e2e [--quick]`.
"""

import argparse
import hashlib
import http.client
import json
import os
import random
import shutil
import signal
import socket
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


def md5(data):
    return hashlib.md5(data).hexdigest()


def disk_holds(folder, expected):
    """True once every expected file is on disk with the expected bytes."""
    for rel, digest in expected.items():
        try:
            with open(os.path.join(folder, rel), "rb") as f:
                if md5(f.read()) != digest:
                    return False
        except OSError:
            return False
    return True


# ---- the double and the engine ------------------------------------------------------------

class Double:
    def __init__(self, build, work):
        exe = os.path.join(build, "Bin/QueltLocalPlatform")
        cadir = os.path.join(work, "double")
        os.makedirs(cadir)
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

    def holding(self, folder, expected, chunk=50):
        """A check that is true once the double holds every expected file. Like Syncthing's poll,
        which reads the changed files on disk and stops at the first one missing, it asks for a few
        files at a time and never again for one seen with its bytes: a poll that wrote out a tree
        of 100,000 files kept the double busy about 0.4 s each time, stalling the engine."""
        missing = list(expected)

        def check():
            while missing:
                ask = missing[:chunk]
                have = self.control("POST", "/md5s", {"folder": folder, "paths": ask})
                held = {rel for rel in ask if have.get(rel) == expected[rel]}
                if len(held) < len(ask):
                    missing[:] = [rel for rel in missing if rel not in held]
                    return False
                del missing[:chunk]
            return True
        return check

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


class Engine:
    def __init__(self, build, double, home, folder, remote_root):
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

    def pids(self):
        return [p.pid for p in self.procs]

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

class Result:
    def __init__(self, seconds, peak_mib, note=""):
        self.seconds, self.peak_mib, self.note = seconds, peak_mib, note


def run_cp(work, place, expected):
    """The floor: the files written, then `cp -a` of the folder."""
    src, dst = os.path.join(work, "cp-src"), os.path.join(work, "cp-dst")
    os.makedirs(src)
    t0 = time.monotonic()
    place(src)
    p = subprocess.Popen(["cp", "-a", src, dst])
    _, status, usage = os.wait4(p.pid, 0)
    took = time.monotonic() - t0
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0 or not disk_holds(dst, expected):
        raise RuntimeError("cp -a failed")
    return Result(took, usage.ru_maxrss / 1024.0)


class Poller:
    """Polls with a short interval at first, longer as the wait grows (a poll of a large model
    costs the double time)."""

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
            time.sleep(min(1.0, 0.05 + (time.monotonic() - t0) / 50))


def peak_over(pids):
    return sum(status_kib(p, "VmHWM") for p in pids) / 1024.0


def run_engine(work, double, name, place, expected, timeout):
    """Starts an engine on a new task, lets it settle, then times place() until the double holds expected."""
    remote = double.add_folder(double.root, name)
    folder = os.path.join(work, "engine-" + name)
    os.makedirs(folder)
    engine = Engine(double.build, double, os.path.join(work, "engine-home-" + name), folder, remote)
    try:
        engine.start(timeout)
        engine.wait_idle(timeout)
        idle = status_kib(engine.proc.pid, "VmRSS") / 1024.0
        reset_peak(engine.proc.pid)
        t0 = time.monotonic()
        place(folder)
        done = Poller(double.holding(remote, expected)).wait(timeout, "the double to hold the files")
        peak = peak_over([engine.proc.pid])
        result = Result(done - t0, peak, "idle %.1f MiB, peak %.1f MiB above it" % (idle, peak - idle))
        result.growth_mib = peak - idle
        return result
    finally:
        engine.stop()


def run_syncthing(work, name, place, expected, timeout):
    a, b = os.path.join(work, "st-" + name + "-a"), os.path.join(work, "st-" + name + "-b")
    os.makedirs(a)
    os.makedirs(b)
    st = Syncthing(os.path.join(work, "st-home-" + name), a, b)
    try:
        for p in st.pids():
            reset_peak(p)
        t0 = time.monotonic()
        place(a)
        done = Poller(lambda: disk_holds(b, expected)).wait(timeout, "Syncthing's second instance")
        return Result(done - t0, peak_over(st.pids()), "both instances")
    finally:
        st.stop()


# ---- report -------------------------------------------------------------------------------

ROWS = []


def report(title, engine, syncthing, floor, floor_name, goal_ratio, goal_text, extra="", also_met=True):
    r_st = engine.seconds / syncthing.seconds if syncthing else float("nan")
    r_floor = engine.seconds / floor.seconds
    met = r_st <= goal_ratio and also_met
    lines = ["== " + title,
             "   engine     %9.2f s   peak %7.1f MiB  %s" % (engine.seconds, engine.peak_mib, engine.note)]
    if syncthing:
        lines.append("   syncthing  %9.2f s   peak %7.1f MiB  %s" % (syncthing.seconds, syncthing.peak_mib,
                                                                    syncthing.note))
    lines.append("   %-10s %9.2f s   peak %7.1f MiB" % (floor_name, floor.seconds, floor.peak_mib))
    ratios = "   ratios: engine/syncthing %.2f, engine/%s %.1f" % (r_st, floor_name, r_floor)
    lines.append(ratios)
    if goal_text:
        lines.append("   goal: %s -> %s" % (goal_text, "MET" if met else "MISSED"))
    if extra:
        lines.append("   " + extra)
    log("\n".join(lines))
    ROWS.append("%-34s engine %8.2f s  syncthing %8.2f s  %s %7.2f s  (%.2f / %.1f)%s" % (
        title, engine.seconds, syncthing.seconds if syncthing else float("nan"), floor_name, floor.seconds, r_st,
        r_floor, "" if goal_text is None else ("  goal MET" if met else "  goal MISSED")))


# ---- scenarios ----------------------------------------------------------------------------

def small_files(work, double, n, timeout):
    content = Content(1)
    files = {"f%05d.txt" % i: content.text(4096) for i in range(n)}
    expected = {rel: md5(data) for rel, data in files.items()}
    place = lambda folder: write_files(folder, files)
    engine = run_engine(work, double, "small", place, expected, timeout)
    st = run_syncthing(work, "small", place, expected, timeout)
    os.makedirs(os.path.join(work, "cp-small"))
    floor = run_cp(os.path.join(work, "cp-small"), place, expected)
    report("%d files of 4 KiB" % n, engine, st, floor, "write+cp", 1.0, "engine <= 1.0 x syncthing")


def big_file(work, double, mib, timeout):
    source = os.path.join(work, "big.bin")
    h = hashlib.md5()
    with open(source, "wb") as f:
        for _ in range(mib):
            chunk = os.urandom(MIB)
            h.update(chunk)
            f.write(chunk)
    expected = {"big.bin": h.hexdigest()}
    place = lambda folder: shutil.copyfile(source, os.path.join(folder, "big.bin"))
    engine = run_engine(work, double, "big", place, expected, timeout)
    st = run_syncthing(work, "big", place, expected, timeout)
    os.makedirs(os.path.join(work, "cp-big"))
    floor = run_cp(os.path.join(work, "cp-big"), place, expected)
    os.unlink(source)
    report("one file of %d MiB" % mib, engine, st, floor, "write+cp", 1.5,
           "engine <= 1.5 x syncthing; peak under 32 MiB above idle", also_met=engine.growth_mib < 32)


def tree_and_restart(work, double, n, changed, timeout):
    per_folder = 1000 if n >= 10000 else 100
    content = Content(2)
    tree = {}
    for i in range(n):
        tree["d%03d/f%05d.txt" % (i // per_folder, i)] = content.text(4096)
    step = max(1, n // changed)
    names = sorted(tree)
    changes = {rel: content.text(4096) for rel in names[::step][:changed]}
    expected = {rel: md5(data) for rel, data in changes.items()}
    place = lambda folder: write_files(folder, changes)

    # The engine: the tree on both sides before its first synchronisation, which records it.
    remote = double.add_folder(double.root, "tree")
    folder = os.path.join(work, "engine-tree")
    os.makedirs(folder)
    t0 = time.monotonic()
    write_files(folder, tree)
    folder_ids = {}
    for rel, data in tree.items():
        sub, name = rel.split("/")
        if sub not in folder_ids:
            folder_ids[sub] = double.add_folder(remote, sub)
        double.add_file(folder_ids[sub], name, data)
    log("   (tree of %d files on both sides in %.1f s)" % (n, time.monotonic() - t0))
    engine = Engine(double.build, double, os.path.join(work, "engine-home-tree"), folder, remote)
    try:
        took = engine.start(timeout)
        engine.wait_idle(timeout)
        log("   (engine's first synchronisation over them: %.1f s to Sync, idle after %.1f s)" % (
            took, time.monotonic() - t0 - took))
        rss_tree = status_kib(engine.proc.pid, "VmRSS") / 1024.0
        reset_peak(engine.proc.pid)
        t0 = time.monotonic()
        place(folder)
        done = Poller(double.holding(remote, expected)).wait(timeout, "the double to hold the changes")
        e_result = Result(done - t0, peak_over([engine.proc.pid]), "resident %.1f MiB after the tree" % rss_tree)
        engine.wait_idle(timeout)
        rss_before = status_kib(engine.proc.pid, "VmRSS") / 1024.0
        heap_before = engine.heap_in_use() / MIB
        # A second pass that changes nothing: the same bytes written again (new dates).
        journal = double.control("GET", "/journal?since=0")
        requests_before = journal[-1]["sequence"] if journal else 0
        write_files(folder, changes)
        time.sleep(3)
        engine.wait_idle(timeout)
        rss_after = status_kib(engine.proc.pid, "VmRSS") / 1024.0
        heap_after = engine.heap_in_use() / MIB
        sent = [r for r in double.control("GET", "/journal?since=%d" % requests_before)
                if r["method"] in ("POST", "PUT") and r["body_size"] > 0]
        engine.stop()

        # Restart over the unchanged tree, until Sync. Every file's access date is put before its
        # modification date (modification date kept): the relatime rule then moves it on the
        # first read, so the files the restart read are counted.
        paths = [os.path.join(folder, rel) for rel in tree]
        for path in paths:
            st_ = os.stat(path)
            os.utime(path, ns=(st_.st_mtime_ns - 10 ** 12, st_.st_mtime_ns))
        engine_restart = engine.start(timeout)
        read_files = sum(1 for path in paths if os.stat(path).st_atime_ns >= os.stat(path).st_mtime_ns)
        rchar = read_bytes(engine.proc.pid)
        rss_restart = status_kib(engine.proc.pid, "VmRSS") / 1024.0
        restart_peak = status_kib(engine.proc.pid, "VmHWM") / 1024.0
    finally:
        engine.stop()

    # Syncthing: the tree written in the first instance and synchronised before the clock starts.
    a, b = os.path.join(work, "st-tree-a"), os.path.join(work, "st-tree-b")
    os.makedirs(a)
    os.makedirs(b)
    write_files(a, tree)
    t0 = time.monotonic()
    st = Syncthing(os.path.join(work, "st-home-tree"), a, b, timeout)
    try:
        tree_md5 = {rel: md5(data) for rel, data in tree.items()}
        Poller(lambda: disk_holds(b, tree_md5)).wait(timeout, "Syncthing's first synchronisation")
        wait_until(st.ready, timeout, "Syncthing to be idle", 0.5)
        log("   (Syncthing's first synchronisation of the tree: %.1f s)" % (time.monotonic() - t0))
        for p in st.pids():
            reset_peak(p)
        t0 = time.monotonic()
        place(a)
        done = Poller(lambda: disk_holds(b, expected)).wait(timeout, "Syncthing's second instance")
        s_result = Result(done - t0, peak_over(st.pids()), "both instances")
    finally:
        st.stop()

    cpwork = os.path.join(work, "cp-tree")
    os.makedirs(cpwork)
    floor = run_cp(cpwork, place, expected)
    report("%d changed in %d files" % (changed, n), e_result, s_result, floor, "write+cp", 1.0,
           "engine <= 1.0 x syncthing")

    # The restart's reference: a walk that reads every name, size and date, over the same tree.
    t0 = time.monotonic()
    subprocess.run(["find", folder, "-printf", "%p %s %T@\n"], stdout=subprocess.DEVNULL, check=True)
    find_s = time.monotonic() - t0
    ratio = engine_restart / find_s
    hashed = read_files > 0
    log("== restart over %d unchanged files, until Sync" % n)
    log("   engine     %9.2f s   peak %7.1f MiB  %d files read, %.1f MiB read in all" % (
        engine_restart, restart_peak, read_files, rchar / MIB))
    log("   find -printf %7.3f s" % find_s)
    log("   ratio: engine/find %.1f" % ratio)
    log("   goal: engine <= 3 x find, no file hashed -> %s" % ("MET" if ratio <= 3 and not hashed else "MISSED"))
    ROWS.append("%-34s engine %8.2f s  find %.3f s  (%.1f)  goal %s" % (
        "restart over %d unchanged" % n, engine_restart, find_s, ratio,
        "MET" if ratio <= 3 and not hashed else "MISSED"))
    growth = rss_after - rss_before
    heap_growth = heap_after - heap_before
    log("== engine's resident size")
    log("   after the tree of %d files: %.1f MiB; after the changes: %.1f MiB; after a second pass that "
        "changes nothing: %.1f MiB (growth %+.1f MiB; %d requests with a body sent in it); after the restart: "
        "%.1f MiB" % (n, rss_tree, rss_before, rss_after, growth, len(sent), rss_restart))
    # Growth is judged on the heap the program holds: the resident size also moves with the free
    # memory the allocator keeps, and after the start gave tens of megabytes back (malloc_trim) a
    # pass refills some of it without holding anything more.
    log("   heap in use before the second pass: %.2f MiB, after it: %.2f MiB (growth %+.2f MiB)" % (
        heap_before, heap_after, heap_growth))
    met = rss_tree * MIB < 200e6 and heap_growth <= 0.25
    log("   goal: under 200 MB after the tree, no growth of the heap in use over the second pass -> %s" % (
        "MET" if met else "MISSED"))
    ROWS.append("%-34s %.1f MiB, second pass heap %+.2f MiB (resident %+.1f)  goal %s" % (
        "resident after %d files" % n, rss_tree, heap_growth, growth, "MET" if met else "MISSED"))

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True, help="the build folder holding the engine program and the double")
    ap.add_argument("--quick", action="store_true", help="small sizes (a few minutes in all)")
    ap.add_argument("--only", default="small,big,tree", help="scenarios: small, big, tree (tree includes the restart)")
    ap.add_argument("--small", type=int, help="number of 4 KiB files")
    ap.add_argument("--big-mib", type=int, help="size of the large file in MiB")
    ap.add_argument("--tree", type=int, help="files in the tree")
    ap.add_argument("--changed", type=int, help="files changed in the tree")
    ap.add_argument("--timeout", type=int, default=7200, help="seconds any one wait may take")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    args = ap.parse_args()
    small = args.small or (200 if args.quick else 10000)
    big = args.big_mib or (64 if args.quick else 1024)
    tree = args.tree or (1000 if args.quick else 100000)
    changed = args.changed or (50 if args.quick else 1000)
    if not SYNCTHING:
        sys.exit("syncthing is not installed (scripts/bench.sh e2e installs it)")
    work = tempfile.mkdtemp(prefix="quelt-e2e-")
    log("e2e: work folder %s; load %s" % (work, " ".join("%.2f" % x for x in os.getloadavg())))
    double = Double(args.build, work)
    double.build = args.build
    only = set(args.only.split(","))
    try:
        if "small" in only:
            small_files(work, double, small, args.timeout)
        if "big" in only:
            big_file(work, double, big, args.timeout)
        if "tree" in only:
            tree_and_restart(work, double, tree, changed, args.timeout)
    finally:
        double.stop()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
    log("\n== summary (engine / syncthing / reference; ratios engine/syncthing and engine/reference); load %s" %
        " ".join("%.2f" % x for x in os.getloadavg()))
    for r in ROWS:
        log("   " + r)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Launch day on one machine: N engines fetch one file from a capped origin
and from each other, with qlget, aria2c and python3-libtorrent in turn.

    /usr/bin/python3 bench/launch_day.py [--engines N] [--size MIB] [--clients qlget,aria2c,libtorrent]
        [--origin-connections N] [--origin-rate RATE] [--start-interval S] [--qlget PATH]
        [--timeout S] [--no-netns | --netns-each] [--keep]

The swarm: one origin nginx on 127.0.0.1 (limit_conn 8 and limit_rate 1m
by default: 8 connections of 1 MB/s), opentracker on 127.0.0.1, a file of
--size MiB (default 128) of random bytes with 256 KiB pieces and a torrent
whose url-list names the origin, and N engines (default 10), each on its
own 127.0.0.x (x from 2) bound there with the client's --interface, started
--start-interval seconds apart (default 1). Every engine seeds until the
last is done; then each is stopped by its pid.

It runs as root inside a network namespace of its own (one for the whole
run, removed at the end), so that nothing it starts meets other programs on
the host's loopback and a counter per engine address can count the bytes
each engine sent to the others; --no-netns runs on the host's loopback
without those counters. With --netns-each every engine runs in a namespace
of its own instead, on 10.77.0.x behind a bridge to the origin at
10.77.0.1 (the layout of a real launch, no loopback shortcut).

Per client it prints: copies the origin paid (the sum of nginx's own
$bytes_sent over the file size), the offload (1 - copies / engines), the
first, median and last engine done (seconds from its own start, and the
last from the first start), CPU (user + system) and peak memory (VmHWM)
per engine, the bytes each engine uploaded (the client's own count of piece payload,
and the namespace's counter of IP bytes), duplicate bytes where the client
reports them (for qlget the bytes from servers and peers beyond the file,
with the server bytes it read past pieces already held), and whether every
engine's digest matches the origin's; at the end the ratios of qlget to the
best other client.

Every client finds the origin through the torrent's url-list alone.
libtorrent 2 maps the file into memory, so its VmHWM counts the file's
pages it touched, and its CPU includes the Python interpreter that drives it.
"""
import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
NGINX = "/usr/sbin/nginx"
OPENTRACKER = "/usr/bin/opentracker"
ARIA2C = "/usr/bin/aria2c"
MKTORRENT = "/usr/bin/mktorrent"
IP = "/usr/sbin/ip"
IPTABLES = "/usr/sbin/iptables"
ORIGIN = "127.0.0.1"
PIECE_BITS = 18  # 256 KiB
MIB = 1 << 20
CLIENTS = ("qlget", "aria2c", "libtorrent")


class Stop(Exception):
    """A stop signal: the run ends through its clean-up."""


STOPPING = []


def on_signal(number, _frame):
    # A second signal (Ctrl-C reaches the whole group, and the outer process
    # passes a stop on) must not cut the clean-up short.
    if not STOPPING:
        STOPPING.append(number)
        raise Stop("signal %d" % number)


def free_port(address):
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


def wait_accepts(address, port, seconds=10.0):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            with socket.create_connection((address, port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def run_quiet(argv):
    return subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


# --- the torrent -----------------------------------------------------------

def bdecode_end(data, at):
    """The offset just past the bencoded value that starts at `at`."""
    kind = data[at:at + 1]
    if kind == b"i":
        return data.index(b"e", at) + 1
    if kind in (b"l", b"d"):
        at += 1
        while data[at:at + 1] != b"e":
            at = bdecode_end(data, at)
        return at + 1
    colon = data.index(b":", at)
    return colon + 1 + int(data[at:colon])


def info_hash_hex(torrent):
    data = open(torrent, "rb").read()
    key = b"4:info"
    start = data.index(key) + len(key)
    return hashlib.sha1(data[start:bdecode_end(data, start)]).hexdigest()


def write_random(path, size):
    chunk = 4 * MIB
    generator = random.Random(26)
    with open(path, "wb") as out:
        left = size
        while left > 0:
            step = min(chunk, left)
            out.write(generator.randbytes(step))
            left -= step


def sha1_of(path):
    digest = hashlib.sha1()
    with open(path, "rb") as data:
        for block in iter(lambda: data.read(4 * MIB), b""):
            digest.update(block)
    return digest.hexdigest()


# --- what every run shares --------------------------------------------------

class Children:
    """Every process the benchmark started, each stopped by its own pid."""

    def __init__(self):
        self.running = {}

    def start(self, argv, log_path, cwd=None):
        log = open(log_path, "wb")
        child = subprocess.Popen(argv, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, cwd=cwd)
        log.close()
        self.running[child.pid] = child
        return child.pid

    def alive(self, pid):
        child = self.running.get(pid)
        return child is not None and child.poll() is None

    def stop(self, pid, grace=5.0):
        """SIGTERM, SIGKILL after grace seconds; the child's CPU seconds."""
        child = self.running.pop(pid, None)
        if child is None:
            return 0.0
        if child.returncode is not None:
            return 0.0
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        deadline = time.time() + grace
        while True:
            done, _status, usage = os.wait4(pid, os.WNOHANG)
            if done == pid:
                child.returncode = 0
                return usage.ru_utime + usage.ru_stime
            if time.time() >= deadline:
                os.kill(pid, signal.SIGKILL)
                _done, _status, usage = os.wait4(pid, 0)
                child.returncode = -9
                return usage.ru_utime + usage.ru_stime
            time.sleep(0.02)

    def stop_all(self):
        for pid in list(self.running):
            self.stop(pid, grace=2.0)


def peak_memory_mib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return float("nan")


class Counters:
    """Bytes each engine address sends to anything but the origin and
    tracker, counted by the packet filter of the namespace the engine runs
    in (IP bytes, so a few per cent over the payload)."""

    CHAIN = "QLLAUNCHDAY"

    def __init__(self, layout, enabled):
        self.layout = layout
        self.enabled = enabled
        for prefix in layout.filter_prefixes() if enabled else []:
            self.enabled = self.enabled and run_quiet(prefix + [IPTABLES, "-w", "-N", self.CHAIN]) and \
                run_quiet(prefix + [IPTABLES, "-w", "-A", "OUTPUT", "-j", self.CHAIN])
        for index, address in enumerate(layout.addresses):
            self.enabled = self.enabled and run_quiet(
                layout.prefix(index) + [IPTABLES, "-w", "-A", self.CHAIN, "-s", address, "!", "-d", layout.origin])

    def reset(self):
        for prefix in self.layout.filter_prefixes() if self.enabled else []:
            run_quiet(prefix + [IPTABLES, "-w", "-Z", self.CHAIN])

    def read(self):
        sent = {}
        for prefix in self.layout.filter_prefixes() if self.enabled else []:
            listing = subprocess.run(prefix + [IPTABLES, "-w", "-L", self.CHAIN, "-v", "-x", "-n"],
                                     capture_output=True, text=True).stdout
            for line in listing.splitlines()[2:]:
                fields = line.split()
                if len(fields) >= 8:
                    sent[fields[-2]] = int(fields[1])
        return sent


# --- the origin and the tracker ------------------------------------------------

def nginx_config(folder, www, address, port, connections, rate):
    return "\n".join([
        "daemon off;", "master_process off;", "worker_processes 1;",
        "pid %s/nginx.pid;" % folder, "error_log %s/error.log;" % folder,
        "events { worker_connections 1024; }",
        "http {",
        "  sendfile on;", "  default_type application/octet-stream;",
        "".join("  %s_temp_path %s/%s;\n" % (kind, folder, kind)
                for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi")),
        "  log_format origin '$remote_addr $bytes_sent $status \"$http_range\" $msec $request_time $body_bytes_sent';",
        "  access_log %s/origin.log origin;" % folder,
        "  limit_conn_zone $server_addr zone=origin:1m;",
        "  server {",
        "    listen %s:%d;" % (address, port),
        "    root %s;" % www,
        "    limit_conn origin %d;" % connections,
        "    limit_rate %s;" % rate,
        "  }",
        "}", ""])


def origin_bytes(log_path):
    """nginx's $bytes_sent summed, in all and per client address; the
    refusals; and the body bytes of the file it sent more than once."""
    per_address = {}
    refused = 0
    spans = []
    if os.path.exists(log_path):
        for line in open(log_path):
            fields = line.split()
            if len(fields) >= 3 and fields[1].isdigit():
                per_address[fields[0]] = per_address.get(fields[0], 0) + int(fields[1])
                refused += fields[2] == "503"
            found = re.search(r'"(?:bytes=(\d+)-\d*|-)" \S+ \S+ (\d+)$', line.strip())
            if found and fields[2] in ("200", "206"):
                start = int(found.group(1) or 0)
                spans.append((start, start + int(found.group(2))))
    return sum(per_address.values()), per_address, refused, repeated_bytes(spans)


def repeated_bytes(spans):
    """The bytes of [start, end) spans beyond their union."""
    union = 0
    reach = 0
    for start, end in sorted(spans):
        union += max(0, end - max(start, reach))
        reach = max(reach, end)
    return sum(end - start for start, end in spans) - union


def tracker_ready(address, port, info_hash):
    query = "info_hash=%s&peer_id=-LD0001-launchdayprb&port=1&uploaded=0&downloaded=0&left=1&compact=1" % (
        "".join("%%%s" % info_hash[i:i + 2] for i in range(0, 40, 2)))
    try:
        answer = urllib.request.urlopen("http://%s:%d/announce?%s" % (address, port, query), timeout=2).read()
    except OSError:
        return False
    return b"interval" in answer and b"failure reason" not in answer


# --- the clients ------------------------------------------------------------

class Engine:
    def __init__(self, index, address, folder):
        self.index = index
        self.address = address
        self.folder = folder
        self.output = os.path.join(folder, "data.bin")
        self.log = os.path.join(folder, "engine.log")
        self.port = 0
        self.pid = -1
        self.started = 0.0
        self.done = None
        self.cpu = float("nan")
        self.peak = float("nan")
        self.uploaded = None   # the client's own count
        self.duplicate = None  # bytes fetched beyond the file, where the client says
        self.skipped = None    # of those, server bytes read past pieces held and dropped
        self.digest_ok = False
        self.log_offset = 0


def log_gained(engine, overlap):
    """What the engine's log gained since the last look, with the last
    overlap bytes before it again; each byte is read about once."""
    try:
        with open(engine.log, "rb") as log:
            start = max(0, engine.log_offset - overlap)
            log.seek(start)
            chunk = log.read()
    except OSError:
        return b""
    engine.log_offset = start + len(chunk)
    return chunk


def log_holds(engine, text):
    return text.encode() in log_gained(engine, len(text))


def log_text(engine):
    return open(engine.log, "rb").read().decode("utf-8", "replace")


class Client:
    """How the benchmark drives one kind of engine; the hooks around a stop
    read what the client counts itself."""
    name = ""

    def before_stop(self, engine):
        pass

    def after_stop(self, engine, size):
        pass


class Qlget(Client):
    name = "qlget"

    def __init__(self, program):
        self.program = program

    # A --json progress line of a complete file.
    COMPLETE = re.compile(rb'"type":"progress","done":(\d+),"total":\1[,}]')

    def argv(self, engine, torrent, _layout):
        return [self.program, "--json", "--interface", engine.address, "--port", str(engine.port), "--seed",
                "--torrent", torrent, "-o", engine.output]

    def is_done(self, engine):
        return self.COMPLETE.search(log_gained(engine, 4096)) is not None

    def after_stop(self, engine, size):
        # The --json result line counts every byte: from servers and peers,
        # server bytes dropped as already held, and the payload uploaded.
        for line in reversed(log_text(engine).splitlines()):
            if line.startswith('{"type":"result"'):
                result = json.loads(line)
                engine.uploaded = result["uploaded"]
                engine.skipped = result["servers_skipped"]
                engine.duplicate = max(0, result["servers"] + result["peers"] + engine.skipped - size)
                break


class Aria2c(Client):
    name = "aria2c"

    def __init__(self, folder):
        self.hook = os.path.join(folder, "aria2c-done.sh")
        with open(self.hook, "w") as hook:
            # Called with GID, file count and the first file's path.
            hook.write('#!/bin/sh\ndate +%s.%N > "$(dirname "$3")/done"\n')
        os.chmod(self.hook, 0o755)
        self.rpc_ports = {}

    def argv(self, engine, torrent, layout):
        # Asked at the engine's address, which the benchmark reaches in
        # every layout.
        rpc = layout.port(engine.address) + 1 if layout.namespaces else free_port(ORIGIN)
        self.rpc_ports[engine.index] = rpc
        return [ARIA2C, "--interface=" + engine.address, "--listen-port=%d" % engine.port, "--dir=" + engine.folder,
                "--seed-ratio=0.0", "--enable-dht=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                "--file-allocation=none", "--summary-interval=0", "--console-log-level=warn",
                "--on-bt-download-complete=" + self.hook, "--enable-rpc=true", "--rpc-listen-all=true",
                "--rpc-listen-port=%d" % rpc, torrent]

    def is_done(self, engine):
        path = os.path.join(engine.folder, "done")
        if not os.path.exists(path):
            return False
        try:
            engine.done = float(open(path).read().strip())
        except ValueError:
            return False
        return True

    def before_stop(self, engine):
        request = json.dumps({"jsonrpc": "2.0", "id": "bench", "method": "aria2.tellActive",
                              "params": [["uploadLength"]]}).encode()
        try:
            answer = urllib.request.urlopen(urllib.request.Request(
                "http://%s:%d/jsonrpc" % (engine.address, self.rpc_ports[engine.index]), data=request,
                headers={"Content-Type": "application/json"}), timeout=5).read()
            engine.uploaded = sum(int(item["uploadLength"]) for item in json.loads(answer)["result"])
        except (OSError, KeyError, ValueError):
            pass



class Libtorrent(Client):
    name = "libtorrent"

    def argv(self, engine, torrent, _layout):
        return [PYTHON, os.path.join(HERE, "launch_day_libtorrent.py"), "--address", engine.address, "--port",
                str(engine.port), "--torrent", torrent, "--folder", engine.folder]

    def is_done(self, engine):
        found = re.search(r"^done ([0-9.]+)$", log_text(engine), re.M)
        if found:
            engine.done = float(found.group(1))
        return found is not None

    def after_stop(self, engine, _size):
        found = re.search(r"stats uploaded=(\d+) redundant=(\d+) failed=(\d+)", log_text(engine))
        if found:
            engine.uploaded = int(found.group(1))
            engine.duplicate = int(found.group(2)) + int(found.group(3))


# --- one client's run ---------------------------------------------------------

class Result:
    def __init__(self, client, engines):
        self.client = client
        self.engines = engines
        self.copies = float("nan")
        self.refused = 0
        self.origin_repeated = 0
        self.origin_per_address = {}
        self.sent = {}
        self.all_done_at = float("nan")
        self.ok = False


def run_client(client, args, layout, base, torrent, size, origin_port, tracker_port, info_hash, children,
               counters):
    run = tempfile.mkdtemp(prefix="run-%s-" % client.name, dir=base)
    os.chmod(run, 0o755)
    whitelist = os.path.join(run, "whitelist")
    with open(whitelist, "w") as out:
        out.write(info_hash + "\n")
    os.chmod(whitelist, 0o644)
    tracker = children.start([OPENTRACKER, "-i", layout.origin, "-p", str(tracker_port), "-P", str(tracker_port), "-w",
                              whitelist], os.path.join(run, "tracker.log"))
    deadline = time.time() + 10
    while not tracker_ready(layout.origin, tracker_port, info_hash):
        if time.time() > deadline:
            raise RuntimeError("opentracker never took the hash (%s)" % os.path.join(run, "tracker.log"))
        time.sleep(0.1)
    origin_folder = os.path.join(run, "origin")
    os.makedirs(origin_folder)
    with open(os.path.join(origin_folder, "nginx.conf"), "w") as conf:
        conf.write(nginx_config(origin_folder, os.path.join(base, "www"), layout.origin, origin_port,
                                args.origin_connections,
                                args.origin_rate))
    origin = children.start([NGINX, "-p", origin_folder, "-c", os.path.join(origin_folder, "nginx.conf"), "-e",
                             os.path.join(origin_folder, "error.log")], os.path.join(run, "nginx.out"))
    if not wait_accepts(layout.origin, origin_port):
        raise RuntimeError("nginx did not start (%s)" % os.path.join(origin_folder, "error.log"))
    counters.reset()

    engines = []
    for index in range(args.engines):
        folder = os.path.join(run, "engine-%02d" % (index + 1))
        os.makedirs(folder)
        engines.append(Engine(index, layout.addresses[index], folder))
    result = Result(client.name, engines)
    first_start = time.time()
    deadline = first_start + args.timeout
    next_start = 0
    while time.time() < deadline:
        now = time.time()
        if next_start < len(engines) and now >= first_start + next_start * args.start_interval:
            engine = engines[next_start]
            engine.port = layout.port(engine.address)
            engine.started = time.time()
            engine.pid = children.start(layout.prefix(engine.index) + client.argv(engine, torrent, layout), engine.log,
                                        cwd=engine.folder)
            next_start += 1
        for engine in engines[:next_start]:
            if engine.done is None and client.is_done(engine):
                engine.done = engine.done if engine.done is not None else time.time()
            elif engine.done is None and not children.alive(engine.pid):
                raise RuntimeError("%s engine %d on %s ended early (%s)" % (client.name, engine.index + 1,
                                                                          engine.address, engine.log))
        if next_start == len(engines) and all(engine.done is not None for engine in engines):
            break
        time.sleep(0.1)
    result.ok = all(engine.done is not None for engine in engines)
    done_times = [engine.done for engine in engines if engine.done is not None]
    if done_times:
        result.all_done_at = max(done_times) - first_start

    for engine in engines:
        if engine.pid > 0:
            engine.peak = peak_memory_mib(engine.pid)
            client.before_stop(engine)
    result.sent = counters.read()
    for engine in engines:
        if engine.pid > 0:
            engine.cpu = children.stop(engine.pid)
            client.after_stop(engine, size)
    children.stop(origin)
    children.stop(tracker)
    total, result.origin_per_address, result.refused, result.origin_repeated = origin_bytes(
        os.path.join(origin_folder, "origin.log"))
    result.copies = total / size
    reference = sha1_of(os.path.join(base, "www", "data.bin"))
    for engine in engines:
        engine.digest_ok = os.path.exists(engine.output) and sha1_of(engine.output) == reference
    if not args.keep:
        shutil.rmtree(run, ignore_errors=True)
    return result


# --- the report ---------------------------------------------------------------

def seconds_done(engine):
    return engine.done - engine.started if engine.done is not None else float("nan")


def mib(value):
    return "%.1f" % (value / MIB) if value is not None else "-"


def summary(result, size):
    engines = result.engines
    durations = sorted(seconds_done(engine) for engine in engines if engine.done is not None)
    uploaded = [engine.uploaded for engine in engines if engine.uploaded is not None]
    sent = [result.sent[engine.address] for engine in engines if engine.address in result.sent]
    duplicates = [engine.duplicate for engine in engines if engine.duplicate is not None]
    skipped = [engine.skipped for engine in engines if engine.skipped is not None]
    return {
        "copies": result.copies,
        "offload": 1 - result.copies / len(engines),
        "first": durations[0] if durations else float("nan"),
        "median": statistics.median(durations) if durations else float("nan"),
        "last": durations[-1] if durations else float("nan"),
        "all_done_at": result.all_done_at,
        "cpu": statistics.mean(engine.cpu for engine in engines),
        "peak": max(engine.peak for engine in engines),
        "uploaded_min": min(uploaded) if uploaded else None,
        "sent_min": min(sent) if sent else None,
        "duplicate": sum(duplicates) if duplicates else None,
        "duplicate_max": max(duplicates) if duplicates else None,
        "skipped": sum(skipped) if skipped else None,
        "digests": all(engine.digest_ok for engine in engines),
        "ok": result.ok and all(engine.digest_ok for engine in engines),
        "size": size,
    }


def print_result(result, size):
    print("\n%s, %d engines" % (result.client, len(result.engines)))
    print("  engine  address     start s  done s   cpu s  peak MiB  uploaded MiB  sent to peers MiB  from origin MiB"
          "  duplicate MiB  digest")
    # The start beside each engine: who joined late uploads little.
    first_start = min(engine.started for engine in result.engines)
    for engine in result.engines:
        print("  %6d  %-11s %7.1f %7.1f %7.2f %9.1f %13s %18s %16s %14s  %s" % (
            engine.index + 1, engine.address, engine.started - first_start, seconds_done(engine), engine.cpu,
            engine.peak, mib(engine.uploaded),
            mib(result.sent.get(engine.address)), mib(result.origin_per_address.get(engine.address, 0)),
            mib(engine.duplicate), "ok" if engine.digest_ok else "WRONG"))
    figures = summary(result, size)
    print("  copies the origin paid %.2f (offload %.0f %%, %d refusals; %s MiB of the file sent more than once), "
          "done first/median/last %.1f / %.1f / %.1f s (all done %.1f s after the first start)" % (
              figures["copies"], 100 * figures["offload"] + 0.0, result.refused, mib(result.origin_repeated),
              figures["first"], figures["median"], figures["last"], figures["all_done_at"]))
    dropped = "" if figures["skipped"] is None else " (%s MiB of it server bytes dropped as held)" % mib(
        figures["skipped"])
    share = "" if figures["duplicate"] is None else " (%.2f %% of all received; %s MiB, %.2f %% at most per engine)" % (
        100.0 * figures["duplicate"] / (size * len(result.engines) + figures["duplicate"]),
        mib(figures["duplicate_max"]), 100.0 * figures["duplicate_max"] / size)
    print("  per engine: cpu %.2f s (mean), peak %.1f MiB (largest); least uploaded %s MiB (client) / %s MiB "
          "(counter); duplicates %s MiB in all%s%s; digests %s%s" % (
              figures["cpu"], figures["peak"], mib(figures["uploaded_min"]), mib(figures["sent_min"]),
              mib(figures["duplicate"]), dropped, share, "all match" if figures["digests"] else "DIFFER",
              "" if result.ok else "; NOT ALL DONE within --timeout"))
    sys.stdout.flush()
    return figures


def print_ratios(figures):
    ours = figures.get("qlget")
    others = {name: value for name, value in figures.items() if name != "qlget" and value["ok"]}
    if ours is None or not others:
        return
    print("\nqlget / best other client (lower is better for qlget):")
    for key, label in (("copies", "origin copies"), ("last", "last done"), ("median", "median done"),
                       ("all_done_at", "all done"), ("cpu", "cpu per engine"), ("peak", "peak memory")):
        best_name = min(others, key=lambda name: others[name][key])
        best = others[best_name][key]
        ratio = ours[key] / best if best > 0 else float("nan")
        print("  %-15s %6.2f  (qlget %.2f, %s %.2f)" % (label, ratio, ours[key], best_name, best))


# --- where everything runs ------------------------------------------------------

class Layout:
    """The addresses of the origin and the engines. On loopback by default;
    with --netns-each every engine has a namespace of its own, joined to the
    benchmark's namespace by a veth pair on one bridge (10.77.0.0/24), where
    the origin and the tracker listen on 10.77.0.1."""

    BRIDGE = "qlbr0"

    def __init__(self, engines, hub):
        self.hub = hub
        self.namespaces = []
        if hub:
            self.origin = "10.77.0.1"
            self.addresses = ["10.77.0.%d" % (index + 2) for index in range(engines)]
        else:
            self.origin = ORIGIN
            self.addresses = ["127.0.0.%d" % (index + 2) for index in range(engines)]

    def build(self):
        if not self.hub:
            return
        commands = [[IP, "link", "add", self.BRIDGE, "type", "bridge"],
                    [IP, "addr", "add", self.origin + "/24", "dev", self.BRIDGE],
                    [IP, "link", "set", self.BRIDGE, "up"]]
        for index, address in enumerate(self.addresses):
            name = "%s-e%d" % (self.hub, index + 1)
            if not run_quiet([IP, "netns", "add", name]):
                raise RuntimeError("cannot make network namespace " + name)
            self.namespaces.append(name)
            inside = [IP, "netns", "exec", name, IP]
            commands += [[IP, "link", "add", "qlv%d" % index, "type", "veth", "peer", "name", "eth0", "netns", name],
                         [IP, "link", "set", "qlv%d" % index, "master", self.BRIDGE, "up"],
                         inside + ["addr", "add", address + "/24", "dev", "eth0"],
                         inside + ["link", "set", "eth0", "up"], inside + ["link", "set", "lo", "up"]]
        for command in commands:
            if not run_quiet(command):
                raise RuntimeError("network set-up failed: " + " ".join(command))

    def remove(self):
        for name in self.namespaces:
            run_quiet([IP, "netns", "delete", name])
        self.namespaces = []
        if self.hub:
            run_quiet([IP, "link", "delete", self.BRIDGE])

    def prefix(self, index):
        """What runs a command in engine index's namespace."""
        return [IP, "netns", "exec", self.namespaces[index]] if self.namespaces else []

    def filter_prefixes(self):
        return [self.prefix(index) for index in range(len(self.namespaces))] if self.namespaces else [[]]

    def port(self, address):
        """A port to listen on at address: in a namespace of its own any will do."""
        return 6881 if self.namespaces else free_port(address)


# --- the namespace ------------------------------------------------------------

def run_in_namespace(argv):
    """Runs this script again inside a namespace of its own; removes it."""
    name = "qlbench-launch-%d" % os.getpid()
    if not run_quiet([IP, "netns", "add", name]):
        print("cannot make network namespace %s (root needed; or pass --no-netns)" % name, file=sys.stderr)
        return 2
    child = None
    try:
        run_quiet([IP, "netns", "exec", name, IP, "link", "set", "lo", "up"])
        child = subprocess.Popen([IP, "netns", "exec", name, PYTHON, os.path.abspath(__file__), "--inside", name] +
                                 argv)
        return child.wait()
    except Stop:
        if child is not None and child.poll() is None:
            child.send_signal(signal.SIGTERM)
            child.wait()
        return 130
    finally:
        # The engines' namespaces too, should the inner run have died.
        listed = subprocess.run([IP, "netns", "list"], capture_output=True, text=True).stdout.split()
        for left in [entry for entry in listed if entry.startswith(name + "-e")] + [name]:
            run_quiet([IP, "netns", "delete", left])


def main(argv):
    parser = argparse.ArgumentParser(description="launch day: many engines, one capped origin")
    parser.add_argument("--engines", type=int, default=10)
    parser.add_argument("--size", type=int, default=128, help="file size in MiB")
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--origin-connections", type=int, default=8)
    parser.add_argument("--origin-rate", default="1m", help="nginx limit_rate per connection")
    parser.add_argument("--start-interval", type=float, default=1.0)
    parser.add_argument("--qlget", default=os.path.join(HERE, "..", "build", "release", "cli", "qlget"))
    parser.add_argument("--timeout", type=float, default=900, help="seconds a client's run may take")
    parser.add_argument("--no-netns", action="store_true")
    parser.add_argument("--keep", action="store_true", help="keep the folders of the runs")
    parser.add_argument("--netns-each", action="store_true",
                        help="every engine in a network namespace of its own")
    parser.add_argument("--inside", help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    clients = [name.strip() for name in args.clients.split(",") if name.strip()]
    problems = [name for name in clients if name not in CLIENTS]
    if problems or not 1 <= args.engines <= 250 or args.size < 1 or (args.netns_each and args.no_netns):
        parser.error("--clients takes %s; --engines 1 to 250; --size at least 1; --netns-each needs the "
                     "namespace --no-netns refuses" % ",".join(CLIENTS))
    args.qlget = os.path.abspath(args.qlget)
    needed = [NGINX, OPENTRACKER, MKTORRENT] + ([args.qlget] if "qlget" in clients else []) + \
        ([ARIA2C] if "aria2c" in clients else [])
    missing = [path for path in needed if not os.path.exists(path)]
    if "libtorrent" in clients and not run_quiet([PYTHON, "-c", "import libtorrent"]):
        missing.append("python3-libtorrent")
    if missing:
        print("missing: %s (scripts/setup.sh installs them; build qlget or pass --qlget)" % ", ".join(missing),
              file=sys.stderr)
        return 2

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)
    if not args.no_netns and args.inside is None:
        return run_in_namespace(argv)

    children = Children()
    layout = Layout(args.engines, args.inside if args.netns_each else None)
    base = tempfile.mkdtemp(prefix="ql-launch-day-")
    try:
        layout.build()
        # opentracker drops to nobody; nginx's worker may too.
        os.chmod(base, 0o755)
        os.makedirs(os.path.join(base, "www"))
        size = args.size * MIB
        data = os.path.join(base, "www", "data.bin")
        write_random(data, size)
        os.chmod(os.path.join(base, "www"), 0o755)
        os.chmod(data, 0o644)
        origin_port = free_port(layout.origin)
        tracker_port = free_port(layout.origin)
        origin_url = "http://%s:%d/data.bin" % (layout.origin, origin_port)
        torrent = os.path.join(base, "data.torrent")
        if not run_quiet([MKTORRENT, "-l", str(PIECE_BITS), "-a", "http://%s:%d/announce" % (layout.origin, tracker_port),
                          "-w", origin_url, "-o", torrent, data]):
            raise RuntimeError("mktorrent failed")
        os.chmod(torrent, 0o644)
        info_hash = info_hash_hex(torrent)
        counters = Counters(layout, args.inside is not None)
        with open("/proc/loadavg") as load:
            print("launch day: %d engines, %d MiB (256 KiB pieces), origin limit_conn %d limit_rate %s, engines "
                  "%.1f s apart; load %s" % (args.engines, args.size, args.origin_connections, args.origin_rate,
                                             args.start_interval, " ".join(load.read().split()[:3])))
        sys.stdout.flush()
        made = {"qlget": lambda: Qlget(args.qlget), "aria2c": lambda: Aria2c(base),
                "libtorrent": Libtorrent}
        figures = {}
        for name in clients:
            result = run_client(made[name](), args, layout, base, torrent, size, origin_port, tracker_port,
                                info_hash, children, counters)
            figures[name] = print_result(result, size)
            with open("/proc/loadavg") as load:
                print("  load after the run: %s" % " ".join(load.read().split()[:3]))
        print_ratios(figures)
        return 0 if all(value["ok"] for value in figures.values()) else 1
    except Stop:
        print("stopped", file=sys.stderr)
        return 130
    except RuntimeError as problem:
        print("launch day failed: %s" % problem, file=sys.stderr)
        return 1
    finally:
        children.stop_all()
        layout.remove()
        if args.keep:
            print("kept %s" % base)
        else:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Fault soak of the read receipts and the stores, bounded in time; not part of CI.

Two host processes (the test host, loading the real library) share one user folder and show
messages again and again; each run is killed with SIGKILL at a random moment. The message server
on 127.0.0.1 flaps between answering, failing (503), cutting connections and answering late. At
the end the server stays up and one host drains the outbox. Then a third phase shows 4000 image
popups in one host process and samples its resident memory and open files.

Reported: receipts queued (logged by the library, which keeps a receipt before it logs it),
delivered, duplicated (answered more than once), lost (queued, never answered), corrupt store
entries, counters that moved back, and the memory and file figures.

  bench/soak.py [--build build] [--seconds 150] [--popups 4000] [--random 1]
"""
import argparse
import http.server
import json
import os
import random
import re
import shutil
import signal
import socketserver
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zlib


def png(width=16, height=16):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + b"\x80\x40\x20" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PICTURE = png()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.lock = threading.Lock()
        self.mode = "up"
        self.requests = []  # (body, mode)
        self.answered = {}  # body -> times answered 200 in whole

    def handle_error(self, request, client_address):
        pass  # a host killed in the middle of a request

    def record(self, body, mode):
        with self.lock:
            self.requests.append((body, mode))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(PICTURE)))
        self.end_headers()
        self.wfile.write(PICTURE)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        server = self.server
        mode = server.mode
        server.record(body, mode)
        if mode == "cut":
            self.close_connection = True
            return
        if mode == "late":
            time.sleep(2)
        status, answer = (503, b'{"code":1}') if mode == "error" else (200, b'{"code":0}')
        try:
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            self.wfile.flush()
        except OSError:
            return
        if status == 200:
            with server.lock:
                server.answered[body] = server.answered.get(body, 0) + 1


class Soak:
    def __init__(self, args):
        self.args = args
        with open(os.path.join(args.build, "trv-testhost.txt")) as f:
            host, self.library = f.read().split("\n")[:2]
        self.root = tempfile.mkdtemp(prefix="trv-soak-")
        self.bin = os.path.join(self.root, "bin")
        os.makedirs(os.path.join(self.bin, "Config"))
        self.host = os.path.join(self.bin, os.path.basename(host))
        shutil.copy2(host, self.host)
        self.server = Server()
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        with open(os.path.join(self.bin, "Config", "OperationServerConfig.ini"), "w") as f:
            f.write("[General]\nOperationMessageServer=%s\nReadMessageAuthCode=24680\nLogEnable=1\n" % self.base)
        self.data = os.path.join(self.root, "data")
        self.shared = os.path.join(self.data, "TRVTests", "Morvane", "Veltro6", "OperationMessage")
        self.user = os.path.join(self.shared, "alice")
        os.makedirs(self.user)
        self.env = dict(os.environ, XDG_DATA_HOME=self.data, QT_QPA_PLATFORM=os.environ.get("QT_QPA_PLATFORM", "xcb"))
        self.lock = threading.Lock()
        self.kills = 0
        self.runs = 0
        self.corrupt = []
        self.moved_back = []
        self.counters = {}  # id -> highest counter seen
        self.rng = random.Random(args.random)

    # ---- the hosts ----------------------------------------------------------------------------

    def policy(self, ident, key):
        now = int(time.time() * 1000)
        return {"id": ident, "messageHash": "hash-" + ident, "matchCount": 0, "from": now - 3600000,
                "end": now + 3600000, "createdAt": now - 60000,
                "fncodeList": {"describe": key, "fncode": "F-" + ident},
                "window": {"pushType": "login_user", "name": "Soak " + ident, "border": False,
                           "target": "https://example.invalid/target"},
                "image": "%s/img/%s.png" % (self.base, ident)}

    def inbox_request(self, policies, name):
        path = os.path.join(self.root, name + ".json")
        with open(path, "w") as f:
            json.dump({"path": os.path.join(self.user, "operationMessage_VKSMSG.ini"), "policies": policies}, f)
        return path

    def run_host(self, commands, timeout=None):
        return subprocess.Popen([self.host, self.library] + commands, env=self.env, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True), timeout

    def dump(self, store):
        out = subprocess.run([self.host, self.library, "dump:" + os.path.join(self.user, store)], env=self.env,
                             capture_output=True, text=True, timeout=30).stdout
        entries = {}
        for line in out.splitlines():
            if "\t" not in line:
                continue
            key, value = line.split("\t", 1)
            entries[urllib.parse.unquote(key)] = json.loads(urllib.parse.unquote(value))
        return entries

    def check_stores(self):
        for key, value in self.dump("readReceiptOutbox.ini").items():
            ok = isinstance(value, list) and len(value) == 5 and all(isinstance(v, str) for v in value)
            ok = ok and re.fullmatch(r"[0-9]{13}-[0-9]{5}", key) and value[0].isdigit() and value[1].isdigit()
            if not ok:
                self.corrupt.append(("outbox", key, value))
        for key, value in self.dump("operationMessage.ini").items():
            if not (isinstance(value, list) and len(value) == 4):
                self.corrupt.append(("counters", key, value))
                continue
            try:
                counter = int(value[2])
            except ValueError:
                self.corrupt.append(("counters", key, value))
                continue
            with self.lock:
                if counter < self.counters.get(key, -1):
                    self.moved_back.append((key, self.counters[key], counter))
                self.counters[key] = max(counter, self.counters.get(key, -1))

    def host_loop(self, name, deadline):
        run = 0
        while time.time() < deadline:
            run += 1
            count = self.rng.randint(2, 6)
            ids = ["%s-%d-%d" % (name, run, j) for j in range(count)]
            policies = {"p-" + i: self.policy(i, "soak-" + i) for i in ids}
            # Their pictures are there already: the popups show at once, whatever the downloads of both hosts.
            for i in ids:
                with open(os.path.join(self.user, i + ".png"), "wb") as f:
                    f.write(PICTURE)
            commands = ["inbox:" + self.inbox_request(policies, "%s-%d" % (name, run)), "context:alice", "load",
                        "track", "wait:400"]
            # Closed with its own button before the host's loop runs again (a host's quit closes popups too).
            for i in ids:
                commands += ["trigger:soak-" + i, "closepopups", "wait:30"]
            commands += ["wait:%d" % self.rng.randint(0, 2500)]
            process, _ = self.run_host(commands)
            time.sleep(self.rng.uniform(0.1, 3.5))
            with self.lock:
                self.runs += 1
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
                with self.lock:
                    self.kills += 1
            process.wait()
            self.check_stores()

    def flap(self, deadline):
        while time.time() < deadline:
            self.server.mode = self.rng.choice(["up", "up", "error", "cut", "late"])
            time.sleep(self.rng.uniform(0.5, 4))
        self.server.mode = "up"

    def soak(self):
        deadline = time.time() + self.args.seconds
        threads = [threading.Thread(target=self.host_loop, args=(n, deadline)) for n in ("a", "b")]
        threads.append(threading.Thread(target=self.flap, args=(deadline,)))
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        # The server stays up: hosts start, load and wait until the outbox is empty (each run at most 30 s).
        outbox = os.path.join(self.user, "readReceiptOutbox.ini")
        drain_started = time.time()
        for _ in range(24):
            if not self.dump("readReceiptOutbox.ini"):
                break
            process, _ = self.run_host(["context:alice", "load", "wait:1000", "waitempty:" + outbox, "wait:500"])
            process.wait()
        drain = time.time() - drain_started
        self.check_stores()
        return drain

    # ---- the figures ----------------------------------------------------------------------------

    def receipts(self):
        queued = set()
        pattern = re.compile(r"SendReadMessageRequest: \S+?\?(.*)$")
        with open(os.path.join(self.shared, "messageLog.txt"), encoding="utf-8", errors="replace") as f:
            for chunk in f.read().split("\n\n"):
                m = pattern.search(chunk.strip())
                if m:
                    queued.add(m.group(1))
        answered = self.server.answered
        delivered = {b for b in queued if answered.get(b, 0) > 0}
        duplicated = sum(n - 1 for n in answered.values() if n > 1)
        return queued, delivered, duplicated

    def popups(self, count):
        user = os.path.join(self.shared, "bob")
        os.makedirs(user)
        policies = {}
        for j in range(count):
            ident = "pop-%d" % j
            p = self.policy(ident, "pop-" + ident)
            policies["p-" + ident] = p
            with open(os.path.join(user, ident + ".png"), "wb") as f:
                f.write(PICTURE)
        path = os.path.join(self.root, "popups.json")
        with open(path, "w") as f:
            json.dump({"path": os.path.join(user, "operationMessage_VKSMSG.ini"), "policies": policies}, f)
        commands = ["inbox:" + path, "context:bob", "load", "track", "wait:500"]
        for j in range(count):
            commands += ["trigger:pop-pop-%d" % j, "closepopups", "wait:5"]
        commands += ["wait:1000"]
        before = len(self.server.requests)
        process = subprocess.Popen([self.host, self.library] + commands, env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        samples = []  # (popups opened so far, RSS kB, open files)
        while process.poll() is None:
            try:
                with open("/proc/%d/status" % process.pid) as f:
                    rss = int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
                files = len(os.listdir("/proc/%d/fd" % process.pid))
            except (OSError, AttributeError):
                break
            opened = sum(1 for body, _ in self.server.requests[before:] if "type=open" in body)
            samples.append((opened, rss, files))
            time.sleep(0.25)
        process.wait()
        return samples


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=150)
    parser.add_argument("--popups", type=int, default=4000)
    parser.add_argument("--random", type=int, default=1, help="start value of the random faults, so a run can be repeated")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    soak = Soak(args)
    started = time.time()
    drain = soak.soak()
    queued, delivered, duplicated = soak.receipts()
    lost = sorted(queued - delivered)
    modes = {}
    for _, mode in soak.server.requests:
        modes[mode] = modes.get(mode, 0) + 1
    print("soak: %d s, %d host runs, %d SIGKILLs, 2 hosts on one folder; drained in %.0f s"
          % (args.seconds, soak.runs, soak.kills, drain))
    print("receipt requests by server state: %s" % ", ".join("%s %d" % kv for kv in sorted(modes.items())))
    print("receipts queued %d, delivered %d, duplicated %d, lost %d" % (len(queued), len(delivered), duplicated,
                                                                           len(lost)))
    print("corrupt store entries %d, counters moved back %d" % (len(soak.corrupt), len(soak.moved_back)))
    for item in lost[:10]:
        print("  lost:", item[:80])
    for item in soak.corrupt[:10]:
        print("  corrupt:", item)
    for item in soak.moved_back[:10]:
        print("  moved back:", item)
    if args.popups:
        samples = soak.popups(args.popups)
        shown = [s for s in samples if s[0] > 0]
        if shown:
            marks = []
            for target in (100, args.popups // 4, args.popups // 2, 3 * args.popups // 4, args.popups):
                s = min(shown, key=lambda s: abs(s[0] - target))
                marks.append("%d popups: %.1f MB, %d files" % (s[0], s[1] / 1024, s[2]))
            print("image popups in one host: " + "; ".join(marks))
            print("  resident memory %.1f to %.1f MB, open files %d to %d over %d samples"
                  % (min(s[1] for s in shown) / 1024, max(s[1] for s in shown) / 1024, min(s[2] for s in shown),
                     max(s[2] for s in shown), len(shown)))
        else:
            print("image popups: none was shown")
    print("total %.0f s" % (time.time() - started))
    if not args.keep:
        shutil.rmtree(soak.root, ignore_errors=True)
    else:
        print("kept", soak.root)
    return 1 if lost or soak.corrupt or soak.moved_back else 0


if __name__ == "__main__":
    sys.exit(main())

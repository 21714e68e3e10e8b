#!/usr/bin/env python3
"""Where a window's start-up time goes, for the shell and for the floor, phase by phase.

Each launch runs under `strace -f --seccomp-bpf` (only process starts, file opens and
connections stop the traced program), in a private /tmp, with a fresh home, against a
small application page served here on 127.0.0.1. The phases are read from the trace, in
milliseconds from the program's start; the first request is when the server saw the page's
request line. Tracing slows process starts, so the figures run higher than bench_window's:
read them side by side, not against it.

Usage (as root, with an X display in $DISPLAY):
  startup_breakdown.py <build-dir> [--runs N] [--compositing-off | --compositing-on]

--compositing-on sets WEBKIT_DISABLE_COMPOSITING_MODE=0: the web engine's default, which
the shell keeps when the variable is set (without it, on a machine without a GPU, the shell
turns compositing off).
"""

import argparse
import http.server
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PAGE = (b"<!doctype html><html lang=en><head><meta charset=utf-8><title>Orvane</title>"
        b"<link rel=stylesheet href=/app.css><script type=module src=/app.js></script></head>"
        b"<body><main id=list></main></body></html>")

# (phase, test on one trace line, whose process must it be: "main", "network" or None for any)
PHASES = [
    ("shell module loaded", re.compile(r'openat\(.*/liborvane-shell\.so"'), "main"),
    ("window backend module loaded", re.compile(r'openat\(.*/liborvane-gtk\.so"'), "main"),
    ("web engine library opened", re.compile(r'openat\(.*/libwebkit2gtk-4\.1\.so\.0"'), "main"),
    ("GTK up (display connected)", re.compile(r'connect\(.*X11-unix'), "main"),
    ("network process started", re.compile(r'execve\(".*WebKitNetworkProcess"'), None),
    ("web process started", re.compile(r'execve\(".*WebKitWebProcess"'), None),
]


class Server(http.server.BaseHTTPRequestHandler):
    first_get = None

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Cache-Control", "no-store")
        self.end_headers()

    def do_GET(self):
        if self.path == "/" and Server.first_get is None:
            Server.first_get = time.time()
        body, kind = {"/": (PAGE, "text/html"), "/app.css": (b"body{margin:0}", "text/css"),
                      "/app.js": (b"document.title='Orvane';", "text/javascript")}.get(self.path, (b"", "text/plain"))
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def launch(argv, env, folder, settle):
    trace = os.path.join(folder, "strace.txt")
    Server.first_get = None
    # A private /tmp: the shell's single-instance socket meets no other copy (the X server's
    # socket is abstract, so the display stays reachable).
    command = ["unshare", "-m", "sh", "-c", 'mount -t tmpfs tmpfs /tmp && exec "$@"', "sh",
               "strace", "-f", "--seccomp-bpf", "-ttt", "-e", "trace=execve,openat,connect", "-o", trace] + argv
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while Server.first_get is None and time.time() < deadline and process.poll() is None:
        time.sleep(0.01)
    time.sleep(settle)
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    first_get = Server.first_get
    lines = open(trace, encoding="utf-8", errors="replace").read().splitlines()
    start, main = None, None
    marks = {}
    network = set()
    for line in lines:
        fields = line.split(None, 2)
        if len(fields) < 3:
            continue
        pid, stamp, call = fields[0], float(fields[1]), fields[2]
        if start is None:
            if call.startswith("execve(") and argv[0] in call:
                start, main = stamp, pid
            continue
        if "WebKitNetworkProcess" in call and call.startswith("execve("):
            network.add(pid)
        for name, pattern, whose in PHASES:
            if name in marks or not pattern.search(call):
                continue
            if whose == "main" and pid != main:
                continue
            marks[name] = (stamp - start) * 1000
    if start is not None and first_get is not None:
        marks["first request of the page"] = (first_get - start) * 1000
    return marks


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--settle", type=float, default=1.0)
    modes = parser.add_mutually_exclusive_group()
    modes.add_argument("--compositing-off", action="store_true")
    modes.add_argument("--compositing-on", action="store_true")
    options = parser.parse_args()
    if not os.environ.get("DISPLAY") or not shutil.which("strace"):
        sys.exit("startup_breakdown: needs $DISPLAY and strace")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Server)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/" % server.server_port
    programs = {
        "shell": lambda trace: [os.path.join(options.build_dir, "desktop/orvane-desktop")],
        "floor": lambda trace: [os.path.join(options.build_dir, "bench/window/bench_window_floor"), url, trace],
    }
    results = {name: [] for name in programs}
    # Not in /tmp: each launch gets a /tmp of its own.
    work = tempfile.mkdtemp(prefix="orvane-breakdown-", dir=options.build_dir)
    try:
        for run in range(options.runs + 1):  # the first is a warm-up
            order = list(programs) if run % 2 == 0 else list(reversed(programs))
            for name in order:
                folder = os.path.join(work, "%s-%d" % (name, run))
                home = os.path.join(folder, "home")
                os.makedirs(os.path.join(home, ".config"))
                env = {k: v for k, v in os.environ.items()
                       if not k.startswith(("ORVANE_", "DESKTOP_APP_URL", "XDG_", "WEBKIT_", "HOME"))}
                env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                           XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_DATA_HOME=os.path.join(home, ".local"),
                           DESKTOP_APP_URL=url)
                if options.compositing_off or options.compositing_on:
                    env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1" if options.compositing_off else "0"
                marks = launch(programs[name](os.path.join(folder, "trace.txt")), env, folder, options.settle)
                if run > 0:
                    results[name].append(marks)
            print("run %d of %d done" % (run, options.runs), file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        server.shutdown()

    names = [name for name, _, _ in PHASES] + ["first request of the page"]
    print("median ms from the program's start (%d runs, %s)" %
          (options.runs, "compositing off" if options.compositing_off else
           "compositing on" if options.compositing_on else "defaults"))
    print("%-46s %9s %9s" % ("phase", "shell", "floor"))
    for phase in names:
        cells = []
        for program in programs:
            values = [marks[phase] for marks in results[program] if phase in marks]
            cells.append("%9.0f" % statistics.median(values) if values else "%9s" % "-")
        print("%-46s %s" % (phase, " ".join(cells)))


if __name__ == "__main__":
    main()

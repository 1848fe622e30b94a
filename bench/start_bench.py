#!/usr/bin/env python3
"""Start-up time and idle memory of Melkora against a bare Qt Widgets window.

Starts, in turn, Melkora, the bare window (a line edit and a list) and the same bare window that
also makes a QMediaPlayer and a QAudioOutput at start, each under its own Xvfb display with no
session bus. For each start it measures the time from just before the process is started to the
X server's map of its window (a MapNotify seen on the root window), and its resident memory two
seconds after the start. Prints medians per kind and their ratios against the bare window.
Run by hand from the top of the checkout, on a Release tree built with MELKORA_BENCH=ON:
    python3 bench/start_bench.py [build directory] [starts per kind] [name=program ...]
Each name=program adds a kind, e.g. an earlier build of Melkora measured in the same run.
Needs Xvfb and libX11; it starts its own display :94.
"""
import ctypes
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bench")
starts = int(sys.argv[2]) if len(sys.argv) > 2 else 9
extra_kinds = dict(argument.split("=", 1) for argument in sys.argv[3:])
display_name = ":94"

x11 = ctypes.CDLL("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
MAP_NOTIFY = 19


class MapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class AnyEvent(ctypes.Union):
    _fields_ = [("map", MapEvent), ("pad", ctypes.c_long * 24)]


class MapWatch:
    """Sees every top-level window the X server maps; menus and tooltips (override-redirect) aside."""

    def __init__(self):
        self.display = x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise SystemExit("cannot open the display")
        x11.XSelectInput(self.display, x11.XDefaultRootWindow(self.display), SUBSTRUCTURE_NOTIFY_MASK)
        x11.XSync(self.display, 1)  # drops what came before

    def wait_for_map(self, process, bound_s=20.0):
        deadline = time.monotonic() + bound_s
        event = AnyEvent()
        while True:
            while x11.XPending(self.display):
                x11.XNextEvent(self.display, ctypes.byref(event))
                if event.map.type == MAP_NOTIFY and not event.map.override_redirect:
                    return time.monotonic()
            if process.poll() is not None:
                raise SystemExit("the program ended before its window was mapped")
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit("no window was mapped in time")
            select.select([x11.XConnectionNumber(self.display)], [], [], min(left, 0.05))


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_start(watch, program, environment, work):
    x11.XSync(watch.display, 1)
    began = time.monotonic()
    process = subprocess.Popen([program], env=environment, cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        mapped = watch.wait_for_map(process)
        time.sleep(max(0.0, began + 2.0 - time.monotonic()))
        memory = resident_kib(process.pid)
    finally:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    return (mapped - began) * 1000, memory


def main():
    work = tempfile.mkdtemp(prefix="melkora-start-")
    # Melkora asks before a second copy runs: each program runs as a copy under a name of its own,
    # so that test runs of the real program elsewhere on the machine do not count as a first copy.
    kinds = {"melkora": os.path.join(build, "shell", "melkora"),
             "bare window": os.path.join(build, "bench", "bare_window"),
             "bare window + media": os.path.join(build, "bench", "bare_media_window")}
    kinds.update({name: os.path.abspath(program) for name, program in extra_kinds.items()})
    for number, kind in enumerate(kinds):
        copy = os.path.join(work, f"start_probe_{number}")
        shutil.copy2(kinds[kind], copy)
        kinds[kind] = copy
    display = subprocess.Popen(["Xvfb", display_name, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    environment = {k: v for k, v in os.environ.items()
                   if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "WAYLAND_DISPLAY")}
    environment.update(DISPLAY=display_name, HOME=work, XDG_RUNTIME_DIR=work, QT_QPA_PLATFORM="xcb")
    results = {kind: ([], []) for kind in kinds}
    try:
        for _ in range(50):
            if os.path.exists(f"/tmp/.X11-unix/X{display_name[1:]}"):
                break
            time.sleep(0.1)
        watch = MapWatch()
        for program in kinds.values():  # warms the caches of the libraries and fonts
            one_start(watch, program, environment, work)
        for _ in range(starts):
            for kind, program in kinds.items():
                mapped_ms, memory = one_start(watch, program, environment, work)
                results[kind][0].append(mapped_ms)
                results[kind][1].append(memory)
    finally:
        display.terminate()
        display.wait()
        shutil.rmtree(work, ignore_errors=True)
    bare_time = statistics.median(results["bare window"][0])
    bare_memory = statistics.median(results["bare window"][1])
    for kind, (times, memories) in results.items():
        time_median = statistics.median(times)
        memory_median = statistics.median(memories)
        print(f"{kind:20}: start to window mapped median {time_median:6.1f} ms ({time_median / bare_time:.2f}x), "
              f"idle resident memory median {memory_median / 1024:5.1f} MiB ({memory_median / bare_memory:.2f}x) "
              f"[{starts} starts; times {min(times):.1f}-{max(times):.1f} ms]")
    print("goal: melkora at most 1.5x the bare window's time and 1.4x its memory")


main()

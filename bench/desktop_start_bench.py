#!/usr/bin/env python3
"""Start-up time and idle memory of Melkora with and without its session bus connection.

Starts, in turn, the program with its media-player interface ("after") and a build of the same
program without it ("before", e.g. one of the commit before), both with a private session bus,
and "after" once more with no bus at all, under an X server. It measures for each start the
time from the process start to its message loop (the window is shown by then), with the bus also
the time until its media-player name is on the bus, and, after two idle seconds, its resident
memory. Prints medians and their ratio, bus over no bus.
Run by hand from the top of the checkout:
    python3 bench/desktop_start_bench.py [build/release/shell/melkora] [starts per kind]
Needs Xvfb (and dbus-daemon); it starts its own display :93.
"""
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

after_program = os.path.abspath(sys.argv[1])
before_program = os.path.abspath(sys.argv[2])
starts = int(sys.argv[3]) if len(sys.argv) > 3 else 10


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


registered_ms = []


def name_on_bus(environment):
    answer = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                             "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                             "string:org.mpris.MediaPlayer2.melkora"],
                            env=environment, capture_output=True, text=True)
    return "boolean true" in answer.stdout


def one_start(program, environment, work):
    trace = os.path.join(work, "trace.txt")
    if os.path.exists(trace):
        os.remove(trace)
    environment = dict(environment, MELKORA_TEST_TRACE=trace)
    began = time.perf_counter()
    process = subprocess.Popen([program], env=environment, cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        if os.path.exists(trace) and "message_loop" in open(trace).read():
            break
        if process.poll() is not None:
            raise SystemExit("the program ended at start")
        time.sleep(0.0005)
    started_ms = (time.perf_counter() - began) * 1000
    if "DBUS_SESSION_BUS_ADDRESS" in environment and program == after_program:
        while not name_on_bus(environment):
            time.sleep(0.001)
        registered_ms.append((time.perf_counter() - began) * 1000)
    time.sleep(2)
    memory = resident_kib(process.pid)
    process.send_signal(signal.SIGTERM)
    process.wait(timeout=10)
    return started_ms, memory


def main():
    work = tempfile.mkdtemp(prefix="melkora-start-")
    display = subprocess.Popen(["Xvfb", ":93", "-screen", "0", "1280x900x24"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    time.sleep(0.5)
    base = {k: v for k, v in os.environ.items() if k not in ("DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")}
    base.update(DISPLAY=":93", HOME=work, XDG_RUNTIME_DIR=work, QT_QPA_PLATFORM="xcb")
    with_bus = dict(base, DBUS_SESSION_BUS_ADDRESS=address)
    kinds = {"before, bus": (before_program, with_bus), "after, bus": (after_program, with_bus),
             "after, no bus": (after_program, base)}
    results = {kind: ([], []) for kind in kinds}
    try:
        one_start(after_program, base, work)  # warms the caches of the libraries and fonts
        for _ in range(starts):
            for kind, (program, environment) in kinds.items():
                started_ms, memory = one_start(program, environment, work)
                results[kind][0].append(started_ms)
                results[kind][1].append(memory)
    finally:
        bus.terminate()
        display.terminate()
    for kind, (times, memories) in results.items():
        print(f"{kind:13}: start to message loop median {statistics.median(times):7.1f} ms, "
              f"idle resident memory median {statistics.median(memories) / 1024:6.1f} MiB ({starts} starts)")
    print(f"after, bus   : start to the media-player name on the bus median {statistics.median(registered_ms):7.1f} ms")
    time_ratio = statistics.median(results["after, bus"][0]) / statistics.median(results["before, bus"][0])
    memory_ratio = statistics.median(results["after, bus"][1]) / statistics.median(results["before, bus"][1])
    print(f"after / before, with the bus: start-up time {time_ratio:.3f}, idle memory {memory_ratio:.3f} "
          f"(goal: at most 1.05 each)")


main()

#!/bin/bash
# Starts the real program on a virtual display with a private session bus and the accessibility
# bus, loads the sample service's list, and reads the window through AT-SPI as a screen reader
# does: every role and name is listed, and a reachable control without a name fails the test, as
# does a missing name of the window's controls or of the list's column headers.
#   screen_reader_test.sh <program> <sample service> <tree walker>
# Exits 77 (skipped) when a tool it needs is not installed.
set -euo pipefail
program=$1 sample_service=$2 walker=$3

# Worded as Qt Test words a skip, so that the test command lists it among the skipped cases.
skip() { echo "SKIP   : screen_reader_test: $* (tools/setup.sh installs it)"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
command -v Xvfb > /dev/null || skip "no Xvfb (package xvfb)"
command -v dbus-daemon > /dev/null || skip "no dbus-daemon (package dbus-daemon)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "no AT-SPI bus launcher (package at-spi2-core)"
# The system's python, not one of a version manager's, holds the introspection modules.
python=/usr/bin/python3
[ -x "$python" ] || skip "no /usr/bin/python3"
"$python" -c 'import gi; gi.require_version("Atspi", "2.0")' 2> /dev/null ||
    skip "no AT-SPI introspection data for $python (packages python3-gi, gir1.2-atspi-2.0)"

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
home=$work/home
mkdir -p "$home/tmp" && mkdir -m 700 "$home/runtime"
# Nothing of the caller's session: the program and the reader meet on this test's buses only.
session=(env -i PATH=/usr/bin:/bin HOME="$home" TMPDIR="$home/tmp" XDG_RUNTIME_DIR="$home/runtime")

# Xvfb picks a free display and names it on the descriptor given.
"${session[@]}" Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
display=:$(head -n 1 "$work/display" 2> /dev/null)
[ "$display" != ":" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }

# The session bus starts the accessibility bus on demand (org.a11y.Bus), as a desktop does.
"${session[@]}" dbus-daemon --session --nofork --print-address=1 > "$work/bus" 2> /dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
bus=$(head -n 1 "$work/bus")
[ -n "$bus" ] || fail "no session bus"
session+=(DISPLAY="$display" DBUS_SESSION_BUS_ADDRESS="$bus")

"$sample_service" --port 0 --media-dir "$work/media" > "$work/service" 2> /dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/service" ] && break; sleep 0.05; done
service=$(head -n 1 "$work/service")
[ -n "$service" ] || fail "the sample service did not start"

# Under a name of this test's own: the real program started by a parallel test would otherwise
# count this one as its second copy (and this one that one), and either could be told to end.
named_program=$work/screen-reader-window
ln "$program" "$named_program" 2> /dev/null || cp "$program" "$named_program"
trace=$work/trace
"${session[@]}" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 \
    MELKORA_TEST_TRACE="$trace" MELKORA_TEST_STEPS="search:抖音" MELKORA_TEST_ANSWERS=yes,ok,ok \
    MELKORA_SEARCH_HOST="$service" MELKORA_TIP_HOST="$service" MELKORA_WEB_HOST="$service" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    "$named_program" > "$work/program.log" 2>&1 &
program_pid=$!
pids+=("$program_pid")
for _ in $(seq 600); do
    grep -q '^step search:' "$trace" 2> /dev/null && break
    kill -0 "$program_pid" 2> /dev/null || break
    sleep 0.1
done
grep -q '^step search:' "$trace" 2> /dev/null || { cat "$work/program.log" >&2; fail "the list was not loaded"; }

# What a user hears for the window's controls and the list's headers; the volume bar tells the
# level that its label shows.
status=0
"${session[@]}" "$python" "$walker" "$program_pid" 30 \
    搜索关键词 获取列表 目录搜索 歌曲列表 保存目录 下载选中歌曲 歌词 封面 播放进度=0 停止 循环模式 音量=40 \
    "利用 回调接口下载" 索引 "歌名 [点击全选]" 已下载进度 下载状态 || status=$?
kill -0 "$program_pid" 2> /dev/null || { cat "$work/program.log" >&2; fail "the program ended early"; }
[ "$status" -eq 0 ] || fail "the screen reader's view has faults (listed above)"
echo "PASS"

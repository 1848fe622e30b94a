#!/bin/bash
# libcurl, the media back-end and TagLib stay out of a start, so that only a request pays for
# loading libcurl and the libraries it needs, only a song for Qt Multimedia and GStreamer, and only
# a tagged download for TagLib: neither program lists them among its libraries, and the started
# window has none of them mapped once its message loop runs. A search then loads libcurl, its list
# arrives from the sample service, and a song played loads the media module.
#   lean_start_test.sh <program> <carried downloader> <sample service>
set -euo pipefail
program=$1 downloader=$2 sample_service=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

for binary in "$program" "$downloader"; do
    linked=$(readelf -d "$binary" | grep -oE '\[(libcurl|libQt6Multimedia|libtag)[^]]*' | tr -d '[' | tr '\n' ' ' || true)
    [ -z "$linked" ] || fail "$(basename "$binary") is linked to $linked"
done

work=$(mktemp -d)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
home=$work/home
mkdir -p "$home" && mkdir -m 700 "$home/runtime"

"$sample_service" --port 0 --media-dir "$work/media" > "$work/service" 2> /dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/service" ] && break; sleep 0.05; done
service=$(head -n 1 "$work/service")
[ -n "$service" ] || fail "the sample service did not start"

# Under a name of this test's own, so that a copy started by a parallel test is not its twin.
named_program=$work/lean-start-window
ln "$program" "$named_program" 2> /dev/null || cp "$program" "$named_program"

# start <steps>: starts the window offscreen on the sample service; its pid goes to program_pid.
start() {
    env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
        MELKORA_TEST_TRACE="$trace" MELKORA_TEST_STEPS="$1" MELKORA_TEST_ANSWERS=yes,ok,ok \
        MELKORA_SEARCH_HOST="$service" MELKORA_TIP_HOST="$service" MELKORA_WEB_HOST="$service" \
        ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
        "$named_program" > "$work/program.log" 2>&1 &
    program_pid=$!
    pids+=("$program_pid")
}
# wait_for_trace <line start>: until the trace has such a line, or the program has ended.
wait_for_trace() {
    for _ in $(seq 600); do
        grep -q "^$1" "$trace" 2> /dev/null && return 0
        kill -0 "$program_pid" 2> /dev/null || break
        sleep 0.1
    done
    cat "$work/program.log" >&2
    fail "no \"$1\" in the trace"
}
mapped() { grep -qE "$1" "/proc/$program_pid/maps"; }

trace=$work/start-trace
start ""
wait_for_trace message_loop
loaded_at_start=$(grep -oE '[^ ]*(libcurl|libQt6Multimedia|libgst|melkora_media|libtag|melkora_tags)[^ ]*$' "/proc/$program_pid/maps" | sort -u || true)
[ -z "$loaded_at_start" ] || fail "loaded at start: $loaded_at_start"
kill -TERM "$program_pid"
wait "$program_pid" 2> /dev/null || true

# The search step is traced once the list has arrived; an answer that did not come (no libcurl)
# is no list, which the window tells in a box.
trace=$work/search-trace
start "search:抖音,play"
wait_for_trace "step search:"
mapped libcurl || fail "libcurl was not loaded for the search"
if grep -q '^message_box' "$trace"; then cat "$trace" >&2; fail "the search brought no list"; fi
wait_for_trace "step play"
mapped melkora_media || fail "the media module was not loaded for the song"
echo "PASS"

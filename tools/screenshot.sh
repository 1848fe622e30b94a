#!/usr/bin/env bash
# Takes the README's picture of Melkora, docs/melkora.png, again: builds the program and the
# sample service in Release (build/release), starts both, Melkora on a display of its own (Xvfb),
# and has Melkora do what a user would: search, tick every song, download them, play the first.
# Once the downloads are done and the song has played a while (its cover, lyrics and progress
# showing), the window is photographed and the picture made small.
#   tools/screenshot.sh [output.png]    (docs/melkora.png by default)
# Needs what `bash tools/setup.sh run` installs (Xvfb, xdotool and ImageMagick among it).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
output=$(realpath -m "${1:-docs/melkora.png}")
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMELKORA_TESTS=OFF > /dev/null
cmake --build "$top/build/release" -j "$(nproc)" --target melkora melkora-sample-service

work=$(mktemp -d)
# A home of its own, with a short name because the picture shows its save folder: the downloads
# land there, and no user's settings change the picture.
home=$(mktemp -d /tmp/melkora.XXXX)
cleanup() {
    [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null || true
    [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work" "$home"
}
trap cleanup EXIT
# A short list, all of whose songs stream (the sample service's every tenth song does not).
"$top/build/release/sampleservice/melkora-sample-service" --port 0 --songs 8 --media-dir "$work/media" \
    > "$work/service.txt" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$work/service.txt" ] && break; sleep 0.1; done
service=$(head -n 1 "$work/service.txt")
[ -n "$service" ] || fail "the sample service did not start"

exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=:$(head -n 1 "$work/display")

mkdir -m 700 "$home/runtime"
trace=$work/trace.txt
env -i PATH=/usr/bin:/bin DISPLAY="$DISPLAY" HOME="$home" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8 \
    MELKORA_SEARCH_HOST="$service" MELKORA_TIP_HOST="$service" MELKORA_WEB_HOST="$service" \
    MELKORA_TEST_TRACE="$trace" MELKORA_TEST_ANSWERS=ok,ok,ok,ok \
    MELKORA_TEST_STEPS="search:抖音,tick,按钮_下载,play" \
    "$top/build/release/shell/melkora" > "$work/program.log" 2>&1 &
program_pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --class melkora | head -n 1) ||
    { cat "$work/program.log" >&2; fail "Melkora's window did not map"; }

# The download finished: a song under its own name in the save directory.
songs=$home/抖音歌曲cc
for _ in $(seq 600); do
    find "$songs" -maxdepth 1 -name '*.mp3' 2>/dev/null | grep -q . && grep -q '^step play' "$trace" 2>/dev/null && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "Melkora ended"; }
    sleep 0.1
done
find "$songs" -maxdepth 1 -name '*.mp3' 2>/dev/null | grep -q . || fail "no song was downloaded"
grep -q '^step play' "$trace" || { cat "$trace" >&2; fail "the song was not played"; }
# The first song lasts 3 s: halfway, its cover is in, a lyrics line past the first is lit and
# the progress bar is under way.
sleep 1.6
import -window "$window" "$work/window.png"
# A palette of 256 colours keeps the picture small and the window's flat colours exact.
convert "$work/window.png" -dither None -colors 256 PNG8:"$work/small.png"
mkdir -p "$(dirname "$output")"
mv "$work/small.png" "$output"
echo "$output: $(identify -format '%wx%h' "$output"), $(( $(stat -c %s "$output") / 1024 )) KB"

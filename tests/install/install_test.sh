#!/bin/bash
# Installs Melkora into a temporary prefix as `cmake --install` does for a user, checks the
# desktop entry and the store metadata with the desktop's own validators and the icons' sizes,
# checks that the program, the entry, the metadata and the manual page carry the project's version
# (`melkora --version` answering without a display), then makes the prefix read-only and starts
# the installed program there, in a read-only working directory, as a user who may not write to
# it: it must come up, end cleanly on the end signal with exit code 0, and leave the prefix as it
# was; on a session bus its media-player interface must be found by playerctl, and its Quit must
# end it with exit code 0. Last, the prefix is given
# to that user, and the program, started by its menu entry's command without the prefix on PATH,
# switches the free layout on and saves it, ticks the external mode and plays a song of the sample
# service through the installed media module, whose cover the media controls on the bus show from
# a file: everything it writes goes
# to the user's folders, nothing into the prefix.
#   install_test.sh <build directory> <application id> <window class> <sample service> <version>
#                   <release date>
set -euo pipefail
build=$1 app_id=$2 window_class=$3 sample_service=$4 version=$5 release_date=$6

work=$(mktemp -d)
cleanup() {
    [ -n "${program_pid:-}" ] && kill -KILL "$program_pid" 2>/dev/null || true
    [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
    [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
    [ -n "${follow_pid:-}" ] && kill "$follow_pid" 2>/dev/null || true
    chmod -R u+w "$work"
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
# A blank in the prefix shows that the menu entry quotes the program's path.
prefix="$work/the prefix"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log"

desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
[ -x "$prefix/bin/melkora" ] || fail "no program in bin/"
for module in melkora_media.so melkora_tags.so; do
    [ -n "$(find "$prefix" -name "$module")" ] || fail "no $module installed"
done
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$metainfo" ] || fail "no metainfo"
[ -f "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "no scalable icon"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
grep -qx "Icon=$app_id" "$desktop" || fail "the entry's icon is not the application id"
grep -qx "StartupWMClass=$window_class" "$desktop" || fail "the entry's window class"
# The command is the installed program's absolute path, quoted as the entry's rules want.
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ "$exec_line" = "\"$prefix/bin/melkora\"" ] || fail "the entry's command is $exec_line"
eval "entry_command=($exec_line)"
[ "${#entry_command[@]}" -eq 1 ] && [ "${entry_command[0]}" = "$prefix/bin/melkora" ] || fail "the entry's command reads as ${entry_command[*]}"

# A PNG's width and height are the big-endian words at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }'; }
for size in 16 22 24 32 48 64 128 256 512; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$png" ] || fail "no ${size}px icon"
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "the ${size}px icon is $(png_size "$png")"
done

# One version everywhere. The program answers --version with no display and no platform chosen,
# where starting the window would fail.
manual=$prefix/share/man/man1/melkora.1
status=0
answer=$(env -i PATH=/usr/bin:/bin HOME="$work" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "$prefix/bin/melkora" --version 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "melkora --version ended with exit code $status: $answer"
[ "$answer" = "melkora $version" ] || fail "melkora --version says \"$answer\""
grep -qx "X-Melkora-Version=$version" "$desktop" || fail "the entry does not carry version $version"
grep -q "<release version=\"$version\" date=\"$release_date\"/>" "$metainfo" || fail "the metainfo's release is not $version of $release_date"
[ -f "$manual" ] || fail "no manual page"
head -1 "$manual" | grep -qF ".TH MELKORA 1 \"$release_date\" \"Melkora $version\"" || fail "the manual page's heading: $(head -1 "$manual")"

# The prefix as a system-wide install leaves it: nobody but its owner writes there, and as root
# the program runs as an ordinary user, for whom the permissions really hold.
home=$work/home
# The runtime folder is private, as the session gives it; with another, Qt makes its own in /tmp.
mkdir -p -m 700 "$home/runtime"
chmod -R a-w "$prefix"
run_as=()
if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$home"
    run_as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
touch "$work/before"
trace=$home/trace.txt
cd "$prefix/bin"
env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen MELKORA_TEST_TRACE="$trace" \
    XDG_RUNTIME_DIR="$home/runtime" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    "${run_as[@]}" "$prefix/bin/melkora" > "$work/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 300); do
    grep -q '^message_loop' "$trace" 2>/dev/null && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; fail "the installed program ended at start"; }
    sleep 0.1
done
grep -q '^message_loop' "$trace" || fail "the installed program did not reach its message loop"
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || { cat "$work/program.log" >&2; fail "exit code $status"; }
grep -q '^exit_routine' "$trace" || fail "the exit routine did not run"
# Once more on a session bus of that user's: the desktop's media controls find the player, and
# their Quit ends the program as the close box does.
bus_log=$work/bus.txt
env -i PATH=/usr/bin:/bin HOME="$home" "${run_as[@]}" dbus-daemon --session --nofork --print-address=1 > "$bus_log" 2>/dev/null &
bus_pid=$!
for _ in $(seq 100); do [ -s "$bus_log" ] && break; sleep 0.05; done
bus=$(head -n 1 "$bus_log")
[ -n "$bus" ] || fail "no session bus for the test"
rm -f "$trace"
env -i PATH=/usr/bin:/bin HOME="$home" QT_QPA_PLATFORM=offscreen MELKORA_TEST_TRACE="$trace" \
    XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS="$bus" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "${run_as[@]}" "$prefix/bin/melkora" > "$work/program.log" 2>&1 &
program_pid=$!
as_user_on_bus() { env -i PATH=/usr/bin:/bin HOME="$home" DBUS_SESSION_BUS_ADDRESS="$bus" "${run_as[@]}" "$@"; }
for _ in $(seq 300); do
    [ "$(as_user_on_bus playerctl -p melkora status 2>/dev/null)" = "Stopped" ] && break
    sleep 0.1
done
[ "$(as_user_on_bus playerctl -p melkora status 2>/dev/null)" = "Stopped" ] || fail "the player is not on the bus"
as_user_on_bus dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.melkora /org/mpris/MediaPlayer2 \
    org.mpris.MediaPlayer2.Quit > /dev/null || fail "Quit was not answered"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || { cat "$work/program.log" >&2; fail "exit code $status after Quit"; }
grep -q '^exit_routine' "$trace" || fail "the exit routine did not run after Quit"

written=$(find "$prefix" -newer "$work/before" | head -5)
[ -z "$written" ] || fail "written inside the prefix: $written"

# Now a prefix the user could write to, as after an install for oneself, and the program started
# there by the menu entry's command, with a PATH that does not hold the prefix's bin. It does what
# writes files: the free layout saved after a move, the external mode (the carried downloader
# written out), a song played. The song's cover file is made for the desktop's media controls
# only, so this start is on the session bus too. The service keeps its media in the test's folder.
chmod -R u+w "$prefix"
[ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$prefix"
"${run_as[@]}" test -w "$prefix/bin" || fail "the prefix is not writable for its user"
service_log=$work/service.txt
"$sample_service" --port 0 --media-dir "$work/media" > "$service_log" 2>&1 &
service_pid=$!
for _ in $(seq 100); do [ -s "$service_log" ] && break; sleep 0.05; done
service=$(head -n 1 "$service_log")
[ -n "$service" ] || fail "the sample service did not start"
user_home=$work/user_home
mkdir -p "$user_home/tmp" && mkdir -m 700 "$user_home/runtime"
[ "$(id -u)" -eq 0 ] && chown -R 65534:65534 "$user_home"
touch "$work/before_writable"
rm -f "$trace"
trace=$user_home/trace.txt
steps=选择框2,move,选择框1,按钮_获取,play
# The desktop's media controls follow the player from before it appears, so no state of the
# short song is missed.
follow_log=$work/follow.txt
as_user_on_bus playerctl -p melkora --follow status > "$follow_log" 2>/dev/null &
follow_pid=$!
env -i PATH=/usr/bin:/bin HOME="$user_home" TMPDIR="$user_home/tmp" QT_QPA_PLATFORM=offscreen \
    MELKORA_TEST_TRACE="$trace" MELKORA_TEST_STEPS="$steps" MELKORA_TEST_ANSWERS=ok,ok,ok \
    MELKORA_SEARCH_HOST="$service" MELKORA_TIP_HOST="$service" MELKORA_WEB_HOST="$service" \
    XDG_RUNTIME_DIR="$user_home/runtime" DBUS_SESSION_BUS_ADDRESS="$bus" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
    UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" "${run_as[@]}" "${entry_command[@]}" > "$work/program.log" 2>&1 &
program_pid=$!
for _ in $(seq 600); do
    grep -q '^step play' "$trace" 2>/dev/null && break
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
done
grep -q '^step play' "$trace" 2>/dev/null || { cat "$work/program.log" "$trace" >&2; fail "the steps did not run"; }
for _ in $(seq 300); do
    grep -qx Playing "$follow_log" && break
    sleep 0.1
done
grep -qx Playing "$follow_log" || { cat "$work/program.log" >&2; fail "the song did not play"; }
# The installed program plays through the installed media module, not the build tree's.
media_module=$(find "$prefix" -name melkora_media.so)
grep -qF "$media_module" "/proc/$program_pid/maps" || fail "the installed media module $media_module is not the one in use"
art_url=$(as_user_on_bus playerctl -p melkora metadata mpris:artUrl 2>/dev/null || true)
kill "$follow_pid" 2>/dev/null || true
follow_pid=
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
kill "$bus_pid" 2>/dev/null || true
[ "$status" -eq 0 ] || { cat "$work/program.log" >&2; fail "exit code $status from a writable prefix"; }
grep -q '^exit_routine' "$trace" || fail "the exit routine did not run from a writable prefix"
layout=$user_home/.config/melkora/自由排版.ini
grep -q '^\[' "$layout" 2>/dev/null || fail "no layout in the user's configuration"
[ -x "$user_home/.local/share/melkora/Qorvik.exe" ] || fail "no carried downloader in the user's data folder"
# The media controls show the song's cover from the user's cache.
covers=$user_home/.cache/melkora/covers
cover=$(find "$covers" -type f -size +0 2>/dev/null | head -1 || true)
[ -n "$cover" ] || fail "no cover in the user's cache"
[ "$art_url" = "file://$cover" ] || fail "the media controls show the cover $art_url, not $cover"
written=$(find "$prefix" -newer "$work/before_writable" | head -5)
[ -z "$written" ] || fail "written inside a writable prefix: $written"
echo "installed, validated, and ran from a read-only prefix and from a writable one"

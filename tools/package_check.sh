#!/usr/bin/env bash
# Installs the Debian package with apt as a user would, checks `melkora --version`, starts the
# program as its menu entry does under Xvfb until its window maps, purges the package and shows
# that none of its files is left. Runs as root.
#   tools/package_check.sh [options] <melkora_….deb>
#     --clean-root             in a fresh Debian 12 root made by debootstrap, not on this machine
#     --sample-service PATH    the sample service program of a build (e.g.
#                              build/test/sampleservice/melkora-sample-service): the started
#                              program then also searches it and plays a song, until the desktop's
#                              media controls show it a second in, which needs the package's
#                              GStreamer plugins
# On this machine the package must not be installed already: the check ends by purging it.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
apt_get() { env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }
usage() { echo "usage: $0 [--clean-root] [--sample-service PATH] <melkora_….deb>" >&2; exit 2; }

clean_root=false sample_service= service=
while [ $# -gt 1 ]; do
    case "$1" in
        --clean-root) clean_root=true; shift ;;
        --sample-service) sample_service=$(realpath "$2"); shift 2 ;;
        --service) service=$2; shift 2 ;;  # host:port of a running one, for the run inside the root
        *) usage ;;
    esac
done
[ $# -eq 1 ] || usage
deb=$(realpath "$1")
[ -f "$deb" ] || fail "no package at $1"
[ "$(id -u)" -eq 0 ] || fail "apt needs root"

# The sample service runs on this machine; a fresh root shares its loopback network.
service_folder=
stop_service() {
    [ -n "${service_pid:-}" ] && kill "$service_pid" 2>/dev/null || true
    [ -z "$service_folder" ] || rm -rf "$service_folder"
}
if [ -n "$sample_service" ]; then
    service_folder=$(mktemp -d)
    trap stop_service EXIT
    "$sample_service" --port 0 --songs 3 --media-dir "$service_folder/media" > "$service_folder/out" 2>&1 &
    service_pid=$!
    for _ in $(seq 100); do [ -s "$service_folder/out" ] && break; sleep 0.1; done
    service=$(head -n 1 "$service_folder/out")
    [ -n "$service" ] || { stop_service; fail "the sample service did not start"; }
fi

# The fresh root: Debian 12 from the machine's own mirror, with only what debootstrap's smallest
# variant brings; the same check then runs inside it.
if $clean_root; then
    command -v debootstrap >/dev/null || apt_get install --no-install-recommends debootstrap
    mirror=$(sed -n 's/^URIs: *//p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
    mirror=${mirror:-http://deb.debian.org/debian}
    root=$(mktemp -d -p /var/tmp melkora-clean-root.XXXXXX)
    # In memory: about 1.5 GB that dpkg need not sync to disk, gone at once afterwards. Its top
    # folder is the new system's /, which everybody passes through.
    mount -t tmpfs -o size=6g,mode=755 melkora-clean-root "$root"
    mounted=("$root")
    remove_root() {
        stop_service
        for m in "${mounted[@]}"; do umount -l "$m" 2>/dev/null || true; done
        rmdir "$root"
    }
    trap remove_root EXIT
    echo "Making a Debian 12 root in $root from $mirror"
    started=$(date +%s)
    debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.log" 2>&1 ||
        { tail -20 "$root.log" >&2; rm -f "$root.log"; fail "debootstrap"; }
    rm -f "$root.log"
    echo "debootstrap took $(( $(date +%s) - started )) s"
    for m in proc sys dev dev/pts; do
        mount --bind "/$m" "$root/$m"
        mounted=("$root/$m" "${mounted[@]}")
    done
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    # The machine's sources, updates and security fixes included, as a Debian 12 install has them.
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
        cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
        rm -f "$root/etc/apt/sources.list"
    fi
    mkdir -p "$root/check"
    cp "$deb" "$0" "$root/check/"
    chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        bash "/check/$(basename "$0")" ${service:+--service "$service"} "/check/$(basename "$deb")"
    echo "the check passed in a fresh Debian 12 root; took $(( $(date +%s) - started )) s in all"
    exit 0
fi

package=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
    fail "$package is installed already; the check would purge it: purge it first"
fi

# The tools of the check itself, installed before the package so that they are none of its.
tools=(xvfb xauth xdotool x11-utils)
[ -z "$service" ] || tools+=(dbus-daemon playerctl)
missing=()
for p in "${tools[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing the check's own tools: ${missing[*]}"
    apt_get update > /dev/null
    apt_get install --no-install-recommends "${missing[@]}" > /dev/null
fi

work=$(mktemp -d)
chmod 755 "$work"
installed=false
cleanup() {
    [ -n "${program_pid:-}" ] && kill -KILL "$program_pid" 2>/dev/null || true
    [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
    [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null || true
    stop_service
    # A check that stopped half-way still leaves no package behind.
    $installed && apt_get purge "$package" > /dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# What the package holds, and which of those paths were there before (folders such as /usr/bin
# that other packages share): after the purge those stay, and every other path is gone.
dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$' > "$work/contents"
while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done < "$work/contents" > "$work/there_before"

echo "Installing $deb with apt"
apt_get update > /dev/null
installed=true
apt_get install "$deb" > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt install"; }
dpkg-query -W -f='${Status} ${Version}\n' "$package" | grep -qx "install ok installed $version" ||
    fail "$package $version is not installed"
dpkg -L "$package" > "$work/listed"
while read -r path; do
    [ -e "$path" ] || fail "$path of the package is not on the disk"
done < "$work/listed"

# The program runs as an ordinary user would, with a home of its own and no display but the
# check's.
home=$work/home
mkdir -p "$home" && mkdir -m 700 "$home/runtime"
chown -R 65534:65534 "$home"
as_user=(env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home/runtime" LANG=C.UTF-8
         setpriv --reuid=65534 --regid=65534 --clear-groups)

# The version, without a display: no window may be tried.
answer=$("${as_user[@]}" /usr/bin/melkora --version) || fail "melkora --version failed"
[ "$answer" = "melkora $version" ] || fail "melkora --version says \"$answer\", not \"melkora $version\""
echo "melkora --version: $answer"

# The program as the menu entry starts it, on a display of its own, until its window maps.
entry=$(grep -l '^Exec=' $(grep '^/usr/share/applications/.*\.desktop$' "$work/listed"))
exec_line=$(sed -n 's/^Exec=//p' "$entry")
eval "command=($exec_line)"
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
display=:$(head -1 "$work/display")
# With a sample service, the program searches it and plays the first song; the desktop's media
# controls, on a session bus of the user's, show how far it got.
program_env=(DISPLAY="$display")
if [ -n "$service" ]; then
    "${as_user[@]}" dbus-daemon --session --nofork --print-address=1 > "$work/bus" 2>/dev/null &
    bus_pid=$!
    for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.1; done
    bus=$(head -n 1 "$work/bus")
    [ -n "$bus" ] || fail "no session bus for the check"
    program_env+=(DBUS_SESSION_BUS_ADDRESS="$bus" MELKORA_TEST_STEPS=search:抖音,play MELKORA_TEST_TRACE="$home/trace"
                  MELKORA_SEARCH_HOST="$service" MELKORA_TIP_HOST="$service" MELKORA_WEB_HOST="$service")
fi
"${as_user[@]}" env "${program_env[@]}" "${command[@]}" > "$work/program.log" 2>&1 &
program_pid=$!
window=$(DISPLAY=$display timeout 60 xdotool search --sync --onlyvisible --class melkora | head -1) ||
    { cat "$work/program.log" >&2; fail "no window of melkora mapped within 60 s"; }
echo "melkora's window $window mapped: $(DISPLAY=$display xdotool getwindowname "$window")"
# The window takes the package's icon from the icon theme a moment after it is mapped.
has_icon() { DISPLAY=$display xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -q 'Icon ('; }
for _ in $(seq 50); do has_icon && break; sleep 0.1; done
has_icon || fail "the window shows no icon"
if [ -n "$service" ]; then
    # The player says "Playing" as soon as it is asked to play; only a position that moves shows
    # that the song streams and decodes. The sample song lasts 3 s.
    on_bus=("${as_user[@]}" env DBUS_SESSION_BUS_ADDRESS="$bus")
    played() {
        local position
        position=$("${on_bus[@]}" playerctl -p melkora position 2>/dev/null) || return 1
        awk -v p="$position" 'BEGIN { exit !(p >= 1.0) }'
    }
    for _ in $(seq 300); do
        played && break
        kill -0 "$program_pid" 2>/dev/null || break
        sleep 0.1
    done
    played || { cat "$work/program.log" "$home/trace" >&2; fail "the song of the sample service did not play"; }
    echo "melkora played a song of the sample service at $service"
fi
kill -TERM "$program_pid"
status=0
wait "$program_pid" || status=$?
program_pid=
[ "$status" -eq 0 ] || { cat "$work/program.log" >&2; fail "melkora ended with exit code $status"; }

echo "Purging $package"
apt_get purge "$package" > "$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt purge"; }
installed=false
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed' && fail "$package is still installed"
# A folder may stay when a package the install pulled in shares it (the icon theme's folders).
left=0
while read -r path; do
    if grep -qxF "$path" "$work/there_before"; then
        [ -e "$path" ] || fail "$path was there before the package and is gone"
    elif [ -e "$path" ] || [ -L "$path" ]; then
        if [ -d "$path" ] && [ ! -L "$path" ] && dpkg-query -S "$path" > /dev/null 2>&1; then continue; fi
        echo "left behind: $path" >&2
        left=$((left + 1))
    fi
done < "$work/contents"
[ "$left" -eq 0 ] || fail "$left paths of the package remain after the purge"
echo "$(wc -l < "$work/contents") paths of the package: installed, ran, purged, none left"

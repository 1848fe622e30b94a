#!/usr/bin/env bash
# Sets up a Debian 12 machine for Melkora, builds it and runs it or its tests.
#   tools/setup.sh run    install what is missing, build in Release, start Melkora
#   tools/setup.sh test   install what is missing, build the test tree, run every test
#   tools/setup.sh run --demo   as run, but offline: against the sample service on 127.0.0.1
#   tools/setup.sh package  install the package's build dependencies, build the Debian package
#                           from a copy of the tree, check it with lintian, print its path
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD

packages=(
    build-essential cmake ninja-build pkg-config git
    qt6-base-dev qt6-multimedia-dev libgl-dev
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    libcurl4-openssl-dev duktape-dev libpcre2-dev libcpp-httplib-dev
    libgtest-dev libgmock-dev fonts-wqy-microhei fonts-noto-color-emoji sox libsox-fmt-mp3
    xvfb xauth xdotool imagemagick clang libclang-rt-14-dev
    librsvg2-bin desktop-file-utils appstream dbus-daemon playerctl
    libtag1-dev python3-mutagen gstreamer1.0-tools gstreamer1.0-libav
    at-spi2-core python3-gi gir1.2-atspi-2.0
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing_packages() {
    local missing=()
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

jobs=$(nproc)

build_release() {
    cmake -S "$top" -B "$top/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMELKORA_TESTS=OFF
    cmake --build "$top/build/release" -j "$jobs"
}

build_and_run_tests() {
    cmake -S "$top" -B "$top/build/test" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMELKORA_SANITIZE=ON -DMELKORA_BENCH=OFF
    cmake --build "$top/build/test" -j "$jobs"
    # Qt and GStreamer keep some allocations for the life of the process; only our leaks matter.
    export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    run_fuzzers
    # Last, so that the tests' summary closes the run.
    if [ "$(id -u)" -eq 0 ]; then
        run_tests_as_ordinary_user
    else
        local status=0
        ctest --test-dir "$top/build/test" --output-on-failure -j "$jobs" || status=$?
        report_skipped_tests
        return "$status"
    fi
}

# Root may write into read-only folders, so the tests that check them would have nothing to see.
# As root (CI), the tests run as a throwaway ordinary user that owns the test build tree for the
# run; the sources stay root's and are only read. It gets a home, temporary and runtime folder of
# its own, removed afterwards, and none of root's session (bus, display, XDG folders).
test_user=melkora-tests
test_home=
opened_folders=()
as_test_user() { setpriv --reuid="$test_user" --regid="$test_user" --init-groups "$@"; }
run_tests_as_ordinary_user() {
    id -u "$test_user" >/dev/null 2>&1 ||
        useradd --system --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$test_user"
    # What the run changes is undone at its end, or when the script is stopped.
    trap undo_test_user_changes EXIT
    # The user must reach the checkout: folders on the way that others may not enter get search
    # permission (not read permission) for the run.
    local folders=() dir=$top
    while [ "$dir" != / ]; do
        folders=("$dir" "${folders[@]}")
        dir=$(dirname "$dir")
    done
    for dir in "${folders[@]}"; do
        as_test_user test -x "$dir" && continue
        echo "Letting $test_user pass through $dir for the tests"
        chmod o+x "$dir"
        opened_folders+=("$dir")
    done
    as_test_user test -r "$top/CMakeLists.txt" || { echo "$test_user cannot read the sources in $top" >&2; return 1; }
    build_owner=$(stat -c %u:%g "$top/build/test")
    chown -R "$test_user:$test_user" "$top/build/test"
    test_home=$(mktemp -d -p /tmp melkora-tests.XXXXXX)
    mkdir -m 700 "$test_home/tmp" "$test_home/runtime"
    chown -R "$test_user:$test_user" "$test_home"
    echo "Running the tests as $test_user (uid $(id -u "$test_user")), not as root"
    local status=0
    as_test_user env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY -u XAUTHORITY \
        -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_CACHE_HOME -u XDG_STATE_HOME \
        HOME="$test_home" USER="$test_user" LOGNAME="$test_user" TMPDIR="$test_home/tmp" \
        XDG_RUNTIME_DIR="$test_home/runtime" \
        ctest --test-dir "$top/build/test" --output-on-failure -j "$jobs" "$@" || status=$?
    undo_test_user_changes
    trap - EXIT
    report_skipped_tests
    return "$status"
}

# The test tree goes back to its owner; the folders opened for the user close again; the user's
# files go, those in shared memory that sound libraries keep under its id included.
build_owner=
undo_test_user_changes() {
    [ -z "$build_owner" ] || chown -R "$build_owner" "$top/build/test"
    build_owner=
    [ ${#opened_folders[@]} -eq 0 ] || chmod o-x "${opened_folders[@]}"
    opened_folders=()
    [ -z "$test_home" ] || rm -rf "$test_home"
    test_home=
    find /dev/shm -maxdepth 1 -user "$test_user" -exec rm -rf {} + 2>/dev/null || true
}

# Says in the log whether any test case skipped itself, as one that needs an ordinary user would.
report_skipped_tests() {
    local skipped
    skipped=$(grep -E '^SKIP   : |^\[  SKIPPED \] [A-Za-z_]' "$top/build/test/Testing/Temporary/LastTest.log" |
        sed -E 's/ \([0-9]+ ms\)$//' | awk '!seen[$0]++' || true)
    if [ -n "$skipped" ]; then
        printf 'Skipped test cases:\n%s\n' "$skipped"
    else
        echo "No test case was skipped"
    fi
}

run_fuzzers() {
    CC=clang CXX=clang++ cmake -S "$top" -B "$top/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DMELKORA_FUZZ=ON -DMELKORA_GUI=OFF -DMELKORA_TESTS=OFF -DMELKORA_BENCH=OFF
    cmake --build "$top/build/fuzz" -j "$jobs"
    ctest --test-dir "$top/build/fuzz" --output-on-failure
}

# The sample service stands in for the music service; Melkora finds it through the host variables.
run_demo() {
    local port=${MELKORA_DEMO_PORT:-8765} out service_pid host
    out=$(mktemp)
    "$top/build/release/sampleservice/melkora-sample-service" --port "$port" >"$out" &
    service_pid=$!
    # Expanded now: the locals are gone by the time the script exits.
    trap "kill $service_pid 2>/dev/null; rm -f '$out'" EXIT
    # Its first line, host:port, appears once it answers.
    for _ in $(seq 100); do
        [ -s "$out" ] && break
        kill -0 "$service_pid" 2>/dev/null || { echo "the sample service did not start" >&2; exit 1; }
        sleep 0.1
    done
    host=$(head -n 1 "$out")
    echo "Sample service on $host; a list page to paste: http://$host/songlist/1.html"
    MELKORA_SEARCH_HOST=$host MELKORA_TIP_HOST=$host MELKORA_WEB_HOST=$host "$top/build/release/shell/melkora"
}

# The Debian package is built in a copy of the tree, so that the checkout gets none of the
# package build's files; the package lands in build/package/.
build_package() {
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
        build-essential dpkg-dev debhelper lintian
    local work version source deb
    work=$(mktemp -d)
    # Expanded now: the locals are gone by the time the script exits.
    trap "rm -rf '$work'" EXIT
    version=$(dpkg-parsechangelog -l "$top/debian/changelog" -S Version)
    source=$work/melkora-$version
    mkdir "$source"
    tar -C "$top" --exclude=./.git --exclude='./build*' --exclude=./.cache -cf - . | tar -C "$source" -xf -
    as_root env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q --no-install-recommends "$source"
    (cd "$source" && dpkg-buildpackage -us -uc -b -j"$jobs")
    deb=melkora_${version}_$(dpkg --print-architecture).deb
    # Errors and warnings fail the build; what lintian only mentions is shown.
    lintian --fail-on error,warning --display-info "$work/$deb"
    mkdir -p "$top/build/package"
    rm -f "$top/build/package/"*.deb
    cp "$work/$deb" "$top/build/package/"
    echo "The package: $top/build/package/$deb"
}

case "${1:-}" in
    run)
        install_missing_packages
        build_release
        if [ "${2:-}" = "--demo" ]; then
            run_demo
        else
            exec "$top/build/release/shell/melkora"
        fi
        ;;
    test)
        install_missing_packages
        build_and_run_tests
        ;;
    package)
        build_package
        ;;
    *)
        echo "usage: $0 run [--demo] | test | package" >&2
        exit 2
        ;;
esac

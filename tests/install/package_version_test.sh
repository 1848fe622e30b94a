#!/bin/bash
# The Debian package takes its version from debian/changelog, which must say what CMake's project
# version and release date say: the newest entry has that version, dated that day.
#   package_version_test.sh <source directory> <project version> <release date, YYYY-MM-DD>
set -euo pipefail
changelog=$1/debian/changelog version=$2 date=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
[ -f "$changelog" ] || fail "no $changelog"
# The first line is "melkora (<version>) <distribution>; urgency=…".
entry_version=$(sed -n '1s/^melkora (\([^)]*\)).*/\1/p' "$changelog")
[ "$entry_version" = "$version" ] ||
    fail "debian/changelog's newest entry is \"$entry_version\", CMake's project version is $version"
# Its trailer line " -- name <address>  <day>, <dd> <Mon> <yyyy> <time> <zone>" closes the newest
# entry; the day is taken as written, whatever the zone.
trailer=$(grep -m1 '^ -- ' "$changelog")
read -r _ day month year _ <<< "${trailer##*>  }"
entry_date=$(date -u -d "$day $month $year" +%F) || fail "debian/changelog's date does not read: $trailer"
[ "$entry_date" = "$date" ] ||
    fail "debian/changelog's newest entry is dated $entry_date, CMake's release date is $date"
echo "debian/changelog: melkora $entry_version of $entry_date, as CMake says"

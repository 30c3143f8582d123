#!/usr/bin/env bash
# The Debian package as a user gets it: unpacked into a scratch root (dpkg -x,
# nothing touches the system), each program's --version run from there, and
# the installed halyard-cli programming the installed halyard-sim, once with
# the OTA loader taken from the installed data folder.
#   tests/package/installed_package_test.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
scratch=$(mktemp -d)
sim_pid=
cleanup() {
  if [[ -n "$sim_pid" ]]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root="$scratch/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin"
version=$(dpkg-deb -f "$deb" Version)

echo "== --version of each program, from the unpacked package"
for program in halyard halyard-cli halyard-sim; do
  [[ -x "$bin/$program" ]] || fail "$program is not in usr/bin"
  # The dialog answers --version without a display.
  got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin/$program" --version 2>/dev/null) || fail "$program --version failed"
  [[ "$got" == "$program $version" ]] || fail "$program --version printed '$got', not '$program $version'"
  echo "$got"
done

echo "== what a desktop and a shell find"
for file in usr/share/man/man1/halyard.1.gz usr/share/man/man1/halyard-cli.1.gz usr/share/man/man1/halyard-sim.1.gz \
            usr/share/bash-completion/completions/halyard-cli usr/share/applications/org.kx40x.halyard.desktop \
            usr/share/metainfo/org.kx40x.halyard.metainfo.xml usr/share/icons/hicolor/scalable/apps/org.kx40x.halyard.svg \
            usr/share/icons/hicolor/48x48/apps/org.kx40x.halyard.png usr/share/doc/halyard/copyright; do
  [[ -s "$root/$file" ]] || fail "$file is missing"
done
page=$(zcat "$root/usr/share/man/man1/halyard-cli.1.gz")
[[ "$page" == *identity\\-range* ]] || fail "halyard-cli's man page lacks its options"
bash -n "$root/usr/share/bash-completion/completions/halyard-cli" || fail "the completion script does not parse"
grep -q '^Exec=halyard$' "$root/usr/share/applications/org.kx40x.halyard.desktop" || fail "the desktop entry does not start halyard"
echo "ok"

echo "== the installed dialog shows its window on an X display"
# xvfb-run gives it a display of its own; the dialog prints "halyard: shown"
# once its window is up (HALYARD_SHOWN_MARKER), then is ended.
if command -v xvfb-run >/dev/null; then
  mkdir -p "$scratch/home"
  ( cd "$scratch/home" && HOME="$scratch/home" HALYARD_SHOWN_MARKER=1 QT_QPA_PLATFORM=xcb \
      timeout 30 xvfb-run -a "$bin/halyard" >"$scratch/dialog.out" 2>"$scratch/dialog.err" ) 2>/dev/null &
  dialog=$!
  for _ in $(seq 300); do grep -q "halyard: shown" "$scratch/dialog.out" 2>/dev/null && break; sleep 0.1; done
  shown=false
  grep -q "halyard: shown" "$scratch/dialog.out" && shown=true
  pkill -f "^$bin/halyard\$" 2>/dev/null || true  # this copy only
  wait "$dialog" 2>/dev/null || true
  $shown || { cat "$scratch/dialog.err" >&2; fail "the installed halyard showed no window"; }
  echo "ok"
else
  echo "skipped: xvfb-run is not installed"
fi

work="$scratch/work"
mkdir -p "$work"
head -c 6000 /dev/urandom >"$work/app.bin"
# An OTA loader image: its reset address (the word at offset 4) in RAM.
{ printf '\x00\x00\x00\x00\x01\xc8\x00\x10'; head -c 1016 /dev/urandom; } >"$work/OTA.bin"

start_sim() {  # start_sim DUMP: the installed simulator, its port in $port
  : >"$scratch/sim.out"
  "$bin/halyard-sim" --quiet --flash-dump "$1" >"$scratch/sim.out" &
  sim_pid=$!
  for _ in $(seq 200); do [[ -s "$scratch/sim.out" ]] && break; sleep 0.05; done
  port=$(head -n1 "$scratch/sim.out")
  [[ -n "$port" ]] || fail "halyard-sim printed no port"
}
stop_sim() {
  kill -TERM "$sim_pid"
  wait "$sim_pid" || fail "halyard-sim did not end cleanly"
  sim_pid=
}
# same_bytes FILE DUMP OFFSET: the dump holds FILE's bytes at OFFSET.
same_bytes() {
  local size; size=$(stat -c %s "$1")
  cmp -s "$1" <(tail -c +"$(($3 + 1))" "$2" | head -c "$size") || fail "the flash at $3 does not hold $(basename "$1")"
}

echo "== the installed halyard-cli programs the installed halyard-sim"
start_sim "$work/flash.bin"
# The run's texts go to standard error; its exit status says how it ended.
"$bin/halyard-cli" program --port "$port" --app "$work/app.bin" 2>"$scratch/run.out" ||
  { cat "$scratch/run.out"; fail "the run did not succeed"; }
[[ "$(tail -n1 "$scratch/run.out")" == "Operation Successful!" ]] || fail "the run did not say it succeeded"
stop_sim
same_bytes "$work/app.bin" "$work/flash.bin" $((0x1100))
echo "ok"

echo "== --ota takes OTA.bin from the installed data folder"
# The package ships no loader (it comes with the target's SDK): put one there.
mkdir -p "$root/usr/share/halyard"
cp "$work/OTA.bin" "$root/usr/share/halyard/OTA.bin"
start_sim "$work/flash-ota.bin"
"$bin/halyard-cli" program --port "$port" --app "$work/app.bin" --ota 2>"$scratch/run.out" ||
  { cat "$scratch/run.out"; fail "the OTA run did not succeed"; }
stop_sim
same_bytes "$work/OTA.bin" "$work/flash-ota.bin" $((0x1100))
same_bytes "$work/app.bin" "$work/flash-ota.bin" $((0x4000))
echo "ok"
echo "== the installed halyard-cli reports on a record without a display"
# Its charts are drawn by Qt Charts on the offscreen platform.
{
  echo "station,port,board,started_utc,ended_utc,result,message,identity,version,chip_id,flash_id,app_file,app_crc16,nvds_file,nvds_crc16,data_file,data_crc16,seconds,cause,identity_space"
  echo "line-1,/dev/ttyUSB0,1,2026-12-30T08:00:00.000Z,2026-12-30T08:01:00.000Z,passed,,,,,,app.bin,0xbeef,,,,,60.000,,"
  echo "line-1,/dev/ttyUSB0,2,2026-12-30T08:02:00.000Z,2026-12-30T08:03:00.000Z,failed,Operation Failed!,,,,,app.bin,0xbeef,,,,,60.000,verify,"
} >"$work/boards.csv"
"$bin/halyard-cli" record import "$work/boards.csv" --record "$work/record.sqlite" >/dev/null ||
  fail "record import did not take the boards"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$bin/halyard-cli" record report --record "$work/record.sqlite" --output "$work/report.html" 2>"$scratch/report.err" ||
  { cat "$scratch/report.err"; fail "record report did not write its page"; }
[[ $(grep -c "<svg" "$work/report.html") == 2 ]] || fail "the report's page lacks its two charts"
"$bin/halyard-cli" record summary --record "$work/record.sqlite" | grep -q "^line-1 .* 50.0% .*verify:1$" ||
  fail "record summary does not show the yield and the cause"
echo "ok"
echo "PASS: the installed package"

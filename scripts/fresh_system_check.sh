#!/usr/bin/env bash
# Does the Debian package bring everything it needs? Installs it, with its
# dependencies only (no recommended packages), into a fresh minimal Debian 12
# made with debootstrap, then there: each program's --version, the installed
# halyard-cli programming the installed halyard-sim with an SQLite record, and
# the dialog shown offscreen and on an X display (the host's Xvfb socket).
# Needs root and the network (Debian's mirror); about two minutes. Not part
# of CI, which must not depend on a mirror.
#   scripts/fresh_system_check.sh [PACKAGE.deb]   (default: build-package/halyard_*.deb)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
deb=$(realpath "${1:-$(ls "$root"/build-package/halyard_*.deb)}")
[[ $(id -u) -eq 0 ]] || { echo "fresh_system_check: needs root (debootstrap, chroot)" >&2; exit 2; }
"$root/scripts/setup.sh" debootstrap xvfb

work=$(mktemp -d /var/tmp/halyard-fresh.XXXXXX)
chroot_dir="$work/root"
xvfb_pid=
cleanup() {
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  for m in tmp/.X11-unix dev/pts dev proc; do
    mountpoint -q "$chroot_dir/$m" 2>/dev/null && umount -l "$chroot_dir/$m"
  done
  rm -rf "$work"
}
trap cleanup EXIT

echo "== a fresh minimal Debian 12 (debootstrap --variant=minbase)"
debootstrap --variant=minbase bookworm "$chroot_dir" http://deb.debian.org/debian >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; exit 1; }
mount -t proc proc "$chroot_dir/proc"
mount --bind /dev "$chroot_dir/dev"
mount --bind /dev/pts "$chroot_dir/dev/pts"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
cp "$deb" "$chroot_dir/tmp/halyard.deb"

echo "== apt-get install --no-install-recommends $(basename "$deb")"
chroot "$chroot_dir" bash -c 'export DEBIAN_FRONTEND=noninteractive
  apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends /tmp/halyard.deb >/tmp/apt.log 2>&1 ||
  { tail -20 /tmp/apt.log; exit 1; }
  grep -c "^Setting up" /tmp/apt.log | sed "s/$/ packages set up/"'

display=:$((90 + RANDOM % 100))
Xvfb "$display" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
mkdir -p "$chroot_dir/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$chroot_dir/tmp/.X11-unix"

echo "== the programs, inside"
chroot "$chroot_dir" env DISPLAY="$display" bash -euo pipefail -c '
cd /tmp
for p in halyard halyard-cli halyard-sim; do $p --version; done
head -c 20000 /dev/urandom >app.bin
halyard-sim --quiet --flash-dump flash.bin >sim.out & sim=$!
for i in $(seq 100); do [[ -s sim.out ]] && break; sleep 0.05; done
port=$(head -n1 sim.out)
halyard-cli program --port "$port" --app app.bin --record /tmp/record.sqlite 2>run.err || { cat run.err; exit 1; }
tail -n1 run.err
halyard-cli record export --record /tmp/record.sqlite | tail -n1 | cut -d, -f1-6
kill $sim; wait $sim || true
cmp <(tail -c +$((0x1100 + 1)) flash.bin | head -c 20000) app.bin && echo "the flash holds the application"
for platform in offscreen xcb; do
  HALYARD_SHOWN_MARKER=1 QT_QPA_PLATFORM=$platform timeout 20 halyard >dialog.out 2>dialog.err & d=$!
  for i in $(seq 100); do grep -q "halyard: shown" dialog.out && break; sleep 0.1; done
  kill $d 2>/dev/null || true; wait $d 2>/dev/null || true
  grep -q "halyard: shown" dialog.out || { cat dialog.err; echo "the dialog showed no window ($platform)"; exit 1; }
  echo "the dialog shows its window ($platform)"
done
'
echo "PASS: the package brings what it needs"

#!/usr/bin/env bash
# A production station on simulated fixtures, end to end: FIXTURES simulated
# fixtures (halyard-sim --fixture, each line paced like a real serial line),
# an operator who swaps in a new board as soon as the one before is done, and
# halyard-cli station programming BOARDS boards in all, each with its own
# identity, into a fresh SQLite record. Prints the command, the station's
# summary and the record's summary.
#   scripts/station_demo.sh [--fixtures N] [--boards N] [--no-wire-model] [--keep DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HALYARD_BUILD_DIR:-$root/build}
fixtures=4
boards=100
wire=(--wire-model)
keep=
while (($#)); do
  case $1 in
    --fixtures) fixtures=$2; shift 2 ;;
    --boards) boards=$2; shift 2 ;;
    --no-wire-model) wire=(); shift ;;
    --keep) keep=$2; shift 2 ;;
    *) echo "usage: $0 [--fixtures N] [--boards N] [--no-wire-model] [--keep DIR]" >&2; exit 2 ;;
  esac
done
[[ -x $build/bin/halyard-cli && -x $build/bin/halyard-sim ]] || "$root/scripts/build.sh" >/dev/null

work=${keep:-$(mktemp -d)}
mkdir -p "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n $keep ]] || rm -rf "$work"
}
trap cleanup EXIT

# The images: a 24 KiB application and a 512-byte NVDS image.
head -c 24576 /dev/urandom >"$work/app.bin"
head -c 512 /dev/urandom >"$work/cfg.nvds"
rm -f "$work/record.sqlite"*

# One simulator per fixture; its commands come through a FIFO held open here.
ports=()
for ((i = 1; i <= fixtures; ++i)); do
  mkfifo "$work/fixture$i.cmd"
  "$build/bin/halyard-sim" --fixture --quiet "${wire[@]}" --link "$work/fixture$i" \
    --flash-dump "$work/fixture$i-board-%n.bin" <"$work/fixture$i.cmd" >"$work/fixture$i.out" 2>&1 &
  pids+=($!)
  exec {fd}>"$work/fixture$i.cmd"
  eval "cmd$i=$fd"
  ports+=(--port "$work/fixture$i")
done
for ((i = 1; i <= fixtures; ++i)); do
  for _ in $(seq 50); do [[ -e $work/fixture$i ]] && break; sleep 0.1; done
done

command=("$build/bin/halyard-cli" station "${ports[@]}" --app "$work/app.bin" --nvds "$work/cfg.nvds"
         --identity nvds:0x10:6 --identity-range C0:FF:EE:00:00:01-C0:FF:EE:00:FF:FF
         --boards "$boards" --record "$work/record.sqlite" --station demo --json)
echo "\$ ${command[*]/#$work/\$WORK}" | sed "s|$work|\$WORK|g"

# The operator: each board event is followed by a fresh board on its fixture.
set +e
"${command[@]}" 2>"$work/station.err" | while IFS= read -r line; do
  [[ $line == *'"event":"board"'* ]] || continue
  port=$(sed -E 's/.*"port":"([^"]*)".*/\1/' <<<"$line")
  i=${port##*fixture}
  eval "echo insert >&\$cmd$i"
done
status=${PIPESTATUS[0]}
set -e

sed -n '/^station .* summary/,$p' "$work/station.err"
echo "exit status $status"
echo
echo "\$ halyard-cli record summary --record \$WORK/record.sqlite"
"$build/bin/halyard-cli" record summary --record "$work/record.sqlite"
identities=$("$build/bin/halyard-cli" record export --record "$work/record.sqlite" | tail -n +2 | cut -d, -f8 | sort)
echo "identities: $(wc -l <<<"$identities") given, $(uniq <<<"$identities" | wc -l) distinct," \
     "$(head -n1 <<<"$identities") to $(tail -n1 <<<"$identities")"

# Every chip holds the identity its row names: 6 bytes little-endian at 0x10
# of the NVDS area (flash 0x0) in the board's flash dump.
checked=0 wrong=0
while IFS=, read -r _ port board _ _ result _ identity _; do
  [[ $result == passed ]] || continue
  bytes=$(od -An -tx1 -j16 -N6 "$port-board-$board.bin" | tr -s ' ' '\n' | grep . | tac | tr -d '\n')
  if [[ 0x$bytes == "$identity" ]]; then checked=$((checked + 1)); else wrong=$((wrong + 1)); fi
done < <("$build/bin/halyard-cli" record export --record "$work/record.sqlite" | tail -n +2)
echo "chips: $checked hold the identity of their row, $wrong do not"
((wrong == 0)) || status=1
exit "$status"

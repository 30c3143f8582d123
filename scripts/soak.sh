#!/usr/bin/env bash
# Soak: many back-to-back `halyard-cli program` runs of the standard run (OTA,
# application, data, NVDS with read-back, verify, lock) against halyard-sim
# with seeded random faults. Fails on a hang, a crash, a success over wrong
# flash, or growth of descriptors, threads or memory of the long-lived
# simulator that serves the fault-free runs. Prints the seed and the figures.
#
#   scripts/soak.sh [-n RUNS] [-s SEED] [-t RUN_TIMEOUT_S] [-b BIN_DIR] [--fast]
#
# --fast leaves out the faults that cost a whole 20 s handshake, for a short
# variant that fits a test suite. Exit status: 0 clean, 1 a rule was broken,
# 2 usage or set-up.
set -uo pipefail

runs=200
seed=$(date +%s)
run_timeout_s=60   # longest normal run: a 20 s handshake plus failing steps
fast=0
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${HALYARD_BUILD_DIR:-$root/build}/bin
while [[ $# -gt 0 ]]; do
    case $1 in
        -n) runs=$2; shift 2 ;;
        -s) seed=$2; shift 2 ;;
        -t) run_timeout_s=$2; shift 2 ;;
        -b) bin=$2; shift 2 ;;
        --fast) fast=1; shift ;;
        *) echo "usage: $0 [-n RUNS] [-s SEED] [-t RUN_TIMEOUT_S] [-b BIN_DIR] [--fast]" >&2; exit 2 ;;
    esac
done
cli=$bin/halyard-cli
sim=$bin/halyard-sim
[[ -x $cli && -x $sim ]] || { echo "soak: $cli or $sim missing (build first)" >&2; exit 2; }

# Sizes of the standard run; every loop has full pages and a remainder.
readonly app_bytes=4928        # 0x1340, a multiple of 16 so OTA adds no padding
readonly data_bytes=4100
readonly nvds_bytes=1000
readonly loader_bytes=700
readonly data_address=$((0x20000))
readonly exchanges=106         # command frames of a clean standard run
# The OTA marker's retry may write a second marker right behind the first,
# in the unused gap before the loader (0x100C..0x10FF); nothing else may differ.
readonly gap_begin=$((0x100C)) gap_end=$((0x1100))
# Growth allowed for the long-lived simulator's resident memory.
readonly rss_slack_kb=2048
readonly poll_s=0.05
readonly sim_start_polls=100   # 5 s for the simulator to print its port

work=$(mktemp -d /tmp/halyard-soak.XXXXXX)
long_pid=""
cleanup() {
    [[ -n $long_pid ]] && kill -TERM "$long_pid" 2>/dev/null && wait "$long_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 2

# Seeded bytes: the images and the old flash contents every simulator starts from.
bytes() { LC_ALL=C awk -v n="$1" -v s="$2" 'BEGIN { srand(s); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'; }
bytes "$app_bytes" 11 > app.bin
bytes "$data_bytes" 12 > data.bin
bytes "$nvds_bytes" 13 > config.nvds
bytes "$loader_bytes" 14 > OTA.bin
bytes $((512 * 1024)) 15 > old-flash.bin

# start_sim NAME [--fault ...]: sets sim_pid and sim_port; dump goes to NAME.dump.
start_sim() {
    local name=$1; shift
    rm -f "$name.dump" "$name.out"
    "$sim" --quiet --flash-image old-flash.bin --flash-dump "$name.dump" "$@" > "$name.out" 2>&1 < /dev/null &
    sim_pid=$!
    local i
    for ((i = 0; i < sim_start_polls; i++)); do
        sim_port=$(head -n 1 "$name.out" 2>/dev/null)
        [[ $sim_port == /* ]] && kill -0 "$sim_pid" 2>/dev/null && return 0
        kill -0 "$sim_pid" 2>/dev/null || break
        sleep "$poll_s"
    done
    echo "soak: halyard-sim did not start: $(head -n 1 "$name.out" 2>/dev/null)" >&2
    return 1
}
stop_sim() { kill -TERM "$1" 2>/dev/null; wait "$1" 2>/dev/null; }

# figures PID: "threads fds rss_kb" of a live process.
figures() {
    local threads rss fds
    threads=$(awk '/^Threads:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
    rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null)
    fds=$(ls "/proc/$1/fd" 2>/dev/null | wc -l)
    echo "${threads:-0} ${fds:-0} ${rss:-0}"
}

# flash_ok DUMP: the images where they belong and nothing else changed
# against the reference dump (apart from the marker-retry gap).
flash_ok() {
    local dump=$1
    [[ -s $dump ]] || return 1
    cmp -s -n "$nvds_bytes" config.nvds "$dump" || return 1
    cmp -s -n "$loader_bytes" -i 0:$((0x1100)) OTA.bin "$dump" || return 1
    cmp -s -n "$app_bytes" -i 0:$((0x4000)) app.bin "$dump" || return 1
    cmp -s -n "$data_bytes" -i 0:"$data_address" data.bin "$dump" || return 1
    [[ -z ${reference:-} ]] && return 0
    cmp -l "$reference" "$dump" | awk -v b="$gap_begin" -v e="$gap_end" \
        '{ o = $1 - 1; if (o < b || o >= e) bad = 1 } END { exit bad }'
}

# Sets fault to a random fault for one run, as --fault arguments; "" is a
# clean run and "kill" kills the simulator mid-run. No command substitution:
# a subshell would not advance (or would reseed) the seeded RANDOM.
codes=(0x36 0x3B 0x3C 0x42 0x45 0x46 0x47 0x48)
random_fault() {
    local first=1
    ((fast)) && first=3   # frames 1 and 2 are the baud switches
    local k=$((first + RANDOM % (exchanges - first + 1)))
    case $((RANDOM % 10)) in
        0) fault="" ;;
        1) fault="--fault drop@$k" ;;
        2) fault="--fault drop@${codes[RANDOM % ${#codes[@]}]}#$((1 + RANDOM % 3))+" ;;
        3) fault="--fault badcrc@$k" ;;
        4) fault="--fault noise=$((1 + RANDOM % 8))@$k" ;;
        5) fault="--fault split=$((1 + RANDOM % 16)):$((RANDOM % 40))@$k" ;;
        6) fault="--fault stop@$k" ;;
        7) fault="--fault delay=$((RANDOM % 600))@$k" ;;
        8) fault="--fault dup@$k" ;;
        9) fault="kill" ;;
    esac
}

echo "soak: $runs runs, seed $seed, $run_timeout_s s per run$( ((fast)) && echo ', fast')"
RANDOM=$seed

# The long-lived simulator serves every fault-free run; its reference dump
# comes from the first of them.
start_sim long || exit 2
long_pid=$sim_pid long_port=$sim_port
reference=""
"$cli" program --port "$long_port" --app app.bin --nvds config.nvds --data data.bin \
    --data-address 0x20000 --lock --ota --ota-loader OTA.bin > first.out 2>&1
rc=$?
kill -USR2 "$long_pid"; sleep 0.2
if [[ $rc -ne 0 ]] || ! flash_ok long.dump; then
    echo "soak: the clean reference run failed (exit $rc)" >&2; cat first.out >&2; exit 1
fi
cp long.dump reference.dump
reference=reference.dump
read -r sim_threads0 sim_fds0 sim_rss0 <<< "$(figures "$long_pid")"

succeeded=0 failed=0 unconnected=0 broken=0
cli_first="" cli_last=""
start_s=$SECONDS
for ((i = 1; i <= runs; i++)); do
    random_fault
    if [[ -z $fault ]]; then
        pid=$long_pid port=$long_port name=long
    else
        extra=()
        [[ $fault != kill ]] && read -r -a extra <<< "$fault"
        start_sim run "${extra[@]}" || { broken=$((broken + 1)); continue; }
        pid=$sim_pid port=$sim_port name=run
    fi
    timeout -k 5 "$run_timeout_s" "$cli" program --port "$port" --app app.bin --nvds config.nvds \
        --data data.bin --data-address 0x20000 --lock --ota --ota-loader OTA.bin > run.out 2>&1 &
    tpid=$!
    # Peak threads, descriptors and memory of this run's CLI process.
    peak_t=0 peak_f=0 peak_r=0 polls=0
    kill_at=$((4 + RANDOM % 30))   # polls before a "kill" fault strikes
    while kill -0 "$tpid" 2>/dev/null; do
        child=$(cat "/proc/$tpid/task/$tpid/children" 2>/dev/null)
        child=${child%% *}
        if [[ -n $child && $(cat "/proc/$child/comm" 2>/dev/null) == halyard-cli ]]; then
            read -r t f r <<< "$(figures "$child")"
            # A process on its way out has let go of its descriptors and memory.
            if ((f > 0 && r > 0)); then
                ((t > peak_t)) && peak_t=$t
                ((f > peak_f)) && peak_f=$f
                ((r > peak_r)) && peak_r=$r
            fi
        fi
        polls=$((polls + 1))
        [[ $fault == kill && $polls -eq $kill_at ]] && kill -KILL "$pid" 2>/dev/null
        sleep "$poll_s"
    done
    wait "$tpid"; rc=$?
    # A run too short to be sampled tells nothing about the CLI.
    if ((peak_t > 0)); then
        [[ -z $cli_first ]] && cli_first="$peak_t $peak_f $peak_r"
        cli_last="$peak_t $peak_f $peak_r"
    fi
    if [[ $name == long ]]; then
        kill -USR2 "$long_pid"; sleep 0.2
    else
        stop_sim "$pid"
    fi
    verdict=""
    case $rc in
        0) if flash_ok "$name.dump"; then succeeded=$((succeeded + 1)); else verdict="success over wrong flash"; fi ;;
        1) failed=$((failed + 1)) ;;
        3) unconnected=$((unconnected + 1)) ;;
        124|137) verdict="hang (no end within $run_timeout_s s)" ;;
        *) verdict="exit status $rc" ;;
    esac
    if [[ -n $verdict ]]; then
        broken=$((broken + 1))
        echo "soak: run $i (${fault:-no fault}): $verdict" >&2
        tail -n 5 run.out >&2
    fi
done

read -r sim_threads1 sim_fds1 sim_rss1 <<< "$(figures "$long_pid")"
echo "soak: $runs runs in $((SECONDS - start_s)) s: $succeeded succeeded (flash verified), $failed failed," \
     "$unconnected handshake ended, $broken broken"
echo "soak: long-lived halyard-sim threads $sim_threads0 -> $sim_threads1, descriptors $sim_fds0 -> $sim_fds1," \
     "RSS $sim_rss0 kB -> $sim_rss1 kB"
read -r t0 f0 r0 <<< "${cli_first:-0 0 0}"; read -r t1 f1 r1 <<< "${cli_last:-0 0 0}"
echo "soak: halyard-cli peak per run, first -> last: threads $t0 -> $t1, descriptors $f0 -> $f1, RSS $r0 kB -> $r1 kB"

growth=""
((sim_threads1 > sim_threads0)) && growth+=" threads"
((sim_fds1 > sim_fds0)) && growth+=" descriptors"
((sim_rss1 > sim_rss0 + rss_slack_kb)) && growth+=" memory"
[[ -n $growth ]] && echo "soak: the long-lived simulator grew:$growth" >&2
if ((broken > 0)) || [[ -n $growth ]]; then
    echo "soak: FAILED (seed $seed)"
    exit 1
fi
echo "soak: passed (seed $seed)"

#!/usr/bin/env bash
# Instructions per script call through the module's generic handler and through the hand-written
# handler of the same call, counted by callgrind (only the call loop, call_loop, is collected), and
# their ratio for each case.
#
#   bench/count_instructions.sh [build-folder] [calls]
#
# The build folder is a built tree (Release: run_all.sh makes one in /tmp/build-bench). Callgrind's
# files stay in <build-folder>/bench/callgrind/, for callgrind_annotate:
#   callgrind_annotate --inclusive=yes <build-folder>/bench/callgrind/outport.generic.out
set -euo pipefail
build=${1:-/tmp/build-bench}
calls=${2:-102400}
driver="$build/bench/call_path_count"
out="$build/bench/callgrind"
if [ ! -x "$driver" ]; then
    echo "no $driver: build the tree first (bench/run_all.sh does)" >&2
    exit 1
fi
mkdir -p "$out"

# Instructions per call of one case and variant.
count() { # case variant
    local file="$out/$1.$2.out"
    local made
    made=$(valgrind --tool=callgrind --toggle-collect=call_loop --callgrind-out-file="$file" \
        "$driver" "$1" "$2" "$calls" 2>"$out/$1.$2.log" | awk '/^calls /{print $2}')
    if [ -z "$made" ]; then
        echo "call_path_count $1 $2 failed; see $out/$1.$2.log" >&2
        exit 1
    fi
    # The file's totals line holds the collected events: instructions (Ir) first.
    awk -v calls="$made" '/^(totals|summary):/{printf "%.1f\n", $2 / calls; exit}' "$file"
}

printf '%-16s %18s %18s %8s\n' case "generic Ir/call" "hand Ir/call" ratio
for case in outport opencom joystick soundout; do
    generic=$(count "$case" generic)
    hand=$(count "$case" hand)
    ratio=$(awk -v g="$generic" -v h="$hand" 'BEGIN{printf "%.3f", g / h}')
    printf '%-16s %18s %18s %8s\n' "port_$case" "$generic" "$hand" "$ratio"
    if [ "$case" = outport ]; then
        outport_ratio=$ratio
    fi
done
awk -v r="$outport_ratio" 'BEGIN{printf "port_outport generic/hand-written: %s (target at most 1.25: %s)\n",
    r, (r <= 1.25 ? "met" : "not met")}'

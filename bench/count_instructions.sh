#!/usr/bin/env bash
# Instructions per script call through the module's generic handler and through the hand-written
# handler of the same call, counted by callgrind (only the call loop, call_loop, is collected):
# the whole call's, and the handler's own (own_instructions.py: its inclusive cost less the
# inclusive costs of the engine functions and the port function it calls), with their ratios.
#
#   bench/count_instructions.sh [build-folder] [calls]
#
# The build folder is a built tree (Release: run_all.sh makes one in /tmp/build-bench). Callgrind's
# files stay in <build-folder>/bench/callgrind/, for callgrind_annotate:
#   callgrind_annotate --inclusive=yes <build-folder>/bench/callgrind/outport.generic.out
# and for the split of a handler's own instructions by function:
#   bench/own_instructions.py <build-folder>/bench/callgrind/outport.generic.out \
#       kelvax::php5::PHPFunctionHandler php_kelvax.so --by-function
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/tmp/build-bench}
calls=${2:-102400}
driver="$build/bench/call_path_count"
out="$build/bench/callgrind"
if [ ! -x "$driver" ]; then
    echo "no $driver: build the tree first (bench/run_all.sh does)" >&2
    exit 1
fi
mkdir -p "$out"

# Instructions per call of one case and variant; the profile stays in $out/CASE.VARIANT.out.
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

# The handler's own instructions per call, from the profile of count().
own() { # case variant
    if [ "$2" = generic ]; then
        set -- "$1" "$2" kelvax::php5::PHPFunctionHandler php_kelvax.so
    else
        set -- "$1" "$2" "hand_$1" call_path_count
    fi
    /usr/bin/python3 "$here/own_instructions.py" "$out/$1.$2.out" "$3" "$4" | awk '/^own /{print $2}'
}

printf '%-14s %10s %10s %7s %10s %10s %7s\n' case generic hand ratio "own gen." "own hand" ratio
targets=""
for case in outport inport opencom joystick soundout; do
    generic=$(count "$case" generic)
    hand=$(count "$case" hand)
    own_generic=$(own "$case" generic)
    own_hand=$(own "$case" hand)
    printf '%-14s %10s %10s %7s %10s %10s %7s\n' "port_$case" "$generic" "$hand" \
        "$(awk -v g="$generic" -v h="$hand" 'BEGIN{printf "%.3f", g / h}')" \
        "$own_generic" "$own_hand" \
        "$(awk -v g="$own_generic" -v h="$own_hand" 'BEGIN{printf "%.2f", g / h}')"
    case $case in
    outport | inport | opencom)
        targets+=$(awk -v c="port_$case" -v g="$own_generic" -v h="$own_hand" 'BEGIN{
            printf "%s: the module'"'"'s own %.2f times the hand-written handler'"'"'s (target at most 2.0: %s)\n",
                c, g / h, (g / h <= 2.0 ? "met" : "not met")}')$'\n'
        ;;
    esac
done
printf '%s' "$targets"

#!/usr/bin/env bash
# Instructions per loop turn of PHP 8 loops calling port_outport, intdiv and the hand-written
# port_outport (port_hand.so), counted by callgrind: each loop runs 100 000 and 200 000 turns, and
# the difference divided by 100 000 leaves out the engine's start and end.
#
#   bench/php8_count_instructions.sh [build-folder]      (default /tmp/build-bench)
#
# Callgrind's files stay in <build-folder>/bench/callgrind-php8/, for callgrind_annotate.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/tmp/build-bench}
out="$build/bench/callgrind-php8"
for module in "$build/php8/port.so" "$build/php8/port_hand.so"; do
    if [ ! -f "$module" ]; then
        echo "no $module: build the tree first (bench/run_all.sh does)" >&2
        exit 1
    fi
done
mkdir -p "$out"

# Instructions of one whole run.
run() { # kind turns
    local file="$out/$1.$2.out"
    PORT_DEVICES=virtual valgrind --tool=callgrind --callgrind-out-file="$file" \
        php -n -d "extension=$build/php8/port.so" -d "extension=$build/php8/port_hand.so" \
        "$here/php8_loop.php" "$1" "$2" >"$out/$1.$2.log" 2>&1 ||
        { cat "$out/$1.$2.log" >&2; exit 1; }
    awk '/^(totals|summary):/{print $2; exit}' "$file"
}

printf '%-24s %22s\n' loop "instructions per turn"
for kind in port_outport hand_outport hand_outport_unguarded intdiv empty; do
    short=$(run "$kind" 100000)
    long=$(run "$kind" 200000)
    printf '%-24s %22s\n' "$kind" "$(awk -v a="$short" -v b="$long" 'BEGIN{printf "%.1f", (b - a) / 100000}')"
done

#!/usr/bin/env bash
# Instructions per loop turn of PHP 8 loops calling port_outport(888, 255), port_inport(888),
# intdiv(7, 2) and the hand-written port_outport (port_hand.so), counted by callgrind, with OPcache
# off and with its tracing JIT: each loop runs 100 000 and 200 000 turns, and the difference
# divided by 100 000 leaves out the engine's start and end (and, with the JIT, its compiling).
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
jit=(-d zend_extension=opcache -d opcache.enable_cli=1 -d opcache.jit=tracing
    -d opcache.jit_buffer_size=64M)

# Instructions of one whole run.
run() { # mode kind turns
    local file="$out/$2.$1.$3.out"
    local flags=()
    [ "$1" = jit ] && flags=("${jit[@]}")
    PORT_DEVICES=virtual valgrind --tool=callgrind --callgrind-out-file="$file" \
        php -n "${flags[@]}" -d "extension=$build/php8/port.so" \
        -d "extension=$build/php8/port_hand.so" "$here/php8_loop.php" "$2" "$3" \
        >"$out/$2.$1.$3.log" 2>&1 || { cat "$out/$2.$1.$3.log" >&2; exit 1; }
    awk '/^(totals|summary):/{print $2; exit}' "$file"
}

# Instructions per turn of one loop.
per_turn() { # mode kind
    local short long
    short=$(run "$1" "$2" 100000)
    long=$(run "$1" "$2" 200000)
    awk -v a="$short" -v b="$long" 'BEGIN{printf "%.1f", (b - a) / 100000}'
}

kinds=(port_outport port_inport hand_outport hand_outport_unguarded intdiv empty)
printf '%-24s %14s %9s %14s %9s\n' loop "opcache off" "/ intdiv" "tracing JIT" "/ intdiv"
declare -A turns
for mode in plain jit; do
    for kind in "${kinds[@]}"; do
        turns[$mode.$kind]=$(per_turn "$mode" "$kind")
    done
done
for kind in "${kinds[@]}"; do
    printf '%-24s %14s %9s %14s %9s\n' "$kind" "${turns[plain.$kind]}" \
        "$(awk -v a="${turns[plain.$kind]}" -v b="${turns[plain.intdiv]}" 'BEGIN{printf "%.2f", a / b}')" \
        "${turns[jit.$kind]}" \
        "$(awk -v a="${turns[jit.$kind]}" -v b="${turns[jit.intdiv]}" 'BEGIN{printf "%.2f", a / b}')"
done
for kind in port_outport port_inport; do
    awk -v k="$kind" -v p="${turns[plain.$kind]}" -v pi="${turns[plain.intdiv]}" \
        -v j="${turns[jit.$kind]}" -v ji="${turns[jit.intdiv]}" 'BEGIN{
        printf "%s: %.2f times intdiv with opcache off (target at most 2.0: %s), %.2f with the tracing JIT (target at most 3.0: %s)\n",
            k, p / pi, (p / pi <= 2.0 ? "met" : "not met"), j / ji, (j / ji <= 3.0 ? "met" : "not met")}'
done

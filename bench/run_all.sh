#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs them all, printing the figures README.md reports:
# the call path in ns and in instructions (callgrind), the port library's delays and serial round
# trips, pySerial's round trips for comparison, PHP 8's bulk reads (port_readbyte against fread and
# pySerial) and bulk transfers (Port\Serial against fread/fwrite and pySerial), and PHP 8's
# port_outport against intdiv. Takes a few minutes.
#
#   bench/run_all.sh [build-folder]        (default /tmp/build-bench)
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-/tmp/build-bench}
. "$KELVAX_ROOT/scripts/setup.sh"

kelvax_install g++ cmake make libasound2-dev libbenchmark-dev valgrind python3-serial php8.2-cli \
    php8.2-dev

echo "== machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread\(s\) per core|Core\(s\) per socket|Hypervisor vendor):' |
    sed 's/  */ /g'
echo "Kernel: $(uname -r)"
echo "Compiler: $(c++ --version | head -n 1)"
echo "Load average: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== build (Release) in $build"
cmake -S "$KELVAX_ROOT" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVAX_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target call_path_bench call_path_count port_library_bench \
    php8_port php8_port_hand >/dev/null

echo "== call path: ns per call (Google Benchmark, median of 5 repetitions)"
"$build/bench/call_path_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_color=false 2>&1 | grep -v -E '^(Run on|CPU Caches|  L[123]|Load Average)'

echo "== call path: instructions per call (callgrind)"
"$KELVAX_ROOT/bench/count_instructions.sh" "$build"

echo "== port library: delays and serial round trips"
"$build/bench/port_library_bench" --benchmark_counters_tabular=true --benchmark_color=false 2>&1 |
    grep -v -E '^(Run on|CPU Caches|  L[123]|Load Average)'

echo "== pySerial: round trips"
/usr/bin/python3 "$KELVAX_ROOT/bench/pyserial_roundtrip.py"

echo "== PHP 8: bulk reads, port_readbyte against fread and pySerial's read"
/usr/bin/python3 "$KELVAX_ROOT/bench/serial_bulk_read.py" "$build/php8/port.so"

echo "== PHP 8: bulk transfers with Port\\Serial against fread/fwrite and pySerial"
/usr/bin/python3 "$KELVAX_ROOT/bench/serial_bulk_transfer.py" "$build/php8/port.so"

echo "== PHP 8: port_outport against intdiv and a hand-written port_outport"
PORT_DEVICES=virtual php -n -d "extension=$build/php8/port.so" \
    -d "extension=$build/php8/port_hand.so" "$KELVAX_ROOT/bench/php8_outport_vs_intdiv.php"
"$KELVAX_ROOT/bench/php8_count_instructions.sh" "$build"

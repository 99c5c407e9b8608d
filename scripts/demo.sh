#!/usr/bin/env bash
# The main job: installs what is missing, builds the module for PHP 8 and the Linux port library,
# and runs the examples on the port library's virtual devices (a serial loopback plug, an I/O port
# space, a sound loop and a moving joystick).
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KELVAX_ROOT/scripts/setup.sh"

kelvax_install g++ cmake make libasound2-dev php8.2-cli php8.2-dev
# The module and the port library only; but a tree the test command made keeps its tests and
# benchmarks (ctest would otherwise run test programs no longer rebuilt).
options=(-DKELVAX_TESTS=OFF -DKELVAX_BENCH=OFF)
if [ -f "$KELVAX_ROOT/build/Makefile" ] &&
    grep -qx 'KELVAX_TESTS:BOOL=ON' "$KELVAX_ROOT/build/CMakeCache.txt" 2>/dev/null; then
    options=()
fi
kelvax_build "$KELVAX_ROOT/build" "${options[@]}" >/dev/null

cd "$KELVAX_ROOT"
for example in serial_echo io_ports timing joystick_monitor sound_loop; do
    echo "== examples/$example.php on the virtual devices"
    PORT_DEVICES=virtual php -n -d extension=build/php8/port.so "examples/$example.php"
    echo
done

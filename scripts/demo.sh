#!/usr/bin/env bash
# The main job: installs what is missing, builds the module for PHP 8 and the Linux port library,
# runs the examples on the port library's virtual devices (a serial loopback plug, an I/O port
# space, a sound loop and a moving joystick), and says where port.so is and what to try next.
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

cat <<EOF
== port.so is $KELVAX_ROOT/build/php8/port.so
with its port library, build/port/linux/libport.so. To try next, in $KELVAX_ROOT:
  PORT_TRACE=stderr PORT_DEVICES=virtual php -n -d extension=build/php8/port.so examples/serial_echo.php
  php -n -d extension=build/php8/port.so examples/serial_echo.php /dev/ttyUSB0   # a USB adapter
  php -n -d extension=build/php8/port.so examples/modem_dialogue.php loop://     # Port\Serial
  scripts/install.sh     # for the system's php (scripts/install.sh --remove takes it away)
README.md has a quick start; docs/ the functions, the devices, and what to do when a port fails.
EOF

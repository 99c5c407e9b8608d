#!/usr/bin/env bash
# The main job: builds the module and runs a few script calls on the stand-in engine with the
# recorder port library, which shows every port call the module makes.
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KELVAX_ROOT/scripts/setup.sh"

kelvax_install g++ cmake make
kelvax_build "$KELVAX_ROOT/build" -DKELVAX_TESTS=OFF >/dev/null

cd "$KELVAX_ROOT/build"
set -x
./porthost --info --result READBYTE=65 --result INPORT=0x1234A5 --result TIMEREADUS=4294967295 \
    ./php_kelvax.so \
    'port_opencom("COM1:9600,N,8,1")' 'port_dtr(true)' 'port_sendbyte(321)' 'port_readbyte()' \
    'port_outport(888, 511)' 'port_inport(888)' 'port_timeinitus()' 'port_timereadus()' \
    'port_soundout("ab\x00c", 100)' 'port_joystick()' 'port_dtr(1)' 'port_outport(888)' \
    'port_closecom()'

#!/usr/bin/env bash
# The main job: builds the module and the Linux port library, then runs script calls on the stand-in
# engine twice: on the port library's virtual devices (a serial loopback plug, an I/O port space, a
# sound loop and a moving joystick), and on the recorder, which shows every port call the module makes.
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KELVAX_ROOT/scripts/setup.sh"

kelvax_install g++ cmake make libasound2-dev
kelvax_build "$KELVAX_ROOT/build" -DKELVAX_TESTS=OFF >/dev/null

cd "$KELVAX_ROOT/build"
echo "== on the virtual devices"
PORT_DEVICES=virtual ./porthost --info ./php_kelvax.so \
    'port_opencom("COM1:9600,N,8,1")' 'port_sendbyte(65)' 'port_readbyte()' 'port_dtr(true)' \
    'port_dsr()' 'port_outport(888, 511)' 'port_inport(888)' 'port_timeinitus()' \
    'port_delayus(250)' 'port_timereadus()' 'port_soundout("ab\x00c", 4)' \
    'port_soundin("....", 4)' 'port_joystick()' 'port_dtr(1)' 'port_outport(888)' 'port_closecom()'

echo
echo "== on the recorder"
./porthost --port port/recorder/libport.so --result READBYTE=65 --result INPORT=0x1234A5 \
    ./php_kelvax.so \
    'port_opencom("COM1:9600,N,8,1")' 'port_sendbyte(321)' 'port_readbyte()' \
    'port_outport(888, 511)' 'port_inport(888)' 'port_soundout("ab\x00c", 100)' 'port_joystick()'

#!/bin/sh
# The examples as the main job runs them, on the virtual devices: each ends with the status and
# prints the line that shows it did its work; the I/O port example refuses a value it cannot write.
# Usage: check_examples.sh PHP PORT_SO EXAMPLES_FOLDER
set -u
php=$1 port_so=$2 examples=$3
failed=0

# check STATUS PATTERN EXAMPLE [ARGUMENT...]: the example's status and a line matching PATTERN
# (an extended regular expression), in its output or its errors.
check() {
    wanted=$1 pattern=$2 example=$3
    shift 3
    output=$(PORT_DEVICES=virtual timeout 60 "$php" -n -d extension="$port_so" \
        "$examples/$example.php" "$@" 2>&1)
    status=$?
    if [ "$status" -ne "$wanted" ] || ! printf '%s\n' "$output" | grep -qE -- "$pattern"; then
        printf 'check_examples: %s %s: status %s (wanted %s), no line matching /%s/ in:\n%s\n' \
            "$example" "$*" "$status" "$wanted" "$pattern" "$output" >&2
        failed=1
    fi
}

check 0 '^The echo matches\.$' serial_echo
check 0 '^Opening COM1:9600,N,8,1 \(COM1 is /dev/ttyS0\)$' serial_echo
check 0 '^The echo matches\.$' serial_echo 'COM2:19200,E,7,1'
check 0 '^Opening COM2:19200,E,7,1 \(COM2 is /dev/ttyS1\)$' serial_echo 'COM2:19200,E,7,1'
check 0 '^  DCD  on$' serial_echo
check 1 '^Could not open COM1:19200 ' serial_echo 'COM1:19200'
check 0 '^The echo matches\.$' serial_echo /dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0
check 0 '^Wrote 0x55, read back 0x55: the same$' io_ports
check 0 '^Wrote 0x1F, read back 0x1F: the same$' io_ports 0x1F
check 0 '^Wrote 0x0A, read back 0x0A: the same$' io_ports 010
for refused in abc 256 0x -1 ''; do
    check 1 '^VALUE must be 0 to 255' io_ports "$refused"
done
# The port is named before it is written to, and may be another.
check 0 '^Writing 0x55 to I/O port 888 \(0x378\), which reads 0xFF before$' io_ports
check 0 '^Writing 0x07 to I/O port 1016 \(0x3F8\), which reads 0xFF before$' io_ports 7 0x3F8
check 0 '^Wrote 0x07, read back 0x07: the same$' io_ports 7 0x3F8
for refused in 65536 x ''; do
    check 1 '^PORT must be 0 to 65535' io_ports 7 "$refused"
done
check 0 '^ +1000 +[0-9]+ +[0-9.]+ +[0-9]+ +[0-9.]+$' timing
check 0 '^ +10( +[0-9]+){6}  ' joystick_monitor # the buttons' column changes with time
check 0 '^Joystick: /dev/input/js0 ' joystick_monitor 1
check 0 '^Joystick: /dev/input/js7 ' joystick_monitor 1 /dev/input/js7
check 0 '^Range: [0-9]+ to [0-9]+ \(the same bytes as played\)$' sound_loop
check 0 '^Playback on default, capture from default ' sound_loop
check 0 '^Playback on hw:5,0, capture from hw:5,0 ' sound_loop hw:5,0
check 0 '^Playback on hw:5,0, capture from plughw:6,0 ' sound_loop hw:5,0 plughw:6,0

# The modem dialogue: on loop://, where each command comes back and nobody answers; on a device
# that is not there; and against the modem serial_peer.py plays on a pseudo-terminal.
check 1 '^< AT$' modem_dialogue loop://
check 1 '^No modem answered on loop://\.$' modem_dialogue loop://
check 1 '^Opening /dev/no-such-modem at 9600 baud' modem_dialogue /dev/no-such-modem
check 1 '^Cannot open /dev/no-such-modem: no such device' modem_dialogue /dev/no-such-modem
peer_script=$(dirname "$0")/tests/serial/serial_peer.py
if [ -x /usr/bin/python3 ]; then
    work=$(mktemp -d)
    /usr/bin/python3 "$peer_script" --serve "$work/modem" &
    peer=$!
    for wait in $(seq 100); do
        [ -e "$work/modem" ] && break
        sleep 0.1
    done
    modem=$(sed -n 's/^slave //p' "$work/modem" 2>/dev/null)
    # Under qemu-user (a cross build) the port library cannot open a terminal: the emulator does
    # not do termios2's requests.
    unopened=$(PORT_DEVICES=virtual timeout 60 "$php" -n -d extension="$port_so" \
        "$examples/modem_dialogue.php" "$modem" 2>&1 | grep '^Cannot open .*(function not implemented)$')
    if [ -n "$unopened" ]; then
        echo "check_examples: the dialogue with a modem is not checked here: $unopened" >&2
    elif [ -n "$modem" ]; then
        check 0 '^The modem answered every command\.$' modem_dialogue "$modem"
        check 0 '^< Kelvax test modem 1\.0$' modem_dialogue "$modem"
    else
        echo "check_examples: $peer_script did not start" >&2
        failed=1
    fi
    kill "$peer" 2>/dev/null
    wait "$peer" 2>/dev/null
    rm -rf "$work"
else
    echo "check_examples: no /usr/bin/python3: the dialogue with a modem is not checked" >&2
fi
exit $failed

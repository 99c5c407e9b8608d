#!/bin/sh
# Runs a PHP script with port.so under valgrind memcheck and fails on any memory error, any leak of
# the module's own (the engine's request memory, which a fatal error leaves to the end of the
# process when PHP allocates with malloc, is suppressed), a signal, or output without one of the
# expected lines. The script's own exit status (255 after a fatal error) does not count; a status
# of 129 to 254 is a signal's.
# Usage: check_leaks.sh PHP PORT_SO SUPPRESSIONS SCRIPT [EXPECTED_LINE...]
set -u
php=$1 port_so=$2 suppressions=$3 script=$4
shift 4
output=$(ZEND_DONT_UNLOAD_MODULES=1 USE_ZEND_ALLOC=0 PORT_DEVICES=virtual \
    valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --suppressions="$suppressions" \
    "$php" -n -d display_errors=stdout -d html_errors=0 -d extension="$port_so" "$script" 2>&1)
status=$?
printf '%s\n' "$output"
if [ "$status" -eq 99 ] || { [ "$status" -gt 128 ] && [ "$status" -lt 255 ]; }; then
    echo "check_leaks: $script failed (status $status)" >&2
    exit 1
fi
for line in "$@"; do
    if ! printf '%s\n' "$output" | grep -qxF -- "$line"; then
        echo "check_leaks: no line \"$line\" in the output of $script" >&2
        exit 1
    fi
done

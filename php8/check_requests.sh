#!/bin/sh
# One PHP process serving many requests, as a web server's does: PHP's built-in server with port.so
# on the virtual devices, sent more requests than the module has instances. Each request writes its
# number to an I/O port, reads it back and shows the information page; every one must see its own
# number, and none a warning (a request end or an information page that kept its instance would
# leave the 33rd request without one).
# Usage: check_requests.sh PHP PORT_SO
set -u
php=$1 port_so=$2
requests=40
work=$(mktemp -d)
server=""
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT

cat >"$work/call.php" <<'EOF'
<?php
$n = (int)$_GET['n'];
port_outport(900, $n);
ob_start();
phpinfo(INFO_MODULES);
$info = ob_get_clean();
echo port_inport(900), ' ', strpos($info, 'PORT.DLL Support') !== false ? 'info' : 'no info', ' ',
    error_get_last() === null ? 'quiet' : error_get_last()['message'], "\n";
EOF

# A free port: a few tries at random ones, each until the server says it listens or that it cannot.
address=""
for try in 1 2 3 4 5 6 7 8; do
    port=$((20000 + $(od -An -N2 -tu2 /dev/urandom) % 40000))
    PORT_DEVICES=virtual "$php" -n -d extension="$port_so" -S "127.0.0.1:$port" -t "$work" \
        >"$work/server.log" 2>&1 &
    server=$!
    for wait in $(seq 50); do
        grep -q 'started' "$work/server.log" && break
        grep -q 'Failed to listen' "$work/server.log" && break
        kill -0 "$server" 2>/dev/null || break
        sleep 0.1
    done
    if grep -q 'started' "$work/server.log"; then
        address="127.0.0.1:$port"
        break
    fi
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=""
done
if [ -z "$address" ]; then
    echo "check_requests: the built-in server did not start:" >&2
    cat "$work/server.log" >&2
    exit 1
fi

# Every answer, then the ones that differ from what was asked.
"$php" -n -r '
    [, $address, $requests] = $argv;
    $failed = 0;
    for ($n = 1; $n <= $requests; ++$n) {
        $answer = @file_get_contents("http://$address/call.php?n=$n");
        $wanted = "$n info quiet\n";
        if ($answer !== $wanted) {
            fwrite(STDERR, "check_requests: request $n: " . var_export($answer, true) .
                ", wanted " . var_export($wanted, true) . "\n");
            $failed = 1;
        }
    }
    exit($failed);
' "$address" "$requests"

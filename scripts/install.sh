#!/usr/bin/env bash
# Installs the built port.so for the installed PHP engine and libport.so for the whole system, and
# enables the module (Debian: mods-available and phpenmod). Run after scripts/demo.sh or a build.
# With --remove: disables the module and removes what the install put in place.
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
# Anything else, a typo of --remove or a request for help, changes nothing on the system.
case "$#:${1:-}" in
0: | 1:--remove) ;;
*)
    echo "usage: $0 [--remove]" >&2
    exit 2
    ;;
esac
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

build="$KELVAX_ROOT/build"
version=$(php -r 'echo PHP_MAJOR_VERSION, ".", PHP_MINOR_VERSION;')
ini="/etc/php/$version/mods-available/port.ini"

if [ "${1:-}" = "--remove" ]; then
    [ -f "$ini" ] && $sudo phpdismod port
    # What cmake --install put in place, as it listed it.
    manifest="$build/install_manifest_port.txt"
    if [ -f "$manifest" ]; then
        xargs -r -d '\n' $sudo rm -f <"$manifest"
    else
        $sudo rm -f "$(php -r 'echo ini_get("extension_dir");')/port.so" /usr/local/lib/libport.so
    fi
    # phpdismod's record of the module disabled by hand, which would outlive the module.
    $sudo rm -f "$ini" /var/lib/php/modules/"$version"/*/disabled_by_admin/port
    $sudo ldconfig
    php -m | grep -qx port || echo "port is removed"
    exit 0
fi

[ -f "$build/php8/port.so" ] || { echo "build first: make demo" >&2; exit 1; }

# libport.so into /usr/local/lib and port.so into the engine's extension folder; installed, the
# module finds libport.so among the system's libraries, no longer in the build folder.
$sudo cmake --install "$build" --component port
# The list of what was installed stays the build's owner's, whom a later install into a scratch
# folder (the tests') rewrites it as.
[ -n "$sudo" ] && $sudo chown "$(id -u):$(id -g)" "$build/install_manifest_port.txt"
$sudo ldconfig
$sudo install -m 0644 "$KELVAX_ROOT/php8/port.ini" "$ini"
$sudo phpenmod port
php -m | grep -qx port && echo "port is enabled: php -r 'var_dump(port_inport(888));'"

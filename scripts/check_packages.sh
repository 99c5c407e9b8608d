#!/usr/bin/env bash
# The ways PHP users install the module, checked for real: composer.json as PIE reads it (Debian's
# composer validates it), and the Debian packages of debian/ (libport, libport-dev, php-port),
# built from a copy of the tree with dpkg-buildpackage (whose build runs the phpize build and its
# make test), installed with apt-get, used by a plain `php` (the module enabled for every installed
# SAPI), and purged, leaving none of their files and no conf.d link behind. Changes the system's
# packages: run as root (or a user with sudo), as the test command does.
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/setup.sh
. "$KELVAX_ROOT/scripts/setup.sh"
packages=(libport libport-dev php-port)
apt_get() { $kelvax_sudo env DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Retries=3 -y -qq "$@" </dev/null; }
fail() {
    echo "check_packages: $*" >&2
    exit 1
}

kelvax_install build-essential dpkg-dev composer

echo "-- composer.json"
# Debian's composer predates the php-ext section: its publish check (which PIE does not make)
# would reject the section it does not know, so only that check is left out.
(cd "$KELVAX_ROOT" && composer validate --no-check-publish --no-interaction) ||
    fail "composer validate finds composer.json invalid"
# shellcheck disable=SC2016 # PHP's variables
php -r '
    $json = json_decode(file_get_contents($argv[1]), true, 512, JSON_THROW_ON_ERROR);
    $ext = $json["php-ext"] ?? [];
    $ok = $json["type"] === "php-ext" && ($ext["extension-name"] ?? "") === "port"
        && is_file(dirname($argv[1]) . "/" . ($ext["build-path"] ?? ".") . "/config.m4");
    exit($ok ? 0 : 1);' "$KELVAX_ROOT/composer.json" ||
    fail "composer.json: not a php-ext named port whose build-path holds config.m4"

echo "-- the Debian packages"
work=$(mktemp -d /tmp/kelvax-packages.XXXXXX)
trap 'rm -rf "$work"' EXIT
# A package of an earlier run that stopped half-way would hide what this run installs.
if dpkg-query -W "${packages[@]}" >/dev/null 2>&1; then apt_get purge "${packages[@]}" >/dev/null; fi
# dpkg-buildpackage writes the packages beside the tree: a copy in a folder of its own, without
# the build folders.
mkdir "$work/tree"
tar -C "$KELVAX_ROOT" --exclude=./.git --exclude='./build*' -cf - . | tar -C "$work/tree" -xf -
apt_get build-dep "$work/tree" >/dev/null
(cd "$work/tree" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1) ||
    { cat "$work/build.log"; fail "dpkg-buildpackage failed"; }
grep -E '^(Tests (passed|failed|skipped)|Number of tests)' "$work/build.log" || true
debs=()
for package in "${packages[@]}"; do
    deb=$(find "$work" -maxdepth 1 -name "${package}_*.deb")
    [ -n "$deb" ] || fail "no $package package built"
    debs+=("$deb")
done
apt_get install "${debs[@]}" >/dev/null

# What the packages put on the system, before they go: every file and link (folders may be
# shared with other packages).
files=$(dpkg -L "${packages[@]}" | while read -r path; do
    if [ -f "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done)
echo "$files" | grep -q '/port\.so$' || fail "php-port installs no port.so"
echo "$files" | grep -q '/libport\.so$' || fail "libport installs no libport.so"
echo "$files" | grep -q '/libport\.h$' || fail "libport-dev installs no libport.h"
echo "$files" | grep -q '/pkgconfig/libport\.pc$' || fail "libport-dev installs no libport.pc"

version=$(php -r 'echo PHP_MAJOR_VERSION, ".", PHP_MINOR_VERSION;')
php -m | grep -qx port || fail "php -m does not list port"
result=$(PORT_DEVICES=virtual php -r 'port_outport(888, 0x5A); echo port_inport(888), " ", phpversion("port");')
[ "$result" = "90 $(dpkg-query -W -f='${Version}' php-port)" ] ||
    fail "port_outport/port_inport on the virtual devices, and the version: '$result'"
# The module is enabled for every SAPI the engine has here (the command line at least).
sapis=$(phpquery -v "$version" -S)
echo "$sapis" | grep -qx cli || fail "phpquery lists no cli SAPI"
for sapi in $sapis; do
    link=/etc/php/$version/$sapi/conf.d/20-port.ini
    [ "$(readlink -f "$link")" = "/etc/php/$version/mods-available/port.ini" ] ||
        fail "$sapi: $link does not lead to mods-available/port.ini"
done
# The header and pkg-config file build a program against the installed library.
printf '#include <libport.h>\nint main(void) { OUTPORT(1, 7); return INPORT(1) == 7 ? 0 : 1; }\n' >"$work/user.c"
# shellcheck disable=SC2046 # pkg-config's flags are words
cc "$work/user.c" -o "$work/user" $(pkg-config --cflags --libs libport) ||
    fail "a program does not build with libport.h and pkg-config libport"
PORT_DEVICES=virtual "$work/user" || fail "a program linked with -lport reads back 7 from port 1"
echo "installed: php -m lists port, $result; enabled for $(echo "$sapis" | tr '\n' ' ')"

apt_get purge "${packages[@]}" >/dev/null
left=$(echo "$files" | while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done)
[ -z "$left" ] || fail "left behind after the purge: $left"
links=$(find /etc/php -lname '*/port.ini' 2>/dev/null)
[ -z "$links" ] || fail "conf.d links left behind after the purge: $links"
state=$(find /var/lib/php/modules -name port 2>/dev/null)
[ -z "$state" ] || fail "PHP's module state left behind after the purge: $state"
php -m | grep -qx port && fail "php -m still lists port after the purge"
echo "purged: none of the $(echo "$files" | wc -l) files, no conf.d link and no module state left"

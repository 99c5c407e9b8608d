#!/usr/bin/env bash
# Unpacks Debian's arm64 PHP engine into a cross build's arm64 root (cmake/arm64_root.cmake), where
# its programs run under qemu-user: php8.2-cli with OPcache, php8.2-dev (the engine's headers,
# php-config and the .phpt runner) and the arm64 libraries the engine needs, each with dpkg-deb -x.
# Nothing is installed: the arm64 engine cannot be installed beside the native one (php8.2-cli is
# of one architecture only), and the native one stays as it was. The packages are kept in the
# build (arm64-debs/), and an unchanged set is not unpacked again.
# Usage: scripts/arm64_php.sh BUILD_FOLDER
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 BUILD_FOLDER" >&2; exit 2; }
build=$(mkdir -p "$1" && cd "$1" && pwd)
root="$build/arm64-root"
debs="$build/arm64-debs"
mkdir -p "$root" "$debs"

# The engine's packages, each unpacked whole: the engine with its common modules (the tests load
# the tokenizer) and OPcache, whose dependencies are followed; and the headers.
engine=(php8.2-cli php8.2-common php8.2-opcache)
headers=(php8.2-dev)
# What the cross compiler's runtime gives (the root's lib/aarch64-linux-gnu), and the engine's
# interactive shell, which no test uses.
provided=" libc6 libgcc-s1 libstdc++6 php8.2-readline "

record() { # PACKAGE: the record of its arm64 candidate (one of no architecture goes by its name)
    local known
    known=$(apt-cache show --no-all-versions "$1:arm64" 2>/dev/null) || true
    [ -n "$known" ] || known=$(apt-cache show --no-all-versions "$1" 2>/dev/null) || true
    printf '%s\n' "$known"
}
field() { # RECORD FIELD
    printf '%s\n' "$1" | sed -n "s/^$2: //p" | head -n 1
}

# The arm64 packages the engine needs: its dependencies and theirs, the first of each set of
# alternatives, leaving out what the runtime gives and what is of no architecture (tzdata, ucf:
# data and scripts, not libraries).
needed=()
versions=()
queue=("${engine[@]}")
seen=" "
while [ ${#queue[@]} -gt 0 ]; do
    package=${queue[0]}
    queue=("${queue[@]:1}")
    case "$seen" in *" $package "*) continue ;; esac
    seen+="$package "
    case "$provided" in *" $package "*) continue ;; esac
    known=$(record "$package")
    architecture=$(field "$known" Architecture)
    [ -n "$architecture" ] || { echo "arm64_php.sh: no package $package (apt-get update?)" >&2; exit 1; }
    [ "$architecture" = all ] && continue
    needed+=("$package")
    versions+=("$(field "$known" Version)")
    depends="$(field "$known" Pre-Depends), $(field "$known" Depends)"
    while IFS= read -r dependency; do
        dependency=${dependency%%|*}
        dependency=$(printf '%s' "$dependency" | sed 's/(.*)//; s/:any//; s/[[:space:]]//g')
        [ -n "$dependency" ] && queue+=("$dependency")
    done < <(printf '%s\n' "$depends" | tr ',' '\n')
done
for package in "${headers[@]}"; do
    needed+=("$package")
    versions+=("$(field "$(record "$package")" Version)")
done

# Each at its candidate version; what is already here is not fetched again.
wanted=()
for i in "${!needed[@]}"; do
    wanted+=("${needed[$i]}=${versions[$i]}")
done
stamp="$root/.arm64-php"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${wanted[*]}" ]; then
    exit 0
fi
(
    cd "$debs"
    missing=()
    for item in "${wanted[@]}"; do
        package=${item%%=*} version=${item#*=}
        compgen -G "${package}_${version//:/%3a}_arm64.deb" >/dev/null || missing+=("$package:arm64=$version")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        # As root, apt would hand the download to its own user, who may not write here.
        sandbox=()
        [ "$(id -u)" -ne 0 ] || sandbox=(-o APT::Sandbox::User=root)
        apt-get -o Acquire::Retries=3 "${sandbox[@]}" download -qq "${missing[@]}"
    fi
)
for item in "${wanted[@]}"; do
    package=${item%%=*} version=${item#*=}
    dpkg-deb -x "$debs/${package}_${version//:/%3a}_arm64.deb" "$root"
done
printf '%s' "${wanted[*]}" >"$stamp"
echo "arm64 PHP unpacked into $root: ${needed[*]}"

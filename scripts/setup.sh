# Installs the Debian packages the build and the tests need, when any is missing, and builds a tree.
# Sourced by the other scripts.
kelvax_sudo=""
[ "$(id -u)" -ne 0 ] && kelvax_sudo="sudo"

kelvax_install() {
    local missing=()
    for package in "$@"; do
        # Installed, not merely known (a removed package keeps its configuration and its record).
        [ "$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null)" = installed ] ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    # Packages of another architecture (wine32:i386, libasound2-dev:arm64) need that architecture
    # known to dpkg first.
    local architecture
    for architecture in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\([a-z0-9]*\)$/\1/p' | sort -u); do
        [ "$architecture" = "$(dpkg --print-architecture)" ] ||
            dpkg --print-foreign-architectures | grep -qx "$architecture" ||
            $kelvax_sudo dpkg --add-architecture "$architecture"
    done
    echo "installing: ${missing[*]}"
    # A mirror that drops a connection now and then should not fail the set-up.
    $kelvax_sudo apt-get -o Acquire::Retries=3 update -qq
    # Through env, so that the variable reaches apt-get also past sudo, which clears the
    # environment.
    $kelvax_sudo env DEBIAN_FRONTEND=noninteractive apt-get -o Acquire::Retries=3 install -y -qq \
        "${missing[@]}" >/dev/null
}

kelvax_build() { # build-folder [cmake options...]
    local folder=$1
    shift
    cmake -S "$KELVAX_ROOT" -B "$folder" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$folder" -j "$(nproc)"
}

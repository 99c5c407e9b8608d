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
    # Packages of another architecture (wine32:i386) need that architecture known to dpkg first.
    if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
        ! dpkg --print-foreign-architectures | grep -qx i386; then
        $kelvax_sudo dpkg --add-architecture i386
    fi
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

#!/bin/sh
# The module's run paths: in the build, the port library's folder and no empty entry (which the
# dynamic linker reads as the current folder); installed (cmake --install), none at all, with the
# port library installed too, where the module finds it; and scripts/install.sh's refusal of
# arguments it does not know.
# Usage: check_install.sh <build folder> <built port.so>
set -eu
build=$1
module=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p'; }

built=$(runpath "$module")
case ":$built:" in
*::*) echo "built module's run path has an empty entry: [$built]"; exit 1 ;;
esac
DESTDIR=$dest cmake --install "$build" --component port >/dev/null
installed=$(find "$dest" -name port.so)
[ -n "$installed" ] || { echo "cmake --install put no port.so"; exit 1; }
library=$(find "$dest" -name libport.so -path '*/lib/*')
[ -n "$library" ] || { echo "cmake --install put no libport.so"; exit 1; }
# The library's folder is one the system's loader searches (its configured and trusted folders),
# so that the installed module loads without a library path.
folder=$(dirname "${library#"$dest"}")
searched=$({ ldconfig -v -N -X 2>/dev/null || /sbin/ldconfig -v -N -X 2>/dev/null; } |
    sed -n 's|^\(/[^:]*\):.*|\1|p')
found=""
for dir in $searched; do
    if [ "$(realpath -m "$dir")" = "$(realpath -m "$folder")" ]; then found=$dir; fi
done
[ -n "$found" ] || { echo "libport.so is installed in $folder, where the loader does not look"; exit 1; }
left=$(runpath "$installed")
[ -z "$left" ] || { echo "installed module keeps a run path: [$left]"; exit 1; }
# Without a run path, the installed module finds the installed library by the library path alone.
needs=$(LD_LIBRARY_PATH=$(dirname "$library") ldd "$installed" | grep 'libport\.so')
case "$needs" in
*"$library"*) ;;
*) echo "installed module does not find the installed libport.so: $needs"; exit 1 ;;
esac
# The install script acts only without arguments or with --remove: any other (a typo, a request
# for help) prints its usage and runs none of the commands that change the system, stood in for
# here by ones that note they ran.
stubs="$dest/stubs"
mkdir -p "$stubs"
for command in sudo cmake php phpenmod phpdismod ldconfig; do
    printf '#!/bin/sh\necho %s >>"%s/ran"\n' "$command" "$stubs" >"$stubs/$command"
    chmod +x "$stubs/$command"
done
for argument in --help --remvoe "--remove extra"; do
    status=0
    # shellcheck disable=SC2086 # the last case is two arguments
    PATH="$stubs:$PATH" "$(dirname "$0")/../scripts/install.sh" $argument >/dev/null 2>&1 || status=$?
    [ "$status" -eq 2 ] || { echo "install.sh $argument: exit $status, not 2"; exit 1; }
    [ ! -e "$stubs/ran" ] || { echo "install.sh $argument ran: $(cat "$stubs/ran")"; exit 1; }
done
echo "built: [$built]; installed: none; libport.so found beside it; install.sh refuses other arguments"

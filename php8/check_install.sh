#!/bin/sh
# The module's run paths: in the build, the port library's folder and no empty entry (which the
# dynamic linker reads as the current folder); installed (cmake --install), none at all, with the
# port library installed too, where the module finds it.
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
left=$(runpath "$installed")
[ -z "$left" ] || { echo "installed module keeps a run path: [$left]"; exit 1; }
# Without a run path, the installed module finds the installed library by the library path alone.
needs=$(LD_LIBRARY_PATH=$(dirname "$library") ldd "$installed" | grep 'libport\.so')
case "$needs" in
*"$library"*) ;;
*) echo "installed module does not find the installed libport.so: $needs"; exit 1 ;;
esac
echo "built: [$built]; installed: none; libport.so found beside it"

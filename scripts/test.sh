#!/usr/bin/env bash
# Installs what is missing, builds everything natively, under AddressSanitizer and
# UndefinedBehaviorSanitizer, and for 32-bit Windows; checks the formatting and runs every test (the
# Windows build under Wine).
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KELVAX_ROOT/scripts/setup.sh"

kelvax_install g++ cmake make libgtest-dev googletest binutils clang-format libasound2-dev \
    php8.2-cli php8.2-dev \
    g++-mingw-w64-i686 wine wine32:i386

echo "== formatting"
cd "$KELVAX_ROOT"
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

echo "== native build"
kelvax_build "$KELVAX_ROOT/build"
ctest --test-dir "$KELVAX_ROOT/build" --output-on-failure -j "$(nproc)"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
kelvax_build "$KELVAX_ROOT/build-asan" -DKELVAX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$KELVAX_ROOT/build-asan" --output-on-failure -j "$(nproc)"

echo "== Win32 build, tests under Wine"
win32="$KELVAX_ROOT/build-win32"
kelvax_build "$win32" -DCMAKE_TOOLCHAIN_FILE="$KELVAX_ROOT/cmake/mingw-i686.cmake"
# The build's own Wine prefix, made once before tests run in parallel; its server stopped at the end.
trap 'WINEPREFIX="$win32/wineprefix" wineserver -k 2>/dev/null || true' EXIT
"$win32/wine-run" wineboot -i >/dev/null 2>&1
ctest --test-dir "$win32" --output-on-failure -j "$(nproc)"

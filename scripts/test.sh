#!/usr/bin/env bash
# Installs what is missing, builds everything natively and under AddressSanitizer and
# UndefinedBehaviorSanitizer, checks the formatting and runs every test.
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KELVAX_ROOT/scripts/setup.sh"

kelvax_install g++ cmake make libgtest-dev binutils clang-format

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

#!/usr/bin/env bash
# Installs what is missing, checks the formatting, then builds and runs every test: natively (with
# PHP's .phpt tests of port.so, the documentation's commands, and under valgrind), under
# AddressSanitizer and UndefinedBehaviorSanitizer, with a bounded run of the call-path fuzzer, under
# ThreadSanitizer, and, on an x86-64 machine, for 32-bit Windows under Wine and for 64-bit ARM Linux
# under qemu-user (on an arm64 machine the native build is that one).
set -euo pipefail
KELVAX_ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$KELVAX_ROOT/scripts/setup.sh"

cross_builds=false
cross_packages=()
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    cross_builds=true
    cross_packages=(g++-mingw-w64-i686 wine wine32:i386
        g++-aarch64-linux-gnu qemu-user-static libasound2-dev:arm64 libgtest-dev:arm64)
fi
kelvax_install g++ cmake make git libgtest-dev googletest binutils clang-format locales libasound2-dev \
    php8.2-cli php8.2-dev valgrind libbenchmark-dev clang libclang-rt-14-dev \
    ser2net python3-serial build-essential debhelper dh-php pkgconf composer "${cross_packages[@]}"

echo "== formatting"
cd "$KELVAX_ROOT"
# The tracked sources; outside a git checkout git can read (a source archive, another user's
# checkout run as root, a folder inside another repository), every source of the project's folders.
sources=$(git ls-files '*.cpp' '*.h' 2>/dev/null) || sources=""
[ -n "$sources" ] ||
    sources=$(find bench fuzz php8 port src testhost tests -name '*.cpp' -o -name '*.h')
printf '%s\n' "$sources" | xargs clang-format --dry-run --Werror

echo "== native build"
kelvax_build "$KELVAX_ROOT/build" -DKELVAX_TESTS=ON -DKELVAX_BENCH=ON
ctest --test-dir "$KELVAX_ROOT/build" --output-on-failure -j "$(nproc)" -LE memcheck

echo "== the documentation's commands, with the build's port.so"
"$KELVAX_ROOT/scripts/check_docs.sh" "$KELVAX_ROOT/build"

echo "== packages: composer.json for PIE; the Debian packages built, installed, used and purged"
"$KELVAX_ROOT/scripts/check_packages.sh"

echo "== valgrind memcheck of every test program (definite and indirect leaks only where suppressed, with a reason)"
# memcheck LOG PROGRAM [ARGUMENT...]: the log goes to LOG.memcheck.log, shown when the run fails.
memcheck() {
    local log="$1.memcheck.log"
    shift
    timeout 1200 valgrind -q --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
        --show-leak-kinds=definite,indirect --suppressions="$KELVAX_ROOT/tests/valgrind.supp" \
        "$@" --gtest_brief=1 >"$log" 2>&1 || { cat "$log"; return 1; }
}
pids=()
memcheck "$KELVAX_ROOT/build/tests/unit_tests" "$KELVAX_ROOT/build/tests/unit_tests" &
pids+=($!)
memcheck "$KELVAX_ROOT/build/tests/module_tests" "$KELVAX_ROOT/build/tests/module_tests" &
pids+=($!)
# Valgrind runs one thread at a time, and hands the turn on unfairly by default: the device tests
# whose threads spin while others wait would stall for hours among the rest. They run in a
# process of their own with the turns handed on in order (--fair-sched).
port_tests="$KELVAX_ROOT/build/port/linux/port_linux_tests"
threaded='*Thread*:*Concurrent*:*Several*'
memcheck "$port_tests" "$port_tests" "--gtest_filter=-$threaded" &
pids+=($!)
memcheck "$port_tests.threads" --fair-sched=yes "$port_tests" "--gtest_filter=$threaded" &
pids+=($!)
# The .phpt tests, under the engine's own runner with its memcheck option (-m).
phpt_memcheck() {
    local log="$KELVAX_ROOT/build/php8/phpt.memcheck.log"
    ctest --test-dir "$KELVAX_ROOT/build" --output-on-failure -L memcheck >"$log" 2>&1 ||
        { cat "$log"; return 1; }
}
phpt_memcheck &
pids+=($!)
for pid in "${pids[@]}"; do wait "$pid"; done

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
kelvax_build "$KELVAX_ROOT/build-asan" -DKELVAX_TESTS=ON -DKELVAX_BENCH=OFF -DKELVAX_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$KELVAX_ROOT/build-asan" --output-on-failure -j "$(nproc)"

echo "== fuzzing the call path for 60 s (fuzz/run.sh SECONDS runs longer)"
"$KELVAX_ROOT/fuzz/run.sh" 60

echo "== ThreadSanitizer build"
kelvax_build "$KELVAX_ROOT/build-tsan" -DKELVAX_TESTS=ON -DKELVAX_BENCH=OFF -DKELVAX_TSAN=ON
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$KELVAX_ROOT/build-tsan" --output-on-failure -j "$(nproc)"

# The cross builds, from an x86-64 machine.
$cross_builds || exit 0

echo "== Win32 build, tests under Wine"
win32="$KELVAX_ROOT/build-win32"
kelvax_build "$win32" -DKELVAX_TESTS=ON -DCMAKE_TOOLCHAIN_FILE="$KELVAX_ROOT/cmake/mingw-i686.cmake"
# The build's own Wine prefix, made once before tests run in parallel; its server stopped at the end.
trap 'WINEPREFIX="$win32/wineprefix" wineserver -k 2>/dev/null || true' EXIT
"$win32/wine-run" wineboot -i >/dev/null 2>&1
# A program that Wine 8 kills in its own teardown after all its tests passed runs again (wine-run).
ctest --test-dir "$win32" --output-on-failure -j "$(nproc)"

echo "== arm64 build, tests under qemu-user (with PHP's arm64 engine)"
arm64="$KELVAX_ROOT/build-arm64"
"$KELVAX_ROOT/scripts/arm64_php.sh" "$arm64"
kelvax_build "$arm64" -DKELVAX_TESTS=ON -DKELVAX_BENCH=OFF \
    -DCMAKE_TOOLCHAIN_FILE="$KELVAX_ROOT/cmake/aarch64-linux-gnu.cmake"
# A test program that runs itself again (a death test) needs the kernel's handler for arm64
# programs: registered from Debian's qemu-user-static file where it is missing, as systemd-binfmt
# does at boot. Where it cannot be (a container without the right), those tests skip.
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/qemu-aarch64" ]; then
    { [ -e "$binfmt/register" ] || $kelvax_sudo mount -t binfmt_misc binfmt_misc "$binfmt"; } &&
        $kelvax_sudo sh -c "cat /usr/lib/binfmt.d/qemu-aarch64.conf >$binfmt/register" ||
        echo "no handler for arm64 programs here: the tests that start one by themselves skip"
fi
# A test that waits for what qemu-user does not do fails in minutes rather than in ctest's 25.
ctest --test-dir "$arm64" --output-on-failure -j "$(nproc)" --timeout 300

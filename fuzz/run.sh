#!/usr/bin/env bash
# Builds the call-path fuzz target and runs it for a bounded time, starting from the committed seed
# corpus (copied to a temporary working corpus, so the committed one never changes). Exits nonzero
# on a finding, which is kept in the findings folder.
#
#   fuzz/run.sh                 60 seconds (CI)
#   fuzz/run.sh 3600            an hour
#   fuzz/run.sh 600 -jobs=4     more libFuzzer options after the time
#
# KELVAX_FUZZ_BUILD chooses the build folder (default build-fuzz), KELVAX_FUZZ_FINDINGS where crash
# files go (default <build folder>/findings).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
KELVAX_ROOT=$(cd "$here/.." && pwd)

seconds=${1:-60}
[ $# -gt 0 ] && shift
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: fuzz/run.sh [SECONDS [LIBFUZZER-OPTIONS...]]" >&2
    exit 2
fi

build=${KELVAX_FUZZ_BUILD:-$KELVAX_ROOT/build-fuzz}
findings=${KELVAX_FUZZ_FINDINGS:-$build/findings}
mkdir -p "$build" "$findings"
build=$(cd "$build" && pwd)
findings=$(cd "$findings" && pwd)

# clang with libFuzzer and the sanitizer runtimes (Debian 12: clang-14, libclang-rt-14-dev).
. "$KELVAX_ROOT/scripts/setup.sh"
kelvax_install clang libclang-rt-14-dev cmake make

echo "== building the fuzz target in $build"
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
fuzzer="$build/call_path_fuzzer"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$findings"
cp "$here/corpus/"* "$work/corpus/"

# The seeds once each, traced: every one must pass, and together they must reach every one of the
# 39 port functions (an input format that drifted from make_seeds.py would not).
echo "== seed corpus"
if ! KELVAX_FUZZ_TRACE=1 "$fuzzer" -runs=0 -artifact_prefix="$findings/" "$work/corpus" \
    >"$work/seeds.log" 2>&1; then
    cat "$work/seeds.log" >&2
    echo "a seed fails the checks; crash file in $findings" >&2
    exit 1
fi
reached=$(grep '^trace: ' "$work/seeds.log" | grep -o ' -> [A-Z]*(' | sort -u | wc -l)
if [ "$reached" -ne 39 ]; then
    echo "the seeds reach $reached port functions, not 39: regenerate them (fuzz/make_seeds.py)" >&2
    exit 1
fi
echo "$(ls "$work/corpus" | wc -l) seeds, all 39 port functions reached"

echo "== fuzzing for $seconds s"
status=0
# From the build folder: with -jobs, libFuzzer writes each job's log (fuzz-N.log) where it runs.
(cd "$build" && "$fuzzer" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$work/corpus") || status=$?
if [ "$status" -ne 0 ]; then
    echo "finding (exit status $status): crash files in $findings" >&2
    echo "reproduce: KELVAX_FUZZ_TRACE=1 $fuzzer $findings/<file>" >&2
    exit "$status"
fi
echo "no finding in $seconds s"

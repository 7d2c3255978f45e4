#!/usr/bin/env bash
# Runs one fuzz target of a fuzz build for a while over its corpus:
#   fuzz/run.sh BUILD TARGET SECONDS [libFuzzer options...]
# New inputs go to BUILD/fuzz/corpus/TARGET; the made seeds (BUILD/fuzz/seeds)
# and the kept regression inputs (fuzz/regressions) are read only. A finding
# is written to BUILD/fuzz/findings/TARGET/ and the run fails.
#
# Design note: the fuzzers run without a network where the system lets an
# unprivileged user make a namespace of their own (unshare -rn): the movie
# readers open whatever a crafted file names, and a fuzzer must not reach out.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1 target=$2 seconds=$3
shift 3

program=$build/fuzz/fuzz_$target
corpus=$build/fuzz/corpus/$target
findings=$build/fuzz/findings/$target
mkdir -p "$corpus" "$findings"
dirs=("$corpus" "$build/fuzz/seeds/$target")
[ -d "fuzz/regressions/$target" ] && dirs+=("fuzz/regressions/$target")

# A slow input is a finding: the readers run on the frame tick. Media targets
# get more room, as a decode of a whole small movie may take a while under the
# sanitizers.
case $target in
  movie|sound|avi) timeout=25 ;;
  *) timeout=5 ;;
esac

sandbox=()
if unshare -rn true 2>/dev/null; then sandbox=(unshare -rn); fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/app/lsan_third_party.supp}
exec "${sandbox[@]}" "$program" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb=2048 \
  -artifact_prefix="$findings/" -print_final_stats=1 "$@" "${dirs[@]}"
